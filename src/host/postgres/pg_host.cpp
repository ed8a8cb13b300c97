#include "host/postgres/pg_host.h"

#include <charconv>

#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe {

namespace {

// Type OIDs of the columns the host converts (pg_type.dat).
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
                   kNumeric = 1700, kDate = 1082;

// "YYYY-MM-DD" (DateStyle ISO) as the stored text "YYYYMMDD"; a date the
// host calendar cannot hold (BC, infinity) as no date.
std::string storedDateOf(const std::string& iso) {
    const auto day = parseIsoDate(iso);
    return dateText(day.value_or(0));
}

}  // namespace

PostgresHost::PostgresHost(pg::Db& db) : db_(db) {
    // Sent with the host's first read: it fails only with that read.
    if (db_.inTransaction() && !db_.inFailedTransaction()) savepoint_.emplace(db_, "axe_host", pg::Savepoint::End::Keep);
}

std::vector<Cell> PostgresHost::rowCells(const pg::Result& r, int row) {
    std::vector<Cell> cells;
    const int n = r.columns();
    cells.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (r.isNull(row, i)) {
            cells.emplace_back();
            continue;
        }
        const std::string t = r.text(row, i);
        switch (r.type(i)) {
            case kBool:
                cells.push_back(Cell::ofInteger(t == "t" ? 1 : 0));
                break;
            case kInt2:
            case kInt4:
            case kInt8:
            case kOid:
                cells.push_back(Cell::ofInteger(r.integer(row, i)));
                break;
            case kFloat4:
            case kFloat8:
                cells.push_back(Cell::ofReal(pg::realOf(t)));
                break;
            case kNumeric: {
                // A sum of whole numbers is a whole number, as on SQLite.
                int64_t v = 0;
                const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
                if (ec == std::errc() && end == t.data() + t.size()) {
                    cells.push_back(Cell::ofInteger(v));
                } else {
                    cells.push_back(Cell::ofReal(pg::realOf(t)));
                }
                break;
            }
            case kDate:
                cells.push_back(Cell::ofText(storedDateOf(t)));
                break;
            default:
                cells.push_back(Cell::ofText(utf8ToLatin1(t)));
                break;
        }
    }
    return cells;
}

void PostgresHost::recover() {
    if (!savepoint_ || !db_.inFailedTransaction()) return;
    try {
        savepoint_->rollback();
    } catch (const pg::Error& e) {
        journal_.error("savepoint: " + utf8ToLatin1(e.what()));
    }
}

void PostgresHost::fail(std::string text) {
    recover();
    journal_.error(text);
    throw DatabaseFailure(latin1ToUtf8(text));
}

std::optional<std::vector<Cell>> PostgresHost::queryRow(std::string_view what, std::string_view sql,
                                                        const std::vector<std::string>& params) {
    try {
        std::vector<std::optional<std::string>> bound;
        bound.reserve(params.size());
        for (const auto& p : params) bound.emplace_back(latin1ToUtf8(p));
        const pg::Result r = db_.query(sql, bound);
        if (r.rows() == 0) return std::nullopt;
        return rowCells(r, 0);
    } catch (const pg::Error& e) {
        fail(std::string(what) + ": " + utf8ToLatin1(e.what()));
    }
}

void PostgresHost::prefetch(std::string_view employee, std::string_view auxilio) {
    const std::string emp(rtrim(employee)), axt(rtrim(auxilio));
    try {
        const std::vector<pg::Result> r = db_.queryAll({{"SELECT * FROM EMP WHERE EMPLEADO = $1", {latin1ToUtf8(emp)}},
                                                        {"SELECT * FROM AXT WHERE AUXILIO = $1", {latin1ToUtf8(axt)}},
                                                        {"SELECT * FROM VSY LIMIT 1", {}}});
        const auto first = [&](const pg::Result& res) {
            return res.rows() > 0 ? std::optional<std::vector<Cell>>(rowCells(res, 0)) : std::nullopt;
        };
        fetched_[{File::EMP, emp}] = first(r[0]);
        fetched_[{File::AXT, axt}] = first(r[1]);
        systemValues_ = first(r[2]);
    } catch (const pg::Error&) {
        // Read again one by one, each failure where it belongs.
        recover();
    }
}

bool PostgresHost::loadSystemValues() {
    clearBuffer(buf_, File::VSY);
    if (!systemValues_) systemValues_ = queryRow("VSY", "SELECT * FROM VSY LIMIT 1", {});
    const std::optional<std::vector<Cell>>& row = *systemValues_;
    if (!row) return false;
    fillBuffer(buf_, File::VSY, *row);
    return true;
}

void PostgresHost::clear(File f) { clearBuffer(buf_, f); }

namespace {

template <class Rec, class Key>
void clearKeepingKey(Rec& r, Key Rec::*key) {
    const Key keep = r.*key;
    r = Rec{};
    r.*key = keep;
}

}  // namespace

int PostgresHost::fetch(File f) {
    std::string_view sql;
    std::string key;
    switch (f) {
        case File::AXT:
            sql = "SELECT * FROM AXT WHERE AUXILIO = $1";
            key = buf_.AXT.AUXILIO.trimmed();
            break;
        case File::EMP:
            sql = "SELECT * FROM EMP WHERE EMPLEADO = $1";
            key = buf_.EMP.EMPLEADO.trimmed();
            break;
        case File::TNM:
            sql = "SELECT * FROM TNM WHERE TIPO_NOM = $1";
            key = buf_.TNM.TIPO_NOM.trimmed();
            break;
        default:
            return 1;  // no key on the other files
    }
    auto known = fetched_.find({f, key});
    if (known == fetched_.end()) {
        known = fetched_.emplace(std::pair{f, key}, queryRow(std::string(fileName(f)) + " fetch", sql, {key})).first;
    }
    const std::optional<std::vector<Cell>>& row = known->second;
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

void PostgresHost::send(File f, std::string_view sql) {
    Cursor& c = cursors_[f];
    c = Cursor{};
    std::string sqlstate, message;
    try {
        c.result = db_.tryQuery(latin1ToUtf8(sql), sqlstate, message);
    } catch (const pg::Error& e) {
        // The connection is gone: what the statement would answer is unknown.
        journal_.statement(f, sql, pg::sqlstateCode(e.sqlstate().empty() ? "08006" : e.sqlstate()),
                           utf8ToLatin1(e.what()));
        fail(std::string(fileName(f)) + ": " + utf8ToLatin1(e.what()));
    }
    if (!sqlstate.empty()) {
        c.error = pg::sqlstateCode(sqlstate);
        c.errorText = utf8ToLatin1(message);
        recover();
    }
    journal_.statement(f, sql, c.error, c.errorText);
}

int PostgresHost::errorCode(File f) {
    auto it = cursors_.find(f);
    return it == cursors_.end() ? 0 : it->second.error;
}

std::string PostgresHost::errorText(File f) {
    auto it = cursors_.find(f);
    return it == cursors_.end() ? std::string() : it->second.errorText;
}

int PostgresHost::next(File f) {
    auto it = cursors_.find(f);
    if (it == cursors_.end()) return 1;
    Cursor& c = it->second;
    if (c.next >= c.result.rows()) return 1;
    fillBuffer(buf_, f, rowCells(c.result, c.next++));
    return 0;
}

int PostgresHost::append(File f) {
    if (f != File::RRU) return 1;
    journal_.line(buf_.RRU.LINEA.view());
    return 0;
}

std::string PostgresHost::VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                    std::string_view conceptCode, std::optional<uint8_t> fifth) {
    const std::string trimmedCode(rtrim(conceptCode));
    // A concept's parameters are read at its first, in one round trip: the
    // caller's unit holds them still (a change of a parameter locks the
    // whole payroll, a check reads one snapshot).
    auto known = params_.find(trimmedCode);
    if (known == params_.end()) {
        std::map<std::string, std::string> values;
        try {
            const pg::Result r =
                db_.query("SELECT NOMBRE, VALOR FROM CPT WHERE CONCEPTO = $1", {latin1ToUtf8(trimmedCode)});
            for (int i = 0; i < r.rows(); ++i) {
                values.emplace(utf8ToLatin1(r.text(i, 0)), r.isNull(i, 1) ? "" : utf8ToLatin1(r.text(i, 1)));
            }
        } catch (const pg::Error& e) {
            fail("VARCPTGEN: " + utf8ToLatin1(e.what()));
        }
        known = params_.emplace(trimmedCode, std::move(values)).first;
    }
    const auto value = known->second.find(std::string(name));
    std::string answer = value == known->second.end() ? std::string() : value->second;
    journal_.param(name, text1, text2, trimmedCode, fifth, answer);
    return answer;
}

// With standard_conforming_strings on (verified at connect), a quoted
// literal ends only at a quote that is not doubled: backslashes are plain.
std::string PostgresHost::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

uint8_t PostgresHost::O_CNSHSL() {
    auto row =
        queryRow("O_CNSHSL",
                 "SELECT * FROM HSL WHERE EMPLEADO = $1 ORDER BY F_DESDE DESC NULLS LAST, ctid DESC LIMIT 1",
                 {std::string(buf_.EMP.EMPLEADO.trimmed())});
    if (!row) return 1;
    fillBuffer(buf_, File::HSL, *row);
    return 0;
}

double PostgresHost::O_MULTIPLEMND(std::string_view /*tabc*/, double amount, std::string_view from,
                                   std::string_view to, std::optional<int32_t> /*n1*/,
                                   std::optional<int32_t> /*n2*/, std::optional<int32_t> /*n3*/,
                                   std::string_view /*text*/, uint8_t /*debug*/) {
    const std::string f(rtrim(from)), t(rtrim(to));
    if (f == t) return amount;
    auto row = queryRow("O_MULTIPLEMND",
                        "SELECT * FROM MNDC WHERE MONEDA_ORIGEN = $1 AND MONEDA_DESTINO = $2", {f, t});
    if (!row || row->size() < 3 || (*row)[2].kind == Cell::Kind::Null) {
        journal_.warn("O_MULTIPLEMND: no exchange rate from " + f + " to " + t + " in MNDC; the amount " +
                      realText(amount) + " is left unconverted");
        return amount;
    }
    fillBuffer(buf_, File::MNDC, *row);
    return amount * buf_.MNDC.TASA;
}

void PostgresHost::O_PERIODOS(int32_t day, uint8_t /*debug*/, std::optional<uint8_t> /*third*/) {
    setPeriod(glo_, day);
}

void PostgresHost::messageBox(std::string_view text, std::string_view caption, Icon icon) {
    journal_.box(text, caption, icon);
}

void PostgresHost::setClipboard(std::string_view text) { journal_.setClipboard(text); }

}  // namespace axe
