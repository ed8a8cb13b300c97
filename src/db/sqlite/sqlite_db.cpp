#include "db/sqlite/sqlite_db.h"

#include "support/latin1.h"
#include "support/sql_shape.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace axe::sqlite {

struct LockWait {
    Wait total{};
    std::chrono::steady_clock::time_point since{};
};

namespace {

int sizeArg(std::string_view s) {
    if (s.size() > static_cast<size_t>(INT_MAX)) throw Error(SQLITE_TOOBIG, "text too long");
    return static_cast<int>(s.size());
}

// An empty view may carry a null pointer, which SQLite would bind as NULL.
const char* textArg(std::string_view s) { return s.empty() ? "" : s.data(); }

bool isLocked(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Retries about every millisecond until the connection's wait is over.
// SQLite's own timeout sleeps up to 100 ms between tries, long enough for
// another process's short units to take the lock again each time.
int retryShortly(void* arg, int count) {
    auto& w = *static_cast<LockWait*>(arg);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) w.since = now;
    const auto waited = now - w.since;
    if (waited >= w.total) return 0;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1), w.total - waited));
    return 1;
}

// Descriptors opened for locks are never closed (see Db::lockDescriptor).
int keptDescriptor(const std::string& path) {
    static std::mutex mutex;
    static std::vector<int> kept;
    if (path.empty()) return -1;
    const std::lock_guard<std::mutex> hold(mutex);
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return -1;
    for (const int fd : kept) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) return fd;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) kept.push_back(fd);
    return fd;
}

// SQLite's POSIX locks: of a database in rollback-journal mode, bytes past
// 1 GiB of the database file; in WAL mode, the writer's byte of the -shm
// file.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kWalWriteLock = 120;

// The process holding a lock that conflicts with a write lock on the
// range: nothing when no one holds one, -1 when the holder has no process
// (a lock of an open file description).
std::optional<pid_t> holderOf(int fd, off_t start, off_t length) {
    if (fd < 0) return std::nullopt;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
    return probe.l_pid > 0 ? probe.l_pid : -1;
}

std::string waitText(Wait wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One line on a lock that outlasted the wait. Locks of this process are
// not reported by F_GETLK; a holder found is another process.
std::string lockedText(sqlite3* db, int rc, const LockWait* wait) {
    if ((rc & 0xff) == SQLITE_LOCKED) {
        return std::string("database is locked: another statement of this process holds it (") +
               sqlite3_errmsg(db) + ")";
    }
    const char* file = sqlite3_db_filename(db, "main");
    const std::string path = file != nullptr ? file : "";
    std::string who = "another connection";
    const auto named = [](const char* what, pid_t pid) {
        return pid > 0 ? std::string(what) + " (pid " + std::to_string(pid) + ")" : std::string(what);
    };
    const int fd = path.empty() ? -1 : keptDescriptor(path);
    if (auto pid = holderOf(fd, kReservedByte, 1)) {
        who = named("another writer", *pid);
    } else if (auto pendingPid = holderOf(fd, kPendingByte, 1)) {
        who = named("another writer", *pendingPid);
    } else if (auto walPid = holderOf(path.empty() ? -1 : keptDescriptor(path + "-shm"), kWalWriteLock, 1)) {
        who = named("another writer", *walPid);
    } else if (auto readerPid = holderOf(fd, kSharedFirst, kSharedSize)) {
        who = named("a reader", *readerPid);
    }
    if (wait == nullptr || wait->total.count() <= 0) return "database is locked: " + who + " holds it";
    return "database is locked: " + who + " held it for more than " + waitText(wait->total);
}

}  // namespace

bool Error::locked() const { return isLocked(code_); }
bool Error::readOnly() const { return (code_ & 0xff) == SQLITE_READONLY; }

// --- Statement -----------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      wait_(std::move(other.wait_)),
      keptTexts_(std::move(other.keptTexts_)),
      keptRoom_(std::exchange(other.keptRoom_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Finalized before the bytes its bindings point to go.
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        wait_ = std::move(other.wait_);
        keptTexts_ = std::move(other.keptTexts_);
        keptRoom_ = std::exchange(other.keptRoom_, 0);
    }
    return *this;
}

// The members (the kept texts among them) go after the statement.
Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
    if (rc == SQLITE_OK) return;
    throw Error(rc, isLocked(rc) ? lockedText(db_, rc, wait_.get()) : std::string(sqlite3_errmsg(db_)));
}

Statement& Statement::bind(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, textArg(text), sizeArg(text), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::bindKeptTexts(const std::vector<std::string>& texts) {
    size_t total = 0;
    for (const std::string& t : texts) {
        if (t.size() > static_cast<size_t>(INT_MAX)) return false;
        total += t.size() + 1;  // each text a place of its own, an empty one too
    }
    if (total > keptRoom_) {
        // Nothing may point into the room let go.
        sqlite3_clear_bindings(stmt_);
        keptRoom_ = std::max<size_t>({total, 2 * keptRoom_, 64});
        keptTexts_ = std::make_unique<char[]>(keptRoom_);
    }
    char* at = keptTexts_.get();
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        if (!t.empty()) std::memcpy(at, t.data(), t.size());
        if (sqlite3_bind_text(stmt_, static_cast<int>(i + 1), at, static_cast<int>(t.size()),
                              SQLITE_STATIC) != SQLITE_OK) {
            sqlite3_clear_bindings(stmt_);
            return false;
        }
        at += t.size() + 1;
    }
    return true;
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
    check(rc);
    return false;
}

int Statement::tryStep() { return sqlite3_step(stmt_); }

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

Statement::Type Statement::columnType(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return Type::Integer;
        case SQLITE_FLOAT:
            return Type::Real;
        case SQLITE_TEXT:
            return Type::Text;
        case SQLITE_BLOB:
            return Type::Blob;
        default:
            return Type::Null;
    }
}

std::string Statement::columnText(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (p == nullptr) return {};
    const int n = sqlite3_column_bytes(stmt_, col);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::string_view Statement::columnView(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (p == nullptr) return {};
    const int n = sqlite3_column_bytes(stmt_, col);
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

bool Statement::busy() const { return stmt_ != nullptr && sqlite3_stmt_busy(stmt_) != 0; }

double Statement::columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

int64_t Statement::columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

// --- Db --------------------------------------------------------------------

// Before SQLite starts: without the count of memory in use, which takes
// one lock of the whole process on every allocation, connections on
// several threads do not wait for each other's allocations. Too late when
// the process started SQLite already; that only costs time.
static void configureOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

Db Db::openWith(const std::string& path, int flags, Wait wait) {
    configureOnce();
    auto lockWait = std::make_shared<LockWait>();
    lockWait->total = std::max(wait, Wait::zero());
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // Before anything reads the file: the open's own first reads wait too.
    if (rc == SQLITE_OK) rc = sqlite3_busy_handler(handle, retryShortly, lockWait.get());
    // axe_fold(text): the text as a search compares it (searchFold).
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function_v2(
            handle, "axe_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                const unsigned char* text = sqlite3_value_text(argv[0]);
                if (text == nullptr) return sqlite3_result_null(ctx);
                const std::string folded = searchFold(std::string_view(
                    reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
                sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
            },
            nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        std::string message = handle == nullptr ? sqlite3_errstr(rc)
                              : isLocked(rc)    ? lockedText(handle, rc, lockWait.get())
                                                : sqlite3_errmsg(handle);
        sqlite3_close(handle);
        throw Error(rc, message);
    }
    return Db(handle, std::move(lockWait));
}

// A reader opens the file for writing too, when it may, and is kept from
// writing by query_only: so the last connection to close, reader or not,
// removes the write-ahead log and its shared-memory file, which a
// connection opened read-only would leave beside the database.
Db Db::open(const std::string& path, Access access, Wait wait) {
    Db db = openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, wait);
    if (access == Access::ReadOnly) db.exec("PRAGMA query_only = 1");
    return db;
}

Db Db::create(const std::string& path, Wait wait) {
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, wait);
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      wait_(std::move(other.wait_)),
      cache_(std::move(other.cache_)),
      kept_(std::move(other.kept_)),
      keptUse_(std::move(other.keptUse_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        wait_ = std::move(other.wait_);
        cache_ = std::move(other.cache_);
        kept_ = std::move(other.kept_);
        keptUse_ = std::move(other.keptUse_);
    }
    return *this;
}

// close_v2: statements still alive keep the connection until they finish
// (and the wait its busy handler points to, which they share).
void Db::close() {
    cache_.clear();
    keptUse_.clear();
    kept_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    wait_.reset();
}

Db::~Db() { close(); }

Statement& Db::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.emplace(std::string(sql), prepare(sql)).first;
    return it->second;
}

int Db::tryPrepareKept(std::string_view sql, Statement*& out, Statement& spare, std::string& error) {
    if (literalShape(sql, '?', shape_, values_)) {
        std::string shapeError;
        Statement* st = nullptr;
        if (keptFor(shape_, st, spare, shapeError) == SQLITE_OK &&
            sqlite3_bind_parameter_count(st->stmt_) == static_cast<int>(values_.size())) {
            sqlite3_reset(st->stmt_);
            if (st->bindKeptTexts(values_)) {
                out = st;
                return SQLITE_OK;
            }
            sqlite3_reset(st->stmt_);
        }
        // Whatever the shape's trouble, the text as written decides.
        spare = Statement();
    }
    return keptFor(sql, out, spare, error);
}

int Db::keptFor(std::string_view sql, Statement*& out, Statement& spare, std::string& error) {
    out = nullptr;
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
        if (it->second.st.busy()) {
            const int rc = tryPrepare(sql, spare, error);
            if (rc == SQLITE_OK) out = &spare;
            return rc;
        }
        keptUse_.splice(keptUse_.begin(), keptUse_, it->second.use);
        out = &it->second.st;
        return SQLITE_OK;
    }
    Statement st;
    const int rc = tryPrepare(sql, st, error);
    if (rc != SQLITE_OK) return rc;
    if (kept_.size() >= kKeptTexts) {
        // The one used longest ago that nobody is reading.
        for (auto u = keptUse_.rbegin(); u != keptUse_.rend(); ++u) {
            const auto old = kept_.find(**u);
            if (old->second.st.busy()) continue;
            keptUse_.erase(std::next(u).base());
            kept_.erase(old);
            break;
        }
    }
    it = kept_.emplace(std::string(sql), Kept{std::move(st), {}}).first;
    keptUse_.push_front(&it->first);
    it->second.use = keptUse_.begin();
    out = &it->second.st;
    return SQLITE_OK;
}

void Db::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string m = isLocked(rc)         ? lockedText(db_, rc, wait_.get())
                        : message != nullptr ? message
                                             : sqlite3_errstr(rc);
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
        error = errorMessage();
        return rc;
    }
    if (first == nullptr) {
        error = "empty statement";
        return SQLITE_ERROR;
    }
    Statement st(db_, first, wait_);
    // Whatever follows must compile to nothing (blanks, comments, ';').
    while (tail != nullptr && tail < end) {
        sqlite3_stmt* extra = nullptr;
        const char* next = nullptr;
        rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, &next);
        if (rc != SQLITE_OK) {
            error = errorMessage();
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

std::string Db::errorMessage() const {
    const int rc = sqlite3_errcode(db_);
    return isLocked(rc) ? lockedText(db_, rc, wait_.get()) : std::string(sqlite3_errmsg(db_));
}

int Db::changes() const { return sqlite3_changes(db_); }

int64_t Db::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool Db::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Db::path() const {
    const char* file = sqlite3_db_filename(db_, "main");
    return file != nullptr ? file : "";
}

int Db::lockDescriptor() const { return keptDescriptor(path()); }

// --- Transaction -----------------------------------------------------------

// Compiled once per connection: a unit of one row is short enough that
// compiling its begin and commit would be a good part of it.
Transaction::Transaction(Db& db, Mode mode) : db_(db) {
    CachedUse begin(db_.cached(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    begin->step();
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        CachedUse rollback(db_.cached("ROLLBACK"));
        rollback->step();
    } catch (...) {
        // SQLite may already have rolled back after an error; nothing to undo.
    }
}

void Transaction::commit() {
    CachedUse commit(db_.cached("COMMIT"));
    commit->step();
    open_ = false;
}

}  // namespace axe::sqlite
