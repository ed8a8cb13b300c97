/*
 * Keeps one row per imported file in AXE_IMPORTACION, keyed by the file's digest, and gives it
 * back as an ImportMark. The writer makes the table when it is missing and then stores or
 * overwrites the file's row, while the reader looks for the table first and takes its absence as
 * no mark. Neither begins or commits a transaction, so a mark lasts exactly when the caller's own
 * changes do.
 */
#include "store/sqlite/import_marks.h"

namespace axe::store {

namespace {

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS AXE_IMPORTACION(ARCHIVO TEXT PRIMARY KEY, NOMBRE TEXT NOT NULL, "
    "LINEA INTEGER NOT NULL, TERMINADO INTEGER NOT NULL, FECHA TEXT NOT NULL)";

}  // namespace

std::optional<ImportMark> readImportMark(sqlite::Db& db, std::string_view digest) {
    // Only a writer creates the table: reading must not write.
    {
        sqlite::CachedUse exists(db.cached("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
        exists->bind(1, std::string_view("AXE_IMPORTACION"));
        if (!exists->step()) return std::nullopt;
    }
    sqlite::CachedUse st(
        db.cached("SELECT LINEA, TERMINADO, NOMBRE, FECHA FROM AXE_IMPORTACION WHERE ARCHIVO = ?1"));
    st->bind(1, digest);
    if (!st->step()) return std::nullopt;
    ImportMark mark;
    mark.line = st->columnInt(0);
    mark.finished = st->columnInt(1) != 0;
    mark.name = st->columnText(2);
    mark.when = st->columnText(3);
    return mark;
}

void writeImportMark(sqlite::Db& db, std::string_view digest, const ImportMark& mark) {
    db.exec(kTable);
    sqlite::CachedUse st(db.cached(
        "INSERT INTO AXE_IMPORTACION(ARCHIVO, NOMBRE, LINEA, TERMINADO, FECHA) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(ARCHIVO) DO UPDATE SET NOMBRE = excluded.NOMBRE, LINEA = excluded.LINEA, "
        "TERMINADO = excluded.TERMINADO, FECHA = excluded.FECHA"));
    st->bind(1, digest)
        .bind(2, std::string_view(mark.name))
        .bind(3, mark.line)
        .bind(4, static_cast<int64_t>(mark.finished ? 1 : 0))
        .bind(5, std::string_view(mark.when));
    st->step();
}

}  // namespace axe::store
