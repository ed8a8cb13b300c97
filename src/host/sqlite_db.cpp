/*
 * Wraps the sqlite3 C calls so that a connection and its statements free themselves and most
 * failures arrive as Error with SQLite's code and message. Compiling goes through Db::tryPrepare:
 * prepare turns its code into an exception, and cached keeps what prepare returns. A statement is
 * then bound, stepped until no row is left, and reset before it is bound again; columns are read
 * only while a row stands ready. Transaction sends its BEGIN, COMMIT and ROLLBACK through Db::exec
 * on the same connection.
 */
#include "host/sqlite_db.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace axe::sqlite {

namespace {

// How long a call waits on another connection's lock before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// SQLite takes lengths as int. A larger size could turn negative in the cast, and a negative
// length means "read up to the NUL", which a view need not have.
int sizeArg(std::string_view s) {
    if (s.size() > static_cast<size_t>(INT_MAX)) throw Error(SQLITE_TOOBIG, "text too long");
    return static_cast<int>(s.size());
}

// An empty view may carry a null pointer, which SQLite would bind as NULL.
const char* textArg(std::string_view s) { return s.empty() ? "" : s.data(); }

}  // namespace

// --- Statement -----------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Only for calls that succeed with SQLITE_OK. A step succeeds with SQLITE_ROW or SQLITE_DONE, so
// step() tests its own codes.
void Statement::check(int rc) const {
    if (rc != SQLITE_OK) throw Error(rc, sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's view may end before the
    // statement is stepped.
    check(sqlite3_bind_text(stmt_, index, textArg(text), sizeArg(text), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error(rc, sqlite3_errmsg(db_));
}

int Statement::tryStep() { return sqlite3_step(stmt_); }

// The code returned by sqlite3_reset repeats the failure of the last step, which that step has
// already reported, so it is dropped.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

// Ask for the type before columnText: reading a number as text may convert the value, after which
// SQLite leaves its type undefined.
Statement::Type Statement::columnType(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: return Type::Integer;
        case SQLITE_FLOAT: return Type::Real;
        case SQLITE_TEXT: return Type::Text;
        case SQLITE_BLOB: return Type::Blob;
        default: return Type::Null;
    }
}

std::string Statement::columnText(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (p == nullptr) return {};
    // The length is asked for after the text, because it then counts the UTF-8 bytes just
    // produced. Using it keeps any NUL inside the value.
    const int n = sqlite3_column_bytes(stmt_, col);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

double Statement::columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

// NULL reads as 0 here and in columnDouble; columnType tells the two apart.
int64_t Statement::columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

// --- Db --------------------------------------------------------------------

Db Db::openWith(const std::string& path, int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which must be closed. Its message is copied
        // first, since closing frees it.
        std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        throw Error(rc, message);
    }
    Db db(handle);
    db.busyTimeout(kBusyTimeoutMs);
    return db;
}

Db Db::open(const std::string& path, Access access) {
    const int mode = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    return openWith(path, mode);
}

Db Db::create(const std::string& path) { return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

// close_v2: statements still alive keep the connection until they finish.
void Db::close() {
    // Cached statements are finalized before the connection is closed; otherwise they would hold
    // it open. On a moved-from Db the handle is null and closing does nothing.
    cache_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Db::~Db() { close(); }

Statement& Db::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    // When prepare throws, nothing is stored, so a text that fails to compile is tried again at
    // the next call.
    if (it == cache_.end()) it = cache_.emplace(std::string(sql), prepare(sql)).first;
    return it->second;
}

void Db::exec(std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated text. It stops at the first failing statement, and
    // outside a transaction the ones before it stay in effect.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string m = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc, m);
    }
}

Statement Db::prepare(std::string_view sql) {
    Statement st;
    std::string error;
    const int rc = tryPrepare(sql, st, error);
    if (rc != SQLITE_OK) throw Error(rc, error);
    return st;
}

int Db::tryPrepare(std::string_view sql, Statement& out, std::string& error) {
    out = Statement();
    if (sql.size() > static_cast<size_t>(INT_MAX)) {
        error = "statement too long";
        return SQLITE_TOOBIG;
    }
    const char* const end = textArg(sql) + sql.size();
    sqlite3_stmt* first = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, textArg(sql), static_cast<int>(sql.size()), &first, &tail);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db_);
        return rc;
    }
    // A text of only blanks or comments compiles with SQLITE_OK but gives no statement.
    if (first == nullptr) {
        error = "empty statement";
        return SQLITE_ERROR;
    }
    // Owns the first statement from here on, so the error returns below finalize it and leave
    // `out` empty.
    Statement st(db_, first);
    // Whatever follows must compile to nothing (blanks, comments, ';').
    while (tail != nullptr && tail < end) {
        sqlite3_stmt* extra = nullptr;
        const char* next = nullptr;
        // For "SELECT 1; -- x" the tail " -- x" compiles to nothing and the text is accepted; for
        // "SELECT 1; SELECT 2" the tail yields a second statement and the whole text is refused.
        rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, &next);
        if (rc != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return rc;
        }
        if (extra != nullptr) {
            sqlite3_finalize(extra);
            error = "more than one statement in one text";
            return SQLITE_ERROR;
        }
        if (next == tail) break;
        tail = next;
    }
    out = std::move(st);
    return SQLITE_OK;
}

void Db::busyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

std::string Db::errorMessage() const { return sqlite3_errmsg(db_); }

int64_t Db::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int Db::changes() const { return sqlite3_changes(db_); }

bool Db::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// --- Transaction -----------------------------------------------------------

Transaction::Transaction(Db& db, Mode mode) : db_(db) {
    // If BEGIN fails, the constructor throws and the destructor never runs, so no ROLLBACK is
    // sent.
    db_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (...) {
        // SQLite may already have rolled back after an error; nothing to undo.
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    open_ = false;
}

}  // namespace axe::sqlite
