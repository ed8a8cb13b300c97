// axe import --db DB FILE [--report OUT]: the rows of a CSV file, each
// checked and stored as `axe add` does, in file order and each in its own
// unit, so that later rows see the rows stored before them and an
// interrupted import keeps everything it committed.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.h"
#include "progress.h"
#include "store.h"
#include "tool.h"

namespace axe::tool {

namespace {

// --- CSV -------------------------------------------------------------------

struct CsvRecord {
    size_t line = 0;  // physical line where the record starts
    std::vector<std::string> fields;
    std::string error;  // why the record could not be read; "" when it could
};

// Comma-separated fields; a field in double quotes may hold commas, line
// breaks and "" for one quote. Lines end in LF or CRLF; empty lines are
// skipped. A record that cannot be read carries its error and the reading
// goes on at the next line.
std::vector<CsvRecord> parseCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    size_t i = 0;
    // Counts physical lines from 1, as an editor does, because messages and the report point to
    // them.
    size_t line = 1;
    const size_t n = text.size();
    // The end of the text counts as a line end, so the last record needs no line break. A lone
    // carriage return ends a line as well.
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
    // Takes CRLF as one break, so it adds one to the line count and not two.
    auto endLine = [&] {
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        ++line;
    };
    while (i < n) {
        CsvRecord rec;
        // Kept before the fields are read, since a quoted field may carry the count on to later
        // lines.
        rec.line = line;
        // Tells a line holding just "" from an empty one: both give a single empty field, but the
        // quoted one is kept as a record.
        bool anyQuoted = false;
        while (true) {
            std::string field;
            // A quote opens a quoted field when it is the field's first character. Anywhere else,
            // even after a leading blank, it is ordinary text.
            if (i < n && text[i] == '"') {
                anyQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = text[i];
                    if (c == '"') {
                        // A doubled quote stands for one quote and does not close the field:
                        // "a""b" reads as a"b.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n') ++line;
                    field += c;
                    ++i;
                }
                // The search for the closing quote has used up the text, so this is the last
                // record.
                if (!closed) {
                    rec.error = "a quoted field is not closed";
                    break;
                }
                // After the closing quote a comma or the line end must follow. For "ab"c the rest
                // of the line is skipped, so that reading can go on with the next record.
                if (!atLineEnd(i) && text[i] != ',') {
                    rec.error = "text after the closing quote of a field";
                    while (!atLineEnd(i)) ++i;
                    break;
                }
            } else {
                while (!atLineEnd(i) && text[i] != ',') field += text[i++];
            }
            rec.fields.push_back(std::move(field));
            // A comma promises another field, even at the end of the line or text: "a," gives two
            // fields, the second empty.
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        endLine();
        const bool emptyLine = rec.error.empty() && !anyQuoted && rec.fields.size() == 1 && rec.fields[0].empty();
        if (!emptyLine) records.push_back(std::move(rec));
    }
    return records;
}

// The counterpart of parseCsv: a value with a comma, a quote or a line break is quoted and its
// quotes are doubled, so say "no" becomes "say ""no""". Other values pass unchanged.
std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// One line of text: line breaks inside become blanks.
std::string oneLine(std::string s) {
    for (char& c : s) {
        // A CRLF becomes two blanks; trimmed then removes those at either end.
        if (c == '\n' || c == '\r') c = ' ';
    }
    return trimmed(s);
}

// --- columns ----------------------------------------------------------------

enum Column { kEmpleado, kAuxilio, kFIni, kCuota, kNAuxilio, kEstado, kColumns };
// Indexed by Column, so the names must keep the order of the enum.
constexpr std::array<const char*, kColumns> kColumnNames = {"EMPLEADO", "AUXILIO", "F_INI",
                                                            "CUOTA", "N_AUXILIO", "ESTADOAXE"};
// readHeader checks the columns below this number, so a new optional column must come after these
// four in the enum.
constexpr int kRequiredColumns = 4;  // the first four

// Where each known column stands in a record; -1 when absent.
using ColumnMap = std::array<int, kColumns>;

// Finds where each known column stands and throws for a header that cannot be used. Names are
// trimmed and compared exactly, case included. For "CUOTA,EMPLEADO,F_INI,AUXILIO" the map holds 1,
// 3, 2, 0 in enum order, and -1 for the two optional columns.
ColumnMap readHeader(const CsvRecord& header, const std::string& file) {
    const std::string where = file + " line " + std::to_string(header.line) + ": ";
    if (!header.error.empty()) throw Failure(kExitUsage, where + "bad header: " + header.error);
    ColumnMap map;
    map.fill(-1);
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name = trimmed(header.fields[i]);
        int found = -1;
        for (int c = 0; c < kColumns; ++c) {
            if (name == kColumnNames[static_cast<size_t>(c)]) found = c;
        }
        if (found < 0) {
            throw Failure(kExitUsage, where + "unknown column \"" + name +
                                          "\" (known: EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO, ESTADOAXE)");
        }
        // Works because the map was filled with -1; any position from 0 up means the column was
        // seen before.
        if (map[static_cast<size_t>(found)] >= 0) {
            throw Failure(kExitUsage, where + "column " + name + " appears twice");
        }
        map[static_cast<size_t>(found)] = static_cast<int>(i);
    }
    for (int c = 0; c < kRequiredColumns; ++c) {
        if (map[static_cast<size_t>(c)] < 0) {
            throw Failure(kExitUsage, where + "the header has no column " + kColumnNames[static_cast<size_t>(c)]);
        }
    }
    return map;
}

// The record must have as many fields as the header, or the index could run past its end;
// runImport checks that first. An absent optional column gives "".
std::string fieldOf(const CsvRecord& rec, const ColumnMap& map, Column c) {
    const int at = map[static_cast<size_t>(c)];
    return at < 0 ? std::string() : rec.fields[static_cast<size_t>(at)];
}

// --- the run -------------------------------------------------------------------

struct ImportOptions {
    std::string db;
    std::string file;
    std::string report;
};

// rows is the total, known before the first row is handled; the other counts grow with the run.
// After an early stop they add up to less than rows.
struct Tally {
    size_t rows = 0, stored = 0, cutDown = 0, rejected = 0, bad = 0, already = 0;
    std::vector<size_t> badLines;
};

// Joins the lines, the statement errors and the warnings into one text for the report, with " | "
// between them. Each is flattened first, so a message of several lines stays one piece.
std::string messagesOf(const Outcome& o) {
    std::string out;
    auto add = [&out](const std::string& text) {
        if (text.empty()) return;
        if (!out.empty()) out += " | ";
        out += text;
    };
    for (const auto& l : o.lines) add(oneLine(latin1ToUtf8(l)));
    for (const auto& b : o.boxes) add("statement error: " + oneLine(latin1ToUtf8(b)));
    for (const auto& w : o.warnings) add("warning: " + oneLine(latin1ToUtf8(w)));
    return out;
}

void printSummary(std::ostream& out, const std::string& file, const Tally& t, double seconds) {
    // The seconds are formatted in a stream of their own, so the fixed notation and the precision
    // do not stick to out.
    std::ostringstream time;
    time.imbue(std::locale::classic());
    time.setf(std::ios::fixed);
    time.precision(1);
    time << seconds;
    out << "IMPORTED " << file << " \u2014 " << t.rows << (t.rows == 1 ? " row" : " rows") << " in " << time.str()
        << " s\n";
    out << "  stored:          " << t.stored << "\n";
    out << "  stored cut down: " << t.cutDown << "\n";
    out << "  rejected:        " << t.rejected << "\n";
    out << "  bad rows:        " << t.bad;
    if (!t.badLines.empty()) {
        out << " (line" << (t.badLines.size() == 1 ? " " : "s ");
        // At most ten line numbers are listed: with 12 bad rows the first ten appear, followed by
        // ", ...".
        for (size_t i = 0; i < t.badLines.size() && i < 10; ++i) out << (i ? ", " : "") << t.badLines[i];
        if (t.badLines.size() > 10) out << ", ...";
        out << ")";
    }
    out << "\n";
    out << "  already stored:  " << t.already << " (skipped)\n";
}

std::string readFile(const std::string& path) {
    // Binary mode hands the bytes over unchanged, so parseCsv sees the line ends as they are in
    // the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(kExitUsage, "cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    // An empty file inserts nothing and leaves s empty; runImport then reports the missing header
    // line.
    s << in.rdbuf();
    if (in.bad()) throw Failure(kExitUsage, "cannot read " + path);
    return s.str();
}

int runImport(const ImportOptions& opt) {
    // The whole file first: an unusable one never touches the database, and
    // the progress knows the total.
    std::string text = readFile(opt.file);
    // Left in place, the mark would become part of the first column's name, and readHeader would
    // refuse it as unknown.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);  // a byte order mark
    std::vector<CsvRecord> records = parseCsv(text);
    // A file of nothing but empty lines ends here too, because parseCsv skips them.
    if (records.empty()) throw Failure(kExitUsage, opt.file + ": empty, no header line");
    const ColumnMap columns = readHeader(records.front(), opt.file);

    sqlite::Db db = openPayroll(opt.db, sqlite::Db::Access::ReadWrite);

    std::ofstream report;
    if (!opt.report.empty()) {
        // An earlier report under this name is emptied here, after the header has been accepted
        // and the payroll opened, so a failure in those steps leaves it as it was.
        report.open(opt.report, std::ios::binary | std::ios::trunc);
        if (!report) throw Failure(kExitUsage, "cannot write report " + opt.report + ": " + std::strerror(errno));
        report << "line,verdict,number,messages\n";
    }
    auto reportLine = [&](size_t line, const char* verdict, int64_t number, const std::string& messages) {
        // Without --report the stream was not opened and the calls below do nothing.
        if (!report.is_open()) return;
        // The number 0 means there is none, and the column is left empty.
        report << line << "," << verdict << "," << (number != 0 ? std::to_string(number) : std::string()) << ","
               << csvField(messages) << "\n";
        report.flush();  // an interrupted import still reports what it did
    };

    Tally t;
    // The first record is the header; it is known to exist by now, so the subtraction cannot wrap.
    t.rows = records.size() - 1;
    Progress progress(std::cerr, t.rows, isatty(STDERR_FILENO) == 1);
    const std::string prefix = "axe import: " + opt.file + " line ";
    // r starts at 1 past the header, so it is also the number of rows handled when progress.update
    // is called.
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        std::optional<ProposedRow> row;
        std::string problem = rec.error;
        // A record with a reading error keeps that message. For others the count must match before
        // fieldOf indexes the fields: three fields under a header of four give "has 3 fields, the
        // header 4".
        if (problem.empty() && rec.fields.size() != records.front().fields.size()) {
            problem = "has " + std::to_string(rec.fields.size()) + " fields, the header " +
                      std::to_string(records.front().fields.size());
        }
        if (problem.empty()) {
            try {
                row = parseProposedRow(fieldOf(rec, columns, kEmpleado), fieldOf(rec, columns, kAuxilio),
                                       fieldOf(rec, columns, kFIni), fieldOf(rec, columns, kCuota),
                                       fieldOf(rec, columns, kNAuxilio), fieldOf(rec, columns, kEstado));
            } catch (const Failure& e) {
                // A row that cannot be parsed does not stop the import; row stays empty, and the
                // block below counts and reports it.
                problem = e.what();
            }
        }
        if (!row) {
            ++t.bad;
            t.badLines.push_back(rec.line);
            progress.note(prefix + std::to_string(rec.line) + ": " + problem + "; row skipped");
            reportLine(rec.line, "bad", 0, problem);
            progress.update(r);
            continue;
        }

        Outcome o;
        try {
            // Each row is finished before the next is tried, so a later row is decided against
            // those already stored.
            o = addRow(db, *row);
        } catch (const sqlite::Error& e) {
            // A failure of the database ends the run, since the rows after it depend on it as
            // well. The progress is closed before the summary is printed, and the summary covers
            // the rows counted so far, without this one.
            progress.finish();
            printSummary(std::cout, opt.file, t, progress.elapsed());
            throw Failure(kExitDatabase, opt.file + " line " + std::to_string(rec.line) + ": database error: " +
                                             e.what() + "; the rows before it are kept");
        } catch (const Failure& e) {
            progress.finish();
            printSummary(std::cout, opt.file, t, progress.elapsed());
            // The status of the failure is kept, and the file and line are put in front of its
            // message.
            throw Failure(e.status(), opt.file + " line " + std::to_string(rec.line) + ": " + e.what());
        }
        switch (o.verdict) {
            case Verdict::Stored: ++t.stored; break;
            case Verdict::StoredCutDown: ++t.cutDown; break;
            case Verdict::Rejected:
            case Verdict::Passed: ++t.rejected; break;
            case Verdict::AlreadyStored: ++t.already; break;
        }
        // The report shows the number the row itself brought, since nothing was stored under a new
        // one.
        if (o.verdict == Verdict::AlreadyStored) {
            reportLine(rec.line, verdictCode(o.verdict), std::stoll(row->number),
                       "N_AUXILIO " + row->number + " is stored already; skipped");
        } else {
            reportLine(rec.line, verdictCode(o.verdict), o.number, messagesOf(o));
        }
        progress.update(r);
    }
    progress.finish();
    printSummary(std::cout, opt.file, t, progress.elapsed());
    // Bad rows outweigh rejected ones: 1 bad and 5 rejected give status 2. Rows that were stored
    // already do not affect the status, so a repeated import of numbered rows can end with 0.
    if (t.bad > 0) return kExitUsage;
    if (t.rejected > 0) return kExitRejected;
    return kExitPass;
}

}  // namespace

void addImportCommand(CLI::App& app, int& status) {
    // The callback shares ownership, since CLI11 fills these fields during parsing, when this
    // function has already returned.
    auto opt = std::make_shared<ImportOptions>();
    CLI::App* cmd = app.add_subcommand(
        "import",
        "Check and store the rows of a CSV file, each as axe add does, in file order.\n"
        "The header names the columns, in any order: EMPLEADO, AUXILIO, F_INI (YYYY-MM-DD) and CUOTA,\n"
        "optionally N_AUXILIO and ESTADOAXE (default Pendiente). A row whose N_AUXILIO is stored already\n"
        "is skipped, so an import of numbered rows can be run again safely; rows without N_AUXILIO\n"
        "take the next free number each time. A bad row is reported with its line number and skipped.\n"
        "Exit: 0 every row stored or stored already, 1 some rows rejected, 2 some rows bad or the file\n"
        "unusable, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("FILE", opt->file, "CSV file, UTF-8")->required();
    cmd->add_option("--report", opt->report,
                    "write a CSV report: one line per input row with its line number, verdict, stored number "
                    "and message lines");
    cmd->callback([opt, &status] { status = runImport(*opt); });
}

}  // namespace axe::tool
