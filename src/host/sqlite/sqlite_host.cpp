#include "host/sqlite/sqlite_host.h"

#include <sqlite3.h>

#include "support/latin1.h"
#include "support/real_text.h"

namespace axe {

SqliteHost::SqliteHost(sqlite::Db& db) : db_(db) {}

std::vector<Cell> SqliteHost::rowCells(const sqlite::Statement& st) {
    std::vector<Cell> row;
    const int n = st.columnCount();
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (st.columnType(i)) {
            case sqlite::Statement::Type::Null:
                row.emplace_back();
                break;
            case sqlite::Statement::Type::Integer:
                row.push_back(Cell::ofInteger(st.columnInt(i)));
                break;
            case sqlite::Statement::Type::Real:
                row.push_back(Cell::ofReal(st.columnDouble(i)));
                break;
            case sqlite::Statement::Type::Text:
            case sqlite::Statement::Type::Blob:
                row.push_back(Cell::ofText(utf8ToLatin1(st.columnText(i))));
                break;
        }
    }
    return row;
}

std::optional<std::vector<Cell>> SqliteHost::queryRow(std::string_view what, std::string_view sql,
                                                      const std::vector<std::string>& params) {
    try {
        sqlite::CachedUse st(db_.cached(sql));
        for (size_t i = 0; i < params.size(); ++i) {
            st->bind(static_cast<int>(i + 1), latin1ToUtf8(params[i]));
        }
        if (!st->step()) return std::nullopt;
        return rowCells(*st);
    } catch (const sqlite::Error& e) {
        fail(std::string(what) + ": " + utf8ToLatin1(e.what()));
    }
}

void SqliteHost::fail(std::string text) {
    journal_.error(text);
    throw DatabaseFailure(latin1ToUtf8(text));
}

bool SqliteHost::loadSystemValues() {
    clearBuffer(buf_, File::VSY);
    auto row = queryRow("VSY", "SELECT * FROM VSY ORDER BY rowid LIMIT 1", {});
    if (!row) return false;
    fillBuffer(buf_, File::VSY, *row);
    return true;
}

void SqliteHost::clear(File f) { clearBuffer(buf_, f); }

namespace {

// A failed fetch clears the buffer but keeps the key the caller put there.
template <class Rec, class Key>
void clearKeepingKey(Rec& r, Key Rec::*key) {
    const Key keep = r.*key;
    r = Rec{};
    r.*key = keep;
}

}  // namespace

int SqliteHost::fetch(File f) {
    std::string_view sql;
    std::string key;
    switch (f) {
        case File::AXT:
            sql = "SELECT * FROM AXT WHERE AUXILIO = ?1";
            key = buf_.AXT.AUXILIO.trimmed();
            break;
        case File::EMP:
            sql = "SELECT * FROM EMP WHERE EMPLEADO = ?1";
            key = buf_.EMP.EMPLEADO.trimmed();
            break;
        case File::TNM:
            sql = "SELECT * FROM TNM WHERE TIPO_NOM = ?1";
            key = buf_.TNM.TIPO_NOM.trimmed();
            break;
        default:
            return 1;  // no key on the other files
    }
    auto row = queryRow(std::string(fileName(f)) + " fetch", sql, {key});
    if (!row) {
        switch (f) {
            case File::AXT:
                clearKeepingKey(buf_.AXT, &AxtRecord::AUXILIO);
                break;
            case File::EMP:
                clearKeepingKey(buf_.EMP, &EmpRecord::EMPLEADO);
                break;
            case File::TNM:
                clearKeepingKey(buf_.TNM, &TnmRecord::TIPO_NOM);
                break;
            default:
                break;
        }
        return 1;
    }
    clearBuffer(buf_, f);
    fillBuffer(buf_, f, *row);
    return 0;
}

void SqliteHost::stepCursor(Cursor& c, bool first) {
    const int rc = c.stmt.tryStep();
    if (rc == SQLITE_ROW) {
        c.pending = true;
        return;
    }
    c.pending = false;
    if (rc != SQLITE_DONE) {
        c.error = rc;
        c.errorText = utf8ToLatin1(db_.errorMessage());
        if (!first) {
            // Past the first row the module no longer asks for errors; the
            // next read throws instead of ending the rows early.
            c.failedLater = true;
        }
    }
    // Done or failed: release the statement (and its read lock) now.
    c.stmt = sqlite::Statement();
}

void SqliteHost::send(File f, std::string_view sql) {
    Cursor& c = cursors_[f];
    c = Cursor{};
    std::string error;
    const int rc = db_.tryPrepare(latin1ToUtf8(sql), c.stmt, error);
    if (rc != SQLITE_OK) {
        c.error = rc;
        c.errorText = utf8ToLatin1(error);
    } else {
        // Up to the first row now: some errors only show on the first step,
        // and they belong to this statement.
        stepCursor(c, true);
    }
    journal_.statement(f, sql, c.error, c.errorText);
}

int SqliteHost::errorCode(File f) {
    auto it = cursors_.find(f);
    return it == cursors_.end() ? 0 : it->second.error;
}

std::string SqliteHost::errorText(File f) {
    auto it = cursors_.find(f);
    return it == cursors_.end() ? std::string() : it->second.errorText;
}

int SqliteHost::next(File f) {
    auto it = cursors_.find(f);
    if (it == cursors_.end()) return 1;
    Cursor& c = it->second;
    if (c.failedLater) {
        c.failedLater = false;
        fail(std::string(fileName(f)) + ": reading stopped by an error: " + c.errorText);
    }
    if (!c.pending) return 1;
    fillBuffer(buf_, f, rowCells(c.stmt));
    stepCursor(c, false);
    return 0;
}

int SqliteHost::append(File f) {
    if (f != File::RRU) return 1;
    journal_.line(buf_.RRU.LINEA.view());
    return 0;
}

std::string SqliteHost::VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                  std::string_view conceptCode, std::optional<uint8_t> fifth) {
    const std::string concept_(rtrim(conceptCode));
    auto row = queryRow("VARCPTGEN", "SELECT VALOR FROM CPT WHERE CONCEPTO = ?1 AND NOMBRE = ?2",
                        {concept_, std::string(name)});
    std::string answer = row && !row->empty() ? cellText(row->front()) : std::string();
    journal_.param(name, text1, text2, concept_, fifth, answer);
    return answer;
}

std::string SqliteHost::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

uint8_t SqliteHost::O_CNSHSL() {
    auto row = queryRow("O_CNSHSL",
                        "SELECT * FROM HSL WHERE EMPLEADO = ?1 ORDER BY F_DESDE DESC, rowid DESC LIMIT 1",
                        {std::string(buf_.EMP.EMPLEADO.trimmed())});
    if (!row) return 1;
    fillBuffer(buf_, File::HSL, *row);
    return 0;
}

double SqliteHost::O_MULTIPLEMND(std::string_view /*tabc*/, double amount, std::string_view from,
                                 std::string_view to, std::optional<int32_t> /*n1*/,
                                 std::optional<int32_t> /*n2*/, std::optional<int32_t> /*n3*/,
                                 std::string_view /*text*/, uint8_t /*debug*/) {
    const std::string f(rtrim(from)), t(rtrim(to));
    if (f == t) return amount;
    auto row = queryRow("O_MULTIPLEMND",
                        "SELECT * FROM MNDC WHERE MONEDA_ORIGEN = ?1 AND MONEDA_DESTINO = ?2", {f, t});
    if (!row || row->size() < 3 || (*row)[2].kind == Cell::Kind::Null) {
        // The installment then stays in the payment currency: never silently.
        journal_.warn("O_MULTIPLEMND: no exchange rate from " + f + " to " + t + " in MNDC; the amount " +
                      realText(amount) + " is left unconverted");
        return amount;
    }
    fillBuffer(buf_, File::MNDC, *row);
    return amount * buf_.MNDC.TASA;
}

void SqliteHost::O_PERIODOS(int32_t day, uint8_t /*debug*/, std::optional<uint8_t> /*third*/) {
    setPeriod(glo_, day);
}

void SqliteHost::messageBox(std::string_view text, std::string_view caption, Icon icon) {
    journal_.box(text, caption, icon);
}

void SqliteHost::setClipboard(std::string_view text) { journal_.setClipboard(text); }

}  // namespace axe
