/*
 * Serves the reads and writes of a payroll over one SQLite connection. The store opens the
 * database and hands out units, each one a transaction: a snapshot that only reads, or a writer
 * whose changes last once commit is called. Units borrow the connection and what the store has
 * learned about its tables, so the store must outlive them and have one open at a time. Entries
 * hold their codes in Latin-1 while the database holds UTF-8. On request, a thread with its own
 * connection copies the write-ahead log, taking turns with the writer's commits.
 */
#include "store/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "db/sqlite/sqlite_db.h"
#include "host/sqlite/sqlite_host.h"
#include "store/sqlite/import_marks.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/store_error.h"
#include "store/sqlite/writer_gate.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::store {

// Sorts a failed statement into the kinds a caller can act on, with Io for whatever has no case of
// its own.
StoreError storeErrorOf(const sqlite::Error& e) {
    StoreError::Kind kind = StoreError::Kind::Io;
    // SQLite's extended codes keep the primary code in their low byte. A broken UNIQUE constraint
    // is 2067, which is 8 * 256 + 19, and the mask leaves 19, SQLITE_CONSTRAINT. Without the mask
    // such codes would fall through to Io.
    switch (e.code() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            kind = StoreError::Kind::Busy;
            break;
        case SQLITE_CONSTRAINT:
            kind = StoreError::Kind::Constraint;
            break;
        case SQLITE_NOTADB:
            kind = StoreError::Kind::NotOurs;
            break;
        default:
            break;
    }
    return StoreError(kind, std::string("database error: ") + e.what());
}

// Maps the reasons for a failed open or init to the store's kinds. Unmarked, non-empty and wrongly
// shaped databases all become NotOurs, and the message alone tells them apart. It is passed on
// without a prefix.
StoreError storeErrorOf(const schema::OpenError& e) {
    using K = schema::OpenError::Kind;
    // The switch has no default, so a compiler can warn about a Kind without a case; such a kind
    // would be reported as Io.
    StoreError::Kind kind = StoreError::Kind::Io;
    switch (e.kind()) {
        case K::Missing:
            kind = StoreError::Kind::NotFound;
            break;
        case K::NotMarked:
        case K::NotEmpty:
        case K::BadSchema:
            kind = StoreError::Kind::NotOurs;
            break;
        case K::Locked:
            kind = StoreError::Kind::Busy;
            break;
        case K::CannotOpen:
            kind = StoreError::Kind::Io;
            break;
    }
    return StoreError(kind, e.what());
}

namespace {

namespace fs = std::filesystem;

// The largest entry number the 12 characters of AXE:N_AUXILIO hold.
constexpr int64_t kMaxNumber = 999'999'999'999;

// COALESCE turns the NULL of an empty table into 0, so the first number given is 1. The
// parentheses make it a scalar subquery, which can stand alone after SELECT or as the last column
// behind kProbeReads.
constexpr const char* kLargestNumber = "(SELECT COALESCE(MAX(N_AUXILIO), 0) FROM AXE)";
// With two arguments MAX is SQLite's scalar function, which yields NULL when either argument is
// NULL, hence a COALESCE around each. With 41 the largest in AXE and 57 the largest voided, it
// gives 57. It names AXE_ANULADO, so it can be prepared only once that table exists.
constexpr const char* kLargestNumberOrVoided =
    "MAX(COALESCE((SELECT MAX(N_AUXILIO) FROM AXE), 0), COALESCE((SELECT MAX(N_AUXILIO) FROM AXE_ANULADO), 0))";
// Ends in a comma because one of the two number expressions above completes it. probeRow reads the
// columns by position: employee, auxilio type, largest number.
constexpr const char* kProbeReads =
    "SELECT EXISTS (SELECT 1 FROM EMP WHERE EMPLEADO = ?1), EXISTS (SELECT 1 FROM AXT WHERE AUXILIO = ?2), ";

// Voided rows: AXE's columns, then who voided the row, when and why.
constexpr const char* kArchiveTable =
    "CREATE TABLE IF NOT EXISTS AXE_ANULADO(N_AUXILIO INTEGER PRIMARY KEY, EMPLEADO TEXT, AUXILIO TEXT, F_INI TEXT, "
    "CUOTA_PERMITIDA REAL, CUOTA REAL, TASAMONEDA REAL, VLRMONEDA REAL, ESTADOAXE TEXT, ANULADO_POR TEXT, "
    "FECHA_ANULACION TEXT, MOTIVO TEXT)";

// The table that tells a demo payroll from any other.
constexpr std::string_view kDemoTable = "AXE_DEMO";

std::string utf8(std::string_view latin1) { return latin1ToUtf8(latin1); }

// Reads the digits at the front and stops at the first other character: "000120" gives 120. The
// result of from_chars is not looked at, so text that does not begin with a number, or one too
// large for int64_t, leaves v at 0.
int64_t numberOf(std::string_view digits) {
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

// Inserts a record as one row of its table, column by column in field
// order: texts without their trailing blanks, dates in the stored form.
template <class Record>
void insertRecord(sqlite::Db& db, std::string_view table, Record record) {
    // The fields are gone through twice: once to count them, so that the placeholders can be
    // written, and once to bind them. Three fields give VALUES(?1, ?2, ?3). The insert names no
    // columns, so the table must have exactly as many as the record has fields, in the same order.
    int columns = 0;
    forEachField(record, [&](std::string_view, auto&) { ++columns; });
    std::string sql = "INSERT INTO " + std::string(table) + " VALUES(";
    for (int i = 1; i <= columns; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    auto st = db.prepare(sql + ")");
    int index = 0;
    forEachField(record, [&](std::string_view, auto& field) {
        using T = std::decay_t<decltype(field)>;
        ++index;
        // The choice is made at compile time for each field's type, so a branch is compiled only
        // for fields that have the members it uses. A field that is neither a double nor a Date
        // must offer trimmed().
        if constexpr (std::is_same_v<T, double>) {
            st.bind(index, field);
        } else if constexpr (std::is_same_v<T, Date>) {
            st.bind(index, dateText(field.day));
        } else {
            st.bind(index, utf8(field.trimmed()));
        }
    });
    st.step();
}

// A master row's value as SQLite holds it: dates as YYYYMMDD texts,
// numbers as reals.
void bindMaster(sqlite::Statement& st, int index, const MasterColumn& c, const std::optional<std::string>& v) {
    // A missing value is stored as NULL whatever the column's type, which masterRowOf turns back
    // into a missing value. An empty text is a different value and keeps its own form.
    if (!v) {
        st.bindNull(index);
        return;
    }
    switch (c.type) {
        case ColumnType::Date:
            st.bind(index, dateText(parseIsoDate(*v).value_or(0)));
            return;
        case ColumnType::Money:
        case ColumnType::Real:
            // std::stod throws when the text does not start with a number, so amounts and rates
            // must be numeric text by the time they get here.
            st.bind(index, std::stod(*v));
            return;
        case ColumnType::Text:
            st.bind(index, std::string_view(*v));
            return;
    }
}

// The reverse of bindMaster: builds the texts of a row from the columns of a SELECT that lists
// them in the order of t.columns. Dates come back in ISO form and numbers as realText writes them,
// and putMasterRow compares rows in that form.
MasterRow masterRowOf(const sqlite::Statement& st, const MasterTable& t) {
    MasterRow row;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const int col = static_cast<int>(i);
        if (st.columnType(col) == sqlite::Statement::Type::Null) {
            row.emplace_back(std::nullopt);
            continue;
        }
        switch (t.columns[i].type) {
            case ColumnType::Date: {
                const std::string text = st.columnText(col);
                const auto day = parseStoredDate(text);
                // A stored date that cannot be parsed is handed over as it stands, so that a
                // listing shows what the database holds instead of a made-up day.
                row.emplace_back(day ? isoDate(*day) : text);
                break;
            }
            case ColumnType::Money:
            case ColumnType::Real:
                row.emplace_back(realText(st.columnDouble(col)));
                break;
            case ColumnType::Text:
                row.emplace_back(st.columnText(col));
                break;
        }
    }
    return row;
}

// The store's host: the SQLite host of the unit's connection.
class UnitHost final : public PayrollHost {
public:
    // The base class is initialised first, while host still owns the object, and the pointer moves
    // into host_ afterwards. The object itself stays at its address, so a reference taken by the
    // base still points at it.
    explicit UnitHost(std::unique_ptr<SqliteHost> host) : PayrollHost(*host), host_(std::move(host)) {}

    bool loadSystemValues() override { return host_->loadSystemValues(); }
    HostJournal& journal() override { return host_->journal(); }
    const HostJournal& journal() const override { return host_->journal(); }

private:
    std::unique_ptr<SqliteHost> host_;
};

// Pages of log after which a writer with a checkpointer beside it still
// checkpoints at its commit (the default for others is 1,000).
constexpr int kLongLog = 4'000;

// Copies the log of a database in WAL mode into its file every little
// while, on a connection of its own, so that the writer that asked for it
// commits without doing so itself. A passive checkpoint waits for nobody
// and stops where a reader still needs the log, as the writer's own would.
class Checkpointer {
public:
    // Throws sqlite::Error when the database cannot be read from a
    // connection of its own; nothing is started then.
    explicit Checkpointer(const std::string& path) : db_(sqlite::Db::open(path)) {
        // A connection learns that the database keeps a log at its first
        // read; until then a checkpoint has nothing to copy.
        sqlite::Statement first = db_.prepare("SELECT count(*) FROM sqlite_schema");
        first.step();
        // A SELECT that has not been run to its end keeps a read transaction open, and SQLite does
        // not checkpoint on a connection that is inside one. The statement is therefore dropped
        // before the thread begins.
        first = sqlite::Statement();
        // Started last, when the members that run() uses are ready and nothing after it in the
        // constructor can throw. From here on only the thread uses db_.
        thread_ = std::thread([this] { run(); });
    }
    // Stops the thread and waits for it, which includes a checkpoint under way. The members are
    // destroyed after this body, so the thread must have ended by then.
    ~Checkpointer() {
        {
            // stop_ is set with the mutex held because run() tests it under the same mutex. Set
            // without it, the change could fall between that test and the start of the wait, and
            // the wake-up would be lost. The lock is let go before the join, since run() needs the
            // mutex to return from its wait.
            const std::lock_guard<std::mutex> lock(turn_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The thread holds this object's address, so the object may be neither copied nor moved;
    // declaring the copy operations deleted rules out both.
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Held by the writer's commits: the checkpoint a long log makes the
    // commit do then finds no checkpoint of ours under way (it would give
    // up), and copies what is left, so that the next unit writes the log
    // from its start again.
    std::mutex& turn() { return turn_; }

private:
    // The pause is counted from the end of one checkpoint to the start of the next, so slow
    // checkpoints do not pile up.
    static constexpr auto kEvery = std::chrono::milliseconds(20);

    // Checkpoints with the turn held, waits with it let go.
    void run() {
        // The lock is held all the way through the loop except inside wait_for, which releases it
        // while waiting. That is the gap in which a commit can take the turn.
        std::unique_lock<std::mutex> lock(turn_);
        // wait_for returns the value of the predicate: false when the time has passed, which leads
        // to a checkpoint, and true once stop_ is set, which ends the loop. A spurious wake-up
        // tests the predicate and goes on waiting. In the call, the null name stands for every
        // attached database, and the two null pointers decline the page counts.
        while (!wake_.wait_for(lock, kEvery, [&] { return stop_; })) {
            // A checkpoint that cannot go on (busy, locked) is tried again
            // at the next turn; the log is the database's meanwhile.
            sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
    }

    sqlite::Db db_;
    std::mutex turn_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Which tables a connection has found, while the schema's version (which
// every table made or dropped, on any connection, moves) is the one they
// were found under.
struct KnownTables {
    // -1 means that no version has been read, so the first one that hasTable reads differs from it
    // and starts the map afresh.
    int64_t schemaVersion = -1;
    // Holds the tables looked for and not found as well, as false, so that a missing table is not
    // searched for again. std::less<> lets a string_view be looked up without building a string.
    std::map<std::string, bool, std::less<>> present;
};

// Every unit over one connection. SQLite locks the whole database, so a
// unit of one employee and a unit of the payroll are the same: an
// immediate transaction, begun at the writer gate so that an import
// running meanwhile lets it in between its rows. A database with finer
// locks (e.g. a transaction-scoped advisory lock on the employee on
// PostgreSQL) would take only the employee's, and draw entry numbers from
// a sequence instead of MAX + 1.
class SqliteUnit final : public WriteUnit {
public:
    // Snapshot only reads. The other two write and differ in one step: CheckAndStore makes the
    // audit table at once, while Payroll leaves that to the first method that needs it.
    enum class Kind { Snapshot, CheckAndStore, Payroll };

    // Begins the transaction, so the unit is open as soon as it exists. The flags, the table map
    // and the checkpointer are references into the store: what one unit finds out, the next one
    // already knows.
    SqliteUnit(sqlite::Db& db, Kind kind, bool& auditReady, bool& dated, KnownTables& tables,
               const std::unique_ptr<Checkpointer>& checkpointer)
        : db_(db), auditReady_(auditReady), dated_(dated), tables_(tables), checkpointer_(checkpointer) {
        guarded([&] {
            if (kind == Kind::Snapshot) {
                // A deferred transaction takes no lock at its beginning. Its view of the data is
                // fixed by its first read and stays the same for the reads that follow, whatever
                // other connections commit meanwhile.
                snapshot_.emplace(db_, sqlite::Transaction::Mode::Deferred);
                return;
            }
            // The writer comes before ensureAudit, so that a table or column added there belongs
            // to this unit's transaction.
            writer_.emplace(db_);
            // Older databases take the audit table (and its later columns)
            // before anything reads it.
            if (kind == Kind::CheckAndStore) ensureAudit();
        });
        // Asked again while it does not: a writer may bring it up meanwhile.
        if (!dated_) dated_ = guarded([&] { return hasTable("AXE_VIGENCIA"); });
    }

    // Gives the number after the largest one used, without reserving it. In a writing unit the
    // lock keeps other connections from storing an entry before the commit, so the number stays
    // free; from a snapshot it is only a forecast.
    int64_t nextFreeNumber() override {
        return guarded([&] {
            sqlite::CachedUse st(db_.cached(numberStatement(false)));
            return numberAfter(st->step() ? st->columnInt(0) : 0);
        });
    }

    // A check's first reads in one statement: every check and every add
    // asks them.
    RowProbe probeRow(std::string_view employee, std::string_view auxilio) override {
        // The three answers come from one row of one statement and so describe the same state.
        // numberAfter throws when the numbers are used up, and then the whole probe fails, even
        // for a caller that wanted only the employee.
        return guarded([&] {
            sqlite::CachedUse st(db_.cached(numberStatement(true)));
            st->bind(1, utf8(employee)).bind(2, utf8(auxilio));
            RowProbe p;
            const bool row = st->step();
            p.employee = row && st->columnInt(0) != 0;
            p.auxilio = row && st->columnInt(1) != 0;
            p.next = numberAfter(row ? st->columnInt(2) : 0);
            return p;
        });
    }

    // Tells whether an entry number is unused, holds this very row, or holds a different one. The
    // amount also matches when the audit has it as proposed: a row proposed at 500 and stored cut
    // down to 300 is still ThisRow when 500 is proposed again. The state is not compared.
    StoredAs storedAs(int64_t number, const ProposedRow& row) override {
        return guarded([&] {
            // A snapshot of a database whose audit table is not made yet
            // has no installment that was cut down.
            if (writer_) ensureAudit();
            // SQLite refuses to prepare a statement that names a missing table, so a snapshot must
            // ask before it picks the longer text. A writer has just made sure of the table.
            const bool audited = writer_.has_value() || hasTable("AXE_AUDITORIA");
            sqlite::CachedUse st(db_.cached(
                audited ? "SELECT EMPLEADO = ?2 AND AUXILIO = ?3 AND F_INI = ?4 AND (CUOTA = ?5 OR EXISTS("
                          "SELECT 1 FROM AXE_AUDITORIA WHERE AXE_AUDITORIA.N_AUXILIO = AXE.N_AUXILIO AND "
                          "AXE_AUDITORIA.CUOTA = ?5 AND AXE_AUDITORIA.VEREDICTO IN ('stored', "
                          "'stored-cut-down'))) "
                          "FROM AXE WHERE N_AUXILIO = ?1"
                        : "SELECT EMPLEADO = ?2 AND AUXILIO = ?3 AND F_INI = ?4 AND CUOTA = ?5 "
                          "FROM AXE WHERE N_AUXILIO = ?1"));
            st->bind(1, number)
                .bind(2, utf8(row.employee))
                .bind(3, utf8(row.auxilio))
                .bind(4, dateText(row.start))
                .bind(5, row.amount);
            // The comparisons stand in the SELECT list, not in WHERE, which keeps two cases apart:
            // no result row means that the number is free, and a result of 0 means that it is
            // taken by another row.
            if (!st->step()) return StoredAs::Nothing;
            return st->columnInt(0) != 0 ? StoredAs::ThisRow : StoredAs::AnotherRow;
        });
    }

    // Finds a stored entry equal to the proposed one when no number is known, with the same rule
    // for amounts that were cut down as storedAs. Of several equal entries the lowest number is
    // returned. 0 means none, which cannot be confused with a number given here, since those start
    // at 1.
    int64_t duplicateOf(const ProposedRow& row) override {
        return guarded([&]() -> int64_t {
            if (writer_) ensureAudit();
            const bool audited = writer_.has_value() || hasTable("AXE_AUDITORIA");
            sqlite::CachedUse st(db_.cached(
                audited ? "SELECT N_AUXILIO FROM AXE WHERE EMPLEADO = ?1 AND AUXILIO = ?2 AND F_INI = ?3 AND (CUOTA = ?4 "
                          "OR EXISTS(SELECT 1 FROM AXE_AUDITORIA WHERE AXE_AUDITORIA.N_AUXILIO = AXE.N_AUXILIO AND "
                          "AXE_AUDITORIA.CUOTA = ?4 AND AXE_AUDITORIA.VEREDICTO IN ('stored', 'stored-cut-down'))) "
                          "ORDER BY N_AUXILIO LIMIT 1"
                        : "SELECT N_AUXILIO FROM AXE WHERE EMPLEADO = ?1 AND AUXILIO = ?2 AND F_INI = ?3 AND CUOTA = ?4 "
                          "ORDER BY N_AUXILIO LIMIT 1"));
            st->bind(1, utf8(row.employee)).bind(2, utf8(row.auxilio)).bind(3, dateText(row.start)).bind(4, row.amount);
            return st->step() ? st->columnInt(0) : 0;
        });
    }

    bool hasEmployee(std::string_view employee) override {
        return hasRow("SELECT 1 FROM EMP WHERE EMPLEADO = ?1", employee);
    }

    bool hasAuxilioType(std::string_view auxilio) override {
        return hasRow("SELECT 1 FROM AXT WHERE AUXILIO = ?1", auxilio);
    }

    // Lists an employee's entries by number. Codes are converted back to Latin-1, and a start date
    // that cannot be parsed reads as day 0.
    std::vector<StoredRow> rowsOf(std::string_view employee) override {
        return guarded([&] {
            auto st = db_.prepare(
                "SELECT N_AUXILIO, AUXILIO, F_INI, CUOTA, ESTADOAXE, CUOTA_PERMITIDA, TASAMONEDA, VLRMONEDA FROM AXE "
                "WHERE EMPLEADO = ?1 ORDER BY N_AUXILIO");
            st.bind(1, utf8(employee));
            std::vector<StoredRow> rows;
            while (st.step()) {
                StoredRow r;
                r.number = st.columnInt(0);
                r.auxilio = utf8ToLatin1(st.columnText(1));
                r.start = parseStoredDate(st.columnText(2)).value_or(0);
                r.installment = st.columnDouble(3);
                r.state = utf8ToLatin1(st.columnText(4));
                r.allowed = st.columnDouble(5);
                r.rate = st.columnDouble(6);
                r.converted = st.columnDouble(7);
                rows.push_back(std::move(r));
            }
            return rows;
        });
    }

    // Each filter is switched off by its empty value: '' for the texts and 0 for the year. A row
    // must pass all those that are set. The fields that the SELECT does not ask for (allowed, rate
    // and converted) keep their defaults.
    std::vector<ListedRow> listRows(const RowFilter& f) override {
        return guarded([&] {
            auto st = db_.prepare(
                "SELECT EMPLEADO, N_AUXILIO, AUXILIO, F_INI, CUOTA, ESTADOAXE FROM AXE WHERE (?1 = '' OR EMPLEADO = "
                "?1) AND (?2 = '' OR AUXILIO = ?2) AND (?3 = '' OR ESTADOAXE = ?3) AND (?4 = 0 OR substr(F_INI, 1, "
                "4) = printf('%04d', ?4)) ORDER BY N_AUXILIO");
            // The year is compared as text with the first four characters of the stored date: 2024
            // becomes '2024' and matches '20240301'.
            st.bind(1, utf8(f.employee)).bind(2, utf8(f.auxilio)).bind(3, utf8(f.state)).bind(4, int64_t{f.year});
            std::vector<ListedRow> rows;
            while (st.step()) {
                ListedRow r;
                r.employee = utf8ToLatin1(st.columnText(0));
                r.row.number = st.columnInt(1);
                r.row.auxilio = utf8ToLatin1(st.columnText(2));
                r.row.start = parseStoredDate(st.columnText(3)).value_or(0);
                r.row.installment = st.columnDouble(4);
                r.row.state = utf8ToLatin1(st.columnText(5));
                rows.push_back(std::move(r));
            }
            return rows;
        });
    }

    std::vector<MasterRow> masterRows(const MasterTable& t) override {
        return guarded([&] {
            auto st = db_.prepare(masterSelectSql(t, "?", false));
            std::vector<MasterRow> rows;
            while (st.step()) rows.push_back(masterRowOf(st, t));
            return rows;
        });
    }

    // Stores a row by its key and reports whether it was new, changed or already the same. before
    // receives the earlier row when there was one and is left alone on an insert, so it means
    // something only for Updated and Unchanged.
    Put putMasterRow(const MasterTable& t, const MasterRow& row, MasterRow& before) override {
        return guarded([&] {
            // Binds the first count columns to ?1, ?2 and so on. The lookup binds only the keys,
            // so the key columns must come first in t.columns, and the update and insert texts
            // must number their placeholders in column order.
            auto bindAll = [&](sqlite::Statement& st, size_t count) {
                for (size_t i = 0; i < count; ++i) bindMaster(st, static_cast<int>(i + 1), t.columns[i], row[i]);
            };
            auto find = db_.prepare(masterSelectSql(t, "?", true));
            bindAll(find, t.keys);
            if (find.step()) {
                before = masterRowOf(find, t);
                // The rows are compared as texts in the form that masterRowOf gives. An equal row
                // is not written again, and the caller learns that nothing has changed.
                if (before == row) return Put::Unchanged;
                auto update = db_.prepare(masterUpdateSql(t, "?"));
                bindAll(update, t.columns.size());
                update.step();
                return Put::Updated;
            }
            auto insert = db_.prepare(masterInsertSql(t, "?"));
            bindAll(insert, t.columns.size());
            insert.step();
            return Put::Stored;
        });
    }

    std::vector<std::string> employeesOf(const std::vector<int64_t>& numbers) override {
        return guarded([&] {
            // The set drops repeats and sorts: three entries, two of them of one employee, give
            // two names. A number that is not stored adds nothing.
            std::set<std::string> employees;
            for (const int64_t n : numbers) {
                auto st = db_.prepare("SELECT EMPLEADO FROM AXE WHERE N_AUXILIO = ?1");
                st.bind(1, n);
                if (st.step()) employees.insert(utf8ToLatin1(st.columnText(0)));
            }
            return std::vector<std::string>(employees.begin(), employees.end());
        });
    }

    // No value means that the parameter has no row at all; a row with an empty value gives an
    // empty text instead.
    std::optional<std::string> param(std::string_view conceptCode, std::string_view name) override {
        return guarded([&]() -> std::optional<std::string> {
            auto st = db_.prepare("SELECT VALOR FROM CPT WHERE CONCEPTO = ?1 AND NOMBRE = ?2");
            st.bind(1, conceptCode).bind(2, name);
            if (!st.step()) return std::nullopt;
            return st.columnText(0);  // a NULL reads as "", as the module gets it
        });
    }

    std::map<std::string, std::string> params(std::string_view conceptCode) override {
        return guarded([&] {
            auto st = db_.prepare("SELECT NOMBRE, VALOR FROM CPT WHERE CONCEPTO = ?1");
            st.bind(1, conceptCode);
            std::map<std::string, std::string> out;
            while (st.step()) out.emplace(st.columnText(0), st.columnText(1));
            return out;
        });
    }

    // Lists the dated values of a table, where an empty key or name stands for any. They come by
    // the date they take force and, within a date, in the order recorded: of two values in force
    // from the same day with IDs 5 and 9, the one with 9 comes last.
    std::vector<Version> recordedVersions(std::string_view table, std::string_view key,
                                          std::string_view name) override {
        return guarded([&] {
            std::vector<Version> out;
            // Older databases opened only for reading have no AXE_VIGENCIA, and preparing the
            // statement would fail there; they count as having nothing recorded.
            if (!dated_) return out;
            auto st = db_.prepare(
                "SELECT TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO, USUARIO, ID FROM AXE_VIGENCIA WHERE "
                "TABLA = ?1 AND (?2 = '' OR CLAVE = ?2) AND (?3 = '' OR NOMBRE = ?3) ORDER BY VIGENTE_DESDE, ID");
            st.bind(1, table).bind(2, key).bind(3, name);
            while (st.step()) {
                out.push_back({st.columnText(0), st.columnText(1), st.columnText(2), st.columnText(3),
                               parseStoredDate(st.columnText(4)).value_or(0), st.columnText(5), st.columnText(6),
                               st.columnInt(7)});
            }
            return out;
        });
    }

    std::vector<AuxilioType> auxilioTypesOf(std::string_view conceptCode) override {
        return guarded([&] {
            auto st = db_.prepare("SELECT AUXILIO, NOMBRE FROM AXT WHERE CONCEPTO = ?1 ORDER BY AUXILIO");
            st.bind(1, conceptCode);
            std::vector<AuxilioType> types;
            while (st.step()) types.push_back({st.columnText(0), st.columnText(1)});
            return types;
        });
    }

    std::vector<AuxilioTypeEntry> auxilioTypes() override {
        return guarded([&] {
            auto st = db_.prepare("SELECT AUXILIO, NOMBRE, CONCEPTO FROM AXT ORDER BY AUXILIO");
            std::vector<AuxilioTypeEntry> types;
            while (st.step()) types.push_back({st.columnText(0), st.columnText(1), st.columnText(2)});
            return types;
        });
    }

    // Looks for the text anywhere in an employee's code or name. axe_fold is not a function of
    // SQLite itself and must be registered on the connection before this statement can be
    // prepared. A limit of 0 finds nothing, unlike the limit of auditRecords.
    std::vector<EmployeeEntry> findEmployees(std::string_view text, size_t limit) override {
        return guarded([&] {
            // The text matches as itself: LIKE's wildcards in it are escaped.
            // Both sides folded: accents and case do not matter.
            std::string pattern = "%";
            // The folded text is escaped and then set between two open ends: 50% becomes %50\%%,
            // in which only the first and the last sign are wildcards. It is bound as a value and
            // does not become part of the SQL.
            for (char c : searchFold(text)) {
                if (c == '%' || c == '_' || c == '\\') pattern += '\\';
                pattern += c;
            }
            pattern += '%';
            auto st = db_.prepare(
                "SELECT EMPLEADO, NOMBRE FROM EMP WHERE axe_fold(EMPLEADO) LIKE ?1 ESCAPE '\\' OR axe_fold(NOMBRE) "
                "LIKE ?1 ESCAPE '\\' ORDER BY EMPLEADO LIMIT ?2");
            st.bind(1, pattern).bind(2, static_cast<int64_t>(limit));
            std::vector<EmployeeEntry> out;
            while (st.step()) out.push_back({st.columnText(0), st.columnText(1)});
            return out;
        });
    }

    std::optional<ImportMark> importMark(std::string_view digest) override {
        return guarded([&] { return readImportMark(db_, digest); });
    }

    // Reads audit records in the order of their ID, with an empty or zero filter matching
    // everything. Only fixed column names, or NULL in their place, are joined into the SQL; the
    // values of the filters are bound.
    std::vector<AuditRecord> auditRecords(const AuditFilter& f) override {
        return guarded([&] {
            std::vector<AuditRecord> out;
            if (!writer_ && !hasTable("AXE_AUDITORIA")) return out;
            if (writer_) ensureAudit();
            // A table of an older version lacks the later columns until the
            // next write; they read as none.
            auto later = [&](const char* column) {
                return hasColumn("AXE_AUDITORIA", column) ? std::string(column) : std::string("NULL");
            };
            // These two appear in the WHERE clause as well. With NULL for a missing USUARIO, a
            // filter by user finds nothing. A row without an ACCION is judged by its verdict
            // instead: 'stored-cut-down' matches 'stored%' and so passes as 'add'.
            const std::string user = later("USUARIO"), action = later("ACCION");
            auto st = db_.prepare("SELECT ID, FECHA, EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO_PROPUESTO, ESTADOAXE, "
                                  "VEREDICTO, N_AUXILIO, LINEAS, AVISOS, CAJAS, ERRORES, " +
                                  later("EXPLICACION") + ", " + user + ", " + action + ", " + later("DETALLE") +
                                  " FROM AXE_AUDITORIA WHERE (?1 = '' OR EMPLEADO = ?1) AND (?2 = 0 OR "
                                  "N_AUXILIO = ?2 OR N_AUXILIO_PROPUESTO = ?2) AND (?3 = '' OR " + user +
                                  " = ?3) AND (?4 = '' OR COALESCE(" + action + ", CASE WHEN VEREDICTO = 'rejected' "
                                  "OR VEREDICTO LIKE 'stored%' OR VEREDICTO LIKE 'not-%' OR VEREDICTO LIKE "
                                  "'already%' OR VEREDICTO = 'conflict' THEN 'add' END) = ?4) AND (?5 = '' OR FECHA "
                                  ">= ?5) AND (?6 = '' OR FECHA < ?6) AND ID > ?7 ORDER BY ID LIMIT ?8");
            // since is inclusive and until exclusive, both compared as text, so they must be
            // written like FECHA. To read page by page, pass the last ID received as after: when a
            // page ends at 340, the next begins with the first ID above it. SQLite takes a LIMIT
            // of -1 as no limit, which is what f.limit 0 asks for.
            st.bind(1, utf8(f.employee))
                .bind(2, f.number)
                .bind(3, std::string_view(f.user))
                .bind(4, std::string_view(f.action))
                .bind(5, std::string_view(f.since))
                .bind(6, std::string_view(f.until))
                .bind(7, f.after)
                .bind(8, f.limit == 0 ? int64_t{-1} : static_cast<int64_t>(f.limit));
            while (st.step()) {
                AuditRecord r;
                r.id = st.columnInt(0);
                r.when = st.columnText(1);
                r.row.employee = utf8ToLatin1(st.columnText(2));
                r.row.auxilio = utf8ToLatin1(st.columnText(3));
                r.row.start = parseStoredDate(st.columnText(4)).value_or(0);
                r.row.amount = st.columnDouble(5);
                // NULL says that no number was proposed, and the field then stays empty. Read
                // through columnInt it would look like a proposal of number 0.
                if (st.columnType(6) != sqlite::Statement::Type::Null)
                    r.row.number = std::to_string(st.columnInt(6));
                r.row.state = utf8ToLatin1(st.columnText(7));
                r.verdict = st.columnText(8);
                r.number = (st.columnType(9) == sqlite::Statement::Type::Null) ? 0 : st.columnInt(9);
                r.lines = utf8ToLatin1Lines(st.columnText(10));
                r.warnings = utf8ToLatin1Lines(st.columnText(11));
                r.boxes = utf8ToLatin1Lines(st.columnText(12));
                r.errors = utf8ToLatin1Lines(st.columnText(13));
                r.working = st.columnText(14);
                r.user = st.columnText(15);
                r.action = st.columnText(16);
                r.detail = st.columnText(17);
                out.push_back(std::move(r));
            }
            return out;
        });
    }

    // Gives for each stored number its employee, its state and the user on its latest audit record
    // with a stored verdict. Numbers without a row are left out of the map, so callers must look
    // them up and not count on an entry for each.
    std::map<int64_t, RowFacts> rowFacts(const std::vector<int64_t>& numbers) override {
        return guarded([&] {
            if (writer_) ensureAudit();
            const bool audited = writer_.has_value() || hasTable("AXE_AUDITORIA");
            // USUARIO may be missing from an older audit table that a snapshot cannot alter. The
            // user then reads as empty, just as for records that name nobody.
            const bool named = audited && hasColumn("AXE_AUDITORIA", "USUARIO");
            auto st = db_.prepare(std::string("SELECT EMPLEADO, ESTADOAXE, ") +
                                  (named ? "(SELECT USUARIO FROM AXE_AUDITORIA WHERE AXE_AUDITORIA.N_AUXILIO = "
                                           "AXE.N_AUXILIO AND VEREDICTO IN ('stored', 'stored-cut-down') ORDER BY "
                                           "ID DESC LIMIT 1)"
                                         : "NULL") +
                                  " FROM AXE WHERE N_AUXILIO = ?1");
            std::map<int64_t, RowFacts> out;
            for (const int64_t n : numbers) {
                // SQLite accepts new bindings only on a statement that has been reset, so the
                // reset comes before the bind in each round.
                st.reset();
                st.bind(1, n);
                if (st.step()) {
                    out[n] = {utf8ToLatin1(st.columnText(0)), utf8ToLatin1(st.columnText(1)), st.columnText(2)};
                }
            }
            return out;
        });
    }

    std::vector<MasterRow> ownRows(const MasterTable& t) override {
        return guarded([&] {
            std::vector<MasterRow> rows;
            // Such a table is made by the first putOwnRow, so until then it may be missing, and
            // that counts as empty.
            if (!hasTable(t.table)) return rows;
            auto st = db_.prepare(masterSelectSql(t, "?", false));
            while (st.step()) rows.push_back(masterRowOf(st, t));
            return rows;
        });
    }

    // Looks up one row by its key. Only ?1 is bound, so the table must have a single key column.
    std::optional<MasterRow> ownRow(const MasterTable& t, const std::string& key) override {
        return guarded([&]() -> std::optional<MasterRow> {
            if (!hasTable(t.table)) return std::nullopt;
            sqlite::CachedUse st(db_.cached(masterSelectSql(t, "?", true)));
            st->bind(1, std::string_view(key));
            if (!st->step()) return std::nullopt;
            return masterRowOf(*st, t);
        });
    }

    // The hosts of one unit share answers_, so a value that one has read need not be read again by
    // the next. A host uses the unit's connection and answers and must not outlive the unit.
    std::unique_ptr<PayrollHost> host() override {
        return std::make_unique<UnitHost>(std::make_unique<SqliteHost>(db_, &answers_, dated_));
    }

    // Inserts the entry under the number passed in and ignores the one inside the record.
    // N_AUXILIO is the primary key, so a number already in use makes the insert fail instead of
    // overwriting the entry.
    void storeRow(int64_t number, const AxeRecord& a) override {
        guarded([&] {
            sqlite::CachedUse st(db_.cached(
                "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA_PERMITIDA,CUOTA,TASAMONEDA,VLRMONEDA,"
                "ESTADOAXE) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
            st->bind(1, number)
                .bind(2, utf8(a.EMPLEADO.trimmed()))
                .bind(3, utf8(a.AUXILIO.trimmed()))
                .bind(4, dateText(a.F_INI.day))
                .bind(5, a.CUOTA_PERMITIDA)
                .bind(6, a.CUOTA)
                .bind(7, a.TASAMONEDA)
                .bind(8, a.VLRMONEDA)
                .bind(9, utf8(a.ESTADOAXE.trimmed()));
            st->step();
        });
    }

    // Adds one record to the audit in the unit's own transaction, so it lasts only if the change
    // it describes does. Empty texts and zero numbers that mean "none" go in as NULL, which
    // auditRecords turns back. SQLite assigns the ID, which the insert does not name.
    void audit(const AuditRecord& r) override {
        guarded([&] {
            ensureAudit();
            sqlite::CachedUse use(db_.cached(
                "INSERT INTO AXE_AUDITORIA(FECHA,EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO_PROPUESTO,ESTADOAXE,"
                "VEREDICTO,N_AUXILIO,LINEAS,AVISOS,CAJAS,ERRORES,EXPLICACION,USUARIO,ACCION,DETALLE) "
                "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)"));
            sqlite::Statement& st = *use;
            st.bind(1, std::string_view(r.when))
                .bind(2, utf8(r.row.employee))
                .bind(3, utf8(r.row.auxilio))
                .bind(5, r.row.amount);
            if (r.row.start < 1) {
                st.bindNull(4);  // an action on no row
            } else {
                st.bind(4, dateText(r.row.start));
            }
            // An empty number means that the next free one was to be taken. numberOf would turn it
            // into 0, which would look like a real proposal.
            if (r.row.number.empty()) {
                st.bindNull(6);
            } else {
                st.bind(6, numberOf(r.row.number));
            }
            st.bind(7, utf8(r.row.state)).bind(8, std::string_view(r.verdict));
            if (r.number != 0) {
                st.bind(9, r.number);
            } else {
                st.bindNull(9);
            }
            st.bind(10, latin1LinesToUtf8(r.lines))
                .bind(11, latin1LinesToUtf8(r.warnings))
                .bind(12, latin1LinesToUtf8(r.boxes))
                .bind(13, latin1LinesToUtf8(r.errors));
            if (r.working.empty()) {
                st.bindNull(14);
            } else {
                st.bind(14, std::string_view(r.working));
            }
            // For ACCION the NULL matters: auditRecords falls back on the verdict through
            // COALESCE, which passes over NULL but would stop at an empty text, and a filter for
            // 'add' would then miss the row.
            auto textOrNull = [&](int index, const std::string& v) {
                if (v.empty()) {
                    st.bindNull(index);
                } else {
                    st.bind(index, std::string_view(v));
                }
            };
            textOrNull(15, r.user);
            textOrNull(16, r.action);
            textOrNull(17, r.detail);
            st.step();
        });
    }

    // Sets one state on all the given entries, or on none. The result lists the numbers that are
    // not stored: for 4, 9 and 12 with 9 missing, it is 9 alone and nothing is changed. An empty
    // result means that the update was done.
    std::vector<int64_t> setState(const std::vector<int64_t>& numbers, std::string_view state) override {
        return guarded([&] {
            // Every number is looked up before any is changed: all or none.
            std::vector<int64_t> unknown;
            auto find = db_.prepare("SELECT 1 FROM AXE WHERE N_AUXILIO = ?1");
            for (int64_t n : numbers) {
                find.reset();
                find.bind(1, n);
                if (!find.step()) unknown.push_back(n);
            }
            find = sqlite::Statement();
            if (!unknown.empty()) return unknown;
            auto update = db_.prepare("UPDATE AXE SET ESTADOAXE = ?2 WHERE N_AUXILIO = ?1");
            // A reset in SQLite keeps the bindings, so the state is bound once and only the number
            // is bound anew for each entry.
            update.bind(2, utf8(state));
            for (int64_t n : numbers) {
                update.reset();
                update.bind(1, n);
                update.step();
            }
            return unknown;
        });
    }

    // Moves an entry into the archive with who voided it, when and why, and returns false when
    // there is no such entry. The new table moves the schema's version, so hasTable notices it and
    // numberStatement counts the voided numbers from then on.
    bool voidRow(int64_t number, const VoidNote& note) override {
        // What the hosts have read may include the entry about to go, so it is forgotten first.
        // Otherwise a later check in the same unit could still count its installment.
        answers_.clear();
        return guarded([&] {
            db_.exec(kArchiveTable);
            // The insert names no target columns, so this list must follow the column order of
            // kArchiveTable: first the columns of AXE, then user, time and reason.
            auto copy = db_.prepare(
                "INSERT INTO AXE_ANULADO SELECT N_AUXILIO, EMPLEADO, AUXILIO, F_INI, CUOTA_PERMITIDA, CUOTA, "
                "TASAMONEDA, VLRMONEDA, ESTADOAXE, ?2, ?3, ?4 FROM AXE WHERE N_AUXILIO = ?1");
            copy.bind(1, number)
                .bind(2, std::string_view(note.user))
                .bind(3, std::string_view(note.when))
                .bind(4, std::string_view(note.reason));
            copy.step();
            // changes() speaks of the latest completed insert, update or delete, so it has to be
            // asked before the DELETE below. Zero rows copied means that the number is not in AXE.
            if (db_.changes() == 0) return false;
            auto remove = db_.prepare("DELETE FROM AXE WHERE N_AUXILIO = ?1");
            remove.bind(1, number);
            remove.step();
            return true;
        });
    }

    // Asks for the table before each write, so the first row needs no separate setup, and then
    // stores the row as putMasterRow does, with the same results and the same use of before.
    Put putOwnRow(const MasterTable& t, const MasterRow& row, MasterRow& before) override {
        guarded([&] { db_.exec(ownTableSql(t, false)); });
        return putMasterRow(t, row, before);
    }

    // Concept and name are the primary key of CPT, so an existing value is replaced and a new one
    // added. The earlier value is not reported; a caller that needs it must read it with param
    // beforehand.
    void setParam(std::string_view conceptCode, std::string_view name, std::string_view value) override {
        answers_.clear();
        guarded([&] {
            auto st = db_.prepare("INSERT OR REPLACE INTO CPT(CONCEPTO, NOMBRE, VALOR) VALUES(?1, ?2, ?3)");
            st.bind(1, conceptCode).bind(2, name).bind(3, value);
            st.step();
        });
    }

    void addVersion(const Version& v) override {
        answers_.clear();
        guarded([&] {
            // Refused outright, because a dated value that was silently dropped would leave the
            // caller believing it to be recorded. The reading and forgetting methods just find
            // nothing in such a database.
            if (!dated_) throw StoreError(StoreError::Kind::NotOurs, "the database keeps no dated values");
            auto st = db_.prepare(
                "INSERT INTO AXE_VIGENCIA(TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO, USUARIO) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            st.bind(1, std::string_view(v.table))
                .bind(2, std::string_view(v.key))
                .bind(3, std::string_view(v.name))
                .bind(4, std::string_view(v.value))
                .bind(5, dateText(v.from))
                .bind(6, std::string_view(v.recorded))
                .bind(7, std::string_view(v.user));
            st.step();
        });
    }

    // Deletes the entry without keeping a copy, unlike voidRow. If it had the largest number,
    // nextFreeNumber will give that number again. A number that is not stored is passed over
    // without a word.
    void removeRow(int64_t number) override {
        guarded([&] {
            auto st = db_.prepare("DELETE FROM AXE WHERE N_AUXILIO = ?1");
            st.bind(1, number);
            st.step();
        });
    }

    void forgetVersionsAfter(const std::string& recorded) override {
        answers_.clear();
        guarded([&] {
            if (!dated_) return;
            // The comparison is strict, so values recorded at exactly that moment stay. It
            // compares texts, so recorded must have the form that addVersion was given.
            auto st = db_.prepare("DELETE FROM AXE_VIGENCIA WHERE REGISTRADO > ?1");
            st.bind(1, std::string_view(recorded));
            st.step();
        });
    }

    void recordImportMark(std::string_view digest, const ImportMark& mark) override {
        guarded([&] { writeImportMark(db_, digest, mark); });
    }

    // Fills a new database with the demo payroll. It runs in the unit's transaction like any other
    // write, and nothing of it lasts before the commit.
    void fillDemo(const DemoPayroll& demo) override {
        answers_.clear();
        guarded([&] {
            // There is no IF NOT EXISTS here, so a second filling fails at this statement, before
            // any row is added. The table is also the sign by which sqliteDemoSite knows a demo.
            db_.exec("CREATE TABLE " + std::string(kDemoTable) + "(CREADO TEXT, DESCRIPCION TEXT)");
            auto mark = db_.prepare("INSERT INTO " + std::string(kDemoTable) + " VALUES(?1, ?2)");
            mark.bind(1, std::string_view(demo.created)).bind(2, std::string_view(demo.description));
            mark.step();
            insertRecord(db_, "VSY", demo.systemValues);
            for (const auto& r : demo.payrollTypes) insertRecord(db_, "TNM", r);
            for (const auto& r : demo.rates) insertRecord(db_, "MNDC", r);
            for (const auto& r : demo.employees) insertRecord(db_, "EMP", r);
            for (const auto& r : demo.salaries) insertRecord(db_, "HSL", r);
            for (const auto& r : demo.auxilioTypes) insertRecord(db_, "AXT", r);
            for (const auto& r : demo.groupings) insertRecord(db_, "CAD", r);
            auto param = db_.prepare("INSERT INTO CPT VALUES(?1, ?2, ?3)");
            for (const auto& p : demo.params) {
                param.reset();
                param.bind(1, std::string_view(p.conceptCode))
                    .bind(2, std::string_view(p.name))
                    .bind(3, std::string_view(p.value));
                param.step();
            }
        });
        // Entries go through storeRow, which takes the number as an argument, so it is first read
        // from the record's text.
        for (const auto& r : demo.rows) storeRow(numberOf(r.N_AUXILIO.trimmed()), r);
    }

    // PRAGMA data_version moves with every commit of another connection.
    std::optional<uint64_t> othersChanges() override {
        // The value means something only beside an earlier one from the same connection, and only
        // whether they differ counts. This connection's own commits do not move it.
        return guarded([&]() -> std::optional<uint64_t> {
            sqlite::CachedUse st(db_.cached("PRAGMA data_version"));
            if (!st->step()) return std::nullopt;
            return static_cast<uint64_t>(st->columnInt(0));
        });
    }

    // Ends a writing unit by making its changes last. On a snapshot it is an error in the calling
    // code, hence a logic_error and not a StoreError.
    void commit() override {
        if (!writer_) throw std::logic_error("commit of a unit that only reads");
        guarded([&] {
            // The lock is declared outside the if so that it is still held while the commit runs;
            // it is released when the lambda ends. Without a checkpointer it stays empty and locks
            // nothing.
            std::unique_lock<std::mutex> turn;
            if (checkpointer_) turn = std::unique_lock<std::mutex>(checkpointer_->turn());
            writer_->commit();
        });
    }

private:
    // The statement whose last column is the largest entry number given (a
    // voided row's number is never given again), alone or after whether
    // the employee ?1 and the auxilio type ?2 are stored.
    std::string_view numberStatement(bool probe) {
        // The four texts are built once and live as long as the program, so the string_view
        // returned stays valid. The first index asks for the probe and the second for the archive:
        // a probe with voided rows kept takes texts[1][1].
        static const std::string texts[2][2] = {
            {std::string("SELECT ") + kLargestNumber, std::string("SELECT ") + kLargestNumberOrVoided},
            {std::string(kProbeReads) + kLargestNumber, std::string(kProbeReads) + kLargestNumberOrVoided}};
        return texts[probe ? 1 : 0][hasTable("AXE_ANULADO") ? 1 : 0];
    }

    static int64_t numberAfter(int64_t max) {
        // 999,999,999,998 still gives 999,999,999,999, the last number that fits in twelve
        // characters. From there on it throws, since a longer number would not fit the record's
        // field.
        if (max >= kMaxNumber) {
            throw StoreError(StoreError::Kind::Constraint,
                             "no free N_AUXILIO: the largest stored one is " + std::to_string(max));
        }
        return max + 1;
    }

    // The statement passed in must have the key as its one parameter, ?1. Only whether a row comes
    // back matters, not what is in it.
    bool hasRow(const char* sql, std::string_view latin1Key) {
        return guarded([&] {
            sqlite::CachedUse st(db_.cached(sql));
            st->bind(1, utf8(latin1Key));
            return st->step();
        });
    }

    // Kept prepared: a check asks on every validation (nextFreeNumber).
    bool hasColumn(std::string_view table, std::string_view column) {
        sqlite::CachedUse st(db_.cached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE"));
        st->bind(1, table).bind(2, column);
        return st->step();
    }

    // Every check asks whether voided rows are kept: the schema's version
    // is a read of the file's header, where the schema table is a scan.
    bool hasTable(std::string_view name) {
        // Say that AXE_ANULADO was looked for under version 12 and not found. When voidRow makes
        // it the version becomes 13, the remembered answers are dropped and the next question
        // finds the table.
        int64_t version = -1;
        {
            sqlite::CachedUse v(db_.cached("PRAGMA schema_version"));
            if (v->step()) version = v->columnInt(0);
        }
        if (version != tables_.schemaVersion) {
            tables_.present.clear();
            tables_.schemaVersion = version;
        }
        if (const auto it = tables_.present.find(name); it != tables_.present.end()) return it->second;
        sqlite::CachedUse st(db_.cached("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
        st->bind(1, name);
        const bool found = st->step();
        // An answer found without a readable version is not kept, as there would be no telling
        // when it goes out of date.
        if (version >= 0) tables_.present.emplace(std::string(name), found);
        return found;
    }

    // Once per connection: the tables do not change under it but by its
    // own hand.
    void ensureAudit() {
        if (auditReady_) return;
        schema::ensureAuditTable(db_);
        auditReady_ = true;
    }

    sqlite::Db& db_;
    // Exactly one of these two is set once the constructor is done, and methods test writer_ to
    // learn whether they may write.
    std::optional<sqlite::Transaction> snapshot_;
    std::optional<WriterUnit> writer_;
    bool& auditReady_;
    bool& dated_;  // the database keeps dated values
    KnownTables& tables_;
    // A reference to the store's pointer and not to the object, so a checkpointer made or dropped
    // while the unit is open is noticed at its commit.
    const std::unique_ptr<Checkpointer>& checkpointer_;  // the store's, when it has one
    // What the unit's hosts have read: the same for each of them, since
    // nothing but the unit itself changes the database while it is open.
    SqliteHost::Answers answers_;
};

// Owns the connection and what is known about it, and lends both to its units. All units share
// that one connection, and SQLite does not nest transactions, so one unit must be gone before the
// next is asked for.
class SqliteStore final : public PayrollStore {
public:
    SqliteStore(sqlite::Db db, std::string upgraded, bool dated)
        : db_(std::move(db)), upgraded_(std::move(upgraded)), dated_(dated) {}

    std::string openNotice() const override { return upgraded_; }

    std::unique_ptr<ReadUnit> snapshot() override {
        return std::make_unique<SqliteUnit>(db_, SqliteUnit::Kind::Snapshot, auditReady_, dated_, tables_,
                                            checkpointer_);
    }
    // The employee is not used: the lock covers the whole database, so there is nothing narrower
    // to take.
    std::unique_ptr<WriteUnit> employeeUnit(std::string_view /*employee*/) override {
        return std::make_unique<SqliteUnit>(db_, SqliteUnit::Kind::CheckAndStore, auditReady_, dated_, tables_,
                                            checkpointer_);
    }
    std::unique_ptr<WriteUnit> payrollUnit() override {
        return std::make_unique<SqliteUnit>(db_, SqliteUnit::Kind::Payroll, auditReady_, dated_, tables_,
                                            checkpointer_);
    }
    // The qualifier is needed: inside the class the plain name would find this member and not the
    // function of the namespace.
    void yieldToWaitingWriters() override { store::yieldToWaitingWriters(db_); }
    // An open transaction means that a unit is still at work on the connection, or that one was
    // left behind; a new unit could not begin.
    bool usable() const override { return !db_.inTransaction(); }

    // Moves the copying of the log to a Checkpointer. A second call does nothing. A failure of
    // SQLite here is not reported, since only speed depends on it.
    void checkpointApart() override {
        if (checkpointer_) return;
        try {
            sqlite::Statement mode = db_.prepare("PRAGMA journal_mode");
            if (!mode.step() || mode.columnText(0) != "wal") return;  // no log to copy
            mode = sqlite::Statement();
            // The checkpointer is made before the connection's own threshold is raised, so if it
            // cannot start, the writer keeps its usual one. With pages of 4,096 bytes, 4,000 pages
            // are about 16 MB of log.
            checkpointer_ = std::make_unique<Checkpointer>(db_.path());
            // The writer still checkpoints once its log is long (what is
            // left by then is little): only a checkpoint at the end of its
            // own commit lets its next unit write the log from its start
            // again, where one beside it would leave it growing.
            db_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(kLongLog));
        } catch (const sqlite::Error&) {
            // Without a checkpointer of its own the writer checkpoints as it
            // always did.
            checkpointer_.reset();
        }
    }

private:
    sqlite::Db db_;
    std::string upgraded_;
    bool auditReady_ = false;  // the audit table and its later columns are there
    bool dated_;               // the database keeps dated values (version 3)
    KnownTables tables_;
    std::unique_ptr<Checkpointer> checkpointer_;  // made last, so stopped before the connection closes
};

}  // namespace

// Opens an existing payroll database and wraps it in a store. Whether dated values are kept is
// asked after the open, because a read-write open may just have added them. A read-only open
// upgrades nothing, so its notice stays empty.
std::unique_ptr<PayrollStore> openSqliteStore(const std::string& path, Access access, Wait wait) {
    const auto mode =
        access == Access::ReadOnly ? sqlite::Db::Access::ReadOnly : sqlite::Db::Access::ReadWrite;
    return guarded([&] {
        std::string upgraded;
        sqlite::Db db = schema::openPayrollDatabase(path, mode, wait, &upgraded);
        const bool dated = schema::keepsDatedValues(db);
        return std::make_unique<SqliteStore>(std::move(db), std::move(upgraded), dated);
    });
}

void initSqliteStore(const std::string& path) {
    guarded([&] { schema::initDatabase(path); });
}

// Tells whether a demo may be made at a path: nothing is there, a demo is there, or something else
// is, with the reason in words. A database that cannot be read counts as something else and does
// not throw.
DemoSite sqliteDemoSite(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link is judged as itself and turned down as not
    // being a regular file, even when it leads to a demo.
    const fs::file_status st = fs::symlink_status(path, ec);
    // Tested before ec, since a missing path may come with an error code set as well, and it is an
    // ordinary answer here.
    if (st.type() == fs::file_type::not_found) return {DemoSite::Kind::Empty, ""};
    if (ec) throw StoreError(StoreError::Kind::Io, "cannot look at " + path + ": " + ec.message());
    if (!fs::is_regular_file(st)) return {DemoSite::Kind::Other, "it is not a regular file"};
    try {
        // Opened directly and only for reading, not through openPayrollDatabase, so that looking
        // at an older payroll does not upgrade it.
        sqlite::Db db = sqlite::Db::open(path, sqlite::Db::Access::ReadOnly);
        if (!schema::hasMark(db)) return {DemoSite::Kind::Other, "it is not a payroll database"};
        auto q = db.prepare("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
        q.bind(1, kDemoTable);
        if (!q.step() || q.columnInt(0) == 0) {
            return {DemoSite::Kind::Other, "it is a payroll database that axe demo did not make"};
        }
    } catch (const sqlite::Error& e) {
        return {DemoSite::Kind::Other, std::string("it cannot be read as a database (") + e.what() + ")"};
    }
    return {DemoSite::Kind::Demo, ""};
}

// Lists the names that SQLite derives from the database's path, without looking whether the files
// exist. The journal belongs to rollback mode and the last two to WAL mode, so they are not all
// expected at once.
std::vector<StoreFile> sqliteStoreFiles(const std::string& path) {
    return {{path, "the database"},
            {path + "-journal", "the journal of the database"},
            {path + "-wal", "the write-ahead log of the database"},
            {path + "-shm", "the shared-memory file of the database"}};
}

}  // namespace axe::store
