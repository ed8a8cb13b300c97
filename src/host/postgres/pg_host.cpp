#include "host/postgres/pg_host.h"

#include <algorithm>
#include <charconv>

#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe {

namespace {

std::vector<int> allRows(const pg::Result& r) {
    std::vector<int> rows(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) rows[static_cast<size_t>(i)] = i;
    return rows;
}

// Type OIDs of the columns the host converts (pg_type.dat).
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
                   kNumeric = 1700, kDate = 1082;

// "YYYY-MM-DD" (DateStyle ISO) as the stored text "YYYYMMDD"; a date the
// host calendar cannot hold (BC, infinity) as no date.
std::string storedDateOf(const std::string& iso) {
    const auto day = parseIsoDate(iso);
    return dateText(day.value_or(0));
}

// The day a dated value is in force from (NULL: since always); nullopt
// for a text that is no date.
std::optional<int32_t> fromDay(const pg::Result& r, int row, int column) {
    if (r.isNull(row, column)) return 0;
    const auto day = parseIsoDate(r.text(row, column));
    if (!day || *day == 0) return std::nullopt;
    return day;
}


}  // namespace

PostgresHost::PostgresHost(pg::Db& db, bool dated, bool releaseAtEnd)
    : db_(db), dated_(dated), releaseAtEnd_(releaseAtEnd) {
    // Sent with the host's first read: it fails only with that read.
    if (db_.inTransaction() && !db_.inFailedTransaction()) savepoint_.emplace(db_, "axe_host", pg::Savepoint::End::Keep);
}

PostgresHost::~PostgresHost() {
    if (!releaseAtEnd_ || !savepoint_ || !db_.inTransaction() || db_.inFailedTransaction()) return;
    try {
        savepoint_->release();
    } catch (...) {
        // Kept: the writes after it are then a subtransaction's, which
        // othersCommittedSince only takes for another connection's.
    }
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

pg::Result PostgresHost::queryRows(std::string_view what, std::string_view sql,
                                   const std::vector<std::string>& params) {
    try {
        std::vector<std::optional<std::string>> bound;
        bound.reserve(params.size());
        for (const auto& p : params) bound.emplace_back(latin1ToUtf8(p));
        return db_.query(sql, bound);
    } catch (const pg::Error& e) {
        fail(std::string(what) + ": " + utf8ToLatin1(e.what()));
    }
}

void PostgresHost::takeMinimumVersions(const pg::Result& r) {
    MinimumVersions versions;
    for (int i = 0; i < r.rows(); ++i) {
        const std::string column = r.text(i, 0), value = r.text(i, 1);
        if (!addMinimumVersion(versions, column, r.isNull(i, 1) ? std::nullopt : std::optional<std::string_view>(value),
                               fromDay(r, i, 2)))
            fail("VSY: unreadable version of " + utf8ToLatin1(column) + " in AXE_VIGENCIA");
    }
    minimums_ = std::move(versions);
}

void PostgresHost::prefetch(std::string_view employee, std::string_view auxilio) {
    const std::string emp(rtrim(employee)), axt(rtrim(auxilio));
    try {
        std::vector<pg::Db::Statement> queries = {{"SELECT * FROM EMP WHERE EMPLEADO = $1", {latin1ToUtf8(emp)}},
                                              {"SELECT * FROM AXT WHERE AUXILIO = $1", {latin1ToUtf8(axt)}},
                                              {"SELECT * FROM VSY LIMIT 1", {}}};
        if (dated_) queries.push_back({kMinimumVersionsSql, {}});
        // What most validations read next, in the same round trip: the
        // parameters of the type's concept, each row with its concept, and
        // the employee's salaries. (Reading the parameters of the concepts
        // of its grouping too saved two round trips at long histories and
        // cost the server a quarter more for each check.)
        const size_t paramsAt = queries.size();
        queries.push_back(
            {dated_ ? "SELECT NOMBRE, VALOR, NULL::date, 0::bigint, CONCEPTO FROM CPT WHERE CONCEPTO IN (SELECT "
                      "CONCEPTO FROM AXT WHERE AUXILIO = $1) UNION ALL SELECT NOMBRE, VALOR, VIGENTE_DESDE, ID, CLAVE "
                      "FROM AXE_VIGENCIA WHERE TABLA = 'CPT' AND CLAVE IN (SELECT CONCEPTO FROM AXT WHERE AUXILIO = "
                      "$1) ORDER BY 3 NULLS FIRST, 4"
                    : "SELECT NOMBRE, VALOR, NULL::date, CONCEPTO FROM CPT WHERE CONCEPTO IN (SELECT CONCEPTO FROM AXT "
                      "WHERE AUXILIO = $1)",
             {latin1ToUtf8(axt)}});
        queries.push_back({salariesSql(), {latin1ToUtf8(emp)}});
        // And every auxilio type, when there are few: the cap reads the
        // type of each stored row it adds up.
        queries.push_back({"SELECT * FROM AXT LIMIT " + std::to_string(kAllTypes + 1), {}});
        const std::vector<pg::Result> r = db_.queryAll(queries);
        const auto first = [&](const pg::Result& res) {
            return res.rows() > 0 ? std::optional<std::vector<Cell>>(rowCells(res, 0)) : std::nullopt;
        };
        fetched_[{File::EMP, emp}] = first(r[0]);
        fetched_[{File::AXT, axt}] = first(r[1]);
        systemValues_ = first(r[2]);
        if (dated_) takeMinimumVersions(r[3]);
        takeSalaries(emp, r[paramsAt + 1]);
        takeAllTypes(r[paramsAt + 2]);
        takeParamsOfEach(r[paramsAt], dated_ ? 4 : 3);
    } catch (const pg::Error&) {
        // Read again one by one, each failure where it belongs.
        recover();
    }
}

bool PostgresHost::loadSystemValues() {
    clearBuffer(buf_, File::VSY);
    if (!systemValues_) systemValues_ = queryRow("VSY", "SELECT * FROM VSY LIMIT 1", {});
    if (!minimums_) {
        if (dated_) {
            takeMinimumVersions(queryRows("VSY", kMinimumVersionsSql, {}));
        } else {
            minimums_.emplace();
        }
    }
    const std::optional<std::vector<Cell>>& row = *systemValues_;
    if (row) fillBuffer(buf_, File::VSY, *row);
    const bool dated = applyMinimums(buf_.VSY, *minimums_, rowDay(), journal_);
    return row.has_value() || dated;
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
    if (known == fetched_.end() && f == File::AXT && allTypes_) {
        known = fetched_.emplace(std::pair{f, key}, std::nullopt).first;  // no such type
    }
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
        c.result = db_.tryQueryShaped(latin1ToUtf8(sql), sqlstate, message);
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

void PostgresHost::takeAllTypes(const pg::Result& r) {
    if (r.rows() > static_cast<int>(kAllTypes)) return;
    std::map<std::string, std::vector<Cell>> types;
    for (int i = 0; i < r.rows(); ++i) {
        // A key twice (a view standing for AXT), or one without a Latin-1
        // form (a fetch asks for its Latin-1 text, which is another key):
        // which row a fetch gets is the server's to say, so each is asked.
        if (r.isNull(i, 0)) return;
        const std::string raw = r.text(i, 0), key = utf8ToLatin1(raw);
        if (latin1ToUtf8(key) != raw || !types.emplace(key, rowCells(r, i)).second) return;
    }
    for (auto& [key, row] : types) fetched_.try_emplace({File::AXT, key}, std::move(row));
    allTypes_ = true;
}

bool PostgresHost::takeParams(const std::string& code, const pg::Result& r, const std::vector<int>& rows,
                              std::string* unreadable) {
    std::map<std::string, std::vector<Dated<std::string>>> values;
    for (const int i : rows) {
        const auto from = fromDay(r, i, 2);
        if (!from) {
            if (unreadable != nullptr) *unreadable = utf8ToLatin1(r.text(i, 0));
            return false;
        }
        values[utf8ToLatin1(r.text(i, 0))].push_back({*from, r.isNull(i, 1) ? "" : utf8ToLatin1(r.text(i, 1))});
    }
    for (auto& [n, v] : values) sortByForce(v);
    params_.insert_or_assign(code, std::move(values));
    return true;
}

void PostgresHost::takeParamsOfEach(const pg::Result& r, int conceptColumn) {
    std::map<std::string, std::vector<int>> rowsOf;  // by the concept as stored
    for (int i = 0; i < r.rows(); ++i) {
        if (!r.isNull(i, conceptColumn)) rowsOf[r.text(i, conceptColumn)].push_back(i);
    }
    for (const auto& [stored, rows] : rowsOf) {
        // Kept only under a code whose text is the stored one (what
        // `CONCEPTO = code` reads), and when every date reads: otherwise
        // the concept is asked for when the rules ask, and fails there.
        const std::string code = utf8ToLatin1(stored);
        if (latin1ToUtf8(code) != stored || params_.count(code) != 0) continue;
        takeParams(code, r, rows, nullptr);  // nothing is kept of a concept whose dates do not read
    }
}

const char* PostgresHost::paramsSql() const {
    return dated_ ? "SELECT NOMBRE, VALOR, NULL::date, 0::bigint FROM CPT WHERE CONCEPTO = $1 UNION ALL SELECT "
                    "NOMBRE, VALOR, VIGENTE_DESDE, ID FROM AXE_VIGENCIA WHERE TABLA = 'CPT' AND CLAVE = $1 "
                    "ORDER BY 3 NULLS FIRST, 4"
                  : "SELECT NOMBRE, VALOR, NULL::date FROM CPT WHERE CONCEPTO = $1";
}

std::vector<std::string> PostgresHost::groupingConcepts(const std::string& asked) const {
    // The grouping the rules read last: the cap next reads the parameters
    // of the concept of each stored row it adds up, one of these.
    std::vector<std::string> codes;
    const auto c = cursors_.find(File::CAD);
    if (!savepoint_ || c == cursors_.end() || !c->second.result.valid()) return codes;
    const pg::Result& r = c->second.result;
    const int column = r.column("concepto");
    for (int i = 0; column >= 0 && i < r.rows() && codes.size() < kGroupingReadAhead; ++i) {
        if (r.isNull(i, column)) continue;
        const std::string code(rtrim(utf8ToLatin1(r.text(i, column))));
        if (code.empty() || code == asked || params_.count(code) != 0) continue;
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    return codes;
}

void PostgresHost::readParams(const std::string& code) {
    // With the other concepts of the grouping, in the same round trip, each
    // by the statement that would read it alone: what is kept of one is
    // what its own read answers. Should any of them fail, the concept asked
    // for is read again alone, and only its own failure counts.
    std::optional<pg::Result> asked;
    const std::vector<std::string> others = groupingConcepts(code);
    if (!others.empty()) {
        std::vector<pg::Db::Statement> statements = {{paramsSql(), {latin1ToUtf8(code)}}};
        for (const std::string& o : others) statements.push_back({paramsSql(), {latin1ToUtf8(o)}});
        try {
            std::vector<pg::Result> r = db_.queryAll(statements);
            for (size_t k = 1; k < r.size(); ++k) {
                takeParams(others[k - 1], r[k], allRows(r[k]), nullptr);  // unreadable dates: asked again
            }
            asked = std::move(r.front());
        } catch (const pg::Error&) {
            recover();
        }
    }
    if (!asked) asked = queryRows("VARCPTGEN", paramsSql(), {code});
    std::string unreadable;
    if (!takeParams(code, *asked, allRows(*asked), &unreadable)) {
        fail("VARCPTGEN: unreadable date of a version of " + unreadable);
    }
}

std::string PostgresHost::VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                    std::string_view conceptCode, std::optional<uint8_t> fifth) {
    const std::string trimmedCode(rtrim(conceptCode));
    // A concept's parameters are read at its first, in one round trip: the
    // caller's unit holds them still (a change of a parameter locks the
    // whole payroll, a check reads one snapshot).
    auto known = params_.find(trimmedCode);
    if (known == params_.end()) {
        readParams(trimmedCode);
        known = params_.find(trimmedCode);
    }
    const auto value = known->second.find(std::string(name));
    std::string answer;
    if (value != known->second.end()) {
        const int in = inForceOn(value->second, rowDay());
        if (in >= 0) {
            const Dated<std::string>& v = value->second[static_cast<size_t>(in)];
            answer = v.value;
            if (v.from != 0) journal_.version({"CPT", trimmedCode, std::string(name), answer, v.from});
        }
    }
    journal_.param(name, text1, text2, trimmedCode, fifth, answer);
    return answer;
}

// With standard_conforming_strings on (verified at connect), a quoted
// literal ends only at a quote that is not doubled: backslashes are plain.
std::string PostgresHost::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

// Rows of HSL with the same start in the order stored (their place in the
// table), versions after them in the order recorded.
const char* PostgresHost::salariesSql() const {
    return dated_ ? "SELECT EMPLEADO, F_DESDE, SALARIO, 0, ((ctid::text)::point)[0] * 65536 + "
                    "((ctid::text)::point)[1] FROM HSL WHERE EMPLEADO = $1 UNION ALL SELECT CLAVE, VIGENTE_DESDE, "
                    "VALOR::double precision, 1, ID FROM AXE_VIGENCIA WHERE TABLA = 'HSL' AND CLAVE = $1 "
                    "ORDER BY 2 NULLS FIRST, 4, 5"
                  : "SELECT EMPLEADO, F_DESDE, SALARIO FROM HSL WHERE EMPLEADO = $1 ORDER BY F_DESDE NULLS FIRST, ctid";
}

void PostgresHost::takeSalaries(const std::string& employee, const pg::Result& r) {
    std::vector<Dated<std::vector<Cell>>> salaries;
    for (int i = 0; i < r.rows(); ++i) salaries.push_back({fromDay(r, i, 1).value_or(0), rowCells(r, i)});
    sortByForce(salaries);
    salaries_[employee] = std::move(salaries);
}

uint8_t PostgresHost::O_CNSHSL() {
    const std::string employee(buf_.EMP.EMPLEADO.trimmed());
    auto known = salaries_.find(employee);
    if (known == salaries_.end()) {
        takeSalaries(employee, queryRows("O_CNSHSL", salariesSql(), {employee}));
        known = salaries_.find(employee);
    }
    if (known->second.empty()) return 1;
    const int in = inForceOn(known->second, rowDay());
    fillBuffer(buf_, File::HSL, known->second[static_cast<size_t>(std::max(in, 0))].value);
    return 0;
}

double PostgresHost::O_MULTIPLEMND(std::string_view /*tabc*/, double amount, std::string_view from,
                                   std::string_view to, std::optional<int32_t> /*n1*/,
                                   std::optional<int32_t> /*n2*/, std::optional<int32_t> /*n3*/,
                                   std::string_view /*text*/, uint8_t /*debug*/) {
    const std::string f(rtrim(from)), t(rtrim(to));
    if (f == t) return amount;
    auto key = std::make_pair(f, t);
    auto known = rates_.find(key);
    if (known == rates_.end()) {
        const pg::Result r = queryRows(
            "O_MULTIPLEMND",
            dated_ ? "SELECT MONEDA_ORIGEN, MONEDA_DESTINO, TASA, NULL::date, 0::bigint FROM MNDC WHERE MONEDA_ORIGEN = "
                     "$1 AND MONEDA_DESTINO = $2 UNION ALL SELECT CLAVE, NOMBRE, VALOR::double precision, "
                     "VIGENTE_DESDE, ID FROM AXE_VIGENCIA WHERE TABLA = 'MNDC' AND CLAVE = $1 AND NOMBRE = $2 "
                     "ORDER BY 4 NULLS FIRST, 5"
                   : "SELECT MONEDA_ORIGEN, MONEDA_DESTINO, TASA, NULL::date FROM MNDC WHERE MONEDA_ORIGEN = $1 AND "
                     "MONEDA_DESTINO = $2",
            {f, t});
        std::vector<Dated<std::optional<std::vector<Cell>>>> rates;
        for (int i = 0; i < r.rows(); ++i) {
            const auto day = fromDay(r, i, 3);
            if (!day) fail("O_MULTIPLEMND: unreadable date of a version of the rate " + f + " " + t);
            rates.push_back({*day, r.isNull(i, 2) ? std::nullopt : std::optional<std::vector<Cell>>(rowCells(r, i))});
        }
        sortByForce(rates);
        known = rates_.emplace(std::move(key), std::move(rates)).first;
    }
    const int in = inForceOn(known->second, rowDay());
    if (in < 0 || !known->second[static_cast<size_t>(in)].value) {
        journal_.warn("O_MULTIPLEMND: no exchange rate from " + f + " to " + t + " in MNDC; the amount " +
                      realText(amount) + " is left unconverted");
        return amount;
    }
    const auto& rate = known->second[static_cast<size_t>(in)];
    clearBuffer(buf_, File::MNDC);
    fillBuffer(buf_, File::MNDC, *rate.value);
    if (rate.from != 0) journal_.version({"MNDC", f, t, realText(buf_.MNDC.TASA), rate.from});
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
