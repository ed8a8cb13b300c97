// What every command of the tool shares: the exit statuses, the failure
// that ends a command with one line on standard error, and the hooks that
// put each command on the command line.
#pragma once

#include <stdexcept>
#include <string>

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

// Ends the command: main prints the message as one line on standard error
// (no JSON on standard output) and exits with the status.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// How the tool was started (argv[0]), so that the commands it suggests can
// be typed as they are: "axe" when found on the PATH.
inline std::string& invokedAs() {
    static std::string name = "axe";
    return name;
}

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

}  // namespace axe::tool
