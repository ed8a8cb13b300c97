// axe init DB [--admin NAME [--password-stdin]]: a new, empty payroll
// database with the tables and the mark, and its first admin.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/people.h"
#include "cli/tool.h"
#include "store/payroll_store.h"

namespace axe::tool {

namespace {

struct InitOptions {
    std::string path, admin;
    bool passwordStdin = false;
};

}  // namespace

void addInitCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<InitOptions>();
    CLI::App* cmd =
        app.add_subcommand("init", "Create a new payroll database (an existing non-empty file is refused)");
    cmd->add_option("DB", opt->path, "path of the database file")->required();
    CLI::Option* admin = cmd->add_option("--admin", opt->admin, "make this user the payroll's first admin");
    cmd->add_flag("--password-stdin", opt->passwordStdin, "read the admin's password from standard input")
        ->needs(admin);
    cmd->callback([opt, &status] {
        std::optional<std::string> password;
        if (opt->passwordStdin) {
            std::string line;
            if (!std::getline(std::cin, line)) throw usage("--password-stdin: nothing on standard input");
            if (!line.empty() && line.back() == '\r') line.pop_back();
            password = line;
            // Before the database is made: a refused password leaves nothing half-made.
            if (password->size() < 10) throw usage("a password needs at least 10 characters");
        }
        store::initPayrollStore(opt->path);
        if (!opt->admin.empty()) {
            const std::unique_ptr<app::PayrollStore> payroll = openPayroll(opt->path, store::Access::ReadWrite);
            app::addUser(*payroll, cliActor(*payroll, opt->path), opt->admin, "",
                         static_cast<unsigned>(app::Role::Admin), password);
        }
        status = kExitPass;
    });
}

}  // namespace axe::tool
