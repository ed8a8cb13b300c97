// axe room: what a row of an employee and type starting on a date may
// still be, before an amount is typed: the cap's room, the rule that
// would refuse any amount and until when.
#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "app/json.h"
#include "app/rows.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/tool.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace axe::tool {

using namespace app;

namespace {

struct RoomOptions {
    std::string db, employee, auxilio, start;
    bool json = false;
};

// Today where the payroll office is (the machine's time zone, or TZ's).
int32_t today() {
    // The result is a day number, the same form parseIsoDate gives, so runRoom can use either as
    // the start.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, so 15 January 2025 is held as 125, 0, 15
    // and needs both corrections.
    return static_cast<int32_t>(dayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
}

// A rule without words of its own comes back as its code. That pointer leads into the caller's
// string, so the result must be used while the string lives; runRoom passes room.blockedBy, which
// lasts until it returns.
const char* ruleWords(const std::string& rule) {
    if (rule == "cap") return "the yearly cap (nothing fits)";
    if (rule == "once_in_a_lifetime") return "once in a lifetime (an approved row exists)";
    if (rule == "once_per_window") return "once per window (an approved row in the window)";
    if (rule == "minimum_salary") return "the minimum-salary test";
    return rule.c_str();
}

// Converts the codes and the date before opening the payroll, so bad input ends the command first.
// The exit status is taken from the answer, not from how it is printed.
int runRoom(const RoomOptions& opt) {
    const std::string employee = latin1Argument("--employee", opt.employee);
    const std::string auxilio = latin1Argument("--auxilio", opt.auxilio);
    int32_t start = today();
    if (!opt.start.empty()) {
        // parseIsoDate gives an empty optional for a text that is no date; it is turned into an
        // error here, so today's date does not silently stand in for a mistyped one.
        const auto day = parseIsoDate(opt.start);
        if (!day) {
            throw Error(Error::Kind::BadInput, "date-format", "bad --start \"" + shownValue(opt.start) + "\": not a date YYYY-MM-DD");
        }
        start = *day;
    }
    // Asking for the room stores nothing, so read access is enough.
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const Room room = roomFor(*payroll, employee, auxilio, start);
    if (opt.json) {
        std::cout << roomJson(room).dump(2) << "\n";
    } else {
        if (room.mode == "ceiling") {
            // A missing room means that the cap leaves space for any installment. With 200 left of
            // a ceiling of 900 the line reads "200.00 still fits of 900.00"; without a ceiling the
            // "of" part is dropped.
            std::cout << "cap (ceiling): "
                      << (room.room ? amountText(*room.room) + " still fits" : std::string("more than any installment fits"))
                      << (room.ceiling ? " of " + amountText(*room.ceiling) : std::string()) << "\n";
        } else if (room.mode == "range") {
            // Either bound may be missing by itself and is then shown as a question mark.
            std::cout << "cap (range): an installment from " << (room.lower ? amountText(*room.lower) : "?") << " to "
                      << (room.upper ? amountText(*room.upper) : "?") << "\n";
        } else {
            std::cout << "cap: off\n";
        }
        if (!room.salary.empty()) std::cout << "minimum salary: " << room.salary << "\n";
        if (room.blockedBy.empty()) {
            std::cout << "an installment may pass\n";
        } else {
            // The date is added when the rule has an end; a rule without one prints its words
            // alone.
            std::cout << "blocked by " << ruleWords(room.blockedBy)
                      << (room.until ? " until " + isoDate(*room.until) : std::string()) << "\n";
        }
    }
    // blockedBy alone decides the status, so a script gets the same one with or without --json.
    return room.blockedBy.empty() ? kExitPass : kExitRejected;
}

}  // namespace

void addRoomCommand(CLI::App& app, int& status) {
    // Shared with the callback, because CLI11 writes into these fields after this function has
    // returned.
    auto opt = std::make_shared<RoomOptions>();
    CLI::App* cmd = app.add_subcommand(
        "room",
        "What a row of the employee and auxilio type may still be on a date, as the rules decide it: the "
        "cap's room (ceiling) or bounds (range), and the rule that would refuse any amount and until when."
        "\nExit: 0 some amount would pass, 1 none would, 2 bad input, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("--employee", opt->employee, "employee code (EMPLEADO)")->required();
    cmd->add_option("--auxilio", opt->auxilio, "auxilio type (AUXILIO)")->required();
    cmd->add_option("--start", opt->start, "start date YYYY-MM-DD (default: today)");
    cmd->add_flag("--json", opt->json, "print {\"cap\": {...}, \"blocked_by\", \"until\", ...}");
    cmd->callback([opt, &status] { status = runRoom(*opt); });
}

}  // namespace axe::tool
