// axe load / axe export / axe rows: the payroll office's data in and out.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/out_file.h"
#include "cli/tool.h"
#include "support/calendar.h"
#include "support/latin1.h"

namespace axe::tool {

using namespace app;

namespace {

// Built from the table registry, so a new master table appears in the help of load and export and
// in the error for an unknown KIND without a change here. The flag adds the two kinds that are
// exported but are not master tables: tables a and b give "a, b, rows, audit".
std::string kindList(bool forExport) {
    std::string list;
    for (const store::MasterTable& t : store::masterTables()) list += (list.empty() ? "" : ", ") + std::string(t.kind);
    return list + (forExport ? ", rows, audit" : "");
}

// Turns the user's KIND into its table, or ends the command with a usage error listing the kinds.
// The reference points at the registry's own entry, not at a copy.
const store::MasterTable& tableOf(const std::string& kind) {
    const store::MasterTable* t = store::masterTable(kind);
    if (t == nullptr) {
        throw usage("unknown KIND \"" + shownValue(kind) + "\" (one of " + kindList(false) + ")");
    }
    return *t;
}


// --- load ---------------------------------------------------------------------

struct LoadOptions {
    std::string db, kind, file, dialect, encoding = "utf8";
    bool skipBad = false, json = false;
};

// The kind is checked and the file read before the database is opened, so a mistake in either
// costs no connection. A bad line is not an exception here: it comes back in the report, which is
// printed in full before the exit status is chosen.
int runLoad(const LoadOptions& opt) {
    const store::MasterTable& table = tableOf(opt.kind);
    const std::string bytes = readInputFile(opt.file);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const LoadReport r =
        loadMaster(*payroll, table, bytes, opt.file, csvFormatOf(opt.dialect, opt.encoding), opt.skipBad);
    // In JSON the bad lines are part of the report on standard output; only the text form sends
    // them to standard error.
    if (opt.json) {
        std::cout << loadReportJson(r).dump(2) << "\n";
    } else {
        // The npos limit keeps the name whole however long it is, while still escaping it for a
        // one-line message.
        const std::string file = shownValue(opt.file, std::string::npos);
        std::cout << (r.committed ? "LOADED " : "NOT LOADED ") << table.kind << " (" << table.table << ") from "
                  << file << " \u2014 " << r.lines.size() << (r.lines.size() == 1 ? " line" : " lines")
                  << (r.committed ? "" : "; nothing stored, since a line is bad (--skip-bad stores the others)")
                  << "\n";
        if (r.dialect == "es-CO") std::cout << "  read as:   es-CO (semicolons, 2.500.000,00)\n";
        std::cout << "  stored:    " << r.stored << "\n  updated:   " << r.updated << "\n  unchanged: " << r.unchanged
                  << "\n  bad:       " << r.bad << "\n";
        // Two passes over the same lines: first the changes on standard output, then the bad lines
        // on standard error. When nothing was committed the changes read "would update", since the
        // lines were compared but not stored.
        for (const LoadLine& l : r.lines) {
            if (l.verdict == "updated") {
                std::cout << "  line " << l.line << (r.committed ? ": updated " : ": would update ") << l.detail << "\n";
            }
        }
        for (const LoadLine& l : r.lines) {
            if (l.verdict == "bad") std::cerr << "axe load: " << file << " line " << l.line << ": " << l.detail << "\n";
        }
    }
    // Bad lines decide the status even when --skip-bad stored the others: nine good lines and one
    // bad one print LOADED and still return kExitUsage.
    return r.bad == 0 ? kExitPass : kExitUsage;
}

// --- export -------------------------------------------------------------------

struct ExportOptions {
    std::string db, kind, format = "csv", dialect = "plain", out, employee, auxilio, state;
    int year = 0;
};

int runExport(const ExportOptions& opt) {
    // Looked up here only for its error, so that an unknown KIND is refused before the output path
    // is checked or the database opened; the table itself is fetched again further down.
    if (opt.kind != "rows" && opt.kind != "audit") (void)tableOf(opt.kind);
    // Only a terminal is refused. With standard output sent to a pipe or a file, the workbook is
    // written there without --out.
    if (opt.format == "xlsx" && opt.out.empty() && ::isatty(STDOUT_FILENO) != 0) {
        throw usage("an XLSX workbook is no text for a terminal: give --out FILE");
    }
    // Checked before the payroll is opened, so that an --out naming the database is refused before
    // any work is done.
    if (!opt.out.empty()) refuseUnsafeOutput("--out", opt.out, opt.db, "");
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    Sheet sheet;
    if (opt.kind == "rows") {
        store::RowFilter f;
        // Arguments are turned into Latin-1 to match the stored text, which runRows converts the
        // other way for display.
        f.employee = latin1Argument("--employee", opt.employee);
        f.auxilio = latin1Argument("--auxilio", opt.auxilio);
        f.state = latin1Argument("--state", opt.state);
        // 0 stands for no --year given; it cannot be typed, because the option accepts 1 to 9999.
        f.year = opt.year;
        sheet = exportRows(*payroll, f);
    } else if (opt.kind == "audit") {
        // The audit takes the employee filter alone, and a master table takes none; --auxilio,
        // --state and --year are read only for rows.
        sheet = exportAudit(*payroll, latin1Argument("--employee", opt.employee));
    } else {
        sheet = exportMaster(*payroll, tableOf(opt.kind));
    }
    // The whole output is made in memory before a byte is written, so a failing query or
    // conversion leaves standard output and the --out file untouched. The dialect affects CSV
    // only.
    const std::string bytes = opt.format == "xlsx"
                                  ? sheetXlsx(sheet)
                                  : sheetCsv(sheet, opt.dialect == "es-CO" ? CsvDialect::EsCo : CsvDialect::Plain);
    if (opt.out.empty()) {
        std::cout << bytes << std::flush;
        return kExitPass;
    }
    OutputFile out("output");
    // The order is open, write, commit: an exception from open or write leaves before commit, the
    // step that puts the finished file in place.
    out.open(opt.out);
    out.write(bytes);
    out.commit();
    return kExitPass;
}

// --- rows ---------------------------------------------------------------------

struct RowsOptions {
    std::string db, employee, state;
    bool pending = false, json = false;
};

int runRows(const RowsOptions& opt) {
    store::RowFilter f;
    f.employee = latin1Argument("--employee", opt.employee);
    // --pending is short for this one state. The literal is plain ASCII, the same bytes in
    // Latin-1, so it needs no conversion.
    f.state = opt.pending ? "Pendiente" : latin1Argument("--state", opt.state);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const std::vector<store::ListedRow> rows = listedRows(*payroll, f);
    if (opt.json) {
        ojson list = ojson::array();
        for (const store::ListedRow& r : rows) {
            // The employee sits in the ListedRow beside the stored row, not in what storedRowJson
            // is given, so it is added here. It is converted first because JSON text has to be
            // UTF-8.
            ojson row = storedRowJson(r.row);
            row["EMPLEADO"] = latin1ToUtf8(r.employee);
            list.push_back(row);
        }
        std::cout << ojson{{"rows", list}}.dump(2) << "\n";
        return kExitPass;
    }
    for (const store::ListedRow& r : rows) {
        // The number is written in the plain dialect whatever the locale, and the text columns are
        // converted from Latin-1 and then escaped, so that a stored value cannot break the
        // one-line layout.
        std::cout << "N " << r.row.number << "  " << shownValue(latin1ToUtf8(r.employee)) << "  "
                  << shownValue(latin1ToUtf8(r.row.auxilio)) << "  " << isoDate(r.row.start) << "  "
                  << dialectNumber(CsvDialect::Plain, r.row.installment, true) << "  "
                  << shownValue(latin1ToUtf8(r.row.state)) << "\n";
    }
    // An empty result is no error: it prints "0 rows" and passes.
    std::cout << rows.size() << (rows.size() == 1 ? " row" : " rows") << "\n";
    return kExitPass;
}

}  // namespace

void addMasterCommands(CLI::App& app, int& status) {
    // The three commands each have their own options object, held by that command's callback, so
    // parsing one does not touch the defaults of another.
    auto load = std::make_shared<LoadOptions>();
    CLI::App* cmd = app.add_subcommand(
        "load",
        "Load master data from a CSV file whose header names the table's columns, in one transaction: each "
        "row by its key stored, updated (before -> after shown) or unchanged; nothing is deleted, and "
        "nothing is stored when a line is bad unless --skip-bad.\nKIND: " +
            kindList(false) + "\nExit: 0 loaded, 2 a bad line or an unusable file, 3 database");
    cmd->add_option("--db", load->db, "payroll database made by axe init")->required();
    cmd->add_option("KIND", load->kind, "what the file holds")->required();
    cmd->add_option("FILE", load->file, "CSV file")->required();
    cmd->add_option("--dialect", load->dialect, "plain or es-CO (default: told by the header line)")
        ->check(CLI::IsMember({"plain", "es-CO"}));
    cmd->add_option("--encoding", load->encoding, "utf8, or latin1")
        ->check(CLI::IsMember({"utf8", "latin1"}))
        ->capture_default_str();
    cmd->add_flag("--skip-bad", load->skipBad, "store the good lines when some are bad");
    cmd->add_flag("--json", load->json, "print the report as JSON");
    cmd->callback([load, &status] { status = runLoad(*load); });

    auto exp = std::make_shared<ExportOptions>();
    // Reusing cmd loses nothing: the app owns its subcommands, and the pointer is needed only
    // while options are being added.
    cmd = app.add_subcommand("export",
                             "Export master data, the stored rows or the audit as CSV (in a dialect) or XLSX, to "
                             "standard output or --out FILE.\nKIND: " +
                                 kindList(true) + "\nExit: 0 written, 2 bad usage, 3 database");
    cmd->add_option("--db", exp->db, "payroll database made by axe init")->required();
    cmd->add_option("KIND", exp->kind, "what to export")->required();
    cmd->add_option("--format", exp->format, "csv or xlsx")->check(CLI::IsMember({"csv", "xlsx"}))->capture_default_str();
    cmd->add_option("--dialect", exp->dialect, "CSV dialect: plain or es-CO")
        ->check(CLI::IsMember({"plain", "es-CO"}))
        ->capture_default_str();
    cmd->add_option("--out", exp->out, "file to write (replaced whole); default standard output");
    cmd->add_option("--employee", exp->employee, "rows, audit: of this employee only");
    cmd->add_option("--auxilio", exp->auxilio, "rows: of this auxilio type only");
    cmd->add_option("--state", exp->state, "rows: in this state only (ESTADOAXE)");
    cmd->add_option("--year", exp->year, "rows: starting in this year only")->check(CLI::Range(1, 9999));
    cmd->callback([exp, &status] { status = runExport(*exp); });

    auto rows = std::make_shared<RowsOptions>();
    cmd = app.add_subcommand("rows", "List stored rows, by number.\nExit: 0 listed, 2 bad usage, 3 database");
    cmd->add_option("--db", rows->db, "payroll database made by axe init")->required();
    cmd->add_option("--employee", rows->employee, "of this employee only");
    // Kept in a variable because --pending below names it as excluded. Given both, parsing fails,
    // so runRows does not have to choose between the two states.
    CLI::Option* state = cmd->add_option("--state", rows->state, "in this state only (ESTADOAXE)");
    cmd->add_flag("--pending", rows->pending, "waiting for approval (ESTADOAXE Pendiente)")->excludes(state);
    cmd->add_flag("--json", rows->json, "print the rows as JSON");
    cmd->callback([rows, &status] { status = runRows(*rows); });
}

}  // namespace axe::tool
