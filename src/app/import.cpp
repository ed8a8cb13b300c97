// axe import --db DB FILE [--report OUT]: the rows of a CSV file, each
// checked and stored as `axe add` does, in file order, so that later rows
// see the rows stored before them. Rows are committed in units of many
// (kUnitTime at most each), and waiting writers get in between units. Each
// unit also records the line it has done (AXE_IMPORTACION, by the digest
// of the file), so an interrupted import keeps every unit it committed and
// a re-run goes on after the last committed line, never doing a row twice,
// numbered or not. Workers check rows of different employees ahead on
// snapshots (see Ahead); the units store what one checking every row in
// place would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands.h"
#include "digest.h"
#include "host/common.h"
#include "progress.h"
#include "rows.h"
#include "shown.h"
#include "store/payroll_store.h"
#include "support/trim.h"
#include "tool.h"

namespace axe::tool {

namespace {

namespace fs = std::filesystem;

// A file name or path as it may appear in a line: escaped, never cut.
std::string shownPath(const std::string& path) { return shownValue(path, std::string::npos); }

// --- CSV -------------------------------------------------------------------

struct CsvRecord {
    size_t line = 0;  // physical line where the record starts
    std::vector<std::string> fields;
    std::string error;      // why the record could not be read; "" when it could
    int controlField = -1;  // the first field holding a control character; -1 none
};

// A byte no field may hold: the controls and DEL. Line breaks reach a
// field only inside quotes, where they belong to the value.
bool hasControl(std::string_view field) {
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) return true;
    }
    return false;
}

// Comma-separated fields; a field in double quotes may hold commas, line
// breaks and "" for one quote. Lines end in LF or CRLF; empty lines are
// skipped. A record that cannot be read carries its error and the reading
// goes on at the next line; for a quote that is never closed that is the
// line after the one where the record started, since the quote took in
// everything after it.
std::vector<CsvRecord> parseCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    size_t i = 0;
    size_t line = 1;
    const size_t n = text.size();
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
    auto endLine = [&] {
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        ++line;
    };
    while (i < n) {
        CsvRecord rec;
        rec.line = line;
        const size_t recordStart = i;
        bool anyQuoted = false;
        bool unclosed = false;
        while (true) {
            std::string field;
            if (i < n && text[i] == '"') {
                anyQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = text[i];
                    if (c == '"') {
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
                if (!closed) {
                    unclosed = true;
                    break;
                }
                if (!atLineEnd(i) && text[i] != ',') {
                    rec.error = "text after the closing quote of a field";
                    while (!atLineEnd(i)) ++i;
                    break;
                }
            } else {
                while (!atLineEnd(i) && text[i] != ',') field += text[i++];
            }
            if (rec.controlField < 0 && hasControl(field))
                rec.controlField = static_cast<int>(rec.fields.size());
            rec.fields.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        if (unclosed) {
            rec.error = "a quoted field is not closed";
            i = recordStart;
            line = rec.line;
            while (!atLineEnd(i)) ++i;
        }
        endLine();
        const bool emptyLine =
            rec.error.empty() && !anyQuoted && rec.fields.size() == 1 && rec.fields[0].empty();
        if (!emptyLine) records.push_back(std::move(rec));
    }
    return records;
}

std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One line of text: line breaks inside become blanks.
std::string oneLine(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return std::string(trimBlanks(s));
}

// --- columns ----------------------------------------------------------------

enum Column { kEmpleado, kAuxilio, kFIni, kCuota, kNAuxilio, kEstado, kColumns };
constexpr std::array<const char*, kColumns> kColumnNames = {"EMPLEADO", "AUXILIO",   "F_INI",
                                                            "CUOTA",    "N_AUXILIO", "ESTADOAXE"};
constexpr int kRequiredColumns = 4;  // the first four

// Where each known column stands in a record; -1 when absent.
using ColumnMap = std::array<int, kColumns>;

ColumnMap readHeader(const CsvRecord& header, const std::string& file) {
    const std::string where = shownPath(file) + " line " + std::to_string(header.line) + ": ";
    if (!header.error.empty()) throw Failure(kExitUsage, where + "bad header: " + header.error);
    if (header.controlField >= 0) {
        throw Failure(kExitUsage, where + "bad header: column " + std::to_string(header.controlField + 1) +
                                      " \"" +
                                      shownValue(header.fields[static_cast<size_t>(header.controlField)]) +
                                      "\" holds a control character");
    }
    ColumnMap map;
    map.fill(-1);
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name(trimBlanks(header.fields[i]));
        int found = -1;
        for (int c = 0; c < kColumns; ++c) {
            if (name == kColumnNames[static_cast<size_t>(c)]) found = c;
        }
        if (found < 0) {
            throw Failure(kExitUsage,
                          where + "unknown column \"" + shownValue(name) +
                              "\" (known: EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO, ESTADOAXE)");
        }
        if (map[static_cast<size_t>(found)] >= 0) {
            throw Failure(kExitUsage, where + "column " + name + " appears twice");
        }
        map[static_cast<size_t>(found)] = static_cast<int>(i);
    }
    for (int c = 0; c < kRequiredColumns; ++c) {
        if (map[static_cast<size_t>(c)] < 0) {
            throw Failure(kExitUsage,
                          where + "the header has no column " + kColumnNames[static_cast<size_t>(c)]);
        }
    }
    return map;
}

std::string fieldOf(const CsvRecord& rec, const ColumnMap& map, Column c) {
    const int at = map[static_cast<size_t>(c)];
    return at < 0 ? std::string() : rec.fields[static_cast<size_t>(at)];
}

const char* columnAt(const ColumnMap& map, int index) {
    for (size_t c = 0; c < map.size(); ++c) {
        if (map[c] == index) return kColumnNames[c];
    }
    return "field";
}

// --- the report ----------------------------------------------------------------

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
            throw Failure(kExitUsage, "--report " + shownPath(report) + " is " + what + "; nothing done");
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

    // Throws Failure(kExitUsage) when the file cannot be created.
    void open(const std::string& path) {
        shown_ = shownPath(path);
        struct stat s {};
        if (::stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw Failure(kExitUsage, "cannot write report " + shown_ + ": " + std::strerror(errno));
            return;
        }
        const bool existed = ::stat(path.c_str(), &s) == 0;
        target_ = resolvedPath(path);
        std::string pattern =
            (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) throw Failure(kExitUsage, "cannot write report " + shown_ + ": " + std::strerror(errno));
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
    // what it did. Throws Failure(kExitDatabase) when the write fails.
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

    // The report in place. Throws Failure(kExitDatabase) when it fails.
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
        throw Failure(kExitDatabase, "cannot write report " + shown_ + ": " + std::strerror(error));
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

// --- the run -------------------------------------------------------------------

struct ImportOptions {
    std::string db;
    std::string file;
    std::string report;
    unsigned jobs = 0;  // 0: one per core
};

// Rows checked ahead of the unit that stores them, by workers with a
// connection each, on snapshots of the payroll. Rows of different
// employees do not see each other (every rule reads one employee's rows),
// so a row is handed to a worker once its employee's previous row is
// committed, and the check holds in the unit as long as nobody else
// committed in between (the epoch). Whatever goes wrong in a worker only
// leaves its rows to be checked in the unit itself.
class Ahead {
public:
    Ahead(const std::string& db, unsigned workers, const std::vector<std::optional<ProposedRow>>& rows)
        : rows_(rows), slots_(rows.size()) {
        for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this, db] { work(db); });
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

    bool posted(size_t r) {
        const std::lock_guard<std::mutex> hold(mutex_);
        return slots_[r].state != State::None;
    }

    void post(size_t r, uint64_t epoch) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            slots_[r].state = State::Queued;
            slots_[r].epoch = epoch;
            ++slots_[r].generation;
            queue_.push_back(r);
        }
        work_.notify_one();
    }

    // The check of row r when it was posted under this epoch, once done;
    // nullopt when it was not, or its worker could not check it.
    std::optional<CheckedAhead> take(size_t r, uint64_t epoch) {
        std::unique_lock<std::mutex> hold(mutex_);
        Slot& slot = slots_[r];
        if (slot.state == State::None) return std::nullopt;
        if (slot.epoch != epoch) {
            // Stale: still taken off, so that a worker does not waste it.
            slot.state = State::None;
            return std::nullopt;
        }
        done_.wait(hold, [&] { return slot.state == State::Done; });
        slot.state = State::None;
        return std::move(slot.result);
    }

private:
    enum class State { None, Queued, Done };
    struct Slot {
        State state = State::None;
        uint64_t epoch = 0;
        uint64_t generation = 0;  // of the last post: a check of an earlier one is dropped
        std::optional<CheckedAhead> result;
    };

    void work(const std::string& db) {
        std::unique_ptr<PayrollStore> payroll;
        try {
            payroll = store::openPayrollStore(db, store::Access::ReadOnly, writerWait());
        } catch (...) {
            // No connection: its rows are checked in the unit.
        }
        while (true) {
            size_t r = 0;
            uint64_t generation = 0;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                work_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                r = queue_.front();
                queue_.pop_front();
                if (slots_[r].state != State::Queued) continue;  // taken off meanwhile
                generation = slots_[r].generation;
            }
            std::optional<CheckedAhead> result;
            if (payroll) {
                try {
                    const std::unique_ptr<store::ReadUnit> snapshot = payroll->snapshot();
                    result = checkAhead(*snapshot, *rows_[r]);
                } catch (...) {
                    result.reset();
                }
            }
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                if (slots_[r].state == State::Queued && slots_[r].generation == generation) {
                    slots_[r].result = std::move(result);
                    slots_[r].state = State::Done;
                }
            }
            done_.notify_all();
        }
    }

    const std::vector<std::optional<ProposedRow>>& rows_;
    std::vector<Slot> slots_;
    std::deque<size_t> queue_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

using Tally = ImportTally;

// The report of `axe import --report OUT`; none without it.
class FileReport final : public ImportReport {
public:
    explicit FileReport(std::string path) : path_(std::move(path)) {}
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
};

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
    return shownValue(out, std::string::npos);
}

void printSummary(std::ostream& out, const std::string& file, const Tally& t, double seconds) {
    std::ostringstream time;
    time.imbue(std::locale::classic());
    time.setf(std::ios::fixed);
    time.precision(1);
    time << seconds;
    out << (t.stoppedAt != 0 ? "STOPPED " : "IMPORTED ") << shownPath(file) << " \u2014 " << t.rows
        << (t.rows == 1 ? " row" : " rows") << " in " << time.str() << " s\n";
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
    if (!in) throw Failure(kExitUsage, "cannot read " + shownPath(path) + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw Failure(kExitUsage, "cannot read " + shownPath(path));
    return s.str();
}

// How long one unit of an import runs before it commits and lets waiting
// writers in: long enough that a commit is a small part of it, short
// enough that a clerk's add hardly notices.
constexpr auto kUnitTime = std::chrono::milliseconds(40);

// The mark of the file moved under this run: another import of the same
// file is running, or ran meanwhile. The unit that found it is undone.
class OtherRunAhead : public std::runtime_error {
public:
    explicit OtherRunAhead(int64_t line) : std::runtime_error("another run is ahead"), line_(line) {}
    int64_t line() const { return line_; }

private:
    int64_t line_;
};

}  // namespace

int importCsv(const OpenPayroll& open, const std::string& db, unsigned jobsWanted, const std::string& bytes,
              const std::string& name, ImportReport& report, const ImportConsole& console, ImportTally& t) {
    // The whole file first: an unusable one never touches the database, and
    // the progress knows the total.
    const std::string digest = sha256Hex(bytes);
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // a byte order mark
    const std::vector<CsvRecord> records = parseCsv(text);
    if (records.empty()) throw Failure(kExitUsage, shownPath(name) + ": empty, no header line");
    const ColumnMap columns = readHeader(records.front(), name);
    const std::unique_ptr<PayrollStore> payroll = open();

    const std::optional<store::ImportMark> mark = payroll->snapshot()->importMark(digest);
    const size_t dataRows = records.size() - 1;
    if (mark && mark->finished) {
        t.alreadyImported = true;
        t.doneOn = mark->when;
        console.out << "ALREADY IMPORTED " << shownPath(name) << " \u2014 all " << dataRows
                    << (dataRows == 1 ? " row" : " rows") << " done on " << shownValue(mark->when)
                    << "; nothing to do" << (console.reportFile ? ", no report written" : "") << "\n";
        return kExitPass;
    }

    report.begin();
    auto reportLine = [&](size_t line, const char* verdict, int64_t number, const std::string& messages) {
        report.line(line, verdict, number, messages);
    };

    size_t first = 1;  // the first record this run does
    if (mark) {
        t.resumedAfter = mark->line;
        while (first < records.size() && static_cast<int64_t>(records[first].line) <= mark->line) ++first;
        t.doneBefore = first - 1;
    }
    t.rows = records.size() - first;

    // The mark as this run last committed it. Every unit checks it is
    // still so before moving it: two runs of one file never both do a row.
    int64_t marked = mark ? mark->line : 0;
    bool finishedMarked = false;
    auto moveMark = [&](store::WriteUnit& unit, int64_t line, bool finished) {
        const std::optional<store::ImportMark> now = unit.importMark(digest);
        const int64_t at = now ? now->line : 0;
        if (at != marked || (now && now->finished)) throw OtherRunAhead(at);
        unit.recordImportMark(digest, {line, finished, name, utcNow()});
    };

    Progress progress(console.err, t.rows, console.terminal);
    const std::string prefix = "axe import: " + shownPath(name) + " line ";
    const CsvRecord& header = records.front();

    // Ends the run before record `next`: what was done is summed up and
    // reported.
    auto stop = [&](size_t next, int status, std::string message) -> Failure {
        progress.finish();
        t.stoppedAt = records[std::min(next, records.size() - 1)].line;
        t.notDone = records.size() - next;
        printSummary(console.out, name, t, progress.elapsed());
        try {
            report.commit();
        } catch (const Failure& e) {
            message += "; " + std::string(e.what());
        }
        return Failure(status, message);
    };
    const std::string kept = "; the rows before it are kept, a re-run goes on from there";

    auto whereOf = [&](size_t r) {
        return shownPath(name) + " line " + std::to_string(records[r].line) + ": ";
    };
    auto aheadLine = [&](size_t r, int64_t line) {
        return whereOf(r) + "another import of this file has done line " + std::to_string(line) +
               " meanwhile; this one stops so that no row is done twice";
    };

    // A record as a proposed row; nullopt with the problem when it is bad.
    auto readRow = [&](const CsvRecord& rec, std::string& problem) -> std::optional<ProposedRow> {
        problem = rec.error;
        if (problem.empty() && rec.fields.size() != header.fields.size()) {
            problem = "has " + std::to_string(rec.fields.size()) + " fields, the header " +
                      std::to_string(header.fields.size());
        }
        if (problem.empty() && rec.controlField >= 0) {
            problem = std::string("bad ") + columnAt(columns, rec.controlField) + " \"" +
                      shownValue(rec.fields[static_cast<size_t>(rec.controlField)]) +
                      "\": holds a control character";
        }
        if (!problem.empty()) return std::nullopt;
        try {
            return parseProposedRow(fieldOf(rec, columns, kEmpleado), fieldOf(rec, columns, kAuxilio),
                                    fieldOf(rec, columns, kFIni), fieldOf(rec, columns, kCuota),
                                    fieldOf(rec, columns, kNAuxilio), fieldOf(rec, columns, kEstado));
        } catch (const Failure& e) {
            problem = e.what();
            return std::nullopt;
        }
    };

    // Every record read once: the workers check rows ahead from these.
    std::vector<std::optional<ProposedRow>> parsed(records.size());
    std::vector<std::string> problems(records.size());
    // The record of the same employee's previous row; kNone: none.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> previous(records.size(), kNone);
    {
        std::map<std::string, size_t> last;
        for (size_t k = first; k < records.size(); ++k) {
            parsed[k] = readRow(records[k], problems[k]);
            if (!parsed[k]) continue;
            auto [it, fresh] = last.try_emplace(parsed[k]->employee, k);
            if (!fresh) {
                previous[k] = it->second;
                it->second = k;
            }
        }
    }
    const unsigned jobs = jobsWanted != 0 ? jobsWanted : std::max(1u, std::thread::hardware_concurrency());
    std::optional<Ahead> ahead;
    if (jobs > 1) ahead.emplace(db, jobs, parsed);
    const size_t window = 32 * static_cast<size_t>(jobs);
    // Moves when a unit finds that another connection committed since the
    // unit before: checks ahead made before then no longer hold.
    uint64_t epoch = 0;
    std::optional<uint64_t> othersSeen;
    // Hands the rows of [from, to) whose employee's previous row is
    // committed (before `committed`) to the workers.
    auto postAhead = [&](size_t from, size_t to, size_t committed) {
        if (!ahead) return;
        for (size_t k = from; k < to && k < records.size(); ++k) {
            if (parsed[k] && !ahead->posted(k) && (previous[k] == kNone || previous[k] < committed))
                ahead->post(k, epoch);
        }
    };

    // One record done in a unit: a bad row (no row, its problem) or a decision.
    struct Done {
        size_t r = 0;
        std::optional<ProposedRow> row;
        std::string problem;
        Outcome o;
    };

    // What a committed record adds to the tally, the report and the notes.
    auto apply = [&](const Done& d) {
        const CsvRecord& rec = records[d.r];
        if (!d.row) {
            ++t.bad;
            t.badLines.push_back(rec.line);
            progress.note(shownValue(prefix + std::to_string(rec.line) + ": " + d.problem + "; row skipped",
                                     std::string::npos));
            reportLine(rec.line, "bad", 0, shownValue(d.problem, std::string::npos));
            progress.update(d.r - first + 1);
            return;
        }
        const Outcome& o = d.o;
        std::string messages;
        switch (o.verdict) {
            case Verdict::Stored:
                ++t.stored;
                break;
            case Verdict::StoredCutDown:
                ++t.cutDown;
                break;
            case Verdict::Rejected:
            case Verdict::Passed:
            case Verdict::NotValidated:  // never committed as done
                ++t.rejected;
                break;
            case Verdict::AlreadyStored:
                ++t.already;
                messages = "N_AUXILIO " + d.row->number + " is stored already; skipped";
                break;
            case Verdict::Conflict:
                ++t.bad;
                ++t.conflicts;
                t.badLines.push_back(rec.line);
                messages = "N_AUXILIO " + d.row->number + " is stored already for another row; row skipped";
                progress.note(
                    shownValue(prefix + std::to_string(rec.line) + ": " + messages, std::string::npos));
                break;
        }
        if (o.verdict == Verdict::AlreadyStored) {
            reportLine(rec.line, verdictCode(o.verdict), std::stoll(d.row->number), messages);
        } else if (o.verdict == Verdict::Conflict) {
            reportLine(rec.line, verdictCode(o.verdict), 0, messages);
        } else {
            reportLine(rec.line, verdictCode(o.verdict), o.number, messagesOf(o));
        }
        progress.update(d.r - first + 1);
    };

    // Why a run stops at a record: its exit status and its line.
    struct Stop {
        size_t at = 0;
        int status = 0;
        std::string message;
    };

    // One unit of work: the records from `from`, up to `limit` at most,
    // until the unit has run for kUnitTime. `committed` tells whether what it
    // did is committed; a unit that failed at a record past its first is
    // rolled back whole.
    struct UnitEnd {
        size_t next = 0;
        bool committed = true;
        std::optional<Stop> stop;
        std::vector<Done> done;
        std::optional<Done> notValidated;  // the record it stopped at, audited
    };
    auto runUnit = [&](size_t from, size_t limit) {
        UnitEnd u;
        u.next = from;
        std::unique_ptr<store::WriteUnit> unit;
        try {
            unit = payroll->bulkUnit();
            // Under the unit's lock: no other run moves the mark until it ends.
            const std::optional<store::ImportMark> now = unit->importMark(digest);
            const int64_t at = now ? now->line : 0;
            if (at != marked || (now && now->finished)) throw OtherRunAhead(at);
            const std::optional<uint64_t> others = unit->othersChanges();
            if (!others || !othersSeen || *others != *othersSeen) ++epoch;
            othersSeen = others;
        } catch (const OtherRunAhead& e) {
            u.stop = Stop{from, kExitDatabase, aheadLine(from, e.line())};
            return u;
        } catch (const store::StoreError& e) {
            u.stop = Stop{from, kExitDatabase, whereOf(from) + e.what() + kept};
            return u;
        }
        const auto until = std::chrono::steady_clock::now() + kUnitTime;
        std::optional<size_t> lastDecided;
        size_t k = from;
        postAhead(from, from + window, from);
        while (k < limit) {
            postAhead(k + window, k + window + 1, from);
            Done d;
            d.r = k;
            d.row = parsed[k];
            d.problem = problems[k];
            if (d.row) {
                try {
                    const std::optional<CheckedAhead> checked =
                        ahead ? ahead->take(k, epoch) : std::optional<CheckedAhead>();
                    unit->holdEmployee(d.row->employee);
                    d.o = addRowIn(*unit, *d.row, Response::Skip, checked ? &*checked : nullptr);
                } catch (const Failure& e) {
                    // A row for an employee or type the payroll does not
                    // know is bad input, like a bad field; nothing was stored.
                    if (e.status() != kExitUsage) {
                        u.committed = false;
                        u.stop = Stop{k, e.status(), whereOf(k) + e.what() + kept};
                        return u;
                    }
                    d.row.reset();
                    d.problem = e.what();
                } catch (const store::StoreError& e) {
                    u.committed = false;
                    u.stop = Stop{k, kExitDatabase, whereOf(k) + e.what() + kept};
                    return u;
                }
            }
            if (d.row && d.o.verdict == Verdict::NotValidated) {
                u.stop = Stop{k, kExitDatabase, whereOf(k) + notValidated(d.o.errors).what() + kept};
                u.notValidated = std::move(d);
                break;
            }
            if (d.row) lastDecided = k;
            u.done.push_back(std::move(d));
            ++k;
            if (std::chrono::steady_clock::now() >= until) break;
        }
        try {
            if (lastDecided) {
                const size_t last = *lastDecided;
                moveMark(*unit, static_cast<int64_t>(records[last].line), last + 1 == records.size());
            }
            unit->commit();
        } catch (const OtherRunAhead& e) {
            return UnitEnd{from, false, Stop{from, kExitDatabase, aheadLine(from, e.line())}, {}, {}};
        } catch (const store::StoreError& e) {
            if (u.notValidated && u.done.empty()) {
                u.notValidated->o.errors.push_back("audit: " + utf8ToLatin1(e.what()));
                u.stop->message = whereOf(from) + notValidated(u.notValidated->o.errors).what() + kept;
                return u;
            }
            return UnitEnd{from, false, Stop{from, kExitDatabase, whereOf(from) + e.what() + kept}, {}, {}};
        }
        u.next = k;
        if (lastDecided) {
            marked = static_cast<int64_t>(records[*lastDecided].line);
            finishedMarked = *lastDecided + 1 == records.size();
        }
        return u;
    };

    size_t r = first;
    size_t limit = records.size();
    std::optional<Stop> failedAt;  // where a rolled-back unit failed
    while (r < records.size()) {
        if (failedAt && r == failedAt->at) throw stop(r, failedAt->status, failedAt->message);
        UnitEnd u = runUnit(r, limit);
        if (u.committed) {
            std::optional<Failure> reportFailed;
            for (const Done& d : u.done) {
                try {
                    apply(d);
                } catch (const Failure& e) {
                    if (!reportFailed) reportFailed = e;
                }
            }
            if (reportFailed) throw stop(u.next, reportFailed->status(), reportFailed->what());
            if (u.notValidated) {
                try {
                    reportLine(records[u.next].line, verdictCode(Verdict::NotValidated), 0,
                               shownValue(notValidated(u.notValidated->o.errors).what(), std::string::npos));
                } catch (const Failure&) {
                    // The stop below names the database failure, the cause.
                }
            }
            if (!u.stop) payroll->yieldToWaitingWriters();
        }
        if (u.stop) {
            // Failed at a record past the first of a unit that was rolled
            // back: the records before it again, in units of their own, and
            // the run stops at it.
            if (!u.committed && u.stop->at > r) {
                failedAt = u.stop;
                limit = u.stop->at;
                continue;
            }
            throw stop(u.stop->at, u.stop->status, u.stop->message);
        }
        r = u.next;
    }
    if (failedAt) throw stop(r, failedAt->status, failedAt->message);

    // Rows that never reached a unit (bad ones at the end, or no rows at
    // all) are done too: the file is marked finished on its own.
    if (!finishedMarked) {
        const int64_t lastLine = static_cast<int64_t>(records.back().line);
        try {
            const std::unique_ptr<store::WriteUnit> unit = payroll->payrollUnit();
            moveMark(*unit, lastLine, true);
            unit->commit();
        } catch (const OtherRunAhead& e) {
            throw stop(records.size(), kExitDatabase,
                       "another import of " + shownPath(name) + " has done line " + std::to_string(e.line()) +
                           " meanwhile; this one stops so that no row is done twice");
        } catch (const store::StoreError& e) {
            throw stop(
                records.size(), kExitDatabase,
                shownPath(name) + ": " + e.what() + "; every row is done, a re-run marks the file finished");
        }
    }
    progress.finish();
    printSummary(console.out, name, t, progress.elapsed());
    report.commit();
    if (t.bad > 0) return kExitUsage;
    if (t.rejected > 0) return kExitRejected;
    return kExitPass;
}

namespace {

int runImport(const ImportOptions& opt) {
    const std::string bytes = readFile(opt.file);
    FileReport report(opt.report);
    const ImportConsole console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1, !opt.report.empty()};
    ImportTally tally;
    return importCsv(
        [&] {
            if (!opt.report.empty()) refuseUnsafeReport(opt.report, opt.db, opt.file);
            return openPayroll(opt.db, store::Access::ReadWrite);
        },
        opt.db, opt.jobs, bytes, opt.file, report, console, tally);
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
    cmd->add_option("FILE", opt->file, "CSV file, UTF-8")->required();
    cmd->add_option("--jobs", opt->jobs,
                    "rows of different employees checked ahead by this many workers, each on its own "
                    "connection; 1 checks every row in its unit (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    cmd->add_option("--report", opt->report,
                    "write a CSV report: one line per input row with its line number, verdict, stored number "
                    "and message lines (replaced whole at the end)");
    cmd->callback([opt, &status] { status = runImport(*opt); });
}

}  // namespace axe::tool
