// What every command of the tool shares: the exit statuses, the table
// that turns an error's kind into one, and the hooks that put each command
// on the command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/people.h"
#include "app/rows.h"
#include "app/use_cases.h"

namespace CLI {
class App;
}

namespace axe::tool {

// Exit statuses.
inline constexpr int kExitPass = 0;       // the row passes
inline constexpr int kExitRejected = 1;   // the row is rejected
inline constexpr int kExitUsage = 2;      // bad request or usage
inline constexpr int kExitDatabase = 3;   // database missing, unreadable, not made by `axe init`, or failing
inline constexpr int kExitInternal = 70;  // a fault of the tool itself

// The exit status of a command that ended with the error: main prints its
// message as one line on standard error (no JSON on standard output).
constexpr int exitStatus(app::Error::Kind kind) {
    switch (kind) {
        case app::Error::Kind::BadInput:
        case app::Error::Kind::NotFound:
        case app::Error::Kind::Conflict:
        case app::Error::Kind::Unauthorized:
        case app::Error::Kind::Forbidden:
            return kExitUsage;
        case app::Error::Kind::Busy:
        case app::Error::Kind::Database:
            return kExitDatabase;
        case app::Error::Kind::Internal:
            break;
    }
    return kExitInternal;
}

// A usage error of the command line itself.
inline app::Error usage(const std::string& message) {
    return app::Error(app::Error::Kind::BadInput, "usage", message);
}

// Exit status of one decision: passed or stored 0, rejected 1, already
// stored or a conflict 2, not validated 3.
int outcomeStatus(const app::Outcome& outcome);

// How the tool was started (argv[0]), so that the commands it suggests can
// be typed as they are: "axe" when found on the PATH.
inline std::string& invokedAs() {
    static std::string name = "axe";
    return name;
}

// Opens the payroll as app::openPayroll does; what the open changed is one
// line on standard error.
std::unique_ptr<app::PayrollStore> openPayroll(const std::string& path, store::Access access);

// Who a command acts as on the payroll at `db`: the stored user named as
// the OS user (SQLite) or the database role (PostgreSQL), with its roles;
// everyone may do all on a payroll with no users.
app::Actor cliActor(app::PayrollStore& payroll, const std::string& db);

// The whole of a file named on the command line (an import, a load, a
// replay's proposal). Throws Error (BadInput, "file-read") naming it.
std::string readInputFile(const std::string& path);

// A code given with a flag (UTF-8), as the payroll's Latin-1, trailing
// blanks removed; "" stays "". Throws Error (BadInput,
// "field-not-latin1") naming the flag.
std::string latin1Argument(const std::string& flag, const std::string& utf8);

// A table's values over time as the history commands print them.
void printHistory(std::ostream& out, const std::string& table, const std::vector<app::ValueVersion>& versions);

// Each command registers itself as a subcommand; its callback stores the
// command's exit status.
void addInitCommand(CLI::App& app, int& status);
void addCheckCommand(CLI::App& app, int& status);
void addAddCommand(CLI::App& app, int& status);
void addApproveCommand(CLI::App& app, int& status);
void addImportCommand(CLI::App& app, int& status);
void addParamCommand(CLI::App& app, int& status);
void addDemoCommand(CLI::App& app, int& status);
void addAuditCommand(CLI::App& app, int& status);
void addServeCommand(CLI::App& app, int& status);
// load, export and rows.
void addMasterCommands(CLI::App& app, int& status);
void addRoomCommand(CLI::App& app, int& status);
// user, reject and void.
void addPeopleCommands(CLI::App& app, int& status);
// minimum, rate and salary.
void addDatedCommands(CLI::App& app, int& status);
void addReplayCommand(CLI::App& app, int& status);

}  // namespace axe::tool
