// A thin RAII layer over libpq: one connection set up the way the payroll
// needs it, results, bound-parameter queries and transactions. Texts are
// UTF-8 here; the PostgreSQL host converts to and from Latin-1 at its own
// boundary.
//
// Every connection, at open: client_encoding UTF8, DateStyle ISO, TimeZone
// UTC, extra_float_digits 1 (reals as the shortest text that reads back the
// same), lock_timeout the caller's wait, search_path the one schema of the
// payroll, and standard_conforming_strings on, verified with SHOW: with it
// off, a backslash inside a quoted value would end the literal early and
// turn the rest of the value into SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace axe::pg {

// A failed libpq call or statement: the server's SQLSTATE ("" when the
// connection itself failed) and its message as one line.
class Error : public std::runtime_error {
public:
    Error(std::string sqlstate, const std::string& message, bool connectionLost = false)
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)), lost_(connectionLost) {}
    const std::string& sqlstate() const { return sqlstate_; }
    // The connection is gone (server stopped, backend ended, network).
    bool connectionLost() const { return lost_; }
    // A lock another connection held outlasted lock_timeout (55P03).
    bool locked() const { return sqlstate_ == "55P03"; }

private:
    std::string sqlstate_;
    bool lost_;
};

// The SQLSTATE as the whole number PostgreSQL itself keeps it as (six bits
// per character, the first character lowest): nonzero for every SQLSTATE,
// 0 for "".
int sqlstateCode(std::string_view sqlstate);

// Messages of libpq and the server may span lines (DETAIL, HINT, a tab
// before a continuation): one line, blanks collapsed.
std::string oneLine(std::string_view message);

// Why a session whose SHOW standard_conforming_strings answered `shown`
// must not run, or "" when it may.
std::string conformingStringsProblem(std::string_view shown);

// The schema a connection URI names: the first entry of search_path in its
// options (-csearch_path=X or -c search_path=X), "public" when none.
// Throws Error when that entry is not one plain name (letters, digits and
// _, bare or in double quotes) or the options hold a backslash: what the
// server would read could then differ from what the tool reads.
std::string schemaOf(const std::string& uri);

// The URI with the password (user:password@ or password=) masked, for
// messages.
std::string maskedUri(std::string_view uri);

// A float8 or numeric column's text as a double ("NaN", "Infinity" too),
// whatever the process's locale.
double realOf(std::string_view text);

// True when the location is a PostgreSQL URI (postgresql:// or postgres://).
bool isUri(std::string_view location);

using Wait = std::chrono::milliseconds;

class Result {
public:
    Result() = default;
    explicit Result(pg_result* r) : r_(r) {}
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result();

    int rows() const;
    int columns() const;
    bool isNull(int row, int col) const;
    // Whether it holds a result (a default one holds none).
    bool valid() const { return r_ != nullptr; }
    std::string text(int row, int col) const;  // UTF-8 as sent ("" for NULL)
    int64_t integer(int row, int col) const;   // 0 for NULL or not a number
    double real(int row, int col) const;       // 0 for NULL
    unsigned type(int col) const;              // the column's type OID
    int column(const char* name) const;        // the column of that name, -1 none

private:
    pg_result* r_ = nullptr;
};

class Db {
public:
    // Connects and sets the session up (see above). Throws Error: the
    // connection failed (SQLSTATE 3D000 when the database does not exist),
    // or the session cannot have standard_conforming_strings on.
    static Db open(const std::string& uri, Wait wait);

    Db(Db&& other) noexcept;
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // The schema of the payroll (search_path); see schemaOf.
    const std::string& schema() const { return schema_; }

    // Runs one statement with bound text parameters (nullopt: NULL);
    // throws Error. Each text is prepared once per connection and kept:
    // the store's and the host's statements have fixed shapes and run on
    // every row.
    Result query(std::string_view sql, const std::vector<std::optional<std::string>>& params = {});
    // Runs statements without parameters (several, separated by ';').
    void exec(std::string_view sql);
    // Runs one statement without parameters and without throwing: the
    // result, and on failure the SQLSTATE and the one-line message. Text
    // after the first statement is an error: it would run too.
    Result tryQuery(std::string_view sql, std::string& sqlstate, std::string& message);

    // tryQuery() of a text whose string literals are taken out as
    // parameters (literalShape): the shape is prepared once per connection
    // and its values bound, so the server parses and plans it once. At
    // its first run the shape is prepared under a savepoint of its own in
    // the same round trip: a shape the server cannot prepare (a literal
    // where no parameter may stand) leaves the transaction as it was, and
    // the text as written runs instead, with its own error if it has one.
    Result tryQueryShaped(std::string_view sql, std::string& sqlstate, std::string& message);

    bool inTransaction() const;  // inside a transaction, also a failed one
    bool inFailedTransaction() const;
    // Connected, and between transactions: fit for the next unit.
    bool idle() const;

    // Statements with their parameters, run in one round trip (see query()).
    using Statement = std::pair<std::string, std::vector<std::optional<std::string>>>;
    std::vector<Result> queryAll(const std::vector<Statement>& statements);

    // A statement without parameters (BEGIN, SAVEPOINT) sent with the
    // next statement, in one round trip; its failure is that statement's
    // error. Commands that cannot join a pipeline send it first.
    void defer(std::string sql);

    // A statement without parameters whose answer nobody waits for (the
    // COMMIT of a read-only transaction): sent now, its answer read before
    // anything else is sent or asked. A failure of it is the next call's
    // error; the server has ended the transaction either way.
    void sendUnawaited(std::string_view sql);

    // The exchanges with the server so far: each statement sent alone and
    // waited for, and each pipeline, is one (what the benchmarks and the
    // tests count).
    uint64_t roundTrips() const { return roundTrips_; }

private:
    void flushDeferred();
    // Enters pipeline mode and sends the deferred statements (how many, in
    // `deferredCount`): one round trip, read with readPipeline(). False when
    // a send failed.
    bool openPipeline(size_t& deferredCount);
    bool sendText(const char* sql);  // a statement without parameters, into the pipeline
    // A statement's result: its rows, or (the connection still there) its
    // SQLSTATE and message, for tryQuery and its kind; a lost connection throws.
    Result ownResult(pg_result* r, std::string& sqlstate, std::string& message) const;
    static void failedAs(const Error& e, std::string& sqlstate, std::string& message);
    // Reads a pipeline's answers up to its sync, handing each to `take`
    // (which owns it) with its place; true when they ended before the sync.
    bool readPipeline(const std::function<void(pg_result*, size_t)>& take);
    // Reads the answer of what was sent unawaited; settle() then throws
    // its failure, drain() keeps it for the next statement.
    void drain() const;
    void settle();

    explicit Db(pg_conn* c) : conn_(c) {}
    // query() without keeping the statement: the session's own setup.
    Result queryOnce(std::string_view sql, const std::vector<std::optional<std::string>>& params = {});
    void close();
    // The error of a failed result (or of the connection).
    Error errorOf(pg_result* r) const;
    // The result of a call that must have succeeded: a failed one is
    // freed and thrown as its Error.
    Result checked(pg_result* r) const;

    pg_conn* conn_ = nullptr;
    std::string schema_;
    std::map<std::string, std::string, std::less<>> prepared_;  // text -> name
    std::vector<std::string> deferred_;                         // see defer()
    uint64_t roundTrips_ = 0;
    uint64_t named_ = 0;  // prepared statement names given
    std::set<std::string, std::less<>> unshaped_;  // shapes the server would not prepare
    mutable bool awaiting_ = false;                  // see sendUnawaited()
    mutable std::optional<Error> unawaitedFailure_;  // its failure, not yet thrown
};

// BEGIN (with the given mode words, e.g. "ISOLATION LEVEL REPEATABLE READ
// READ ONLY") sent with the transaction's first statement (Db::defer);
// ROLLBACK on destruction unless commit() ran. A READ ONLY transaction's
// COMMIT or ROLLBACK is sent and not waited for (Db::sendUnawaited).
class Transaction {
public:
    explicit Transaction(Db& db, std::string_view mode = "");
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Db& db_;
    bool open_ = true;
    bool readOnly_ = false;  // its COMMIT is not waited for
};

// A savepoint of the open transaction: SAVEPOINT sent with the next
// statement (Db::defer; its failure is that statement's error), then
// rollback() back to it as often as needed. At the end, with
// End::Undo, what was done since is undone unless release() kept it; with
// End::Keep it is left for the transaction's end to drop, which costs no
// round trip (a host's savepoint lives as long as its unit).
class Savepoint {
public:
    enum class End { Undo, Keep };
    Savepoint(Db& db, std::string name, End end = End::Undo);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();
    // ROLLBACK TO: undoes what was done since, also in a failed
    // transaction; the savepoint stays. Throws Error.
    void rollback();
    // RELEASE: keeps what was done and ends the savepoint; sent with the
    // next statement (Db::defer), whose error its failure would be.
    void release();

private:
    Db& db_;
    std::string name_;
    End end_;
    bool open_ = true;
};

}  // namespace axe::pg
