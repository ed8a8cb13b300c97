#include "store/postgres/pg_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/postgres/pg_db.h"
#include "host/postgres/pg_host.h"
#include "store/postgres/commits_since.h"
#include "store/postgres/pg_schema.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::store {

namespace {

using Params = std::vector<std::optional<std::string>>;

// The table that tells a demo payroll from any other.
constexpr const char* kDemoTable = "AXE_DEMO";

std::string waitText(Wait wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "database error: " and the server's message; a lock that outlasted the
// wait, a key taken, a connection lost each as their kind.
StoreError storeErrorOf(const pg::Error& e) {
    const std::string& s = e.sqlstate();
    if (e.connectionLost()) {
        return StoreError(StoreError::Kind::Io,
                          std::string("database error: the connection to the server was lost: ") + e.what());
    }
    if (e.locked()) return StoreError(StoreError::Kind::Busy, std::string("database is locked: ") + e.what());
    if (s.rfind("23", 0) == 0 || s == "2200H") {
        return StoreError(StoreError::Kind::Constraint, std::string("database error: ") + e.what());
    }
    return StoreError(StoreError::Kind::Io, std::string("database error: ") + e.what());
}

template <class F>
decltype(auto) guarded(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const pg::Error& e) {
        throw storeErrorOf(e);
    }
}

std::string utf8(std::string_view latin1) { return latin1ToUtf8(latin1); }

std::optional<std::string> textOrNull(const std::string& v) {
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

std::string lowerName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Voided rows: AXE's columns, then who voided the row, when and why.
constexpr const char* kArchiveTable =
    "CREATE TABLE IF NOT EXISTS AXE_ANULADO(N_AUXILIO bigint PRIMARY KEY, EMPLEADO text, AUXILIO text, F_INI date, "
    "CUOTA_PERMITIDA double precision, CUOTA double precision, TASAMONEDA double precision, VLRMONEDA double "
    "precision, ESTADOAXE text, ANULADO_POR text, FECHA_ANULACION text, MOTIVO text)";

// A real as the shortest text that reads back as the same double.
std::string realParam(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return realText(v);
}

// A day as a date parameter; no date (or one before year 1) as NULL.
std::optional<std::string> dateParam(int32_t day) {
    if (day < 1) return std::nullopt;
    return isoDate(day);
}

// A master row's values as parameters: dates as YYYY-MM-DD, numbers as
// the text of the double; and a result row back.
Params masterParams(const MasterTable& t, const MasterRow& row, size_t count) {
    Params params;
    for (size_t i = 0; i < count; ++i) {
        const std::optional<std::string>& v = row[i];
        if (v && t.columns[i].type == ColumnType::Date && !parseIsoDate(*v)) {
            params.emplace_back(std::nullopt);
        } else {
            params.push_back(v);
        }
    }
    return params;
}

MasterRow masterRowOf(const pg::Result& r, int at, const MasterTable& t) {
    MasterRow row;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const int col = static_cast<int>(i);
        if (r.isNull(at, col)) {
            row.emplace_back(std::nullopt);
        } else if (t.columns[i].type == ColumnType::Money || t.columns[i].type == ColumnType::Real) {
            row.emplace_back(realText(r.real(at, col)));
        } else {
            row.emplace_back(r.text(at, col));
        }
    }
    return row;
}

int64_t numberOf(std::string_view digits) {
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

template <class Record>
void insertRecord(pg::Db& db, std::string_view table, Record record) {
    Params params;
    forEachField(record, [&](std::string_view, auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) {
            params.emplace_back(realParam(field));
        } else if constexpr (std::is_same_v<T, Date>) {
            params.push_back(dateParam(field.day));
        } else {
            params.emplace_back(utf8(field.trimmed()));
        }
    });
    std::string sql = "INSERT INTO " + std::string(table) + " VALUES(";
    for (size_t i = 1; i <= params.size(); ++i) sql += (i > 1 ? ", $" : "$") + std::to_string(i);
    db.query(sql + ")", params);
}

class UnitHost final : public PayrollHost {
public:
    explicit UnitHost(std::unique_ptr<PostgresHost> host) : PayrollHost(*host), host_(std::move(host)) {}
    bool loadSystemValues() override { return host_->loadSystemValues(); }
    void prefetch(std::string_view employee, std::string_view auxilio) override {
        host_->prefetch(employee, auxilio);
    }
    HostJournal& journal() override { return host_->journal(); }
    const HostJournal& journal() const override { return host_->journal(); }

private:
    std::unique_ptr<PostgresHost> host_;
};

// Entry numbers: drawn from the sequence and, when the unit stores nothing
// under the number drawn, given back while no one has drawn after it, so
// that numbers run on as they do on SQLite. The schema's functions move
// the sequence under a short lock (pg_schema.cpp).
class Numbers {
public:
    explicit Numbers(pg::Db& db) : db_(db) {}

    // The number the next draw gives, without drawing it.
    int64_t peek() {
        const pg::Result r = db_.query(
            std::string("SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END FROM ") +
            pgschema::kNumberSequence);
        return r.integer(0, 0);
    }

    // nullopt when the sequence is used up.
    std::optional<int64_t> draw() { return drawn(db_.query(drawStatement().first)); }

    // Gives the numbers from `first` on back if the sequence's next is
    // still `expectedNext`; whether it did.
    bool giveBack(int64_t first, int64_t expectedNext) {
        const auto [sql, params] = giveBackStatement(first, expectedNext);
        return gaveBack(db_.query(sql, params));
    }

    // The same statements and their answers, for a caller that sends them
    // in a pipeline of its own.
    static pg::Db::Statement drawStatement() { return {"SELECT axe_n_auxilio_draw()", {}}; }
    static std::optional<int64_t> drawn(const pg::Result& r) {
        if (r.isNull(0, 0)) return std::nullopt;
        return r.integer(0, 0);
    }
    static pg::Db::Statement giveBackStatement(int64_t first, int64_t expectedNext) {
        return {"SELECT axe_n_auxilio_return($1, $2)", {std::to_string(first), std::to_string(expectedNext)}};
    }
    static bool gaveBack(const pg::Result& r) { return r.text(0, 0) == "t"; }

private:
    pg::Db& db_;
};

// What a connection has made sure of once: the tables that older payrolls
// may lack. Set when the unit that made sure commits.
struct Session {
    bool auditReady = false;
    bool importReady = false;
    // The schema keeps dated values (version 3); an older one read as it
    // is asks again in each unit, in case a writer brings it up meanwhile.
    bool dated = false;
    // The transactions of this connection's bulk units that committed
    // since it was first asked, in order (their xids): what
    // othersCommittedSince leaves out.
    std::vector<uint64_t> ownCommitted;
    // othersCommittedSince has been asked: a bulk unit's holdEmployee
    // reads what it needs on the way.
    bool marking = false;
};

constexpr const char* kEmployeeSql = "SELECT 1 FROM EMP WHERE EMPLEADO = $1";
constexpr const char* kAuxilioTypeSql = "SELECT 1 FROM AXT WHERE AUXILIO = $1";

class PgUnit final : public WriteUnit {
public:
    enum class Kind { Snapshot, Employee, Payroll, Bulk, Approval };

    // The lock order, which keeps the locks free of deadlocks:
    //   the bulk writers' lock, then the payroll's, then employees'.
    // A clerk's unit takes the payroll shared and then one employee, in one
    // statement; a payroll unit (param set, the demo, an import's last
    // mark) the payroll alone, exclusive; a bulk unit the bulk lock, the
    // payroll shared, and then, row by row, employees; an approval the bulk
    // lock and the payroll shared, then its employees in sorted order.
    // Only bulk units and approvals hold an employee's lock while they wait
    // for another's: approvals take theirs in one order, and never while a
    // bulk unit holds any (the bulk lock, shared against exclusive). Two bulk
    // units never both hold employees (the bulk lock), and a clerk holding
    // an employee's lock waits for nothing more, so a bulk unit waiting for
    // a clerk's employee always gets it when that unit ends. A clerk
    // waiting for an employee the bulk unit holds holds only the payroll
    // shared, which the bulk unit never waits for; a payroll unit queued
    // for the payroll exclusive (making later clerks queue behind it, before
    // they hold any employee) holds nothing the bulk unit wants. A bulk
    // unit never alters a table (see bulkUnit), so no table lock of its
    // stands in a clerk's way either.
    PgUnit(pg::Db& db, Session& session, Wait wait, Kind kind, std::string_view employee = {})
        : db_(db),
          session_(session),
          numbers_(db),
          wait_(wait),
          kind_(kind),
          writer_(kind != Kind::Snapshot) {
        guarded([&] {
            if (kind == Kind::Snapshot) {
                tx_.emplace(db_, "ISOLATION LEVEL REPEATABLE READ READ ONLY");
                if (!session_.dated) session_.dated = pgschema::hasTable(db_, "axe_vigencia");
                return;
            }
            tx_.emplace(db_);
            if (!session_.dated) session_.dated = pgschema::hasTable(db_, "axe_vigencia");
            const std::string payrollKey = std::to_string(pgschema::kPayrollLock);
            try {
                if (kind == Kind::Payroll) {
                    db_.query("SELECT pg_advisory_xact_lock($1::integer, hashtext(current_schema()))",
                              {payrollKey});
                } else if (kind == Kind::Approval) {
                    // Approvals share the bulk writers' lock: none runs while
                    // an import's unit holds employees, and each holds its
                    // employees in their sorted order, so two approvals
                    // never wait for each other in a circle.
                    db_.query(
                        "SELECT pg_advisory_xact_lock_shared($1::integer, hashtext(current_schema())), "
                        "pg_advisory_xact_lock_shared($2::integer, hashtext(current_schema()))",
                        {std::to_string(pgschema::kBulkLock), payrollKey});
                } else if (kind == Kind::Bulk) {
                    db_.query(
                        "SELECT pg_advisory_xact_lock($1::integer, hashtext(current_schema())), "
                        "pg_advisory_xact_lock_shared($2::integer, hashtext(current_schema()))",
                        {std::to_string(pgschema::kBulkLock), payrollKey});
                    ensureAudit();
                } else {
                    // Units of different employees share the payroll and
                    // never wait for each other; one of the same employee
                    // waits for the other to end. (Left to right: the
                    // payroll first, as a payroll unit takes it.)
                    db_.query(
                        "SELECT pg_advisory_xact_lock_shared($1::integer, hashtext(current_schema())), "
                        "pg_advisory_xact_lock($2::integer, hashtext(current_schema() || ':' || $3))",
                        {payrollKey, std::to_string(pgschema::kEmployeeLock), utf8(employee)});
                    ensureAudit();
                }
            } catch (const pg::Error& e) {
                if (!e.locked()) throw;
                tx_.reset();
                const std::string what = kind == Kind::Employee ? "employee " + utf8(employee)
                                         : kind == Kind::Bulk || kind == Kind::Approval
                                             ? std::string("the payroll or another import")
                                                                : std::string("the payroll");
                throw StoreError(StoreError::Kind::Busy, "database is locked: " + holderOf(kind, employee) +
                                                             " held " + what + " for more than " +
                                                             waitText(wait));
            }
        });
    }

    ~PgUnit() override {
        const bool rolledBack = tx_.has_value();
        tx_.reset();  // rolled back unless committed
        if (rolledBack) {
            // Nothing of the unit is stored: every number it drew goes back.
            pending_ = 0;
            if (firstKept_ != 0) giveBack(firstKept_);
        } else {
            returnPending();
        }
    }

    int64_t nextFreeNumber() override {
        return guarded([&] {
            if (!writer_) return numbers_.peek();
            returnPending();
            return tookDraw(numbers_.draw());
        });
    }

    StoredAs storedAs(int64_t number, const ProposedRow& row) override {
        return guarded([&] {
            const bool audited = auditReady_ || pgschema::hasTable(db_, "axe_auditoria");
            const pg::Result r = db_.query(
                audited ? "SELECT COALESCE(EMPLEADO = $2 AND AUXILIO = $3 AND F_INI IS NOT DISTINCT FROM "
                          "$4::date AND "
                          "(CUOTA = $5::float8 OR EXISTS(SELECT 1 FROM AXE_AUDITORIA WHERE "
                          "AXE_AUDITORIA.N_AUXILIO = "
                          "AXE.N_AUXILIO AND AXE_AUDITORIA.CUOTA = $5::float8 AND AXE_AUDITORIA.VEREDICTO IN "
                          "('stored', 'stored-cut-down'))), false) FROM AXE WHERE N_AUXILIO = $1"
                        : "SELECT COALESCE(EMPLEADO = $2 AND AUXILIO = $3 AND F_INI IS NOT DISTINCT FROM "
                          "$4::date AND "
                          "CUOTA = $5::float8, false) FROM AXE WHERE N_AUXILIO = $1",
                {std::to_string(number), utf8(row.employee), utf8(row.auxilio), dateParam(row.start),
                 realParam(row.amount)});
            if (r.rows() == 0) return StoredAs::Nothing;
            return r.text(0, 0) == "t" ? StoredAs::ThisRow : StoredAs::AnotherRow;
        });
    }

    int64_t duplicateOf(const ProposedRow& row) override {
        return guarded([&]() -> int64_t {
            const pg::Db::Statement st = duplicateStatement(row);
            return duplicateIn(db_.query(st.first, st.second));
        });
    }

    pg::Db::Statement duplicateStatement(const ProposedRow& row) {
        const bool audited = auditReady_ || pgschema::hasTable(db_, "axe_auditoria");
        return {audited ? "SELECT N_AUXILIO FROM AXE WHERE EMPLEADO = $1 AND AUXILIO = $2 AND F_INI IS NOT DISTINCT FROM "
                          "$3::date AND (CUOTA = $4::float8 OR EXISTS(SELECT 1 FROM AXE_AUDITORIA WHERE "
                          "AXE_AUDITORIA.N_AUXILIO = AXE.N_AUXILIO AND AXE_AUDITORIA.CUOTA = $4::float8 AND "
                          "AXE_AUDITORIA.VEREDICTO IN ('stored', 'stored-cut-down'))) ORDER BY N_AUXILIO LIMIT 1"
                        : "SELECT N_AUXILIO FROM AXE WHERE EMPLEADO = $1 AND AUXILIO = $2 AND F_INI IS NOT DISTINCT FROM "
                          "$3::date AND CUOTA = $4::float8 ORDER BY N_AUXILIO LIMIT 1",
                {utf8(row.employee), utf8(row.auxilio), dateParam(row.start), realParam(row.amount)}};
    }
    static int64_t duplicateIn(const pg::Result& r) { return r.rows() == 0 ? 0 : r.integer(0, 0); }

    RowProbe probeNewRow(const ProposedRow& row, bool duplicate) override {
        if (!writer_) return ReadUnit::probeNewRow(row, duplicate);
        return drawingProbe(row.employee, row.auxilio, duplicate ? &row : nullptr);
    }

    RowProbe probeRow(std::string_view employee, std::string_view auxilio) override {
        if (writer_) return drawingProbe(employee, auxilio);
        return guarded([&] {
            const pg::Result r = db_.query(
                std::string("SELECT EXISTS(SELECT 1 FROM EMP WHERE EMPLEADO = $1), EXISTS(SELECT 1 FROM AXT WHERE "
                            "AUXILIO = $2), (SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
                            "FROM ") +
                    pgschema::kNumberSequence + ")",
                {utf8(employee), utf8(auxilio)});
            RowProbe p;
            p.employee = r.text(0, 0) == "t";
            p.auxilio = r.text(0, 1) == "t";
            p.next = r.integer(0, 2);
            return p;
        });
    }

    bool hasEmployee(std::string_view employee) override {
        return hasRow(kEmployeeSql, employee);
    }
    bool hasAuxilioType(std::string_view auxilio) override {
        return hasRow(kAuxilioTypeSql, auxilio);
    }

    std::vector<StoredRow> rowsOf(std::string_view employee) override {
        return guarded([&] {
            const pg::Result r = db_.query(
                "SELECT N_AUXILIO, AUXILIO, F_INI, CUOTA, ESTADOAXE, CUOTA_PERMITIDA, TASAMONEDA, VLRMONEDA FROM AXE "
                "WHERE EMPLEADO = $1 ORDER BY N_AUXILIO",
                {utf8(employee)});
            std::vector<StoredRow> rows;
            for (int i = 0; i < r.rows(); ++i) {
                StoredRow s;
                s.number = r.integer(i, 0);
                s.auxilio = utf8ToLatin1(r.text(i, 1));
                s.start = parseIsoDate(r.text(i, 2)).value_or(0);
                s.installment = r.real(i, 3);
                s.state = utf8ToLatin1(r.text(i, 4));
                s.allowed = r.isNull(i, 5) ? 0 : r.real(i, 5);
                s.rate = r.isNull(i, 6) ? 0 : r.real(i, 6);
                s.converted = r.isNull(i, 7) ? 0 : r.real(i, 7);
                rows.push_back(std::move(s));
            }
            return rows;
        });
    }

    std::vector<ListedRow> listRows(const RowFilter& f) override {
        return guarded([&] {
            const pg::Result r = db_.query(
                "SELECT EMPLEADO, N_AUXILIO, AUXILIO, F_INI, CUOTA, ESTADOAXE FROM AXE WHERE ($1 = '' OR EMPLEADO = "
                "$1) AND ($2 = '' OR AUXILIO = $2) AND ($3 = '' OR ESTADOAXE = $3) AND ($4::integer = 0 OR "
                "extract(year FROM F_INI) = $4::integer) ORDER BY N_AUXILIO",
                {utf8(f.employee), utf8(f.auxilio), utf8(f.state), std::to_string(f.year)});
            std::vector<ListedRow> rows;
            for (int i = 0; i < r.rows(); ++i) {
                ListedRow l;
                l.employee = utf8ToLatin1(r.text(i, 0));
                l.row.number = r.integer(i, 1);
                l.row.auxilio = utf8ToLatin1(r.text(i, 2));
                l.row.start = parseIsoDate(r.text(i, 3)).value_or(0);
                l.row.installment = r.real(i, 4);
                l.row.state = utf8ToLatin1(r.text(i, 5));
                rows.push_back(std::move(l));
            }
            return rows;
        });
    }

    std::vector<MasterRow> masterRows(const MasterTable& t) override {
        return guarded([&] {
            const pg::Result r = db_.query(masterSelectSql(t, "$", false));
            std::vector<MasterRow> rows;
            for (int i = 0; i < r.rows(); ++i) rows.push_back(masterRowOf(r, i, t));
            return rows;
        });
    }

    Put putMasterRow(const MasterTable& t, const MasterRow& row, MasterRow& before) override {
        return guarded([&] {
            const pg::Result found = db_.query(masterSelectSql(t, "$", true), masterParams(t, row, t.keys));
            if (found.rows() > 0) {
                before = masterRowOf(found, 0, t);
                if (before == row) return Put::Unchanged;
                db_.query(masterUpdateSql(t, "$"), masterParams(t, row, t.columns.size()));
                return Put::Updated;
            }
            db_.query(masterInsertSql(t, "$"), masterParams(t, row, t.columns.size()));
            return Put::Stored;
        });
    }

    std::vector<std::string> employeesOf(const std::vector<int64_t>& numbers) override {
        return guarded([&] {
            std::string list;
            for (const int64_t n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
            const pg::Result r = db_.query(
                "SELECT DISTINCT EMPLEADO FROM AXE WHERE N_AUXILIO = ANY($1::bigint[]) ORDER BY 1", {"{" + list + "}"});
            std::set<std::string> employees;
            for (int i = 0; i < r.rows(); ++i) employees.insert(utf8ToLatin1(r.text(i, 0)));
            return std::vector<std::string>(employees.begin(), employees.end());
        });
    }

    std::optional<std::string> param(std::string_view conceptCode, std::string_view name) override {
        return guarded([&]() -> std::optional<std::string> {
            const pg::Result r = db_.query("SELECT VALOR FROM CPT WHERE CONCEPTO = $1 AND NOMBRE = $2",
                                           {std::string(conceptCode), std::string(name)});
            if (r.rows() == 0) return std::nullopt;
            return r.text(0, 0);
        });
    }

    std::map<std::string, std::string> params(std::string_view conceptCode) override {
        return guarded([&] {
            const pg::Result r =
                db_.query("SELECT NOMBRE, VALOR FROM CPT WHERE CONCEPTO = $1", {std::string(conceptCode)});
            std::map<std::string, std::string> out;
            for (int i = 0; i < r.rows(); ++i) out.emplace(r.text(i, 0), r.text(i, 1));
            return out;
        });
    }

    std::vector<Version> recordedVersions(std::string_view table, std::string_view key,
                                          std::string_view name) override {
        return guarded([&] {
            std::vector<Version> out;
            if (!session_.dated) return out;
            const pg::Result r = db_.query(
                "SELECT TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO, USUARIO, ID FROM AXE_VIGENCIA WHERE "
                "TABLA = $1 AND ($2 = '' OR CLAVE = $2) AND ($3 = '' OR NOMBRE = $3) ORDER BY VIGENTE_DESDE, ID",
                {std::string(table), std::string(key), std::string(name)});
            for (int i = 0; i < r.rows(); ++i) {
                out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.isNull(i, 3) ? "" : r.text(i, 3),
                               parseIsoDate(r.text(i, 4)).value_or(0), r.text(i, 5),
                               r.isNull(i, 6) ? "" : r.text(i, 6), r.integer(i, 7)});
            }
            return out;
        });
    }

    std::vector<AuxilioType> auxilioTypesOf(std::string_view conceptCode) override {
        return guarded([&] {
            const pg::Result r = db_.query(
                "SELECT AUXILIO, NOMBRE FROM AXT WHERE CONCEPTO = $1 ORDER BY AUXILIO COLLATE \"C\"",
                {std::string(conceptCode)});
            std::vector<AuxilioType> types;
            for (int i = 0; i < r.rows(); ++i) types.push_back({r.text(i, 0), r.text(i, 1)});
            return types;
        });
    }

    std::vector<AuxilioTypeEntry> auxilioTypes() override {
        return guarded([&] {
            const pg::Result r =
                db_.query("SELECT AUXILIO, NOMBRE, CONCEPTO FROM AXT ORDER BY AUXILIO COLLATE \"C\"", {});
            std::vector<AuxilioTypeEntry> types;
            for (int i = 0; i < r.rows(); ++i) types.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
            return types;
        });
    }

    std::vector<EmployeeEntry> findEmployees(std::string_view text, size_t limit) override {
        return guarded([&] {
            // The text matches as itself: LIKE's wildcards in it are escaped
            // (with '!', which reads the same whatever the server's
            // standard_conforming_strings).
            // Both sides folded alike, whatever the server's locale: the
            // same letters mapped by translate() as searchFold maps them.
            std::string pattern = "%";
            for (char c : searchFold(text)) {
                if (c == '%' || c == '_' || c == '!') pattern += '!';
                pattern += c;
            }
            pattern += '%';
            const auto& [from, to] = searchFoldPairs();
            const pg::Result r = db_.query(
                "SELECT EMPLEADO, NOMBRE FROM EMP WHERE translate(EMPLEADO, $3, $4) LIKE $1 ESCAPE '!' OR "
                "translate(NOMBRE, $3, $4) LIKE $1 ESCAPE '!' ORDER BY EMPLEADO COLLATE \"C\" LIMIT $2",
                {pattern, std::to_string(limit), from, to});
            std::vector<EmployeeEntry> out;
            for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1)});
            return out;
        });
    }

    std::optional<ImportMark> importMark(std::string_view digest) override {
        return guarded([&]() -> std::optional<ImportMark> {
            if (!session_.importReady && !importMade_ && !pgschema::hasTable(db_, "axe_importacion")) {
                return std::nullopt;
            }
            // A writer locks the mark's row: two runs of one file move it
            // one after the other, each seeing where the other left it.
            const pg::Result r = db_.query(
                std::string(
                    "SELECT LINEA, TERMINADO, NOMBRE, FECHA FROM AXE_IMPORTACION WHERE ARCHIVO = $1") +
                    (writer_ ? " FOR UPDATE" : ""),
                {std::string(digest)});
            if (r.rows() == 0) return std::nullopt;
            ImportMark m;
            m.line = r.integer(0, 0);
            m.finished = r.integer(0, 1) != 0;
            m.name = r.text(0, 2);
            m.when = r.text(0, 3);
            return m;
        });
    }

    std::vector<AuditRecord> auditRecords(const AuditFilter& f) override {
        return guarded([&] {
            std::vector<AuditRecord> out;
            if (!auditReady_ && !pgschema::hasTable(db_, "axe_auditoria")) return out;
            // A table of an older version lacks the later columns until the
            // next write; they read as none.
            const auto have = pgschema::columnsOfTable(db_, "axe_auditoria");
            auto later = [&](const char* upperName, const char* lowerName) {
                return std::find(have.begin(), have.end(), lowerName) != have.end() ? std::string(upperName)
                                                                                    : std::string("NULL::text");
            };
            const std::string user = later("USUARIO", "usuario"), action = later("ACCION", "accion");
            const pg::Result r = db_.query(
                "SELECT ID, FECHA, EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO_PROPUESTO, ESTADOAXE, VEREDICTO, "
                "N_AUXILIO, LINEAS, AVISOS, CAJAS, ERRORES, " +
                    later("EXPLICACION", "explicacion") + ", " + user + ", " + action + ", " +
                    later("DETALLE", "detalle") +
                    " FROM AXE_AUDITORIA WHERE ($1 = '' OR EMPLEADO = $1) AND ($2::bigint = 0 OR N_AUXILIO = "
                    "$2::bigint OR N_AUXILIO_PROPUESTO = $2::bigint) AND ($3 = '' OR " +
                    user + " = $3) AND ($4 = '' OR COALESCE(" + action +
                    ", CASE WHEN VEREDICTO = 'rejected' OR VEREDICTO LIKE 'stored%' OR VEREDICTO LIKE 'not-%' OR "
                    "VEREDICTO LIKE 'already%' OR VEREDICTO = 'conflict' THEN 'add' END) = $4) AND ($5 = '' OR "
                    "FECHA >= $5) AND ($6 = '' OR FECHA < $6) AND ID > $7::bigint ORDER BY ID LIMIT $8::bigint",
                {utf8(f.employee), std::to_string(f.number), f.user, f.action, f.since, f.until,
                 std::to_string(f.after),
                 f.limit == 0 ? std::nullopt : std::optional<std::string>(std::to_string(f.limit))});
            for (int i = 0; i < r.rows(); ++i) {
                AuditRecord a;
                a.id = r.integer(i, 0);
                a.when = r.text(i, 1);
                a.row.employee = utf8ToLatin1(r.text(i, 2));
                a.row.auxilio = utf8ToLatin1(r.text(i, 3));
                a.row.start = parseIsoDate(r.text(i, 4)).value_or(0);
                a.row.amount = r.real(i, 5);
                if (!r.isNull(i, 6)) a.row.number = std::to_string(r.integer(i, 6));
                a.row.state = utf8ToLatin1(r.text(i, 7));
                a.verdict = r.text(i, 8);
                a.number = r.integer(i, 9);
                a.lines = utf8ToLatin1Lines(r.text(i, 10));
                a.warnings = utf8ToLatin1Lines(r.text(i, 11));
                a.boxes = utf8ToLatin1Lines(r.text(i, 12));
                a.errors = utf8ToLatin1Lines(r.text(i, 13));
                a.working = r.text(i, 14);
                a.user = r.text(i, 15);
                a.action = r.text(i, 16);
                a.detail = r.text(i, 17);
                out.push_back(std::move(a));
            }
            return out;
        });
    }

    std::map<int64_t, RowFacts> rowFacts(const std::vector<int64_t>& numbers) override {
        return guarded([&] {
            std::string list;
            for (const int64_t n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
            const bool named = (auditReady_ || pgschema::hasTable(db_, "axe_auditoria")) &&
                               pgschema::hasColumn(db_, "axe_auditoria", "usuario");
            const pg::Result r = db_.query(
                std::string("SELECT N_AUXILIO, EMPLEADO, ESTADOAXE, ") +
                    (named ? "(SELECT USUARIO FROM AXE_AUDITORIA WHERE AXE_AUDITORIA.N_AUXILIO = AXE.N_AUXILIO "
                             "AND VEREDICTO IN ('stored', 'stored-cut-down') ORDER BY ID DESC LIMIT 1)"
                           : "NULL::text") +
                    " FROM AXE WHERE N_AUXILIO = ANY($1::bigint[])",
                {"{" + list + "}"});
            std::map<int64_t, RowFacts> out;
            for (int i = 0; i < r.rows(); ++i) {
                out[r.integer(i, 0)] = {utf8ToLatin1(r.text(i, 1)), utf8ToLatin1(r.text(i, 2)), r.text(i, 3)};
            }
            return out;
        });
    }

    std::vector<MasterRow> ownRows(const MasterTable& t) override {
        return guarded([&] {
            std::vector<MasterRow> rows;
            if (!pgschema::hasTable(db_, lowerName(t.table))) return rows;
            const pg::Result r = db_.query(masterSelectSql(t, "$", false));
            for (int i = 0; i < r.rows(); ++i) rows.push_back(masterRowOf(r, i, t));
            return rows;
        });
    }

    std::optional<MasterRow> ownRow(const MasterTable& t, const std::string& key) override {
        return guarded([&]() -> std::optional<MasterRow> {
            // One round trip: a missing table reads as no row.
            const pg::Result r = db_.query(
                "SELECT to_regclass($1) IS NOT NULL", {db_.schema() + "." + lowerName(t.table)});
            if (r.text(0, 0) != "t") return std::nullopt;
            const pg::Result found = db_.query(masterSelectSql(t, "$", true), {key});
            if (found.rows() == 0) return std::nullopt;
            return masterRowOf(found, 0, t);
        });
    }

    std::string databaseUser() override {
        return guarded([&] { return db_.query("SELECT current_user").text(0, 0); });
    }

    std::unique_ptr<PayrollHost> host() override {
        // A bulk unit's writes after a validation stay in its own
        // transaction, not in a subtransaction of the host's savepoint:
        // another connection's snapshot then tells them apart
        // (othersCommittedSince).
        return std::make_unique<UnitHost>(std::make_unique<PostgresHost>(db_, session_.dated, kind_ == Kind::Bulk));
    }

    static pg::Db::Statement rowInsert(int64_t number, const AxeRecord& a) {
        return {"INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA_PERMITIDA,CUOTA,TASAMONEDA,VLRMONEDA,"
                "ESTADOAXE) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9)",
                {std::to_string(number), utf8(a.EMPLEADO.trimmed()), utf8(a.AUXILIO.trimmed()),
                 dateParam(a.F_INI.day), realParam(a.CUOTA_PERMITIDA), realParam(a.CUOTA), realParam(a.TASAMONEDA),
                 realParam(a.VLRMONEDA), utf8(a.ESTADOAXE.trimmed())}};
    }

    void storeRow(int64_t number, const AxeRecord& a) override {
        guarded([&] {
            const auto insert = [&] {
                const pg::Db::Statement st = rowInsert(number, a);
                db_.query(st.first, st.second);
            };
            if (number == pending_) {
                insert();
                pending_ = 0;  // kept
                return;
            }
            // A number given by hand may be taken meanwhile by a unit of
            // another employee: the unit stays usable to say so.
            pg::Savepoint taken(db_, "axe_store");
            try {
                insert();
            } catch (const pg::Error& e) {
                if (e.sqlstate() != "23505") throw;
                taken.rollback();
                throw StoreError(StoreError::Kind::Constraint,
                                 "N_AUXILIO " + std::to_string(number) + " was stored meanwhile by another unit");
            }
            taken.release();
        });
    }

    void audit(const AuditRecord& r) override {
        guarded([&] {
            ensureAudit();
            const pg::Db::Statement st = auditInsert(r);
            db_.query(st.first, st.second);
        });
    }

    // A number this unit drew goes in with its audit in one round trip
    // (one given by hand takes storeRow's savepoint).
    void storeAudited(int64_t number, const AxeRecord& a, const AuditRecord& r) override {
        if (number != pending_) {
            storeRow(number, a);
            audit(r);
            return;
        }
        guarded([&] {
            ensureAudit();
            db_.queryAll({rowInsert(number, a), auditInsert(r)});
            pending_ = 0;  // kept
        });
    }

    static pg::Db::Statement auditInsert(const AuditRecord& r) {
        return {"INSERT INTO AXE_AUDITORIA(FECHA,EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO_PROPUESTO,ESTADOAXE,"
                "VEREDICTO,N_AUXILIO,LINEAS,AVISOS,CAJAS,ERRORES,EXPLICACION,USUARIO,ACCION,DETALLE) "
                "VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17)",
                {r.when, utf8(r.row.employee), utf8(r.row.auxilio), dateParam(r.row.start),
                 realParam(r.row.amount),
                 r.row.number.empty() ? std::nullopt
                                      : std::optional<std::string>(std::to_string(numberOf(r.row.number))),
                 utf8(r.row.state), r.verdict,
                 r.number != 0 ? std::optional<std::string>(std::to_string(r.number)) : std::nullopt,
                 latin1LinesToUtf8(r.lines), latin1LinesToUtf8(r.warnings), latin1LinesToUtf8(r.boxes),
                 latin1LinesToUtf8(r.errors),
                 r.working.empty() ? std::nullopt : std::optional<std::string>(r.working), textOrNull(r.user),
                 textOrNull(r.action), textOrNull(r.detail)}};
    }

    std::vector<int64_t> setState(const std::vector<int64_t>& numbers, std::string_view state) override {
        return guarded([&] {
            std::string list;
            for (const int64_t n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
            const pg::Result found =
                db_.query("SELECT N_AUXILIO FROM AXE WHERE N_AUXILIO = ANY($1::bigint[])", {"{" + list + "}"});
            std::set<int64_t> stored;
            for (int i = 0; i < found.rows(); ++i) stored.insert(found.integer(i, 0));
            std::vector<int64_t> unknown;
            for (const int64_t n : numbers) {
                if (stored.count(n) == 0) unknown.push_back(n);
            }
            if (!unknown.empty()) return unknown;
            db_.query("UPDATE AXE SET ESTADOAXE = $2 WHERE N_AUXILIO = ANY($1::bigint[])",
                      {"{" + list + "}", utf8(state)});
            return unknown;
        });
    }

    bool voidRow(int64_t number, const VoidNote& note) override {
        return guarded([&] {
            db_.exec(kArchiveTable);
            const pg::Result moved = db_.query(
                "WITH gone AS (DELETE FROM AXE WHERE N_AUXILIO = $1 RETURNING *) INSERT INTO AXE_ANULADO SELECT "
                "N_AUXILIO, EMPLEADO, AUXILIO, F_INI, CUOTA_PERMITIDA, CUOTA, TASAMONEDA, VLRMONEDA, ESTADOAXE, $2, "
                "$3, $4 FROM gone RETURNING N_AUXILIO",
                {std::to_string(number), note.user, note.when, note.reason});
            return moved.rows() > 0;
        });
    }

    Put putOwnRow(const MasterTable& t, const MasterRow& row, MasterRow& before) override {
        guarded([&] { db_.exec(ownTableSql(t, true)); });
        return putMasterRow(t, row, before);
    }

    void setParam(std::string_view conceptCode, std::string_view name, std::string_view value) override {
        guarded([&] {
            db_.query(
                "INSERT INTO CPT(CONCEPTO, NOMBRE, VALOR) VALUES($1, $2, $3) "
                "ON CONFLICT(CONCEPTO, NOMBRE) DO UPDATE SET VALOR = excluded.VALOR",
                {std::string(conceptCode), std::string(name), std::string(value)});
        });
    }

    void addVersion(const Version& v) override {
        guarded([&] {
            if (!session_.dated) throw StoreError(StoreError::Kind::NotOurs, "the database keeps no dated values");
            db_.query(
                "INSERT INTO AXE_VIGENCIA(TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO, USUARIO) "
                "VALUES($1, $2, $3, $4, $5::date, $6, $7)",
                {v.table, v.key, v.name, v.value, isoDate(v.from), v.recorded, v.user});
        });
    }

    void removeRow(int64_t number) override {
        guarded([&] { db_.query("DELETE FROM AXE WHERE N_AUXILIO = $1", {std::to_string(number)}); });
    }

    void forgetVersionsAfter(const std::string& recorded) override {
        guarded([&] {
            if (session_.dated) db_.query("DELETE FROM AXE_VIGENCIA WHERE REGISTRADO > $1", {recorded});
        });
    }

    void recordImportMark(std::string_view digest, const ImportMark& mark) override {
        guarded([&] {
            if (!session_.importReady && !importMade_) pgschema::ensureImportTable(db_);
            importMade_ = true;
            db_.query(
                "INSERT INTO AXE_IMPORTACION(ARCHIVO, NOMBRE, LINEA, TERMINADO, FECHA) VALUES($1, $2, $3, "
                "$4, $5) "
                "ON CONFLICT(ARCHIVO) DO UPDATE SET NOMBRE = excluded.NOMBRE, LINEA = excluded.LINEA, "
                "TERMINADO = excluded.TERMINADO, FECHA = excluded.FECHA",
                {std::string(digest), mark.name, std::to_string(mark.line),
                 std::string(mark.finished ? "1" : "0"), mark.when});
        });
    }

    void fillDemo(const DemoPayroll& demo) override {
        guarded([&] {
            db_.exec(std::string("CREATE TABLE ") + kDemoTable + "(CREADO text, DESCRIPCION text)");
            db_.query(std::string("INSERT INTO ") + kDemoTable + " VALUES($1, $2)",
                      {demo.created, demo.description});
            insertRecord(db_, "VSY", demo.systemValues);
            for (const auto& r : demo.payrollTypes) insertRecord(db_, "TNM", r);
            for (const auto& r : demo.rates) insertRecord(db_, "MNDC", r);
            for (const auto& r : demo.employees) insertRecord(db_, "EMP", r);
            for (const auto& r : demo.salaries) insertRecord(db_, "HSL", r);
            for (const auto& r : demo.auxilioTypes) insertRecord(db_, "AXT", r);
            for (const auto& r : demo.groupings) insertRecord(db_, "CAD", r);
            for (const auto& p : demo.params)
                db_.query("INSERT INTO CPT VALUES($1, $2, $3)", {p.conceptCode, p.name, p.value});
        });
        for (const auto& r : demo.rows) storeRow(numberOf(r.N_AUXILIO.trimmed()), r);
    }

    void holdEmployee(std::string_view employee) override {
        if ((kind_ != Kind::Bulk && kind_ != Kind::Approval) || !held_.insert(std::string(employee)).second) return;
        guarded([&] {
            // Under a savepoint: a wait that ends leaves the unit able to
            // name the holder and to give its numbers back.
            pg::Savepoint hold(db_, "axe_hold");
            try {
                const pg::Db::Statement lock = {
                    "SELECT pg_advisory_xact_lock($1::integer, hashtext(current_schema() || ':' || $2))",
                    {std::to_string(pgschema::kEmployeeLock), utf8(employee)}};
                if (session_.marking) {
                    // What othersCommittedSince asks next, seen once the
                    // lock is had, in the same round trip.
                    const std::vector<pg::Result> r = db_.queryAll({lock, {kSeenNowSql, {}}});
                    seenNow_ = SeenNow{r[1].text(0, 0), r[1].isNull(0, 1) ? std::string() : r[1].text(0, 1),
                                       db_.roundTrips()};
                } else {
                    db_.query(lock.first, lock.second);
                }
            } catch (const pg::Error& e) {
                if (!e.locked()) throw;
                hold.rollback();
                held_.erase(std::string(employee));
                throw StoreError(StoreError::Kind::Busy,
                                 "database is locked: " + holderOf(Kind::Employee, employee) +
                                     " held employee " + utf8(employee) + " for more than " +
                                     waitText(wait_));
            }
            hold.release();
        });
    }

    // Makes sure of the audit table's columns now.
    void readyAudit() {
        guarded([&] { ensureAudit(); });
    }

    std::string seenMark() override {
        if (kind_ != Kind::Snapshot) return {};
        return guarded([&] { return db_.query("SELECT pg_current_snapshot()::text").text(0, 0); });
    }

    bool othersCommittedSince(std::string_view mark) override {
        if (kind_ != Kind::Bulk) return true;
        const std::optional<pgmark::Snapshot> then = pgmark::parseSnapshot(mark);
        if (!then) return true;
        return guarded([&] {
            session_.marking = true;
            SeenNow seen;
            if (seenNow_ && seenNow_->trips == db_.roundTrips()) {
                seen = std::move(*seenNow_);
            } else {
                const pg::Result r = db_.query(kSeenNowSql);
                seen.snapshot = r.text(0, 0);
                if (!r.isNull(0, 1)) seen.self = r.text(0, 1);
            }
            seenNow_.reset();
            const std::optional<pgmark::Snapshot> now = pgmark::parseSnapshot(seen.snapshot);
            if (!now) return true;
            std::optional<uint64_t> self;  // none before the unit wrote
            if (!seen.self.empty() && !(self = pgmark::parseXid(seen.self))) return true;
            return pgmark::othersEnded(*then, *now, session_.ownCommitted, self);
        });
    }

    void commit() override {
        if (!writer_) throw std::logic_error("commit of a unit that only reads");
        std::optional<uint64_t> self;
        guarded([&] {
            if (kind_ == Kind::Bulk && session_.marking) {
                // Its last number drawn and not stored goes back in the
                // unit, not in a transaction of its own after it; and the
                // unit's transaction is noted, so that its commit is not
                // taken for another connection's (othersCommittedSince).
                returnPending();
                const pg::Result r = db_.query("SELECT pg_current_xact_id_if_assigned()::text");
                if (!r.isNull(0, 0)) self = pgmark::parseXid(r.text(0, 0));
            }
            tx_->commit();
        });
        tx_.reset();
        // Units of one connection run one after the other: their xids grow.
        if (self) session_.ownCommitted.push_back(*self);
        session_.auditReady = session_.auditReady || auditReady_;
        session_.importReady = session_.importReady || importMade_;
        returnPending();
    }

private:
    // Who holds a lock the unit waited for, as the server names it (an axe
    // names itself with its pid); "another writer" when that cannot be
    // told. Runs outside the unit's transaction, which the wait ended.
    std::string holderOf(Kind kind, std::string_view employee) {
        try {
            const std::string payroll = std::to_string(pgschema::kPayrollLock);
            // A bulk unit waits for the payroll held exclusive or for
            // another bulk unit.
            const pg::Result r =
                kind == Kind::Bulk || kind == Kind::Approval
                    ? db_.query(
                          "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
                          "l.pid "
                          "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.pid <> "
                          "pg_backend_pid() AND l.objid = hashtext(current_schema())::oid AND "
                          "((l.classid = $1::integer::oid AND l.mode = 'ExclusiveLock') OR l.classid = "
                          "$2::integer::oid) "
                          "LIMIT 1",
                          {payroll, std::to_string(pgschema::kBulkLock)})
                    : db_.query(
                          "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
                          "l.pid "
                          "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.pid <> "
                          "pg_backend_pid() AND "
                          "((l.classid = $1::integer::oid AND l.objid = hashtext(current_schema())::oid) OR "
                          "(l.classid = $2::integer::oid AND l.objid = hashtext(current_schema() || ':' || "
                          "$3)::oid)) "
                          "ORDER BY l.classid = $1::integer::oid LIMIT 1",
                          {payroll, kind == Kind::Payroll ? payroll : std::to_string(pgschema::kEmployeeLock),
                           utf8(employee)});
            if (r.rows() == 1 && !r.text(0, 0).empty()) return "another writer, " + r.text(0, 0) + ",";
        } catch (const pg::Error&) {
            // The holder is only named when it can be.
        }
        return "another writer";
    }

    void ensureAudit() {
        if (auditReady_) return;
        if (!session_.auditReady) pgschema::ensureAuditTable(db_);
        auditReady_ = true;
    }

    // A writer's probe: the employee, the type, the number drawn and not
    // stored given back, and the draw (what hasEmployee, hasAuxilioType and
    // nextFreeNumber run, in that order), in one round trip.
    // With `duplicate`, its duplicateOf too, after them.
    RowProbe drawingProbe(std::string_view employee, std::string_view auxilio,
                          const ProposedRow* duplicate = nullptr) {
        return guarded([&] {
            std::vector<pg::Db::Statement> statements = {{kEmployeeSql, {utf8(employee)}},
                                                         {kAuxilioTypeSql, {utf8(auxilio)}}};
            // As returnPending: the number is let go either way, and given
            // back only by a transaction that has not failed.
            const int64_t pendingBack = std::exchange(pending_, 0);
            const int64_t back = db_.inFailedTransaction() ? 0 : pendingBack;
            if (back != 0) statements.push_back(Numbers::giveBackStatement(back, nextAfter_));
            statements.push_back(Numbers::drawStatement());
            const size_t drawAt = statements.size() - 1;
            if (duplicate != nullptr) statements.push_back(duplicateStatement(*duplicate));
            const std::vector<pg::Result> r = db_.queryAll(statements);
            if (back != 0 && Numbers::gaveBack(r[2])) givenBack(back);
            RowProbe p;
            p.employee = r[0].rows() > 0;
            p.auxilio = r[1].rows() > 0;
            if (duplicate != nullptr) p.duplicate = duplicateIn(r.back());
            p.next = tookDraw(Numbers::drawn(r[drawAt]));
            return p;
        });
    }

    bool hasRow(const char* sql, std::string_view latin1Key) {
        return guarded([&] { return db_.query(sql, {utf8(latin1Key)}).rows() > 0; });
    }

    // A number drawn and not stored (a row rejected, or not validated) goes
    // back before the next draw and at the end, as long as no one has drawn
    // one since; a unit of many rows numbers them as SQLite would.
    void returnPending() noexcept {
        if (pending_ == 0) return;
        const int64_t n = std::exchange(pending_, 0);
        if (giveBack(n) && firstKept_ == n) firstKept_ = 0;
    }

    // A number drawn: held until the row is stored, or given back.
    int64_t tookDraw(std::optional<int64_t> n) {
        if (!n) {
            throw StoreError(StoreError::Kind::Constraint, "no free N_AUXILIO: the sequence has reached 999999999999");
        }
        pending_ = *n;
        nextAfter_ = *n + 1;
        if (firstKept_ == 0) firstKept_ = *n;
        return *n;
    }

    // The numbers from `n` on given back: the sequence's next is `n` again.
    void givenBack(int64_t n) {
        nextAfter_ = n;
        if (firstKept_ == n) firstKept_ = 0;
    }

    // Gives the numbers from `first` on back; never throws (a number not
    // given back is a gap, never one used twice).
    bool giveBack(int64_t first) noexcept {
        if (db_.inFailedTransaction()) return false;
        try {
            if (!numbers_.giveBack(first, nextAfter_)) return false;
            nextAfter_ = first;
            return true;
        } catch (...) {
            return false;
        }
    }

    // The server's snapshot and this unit's transaction (xid; "" none
    // yet), as a statement saw them right after the round trip `trips`.
    struct SeenNow {
        std::string snapshot, self;
        uint64_t trips = 0;
    };
    static constexpr const char* kSeenNowSql =
        "SELECT pg_current_snapshot()::text, pg_current_xact_id_if_assigned()::text";

    pg::Db& db_;
    Session& session_;
    std::optional<SeenNow> seenNow_;  // read with holdEmployee's lock
    Numbers numbers_;
    Wait wait_;
    Kind kind_;
    bool writer_;
    std::set<std::string> held_;  // the employees a bulk unit holds
    std::optional<pg::Transaction> tx_;
    bool auditReady_ = false;  // the audit table is there with all its columns
    bool importMade_ = false;  // the marks' table is there
    int64_t pending_ = 0;      // drawn, not stored yet
    int64_t firstKept_ = 0;    // the first number this unit drew and has not given back
    int64_t nextAfter_ = 0;    // the sequence's next as this unit's last move left it
};

class PgStore final : public PayrollStore {
public:
    PgStore(pg::Db db, Wait wait, std::string upgraded, bool dated)
        : db_(std::move(db)), wait_(wait), upgraded_(std::move(upgraded)) {
        session_.dated = dated;
    }

    std::string openNotice() const override { return upgraded_; }

    std::unique_ptr<ReadUnit> snapshot() override {
        return std::make_unique<PgUnit>(db_, session_, wait_, PgUnit::Kind::Snapshot);
    }
    bool usable() const override { return db_.idle(); }
    std::unique_ptr<WriteUnit> employeeUnit(std::string_view employee) override {
        return std::make_unique<PgUnit>(db_, session_, wait_, PgUnit::Kind::Employee, employee);
    }
    std::unique_ptr<WriteUnit> payrollUnit() override {
        return std::make_unique<PgUnit>(db_, session_, wait_, PgUnit::Kind::Payroll);
    }
    std::unique_ptr<WriteUnit> bulkUnit() override {
        if (!session_.auditReady) {
            // An audit of an older layout is brought up to date in a unit
            // of its own: a bulk unit altering it would hold the table
            // against clerks while it waits for their employees.
            if (!guarded([&] { return pgschema::auditTableReady(db_); })) {
                PgUnit upgrade(db_, session_, wait_, PgUnit::Kind::Payroll);
                upgrade.readyAudit();
                upgrade.commit();
            }
            session_.auditReady = true;
        }
        return std::make_unique<PgUnit>(db_, session_, wait_, PgUnit::Kind::Bulk);
    }
    std::unique_ptr<WriteUnit> approvalUnit() override {
        return std::make_unique<PgUnit>(db_, session_, wait_, PgUnit::Kind::Approval);
    }
    bool marksSnapshots() const override { return true; }

    // The server hands a lock to its waiters in turn, and a bulk writer
    // holds only the locks of its current unit's employees: nothing to
    // yield.
    void yieldToWaitingWriters() override {}

private:
    pg::Db db_;
    Wait wait_;
    std::string upgraded_;
    Session session_;
};

// Connects; a failure as the store's error naming the (masked) location.
pg::Db connect(const std::string& uri, Wait wait) {
    const std::string shown = pg::maskedUri(uri);
    try {
        return pg::Db::open(uri, wait);
    } catch (const pg::Error& e) {
        if (e.sqlstate() == "3D000")
            throw StoreError(StoreError::Kind::NotFound, "database not found: " + shown);
        if (e.connectionLost()) {
            throw StoreError(StoreError::Kind::Io, "cannot connect to " + shown + ": " + e.what());
        }
        throw StoreError(StoreError::Kind::Io, "cannot use database " + shown + ": " + e.what());
    }
}

}  // namespace

std::unique_ptr<PayrollStore> openPostgresStore(const std::string& uri, Access access, Wait wait) {
    pg::Db db = connect(uri, wait);
    const std::string shown = pg::maskedUri(uri);
    std::string upgraded;
    bool dated = false;
    guarded([&] {
        if (access == Access::ReadOnly) db.exec("SET default_transaction_read_only = on");
        const int version = pgschema::markedVersion(db);
        if (version == 0) {
            throw StoreError(StoreError::Kind::NotOurs, "not a payroll database made by axe init: " + shown +
                                                            " (schema " + db.schema() + ")");
        }
        if (const std::string problem = pgschema::schemaProblem(db, access == Access::ReadWrite); !problem.empty()) {
            throw StoreError(StoreError::Kind::NotOurs, "cannot use database " + shown + ": " + problem);
        }
        dated = version >= 3;
        if (access == Access::ReadWrite && !dated) {
            upgraded = pgschema::upgrade(db);
            if (!upgraded.empty()) upgraded = shown + ": " + upgraded;
            dated = true;
        }
    });
    return std::make_unique<PgStore>(std::move(db), wait, std::move(upgraded), dated);
}

void initPostgresStore(const std::string& uri) {
    pg::Db db = connect(uri, Wait(5000));
    try {
        guarded([&] { pgschema::createSchema(db); });
    } catch (const pgschema::NotEmpty& e) {
        throw StoreError(StoreError::Kind::NotOurs, "refusing to touch " + pg::maskedUri(uri) + ": " +
                                                        e.what() + "; it is left untouched");
    }
}

DemoSite postgresDemoSite(const std::string& uri) {
    pg::Db db = connect(uri, Wait(5000));
    return guarded([&]() -> DemoSite {
        const pg::Result tables = db.query(
            "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')",
            {db.schema()});
        if (tables.integer(0, 0) == 0) return {DemoSite::Kind::Empty, ""};
        if (!pgschema::hasMark(db))
            return {DemoSite::Kind::Other, "the schema " + db.schema() + " holds other tables"};
        if (!pgschema::hasTable(db, "axe_demo")) {
            return {DemoSite::Kind::Other, "it is a payroll database that axe demo did not make"};
        }
        return {DemoSite::Kind::Demo, ""};
    });
}

void removePostgresDemo(const std::string& uri) {
    pg::Db db = connect(uri, Wait(30000));
    guarded([&] {
        pg::Transaction tx(db);
        db.query("SELECT pg_advisory_xact_lock($1::integer, hashtext(current_schema()))",
                 {std::to_string(pgschema::kPayrollLock)});
        if (!pgschema::hasMark(db) || !pgschema::hasTable(db, "axe_demo")) {
            throw StoreError(StoreError::Kind::NotOurs, "not a demo payroll: " + pg::maskedUri(uri));
        }
        db.exec(
            "DROP TABLE IF EXISTS AXE, AXT, CAD, EMP, HSL, TNM, VSY, MNDC, CPT, AXE_AUDITORIA, "
            "AXE_IMPORTACION, AXE_USUARIO, AXE_TOKEN, AXE_SESION, AXE_ANULADO, AXE_VIGENCIA, "
            "AXE_MARCA, AXE_DEMO CASCADE; DROP FUNCTION IF EXISTS axe_n_auxilio_above(), "
            "axe_n_auxilio_draw(), "
            "axe_n_auxilio_return(bigint, bigint)");
        tx.commit();
    });
}

namespace {
std::string maskedLocation(const std::string& uri) { return pg::maskedUri(uri); }
}  // namespace

}  // namespace axe::store

// What payroll_store.cpp finds when this part is linked in.
extern "C" const axe::store::PostgresBackend* axe_postgres_backend() {
    static const axe::store::PostgresBackend backend{&axe::store::openPostgresStore, &axe::store::initPostgresStore,
                                                     &axe::store::postgresDemoSite, &axe::store::removePostgresDemo,
                                                     &axe::store::maskedLocation};
    return &backend;
}
