// Integration tests: the built `axe` tool run on real SQLite files.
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
// Every JSON response of `check` and `add` a test runs is also checked:
// its `explain` must agree with its message lines (agreement.h); a
// disagreement fails the test that ran it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace axe::it {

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
    // A fresh temporary directory holding db(), made with `axe init`.
    Fixture();
    // Removes the directory and everything in it.
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::string& db() const { return db_; }
    // A path in the temporary directory (the file is not created).
    std::string path(const std::string& name) const;

    // Runs SQL on db(); throws std::runtime_error on failure.
    void sql(const std::string& statements) const { execSql(db_, statements); }
    // The rows of a query on db(), columns as texts (NULL as "").
    std::vector<std::vector<std::string>> query(const std::string& sql) const { return querySql(db_, sql); }

    // axe check --db db() --request FILE, the request written to FILE.
    Result check(const nlohmann::json& request) const;
    // The same with the request given as raw text (for malformed requests).
    Result checkText(const std::string& requestText) const;

    // The smallest complete request: employee E1, auxilio type 01, start
    // 2026-03-15, installment 300, entry number 7.
    static nlohmann::json request();

private:
    std::string dir_;
    std::string db_;
};

}  // namespace axe::it

#include <csignal>

namespace axe::it {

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
