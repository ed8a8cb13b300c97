// A thin RAII layer over the sqlite3 C API: one connection, prepared
// statements with bound parameters, and transactions. Texts are UTF-8 here;
// the SQLite host converts to and from Latin-1 at its own boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace axe::sqlite {

// A failed SQLite call: the SQLite result code and its message.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class Db;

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
    double columnDouble(int col) const;
    int64_t columnInt(int col) const;

private:
    friend class Db;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Db {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing database file; never creates one. Throws Error.
    static Db open(const std::string& path, Access access = Access::ReadWrite);
    // Opens the file read-write, creating it when it does not exist.
    static Db create(const std::string& path);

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

    void busyTimeout(int milliseconds);
    std::string errorMessage() const;
    int64_t lastInsertRowid() const;
    int changes() const;
    bool inTransaction() const;


private:
    explicit Db(sqlite3* db) : db_(db) {}
    static Db openWith(const std::string& path, int flags);
    void close();

    sqlite3* db_ = nullptr;
    // Node-based, so references handed out stay valid as the cache grows.
    std::map<std::string, Statement, std::less<>> cache_;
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
