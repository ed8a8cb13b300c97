// Writers and readers meeting a lock another process holds: commands wait
// for it from the open on, clerks get in while an import runs, and a lock
// that outlasts the wait ends the command with one line naming the holder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

extern char** environ;

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run of the tool left going, with variables added to the environment
// and its standard error in a file.
class ToolRun {
public:
    ToolRun(const std::vector<std::string>& args, const std::string& errFile,
            const std::vector<std::string>& env = {})
        : errFile_(errFile) {
        std::vector<std::string> argv0 = {AXE_TOOL_PATH};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv0) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars = env;
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const bool replaced = std::any_of(vars.begin(), vars.end(), [&](const std::string& v) {
                return entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
            });
            if (!replaced) envp.push_back(*e);
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid_, AXE_TOOL_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;
    ~ToolRun() {
        kill();
        wait();
    }

    bool running() {
        if (status_ >= 0) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        status_ = r == pid_ ? decode(status) : 255;
        return false;
    }
    // The exit status (128 + signal when killed).
    int wait() {
        if (status_ >= 0) return status_;
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        status_ = r == pid_ ? decode(status) : 255;
        return status_;
    }
    // Only while not reaped: the number may name another process after.
    void kill() {
        if (status_ < 0) ::kill(pid_, SIGKILL);
    }
    std::string err() const { return readAll(errFile_); }

private:
    static int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    std::string errFile_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A connection of this test process holding a lock on the database until
// it is released or goes out of scope.
class HeldLock {
public:
    // "BEGIN EXCLUSIVE" (no one reads or writes), "BEGIN IMMEDIATE" (no one
    // writes) or a read transaction (no one commits).
    HeldLock(const std::string& dbPath, const std::string& begin) {
        if (sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("open " + dbPath);
        }
        char* message = nullptr;
        if (sqlite3_exec(db_, begin.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string m = message != nullptr ? message : "";
            sqlite3_free(message);
            sqlite3_close(db_);
            throw std::runtime_error(begin + ": " + m);
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    void release() {
        if (db_ == nullptr) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

constexpr const char* kExclusive = "BEGIN EXCLUSIVE";
constexpr const char* kWriting = "BEGIN IMMEDIATE";
constexpr const char* kReading = "BEGIN; SELECT COUNT(*) FROM AXE";

// Type 01 of concept C1, no rule switched on; employee E1 with row 1.
void seed(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Pendiente');");
}

std::vector<std::string> addArgs(const Fixture& f, const std::string& employee = "E1") {
    return {"add", "--db",    f.db(),       "--employee", employee, "--auxilio",
            "01",  "--start", "2026-03-15", "--amount",   "300", "--duplicate-ok"};
}

const std::string kShortWait = "AXE_WRITER_WAIT_MS=300";

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string thisPid() { return "(pid " + std::to_string(getpid()) + ")"; }

// --- waiting from the open on -----------------------------------------------

// Held longer than the library's default wait of 5 s and well within the
// writers' 30 s, from before the add even reads the mark of the database.
TEST(WriterWait, AddWaitsFromTheOpenForALockHeldSevenSeconds) {
    Fixture f;
    seed(f);
    HeldLock lock(f.db(), kExclusive);
    ToolRun add(addArgs(f), f.path("add.err"), {"AXE_WRITER_WAIT_MS="});  // the writers' own wait
    std::this_thread::sleep_for(std::chrono::seconds(7));
    lock.release();
    EXPECT_EQ(add.wait(), 0) << add.err();
    EXPECT_EQ(add.err(), "");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"2"}}));
}

// --- a lock that outlasts the wait --------------------------------------------

// A database made by `axe init` is in WAL mode, where readers and writers
// do not block each other; one made before keeps SQLite's rollback
// journal, where they do.
enum class Journal { Wal, Rollback };

struct LockedCase {
    const char* name;
    const char* begin;                 // the lock the test holds
    std::vector<std::string> command;  // "DB" stands for the database
    const char* holder;                // how the line names the holder
    Journal journal = Journal::Rollback;
};

void useJournal(const Fixture& f, Journal journal) {
    if (journal == Journal::Rollback) f.sql("PRAGMA journal_mode = DELETE");
}

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

class LockedOut : public ::testing::TestWithParam<LockedCase> {};

std::vector<std::string> commandFor(const LockedCase& c, const Fixture& f) {
    std::vector<std::string> args = c.command;
    std::replace(args.begin(), args.end(), std::string("DB"), f.db());
    return args;
}

// What the commands could change.
Rows stored(const Fixture& f) {
    Rows rows = f.query("SELECT * FROM AXE ORDER BY 1");
    const Rows params = f.query("SELECT * FROM CPT ORDER BY 1, 2");
    rows.insert(rows.end(), params.begin(), params.end());
    return rows;
}

TEST_P(LockedOut, FailsWithOneLineNamingTheHolder) {
    const LockedCase& c = GetParam();
    Fixture f;
    seed(f);
    useJournal(f, c.journal);
    f.sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','N')");
    const Rows before = stored(f);
    {
        HeldLock lock(f.db(), c.begin);
        ToolRun run(commandFor(c, f), f.path("run.err"), {kShortWait});
        const int exit = run.wait();
        const std::string err = run.err();
        EXPECT_EQ(exit, 3) << err;
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_NE(err.find("database is locked: "), std::string::npos) << err;
        EXPECT_NE(err.find(std::string(c.holder) + " " + thisPid() + " held it for more than 300 ms\n"),
                  std::string::npos)
            << err;
    }
    EXPECT_EQ(stored(f), before);
}

const std::vector<std::string> kAdd = {"add", "--db",    "DB",         "--employee", "E1", "--auxilio",
                                       "01",  "--start", "2026-03-15", "--amount",   "300"};
const std::vector<std::string> kApprove = {"approve", "--db", "DB", "1"};
const std::vector<std::string> kParamSet = {"param", "set", "--db", "DB", "C1", "AXE:MNJ_TVIDA", "S"};
const std::vector<std::string> kParamGet = {"param", "get", "--db", "DB", "C1", "AXE:MNJ_TVIDA"};
const std::vector<std::string> kCheck = {"check", "--db",    "DB",         "--employee", "E1", "--auxilio",
                                         "01",    "--start", "2026-03-15", "--amount",   "300"};

INSTANTIATE_TEST_SUITE_P(
    Writers, LockedOut,
    ::testing::Values(
        // At the open: nothing can even read the mark.
        LockedCase{"AddAtOpen", kExclusive, kAdd, "another writer"},
        LockedCase{"ApproveAtOpen", kExclusive, kApprove, "another writer"},
        LockedCase{"ParamSetAtOpen", kExclusive, kParamSet, "another writer"},
        LockedCase{"CheckAtOpen", kExclusive, kCheck, "another writer"},
        LockedCase{"ParamGetAtOpen", kExclusive, kParamGet, "another writer"},
        // At the begin of the unit: another writer has the write lock.
        LockedCase{"AddAtBegin", kWriting, kAdd, "another writer"},
        LockedCase{"ApproveAtBegin", kWriting, kApprove, "another writer"},
        LockedCase{"ParamSetAtBegin", kWriting, kParamSet, "another writer"},
        // At the commit: a reader still reads what the unit would change.
        LockedCase{"AddAtCommit", kReading, kAdd, "a reader"},
        LockedCase{"ApproveAtCommit", kReading, kApprove, "a reader"},
        LockedCase{"ParamSetAtCommit", kReading, kParamSet, "a reader"},
        // WAL: only another writer holds a writer up, at its begin.
        LockedCase{"WalAddAtBegin", kWriting, kAdd, "another writer", Journal::Wal},
        LockedCase{"WalApproveAtBegin", kWriting, kApprove, "another writer", Journal::Wal},
        LockedCase{"WalParamSetAtBegin", kWriting, kParamSet, "another writer", Journal::Wal},
        LockedCase{"WalAddBehindExclusive", kExclusive, kAdd, "another writer", Journal::Wal}),
    [](const ::testing::TestParamInfo<LockedCase>& param) { return std::string(param.param.name); });

TEST(WriterWait, CheckReadsWhileAnotherWriterHoldsTheWriteLock) {
    Fixture f;
    seed(f);
    HeldLock lock(f.db(), kWriting);
    const Result r = runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start",
                              "2026-03-15", "--amount", "300"});
    EXPECT_EQ(r.exit, 0) << r.err;
}

// In WAL mode a reader's open transaction does not hold a commit up, and
// a writer's lock does not hold readers up.
TEST(WriterWait, WalReadersAndWritersDoNotBlockEachOther) {
    Fixture f;
    seed(f);
    f.sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','N')");
    {
        HeldLock reader(f.db(), kReading);
        ToolRun add(addArgs(f), f.path("add.err"), {kShortWait});
        EXPECT_EQ(add.wait(), 0) << add.err();
    }
    {
        HeldLock writer(f.db(), kExclusive);
        for (const auto& command : {kCheck, kParamGet}) {
            LockedCase c{"read", kExclusive, command, ""};
            ToolRun run(commandFor(c, f), f.path("run.err"), {kShortWait});
            EXPECT_EQ(run.wait(), 0) << run.err();
        }
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"2"}}));
}

TEST(WriterWait, BadWaitInTheEnvironmentIsRefusedBeforeTheDatabaseIsTouched) {
    Fixture f;
    seed(f);
    for (const std::string value : {"-1", "soon", "30s", "86400001", "99999999999999999999"}) {
        ToolRun add(addArgs(f), f.path("add.err"), {"AXE_WRITER_WAIT_MS=" + value});
        EXPECT_EQ(add.wait(), 2) << value << ": " << add.err();
        const std::string err = add.err();
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_NE(err.find("AXE_WRITER_WAIT_MS"), std::string::npos) << err;
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"1"}}));
}

// --- clerks during an import ----------------------------------------------------

// A connection that counts stored rows while the import runs.
int64_t storedRows(const std::string& dbPath) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM AXE", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Each clerk may wait 5 s: far longer than a few dozen units take, far
// shorter than the import, which is stopped once the clerks are done.
TEST(WriterWait, ClerksAddingDuringALargeImportAllGetIn) {
    constexpr int kRows = 20'000;
    constexpr int kClerks = 20;
    Fixture f;
    {
        std::string seedSql =
            "BEGIN;INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
            "INSERT INTO AXT VALUES('02','C2','Auxilio de transporte');"
            "INSERT INTO EMP VALUES('CLERK','20200101','QUIN','EMPL','Clerk');";
        for (int e = 1; e <= 200; ++e) {
            seedSql += "INSERT INTO EMP VALUES('E" + std::to_string(e) + "','20200101','QUIN','EMPL','E');";
        }
        f.sql(seedSql + "COMMIT;");
    }
    const std::string csv = f.path("rows.csv");
    {
        std::ofstream out(csv, std::ios::binary);
        out << "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
        for (int i = 0; i < kRows; ++i) {
            out << "E" << i % 200 + 1 << ",0" << i % 2 + 1 << ",2026-" << (i % 12 < 9 ? "0" : "")
                << i % 12 + 1 << "-1" << i % 9 + 1 << "," << 100 + i % 900 << "\n";
        }
    }

    ToolRun import({"import", "--db", f.db(), csv, "--duplicate-ok"}, f.path("import.err"));
    // The clerks come once the import is storing.
    while (import.running() && storedRows(f.db()) < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(import.running()) << "the import ended before the clerks came: " << import.err();

    std::vector<std::unique_ptr<ToolRun>> clerks;
    for (int i = 0; i < kClerks; ++i) {
        clerks.push_back(std::make_unique<ToolRun>(addArgs(f, "CLERK"), f.path("clerk-" + std::to_string(i)),
                                                   std::vector<std::string>{"AXE_WRITER_WAIT_MS=5000"}));
    }
    std::vector<int> exits;
    for (auto& c : clerks) exits.push_back(c->wait());
    // Otherwise the clerks met no import and the case shows nothing.
    const bool importStillRunning = import.running();
    import.kill();
    import.wait();

    for (size_t i = 0; i < clerks.size(); ++i) {
        EXPECT_EQ(exits[i], 0) << "clerk " << i << ": " << clerks[i]->err();
    }
    ASSERT_TRUE(importStillRunning) << "the import ended before the clerks did: " << import.err();
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE WHERE EMPLEADO = 'CLERK'"),
              (Rows{{std::to_string(kClerks)}}));
}

}  // namespace
}  // namespace axe::it
