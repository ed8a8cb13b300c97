/*
 * Runs the axe tool as a child process and gives tests a SQLite or PostgreSQL database to run it
 * on. A parameterised test's SetUp picks the backend, and a Fixture built after that prepares a
 * folder and a database with `axe init`. Its checks write the request to a file and go through
 * runTool to Spawned, which starts the process and collects status and output in wait(). The SQL
 * helpers connect anew for each call and hold nothing open while the tool runs. The chosen backend
 * is one value per process, so TearDown must put it back.
 */
#include "harness.h"

#include "agreement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawn so that the child inherits the environment of the suite. POSIX leaves it
// to the program to declare this variable.
extern char** environ;

namespace axe::it {

namespace fs = std::filesystem;

namespace {

std::string makeTempDir() {
    // mkdtemp writes the unique name over the X's in place, so it needs a writable string of its
    // own. Whoever asks for the folder has to remove it.
    std::string pattern = (fs::temp_directory_path() / "axe-it-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    return pattern;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    // A file that is missing or cannot be read gives an empty text and no error; procText relies
    // on that for entries under /proc.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::vector<std::string> Result::lines() const {
    std::vector<std::string> texts;
    // Output that was not JSON is held as null, so the list is empty then as well. An empty list
    // proves that there were no messages only together with the exit status or a check that `out`
    // is an object.
    if (!out.is_object() || !out.contains("lines")) return texts;
    for (const auto& l : out["lines"]) texts.push_back(l.get<std::string>());
    return texts;
}

Result runTool(const std::vector<std::string>& args, const std::string& input) {
    // wait() returns a reference into `run`, and returning by value copies it before `run` is
    // destroyed and its folder removed.
    Spawned run(args, input);
    return run.wait();
}

namespace {

sqlite3* openDb(const std::string& dbPath) {
    sqlite3* db = nullptr;
    // SQLite usually hands back a handle even when opening fails. It carries the message and must
    // still be closed, so the message is copied first; closing a null handle does nothing.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string m = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("open " + dbPath + ": " + m);
    }
    return db;
}

// Called by sqlite3_exec for each row. The values are valid only during the call, so they are
// copied; a null becomes an empty text. A result other than 0 would stop the query.
int collectRow(void* rows, int n, char** values, char**) {
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i) row.emplace_back(values[i] ? values[i] : "");
    static_cast<std::vector<std::vector<std::string>>*>(rows)->push_back(std::move(row));
    return 0;
}

std::vector<std::vector<std::string>> run(const std::string& dbPath, const std::string& sql, bool collect) {
    sqlite3* db = openDb(dbPath);
    std::vector<std::vector<std::string>> rows;
    char* message = nullptr;
    // The text may hold several statements; rows of all of them land in one list. On failure,
    // statements before the faulty one keep their effect unless the text opened a transaction.
    const int rc = sqlite3_exec(db, sql.c_str(), collect ? collectRow : nullptr, &rows, &message);
    std::string m = message ? message : "";
    // Message and handle are released before the throw, which is why the text was copied above.
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + m + "\n  in: " + sql);
    return rows;
}

}  // namespace

void execSql(const std::string& dbPath, const std::string& sql) { run(dbPath, sql, false); }

std::vector<std::vector<std::string>> querySql(const std::string& dbPath, const std::string& sql) {
    return run(dbPath, sql, true);
}

// --- backends ----------------------------------------------------------------

namespace {

// A static inside a function, read by Fixture's default constructor. It starts as SQLite, so plain
// TESTs need no set-up.
Backend& backendNow() {
    static Backend b = Backend::Sqlite;
    return b;
}

// Unset and empty read the same, so exporting AXE_TEST_PG as an empty text also means no server.
std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

PGconn* connectPg(const std::string& uri) {
    PGconn* c = PQconnectdb(uri.c_str());
    // libpq returns a connection object even when connecting failed. It holds the message and has
    // to be finished all the same.
    if (PQstatus(c) != CONNECTION_OK) {
        std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to " + uri + ": " + m);
    }
    // By default libpq prints notices to standard error, such as the list of objects a DROP ...
    // CASCADE takes along; the empty processor drops them.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    // A statement of the suite's own that waits this long is a hang to
    // report, not to sit out.
    PQclear(PQexec(c, "SET statement_timeout = 120000"));
    return c;
}

// A real in the text SQLite gives it ("%!.15g": "200.0", "0.25", "1.0e+20").
std::string sqliteReal(const std::string& text) {
    // SQLite stores a NaN as null, which the SQLite path reads as an empty text.
    if (text == "NaN") return "";
    if (text == "Infinity") return "Inf";
    if (text == "-Infinity") return "-Inf";
    char buf[64];
    // 200 prints as "200" and gets ".0" at its end. 1e+20 prints as "1e+20" and gets it before the
    // exponent, "1.0e+20". 0.25 already has its point and stays as it is.
    std::snprintf(buf, sizeof buf, "%.15g", std::strtod(text.c_str(), nullptr));
    std::string s = buf;
    const size_t e = s.find('e');
    if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
    return s;
}

std::string sqliteText(PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return "";
    const std::string v(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
    // Brings values to the texts SQLite would give, so one expectation serves both backends: a
    // true "t" becomes "1" and the date 2026-03-15 becomes "20260315". The case numbers are
    // PostgreSQL's fixed type ids; a type not listed passes unchanged.
    switch (PQftype(r, col)) {
        case 16:  // bool
            return v == "t" ? "1" : "0";
        case 700:  // float4
        case 701:  // float8
            return sqliteReal(v);
        case 1082: {  // date, "YYYY-MM-DD" as stored on SQLite
            std::string d;
            for (char ch : v) {
                if (ch != '-') d += ch;
            }
            return d;
        }
        default:
            return v;
    }
}

std::vector<std::vector<std::string>> runPg(const std::string& uri, const std::string& sql) {
    PGconn* c = connectPg(uri);
    // Several statements in one text run as one transaction unless they manage it themselves, so a
    // failure undoes the earlier ones, unlike on SQLite. Only the result of the last statement
    // comes back.
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    std::vector<std::vector<std::string>> rows;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        std::string m = PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("SQL failed: " + m + "\n  in: " + sql);
    }
    // A command without rows has zero tuples, so it gives an empty list.
    for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r); ++j) row.push_back(sqliteText(r, i, j));
        rows.push_back(std::move(row));
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

}  // namespace

Backend currentBackend() { return backendNow(); }

std::string postgresUri() { return envText("AXE_TEST_PG"); }

std::string postgresSchemaUri(const std::string& schema) {
    const std::string base = postgresUri();
    // Sets the search path of the connection, so names without a schema resolve inside this one.
    // The %3D is an encoded "=" within the value of the option. The parameter follows "?" or, when
    // the base already has parameters, "&". The schema need not exist yet.
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

std::string uniqueName(const std::string& prefix) {
    // The process id tells parallel test processes apart, the random part covers an id used again
    // on the same server, and the counter separates calls within a process. The callers'
    // lower-case prefixes keep the names usable in SQL without quotes.
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device{}();
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(salt % 100000) + "_" +
           std::to_string(++counter);
}

void execPg(const std::string& uri, const std::string& sql) { runPg(uri, sql); }

std::vector<std::vector<std::string>> queryPg(const std::string& uri, const std::string& sql) {
    return runPg(uri, sql);
}

namespace {
bool isUri(const std::string& location) {
    // Position 0 limits the search to the start of the text; a location with neither prefix is
    // taken as a file path.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}
}  // namespace

void execAt(const std::string& location, const std::string& sql) {
    if (isUri(location)) return execPg(location, sql);
    execSql(location, sql);
}

std::vector<std::vector<std::string>> queryAt(const std::string& location, const std::string& sql) {
    return isUri(location) ? queryPg(location, sql) : querySql(location, sql);
}

namespace {

// Any value that is not empty counts, "0" included.
bool serverRequired() { return !envText("AXE_TEST_PG_REQUIRED").empty(); }

constexpr const char* kHowToGetAServer =
    "no PostgreSQL server: run scripts/test.sh, or start one with `scripts/pg_server.sh start /tmp/axe-pg` "
    "and export AXE_TEST_PG=<the URI it prints>";

}  // namespace

void BackendTest::SetUp() {
    // Without a server the test is skipped with a hint, so the suite still runs on a machine that
    // has none; where a server is required the same situation fails, so the skip cannot hide it.
    // Both macros return from SetUp, and the test body does not run.
    if (GetParam() == Backend::Postgres && postgresUri().empty()) {
        if (serverRequired()) FAIL() << "AXE_TEST_PG is not set, and this run needs PostgreSQL";
        GTEST_SKIP() << kHowToGetAServer;
    }
    backendNow() = GetParam();
}

// Back to the default, or a plain TEST running next in this process would build its Fixture on
// PostgreSQL.
void BackendTest::TearDown() { backendNow() = Backend::Sqlite; }

void PostgresTest::SetUp() {
    if (postgresUri().empty()) {
        if (serverRequired()) FAIL() << "AXE_TEST_PG is not set, and this run needs PostgreSQL";
        GTEST_SKIP() << kHowToGetAServer;
    }
    backendNow() = Backend::Postgres;
}

void PostgresTest::TearDown() { backendNow() = Backend::Sqlite; }

// Becomes part of the test's name, where GoogleTest accepts only letters, digits and underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

// GoogleTest finds this by the type of the argument and prints the name in its messages instead of
// raw bytes.
void PrintTo(Backend b, std::ostream* out) { *out << (b == Backend::Sqlite ? "SQLite" : "PostgreSQL"); }

// --- fixture -----------------------------------------------------------------

Fixture::Fixture() : Fixture(currentBackend()) {}

Fixture::Fixture(Backend backend) : backend_(backend), dir_(makeTempDir()) {
    if (backend_ == Backend::Postgres) {
        if (postgresUri().empty()) throw std::runtime_error("AXE_TEST_PG is not set");
        // Only the name is chosen here; creating the schema is left to `axe init`. The folder is
        // made on this backend too, since request files go there.
        schema_ = uniqueName("it");
        db_ = postgresSchemaUri(schema_);
    } else {
        db_ = dir_ + "/payroll.db";
    }
    Result r = runTool({"init", db_});
    if (r.exit != 0) {
        // A destructor does not run for an object whose constructor throws, so the folder is
        // removed by hand.
        fs::remove_all(dir_);
        throw std::runtime_error("axe init failed (" + std::to_string(r.exit) + "): " + r.err);
    }
}

Fixture::~Fixture() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, and the drop below is
    // caught for the same reason: an exception leaving a destructor ends the whole test process.
    fs::remove_all(dir_, ec);
    if (backend_ == Backend::Postgres) {
        try {
            execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        } catch (...) {
            // The server's throwaway data goes with it.
        }
    }
}

void Fixture::sql(const std::string& statements) const {
    if (backend_ == Backend::Postgres) return execPg(db_, statements);
    execSql(db_, statements);
}

std::vector<std::vector<std::string>> Fixture::query(const std::string& sql) const {
    if (backend_ == Backend::Postgres) return queryPg(db_, sql);
    return querySql(db_, sql);
}

std::string Fixture::path(const std::string& name) const { return dir_ + "/" + name; }

bool Fixture::hasTable(const std::string& name) const {
    // PostgreSQL keeps unquoted names in lower case, hence lower(); SQLite keeps them as written,
    // so there the name must match in case.
    if (backend_ == Backend::Postgres) {
        return !query(
                    "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND "
                    "table_name = lower('" +
                    name + "')")
                    .empty();
    }
    return !query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '" + name + "'").empty();
}

void Fixture::damage(const std::string& table) const {
    // On SQLite the pages on disk are overwritten. On PostgreSQL a failing view takes the table's
    // place under its old name, so the tool's statements need no change to meet it.
    if (backend_ == Backend::Sqlite) return damageTable(db_, table);
    // 1/0 is folded when the view's query is planned: every read fails,
    // whatever rows the table holds.
    sql("ALTER TABLE " + table + " RENAME TO " + table + "_DAMAGED; CREATE VIEW " + table +
        " AS SELECT * FROM " + table + "_DAMAGED WHERE 1/0 = 1");
}

// Has to stay in step with damage(): it is the message that a read of the damaged table gives on
// each backend.
std::string Fixture::damagedText() const {
    return backend_ == Backend::Sqlite ? "database disk image is malformed" : "division by zero";
}

// A trigger refuses new AXE rows of this one employee while others are stored, so a test can fail
// part of a batch. On SQLite the full disk is only in the message text; on PostgreSQL the error
// code says it as well. The name goes into the SQL unescaped.
void Fixture::failStoresFor(const std::string& employee) const {
    if (backend_ == Backend::Sqlite) {
        sql("CREATE TRIGGER fail_store BEFORE INSERT ON AXE WHEN NEW.EMPLEADO = '" + employee +
            "' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
        return;
    }
    sql("CREATE FUNCTION fail_store() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION USING ERRCODE = 'disk_full', MESSAGE = 'database or disk is full'; "
        "END $$; CREATE TRIGGER fail_store BEFORE INSERT ON AXE FOR EACH ROW WHEN (NEW.EMPLEADO = '" +
        employee + "') EXECUTE FUNCTION fail_store();");
}

// PostgreSQL names a trigger together with its table. The function behind it stays in the schema
// and goes when the fixture drops that.
void Fixture::stopFailingStores() const {
    sql(backend_ == Backend::Sqlite ? "DROP TRIGGER fail_store" : "DROP TRIGGER fail_store ON AXE");
}

Result Fixture::check(const nlohmann::json& request) const { return checkText(request.dump()); }

Result Fixture::checkText(const std::string& requestText) const {
    // Shared by all fixtures of the process, so a second check in the same folder gets a new file
    // and does not overwrite the first request.
    static std::atomic<int> counter{0};
    const std::string file = path("request-" + std::to_string(++counter) + ".json");
    writeFile(file, requestText);
    return runTool({"check", "--db", db_, "--request", file});
}

// A complete valid row that tests alter one field at a time. Number 7 and the start on 15 March
// 2026 are what their stored rows are placed around: entry 3 is earlier, entry 30 is later.
nlohmann::json Fixture::request() {
    return {{"axe",
             {{"N_AUXILIO", "7"},
              {"EMPLEADO", "E1"},
              {"AUXILIO", "01"},
              {"F_INI", "2026-03-15"},
              {"CUOTA", 300.0}}}};
}

void damageTable(const std::string& dbPath, const std::string& table) {
    const auto pageSize = std::stoll(querySql(dbPath, "PRAGMA page_size").at(0).at(0));
    // tbl_name also matches the table's indexes, so a read through an index fails too. Views and
    // triggers have no page of their own and are left out by rootpage > 0. The schema page is not
    // touched, so the file still opens.
    const auto pages = querySql(
        dbPath, "SELECT rootpage FROM sqlite_schema WHERE tbl_name = '" + table + "' AND rootpage > 0");
    if (pages.empty()) throw std::runtime_error("no pages of table " + table);
    // Opened for reading as well as writing, because output mode alone would empty the file.
    std::fstream file(dbPath, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(static_cast<size_t>(pageSize), '\xff');
    for (const auto& row : pages) {
        // Pages count from 1: with pages of 4096 bytes, page 3 starts at 2 * 4096 = 8192. A root
        // page is where reading a table begins, and a first byte of 0xff is no valid page type.
        file.seekp((std::stoll(row.at(0)) - 1) * pageSize);
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // A failed seek or write leaves the stream in a bad state, so this one check after the flush
    // covers the whole loop.
    if (!file.flush()) throw std::runtime_error("cannot damage " + dbPath);
}

Spawned::Spawned(const std::vector<std::string>& args, const std::string& input)
    : dir_(makeTempDir()), command_(args.empty() ? "" : args.front()) {
    const std::string in = dir_ + "/stdin", out = dir_ + "/stdout", err = dir_ + "/stderr";
    // Written even when the input is empty: the child opens this file for reading, and an empty
    // one gives it the end of input at once.
    writeFile(in, input);
    std::vector<std::string> argv0 = {AXE_TOOL_PATH};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argv0, so that list must not change from here until
    // the spawn. The array has to end with a null pointer.
    for (auto& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Files, not pipes: nothing can block on a full pipe.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, AXE_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The destructor will not run after a throw from here, so the folder is removed first.
        fs::remove_all(dir_);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    pid_ = pid;
}

Spawned::~Spawned() {
    // For a test that never waited: the child is signalled and then reaped, so no process outlives
    // the test or still writes into the folder when it is removed.
    if (!reaped_) {
        kill();
        wait();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Spawned::kill(int signal) {
    // Not reaped yet, so the id cannot belong to another process.
    if (!reaped_) ::kill(pid_, signal);
}

namespace {

// How long a run of the tool may take before the suite says why it hangs:
// far above the slowest run under the sanitizers.
int childDeadlineSeconds() {
    const char* v = std::getenv("AXE_TEST_CHILD_DEADLINE");
    // atoi gives 0 for a text that is no number, so such a value falls back to 180 seconds, as do
    // 0 and negative numbers.
    const int s = v == nullptr ? 0 : std::atoi(v);
    return s > 0 ? s : 180;
}

// Waits for the process to end, up to the deadline; false when it is
// still running then.
bool endsWithin(int pid, int seconds) {
    // The descriptor becomes readable when the process ends, so poll can wait with a limit. The
    // process is not reaped by this, and its exit status stays there for waitpid.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // no pidfd: the caller waits as before
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    // A signal to the test process can interrupt poll; it is then started again with the full
    // time.
    while ((rc = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    // 0 means the time ran out. Another error of poll counts as ended, which sends the caller on
    // to waitpid.
    return rc != 0;
}

std::string procText(int pid, const char* what) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/" + what);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    // An entry can be missing or closed to this user; the report says so instead of leaving a
    // blank.
    return text.empty() ? "(unreadable)" : text;
}

// What a hanging run waits on: its kernel state and, on PostgreSQL, what
// its sessions are doing and which locks anyone waits for.
std::string hangReport(int pid) {
    std::ostringstream out;
    out << "the tool (pid " << pid << ") ran past " << childDeadlineSeconds() << " s\n"
        << "  stat: " << procText(pid, "stat") << "\n"
        << "  wchan: " << procText(pid, "wchan") << "\n"
        << "  syscall: " << procText(pid, "syscall") << "\n"
        << "  stack: " << procText(pid, "stack") << "\n";
    if (!postgresUri().empty()) {
        // The server may itself be what hangs or is gone, so a failing query becomes a line of the
        // report and the part already written is kept.
        try {
            for (const auto& row :
                 queryPg(postgresUri(),
                         "SELECT pid, application_name, state, wait_event_type, wait_event, "
                         "left(query, 200) FROM pg_stat_activity WHERE application_name LIKE 'axe%' "
                         "OR wait_event_type = 'Lock'")) {
                out << "  session:";
                for (const auto& v : row) out << " | " << v;
                out << "\n";
            }
            for (const auto& row : queryPg(postgresUri(),
                                           "SELECT pid, locktype, mode, relation::regclass::text, objid, "
                                           "objsubid FROM pg_locks WHERE NOT granted")) {
                out << "  waiting lock:";
                for (const auto& v : row) out << " | " << v;
                out << "\n";
            }
        } catch (const std::exception& e) {
            out << "  PostgreSQL: " << e.what() << "\n";
        }
    }
    return out.str();
}

}  // namespace

const Result& Spawned::wait() {
    // A second call gives the stored result. After the first one the process id is free for the
    // system to use again, so it must not be waited for or signalled any more.
    if (reaped_) return result_;
    std::string hang;
    if (!endsWithin(pid_, childDeadlineSeconds())) {
        // Taken before the signals below, because the entries under /proc and the waiting sessions
        // are gone once the process has ended.
        hang = hangReport(pid_);
        // The sanitizers print the stack of a fault; then it is ended.
        ::kill(pid_, SIGSEGV);
        // Thirty seconds to print a stack; after that it is killed with a signal that cannot be
        // caught, so the waitpid below cannot block on it for ever.
        if (!endsWithin(pid_, 30)) ::kill(pid_, SIGKILL);
    }
    int status = 0;
    // Collects the exit status and is repeated when a signal interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Death by a signal is given as a shell does: SIGKILL, number 9, becomes 137. That keeps it
    // apart from the tool's own statuses 0 to 3 checked by the tests.
    result_.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result_.stdoutText = readFile(dir_ + "/stdout");
    result_.err = readFile(dir_ + "/stderr");
    // With exceptions off, a text that is no JSON gives a discarded value. It is turned into null,
    // so commands that print plain text can go through the same Result.
    result_.out = nlohmann::json::parse(result_.stdoutText, nullptr, false);
    if (result_.out.is_discarded()) result_.out = nullptr;
    // Reported only now, so that the standard error read above includes what the process printed
    // while it was being ended.
    if (!hang.empty()) ADD_FAILURE() << hang << "  its standard error:\n" << result_.err;
    record();
    // Every response of the suite, whatever its test looks at: the working
    // agrees with the message lines.
    if ((command_ == "check" || command_ == "add") && result_.out.is_object() &&
        result_.out.contains("lines")) {
        // Each disagreement is added as a failure that does not stop the test, so the caller still
        // gets its result and goes on.
        for (const std::string& d : explainDisagreements(result_.out)) ADD_FAILURE() << "explain: " << d;
    }
    return result_;
}

// Output goes to a file, so it can be read while the process runs and without waiting for it; the
// last line may be incomplete.
std::string Spawned::outputSoFar() const { return readFile(dir_ + "/stdout"); }

// With AXE_IT_RECORD naming a folder, every response of `axe check`, `add`
// and `import` is appended to a file named after the running test, so that two builds
// of the tool can be compared byte for byte on the same fixtures.
void Spawned::record() const {
    const char* folder = std::getenv("AXE_IT_RECORD");
    if (folder == nullptr || (command_ != "check" && command_ != "add" && command_ != "import")) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test == nullptr ? "unknown" : std::string(test->test_suite_name()) + "." + test->name();
    // A slash in the name would be taken as a folder that does not exist.
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names
    // Appending keeps several runs of one test in their order. A folder that already holds records
    // from before grows, so a comparison has to start with an empty one.
    std::ofstream(std::string(folder) + "/" + name + ".txt", std::ios::app | std::ios::binary)
        << command_ << " exit " << result_.exit << "\n"
        << result_.stdoutText;
}

// Picks a place for a second database and creates nothing there. The location is built from
// schema_, so that member has to be initialised first; an empty schema_ marks the SQLite case.
DemoLocation::DemoLocation(const Fixture& f)
    : schema_(f.backend() == Backend::Postgres ? uniqueName("demo") : ""),
      at_(schema_.empty() ? f.path("demo.db") : postgresSchemaUri(schema_)) {}

DemoLocation::~DemoLocation() {
    // On SQLite the file lies in the fixture's folder and is removed with it.
    if (schema_.empty()) return;
    try {
        execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    } catch (...) {
        // The throwaway server goes with it.
    }
}

// Gives the same text for the same contents, so two dumps can be compared for a change. Nulls and
// empty texts look alike in it, and the table names keep each backend's own spelling.
std::string dumpTables(const std::string& location) {
    const bool postgres = location.rfind("postgres", 0) == 0;
    const auto tables = queryAt(
        location, postgres ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                             "ORDER BY table_name"
                           : "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    std::string out;
    for (const auto& t : tables) {
        auto rows = queryAt(location, "SELECT * FROM " + t[0]);
        // Without ORDER BY a database promises no row order, so the rows are sorted here.
        std::sort(rows.begin(), rows.end());
        out += "== " + t[0] + "\n";
        for (const auto& r : rows) {
            for (const auto& v : r) out += v + "|";
            out += "\n";
        }
    }
    return out;
}

}  // namespace axe::it
