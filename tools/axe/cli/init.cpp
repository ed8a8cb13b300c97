// axe init DB: a new, empty payroll database with the tables and the mark.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "store/payroll_store.h"
#include "cli/tool.h"

namespace axe::tool {

void addInitCommand(CLI::App& app, int& status) {
    auto path = std::make_shared<std::string>();
    CLI::App* cmd =
        app.add_subcommand("init", "Create a new payroll database (an existing non-empty file is refused)");
    cmd->add_option("DB", *path, "path of the database file")->required();
    cmd->callback([path, &status] {
        store::initPayrollStore(*path);
        status = kExitPass;
    });
}

}  // namespace axe::tool
