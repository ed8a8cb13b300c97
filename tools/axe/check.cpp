// axe check --db DB --request FILE: runs O_AXE once on one request and
// prints the response; the database is only read.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "host/schema.h"
#include "host/sqlite_host.h"
#include "request.h"
#include "tool.h"

namespace axe::tool {

namespace {

struct CheckOptions {
    std::string db;
    std::string request;
};

int runCheck(const CheckOptions& opt) {
    // The request first: a bad one never touches the database.
    const Request request = parseRequest(readJson(opt.request));

    sqlite::Db db = [&] {
        try {
            return schema::openPayrollDatabase(opt.db, sqlite::Db::Access::ReadOnly);
        } catch (const schema::OpenError& e) {
            throw Failure(kExitDatabase, e.what());
        }
    }();
    SqliteHost host(db);
    {
        // Every read of the call sees one state of the database.
        sqlite::Transaction snapshot(db, sqlite::Transaction::Mode::Deferred);
        prepareHost(host, request);
        runValidation(host);
    }
    std::cout << responseJson(host).dump(2) << "\n";
    return verdictStatus(host);
}

}  // namespace

void addCheckCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<CheckOptions>();
    CLI::App* cmd = app.add_subcommand("check", "Validate one auxilio row (JSON request) without storing anything");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("--request", opt->request, "JSON request file, - for standard input")->required();
    cmd->callback([opt, &status] { status = runCheck(*opt); });
}

}  // namespace axe::tool
