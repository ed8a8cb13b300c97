// axe: the auxilio validation module run against a payroll database.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "app/shown.h"
#include "cli/tool.h"
#include "host/common.h"
#include "store/payroll_store.h"

int main(int argc, char** argv) {
    using namespace axe::tool;
    if (argc > 0 && std::string(argv[0]).find('/') != std::string::npos) invokedAs() = argv[0];
    CLI::App app{"axe: validates auxilio rows against a payroll database"};
    app.require_subcommand(1);
    int status = kExitPass;
    addInitCommand(app, status);
    addCheckCommand(app, status);
    addAddCommand(app, status);
    addApproveCommand(app, status);
    addImportCommand(app, status);
    addParamCommand(app, status);
    addDemoCommand(app, status);
    addAuditCommand(app, status);
    addServeCommand(app, status);

    // One line whatever the message holds: control characters shown as
    // escapes, so that no value can move the cursor or add a line.
    auto line = [](const char* message) { return axe::app::shownValue(message, std::string::npos); };
    auto prefix = [&app] {
        std::string p = "axe";
        for (const CLI::App* sub : app.get_subcommands()) p += " " + sub->get_name();
        return p + ": ";
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::cerr << prefix() << line(e.what()) << "\n";
        return kExitUsage;
    } catch (const axe::app::Error& e) {
        std::cerr << prefix() << line(e.what()) << "\n";
        return exitStatus(e.kind());
    } catch (const axe::store::StoreError& e) {
        // The store's line names the database, or the holder of a lock.
        std::cerr << prefix() << line(e.what()) << "\n";
        return kExitDatabase;
    } catch (const axe::DatabaseFailure& e) {
        std::cerr << prefix() << "database error: " << line(e.what()) << "\n";
        return kExitDatabase;
    } catch (const std::exception& e) {
        // Not the database and not the input: a fault of the tool itself.
        std::cerr << prefix() << "internal error: " << line(e.what()) << "\n";
        return kExitInternal;
    }
    return status;
}
