#include "host/sqlite/sqlite_host.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "support/latin1.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace axe {

namespace {

bool ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The current row of a statement, texts converted to Latin-1 one column
// at a time (ASCII, the usual case, without a copy).
class StatementRow final : public RowSource {
public:
    explicit StatementRow(const sqlite::Statement& st) : st_(st), n_(static_cast<size_t>(st.columnCount())) {}
    size_t size() const override { return n_; }
    CellView at(size_t column) const override {
        const int i = static_cast<int>(column);
        CellView c;
        switch (st_.columnType(i)) {
            case sqlite::Statement::Type::Null:
                break;
            case sqlite::Statement::Type::Integer:
                c.kind = Cell::Kind::Integer;
                c.integer = st_.columnInt(i);
                break;
            case sqlite::Statement::Type::Real:
                c.kind = Cell::Kind::Real;
                c.real = st_.columnDouble(i);
                break;
            case sqlite::Statement::Type::Text:
            case sqlite::Statement::Type::Blob: {
                c.kind = Cell::Kind::Text;
                const std::string_view utf8 = st_.columnView(i);
                if (ascii(utf8)) {
                    c.text = utf8;
                } else {
                    latin1_ = utf8ToLatin1(utf8);
                    c.text = latin1_;
                }
                break;
            }
        }
        return c;
    }

private:
    const sqlite::Statement& st_;
    size_t n_;
    mutable std::string latin1_;
};

// Binds a Latin-1 value as the UTF-8 the database holds.
void bindLatin1(sqlite::Statement& st, int index, std::string_view latin1) {
    if (ascii(latin1)) {
        st.bind(index, latin1);
    } else {
        st.bind(index, latin1ToUtf8(latin1));
    }
}

}  // namespace

SqliteHost::SqliteHost(sqlite::Db& db, Answers* shared, bool dated)
    : db_(db), dated_(dated), known_(shared != nullptr ? *shared : own_) {}

SqliteHost::~SqliteHost() {
    for (auto& [file, cursor] : cursors_) cursor.release();
}

void SqliteHost::Cursor::release() {
    if (stmt == nullptr) return;
    if (stmt == &spare) {
        spare = sqlite::Statement();
    } else {
        stmt->reset();
    }
    stmt = nullptr;
}

template <class OnRow>
bool SqliteHost::lookup(std::string_view what, std::string_view sql,
                        std::initializer_list<std::string_view> params, OnRow&& onRow) {
    try {
        sqlite::CachedUse st(db_.cached(sql));
        int index = 0;
        for (const std::string_view p : params) bindLatin1(*st, ++index, p);
        if (!st->step()) return false;
        onRow(*st);
        return true;
    } catch (const sqlite::Error& e) {
        fail(std::string(what) + ": " + utf8ToLatin1(e.what()));
    }
}

template <class OnRow>
void SqliteHost::lookupEach(std::string_view what, std::string_view sql,
                            std::initializer_list<std::string_view> params, OnRow&& onRow) {
    try {
        sqlite::CachedUse st(db_.cached(sql));
        int index = 0;
        for (const std::string_view p : params) bindLatin1(*st, ++index, p);
        while (st->step()) onRow(*st);
    } catch (const sqlite::Error& e) {
        fail(std::string(what) + ": " + utf8ToLatin1(e.what()));
    }
}

namespace {

// The day a dated value is in force from, as the column holds it (NULL:
// since always). A text that is no date is a damaged table, not "always".
std::optional<int32_t> fromDay(const sqlite::Statement& st, int column) {
    if (st.columnType(column) == sqlite::Statement::Type::Null) return 0;
    const auto day = parseStoredDate(st.columnView(column));
    if (!day || *day == 0) return std::nullopt;
    return day;
}

// One column's value as an ORDER BY compares it: NULL first, then
// numbers by value, then texts by their bytes (the binary collation),
// then blobs by theirs.
struct SortValue {
    int rank = 0;  // 0 NULL, 1 number, 2 text, 3 blob
    bool whole = false;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

SortValue sortValue(const sqlite::Statement& st, int column) {
    SortValue v;
    switch (st.columnType(column)) {
        case sqlite::Statement::Type::Null:
            break;
        case sqlite::Statement::Type::Integer:
            v.rank = 1;
            v.whole = true;
            v.integer = st.columnInt(column);
            break;
        case sqlite::Statement::Type::Real:
            v.rank = 1;
            v.real = st.columnDouble(column);
            break;
        case sqlite::Statement::Type::Text:
        case sqlite::Statement::Type::Blob:
            v.rank = st.columnType(column) == sqlite::Statement::Type::Text ? 2 : 3;
            v.bytes = st.columnView(column);
            break;
    }
    return v;
}

int compareSorted(const SortValue& a, const SortValue& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) {
        if (a.whole && b.whole) return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
        // Exact for every 64-bit integer, as SQLite compares the two kinds.
        const long double x = a.whole ? static_cast<long double>(a.integer) : a.real;
        const long double y = b.whole ? static_cast<long double>(b.integer) : b.real;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The columns a dated lookup's rows would be ordered by: the payroll's own
// rows and the versions beside them come from two tables, and putting them
// in order here keeps SQLite from building a sorter for a dozen rows on
// every read.
template <size_t K>
using SortKey = std::array<SortValue, K>;

template <size_t K>
SortKey<K> sortKey(const sqlite::Statement& st, const std::array<int, K>& columns) {
    SortKey<K> key;
    for (size_t k = 0; k < K; ++k) key[k] = sortValue(st, columns[k]);
    return key;
}

// `rows`, read in any order, each with its key, into the order of force:
// by the day each is in force from, and rows of one day as the ORDER BY of
// their keys would have had them (ties kept as read). Rows read without
// keys (the tables' own, ordered by their statement) are put in force
// order alone.
template <size_t K, class T>
void sortByForceAsOrdered(std::vector<Dated<T>>& rows, const std::vector<SortKey<K>>& keys) {
    if (keys.size() != rows.size()) {
        sortByForce(rows);
        return;
    }
    if (rows.size() < 2) return;
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rows[a].from != rows[b].from) return rows[a].from < rows[b].from;
        for (size_t k = 0; k < K; ++k) {
            const int c = compareSorted(keys[a][k], keys[b][k]);
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<Dated<T>> sorted;
    sorted.reserve(rows.size());
    for (const size_t i : order) sorted.push_back(std::move(rows[i]));
    rows.swap(sorted);
}

}  // namespace

void SqliteHost::fail(std::string text) {
    journal_.error(text);
    throw DatabaseFailure(latin1ToUtf8(text));
}

bool SqliteHost::loadSystemValues() {
    clearBuffer(buf_, File::VSY);
    if (!known_.systemValues) {
        SystemValues values;
        lookup("VSY", "SELECT * FROM VSY ORDER BY rowid LIMIT 1", {}, [&](const sqlite::Statement& st) {
            fillBuffer(buf_, File::VSY, StatementRow(st));
            values.base = buf_.VSY;
        });
        if (dated_) {
            lookupEach("VSY", kMinimumVersionsSql, {}, [&](const sqlite::Statement& st) {
                const std::optional<std::string_view> value =
                    st.columnType(1) == sqlite::Statement::Type::Null ? std::nullopt
                                                                      : std::optional<std::string_view>(st.columnView(1));
                if (!addMinimumVersion(values.versions, st.columnView(0), value, fromDay(st, 2)))
                    fail("VSY: unreadable version of " + utf8ToLatin1(st.columnText(0)) + " in AXE_VIGENCIA");
            });
        }
        known_.systemValues = std::move(values);
    }
    const SystemValues& v = *known_.systemValues;
    buf_.VSY = v.base.value_or(VsyRecord{});
    const bool dated = applyMinimums(buf_.VSY, v.versions, rowDay(), journal_);
    return v.base.has_value() || dated;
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

namespace {

// Fetches a record by key once per host: `known` keeps what was read.
template <class Rec, class Key, class Read>
int fetchOnce(Rec& buffer, Key Rec::*key, std::map<std::string, std::optional<Rec>, std::less<>>& known,
              Read&& read) {
    const std::string_view k = (buffer.*key).trimmed();
    auto it = known.find(k);
    if (it == known.end()) it = known.emplace(std::string(k), read()).first;
    if (!it->second) {
        clearKeepingKey(buffer, key);
        return 1;
    }
    buffer = *it->second;
    return 0;
}

}  // namespace

int SqliteHost::fetch(File f) {
    // The record as a successful fetch leaves the buffer, or nullopt.
    auto read = [&]<class Rec>(Rec Buffers::*record, std::string_view sql, std::string_view k) {
        std::optional<Rec> out;
        lookup(std::string(fileName(f)) + " fetch", sql, {k}, [&](const sqlite::Statement& st) {
            clearBuffer(buf_, f);
            fillBuffer(buf_, f, StatementRow(st));
            out = buf_.*record;
        });
        return out;
    };
    switch (f) {
        case File::AXT:
            return fetchOnce(buf_.AXT, &AxtRecord::AUXILIO, known_.axt, [&] {
                return read(&Buffers::AXT, "SELECT * FROM AXT WHERE AUXILIO = ?1",
                            buf_.AXT.AUXILIO.trimmed());
            });
        case File::EMP:
            return fetchOnce(buf_.EMP, &EmpRecord::EMPLEADO, known_.emp, [&] {
                return read(&Buffers::EMP, "SELECT * FROM EMP WHERE EMPLEADO = ?1",
                            buf_.EMP.EMPLEADO.trimmed());
            });
        case File::TNM:
            return fetchOnce(buf_.TNM, &TnmRecord::TIPO_NOM, known_.tnm, [&] {
                return read(&Buffers::TNM, "SELECT * FROM TNM WHERE TIPO_NOM = ?1",
                            buf_.TNM.TIPO_NOM.trimmed());
            });
        default:
            return 1;  // no key on the other files
    }
}

void SqliteHost::stepCursor(Cursor& c, bool first) {
    const int rc = c.stmt->tryStep();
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
    c.release();
}

void SqliteHost::send(File f, std::string_view sql) {
    Cursor& c = cursors_[f];
    c.release();
    c.pending = false;
    c.failedLater = false;
    c.error = 0;
    c.errorText.clear();
    std::string error;
    const int rc = ascii(sql) ? db_.tryPrepareKept(sql, c.stmt, c.spare, error)
                              : db_.tryPrepareKept(latin1ToUtf8(sql), c.stmt, c.spare, error);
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
    fillBuffer(buf_, f, StatementRow(*c.stmt));
    stepCursor(c, false);
    return 0;
}

int SqliteHost::append(File f) {
    if (f != File::RRU) return 1;
    journal_.line(buf_.RRU.LINEA.view());
    return 0;
}

namespace {

// Whether CPT's names compare byte for byte (a text column of the binary
// collation, as `axe init` makes it): only then can the names a statement
// returns be told apart here as `NOMBRE = ?` tells them.
bool namesCompareAsBytes(sqlite3* db) {
    const char* type = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db, "main", "CPT", "NOMBRE", &type, &collation, nullptr, nullptr,
                                      nullptr) != SQLITE_OK ||
        type == nullptr || collation == nullptr)
        return false;
    std::string t(type);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool textAffinity = t.find("INT") == std::string::npos &&
                              (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
                               t.find("TEXT") != std::string::npos);
    return textAffinity && std::string_view(collation) == "BINARY";
}

}  // namespace

SqliteHost::ConceptParams& SqliteHost::paramsOf(std::string_view code, std::string_view name) {
    const auto known = known_.params.find(code);
    if (known != known_.params.end() && (known->second.whole || known->second.find(name) != nullptr))
        return known->second;
    // Kept only once read: a statement that fails leaves nothing that
    // would later read as "no such parameter".
    ConceptParams read;
    read.whole = known != known_.params.end() ? false : namesCompareAsBytes(db_.handle());
    read.names.reserve(read.whole ? 16 : 1);
    std::string latin1;
    // Dated: each name's versions with what "ORDER BY 3, 4" would order
    // them by, put in order once all are read.
    std::vector<std::vector<SortKey<2>>> keys;
    const auto onRow = [&](const sqlite::Statement& st) {
        if (st.columnType(0) != sqlite::Statement::Type::Text) return;  // never equal to a name asked
        std::string_view stored = st.columnView(0);
        if (!ascii(stored)) {
            std::optional<std::string> converted = utf8ToLatin1Strict(stored);
            if (!converted) return;  // no Latin-1 name is these bytes
            latin1 = std::move(*converted);
            stored = latin1;
        }
        ConceptParams::Named& named = read.at(stored);
        const auto from = fromDay(st, 2);
        if (!from) {
            named.unreadable = true;
            return;
        }
        const StatementRow row(st);  // owns the text of the view below
        const CellView c = row.at(1);
        named.versions.push_back({*from, c.kind == Cell::Kind::Text ? std::string(c.text)
                                                                    : cellText(Cell{c.kind, "", c.real, c.integer})});
        if (dated_) {
            const auto at = static_cast<size_t>(&named - read.names.data());
            if (keys.size() <= at) keys.resize(at + 1);
            keys[at].push_back(sortKey<2>(st, {2, 3}));
        }
    };
    if (read.whole) {
        lookupEach("VARCPTGEN",
                   dated_ ? "SELECT NOMBRE, VALOR, NULL, 0 FROM CPT WHERE CONCEPTO = ?1 UNION ALL SELECT NOMBRE, "
                            "VALOR, VIGENTE_DESDE, ID FROM AXE_VIGENCIA WHERE TABLA = 'CPT' AND CLAVE = ?1"
                          : "SELECT NOMBRE, VALOR, NULL FROM CPT WHERE CONCEPTO = ?1",
                   {code}, onRow);
    } else {
        lookupEach("VARCPTGEN",
                   dated_ ? "SELECT ?2, VALOR, NULL, 0 FROM CPT WHERE CONCEPTO = ?1 AND NOMBRE = ?2 UNION ALL SELECT "
                            "?2, VALOR, VIGENTE_DESDE, ID FROM AXE_VIGENCIA WHERE TABLA = 'CPT' AND CLAVE = ?1 AND "
                            "NOMBRE = ?2"
                          : "SELECT ?2, VALOR, NULL FROM CPT WHERE CONCEPTO = ?1 AND NOMBRE = ?2",
                   {code, name}, onRow);
        read.at(name);  // known, also when not stored
    }
    static const std::vector<SortKey<2>> kUnread;
    for (size_t i = 0; i < read.names.size(); ++i) {
        sortByForceAsOrdered(read.names[i].versions, i < keys.size() ? keys[i] : kUnread);
    }
    if (known == known_.params.end()) return known_.params.emplace(std::string(code), std::move(read)).first->second;
    ConceptParams& kept = known->second;
    for (ConceptParams::Named& n : read.names) kept.at(n.name) = std::move(n);
    return kept;
}

std::string SqliteHost::VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                  std::string_view conceptCode, std::optional<uint8_t> fifth) {
    const std::string_view trimmedCode = rtrim(conceptCode);
    const ConceptParams::Named* found = paramsOf(trimmedCode, name).find(name);
    if (found != nullptr && found->unreadable)
        fail("VARCPTGEN: unreadable date of a version of " + std::string(name));
    static const std::vector<Dated<std::string>> kNone;
    const std::vector<Dated<std::string>>& versions = found == nullptr ? kNone : found->versions;
    const int in = inForceOn(versions, rowDay());
    const std::string answer = in < 0 ? std::string() : versions[static_cast<size_t>(in)].value;
    if (in >= 0 && versions[static_cast<size_t>(in)].from != 0)
        journal_.version({"CPT", std::string(trimmedCode), std::string(name), answer,
                          versions[static_cast<size_t>(in)].from});
    journal_.param(name, text1, text2, trimmedCode, fifth, answer);
    return answer;
}

std::string SqliteHost::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

uint8_t SqliteHost::O_CNSHSL() {
    const std::string_view employee = buf_.EMP.EMPLEADO.trimmed();
    auto it = known_.hsl.find(employee);
    if (it == known_.hsl.end()) {
        std::vector<Dated<HslRecord>> salaries;
        // Dated: with what "ORDER BY 2, 4, 5" would order them by.
        std::vector<SortKey<3>> keys;
        lookupEach("O_CNSHSL",
                   dated_ ? "SELECT EMPLEADO, F_DESDE, SALARIO, 0, rowid FROM HSL WHERE EMPLEADO = ?1 UNION ALL "
                            "SELECT CLAVE, VIGENTE_DESDE, CAST(VALOR AS REAL), 1, ID FROM AXE_VIGENCIA WHERE TABLA = "
                            "'HSL' AND CLAVE = ?1"
                          : "SELECT EMPLEADO, F_DESDE, SALARIO FROM HSL WHERE EMPLEADO = ?1 ORDER BY F_DESDE, rowid",
                   {employee}, [&](const sqlite::Statement& st) {
                       clearBuffer(buf_, File::HSL);
                       fillBuffer(buf_, File::HSL, StatementRow(st));
                       salaries.push_back({buf_.HSL.F_DESDE.day, buf_.HSL});
                       if (dated_) keys.push_back(sortKey<3>(st, {1, 3, 4}));
                   });
        sortByForceAsOrdered(salaries, keys);
        it = known_.hsl.emplace(std::string(employee), std::move(salaries)).first;
    }
    if (it->second.empty()) return 1;
    // The salary of the row's start; before the first one, the first.
    const int in = inForceOn(it->second, rowDay());
    buf_.HSL = it->second[static_cast<size_t>(std::max(in, 0))].value;
    return 0;
}

double SqliteHost::O_MULTIPLEMND(std::string_view /*tabc*/, double amount, std::string_view from,
                                 std::string_view to, std::optional<int32_t> /*n1*/,
                                 std::optional<int32_t> /*n2*/, std::optional<int32_t> /*n3*/,
                                 std::string_view /*text*/, uint8_t /*debug*/) {
    const std::string f(rtrim(from)), t(rtrim(to));
    if (f == t) return amount;
    auto key = std::make_pair(f, t);
    auto it = known_.rates.find(key);
    if (it == known_.rates.end()) {
        std::vector<Dated<std::optional<MndcRecord>>> rates;
        // Dated: with what "ORDER BY 4, 5" would order them by.
        std::vector<SortKey<2>> keys;
        lookupEach("O_MULTIPLEMND",
                   dated_ ? "SELECT MONEDA_ORIGEN, MONEDA_DESTINO, TASA, NULL, 0 FROM MNDC WHERE MONEDA_ORIGEN = ?1 "
                            "AND MONEDA_DESTINO = ?2 UNION ALL SELECT CLAVE, NOMBRE, CAST(VALOR AS REAL), "
                            "VIGENTE_DESDE, ID FROM AXE_VIGENCIA WHERE TABLA = 'MNDC' AND CLAVE = ?1 AND NOMBRE = ?2"
                          : "SELECT MONEDA_ORIGEN, MONEDA_DESTINO, TASA, NULL FROM MNDC WHERE MONEDA_ORIGEN = ?1 AND "
                            "MONEDA_DESTINO = ?2",
                   {f, t}, [&](const sqlite::Statement& st) {
                       const auto day = fromDay(st, 3);
                       if (!day) fail("O_MULTIPLEMND: unreadable date of a version of the rate " + f + " " + t);
                       std::optional<MndcRecord> rate;
                       if (st.columnType(2) != sqlite::Statement::Type::Null) {
                           clearBuffer(buf_, File::MNDC);
                           fillBuffer(buf_, File::MNDC, StatementRow(st));
                           rate = buf_.MNDC;
                       }
                       rates.push_back({*day, rate});
                       if (dated_) keys.push_back(sortKey<2>(st, {3, 4}));
                   });
        sortByForceAsOrdered(rates, keys);
        it = known_.rates.emplace(std::move(key), std::move(rates)).first;
    }
    const int in = inForceOn(it->second, rowDay());
    if (in < 0 || !it->second[static_cast<size_t>(in)].value) {
        // The installment then stays in the payment currency: never silently.
        journal_.warn("O_MULTIPLEMND: no exchange rate from " + f + " to " + t + " in MNDC; the amount " +
                      realText(amount) + " is left unconverted");
        return amount;
    }
    const Dated<std::optional<MndcRecord>>& rate = it->second[static_cast<size_t>(in)];
    buf_.MNDC = *rate.value;
    if (rate.from != 0) journal_.version({"MNDC", f, t, realText(buf_.MNDC.TASA), rate.from});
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
