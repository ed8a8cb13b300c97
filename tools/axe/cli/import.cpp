// axe import --db DB FILE [--report OUT] [--jobs N]: the rows of a CSV file
// checked and stored as `axe add` does (the import itself is the
// application's); here the report file, the progress and the summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/out_file.h"
#include "cli/progress.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

namespace fs = std::filesystem;

// A file name or path as it may appear in a line: escaped, never cut.
std::string shownPath(const std::string& path) { return shownValue(path, std::string::npos); }

// Filled in by CLI11 from the options in addImportCommand; the values here are what an option left
// out means.
struct ImportOptions {
    std::string db;
    std::string file;
    std::string report;
    unsigned jobs = 0;  // 0: one per core
    std::string dialect;              // "", "plain" or "es-CO"
    std::string encoding = "utf8";    // or "latin1"
    bool json = false;
    bool historical = false;
    bool duplicateOk = false;
};


// The report of `axe import --report OUT`; none without it.
// And the progress on standard error: a bar when it is a terminal, and a
// line for each bad row.
class FileReport final : public ImportSink {
public:
    explicit FileReport(std::string path) : path_(std::move(path)) {}
    // The total is known only now, so the bar is made here and not in the constructor. The last
    // argument tells it whether standard error is a terminal.
    void started(size_t total) override { progress_.emplace(std::cerr, total, isatty(STDERR_FILENO) == 1); }
    void progress(size_t done) override {
        // Until started() has run there is no bar, and the update is dropped; note() and
        // finished() have the same guard.
        if (progress_) progress_->update(done);
    }
    void note(const std::string& line) override {
        if (progress_) progress_->note(line);
    }
    void finished() override {
        if (progress_) progress_->finish();
    }
    void begin() override {
        // Without --report the file is not opened, yet line() and commit() still call report_, so
        // they rely on OutputFile taking those calls unopened.
        if (path_.empty()) return;
        report_.open(path_);
        // These four columns must stay in step with the fields joined in line(). The reason is not
        // among them: it goes to the JSON lines only.
        report_.line("line,verdict,number,messages");
    }
    void line(size_t line, const char* verdict, int64_t number, const std::string& messages,
              const std::string& reason) override {
        // Kept only for --json, so that an ordinary import of a long file does not hold an entry
        // in memory for each row.
        if (keepLines) lines.push_back(importLineJson(line, verdict, number, messages, reason));
        // Number 0 means that no number goes with the row, and its field is left empty, which
        // shows as two commas in a row. Only the messages pass through csvField; the verdict is
        // joined as it is and so must not hold a comma.
        report_.line(std::to_string(line) + "," + verdict + "," +
                     (number != 0 ? std::to_string(number) : "") + "," + csvField(messages));
    }
    void commit() override { report_.commit(); }

    bool keepLines = false;  // --json: the lines for the answer
    ojson lines = ojson::array();

private:
    std::string path_;
    OutputFile report_{"report"};
    std::optional<Progress> progress_;
};


void printSummary(std::ostream& out, const std::string& file, const ImportTally& t) {
    // A stream of its own keeps the fixed notation and the precision from sticking to out, which
    // is std::cout in this command.
    std::ostringstream time;
    // The classic locale keeps the decimal point and leaves out thousands separators whatever the
    // global locale is: 1234.56 seconds prints as 1234.6.
    time.imbue(std::locale::classic());
    time.setf(std::ios::fixed);
    time.precision(1);
    time << t.seconds;
    // stoppedAt is 0 when the run got to the end; otherwise it is the line it stopped at, which
    // also brings in the "not done" line below.
    out << (t.stoppedAt != 0 ? "STOPPED " : "IMPORTED ") << shownPath(file) << " \u2014 " << t.rows
        << (t.rows == 1 ? " row" : " rows") << " in " << time.str() << " s\n";
    if (t.dialect == "es-CO") out << "  read as:         es-CO (semicolons, 2.500.000,00)\n";
    if (t.resumedAfter != 0) {
        out << "  done before:     " << t.doneBefore << " (resumed after line " << t.resumedAfter << ")\n";
    }
    out << "  stored:          " << t.stored << "\n";
    out << "  stored cut down: " << t.cutDown << "\n";
    out << "  rejected:        " << t.rejected << "\n";
    out << "  bad rows:        " << t.bad;
    if (!t.badLines.empty()) {
        out << " (line" << (t.badLines.size() == 1 ? " " : "s ");
        // At most ten line numbers are listed. With 12 bad lines, i runs from 0 to 9 and ", ..."
        // stands for the last two; with exactly ten there are no dots.
        for (size_t i = 0; i < t.badLines.size() && i < 10; ++i) out << (i ? ", " : "") << t.badLines[i];
        if (t.badLines.size() > 10) out << ", ...";
        out << ")";
    }
    out << "\n";
    // Conflicts are part of the bad rows above, so adding them to that figure would count them
    // twice. This line is printed even at 0, the one for duplicates only when there are some.
    out << "  conflicts:       " << t.conflicts << " (counted in bad rows)\n";
    if (t.duplicates != 0) out << "  duplicates:      " << t.duplicates << " (counted in bad rows)\n";
    out << "  already stored:  " << t.already << " (skipped)\n";
    if (t.stoppedAt != 0)
        out << "  not done:        " << t.notDone << " (stopped at line " << t.stoppedAt << ")\n";
}




int runImport(const ImportOptions& opt) {
    // The whole file is read before the report or the database is touched, so an unreadable input
    // ends the command with nothing begun.
    const std::string bytes = readInputFile(opt.file);
    FileReport report(opt.report);
    report.keepLines = opt.json;
    // Passed to importCsv by reference, not returned, so that the counts survive an exception and
    // the handler below can still print them.
    ImportTally tally;
    try {
        // The first argument is how importCsv opens the payroll, and the lambda in Importer names
        // the actor once there is an open payroll to ask. Both capture by reference, which holds
        // because opt and report outlive the call.
        importCsv(
            [&] {
                // Placed inside the opener so that a report path naming the database or the input
                // is refused before the payroll is opened through it.
                if (!opt.report.empty()) refuseUnsafeOutput("--report", opt.report, opt.db, opt.file);
                return openPayroll(opt.db, store::Access::ReadWrite);
            },
            opt.db, opt.jobs, bytes, opt.file, report, tally,
            Importer{[&](PayrollStore& payroll) { return cliActor(payroll, opt.db); }, opt.historical,
                     opt.duplicateOk},
            csvFormatOf(opt.dialect, opt.encoding));
    } catch (const Error&) {
        // A run that stopped part-way sums up what it did first.
        if (tally.summed) printSummary(std::cout, opt.file, tally);
        // The summary does not replace the error: the same exception goes on to the caller, which
        // reports it.
        throw;
    }
    if (opt.json) {
        std::cout << ojson{{"file", opt.file},
                           {"status", importStatusJson(tally)},
                           {"summary", tallyJson(tally)},
                           {"lines", report.lines}}
                         .dump(2)
                  << "\n";
        // The same mapping as the text path below, so --json does not alter the exit status:
        // imported already or clean passes, some rejected gives kExitRejected, and what remains,
        // bad rows, gives kExitUsage.
        return tally.alreadyImported || importResult(tally) == ImportResult::Clean ? kExitPass
               : importResult(tally) == ImportResult::SomeRejected               ? kExitRejected
                                                                                 : kExitUsage;
    }
    // Has to come before printSummary: this run handled no rows itself, so the message uses
    // fileRows and the earlier date in place of the counts.
    if (tally.alreadyImported) {
        std::cout << "ALREADY IMPORTED " << shownPath(opt.file) << " \u2014 all " << tally.fileRows
                  << (tally.fileRows == 1 ? " row" : " rows") << " done on " << shownValue(tally.doneOn)
                  << "; nothing to do" << (opt.report.empty() ? "" : ", no report written") << "\n";
        return kExitPass;
    }
    printSummary(std::cout, opt.file, tally);
    // There is no default label, so compilers that check enum switches can point here when a
    // result is added. SomeBad leaves the switch for the return below it.
    switch (importResult(tally)) {
        case ImportResult::Clean:
            return kExitPass;
        case ImportResult::SomeRejected:
            return kExitRejected;
        case ImportResult::SomeBad:
            break;
    }
    return kExitUsage;
}

}  // namespace

void addImportCommand(CLI::App& app, int& status) {
    // Shared with the callback, because parsing fills the options in after this function has
    // returned.
    auto opt = std::make_shared<ImportOptions>();
    CLI::App* cmd = app.add_subcommand(
        "import",
        "Check and store the rows of a CSV file, each as axe add does, in file order.\n"
        "The header names the columns, in any order: EMPLEADO, AUXILIO, F_INI (YYYY-MM-DD) and CUOTA,\n"
        "optionally N_AUXILIO and ESTADOAXE (default Pendiente). Rows are committed in units of many,\n"
        "each with the line it got to, so a re-run of the same file goes on after the last committed\n"
        "line, and a file imported to the end is not imported again. A row whose N_AUXILIO is stored\n"
        "already is skipped when the stored row is the same one, and is a conflict (a bad row) when it\n"
        "is another. A bad row (also one for an employee or auxilio type the payroll does not have) is\n"
        "reported with its line number and skipped.\n"
        "Exit: 0 every row stored or stored already, or the file imported already; 1 some rows\n"
        "rejected; 2 some rows bad or in conflict, the file unusable, or a --report that names the\n"
        "database, its journals or the input; 3 database failing (the rows before are kept), another\n"
        "import of the same file running, or the report could not be written");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("FILE", opt->file, "CSV file (UTF-8 unless --encoding latin1)")->required();
    // The range is checked on a value that was typed, so --jobs 0 is refused, while leaving the
    // option out keeps the 0 that means one per core.
    cmd->add_option("--jobs", opt->jobs,
                    "rows of different employees checked ahead by this many workers, each on its own "
                    "connection; 1 checks every row in its unit (default: one per core, at most 4 on "
                    "PostgreSQL)")
        ->check(CLI::Range(1u, 1024u));
    // Both names are accepted and nothing else; the default, told by the header, is reached only
    // by leaving the option out.
    cmd->add_option("--dialect", opt->dialect,
                    "how the CSV is written: plain (commas, 2500000.00) or es-CO (semicolons, 2.500.000,00, "
                    "dates DD/MM/YYYY too); default: told by the header line")
        ->check(CLI::IsMember({"plain", "es-CO"}));
    cmd->add_option("--encoding", opt->encoding,
                    "utf8, or latin1 for a file saved as Latin-1 (a file that is not UTF-8 is otherwise refused)")
        ->check(CLI::IsMember({"utf8", "latin1"}))
        ->capture_default_str();
    cmd->add_flag("--json", opt->json, "print the summary and every line as JSON, as the API gives them");
    cmd->add_flag("--duplicate-ok", opt->duplicateOk,
                  "store lines that repeat a stored row (same employee, type, start and installment); without "
                  "it they are bad lines of their own kind, unless their DUPLICADO column says S");
    cmd->add_flag("--historical", opt->historical,
                  "rows of earlier years, stored in the file's ESTADOAXE (an admin's; audited as such); "
                  "otherwise, on a payroll with users, every row must be Pendiente");
    cmd->add_option("--report", opt->report,
                    "write a CSV report: one line per input row with its line number, verdict, stored number "
                    "and message lines (replaced whole at the end)");
    cmd->callback([opt, &status] { status = runImport(*opt); });
}

}  // namespace axe::tool
