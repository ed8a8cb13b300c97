#include "store/sqlite/schema.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace axe::schema {

namespace {

// Columns in record order: "SELECT *" fills the record buffers from them.
// The indexes serve every statement the validation sends: the stored
// installments and the counts of approved entries (AXE by employee, type,
// state and start date, carrying the installments, so that adding them up
// reads the index alone), the types of a concept (AXT), the concepts of a
// grouping (CAD) and the latest salary (HSL).
constexpr const char* kTables = R"sql(
CREATE TABLE AXE(N_AUXILIO INTEGER PRIMARY KEY, EMPLEADO TEXT, AUXILIO TEXT, F_INI TEXT,
                 CUOTA_PERMITIDA REAL, CUOTA REAL, TASAMONEDA REAL, VLRMONEDA REAL,
                 ESTADOAXE TEXT);
CREATE INDEX AXE_EMPLEADO_AUXILIO ON AXE(EMPLEADO, AUXILIO, ESTADOAXE, F_INI, CUOTA, VLRMONEDA);
CREATE TABLE AXT(AUXILIO TEXT PRIMARY KEY, CONCEPTO TEXT, NOMBRE TEXT);
CREATE INDEX AXT_CONCEPTO ON AXT(CONCEPTO);
CREATE TABLE CAD(AGRUPACION TEXT, CONCEPTO TEXT);
CREATE INDEX CAD_AGRUPACION ON CAD(AGRUPACION);
CREATE TABLE EMP(EMPLEADO TEXT PRIMARY KEY, F_INGRESO TEXT, TIPO_NOM TEXT, CLASE_NOM TEXT,
                 NOMBRE TEXT);
CREATE TABLE HSL(EMPLEADO TEXT, F_DESDE TEXT, SALARIO REAL);
CREATE INDEX HSL_EMPLEADO_F_DESDE ON HSL(EMPLEADO, F_DESDE);
CREATE TABLE TNM(TIPO_NOM TEXT PRIMARY KEY, HORAS_SALARIO REAL, HORAS_DIA REAL);
CREATE TABLE VSY(SALMIN_LEGAL REAL, SALMIN_EMPRESA REAL, SALMIN_CONVENCIONAL REAL);
CREATE TABLE MNDC(MONEDA_ORIGEN TEXT, MONEDA_DESTINO TEXT, TASA REAL,
                  PRIMARY KEY(MONEDA_ORIGEN, MONEDA_DESTINO));
CREATE TABLE CPT(CONCEPTO TEXT, NOMBRE TEXT, VALOR TEXT, PRIMARY KEY(CONCEPTO, NOMBRE));
)sql";

// One row per decision of `axe add` / `axe import`: when (UTC), the row as
// proposed (N_AUXILIO_PROPUESTO NULL when the next free number was taken),
// the verdict, the number stored (NULL when nothing was), the message
// lines, the host's warnings, the statement error boxes and the database
// failures, each one per text line, and the rules' working as JSON; and
// since users are kept, one row per approval, rejection, void, parameter
// or user change and failed login too: who (USUARIO), what (ACCION) and
// its before -> after or reason (DETALLE).
constexpr const char* kAuditTable = R"sql(
CREATE TABLE IF NOT EXISTS AXE_AUDITORIA(ID INTEGER PRIMARY KEY, FECHA TEXT, EMPLEADO TEXT,
                 AUXILIO TEXT, F_INI TEXT, CUOTA REAL, N_AUXILIO_PROPUESTO INTEGER,
                 ESTADOAXE TEXT, VEREDICTO TEXT, N_AUXILIO INTEGER, LINEAS TEXT,
                 AVISOS TEXT, CAJAS TEXT, ERRORES TEXT, EXPLICACION TEXT, USUARIO TEXT,
                 ACCION TEXT, DETALLE TEXT);
CREATE INDEX IF NOT EXISTS AXE_AUDITORIA_N_AUXILIO ON AXE_AUDITORIA(N_AUXILIO);
)sql";

// Version 3: the dated values of the payroll tables (host/common.h,
// kVersionsTable), in the order recorded (ID); dates in the stored form.
constexpr const char* kVersionsSql = R"sql(
CREATE TABLE IF NOT EXISTS AXE_VIGENCIA(ID INTEGER PRIMARY KEY, TABLA TEXT NOT NULL, CLAVE TEXT NOT NULL,
                 NOMBRE TEXT NOT NULL, VALOR TEXT, VIGENTE_DESDE TEXT NOT NULL, REGISTRADO TEXT NOT NULL,
                 USUARIO TEXT);
CREATE INDEX IF NOT EXISTS AXE_VIGENCIA_CLAVE ON AXE_VIGENCIA(TABLA, CLAVE, NOMBRE, VIGENTE_DESDE, ID);
)sql";

// Version 1 to 2: the index of the stored installments covers them.
constexpr const char* kCoveringIndex = R"sql(
DROP INDEX IF EXISTS AXE_EMPLEADO_AUXILIO;
CREATE INDEX AXE_EMPLEADO_AUXILIO ON AXE(EMPLEADO, AUXILIO, ESTADOAXE, F_INI, CUOTA, VLRMONEDA);
)sql";

// Audit columns added after the first version, for older audit tables.
constexpr const char* kLaterAuditColumns[] = {"AVISOS", "CAJAS", "ERRORES", "EXPLICACION", "USUARIO", "ACCION", "DETALLE"};

// One column as PRAGMA table_info describes it.
struct ColumnInfo {
    std::string name;
    std::string type;  // declared type, upper case
    bool primaryKey = false;
    bool operator==(const ColumnInfo&) const = default;
};

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::vector<ColumnInfo> columnsOf(sqlite::Db& db, const std::string& table) {
    auto st = db.prepare("SELECT name, type, pk FROM pragma_table_info(?1)");
    st.bind(1, std::string_view(table));
    std::vector<ColumnInfo> cols;
    while (st.step())
        cols.push_back({upper(st.columnText(0)), upper(st.columnText(1)), st.columnInt(2) != 0});
    return cols;
}

// The payroll tables as this version makes them, read back from a
// database made in memory: the one definition is kTables itself.
const std::vector<std::pair<std::string, std::vector<ColumnInfo>>>& expectedTables() {
    static const auto tables = [] {
        sqlite::Db mem = sqlite::Db::create(":memory:");
        mem.exec(kTables);
        std::vector<std::pair<std::string, std::vector<ColumnInfo>>> out;
        auto names = mem.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid");
        while (names.step()) out.emplace_back(names.columnText(0), std::vector<ColumnInfo>{});
        names = sqlite::Statement();
        for (auto& [name, cols] : out) cols = columnsOf(mem, name);
        return out;
    }();
    return tables;
}

// Each CREATE TABLE of kTables as SQLite keeps its text in sqlite_schema
// (the statement without its semicolon, leading blanks dropped).
std::vector<std::pair<std::string, std::string>> createdTexts() {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string_view all = kTables;
    size_t at = 0;
    while ((at = all.find("CREATE TABLE ", at)) != std::string_view::npos) {
        const size_t end = all.find(';', at);
        const std::string_view text = all.substr(at, end - at);
        const size_t nameEnd = text.find('(');
        out.emplace_back(std::string(text.substr(13, nameEnd - 13)), std::string(text));
        at = end;
    }
    return out;
}

int64_t pragmaValue(sqlite::Db& db, const char* pragma) {
    auto st = db.prepare(std::string("PRAGMA ") + pragma);
    return st.step() ? st.columnInt(0) : 0;
}

// In WAL mode a commit need not wait for the disk: the log reaches the
// operating system before COMMIT returns (a killed process loses nothing)
// and is synced at each checkpoint (a power cut may lose the last commits,
// never the database). A database in rollback-journal mode keeps the full
// sync it needs to survive a power cut at all.
void useLogSync(sqlite::Db& db) {
    auto mode = db.prepare("PRAGMA journal_mode");
    const bool wal = mode.step() && upper(mode.columnText(0)) == "WAL";
    mode = sqlite::Statement();
    if (wal) db.exec("PRAGMA synchronous = NORMAL");
}

}  // namespace

void createSchema(sqlite::Db& db) {
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    // Checked under the write lock, so that nobody fills it in between.
    auto count = db.prepare("SELECT COUNT(*) FROM sqlite_schema");
    if (!count.step() || count.columnInt(0) != 0 || pragmaValue(db, "application_id") != 0) {
        throw OpenError(OpenError::Kind::NotEmpty, "the database is not empty");
    }
    count = sqlite::Statement();
    db.exec(kTables);
    db.exec(kAuditTable);
    db.exec(kVersionsSql);
    db.exec("PRAGMA application_id = " + std::to_string(kApplicationId));
    db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tx.commit();
}

void ensureAuditTable(sqlite::Db& db) {
    db.exec(kAuditTable);
    const auto have = columnsOf(db, "AXE_AUDITORIA");
    for (const char* column : kLaterAuditColumns) {
        const bool present =
            std::any_of(have.begin(), have.end(), [&](const ColumnInfo& c) { return c.name == column; });
        if (!present) db.exec(std::string("ALTER TABLE AXE_AUDITORIA ADD COLUMN ") + column + " TEXT");
    }
}

bool madeAsThisVersion(sqlite::Db& db) {
    static const auto expected = createdTexts();
    auto st = db.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'table'");
    size_t same = 0;
    while (st.step()) {
        const std::string name = st.columnText(0);
        for (const auto& [table, text] : expected) {
            if (table == name && st.columnText(1) == text) ++same;
        }
    }
    return same == expected.size();
}

std::string schemaProblem(sqlite::Db& db) {
    if (madeAsThisVersion(db)) return {};
    for (const auto& [table, expected] : expectedTables()) {
        const auto have = columnsOf(db, table);
        if (have.empty()) return "table " + table + " is missing";
        // The record buffers are filled by column position: the columns
        // must come first, in order, with their types; more may follow.
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i >= have.size()) return "table " + table + " has no column " + expected[i].name;
            if (have[i].name != expected[i].name) {
                return "table " + table + " has column " + have[i].name + " where " + expected[i].name +
                       " belongs";
            }
            if (have[i].type != expected[i].type || have[i].primaryKey != expected[i].primaryKey) {
                return "column " + table + "." + have[i].name + " is " +
                       (have[i].type.empty() ? std::string("untyped") : have[i].type) +
                       (have[i].primaryKey ? " PRIMARY KEY" : "") + ", not " + expected[i].type +
                       (expected[i].primaryKey ? " PRIMARY KEY" : "");
            }
        }
    }
    return {};
}

bool keepsDatedValues(sqlite::Db& db) { return pragmaValue(db, "user_version") >= 3; }

bool hasMark(sqlite::Db& db) {
    if (pragmaValue(db, "application_id") != kApplicationId) return false;
    const int64_t version = pragmaValue(db, "user_version");
    return version >= kOldestSchemaVersion && version <= kSchemaVersion;
}

namespace {

// Brings an older database up to this version; "" when it was already.
// Checked again under the write lock: another process may have done it.
std::string upgrade(sqlite::Db& db, const std::string& path) {
    if (pragmaValue(db, "user_version") >= kSchemaVersion) return {};
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    const int64_t version = pragmaValue(db, "user_version");
    if (version >= kSchemaVersion) return {};
    std::string what;
    if (version < 2) {
        db.exec(kCoveringIndex);
        what = "the index AXE_EMPLEADO_AUXILIO now covers the installments; ";
    }
    db.exec(kVersionsSql);
    what += "dated values are kept in AXE_VIGENCIA, every value stored before in force since always";
    db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tx.commit();
    return path + ": payroll database brought from schema version " + std::to_string(version) + " to " +
           std::to_string(kSchemaVersion) + " (" + what + ")";
}

}  // namespace

sqlite::Db openPayrollDatabase(const std::string& path, sqlite::Db::Access access, sqlite::Wait wait,
                               std::string* upgraded) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        throw OpenError(OpenError::Kind::Missing, "database not found: " + path);
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw OpenError(OpenError::Kind::CannotOpen, "not a database file: " + path);
    }
    try {
        sqlite::Db db = sqlite::Db::open(path, access, wait);
        if (!hasMark(db)) {
            throw OpenError(OpenError::Kind::NotMarked, "not a payroll database made by axe init: " + path);
        }
        if (const std::string problem = schemaProblem(db); !problem.empty()) {
            throw OpenError(OpenError::Kind::BadSchema, "cannot use database " + path + ": " + problem);
        }
        useLogSync(db);
        if (access == sqlite::Db::Access::ReadWrite) {
            std::string line = upgrade(db, path);
            if (upgraded != nullptr) *upgraded = std::move(line);
        }
        return db;
    } catch (const sqlite::Error& e) {
        if (e.locked()) throw OpenError(OpenError::Kind::Locked, e.what());
        // A reader of a database in WAL mode makes the log's shared-memory
        // file beside it when no connection has: a folder it cannot write
        // to makes even a read fail as a write.
        const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
        if (e.readOnly() && access == sqlite::Db::Access::ReadOnly && ::access(folder.c_str(), W_OK) != 0) {
            throw OpenError(OpenError::Kind::CannotOpen,
                            "cannot read database " + path + ": it keeps a write-ahead log, and its folder " +
                                folder.string() +
                                " is not writable, so the log's shared-memory file cannot be made beside it; "
                                "make the folder writable for this user, or copy the database (with its -wal "
                                "file, if any) to a writable folder and read the copy");
        }
        throw OpenError(OpenError::Kind::CannotOpen, "cannot open database " + path + ": " + e.what());
    }
}

void initDatabase(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool existed = std::filesystem::exists(status);
    if (existed) {
        if (!std::filesystem::is_regular_file(status)) {
            throw OpenError(OpenError::Kind::CannotOpen, "not a database file: " + path);
        }
        if (std::filesystem::file_size(path, ec) != 0 || ec) {
            throw OpenError(OpenError::Kind::NotEmpty,
                            "refusing to touch an existing non-empty file: " + path);
        }
    }
    try {
        sqlite::Db db = sqlite::Db::create(path);
        createSchema(db);
        // Readers never block the writer and a commit is one append to the
        // log; the mode is kept in the file, for every later connection.
        db.exec("PRAGMA journal_mode = WAL");
    } catch (const OpenError& e) {
        throw OpenError(e.kind(), std::string(e.what()) + ": " + path);
    } catch (const sqlite::Error& e) {
        // A file this call created and could not finish is of no use.
        if (!existed) std::filesystem::remove(path, ec);
        throw OpenError(OpenError::Kind::CannotOpen, "cannot create database " + path + ": " + e.what());
    }
}

}  // namespace axe::schema
