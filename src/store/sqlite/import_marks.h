// How far `axe import` got with each file, known by the digest of its
// bytes: the table AXE_IMPORTACION, written in the same unit as the rows it
// covers, so that a re-run of the file goes on after the last line
// committed and a finished file is not imported twice.
#pragma once

#include <optional>
#include <string_view>

#include "db/sqlite/sqlite_db.h"
#include "store/payroll_store.h"

namespace axe::store {

// The mark of the file with this digest, or nothing when no import of it
// has committed a line (also when the table does not exist yet).
std::optional<ImportMark> readImportMark(sqlite::Db& db, std::string_view digest);

// Records the mark of the file, creating the table when it is missing.
// Belongs inside the caller's write transaction.
void writeImportMark(sqlite::Db& db, std::string_view digest, const ImportMark& mark);

}  // namespace axe::store
