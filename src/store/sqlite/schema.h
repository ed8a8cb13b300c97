// The payroll database: its tables, the mark that `axe init` puts on it,
// and opening a database that carries the mark.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/sqlite/sqlite_db.h"

namespace axe::schema {

// PRAGMA application_id of a payroll database of this tool ("AXE1").
inline constexpr int32_t kApplicationId = 0x41584531;
// PRAGMA user_version: the layout of the tables below. Version 2 made the
// index of the stored installments (AXE_EMPLEADO_AUXILIO) cover the
// columns the accumulation reads; a version 1 database is brought up to
// it by the first read-write open, and read as it is by the others.
// Version 3 keeps the dated values of the payroll tables (AXE_VIGENCIA);
// what an older database holds is in force since always.
inline constexpr int32_t kSchemaVersion = 3;
inline constexpr int32_t kOldestSchemaVersion = 1;

// Creates the tables and indexes and sets the mark, in one transaction.
// The database must be empty.
void createSchema(sqlite::Db& db);

// Creates the audit table of `axe add` decisions when it is missing, so
// that databases made before it existed take it on their first add.
void ensureAuditTable(sqlite::Db& db);

// Why the payroll tables cannot be used as the host and the tool read
// them (a table missing, a column renamed, moved or of another type), or
// "" when they can. Throws sqlite::Error when they cannot be read.
std::string schemaProblem(sqlite::Db& db);

// Whether every payroll table is still the very statement this version
// makes it with: then its columns are those this version expects, and
// schemaProblem need not read each table's description (most of a short
// command's work).
bool madeAsThisVersion(sqlite::Db& db);

// True when the database carries the mark of a schema version this code
// reads (kOldestSchemaVersion to kSchemaVersion). Throws sqlite::Error
// when the file cannot be read as a database.
bool hasMark(sqlite::Db& db);

// Whether the database keeps dated values (schema version 3 or later).
bool keepsDatedValues(sqlite::Db& db);

// Why a database could not be used.
class OpenError : public std::runtime_error {
public:
    // Locked: another connection kept the database locked for longer than
    // the wait; the message is the one line of sqlite::Error::locked().
    enum class Kind { Missing, CannotOpen, NotMarked, NotEmpty, BadSchema, Locked };
    OpenError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Opens an existing, marked payroll database; never creates a file.
// The connection waits up to `wait` for another connection's lock from
// the start, the reads of the mark and the tables included. A read-write
// open brings an older schema version up to this one, in one transaction,
// and then puts one line saying so in `upgraded` (when given). Throws
// OpenError.
sqlite::Db openPayrollDatabase(const std::string& path,
                               sqlite::Db::Access access = sqlite::Db::Access::ReadWrite,
                               sqlite::Wait wait = sqlite::kDefaultWait, std::string* upgraded = nullptr);

// Creates a new payroll database at path. An existing empty file is used;
// an existing non-empty file is refused and left untouched. Throws
// OpenError.
void initDatabase(const std::string& path);

}  // namespace axe::schema
