/*
 * Keeps the column layouts of the payroll and user tables, builds SQL text from them, and sends
 * calls that take a location to the SQLite or the PostgreSQL side. The SQL builders rely on the
 * key columns standing first in a table's list and number parameters by column position, so one
 * row of values fits both an insert and an update. The location's prefix alone picks the side, and
 * the PostgreSQL functions are reached through a struct of pointers that a program may not have.
 */
#include "store/payroll_store.h"

#include "store/sqlite/sqlite_store.h"

namespace axe::store {

// Built on the first call and kept until the program ends, so pointers into it stay good. The
// number closing an entry counts its leading key columns: moving a column or changing that number
// changes the WHERE, ORDER BY and SET parts built below.
const std::vector<MasterTable>& masterTables() {
    using T = ColumnType;
    static const std::vector<MasterTable> tables = {
        {"employees", "EMP",
         {{"EMPLEADO", T::Text}, {"F_INGRESO", T::Date}, {"TIPO_NOM", T::Text}, {"CLASE_NOM", T::Text},
          {"NOMBRE", T::Text}},
         1},
        {"salaries", "HSL", {{"EMPLEADO", T::Text}, {"F_DESDE", T::Date}, {"SALARIO", T::Money}}, 2},
        {"auxilio-types", "AXT", {{"AUXILIO", T::Text}, {"CONCEPTO", T::Text}, {"NOMBRE", T::Text}}, 1},
        {"groupings", "CAD", {{"AGRUPACION", T::Text}, {"CONCEPTO", T::Text}}, 2},
        {"payroll-types", "TNM", {{"TIPO_NOM", T::Text}, {"HORAS_SALARIO", T::Real}, {"HORAS_DIA", T::Real}}, 1},
        {"minimums", "VSY",
         {{"SALMIN_LEGAL", T::Money}, {"SALMIN_EMPRESA", T::Money}, {"SALMIN_CONVENCIONAL", T::Money}},
         0},
        {"rates", "MNDC", {{"MONEDA_ORIGEN", T::Text}, {"MONEDA_DESTINO", T::Text}, {"TASA", T::Real}}, 2},
        {"params", "CPT", {{"CONCEPTO", T::Text}, {"NOMBRE", T::Text}, {"VALOR", T::Text}}, 2},
    };
    return tables;
}

// Held apart from masterTables(), so masterTable("users") returns nullptr.
const MasterTable& usersTable() {
    using T = ColumnType;
    static const MasterTable t{"users",
                               "AXE_USUARIO",
                               {{"NOMBRE", T::Text},
                                {"NOMBRE_VISIBLE", T::Text},
                                {"ROLES", T::Text},
                                {"ESTADO", T::Text},
                                {"CLAVE", T::Text},
                                {"CREADO", T::Text},
                                {"CAMBIADO", T::Text}},
                               1};
    return t;
}

const MasterTable& tokensTable() {
    using T = ColumnType;
    static const MasterTable t{"tokens",
                               "AXE_TOKEN",
                               {{"HUELLA", T::Text}, {"USUARIO", T::Text}, {"CREADO", T::Text}, {"REVOCADO", T::Text}},
                               1};
    return t;
}

const MasterTable& sessionsTable() {
    using T = ColumnType;
    static const MasterTable t{"sessions",
                               "AXE_SESION",
                               {{"HUELLA", T::Text},
                                {"USUARIO", T::Text},
                                {"CSRF", T::Text},
                                {"CREADA", T::Text},
                                {"EXPIRA", T::Text}},
                               1};
    return t;
}

// Column types are ignored and only the first column becomes the key, so this fits tables with one
// key column. AXE_TOKEN gives "CREATE TABLE IF NOT EXISTS AXE_TOKEN(HUELLA TEXT PRIMARY KEY,
// USUARIO TEXT, ...)".
std::string ownTableSql(const MasterTable& t, bool postgres) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(t.table) + "(";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        sql += (i == 0 ? "" : ", ") + std::string(t.columns[i].name) + (postgres ? " text" : " TEXT");
        if (i == 0) sql += " PRIMARY KEY";
    }
    return sql + ")";
}

// The match is exact, case included; the result points into the static list, so callers never free
// it.
const MasterTable* masterTable(std::string_view kind) {
    for (const MasterTable& t : masterTables()) {
        if (kind == t.kind) return &t;
    }
    return nullptr;
}

namespace {

std::string columnList(const MasterTable& t) {
    std::string list;
    for (const MasterColumn& c : t.columns) list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

// "K1 = ?1 AND K2 = ?2" over the key columns, numbered from `first`.
std::string keyCondition(const MasterTable& t, const char* mark, size_t first) {
    std::string where;
    // With no key columns the result is empty, which is why callers test `keys` before they write
    // WHERE.
    for (size_t i = 0; i < t.keys; ++i) {
        where += (i == 0 ? "" : " AND ") + std::string(t.columns[i].name) + " = " + mark + std::to_string(first + i);
    }
    return where;
}

}  // namespace

std::string masterSelectSql(const MasterTable& t, const char* mark, bool oneRow) {
    std::string sql = "SELECT " + columnList(t) + " FROM " + t.table;
    if (oneRow && t.keys > 0) sql += " WHERE " + keyCondition(t, mark, 1);
    // A table without keys gets neither WHERE nor ORDER BY, so both forms of its select are the
    // same text.
    if (!oneRow && t.keys > 0) {
        std::string order;
        for (size_t i = 0; i < t.keys; ++i) order += (i == 0 ? "" : ", ") + std::string(t.columns[i].name);
        sql += " ORDER BY " + order;
    }
    return sql;
}

std::string masterInsertSql(const MasterTable& t, const char* mark) {
    std::string values;
    // Numbers start at 1: for HSL with "?" this gives "?1, ?2, ?3".
    for (size_t i = 0; i < t.columns.size(); ++i) values += (i == 0 ? "" : ", ") + std::string(mark) + std::to_string(i + 1);
    return "INSERT INTO " + std::string(t.table) + "(" + columnList(t) + ") VALUES(" + values + ")";
}

std::string masterUpdateSql(const MasterTable& t, const char* mark) {
    std::string set;
    // Starts past the key but keeps the insert's numbering. HSL has 2 keys, so the result is
    // "UPDATE HSL SET SALARIO = ?3 WHERE EMPLEADO = ?1 AND F_DESDE = ?2".
    for (size_t i = t.keys; i < t.columns.size(); ++i) {
        set += (i == t.keys ? "" : ", ") + std::string(t.columns[i].name) + " = " + mark + std::to_string(i + 1);
    }
    std::string sql = "UPDATE " + std::string(t.table) + " SET " + set;
    // Without keys, as for VSY, the update has no condition and reaches whatever the table holds.
    if (t.keys > 0) sql += " WHERE " + keyCondition(t, mark, 1);
    return sql;
}

// A PostgreSQL URI names a server's database; anything else is a file.

// Defined where the PostgreSQL part is linked in (pg_store.cpp); a
// program without it has none.
extern "C" const PostgresBackend* axe_postgres_backend() __attribute__((weak));

// An undefined weak function has a null address, so it must be tested before the call.
const PostgresBackend* postgresBackend() { return axe_postgres_backend != nullptr ? axe_postgres_backend() : nullptr; }

bool isPostgresUri(std::string_view location) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // it is case-sensitive.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

namespace {

// Turns a missing backend into a StoreError, so the callers below can use the result unchecked.
const PostgresBackend& postgres() {
    const PostgresBackend* b = postgresBackend();
    if (b == nullptr) {
        throw StoreError(StoreError::Kind::Io,
                         "this program has no PostgreSQL part: run the full tool (axe-full, beside axe)");
    }
    return *b;
}

}  // namespace

std::string shownLocation(const std::string& location) {
    if (!isPostgresUri(location)) return location;
    // Without the part that reads a URI, none of it is shown: it may hold a password.
    const PostgresBackend* b = postgresBackend();
    // Asks postgresBackend() rather than postgres(), so a message can still be built when the
    // PostgreSQL part is absent.
    return b != nullptr ? b->masked(location) : std::string("the PostgreSQL database");
}

std::unique_ptr<PayrollStore> openPayrollStore(const std::string& location, Access access, Wait wait) {
    if (isPostgresUri(location)) return postgres().open(location, access, wait);
    return openSqliteStore(location, access, wait);
}

void initPayrollStore(const std::string& location) {
    // Returning the void call ends the function here, so a URI never reaches the SQLite call as a
    // file name.
    if (isPostgresUri(location)) return postgres().init(location);
    initSqliteStore(location);
}

DemoSite demoSite(const std::string& location) {
    if (isPostgresUri(location)) return postgres().demoSite(location);
    return sqliteDemoSite(location);
}

void removeDemoPayroll(const std::string& location) {
    if (isPostgresUri(location)) return postgres().removeDemo(location);
    // A file location is refused before anything is touched.
    throw StoreError(StoreError::Kind::NotOurs, "a demo in a file is replaced by renaming: " + location);
}

std::vector<StoreFile> storeFiles(const std::string& location) {
    // Answered from the prefix alone, so it works without the PostgreSQL part too.
    if (isPostgresUri(location)) return {};
    return sqliteStoreFiles(location);
}

}  // namespace axe::store
