// The import of a CSV file of proposed rows (`axe import`, POST
// /api/import): the rows of the file, each
// checked and stored as `axe add` does, in file order, so that later rows
// see the rows stored before them. Rows are committed in units of many
// (kUnitTime at most each), and waiting writers get in between units. Each
// unit also records the line it has done (AXE_IMPORTACION, by the digest
// of the file), so an interrupted import keeps every unit it committed and
// a re-run goes on after the last committed line, never doing a row twice,
// numbered or not. Workers check rows of different employees ahead on
// snapshots (see Ahead); the units store what one checking every row in
// place would.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/csv.h"
#include "app/digest.h"
#include "app/rows.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "host/common.h"
#include "store/payroll_store.h"
#include "support/latin1.h"
#include "support/trim.h"

namespace axe::app {

namespace {

// A file name or path as it may appear in a line: escaped, never cut.
std::string shownPath(const std::string& path) { return shownValue(path, std::string::npos); }

// One line of text: line breaks inside become blanks.
std::string oneLine(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return std::string(trimBlanks(s));
}

// --- columns ----------------------------------------------------------------

// DUPLICADO: "S" on a line that repeats a stored row on purpose.
enum Column { kEmpleado, kAuxilio, kFIni, kCuota, kNAuxilio, kEstado, kDuplicado, kColumns };
constexpr std::array<const char*, kColumns> kColumnNames = {"EMPLEADO",  "AUXILIO",   "F_INI",    "CUOTA",
                                                            "N_AUXILIO", "ESTADOAXE", "DUPLICADO"};
constexpr int kRequiredColumns = 4;  // the first four

// Where each known column stands in a record; -1 when absent.
using ColumnMap = std::array<int, kColumns>;

ColumnMap readHeader(const CsvRecord& header, const std::string& file) {
    const std::string where = shownPath(file) + " line " + std::to_string(header.line) + ": ";
    if (!header.error.empty()) throw Error(Error::Kind::BadInput, "csv-header", where + "bad header: " + header.error);
    if (header.controlField >= 0) {
        throw Error(Error::Kind::BadInput, "csv-header", where + "bad header: column " + std::to_string(header.controlField + 1) +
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
            throw Error(Error::Kind::BadInput, "csv-header",
                          where + "unknown column \"" + shownValue(name) +
                              "\" (known: EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO, ESTADOAXE, DUPLICADO)");
        }
        if (map[static_cast<size_t>(found)] >= 0) {
            throw Error(Error::Kind::BadInput, "csv-header", where + "column " + name + " appears twice");
        }
        map[static_cast<size_t>(found)] = static_cast<int>(i);
    }
    for (int c = 0; c < kRequiredColumns; ++c) {
        if (map[static_cast<size_t>(c)] < 0) {
            throw Error(Error::Kind::BadInput, "csv-header",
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

// --- the run -------------------------------------------------------------------

// Rows checked ahead of the unit that stores them, by workers with a
// connection each, on snapshots of the payroll. Rows of different
// employees do not see each other (every rule reads one employee's rows),
// so a row is handed to a worker once its employee's previous row is
// committed, and the check holds in the unit as long as nobody else
// committed in between (the epoch). Whatever goes wrong in a worker only
// leaves its rows to be checked in the unit itself.
class Ahead {
public:
    Ahead(const std::string& db, unsigned workers, size_t rows) : slots_(rows) {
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

    // The worker checks its own copy of the row: the run keeps a row only
    // while it is near the unit.
    void post(size_t r, uint64_t epoch, const ProposedRow& row) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            slots_[r].state = State::Queued;
            slots_[r].epoch = epoch;
            ++slots_[r].generation;
            slots_[r].row = std::make_unique<ProposedRow>(row);
            queue_.push_back(r);
            // Waking a sleeping worker costs the unit more than a check's
            // wait: one is woken only when those awake have more queued
            // than they soon take.
            wake = queue_.size() > 2 * awake_;
        }
        if (wake) work_.notify_one();
    }

    // The check of row r when it was posted under this epoch, once done;
    // null when it was not, or its worker could not check it.
    std::unique_ptr<CheckedAhead> take(size_t r, uint64_t epoch) {
        std::unique_lock<std::mutex> hold(mutex_);
        Slot& slot = slots_[r];
        if (slot.state == State::None) return nullptr;
        if (slot.epoch != epoch) {
            // Stale: still taken off, so that a worker does not waste it.
            slot.state = State::None;
            slot.row.reset();
            return nullptr;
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
        // On the heap: a slot stands for every row of the file, a row and
        // its check only for the few rows ahead of the unit.
        std::unique_ptr<ProposedRow> row;
        std::unique_ptr<CheckedAhead> result;
    };

    void work(const std::string& db) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            ++awake_;
        }
        std::unique_ptr<PayrollStore> payroll;
        try {
            payroll = store::openPayrollStore(db, store::Access::ReadOnly, writerWait());
        } catch (...) {
            // No connection: its rows are checked in the unit.
        }
        while (true) {
            size_t r = 0;
            uint64_t generation = 0;
            std::unique_ptr<ProposedRow> row;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                if (!stopping_ && queue_.empty()) {
                    --awake_;
                    work_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
                    ++awake_;
                }
                if (stopping_) return;
                r = queue_.front();
                queue_.pop_front();
                if (slots_[r].state != State::Queued || !slots_[r].row) continue;  // taken off meanwhile
                generation = slots_[r].generation;
                row = std::move(slots_[r].row);
            }
            std::unique_ptr<CheckedAhead> result;
            if (payroll) {
                try {
                    const std::unique_ptr<store::ReadUnit> snapshot = payroll->snapshot();
                    result = std::make_unique<CheckedAhead>(checkAhead(*snapshot, *row));
                    result->seen = snapshot->seenMark();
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

    std::vector<Slot> slots_;
    std::deque<size_t> queue_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    bool stopping_ = false;
    size_t awake_ = 0;  // workers not waiting for a post
    std::vector<std::thread> threads_;
};

std::string messagesOf(const Outcome& o) {
    std::string out;
    auto add = [&out](const std::string& text) {
        if (text.empty()) return;
        if (!out.empty()) out += " | ";
        out += text;
    };
    for (const auto& l : o.journal.lines) add(oneLine(latin1ToUtf8(l)));
    for (const auto& b : o.journal.boxes) add("statement error: " + oneLine(latin1ToUtf8(b.text)));
    for (const auto& w : o.journal.warnings) add("warning: " + oneLine(latin1ToUtf8(w)));
    return shownValue(out, std::string::npos);
}

// How long one unit of an import runs before it commits and lets waiting
// writers in: long enough that a commit is a small part of it, short
// enough that a clerk's add hardly notices.
constexpr auto kUnitTime = std::chrono::milliseconds(40);

// A unit that has run this long, and has checked this many rows in place
// because the same employee's row before them waits in the unit, ends
// before the next such row: each costs the unit several times a row
// checked ahead, and after the commit a worker checks it ahead with the
// rows after it. Where employees seldom repeat, units run their time.
constexpr auto kShortestUnit = std::chrono::milliseconds(10);
constexpr size_t kMostCheckedInPlace = 4;

// The workers an import on a database server starts unless told otherwise.
constexpr unsigned kMostServerJobs = 4;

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

namespace {

void importRows(const OpenPayroll& open, const std::string& db, unsigned jobsWanted, const std::string& bytes,
                const std::string& name, const CsvFormat& format, ImportSink& report, ImportTally& t,
                const Importer& by) {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The whole file first: an unusable one never touches the database, and
    // the progress knows the total.
    const std::string digest = sha256Hex(bytes);
    std::string converted;
    const std::string_view text = csvText(bytes, name, format, converted);
    const CsvDialect dialect = format.dialect.value_or(detectDialect(text));
    t.dialect = dialectName(dialect);
    // Where each record starts, not the records: a record is read again
    // from its place when it is near the unit, so that a run holds the
    // rows it works on, not the file's.
    const char separator = dialect == CsvDialect::EsCo ? ';' : ',';
    struct Place {
        size_t at, readerLine;  // where a reader stood before the record
        size_t line;            // where the record starts
    };
    std::vector<Place> records;
    CsvRecord header;
    {
        CsvReader reader(text, separator);
        CsvRecord rec;
        for (size_t at = reader.at(), from = reader.line(); reader.next(rec); at = reader.at(), from = reader.line()) {
            records.push_back({at, from, rec.line});
            if (records.size() == 1) header = std::move(rec);
        }
    }
    if (records.empty()) throw Error(Error::Kind::BadInput, "csv-empty", shownPath(name) + ": empty, no header line");
    const ColumnMap columns = readHeader(header, name);
    auto recordAt = [&](size_t k) {
        CsvRecord rec;
        CsvReader(text, separator, records[k].at, records[k].readerLine).next(rec);
        return rec;
    };
    const std::unique_ptr<PayrollStore> payroll = open();
    // The units commit one after the other on this connection: the log's
    // copying into the file goes on beside them, not inside their commits.
    payroll->checkpointApart();
    const Actor actor = by.actor(*payroll);
    if (by.historical) {
        requireRole(actor, Role::Admin, "a historical import");
    } else {
        requireRole(actor, Role::Clerk, "importing rows");
    }

    const std::optional<store::ImportMark> mark = payroll->snapshot()->importMark(digest);
    t.fileRows = records.size() - 1;
    if (mark && mark->finished) {
        t.alreadyImported = true;
        t.doneOn = mark->when;
        return;
    }

    report.begin();
    auto reportLine = [&](size_t line, const char* verdict, int64_t number, const std::string& messages,
                          const std::string& reason = {}) { report.line(line, verdict, number, messages, reason); };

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

    report.started(t.rows);
    t.summed = true;
    const std::string prefix = "axe import: " + shownPath(name) + " line ";

    // Ends the run before record `next`: what was done is summed up and
    // reported.
    auto stop = [&](size_t next, const Error& why) -> Error {
        report.finished();
        t.stoppedAt = records[std::min(next, records.size() - 1)].line;
        t.notDone = records.size() - next;
        t.seconds = elapsed();
        try {
            report.commit();
        } catch (const Error& e) {
            return Error(why.kind(), why.code(), std::string(why.what()) + "; " + e.what());
        }
        return why;
    };
    auto stopped = [](const std::string& message) {
        return Error(Error::Kind::Database, "import-stopped", message);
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
    auto readRow = [&](const CsvRecord& rec, std::string& problem, std::string& code) -> std::optional<ProposedRow> {
        problem = rec.error;
        code = problem.empty() ? "" : "csv";
        if (problem.empty() && rec.fields.size() != header.fields.size()) {
            code = "fields";
            problem = "has " + std::to_string(rec.fields.size()) + " fields, the header " +
                      std::to_string(header.fields.size());
        }
        if (problem.empty() && rec.controlField >= 0) {
            code = "field-control";
            problem = std::string("bad ") + columnAt(columns, rec.controlField) + " \"" +
                      shownValue(rec.fields[static_cast<size_t>(rec.controlField)]) +
                      "\": holds a control character";
        }
        if (!problem.empty()) return std::nullopt;
        const std::string amountText = fieldOf(rec, columns, kCuota);
        const std::optional<std::string> amount = plainAmount(dialect, amountText);
        if (!amount) {
            problem = "bad CUOTA \"" + shownValue(amountText) + "\": not an amount as es-CO writes it (2.500.000,00)";
            code = "amount-format";
            return std::nullopt;
        }
        try {
            ProposedRow row = parseProposedRow(fieldOf(rec, columns, kEmpleado), fieldOf(rec, columns, kAuxilio),
                                               dialectDate(dialect, fieldOf(rec, columns, kFIni)), *amount,
                                               fieldOf(rec, columns, kNAuxilio), fieldOf(rec, columns, kEstado),
                                               LineBreaks::Kept);
            checkNewRow(actor, row, by.historical);
            const std::string duplicate(trimBlanks(fieldOf(rec, columns, kDuplicado)));
            if (!duplicate.empty() && duplicate != "S" && duplicate != "N") {
                throw Error(Error::Kind::BadInput, "field-format",
                            "bad DUPLICADO \"" + shownValue(duplicate) + "\": S (a repeated row on purpose) or N");
            }
            row.duplicateOk = by.duplicateOk || duplicate == "S";
            row.enteredBy = actor.name;
            row.action = by.historical ? "import-historical" : "import";
            return std::optional<ProposedRow>(std::move(row));
        } catch (const Error& e) {
            problem = e.what();
            code = e.code();
            return std::nullopt;
        }
    };

    // A record as a row, read when it is near the unit and let go once it
    // is done; the workers check rows ahead from their own copies.
    struct Parsed {
        std::optional<ProposedRow> row;
        std::string problem, code;
    };
    std::vector<std::unique_ptr<Parsed>> parsed(records.size());
    auto parsedAt = [&](size_t k) -> const Parsed& {
        if (!parsed[k]) {
            auto p = std::make_unique<Parsed>();
            p->row = readRow(recordAt(k), p->problem, p->code);
            parsed[k] = std::move(p);
        }
        return *parsed[k];
    };
    // The record of the same employee's previous row; kNone: none. Every
    // row read once for it, in order, and not kept.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> previous(records.size(), kNone);
    if (first < records.size()) {
        std::map<std::string, size_t> last;
        CsvReader reader(text, separator, records[first].at, records[first].readerLine);
        CsvRecord rec;
        std::string problem, code;
        for (size_t k = first; k < records.size() && reader.next(rec); ++k) {
            const std::optional<ProposedRow> row = readRow(rec, problem, code);
            if (!row) continue;
            auto [it, fresh] = last.try_emplace(row->employee, k);
            if (!fresh) {
                previous[k] = it->second;
                it->second = k;
            }
        }
    }
    // Each worker is a connection of its own: on a server shared by a
    // payroll office a few of them keep up with the units.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = jobsWanted != 0 ? jobsWanted
                          : store::isPostgresUri(db) ? std::min(cores, kMostServerJobs)
                                                     : cores;
    // Checks ahead hold either while nobody else committed between two
    // units (othersChanges: SQLite, where a unit locks out every other
    // writer), or row by row while nobody else committed since the check's
    // snapshot (marksSnapshots: PostgreSQL, where clerks of other employees
    // commit while a unit is open).
    const bool byMark = payroll->marksSnapshots();
    // Started by the first unit, once the database says it can tell
    // whether another connection wrote: without that no check ahead could
    // hold, and the workers would only load it.
    std::optional<Ahead> ahead;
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
            if (ahead->posted(k) || (previous[k] != kNone && previous[k] >= committed)) continue;
            const Parsed& p = parsedAt(k);
            if (p.row) ahead->post(k, epoch, *p.row);
        }
    };

    // One record done in a unit: a bad row (no row, its problem) or a decision.
    struct Done {
        size_t r = 0;
        std::optional<ProposedRow> row;
        std::string problem, problemCode;  // the error's code, for a front to say it in its words
        Outcome o;
    };

    // What a committed record adds to the tally, the report and the notes.
    auto apply = [&](const Done& d) {
        const Place& rec = records[d.r];
        if (!d.row) {
            ++t.bad;
            t.badLines.push_back(rec.line);
            report.note(shownValue(prefix + std::to_string(rec.line) + ": " + d.problem + "; row skipped",
                                   std::string::npos));
            reportLine(rec.line, "bad", 0, shownValue(d.problem, std::string::npos), d.problemCode);
            report.progress(d.r - first + 1);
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
                report.note(
                    shownValue(prefix + std::to_string(rec.line) + ": " + messages, std::string::npos));
                break;
            case Verdict::Duplicate:
                ++t.bad;
                ++t.duplicates;
                t.badLines.push_back(rec.line);
                messages = "the same row is stored as N " + std::to_string(o.duplicateOf) +
                           "; row skipped (a column DUPLICADO with S stores it anyway)";
                report.note(
                    shownValue(prefix + std::to_string(rec.line) + ": " + messages, std::string::npos));
                break;
        }
        if (o.verdict == Verdict::AlreadyStored) {
            reportLine(rec.line, verdictCode(o.verdict), std::stoll(d.row->number), messages);
        } else if (o.verdict == Verdict::Conflict || o.verdict == Verdict::Duplicate) {
            reportLine(rec.line, verdictCode(o.verdict), 0, messages,
                       o.verdict == Verdict::Duplicate ? "duplicate" : "number-taken");
        } else {
            reportLine(rec.line, verdictCode(o.verdict), o.number, messagesOf(o));
        }
        report.progress(d.r - first + 1);
    };

    // Why a run stops at a record: its exit status and its line.
    struct Stop {
        size_t at = 0;
        Error error;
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
            const std::optional<uint64_t> others = byMark ? std::nullopt : unit->othersChanges();
            if (!byMark && (!others || !othersSeen || *others != *othersSeen)) ++epoch;
            othersSeen = others;
            if ((others || byMark) && jobs > 1 && !ahead) ahead.emplace(db, jobs, records.size());
        } catch (const OtherRunAhead& e) {
            u.stop = Stop{from, stopped(aheadLine(from, e.line()))};
            return u;
        } catch (const store::StoreError& e) {
            const Error why = storeFailure(e);
            u.stop = Stop{from, Error(why.kind(), why.code(), whereOf(from) + e.what() + kept)};
            return u;
        }
        const auto begun = std::chrono::steady_clock::now();
        const auto until = begun + kUnitTime;
        std::optional<size_t> lastDecided;
        size_t k = from;
        postAhead(from, from + window, from);
        size_t inPlace = 0;  // rows checked in place for a row before them in this unit
        while (k < limit) {
            if (ahead && previous[k] != kNone && previous[k] >= from) {
                if (inPlace >= kMostCheckedInPlace && std::chrono::steady_clock::now() >= begun + kShortestUnit)
                    break;
                ++inPlace;
            }
            postAhead(k + window, k + window + 1, from);
            Done d;
            d.r = k;
            const Parsed& p = parsedAt(k);
            d.row = p.row;
            d.problem = p.problem;
            d.problemCode = p.code;
            if (d.row) {
                try {
                    std::unique_ptr<CheckedAhead> checked = ahead ? ahead->take(k, epoch) : nullptr;
                    unit->holdEmployee(d.row->employee);
                    // Under the employee's lock: a clerk of the employee
                    // who committed since the check shows here.
                    if (checked && byMark && unit->othersCommittedSince(checked->seen)) checked.reset();
                    d.o = addRowIn(*unit, *d.row, checked.get());
                    // Its audit is written: the working waits with the unit for nothing.
                    d.o.working.dropValues();
                } catch (const Error& e) {
                    // A row for an employee or type the payroll does not
                    // know is bad input, like a bad field; nothing was stored.
                    if (e.kind() != Error::Kind::BadInput) {
                        u.committed = false;
                        u.stop = Stop{k, Error(e.kind(), e.code(), whereOf(k) + e.what() + kept)};
                        return u;
                    }
                    d.row.reset();
                    d.problem = e.what();
                    d.problemCode = e.code();
                } catch (const store::StoreError& e) {
                    u.committed = false;
                    const Error why = storeFailure(e);
                    u.stop = Stop{k, Error(why.kind(), why.code(), whereOf(k) + e.what() + kept)};
                    return u;
                }
            }
            if (d.row && d.o.verdict == Verdict::NotValidated) {
                u.stop = Stop{k, Error(Error::Kind::Database, "not-validated",
                                       whereOf(k) + notValidated(d.o.journal.errors).what() + kept)};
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
            return UnitEnd{from, false, Stop{from, stopped(aheadLine(from, e.line()))}, {}, {}};
        } catch (const store::StoreError& e) {
            if (u.notValidated && u.done.empty()) {
                u.notValidated->o.journal.error("audit: " + utf8ToLatin1(e.what()));
                u.stop->error = Error(Error::Kind::Database, "not-validated",
                                      whereOf(from) + notValidated(u.notValidated->o.journal.errors).what() + kept);
                return u;
            }
            const Error why = storeFailure(e);
            return UnitEnd{from, false, Stop{from, Error(why.kind(), why.code(), whereOf(from) + e.what() + kept)},
                           {}, {}};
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
        if (failedAt && r == failedAt->at) throw stop(r, failedAt->error);
        UnitEnd u = runUnit(r, limit);
        if (u.committed) {
            std::optional<Error> reportFailed;
            for (const Done& d : u.done) {
                try {
                    apply(d);
                } catch (const Error& e) {
                    if (!reportFailed) reportFailed = e;
                }
                parsed[d.r].reset();  // done: read again only by a re-run
            }
            if (reportFailed) throw stop(u.next, *reportFailed);
            if (u.notValidated) {
                try {
                    reportLine(records[u.next].line, verdictCode(Verdict::NotValidated), 0,
                               shownValue(notValidated(u.notValidated->o.journal.errors).what(), std::string::npos));
                } catch (const Error&) {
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
            throw stop(u.stop->at, u.stop->error);
        }
        r = u.next;
    }
    if (failedAt) throw stop(r, failedAt->error);

    // Rows that never reached a unit (bad ones at the end, or no rows at
    // all) are done too: the file is marked finished on its own.
    if (!finishedMarked) {
        const int64_t lastLine = static_cast<int64_t>(records.back().line);
        try {
            const std::unique_ptr<store::WriteUnit> unit = payroll->payrollUnit();
            moveMark(*unit, lastLine, true);
            unit->commit();
        } catch (const OtherRunAhead& e) {
            throw stop(records.size(), stopped(
                       "another import of " + shownPath(name) + " has done line " + std::to_string(e.line()) +
                           " meanwhile; this one stops so that no row is done twice"));
        } catch (const store::StoreError& e) {
            const Error why = storeFailure(e);
            throw stop(records.size(),
                       Error(why.kind(), why.code(),
                             shownPath(name) + ": " + e.what() +
                                 "; every row is done, a re-run marks the file finished"));
        }
    }
    report.finished();
    t.seconds = elapsed();
    report.commit();
}

}  // namespace

void importCsv(const OpenPayroll& open, const std::string& db, unsigned jobs, const std::string& bytes,
               const std::string& name, ImportSink& sink, ImportTally& tally, const Importer& by,
               const CsvFormat& format) {
    storeCall([&] { importRows(open, db, jobs, bytes, name, format, sink, tally, by); });
}

ImportResult importResult(const ImportTally& t) {
    if (t.bad > 0) return ImportResult::SomeBad;
    if (t.rejected > 0) return ImportResult::SomeRejected;
    return ImportResult::Clean;
}

}  // namespace axe::app
