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
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/progress.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

namespace fs = std::filesystem;

// A file name or path as it may appear in a line: escaped, never cut.
std::string shownPath(const std::string& path) { return shownValue(path, std::string::npos); }

// A path with its symbolic links followed, as far as they lead, so that two
// names of one file compare equal even when the file does not exist yet.
fs::path resolvedPath(const std::string& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) return fs::path(path).lexically_normal();
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) break;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    const fs::path canonical = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : canonical;
}

// Refuses a report that would overwrite the database, one of its journals
// or the input file: by device and inode for files that exist, by name for
// the journals, which come and go (beside the path as given and beside the
// file it leads to).
void refuseUnsafeReport(const std::string& report, const std::string& db, const std::string& input) {
    std::vector<std::pair<std::string, std::string>> guarded;
    for (const std::string& location : {db, resolvedPath(db).string()}) {
        for (const store::StoreFile& f : store::storeFiles(location)) guarded.emplace_back(f.path, f.what);
    }
    guarded.emplace_back(input, "the input file");
    struct stat reportStat {};
    const bool reportExists = ::stat(report.c_str(), &reportStat) == 0;
    const fs::path reportPath = resolvedPath(report);
    for (const auto& [path, what] : guarded) {
        struct stat s {};
        const bool sameFile = reportExists && ::stat(path.c_str(), &s) == 0 &&
                              s.st_dev == reportStat.st_dev && s.st_ino == reportStat.st_ino;
        if (sameFile || resolvedPath(path) == reportPath) {
            throw Error(Error::Kind::BadInput, "report-unsafe",
                        "--report " + shownPath(report) + " is " + what + "; nothing done");
        }
    }
}

// The report file. A regular file (or a new one) is written to a
// temporary file beside it and renamed over it at the end, so it is
// replaced whole or not at all; a device or pipe is written directly.
// Every write is checked: a report that cannot be written ends the import.
class Report {
public:
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report() { discard(); }

    // Throws Error (BadInput) when the file cannot be created.
    void open(const std::string& path) {
        shown_ = shownPath(path);
        struct stat s {};
        if (::stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw Error(Error::Kind::BadInput, "report-write",
                            "cannot write report " + shown_ + ": " + std::strerror(errno));
            return;
        }
        const bool existed = ::stat(path.c_str(), &s) == 0;
        target_ = resolvedPath(path);
        std::string pattern =
            (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            throw Error(Error::Kind::BadInput, "report-write",
                        "cannot write report " + shown_ + ": " + std::strerror(errno));
        }
        temp_ = pattern;
        // The mode the file would get from a plain create, or the one it has.
        mode_t mode = s.st_mode & 07777;
        if (!existed) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd_, mode);
    }

    bool isOpen() const { return fd_ >= 0; }

    // One line, written at once so that a stopped import still reports
    // what it did. Throws Error (Database, "report-write") when the write fails.
    void line(const std::string& text) {
        if (fd_ < 0) return;
        const std::string out = text + "\n";
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
    }

    // The report in place. Throws Error (Database, "report-write") when it fails.
    void commit() {
        if (fd_ < 0) return;
        if (!temp_.empty() && ::fsync(fd_) != 0) fail(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
        if (temp_.empty()) return;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
        temp_.clear();
    }

private:
    [[noreturn]] void fail(int error) {
        discard();
        throw Error(Error::Kind::Database, "report-write",
                    "cannot write report " + shown_ + ": " + std::strerror(error));
    }

    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    std::string shown_;
    fs::path target_;
    std::string temp_;
    int fd_ = -1;
};


struct ImportOptions {
    std::string db;
    std::string file;
    std::string report;
    unsigned jobs = 0;  // 0: one per core
    std::string dialect;              // "", "plain" or "es-CO"
    std::string encoding = "utf8";    // or "latin1"
};

CsvFormat formatOf(const ImportOptions& opt) {
    CsvFormat f;
    if (opt.dialect == "plain") f.dialect = CsvDialect::Plain;
    if (opt.dialect == "es-CO") f.dialect = CsvDialect::EsCo;
    f.latin1 = opt.encoding == "latin1";
    return f;
}


// The report of `axe import --report OUT`; none without it.
// And the progress on standard error: a bar when it is a terminal, and a
// line for each bad row.
class FileReport final : public ImportSink {
public:
    explicit FileReport(std::string path) : path_(std::move(path)) {}
    void started(size_t total) override { progress_.emplace(std::cerr, total, isatty(STDERR_FILENO) == 1); }
    void progress(size_t done) override {
        if (progress_) progress_->update(done);
    }
    void note(const std::string& line) override {
        if (progress_) progress_->note(line);
    }
    void finished() override {
        if (progress_) progress_->finish();
    }
    void begin() override {
        if (path_.empty()) return;
        report_.open(path_);
        report_.line("line,verdict,number,messages");
    }
    void line(size_t line, const char* verdict, int64_t number, const std::string& messages) override {
        report_.line(std::to_string(line) + "," + verdict + "," +
                     (number != 0 ? std::to_string(number) : "") + "," + csvField(messages));
    }
    void commit() override { report_.commit(); }

private:
    std::string path_;
    Report report_;
    std::optional<Progress> progress_;
};


void printSummary(std::ostream& out, const std::string& file, const ImportTally& t) {
    std::ostringstream time;
    time.imbue(std::locale::classic());
    time.setf(std::ios::fixed);
    time.precision(1);
    time << t.seconds;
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
        for (size_t i = 0; i < t.badLines.size() && i < 10; ++i) out << (i ? ", " : "") << t.badLines[i];
        if (t.badLines.size() > 10) out << ", ...";
        out << ")";
    }
    out << "\n";
    out << "  conflicts:       " << t.conflicts << " (counted in bad rows)\n";
    out << "  already stored:  " << t.already << " (skipped)\n";
    if (t.stoppedAt != 0)
        out << "  not done:        " << t.notDone << " (stopped at line " << t.stoppedAt << ")\n";
}


std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error(Error::Kind::BadInput, "file-read", "cannot read " + shownPath(path) + ": " + std::strerror(errno));
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw Error(Error::Kind::BadInput, "file-read", "cannot read " + shownPath(path));
    return s.str();
}


int runImport(const ImportOptions& opt) {
    const std::string bytes = readFile(opt.file);
    FileReport report(opt.report);
    ImportTally tally;
    try {
        importCsv(
            [&] {
                if (!opt.report.empty()) refuseUnsafeReport(opt.report, opt.db, opt.file);
                return openPayroll(opt.db, store::Access::ReadWrite);
            },
            opt.db, opt.jobs, bytes, opt.file, report, tally, formatOf(opt));
    } catch (const Error&) {
        // A run that stopped part-way sums up what it did first.
        if (tally.summed) printSummary(std::cout, opt.file, tally);
        throw;
    }
    if (tally.alreadyImported) {
        std::cout << "ALREADY IMPORTED " << shownPath(opt.file) << " \u2014 all " << tally.fileRows
                  << (tally.fileRows == 1 ? " row" : " rows") << " done on " << shownValue(tally.doneOn)
                  << "; nothing to do" << (opt.report.empty() ? "" : ", no report written") << "\n";
        return kExitPass;
    }
    printSummary(std::cout, opt.file, tally);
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
    cmd->add_option("--jobs", opt->jobs,
                    "rows of different employees checked ahead by this many workers, each on its own "
                    "connection; 1 checks every row in its unit (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    cmd->add_option("--dialect", opt->dialect,
                    "how the CSV is written: plain (commas, 2500000.00) or es-CO (semicolons, 2.500.000,00, "
                    "dates DD/MM/YYYY too); default: told by the header line")
        ->check(CLI::IsMember({"plain", "es-CO"}));
    cmd->add_option("--encoding", opt->encoding,
                    "utf8, or latin1 for a file saved as Latin-1 (a file that is not UTF-8 is otherwise refused)")
        ->check(CLI::IsMember({"utf8", "latin1"}))
        ->capture_default_str();
    cmd->add_option("--report", opt->report,
                    "write a CSV report: one line per input row with its line number, verdict, stored number "
                    "and message lines (replaced whole at the end)");
    cmd->callback([opt, &status] { status = runImport(*opt); });
}

}  // namespace axe::tool
