// A thin RAII layer over the sqlite3 C API: one connection, prepared
// statements with bound parameters, and transactions. Texts are UTF-8 here;
// the SQLite host converts to and from Latin-1 at its own boundary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace axe::sqlite {

// A failed SQLite call: the SQLite result code and its message.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // SQLITE_BUSY or SQLITE_LOCKED: another connection kept the database
    // locked. The message is then one line that says so, naming the
    // process that held the lock when the file's locks tell it.
    bool locked() const;
    // SQLITE_READONLY (any of its kinds): a write the file or its folder
    // does not allow, the shared memory of a write-ahead log included.
    bool readOnly() const;

private:
    int code_;
};

class Db;

// How long an operation waits for another connection's lock before it
// fails as locked. It applies from the open on, to every statement.
using Wait = std::chrono::milliseconds;
inline constexpr Wait kDefaultWait{5000};

// The wait of one connection, shared with its statements for the message
// of a lock that outlasted it.
struct LockWait;

class Statement {
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    explicit operator bool() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1. Binding throws Error.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, double value);
    Statement& bind(int index, int64_t value);
    Statement& bindNull(int index);
    // Each text bound to its parameter (1, 2, ...) from bytes the statement
    // keeps until it is bound again, so that SQLite makes no copy of its
    // own; the statement must be reset. False when a bind fails (the
    // bindings are then cleared).
    bool bindKeptTexts(const std::vector<std::string>& texts);

    // Steps once: true when a row stands ready, false when the statement is
    // done. Throws Error on failure.
    bool step();
    // Steps once without throwing: the SQLite result code (SQLITE_ROW,
    // SQLITE_DONE or an error code, with the message in Db::errorMessage()).
    int tryStep();
    // Back to the start, bindings kept.
    void reset();

    int columnCount() const;
    Type columnType(int col) const;
    std::string columnText(int col) const;  // UTF-8 bytes as stored ("" for NULL)
    // The same in place, valid until the next step, reset or column call.
    std::string_view columnView(int col) const;
    double columnDouble(int col) const;
    int64_t columnInt(int col) const;

    // Stepped and not yet done or reset: its rows are still being read.
    bool busy() const;

private:
    friend class Db;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<const LockWait> wait)
        : db_(db), stmt_(stmt), wait_(std::move(wait)) {}
    void check(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<const LockWait> wait_;
    // The bytes of bindKeptTexts: on the heap, so that they stay where
    // SQLite was told they are when the statement is moved.
    std::unique_ptr<char[]> keptTexts_;
    size_t keptRoom_ = 0;
};

// A connection, and the statements it hands out, belong to one thread at
// a time: SQLite does not lock them for every call.
class Db {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing database file; never creates one. ReadOnly
    // connections refuse every write. Throws Error.
    // Every operation, the first read of the file included, waits up to
    // `wait` for a lock another connection holds, retrying about every
    // millisecond rather than in SQLite's back-off of up to 100 ms, so that
    // a waiting writer gets in between another process's short units.
    static Db open(const std::string& path, Access access = Access::ReadWrite, Wait wait = kDefaultWait);
    // Opens the file read-write, creating it when it does not exist.
    static Db create(const std::string& path, Wait wait = kDefaultWait);

    Db(Db&& other) noexcept;
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Runs one or more statements that return no rows of interest.
    void exec(std::string_view sql);
    // Compiles one statement; throws Error, also when text follows it.
    Statement prepare(std::string_view sql);
    // The same, compiled once per connection and kept: for the host's own
    // fixed lookups that run on every validation. The caller resets it
    // after use (see CachedUse).
    Statement& cached(std::string_view sql);
    // Compiles one statement without throwing: SQLITE_OK, or an error code
    // with its message in `error`. Text after the first statement (other
    // than blanks and comments) is an error: it would silently not run.
    int tryPrepare(std::string_view sql, Statement& out, std::string& error);
    // tryPrepare of a text that comes back again and again (the module's
    // pass-through statements): compiled on its first use and kept by its
    // exact text, the kKeptTexts used last. `out` points at the kept
    // statement, which the caller resets when done with it; while it is
    // still being read, the same text gets a statement of its own in
    // `spare`. A text that does not compile is not kept.
    //
    // A text whose only varying parts are its string literals (the module
    // writes every value into its statements as one) is kept by its shape:
    // each literal a parameter, bound to the literal's value, which SQLite
    // compares exactly as it compares the literal. So a statement written
    // anew for each row (its employee, its number, its dates) is compiled
    // once. Any failure of that form falls back to the text as written,
    // whose own error is the one reported.
    static constexpr size_t kKeptTexts = 256;
    int tryPrepareKept(std::string_view sql, Statement*& out, Statement& spare, std::string& error);

    std::string errorMessage() const;
    int64_t lastInsertRowid() const;
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;
    bool inTransaction() const;

    // The file of the main database as SQLite opened it (absolute); "" for
    // a database in memory.
    std::string path() const;
    // A read-only descriptor of path(), for locks of one's own on bytes
    // SQLite never locks and for asking who holds SQLite's. Opened on
    // first use and kept open until the process ends: closing any
    // descriptor of a file drops every POSIX lock the process holds on it,
    // SQLite's own included. -1 when there is no file or it cannot be
    // opened.
    int lockDescriptor() const;

    // The connection itself, for what this layer does not wrap (tracing
    // in the benchmarks).
    sqlite3* handle() const { return db_; }

private:
    Db(sqlite3* db, std::shared_ptr<LockWait> wait) : db_(db), wait_(std::move(wait)) {}
    static Db openWith(const std::string& path, int flags, Wait wait);
    void close();
    int keptFor(std::string_view sql, Statement*& out, Statement& spare, std::string& error);

    sqlite3* db_ = nullptr;
    // On the heap: the busy handler keeps its address while Db moves.
    std::shared_ptr<LockWait> wait_;
    // Texts by their hash: they share long beginnings ("SELECT ... FROM
    // AXE WHERE"), which would be compared over and over in a tree.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Node-based, so references handed out stay valid as the cache grows.
    std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> cache_;
    // Kept statements by text, with the order of their last use (the
    // front the latest), by the key of their node.
    struct Kept {
        Statement st;
        std::list<const std::string*>::iterator use;
    };
    std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept_;
    std::list<const std::string*> keptUse_;
    // tryPrepareKept's shape and literals, kept for their room: a
    // validation sends dozens of texts. Nothing outlives the call in them.
    std::string shape_;
    std::vector<std::string> values_;
};

// Resets a cached statement when the use ends, so that it holds no read
// lock between uses.
class CachedUse {
public:
    explicit CachedUse(Statement& st) : st_(st) {}
    CachedUse(const CachedUse&) = delete;
    CachedUse& operator=(const CachedUse&) = delete;
    ~CachedUse() { st_.reset(); }
    Statement* operator->() { return &st_; }
    Statement& operator*() { return st_; }

private:
    Statement& st_;
};

// BEGIN on construction, ROLLBACK on destruction unless commit() ran.
// Immediate takes the write lock at once, so that a read-then-write unit
// cannot be overtaken by another writer; Deferred only reads a snapshot.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };

    explicit Transaction(Db& db, Mode mode = Mode::Immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

private:
    Db& db_;
    bool open_ = true;
};

}  // namespace axe::sqlite
