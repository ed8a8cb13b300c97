// axe replay: the rules run again over stored rows, as the versions in
// force have them or under proposed versions of the parameters; nothing
// is changed.
#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <memory>
#include <string>

#include "app/explain.h"
#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/render.h"
#include "cli/tool.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::tool {

using namespace app;

namespace {

// The values behind the flags. An empty string or a year of 0 means the flag was not given, while
// state uses the word "all" for no filter.
struct ReplayOptions {
    std::string db, employee, conceptCode, state = "all", with, number;
    int year = 0;
    bool asStored = false, json = false;
};


// The two stored verdicts carry an amount, so "stored" with 300 becomes "stored, 300.00"; other
// codes come back unchanged and the installment is ignored.
std::string verdictShown(const std::string& verdict, double installment) {
    if (verdict == "stored") return "stored, " + amountText(installment);
    if (verdict == "stored-cut-down") return "stored cut down to " + amountText(installment);
    return verdict;
}

// Checks the flags and reads the proposal file before the payroll is opened, so bad usage ends the
// command without touching the database. Then it replays, prints the report as JSON or text, and
// returns the exit status.
int runReplay(const ReplayOptions& opt) {
    ReplayFilter filter;
    filter.employee = latin1Argument("--employee", opt.employee);
    filter.conceptCode = opt.conceptCode;
    filter.year = opt.year;
    // With "all" the filter's state is left as it was constructed. The words are compared exactly,
    // so "pendiente" is refused.
    if (opt.state != "all") {
        if (opt.state != "Pendiente" && opt.state != "Aprobado" && opt.state != "Rechazado")
            throw usage("--state takes Pendiente, Aprobado, Rechazado or all, not " + quotedValue(opt.state));
        filter.state = opt.state;
    }
    if (!opt.number.empty()) {
        // from_chars stops at the first character that is no digit, so the end is compared too:
        // "12x" reads 12 but stops at the x and is refused. A number too large sets ec, and 0
        // fails the last test.
        const auto [end, ec] = std::from_chars(opt.number.data(), opt.number.data() + opt.number.size(), filter.number);
        if (ec != std::errc() || end != opt.number.data() + opt.number.size() || filter.number < 1)
            throw usage("--number " + quotedValue(opt.number) + " is not a whole number from 1");
    }
    filter.asStored = opt.asStored;
    // A given number is at least 1 by now, so 0 here means that --number was absent.
    if (opt.asStored && filter.number == 0) throw usage("--as-stored needs --number");
    // Without --with the list stays empty and the replay runs under the versions in force.
    const std::vector<ProposedVersion> proposed =
        opt.with.empty() ? std::vector<ProposedVersion>{} : parseProposedVersions(readInputFile(opt.with), opt.with);

    // Write access is needed although nothing is kept, because the replay works inside a
    // transaction that is rolled back.
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const ReplayReport report = replayRows(*payroll, cliActor(*payroll, opt.db), filter, proposed);
    // A row that could not be validated outweighs changed ones: with 1 not validated and 3 changed
    // the status is 3, not 1. It is settled before printing, so the JSON and text forms return the
    // same.
    const int status = report.notValidated > 0 ? kExitDatabase : report.changed() ? kExitRejected : kExitPass;
    if (opt.json) {
        std::cout << replayJson(report).dump(2) << "\n";
        return status;
    }
    for (const ReplayedRow& r : report.rows) {
        // Unchanged rows are passed over here and appear just in the counts of the closing line.
        if (!r.changed) continue;
        std::cout << "N " << r.number << ": employee " << latin1ToUtf8(r.employee) << ", auxilio "
                  << latin1ToUtf8(r.auxilio) << ", start " << isoDate(r.start) << ", installment "
                  << amountText(r.proposed) << ", state " << latin1ToUtf8(r.state) << "\n";
        std::cout << "  as stored: " << verdictShown(r.storedVerdict, r.storedInstallment)
                  << (r.storedWhen.empty() ? std::string() : " (" + r.storedWhen + ")") << "\n";
        std::cout << "  now:       " << verdictShown(r.nowVerdict, r.nowInstallment) << "\n";
        for (const std::string& line : r.now.journal.lines) std::cout << "    " << latin1ToUtf8(line) << "\n";
        std::string unreadable;
        // An empty record becomes null and readWorking is not called. The block below is printed
        // for an array alone, so a row without a usable stored working still shows its verdicts
        // and the working of today.
        const ojson kept = r.storedWorking.empty() ? ojson(nullptr) : readWorking(r.storedWorking, unreadable);
        if (kept.is_array()) {
            std::cout << "  working as stored:\n";
            for (const std::string& l : explainLines(kept)) std::cout << "    " << l << "\n";
        }
        std::cout << "  working now:\n";
        // The fresh working goes through explainJson first, so both blocks come from the same
        // explainLines and can be compared line by line.
        for (const std::string& l : explainLines(explainJson(r.now.working))) std::cout << "    " << l << "\n";
    }
    std::cout << "Replayed " << report.rows.size() << " row" << (report.rows.size() == 1 ? "" : "s") << ": "
              << report.unchanged << " unchanged, " << report.rejected << " newly rejected, " << report.cutDown
              << " newly cut down, " << report.passing << " newly passing";
    if (report.notValidated > 0) std::cout << ", " << report.notValidated << " not validated";
    std::cout << "\n";
    // The closing sentence speaks of one row, so it needs --number and a row that was found; if
    // none matched, the line "Replayed 0 rows" stands alone.
    if (filter.number != 0 && !report.rows.empty())
        std::cout << (report.changed() ? "It would not be decided the same.\n" : "It is still decided the same.\n");
    return status;
}

}  // namespace

void addReplayCommand(CLI::App& app, int& status) {
    // CLI11 keeps references to these fields and fills them when the command line is parsed, after
    // this function has returned. The callback's copy of the shared pointer keeps them alive until
    // then.
    auto opt = std::make_shared<ReplayOptions>();
    CLI::App* cmd = app.add_subcommand(
        "replay", "Run the rules again over stored rows, today or under proposed parameters; nothing is changed");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("--employee", opt->employee, "only this employee's rows");
    cmd->add_option("--concept", opt->conceptCode, "only rows whose auxilio type is of this concept");
    cmd->add_option("--year", opt->year, "only rows starting in this year");
    cmd->add_option("--state", opt->state, "Pendiente, Aprobado, Rechazado or all (default: all)");
    cmd->add_option("--with", opt->with,
                    "proposed versions, JSON or CSV of concept, name, value, from (default from: today)");
    cmd->add_option("--number", opt->number, "only the row stored under this number");
    cmd->add_flag("--as-stored", opt->asStored,
                  "with --number: leave out the versions recorded after the row was decided");
    cmd->add_flag("--json", opt->json, "print the replay as JSON, as the API gives it");
    cmd->footer(
        "Each employee's rows are replayed in the order stored, each against the replayed rows before it,\n"
        "inside one transaction that is rolled back. Exit status: 0 nothing would change, 1 some row\n"
        "would, 2 bad usage, 3 database problem or a row that could not be validated.");
    // status is captured by reference, so the caller's variable must outlive the parsing.
    cmd->callback([opt, &status] { status = runReplay(*opt); });
}

}  // namespace axe::tool
