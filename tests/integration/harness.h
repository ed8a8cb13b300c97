// Integration tests: the built `axe` tool run on real databases: SQLite
// files, and schemas of a PostgreSQL server.
//
//   axe::it::Fixture f;                          // temp dir + a database made by `axe init`
//   f.sql("INSERT INTO AXT VALUES('01','C1','Auxilio');"
//         "INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S')");
//   auto req = axe::it::Fixture::request();      // E1, type 01, 2026-03-15, 300
//   req["axe"]["N_AUXILIO"] = "9";
//   axe::it::Result r = f.check(req);            // axe check --db f.db() --request <file>
//   EXPECT_EQ(r.exit, 1);
//   EXPECT_EQ(r.out["lines"][0], "El Auxilio ya se Aplico una Vez en la Vida");
//
// Texts in requests, SQL and results are UTF-8 (the tool converts to the
// module's Latin-1 and back).
//
// One suite, every database: a suite declared with AXE_ON_EVERY_BACKEND
// runs each of its TEST_P cases once on a SQLite file and once on a fresh
// schema of the PostgreSQL server that AXE_TEST_PG names (a libpq URI;
// scripts/test.sh starts one). The fixture's sql() and query() speak to
// either, and query() gives PostgreSQL's values in the text SQLite gives
// (reals "200.0", dates "20260315", truth values "1"/"0"), so that one
// expectation holds for both. Without AXE_TEST_PG the PostgreSQL cases
// skip, naming how to get a server, unless AXE_TEST_PG_REQUIRED is set
// (as scripts/test.sh sets it): then they fail.
//
// Every JSON response of `check` and `add` a test runs is also checked:
// its `explain` must agree with its message lines (agreement.h); a
// disagreement fails the test that ran it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace axe::it {

enum class Backend { Sqlite, Postgres };

// The backend of the running test: the parameter of a suite declared with
// AXE_ON_EVERY_BACKEND, SQLite for any other test.
Backend currentBackend();

// The server's URI (AXE_TEST_PG); "" when none is given.
std::string postgresUri();

// A PostgreSQL URI for `schema` of the server's database (its
// options=-csearch_path=...), for tests that make their own.
std::string postgresSchemaUri(const std::string& schema);
// A name no other test of any process uses at the same time.
std::string uniqueName(const std::string& prefix);
// Runs SQL on the server (URI as given); throws std::runtime_error.
void execPg(const std::string& uri, const std::string& sql);
// The rows of a query on the server, in SQLite's texts (see above).
std::vector<std::vector<std::string>> queryPg(const std::string& uri, const std::string& sql);

// SQL on a location as the tool takes it: a PostgreSQL URI or a SQLite
// file; query results in SQLite's texts.
void execAt(const std::string& location, const std::string& sql);
std::vector<std::vector<std::string>> queryAt(const std::string& location, const std::string& sql);

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A test of PostgreSQL alone: skips or fails without a server, as the
// PostgreSQL cases of AXE_ON_EVERY_BACKEND do.
class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info);
void PrintTo(Backend b, std::ostream* out);

#define AXE_ON_EVERY_BACKEND(Suite)                                                                       \
    class Suite : public ::axe::it::BackendTest {};                                                       \
    INSTANTIATE_TEST_SUITE_P(, Suite,                                                                     \
                             ::testing::Values(::axe::it::Backend::Sqlite, ::axe::it::Backend::Postgres), \
                             ::axe::it::backendName)

// What one run of the tool gave.
struct Result {
    int exit = -1;           // exit status (128 + signal when killed)
    nlohmann::json out;      // standard output parsed as JSON; null when it is not JSON
    std::string stdoutText;  // standard output as printed
    std::string err;         // standard error

    // out["lines"] as texts (empty when there is no response).
    std::vector<std::string> lines() const;
};

// Runs the tool with these arguments (without the program name); `input`
// is its standard input.
Result runTool(const std::vector<std::string>& args, const std::string& input = "");

// Runs SQL (one or more statements) on a database file; throws
// std::runtime_error with SQLite's message on failure.
void execSql(const std::string& dbPath, const std::string& sql);
// The rows of one query, each column as text (NULL as ""); throws on failure.
std::vector<std::vector<std::string>> querySql(const std::string& dbPath, const std::string& sql);

// Overwrites every b-tree page of a table and of its indexes with garbage,
// as a damaged disk would: reading the table then fails as "malformed",
// while the schema and the mark still read fine.
void damageTable(const std::string& dbPath, const std::string& table);

class Fixture {
public:
    // A fresh temporary directory and a payroll database made with `axe
    // init`: on SQLite the file db() in the directory, on PostgreSQL a new
    // schema of the server, db() its URI.
    Fixture();
    explicit Fixture(Backend backend);
    // Removes the directory and everything in it.
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::string& db() const { return db_; }
    Backend backend() const { return backend_; }
    // A path in the temporary directory (the file is not created).
    std::string path(const std::string& name) const;

    // Runs SQL on db(); throws std::runtime_error on failure.
    void sql(const std::string& statements) const;
    // The rows of a query on db(), columns as texts (NULL as "").
    std::vector<std::vector<std::string>> query(const std::string& sql) const;

    // Whether the payroll has the table (name as the schema spells it).
    bool hasTable(const std::string& name) const;
    // Makes every read of the table fail as a damaged disk would, while the
    // schema and the mark still read fine: on SQLite its pages are
    // overwritten (damageTable); on PostgreSQL it is put behind a view of
    // the same columns that fails when read. The failure's text is
    // damagedText().
    void damage(const std::string& table) const;
    std::string damagedText() const;
    // Storing a row of the employee fails in the database as a full disk
    // would (a trigger).
    void failStoresFor(const std::string& employee) const;
    // Takes that failure away again.
    void stopFailingStores() const;

    // axe check --db db() --request FILE, the request written to FILE.
    Result check(const nlohmann::json& request) const;
    // The same with the request given as raw text (for malformed requests).
    Result checkText(const std::string& requestText) const;

    // The smallest complete request: employee E1, auxilio type 01, start
    // 2026-03-15, installment 300, entry number 7.
    static nlohmann::json request();

private:
    Backend backend_;
    std::string dir_;
    std::string db_;
    std::string schema_;  // PostgreSQL
};

}  // namespace axe::it

#include <csignal>

namespace axe::it {

// Where a demo is built: a file of the fixture's folder, or a schema of the
// server that is dropped again at the end.
class DemoLocation {
public:
    explicit DemoLocation(const Fixture& f);
    ~DemoLocation();
    DemoLocation(const DemoLocation&) = delete;
    DemoLocation& operator=(const DemoLocation&) = delete;
    const std::string& at() const { return at_; }

private:
    std::string schema_;
    std::string at_;
};

// Every row of every table at a location, each table's rows sorted, as
// one text: two dumps are equal exactly when the tables hold the same.
std::string dumpTables(const std::string& location);

// A run of the tool left going, its output going to files as with runTool:
// the test kills it at a moment of its choosing, or waits for it. The
// destructor kills and reaps a run still going.
class Spawned {
public:
    explicit Spawned(const std::vector<std::string>& args, const std::string& input = "");
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // Sends the signal (SIGKILL when not given); harmless once the run ended.
    void kill(int signal = SIGKILL);
    // Waits for the end and gives what the run printed and its status
    // (128 + signal when killed). Later calls give the same.
    const Result& wait();
    // What the run has printed so far on standard output.
    std::string outputSoFar() const;

private:
    void record() const;

    std::string dir_;
    std::string command_;
    int pid_ = -1;
    bool reaped_ = false;
    Result result_;
};

}  // namespace axe::it
