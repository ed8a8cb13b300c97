// The payroll database in one schema of a PostgreSQL server: the same
// tables and columns, in the same order, as on SQLite (store/sqlite/
// schema.h), with PostgreSQL's types (bigint numbers, double precision
// amounts, date dates), the same indexes, the audit and import-mark tables,
// the sequence of entry numbers, and the mark: a one-row table holding the
// application id and the schema version.
#pragma once

#include <cstdint>
#include <string>

#include "db/postgres/pg_db.h"

namespace axe::pgschema {

// The mark's application id ("AXE1") and the layout version of the tables.
inline constexpr int32_t kApplicationId = 0x41584531;
// Version 2, as on SQLite (the covering index); no PostgreSQL payroll was
// ever made in version 1. Version 3, as on SQLite, keeps dated values.
inline constexpr int32_t kSchemaVersion = 3;
inline constexpr int32_t kOldestSchemaVersion = 2;

// The entry numbers' sequence: kept above every stored N_AUXILIO by a
// trigger on AXE, so that a number given by hand is never drawn again.
inline constexpr const char* kNumberSequence = "axe_n_auxilio_seq";

// Advisory lock classes (the first key of the two-key form; the second is
// a hash of the schema and, for an employee, the code).
inline constexpr int32_t kEmployeeLock = kApplicationId;
inline constexpr int32_t kNumberLock = kApplicationId + 1;
inline constexpr int32_t kPayrollLock = kApplicationId + 2;
inline constexpr int32_t kBulkLock = kApplicationId + 3;

// Creates the tables, sequence, trigger, indexes and mark in the
// connection's schema (made when missing), in one transaction. Throws
// pg::Error, or NotEmpty when the schema holds tables already.
class NotEmpty : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void createSchema(pg::Db& db);

// Creates the audit table when it is missing (dropped by hand), or the
// columns added to it after its first version.
void ensureAuditTable(pg::Db& db);

// Whether the audit table is there with all its columns (ensureAuditTable
// would change nothing).
bool auditTableReady(pg::Db& db);
// True when the table has the column (names in lower case).
bool hasColumn(pg::Db& db, const std::string& lowerTable, const std::string& lowerColumn);
// The columns of a table of the schema, lower case, in order; empty when
// there is no such table.
std::vector<std::string> columnsOfTable(pg::Db& db, const std::string& lowerTable);
// Creates the import marks' table when it is missing.
void ensureImportTable(pg::Db& db);

// True when the table exists in the connection's schema.
bool hasTable(pg::Db& db, const std::string& lowerName);

// True when the schema carries the mark of a version this code reads
// (kOldestSchemaVersion to kSchemaVersion); the version, or 0.
bool hasMark(pg::Db& db);
int markedVersion(pg::Db& db);

// Brings an older schema up to this version in one transaction under the
// payroll's lock; one line saying so, or "" when it was already.
std::string upgrade(pg::Db& db);

// Why the payroll tables cannot be used as the host and the tool read
// them, or "" when they can: their columns in order and with their types,
// the primary keys of those that are tables, the sequence of entry
// numbers, and for a writer (`writer`) AXE as a table with its number
// trigger enabled.
std::string schemaProblem(pg::Db& db, bool writer);

}  // namespace axe::pgschema
