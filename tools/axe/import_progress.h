// How far `axe import` got with each file, known by the digest of its
// bytes: the table AXE_IMPORTACION, written in the same unit as the rows it
// covers, so that a re-run of the file goes on after the last line
// committed and a finished file is not imported twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/sqlite/sqlite_db.h"

namespace axe::tool {

struct ImportMark {
    int64_t line = 0;       // the last line done (where its record starts)
    bool finished = false;  // every line of the file is done
    std::string name;       // the file name as last given
    std::string when;       // UTC ISO-8601 of the last unit that moved the mark
};

// The mark of the file with this digest, or nothing when no import of it
// has committed a line (also when the table does not exist yet).
std::optional<ImportMark> readImportMark(sqlite::Db& db, const std::string& digest);

// Records that the file is done up to `line` (all of it when `finished`),
// creating the table when it is missing. Belongs inside the caller's write
// transaction.
void writeImportMark(sqlite::Db& db, const std::string& digest, const std::string& name, int64_t line,
                     bool finished);

}  // namespace axe::tool
