// axe user add|list|disable|passwd|token|revoke, axe reject and axe void:
// the payroll's users and the decisions that take a row back.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "app/people.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

// Unlike the param commands, each user subcommand gets an instance of its own. An empty name
// occurs only for "list", which registers no NAME.
struct UserOptions {
    std::string db, name, display;
    std::vector<std::string> roles;
    bool passwordStdin = false;
    bool json = false;
};

// The first line of standard input, without its line end: a password
// never goes on the command line, where other users see it.
std::string passwordFromStdin() {
    std::string line;
    // Reading fails only when the input is at its end. A blank first line is not an error here: it
    // comes back as an empty password, and the callee has to judge it.
    if (!std::getline(std::cin, line)) throw usage("--password-stdin: nothing on standard input");
    // getline removes the "\n" only, so input with Windows line ends would otherwise leave a "\r"
    // in the password: "abc\r\n" must give "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Roles and password are read before the database is opened, so a bad role or missing input ends
// the command without touching the payroll, and the store is not held open while standard input is
// awaited.
int runUserAdd(const UserOptions& opt) {
    const unsigned roles = parseRoles(opt.roles);
    // Without the flag the password is nullopt, "none given", which differs from an empty text
    // read from standard input.
    const std::optional<std::string> password =
        opt.passwordStdin ? std::optional<std::string>(passwordFromStdin()) : std::nullopt;
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    addUser(*payroll, cliActor(*payroll, opt.db), opt.name, opt.display, roles, password);
    std::cout << "user " << opt.name << " added (" << roleNames(roles) << ")"
              << (password ? "" : "; no password yet: it logs in to the service once one is set (axe user passwd)")
              << "\n";
    return kExitPass;
}

// Opens the payroll read-only and, unlike the other user commands, works out no actor, since
// nothing is changed on anyone's behalf.
int runUserList(const UserOptions& opt) {
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const std::vector<User> users = listUsers(*payroll);
    if (opt.json) {
        // Starts as an explicit array, so a payroll without users prints an empty list under
        // "users" rather than null. For the password, only whether one exists is given.
        ojson list = ojson::array();
        for (const User& u : users) {
            list.push_back({{"name", u.name},
                            {"display", u.display},
                            {"roles", roleNames(u.roles)},
                            {"active", u.active},
                            {"password", u.hasPassword},
                            {"created", u.created}});
        }
        std::cout << ojson{{"users", list}}.dump(2) << "\n";
        return kExitPass;
    }
    if (users.empty()) std::cout << "No users: everyone who can open the payroll may do everything.\n";
    for (const User& u : users) {
        // Only departures from the normal state are marked, so an active user with a password and
        // no display name shows just name and roles.
        std::cout << u.name << "  " << roleNames(u.roles) << (u.active ? "" : "  (disabled)")
                  << (u.hasPassword ? "" : "  (no password)") << (u.display.empty() ? "" : "  " + shownValue(u.display))
                  << "\n";
    }
    return kExitPass;
}

int runUserDisable(const UserOptions& opt) {
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    disableUser(*payroll, cliActor(*payroll, opt.db), opt.name);
    std::cout << "user " << opt.name << " disabled: its sessions and tokens no longer work\n";
    return kExitPass;
}

int runUserPasswd(const UserOptions& opt) {
    // Checked by hand, before anything is read: without the flag the command stops with this hint
    // instead of waiting silently at a terminal.
    if (!opt.passwordStdin) throw usage("give the password on standard input with --password-stdin");
    const std::string password = passwordFromStdin();
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    setPassword(*payroll, cliActor(*payroll, opt.db), opt.name, password);
    std::cout << "password of " << opt.name << " set\n";
    return kExitPass;
}

// Nothing else goes to standard output, so a script can capture the token as it is. If newToken
// throws, no partial line has been printed.
int runUserToken(const UserOptions& opt) {
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    // The token alone on its line: shown this once.
    std::cout << newToken(*payroll, cliActor(*payroll, opt.db), opt.name) << "\n";
    return kExitPass;
}

int runUserRevoke(const UserOptions& opt) {
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    // Having no tokens to revoke is not treated as an error: a count of 0 prints "0 personal
    // tokens" and still exits with kExitPass, and 1 drops the plural "s".
    const size_t n = revokeTokens(*payroll, cliActor(*payroll, opt.db), opt.name);
    std::cout << n << " personal token" << (n == 1 ? "" : "s") << " of " << opt.name << " revoked\n";
    return kExitPass;
}

// The numbers are kept as typed; runDecision converts them with entryNumber, so a malformed one is
// reported by the tool's own check and not by the option parser.
struct DecisionOptions {
    std::string db, reason;
    std::vector<std::string> numbers;
    bool json = false;
};

// Shared body of "reject" and "void", which differ only in decide and in the two labels: key names
// the JSON field, word opens the text line.
template <class Decide>
int runDecision(const DecisionOptions& opt, const char* key, const char* word, Decide&& decide) {
    std::vector<int64_t> numbers;
    // Every number is converted before the database is opened, so one bad entry among several
    // stops the whole command before any row is touched.
    for (const auto& t : opt.numbers) numbers.push_back(entryNumber(t));
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    // The whole list goes over in a single call. Looping over the rows here would break the
    // all-or-none promise of the help texts, since a later failure could leave earlier rows
    // already decided.
    decide(*payroll, cliActor(*payroll, opt.db), numbers, opt.reason);
    if (opt.json) {
        // The inner braces form one name and value pair, so key "voided" with rows 12 and 13
        // prints an object whose "voided" field is [12, 13].
        std::cout << ojson{{key, numbers}}.dump(2) << "\n";
    } else {
        std::cout << word << " \u2014 N " << numberList(numbers) << "\n";
    }
    return kExitPass;
}

// Registers what the user subcommands have in common and leaves the callback to the caller. CLI11
// keeps references into *opt, while the pointer held here ends on return, so the caller's callback
// must capture its own copy to keep the options alive.
CLI::App* userCommand(CLI::App& user, const char* name, const char* help, std::shared_ptr<UserOptions> opt,
                      bool named = true) {
    CLI::App* cmd = user.add_subcommand(name, help);
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    if (named) cmd->add_option("NAME", opt->name, "the user's login name")->required();
    return cmd;
}

// key and word are captured as bare pointers and used only when the command runs, so they must
// point to text that lives until then, such as string literals. A plain function pointer for
// decide can be copied without such a concern.
void decisionCommand(CLI::App& app, int& status, const char* name, const char* help, const char* key,
                     const char* word,
                     void (*decide)(PayrollStore&, const Actor&, const std::vector<int64_t>&, const std::string&)) {
    auto opt = std::make_shared<DecisionOptions>();
    CLI::App* cmd = app.add_subcommand(name, help);
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("N", opt->numbers, "entry numbers (N_AUXILIO) of stored rows")->required();
    cmd->add_option("--reason", opt->reason, "why, as the audit keeps it")->required();
    cmd->add_flag("--json", opt->json, std::string("print {\"") + key + "\": [N, ...]}");
    cmd->callback([opt, &status, key, word, decide] { status = runDecision(*opt, key, word, decide); });
}

}  // namespace

void addPeopleCommands(CLI::App& app, int& status) {
    CLI::App* user = app.add_subcommand(
        "user",
        "The payroll's users and their roles: clerk (check, add, import), approver (approve, reject), admin "
        "(parameters, master data, users, void). A payroll with no users lets everyone do everything; the "
        "first user must be an admin.\nExit: 0 done, 2 bad input, not allowed or no such user, 3 database");
    // One user action per run; "axe user" alone is a usage error.
    user->require_subcommand(1);

    auto add = std::make_shared<UserOptions>();
    CLI::App* addCmd = userCommand(*user, "add", "Add a user", add);
    addCmd->add_option("--role", add->roles, "clerk, approver or admin (repeatable)")->required();
    addCmd->add_option("--display", add->display, "the name the page and the audit show");
    addCmd->add_flag("--password-stdin", add->passwordStdin, "read the password (10 characters or more) from standard input");
    addCmd->callback([add, &status] { status = runUserAdd(*add); });

    auto list = std::make_shared<UserOptions>();
    // The false leaves out NAME, which would otherwise be a required argument.
    CLI::App* listCmd = userCommand(*user, "list", "List the users", list, false);
    listCmd->add_flag("--json", list->json, "print {\"users\": [...]}");
    listCmd->callback([list, &status] { status = runUserList(*list); });

    auto disable = std::make_shared<UserOptions>();
    userCommand(*user, "disable", "Disable a user (kept for the audit; its sessions and tokens stop working)", disable)
        ->callback([disable, &status] { status = runUserDisable(*disable); });

    auto passwd = std::make_shared<UserOptions>();
    CLI::App* passwdCmd = userCommand(*user, "passwd", "Set a user's password (read from standard input)", passwd);
    // Not marked as required here, because runUserPasswd refuses its absence with a message that
    // explains how to give the password.
    passwdCmd->add_flag("--password-stdin", passwd->passwordStdin, "read the password from standard input");
    passwdCmd->callback([passwd, &status] { status = runUserPasswd(*passwd); });

    auto token = std::make_shared<UserOptions>();
    userCommand(*user, "token",
                "Make a personal token for the API (Authorization: Bearer …), printed once on one line; only its "
                "hash is kept",
                token)
        ->callback([token, &status] { status = runUserToken(*token); });

    auto revoke = std::make_shared<UserOptions>();
    userCommand(*user, "revoke", "Revoke every personal token of a user", revoke)
        ->callback([revoke, &status] { status = runUserRevoke(*revoke); });

    // The last argument fixes what each command does; rejectRows and voidRows must both keep the
    // signature decisionCommand expects.
    decisionCommand(app, status, "reject",
                    "Reject pending rows, all or none (an approver's): they stay stored as \"Rechazado\" and still "
                    "count against the cap until voided.\nExit: 0 rejected, 2 bad or unknown number, a row not "
                    "pending, or not allowed, 3 database",
                    "rejected", "REJECTED", &rejectRows);
    decisionCommand(app, status, "void",
                    "Void rows, all or none (an admin's): each leaves AXE for the archive AXE_ANULADO with who, "
                    "when and why, so the rules no longer count it.\nExit: 0 voided, 2 bad or unknown number, or "
                    "not allowed, 3 database",
                    "voided", "VOIDED", &voidRows);
}

}  // namespace axe::tool
