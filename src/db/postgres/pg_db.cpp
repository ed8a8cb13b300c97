#include "db/postgres/pg_db.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>

#include "support/sql_shape.h"

namespace axe::pg {

namespace {

// SQLSTATEs of a connection the server ended: shutdown, crash, admin.
bool endsConnection(std::string_view sqlstate) {
    return sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

std::string fieldOf(const PGresult* r, int field) {
    const char* v = r == nullptr ? nullptr : PQresultErrorField(r, field);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

int sqlstateCode(std::string_view sqlstate) {
    int code = 0;
    for (size_t i = 0; i < sqlstate.size() && i < 5; ++i) {
        code += ((static_cast<unsigned char>(sqlstate[i]) - '0') & 0x3F) << (6 * i);
    }
    return code;
}

std::string oneLine(std::string_view message) {
    std::string out;
    bool blank = false;
    for (char c : message) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string conformingStringsProblem(std::string_view shown) {
    if (shown == "on") return {};
    return "the database session has standard_conforming_strings " +
           (shown.empty() ? std::string("unknown") : std::string(shown)) +
           " and cannot have it on: a backslash in a value would turn it into SQL; refusing to run";
}

bool isUri(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// A name the tool reads back exactly as the server does: letters, digits
// and _ (not first a digit), bare or in double quotes; no "$user", no
// quote, backslash or blank inside.
static bool plainSchemaName(std::string_view name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::string schemaOf(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    std::string options;
    if (opts != nullptr) {
        for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
            if (std::string_view(o->keyword) == "options" && o->val != nullptr) options = o->val;
        }
        PQconninfoFree(opts);
    }
    // The last setting wins, as it does on the server.
    std::string schema = "public";
    constexpr std::string_view kKey = "search_path=";
    for (size_t at = options.find(kKey); at != std::string::npos; at = options.find(kKey, at)) {
        const size_t from = at + kKey.size();
        size_t to = from;
        while (to < options.size() && options[to] != ' ' && options[to] != ',') ++to;
        std::string name = options.substr(from, to - from);
        if (!plainSchemaName(name) || options.find('\\') != std::string::npos) {
            throw Error("", "the search_path \"" + oneLine(name) +
                                "\" is not one plain schema name (letters, digits and _, or one such name "
                                "in double quotes): the tool could not tell which schema the server reads; "
                                "refusing to run");
        }
        // As the server reads the list: unquoted names fold to lower case.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        } else {
            for (char& c : name) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (!name.empty()) schema = name;
        at = to;
    }
    return schema;
}

std::string maskedUri(std::string_view uri) {
    std::string out(uri);
    const size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t end = out.find_first_of("/?", start);
        const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            const size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... in the query string, up to the next '&'.
    for (size_t at = out.find("password="); at != std::string::npos; at = out.find("password=", at + 1)) {
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') continue;
        const size_t from = at + 9;
        const size_t to = std::min(out.find('&', from), out.size());
        out.replace(from, to - from, "***");
    }
    return out;
}

// --- Result --------------------------------------------------------------

Result::Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}

Result& Result::operator=(Result&& other) noexcept {
    if (this != &other) {
        PQclear(r_);
        r_ = std::exchange(other.r_, nullptr);
    }
    return *this;
}

Result::~Result() { PQclear(r_); }

int Result::rows() const { return r_ == nullptr ? 0 : PQntuples(r_); }
int Result::columns() const { return r_ == nullptr ? 0 : PQnfields(r_); }
int Result::column(const char* name) const { return r_ == nullptr ? -1 : PQfnumber(r_, name); }
bool Result::isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }

std::string Result::text(int row, int col) const {
    if (isNull(row, col)) return {};
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
}

int64_t Result::integer(int row, int col) const {
    if (isNull(row, col)) return 0;
    const char* v = PQgetvalue(r_, row, col);
    int64_t out = 0;
    std::from_chars(v, v + PQgetlength(r_, row, col), out);
    return out;
}

double Result::real(int row, int col) const {
    if (isNull(row, col)) return 0;
    return realOf(std::string_view(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col))));
}

double realOf(std::string_view text) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    // Never the locale's decimal point: the server's is always '.'.
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

unsigned Result::type(int col) const { return PQftype(r_, col); }

// --- Db --------------------------------------------------------------------

Db Db::open(const std::string& uri, Wait wait) {
    // The process is named to the server, so that a lock it holds can be
    // traced to it (pg_stat_activity.application_name). The URI first;
    // what follows overrides what it says.
    const std::string name = "axe (pid " + std::to_string(::getpid()) + ")";
    // Before the server sees the options: a name the tool cannot read back
    // is refused as such.
    std::string schema = schemaOf(uri);
    const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* values[] = {uri.c_str(), "UTF8", name.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (c == nullptr) throw Error("", "cannot connect: out of memory");
    Db db(c);
    // Notices (e.g. "relation already exists, skipping") are not the
    // tool's output: libpq would print them to standard error.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string message = oneLine(PQerrorMessage(c));
        const bool missing = message.find("database \"") != std::string::npos &&
                             message.find("does not exist") != std::string::npos;
        throw Error(missing ? "3D000" : "08006", message, true);
    }
    db.schema_ = std::move(schema);
    const int64_t ms = std::max<int64_t>(1, wait.count());
    db.exec("SET DateStyle = ISO; SET TimeZone = 'UTC'; SET extra_float_digits = 1; SET lock_timeout = " +
            std::to_string(ms) + "; SET standard_conforming_strings = on");
    db.queryOnce("SELECT set_config('search_path', quote_ident($1), false)", {db.schema_});
    if (std::string_view(pg_encoding_to_char(PQclientEncoding(c))) != "UTF8") {
        throw Error("", "the database session cannot use client_encoding UTF8; refusing to run");
    }
    const Result shown = db.queryOnce(
        "SELECT current_setting('standard_conforming_strings'), current_setting('session_replication_role')");
    if (const std::string problem = conformingStringsProblem(shown.rows() == 1 ? shown.text(0, 0) : "");
        !problem.empty()) {
        throw Error("", problem);
    }
    // With triggers off, the entry numbers' sequence is no longer kept
    // above the stored numbers, and adds would fail or collide.
    if (shown.text(0, 1) != "origin") {
        throw Error("", "the database session has session_replication_role " + oneLine(shown.text(0, 1)) +
                            ", which turns the payroll's triggers off; refusing to run");
    }
    return db;
}

Db::Db(Db&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      schema_(std::move(other.schema_)),
      prepared_(std::move(other.prepared_)),
      deferred_(std::move(other.deferred_)),
      roundTrips_(other.roundTrips_),
      named_(other.named_),
      awaiting_(std::exchange(other.awaiting_, false)),
      unawaitedFailure_(std::move(other.unawaitedFailure_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        conn_ = std::exchange(other.conn_, nullptr);
        schema_ = std::move(other.schema_);
        prepared_ = std::move(other.prepared_);
        deferred_ = std::move(other.deferred_);
        roundTrips_ = other.roundTrips_;
        named_ = other.named_;
        awaiting_ = std::exchange(other.awaiting_, false);
        unawaitedFailure_ = std::move(other.unawaitedFailure_);
    }
    return *this;
}

Db::~Db() { close(); }

void Db::close() {
    PQfinish(conn_);
    conn_ = nullptr;
}

Error Db::errorOf(pg_result* r) const {
    const std::string sqlstate = fieldOf(r, PG_DIAG_SQLSTATE);
    std::string message = fieldOf(r, PG_DIAG_MESSAGE_PRIMARY);
    if (message.empty()) message = PQerrorMessage(conn_);
    if (message.empty()) message = "unknown database error";
    const bool lost = PQstatus(conn_) != CONNECTION_OK || endsConnection(sqlstate);
    return Error(sqlstate, oneLine(message), lost);
}

Result Db::checked(pg_result* r) const {
    const ExecStatusType st = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        Error e = errorOf(r);
        PQclear(r);
        throw e;
    }
    return Result(r);
}

void Db::sendUnawaited(std::string_view sql) {
    flushDeferred();
    settle();
    const std::string text(sql);
    if (PQsendQuery(conn_, text.c_str()) != 1) throw errorOf(nullptr);
    awaiting_ = true;
}

void Db::drain() const {
    if (!awaiting_) return;
    awaiting_ = false;
    while (PGresult* r = PQgetResult(conn_)) {
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !unawaitedFailure_) unawaitedFailure_ = errorOf(r);
        PQclear(r);
    }
}

void Db::settle() {
    drain();
    if (!unawaitedFailure_) return;
    const Error e = *unawaitedFailure_;
    unawaitedFailure_.reset();
    throw e;
}

Result Db::query(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    settle();
    auto it = prepared_.find(sql);
    if (it == prepared_.end() || !deferred_.empty()) return std::move(queryAll({{std::string(sql), params}}).front());
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    ++roundTrips_;
    return checked(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                  nullptr, 0));
}

void Db::defer(std::string sql) { deferred_.push_back(std::move(sql)); }

void Db::flushDeferred() {
    if (!deferred_.empty()) queryAll({});
}

bool Db::readPipeline(const std::function<void(pg_result*, size_t)>& take) {
    size_t seen = 0;
    bool ended = false;  // the last thing read closed a statement's answers
    while (true) {
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) {
            if (PQstatus(conn_) != CONNECTION_OK) return false;
            // Two ends in a row: nothing is queued any more and the sync
            // never came; waiting on would spin for ever.
            if (ended) return true;
            ended = true;
            continue;  // the end of one statement's answers
        }
        ended = false;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            return false;
        }
        take(r, seen++);
    }
}

// The statements deferred, then these, in one pipeline and one round trip:
// each statement met for the first time is prepared on the way (and stays
// prepared, whatever its run does). The answers are read in order up to
// the sync; the first failure is the error.
std::vector<Result> Db::queryAll(const std::vector<Statement>& statements) {
    settle();
    size_t deferredCount = 0;
    bool sent = openPipeline(deferredCount);
    // What each answer is: -1 a deferred statement's, or the statement's
    // index, a prepare's answer marked by `preparing`.
    struct Expected {
        int statement;
        bool preparing;
        std::string text, name;
    };
    std::vector<Expected> expected(deferredCount, Expected{-1, false, {}, {}});
    std::vector<std::vector<const char*>> values(statements.size());
    // A text twice in one pipeline is prepared once, at its first.
    std::map<std::string_view, std::string> preparing;
    for (size_t k = 0; k < statements.size() && sent; ++k) {
        const auto& [text, params] = statements[k];
        for (const auto& p : params) values[k].push_back(p ? p->c_str() : nullptr);
        const int n = static_cast<int>(values[k].size());
        std::string name;
        if (const auto it = prepared_.find(text); it != prepared_.end()) {
            name = it->second;
        } else if (const auto here = preparing.find(text); here != preparing.end()) {
            name = here->second;
        } else {
            // Names never given before on this connection, whatever
            // became of the prepares that had them.
            name = "axe_" + std::to_string(++named_);
            preparing.emplace(text, name);
            sent = PQsendPrepare(conn_, name.c_str(), text.c_str(), n, nullptr) == 1;
            expected.push_back({static_cast<int>(k), true, text, name});
        }
        sent = sent && PQsendQueryPrepared(conn_, name.c_str(), n, values[k].data(), nullptr, nullptr, 0) == 1;
        expected.push_back({static_cast<int>(k), false, {}, {}});
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    std::vector<PGresult*> answers(statements.size(), nullptr);
    std::optional<Error> failure;
    const bool cut = sent && readPipeline([&](PGresult* r, size_t seen) {
        const ExecStatusType st = PQresultStatus(r);
        const Expected* what = seen < expected.size() ? &expected[seen] : nullptr;
        if (st == PGRES_FATAL_ERROR && !failure) failure = errorOf(r);
        const bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
        if (what != nullptr && what->preparing && ok) prepared_.emplace(what->text, what->name);
        if (what != nullptr && what->statement >= 0 && !what->preparing && ok) {
            answers[static_cast<size_t>(what->statement)] = r;
        } else {
            PQclear(r);
        }
    });
    PQexitPipelineMode(conn_);
    if (!sent && !failure) failure = errorOf(nullptr);
    std::vector<Result> results;
    for (PGresult* a : answers) results.emplace_back(a);
    if (cut) throw Error("08000", "the server's answers ended before the end of what was sent", true);
    if (failure) throw *failure;
    for (const Result& r : results) {
        if (!r.valid()) throw errorOf(nullptr);
    }
    return results;
}

Result Db::queryOnce(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    settle();
    const std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    flushDeferred();
    ++roundTrips_;
    return checked(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
}

void Db::exec(std::string_view sql) {
    settle();
    const std::string text(sql);
    flushDeferred();  // several statements cannot join a pipeline
    ++roundTrips_;
    checked(PQexec(conn_, text.c_str()));  // the result freed as it goes
}

Result Db::tryQuery(std::string_view sql, std::string& sqlstate, std::string& message) {
    settle();
    const std::string text(sql);
    flushDeferred();
    ++roundTrips_;
    // Parameters given (none): the server takes one statement only.
    return ownResult(PQexecParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0), sqlstate, message);
}

Result Db::ownResult(pg_result* r, std::string& sqlstate, std::string& message) const {
    const ExecStatusType st = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        sqlstate.clear();
        message.clear();
        return Result(r);
    }
    const Error e = errorOf(r);
    PQclear(r);
    failedAs(e, sqlstate, message);
    return Result();
}

void Db::failedAs(const Error& e, std::string& sqlstate, std::string& message) {
    if (e.connectionLost()) throw e;
    sqlstate = e.sqlstate().empty() ? "XX000" : e.sqlstate();
    message = e.what();
}

bool Db::openPipeline(size_t& deferredCount) {
    const std::vector<std::string> deferred = std::move(deferred_);
    deferred_.clear();
    deferredCount = deferred.size();
    ++roundTrips_;
    if (PQenterPipelineMode(conn_) != 1) throw errorOf(nullptr);
    bool sent = true;
    for (const std::string& sql : deferred) sent = sent && sendText(sql.c_str());
    return sent;
}

bool Db::sendText(const char* sql) { return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1; }

Result Db::tryQueryShaped(std::string_view sql, std::string& sqlstate, std::string& message) {
    constexpr size_t kMostPrepared = 1000;  // the shapes kept per connection
    std::string shape;
    std::vector<std::string> values;
    if (!literalShape(sql, '$', shape, values) || unshaped_.count(shape) != 0) return tryQuery(sql, sqlstate, message);
    settle();
    auto known = prepared_.find(shape);
    if (known == prepared_.end() && prepared_.size() >= kMostPrepared) return tryQuery(sql, sqlstate, message);
    std::vector<const char*> bound;
    bound.reserve(values.size());
    for (const std::string& v : values) bound.push_back(v.c_str());
    const int n = static_cast<int>(bound.size());
    if (known != prepared_.end()) {
        flushDeferred();
        ++roundTrips_;
        return ownResult(PQexecPrepared(conn_, known->second.c_str(), n, bound.data(), nullptr, nullptr, 0), sqlstate,
                         message);
    }

    // First run: [deferred] SAVEPOINT, Parse, Bind/Execute, RELEASE, sync.
    sqlstate.clear();
    message.clear();
    const bool guarded = inTransaction();
    const std::string name = "axe_" + std::to_string(++named_);
    size_t deferredCount = 0;
    bool sent = openPipeline(deferredCount);
    if (guarded) sent = sent && sendText("SAVEPOINT axe_shape");
    sent = sent && PQsendPrepare(conn_, name.c_str(), shape.c_str(), n, nullptr) == 1;
    sent = sent && PQsendQueryPrepared(conn_, name.c_str(), n, bound.data(), nullptr, nullptr, 0) == 1;
    if (guarded) sent = sent && sendText("RELEASE SAVEPOINT axe_shape");
    sent = sent && PQpipelineSync(conn_) == 1;
    // The answers in order: the deferred ones, the savepoint's, the
    // prepare's, the run's, the release's; after a failure the server
    // skips the rest (PGRES_PIPELINE_ABORTED) up to the sync.
    const size_t prepareAt = deferredCount + (guarded ? 1 : 0), runAt = prepareAt + 1;
    std::optional<Error> before;   // a deferred statement or the savepoint failed
    bool prepared = false;
    PGresult* answer = nullptr;
    std::optional<Error> runFailure;
    const bool cut = sent && readPipeline([&](PGresult* r, size_t at) {
        const ExecStatusType st = PQresultStatus(r);
        const bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
        if (at < prepareAt) {
            if (!ok && !before) before = errorOf(r);
        } else if (at == prepareAt) {
            prepared = ok;
        } else if (at == runAt) {
            if (ok) {
                answer = r;
                return;
            }
            if (st == PGRES_FATAL_ERROR) runFailure = errorOf(r);
        }
        PQclear(r);
    });
    PQexitPipelineMode(conn_);
    if (!sent) {
        PQclear(answer);
        throw errorOf(nullptr);
    }
    if (cut) {
        PQclear(answer);
        throw Error("08000", "the server's answers ended before the end of what was sent", true);
    }
    if (before) throw *before;
    if (prepared) {
        prepared_.emplace(shape, name);
        if (answer != nullptr) return Result(answer);
        // The statement's own failure, as the text would have failed: the
        // transaction stays failed for the caller to recover, as tryQuery's.
        failedAs(runFailure ? *runFailure : errorOf(nullptr), sqlstate, message);
        return Result();
    }
    // The server would not take the shape: back to before it tried, and
    // the text as written decides.
    PQclear(answer);
    unshaped_.insert(shape);
    if (guarded) exec("ROLLBACK TO SAVEPOINT axe_shape; RELEASE SAVEPOINT axe_shape");
    return tryQuery(sql, sqlstate, message);
}

bool Db::inTransaction() const {
    if (!deferred_.empty()) return true;  // a BEGIN or a SAVEPOINT on its way
    drain();
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
}

bool Db::inFailedTransaction() const {
    drain();
    return PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

bool Db::idle() const {
    if (conn_ == nullptr) return false;
    drain();
    return deferred_.empty() && !unawaitedFailure_ && PQstatus(conn_) == CONNECTION_OK &&
           PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// --- Transaction -----------------------------------------------------------

// The BEGIN goes out with the transaction's first statement: it cannot
// fail on its own, and a round trip of its own would only wait.
Transaction::Transaction(Db& db, std::string_view mode)
    : db_(db), readOnly_(mode.find("READ ONLY") != std::string_view::npos) {
    db_.defer(mode.empty() ? std::string("BEGIN") : "BEGIN " + std::string(mode));
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        // A read-only transaction's end, like its COMMIT, is not waited for.
        if (readOnly_) {
            db_.sendUnawaited("ROLLBACK");
        } else {
            db_.exec("ROLLBACK");
        }
    } catch (...) {
        // A connection that is gone has rolled back on the server.
    }
}

void Transaction::commit() {
    // COMMIT of a failed transaction answers ROLLBACK, not an error.
    if (db_.inFailedTransaction()) throw Error("25P02", "the transaction failed earlier; nothing was stored");
    open_ = false;
    // A read-only transaction has nothing to make durable: what it read is
    // read, and the server ends it as the COMMIT arrives.
    if (readOnly_) {
        db_.sendUnawaited("COMMIT");
    } else {
        db_.exec("COMMIT");
    }
}

// Sent with the next statement, as a BEGIN is.
Savepoint::Savepoint(Db& db, std::string name, End end) : db_(db), name_(std::move(name)), end_(end) {
    db_.defer("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
    if (!open_ || end_ == End::Keep || !db_.inTransaction()) return;
    try {
        db_.exec("ROLLBACK TO SAVEPOINT " + name_ + "; RELEASE SAVEPOINT " + name_);
    } catch (const Error&) {
        // The transaction's own end undoes it.
    }
}

void Savepoint::rollback() { db_.exec("ROLLBACK TO SAVEPOINT " + name_); }

void Savepoint::release() {
    // With the next statement: a RELEASE of a savepoint that is there
    // cannot fail on its own, and a round trip of its own would only wait.
    db_.defer("RELEASE SAVEPOINT " + name_);
    open_ = false;
}

}  // namespace axe::pg
