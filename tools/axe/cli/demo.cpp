// axe demo [--db PATH]: builds the demo payroll database (the
// application's demo company) and shows every step of its script.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/demo.h"
#include "cli/render.h"
#include "cli/tool.h"
#include "store/payroll_store.h"

namespace axe::tool {

using namespace app;

namespace {

// A path as one shell word.
std::string shellWord(const std::string& s) {
    // An empty path counts as not plain, so it comes out as a pair of single quotes; left bare, it
    // would vanish from the pasted command and the next word would be taken as the option's value.
    bool plain = !s.empty();
    for (char c : s) {
        // The cast matters for paths with accents: where char is signed those bytes are negative,
        // and std::isalnum is undefined for negative values other than EOF. Such bytes are not in
        // the list either, so a path holding one is normally quoted, as is "my demo.db" for its
        // space.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./-+:=,", c) != nullptr))
            plain = false;
    }
    if (plain) return s;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Only the year and the row count come from the caller. The ceilings, dates and names are literal
// text, so a change to the demo's data has to be made here as well.
void printCompany(std::ostream& out, int year, size_t historyRows) {
    out << "The company: Distribuidora La Sabana S.A.S., 12 employees (2 hired in " << year << "),\n"
        << "payroll types MENS and QUIN (240 hours, 8 a day).\n"
        << "Minimum salaries: legal 1,423,500, company 1,600,000, agreement 2,500,000 (COP).\n"
        << "Auxilio types and what their concepts switch on:\n"
        << "  01 educativo, 08 posgrado (EDU) and 02 útiles escolares (UTI): one yearly ceiling of "
           "2,000,000\n"
        << "     shared by the grouping EDUCA, installments accumulated; salary below the agreement minimum\n"
        << "  03 transporte (TRA): each installment within 50,000-300,000, pro-rated by the hire date;\n"
        << "     salary below 2 legal minimums\n"
        << "  04 anteojos (LEN): yearly ceiling of USD 150 on calendar days, paid in COP at 0.00025 USD per "
           "peso\n"
        << "  05 funerario (FUN): ceiling 3,000,000; once in 365 days; a day's salary below the legal "
           "minimum\n"
        << "  06 nacimiento (NAC): within 500,000-1,000,000; half the salary below the company minimum\n"
        << "  07 matrimonio (MAT): ceiling 1,500,000; once in a lifetime\n"
        << "Last year's approved rows: N 1-" << historyRows
        << ". Every row below goes through the same\n"
        << "check-and-store unit as axe add.\n";
}


// The company and the steps, kept until the database is in place, so that
// what is printed is there.
class ShownSteps final : public DemoSink {
public:
    void seeded(int year, size_t historyRows) override { printCompany(out, year, historyRows); }
    void step(const DemoStep& s) override {
        out << "\n=== Step " << s.n << " of " << s.total << ": " << s.title << "\n"
            << "    " << s.employeeName << " (" << s.employee << ") asks for " << s.auxilioName << " ("
            << s.auxilio << ")\n";
        printOutcome(out, s.outcome);
        if (s.approved) {
            out << "  approved: N " << s.outcome.number
                << " now has ESTADOAXE \"Aprobado\" (only approved rows count for the frequency rules)\n";
        }
    }
    // Public because runDemo reads it on both ways out, after success and after a failure.
    std::ostringstream out;
};

struct DemoOptions {
    std::string db = kDefaultDemoPath;
};

int runDemo(const DemoOptions& opt) {
    ShownSteps shown;
    DemoSummary counts;
    try {
        // Nothing reaches the terminal while this runs: buildDemo reports through the sink, and
        // the text waits in shown until the call returns or throws.
        counts = buildDemo(opt.db, shown);
    } catch (...) {
        std::cout << shown.out.str();  // the steps up to the one that failed
        // Rethrown as it was, so the caller sees the original exception type; the heading and the
        // summary are not printed on this path.
        throw;
    }
    const int year = counts.year;
    const std::string where = store::shownLocation(opt.db);
    std::cout << "axe demo: a demo payroll database at " << where
              << (counts.replaced ? " (it replaces the earlier demo)" : "") << "\n\n"
              << shown.out.str();
    // Quoted for the commands under "Try next", which are meant to be pasted into a shell; the
    // sentences above them use the unquoted form.
    const std::string db = shellWord(where);
    const std::string axe = shellWord(invokedAs());
    // The dates in the suggested commands are put together from the demo's own year, so 2025 gives
    // --start 2025-06-01 and they fit the rows just built.
    std::cout << "\n=== Summary: " << counts.proposed << " rows proposed: " << counts.stored
              << " accepted, " << counts.cutDown << " accepted cut down, " << counts.rejected << " rejected\n"
              << "Every decision is in the audit table AXE_AUDITORIA of " << where << ".\n"
              << "\nTry next:\n"
              << "  " << axe << " check --db " << db << " --employee 1001 --auxilio 02 --start " << year
              << "-06-01 --amount 300000 --explain\n"
              << "      (the education ceiling of 1001 is used up; --explain shows the working)\n"
              << "  " << axe << " param list --db " << db << " EDU\n"
              << "  " << axe << " add --db " << db << " --employee 1005 --auxilio 03 --start " << year
              << "-12-01 --amount 200000\n"
              << "      (stores a transport row under the next free number)\n";
    // Rejected rows do not change the exit status, since showing rejections is part of the demo; a
    // failure leaves by exception instead.
    return kExitPass;
}

}  // namespace

void addDemoCommand(CLI::App& app, int& status) {
    // CLI11 writes into these options while parsing, after this function has returned, so they
    // live on the heap and the callback's copy of the pointer keeps them alive. status is captured
    // by reference and must outlive the parse.
    auto opt = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Create a demo payroll database and show every outcome of the validation on it");
    cmd->add_option("--db", opt->db,
                    "path of the demo database; an earlier demo there is replaced, any other file is refused")
        ->capture_default_str();
    cmd->footer(
        "A demo database carries the mark of axe init and a table AXE_DEMO; only such a file is replaced.");
    cmd->callback([opt, &status] { status = runDemo(*opt); });
}


}  // namespace axe::tool
