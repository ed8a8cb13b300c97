#include "store.h"

#include <charconv>
#include <ctime>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "support/real_text.h"
#include "support/calendar.h"
#include "host/common.h"
#include "support/trim.h"
#include "store/sqlite/schema.h"
#include "host/sqlite/sqlite_host.h"
#include "request.h"
#include "shown.h"
#include "tool.h"
#include "writer_gate.h"

namespace axe::tool {

namespace {

// The largest entry number the 12 characters of AXE:N_AUXILIO hold.
constexpr int64_t kMaxNumber = 999'999'999'999;

// The unit of check-and-store for one employee. Everything the cap rule
// adds up belongs to one employee, so that is the scope a lock needs. On
// SQLite, which only locks the whole database, this is an immediate
// transaction: the write lock is taken before the first read, so no other
// add or import can read the same stored installments in between. A host
// with finer locks (e.g. a transaction-scoped advisory lock on the employee
// on PostgreSQL) would take it here, and draw entry numbers from a
// sequence instead of MAX + 1. The unit takes its turn at the writer
// gate, so that an import running meanwhile lets it in between its rows.
class StoreLock {
public:
    StoreLock(sqlite::Db& db, std::string_view /*employee*/) : unit_(db) {}
    void commit() { unit_.commit(); }

private:
    WriterUnit unit_;
};

[[noreturn]] void bad(const std::string& field, const std::string& value, const std::string& why) {
    if (value.empty()) throw Failure(kExitUsage, "bad " + field + ": " + why);
    throw Failure(kExitUsage, "bad " + field + " \"" + shownValue(value) + "\": " + why);
}

std::string latin1Field(const std::string& field, const std::string& utf8, size_t capacity,
                        bool required) {
    if (required && trimBlanks(utf8).empty()) bad(field, "", "missing");
    auto text = utf8ToLatin1Strict(utf8);
    if (!text) bad(field, utf8, "has a character with no Latin-1 form");
    if (text->size() > capacity) bad(field, utf8, "longer than " + std::to_string(capacity) + " characters");
    return *text;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A plain non-negative decimal: digits, optional point and digits; no
// sign, never locale-dependent, no exponent, no "inf" or "nan". An
// installment below zero would lower the capped total of later rows.
std::optional<double> parseAmount(std::string_view s) {
    const size_t point = s.find('.');
    if (!allDigits(s.substr(0, point))) return std::nullopt;
    if (point != std::string_view::npos && !allDigits(s.substr(point + 1))) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += latin1ToUtf8(l);
    }
    return out;
}

AxeRecord recordOf(const ProposedRow& row, const std::string& number) {
    AxeRecord a;
    a.N_AUXILIO = number;
    a.EMPLEADO = row.employee;
    a.AUXILIO = row.auxilio;
    a.F_INI = Date{row.start};
    a.CUOTA = row.amount;
    a.ESTADOAXE = row.state;
    return a;
}

// Prepares the host as `axe check` does and runs O_AXE once; the caller
// owns the transaction. A database failure under the host's own reads
// makes the outcome NotValidated, whatever GLO:NUMERO says.
Outcome evaluate(sqlite::Db& db, const AxeRecord& axe, Response response) {
    SqliteHost host(db);
    try {
        prepareHost(host, requestForRow(axe));
        runValidation(host);
    } catch (const DatabaseFailure&) {
        // Recorded in host.errors().
    }
    Outcome o;
    o.verdict = host.globals().NUMERO != 0 ? Verdict::Passed : Verdict::Rejected;
    if (!host.errors().empty()) o.verdict = Verdict::NotValidated;
    o.proposed = axe;
    o.result = host.buffers().AXE;
    o.lines = host.lines();
    for (const auto& b : host.boxes()) o.boxes.push_back(b.text);
    o.warnings = host.warnings();
    o.errors = host.errors();
    if (response == Response::Build && o.verdict != Verdict::NotValidated) o.response = responseJson(host);
    return o;
}

int64_t nextFreeNumber(sqlite::Db& db) {
    auto st = db.prepare("SELECT COALESCE(MAX(N_AUXILIO), 0) FROM AXE");
    const int64_t max = st.step() ? st.columnInt(0) : 0;
    if (max >= kMaxNumber) {
        throw Failure(kExitDatabase, "no free N_AUXILIO: the largest stored one is " + std::to_string(max));
    }
    return max + 1;
}

bool rowExists(sqlite::Db& db, const char* sql, const std::string& latin1Key) {
    auto st = db.prepare(sql);
    st.bind(1, latin1ToUtf8(latin1Key));
    return st.step();
}

// The stored row a number names, as far as it tells whether it is the
// row proposed: its employee, type and start, and whether the proposed
// installment is the one stored or the one it was cut down from.
enum class StoredAs { Nothing, ThisRow, AnotherRow };

StoredAs storedAs(sqlite::Db& db, int64_t number, const ProposedRow& row) {
    auto st = db.prepare(
        "SELECT EMPLEADO = ?2 AND AUXILIO = ?3 AND F_INI = ?4 AND (CUOTA = ?5 OR EXISTS("
        "SELECT 1 FROM AXE_AUDITORIA WHERE AXE_AUDITORIA.N_AUXILIO = AXE.N_AUXILIO AND "
        "AXE_AUDITORIA.CUOTA = ?5 AND AXE_AUDITORIA.VEREDICTO IN ('stored', 'stored-cut-down'))) "
        "FROM AXE WHERE N_AUXILIO = ?1");
    st.bind(1, number)
        .bind(2, latin1ToUtf8(row.employee))
        .bind(3, latin1ToUtf8(row.auxilio))
        .bind(4, dateText(row.start))
        .bind(5, row.amount);
    if (!st.step()) return StoredAs::Nothing;
    return st.columnInt(0) != 0 ? StoredAs::ThisRow : StoredAs::AnotherRow;
}

int64_t numberOf(const std::string& digits) {
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

void storeRow(sqlite::Db& db, int64_t number, const AxeRecord& a) {
    auto st = db.prepare(
        "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA_PERMITIDA,CUOTA,TASAMONEDA,VLRMONEDA,"
        "ESTADOAXE) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
    st.bind(1, number)
        .bind(2, latin1ToUtf8(a.EMPLEADO.trimmed()))
        .bind(3, latin1ToUtf8(a.AUXILIO.trimmed()))
        .bind(4, dateText(a.F_INI.day))
        .bind(5, a.CUOTA_PERMITIDA)
        .bind(6, a.CUOTA)
        .bind(7, a.TASAMONEDA)
        .bind(8, a.VLRMONEDA)
        .bind(9, latin1ToUtf8(a.ESTADOAXE.trimmed()));
    st.step();
}

void audit(sqlite::Db& db, const ProposedRow& row, const Outcome& o) {
    auto st = db.prepare(
        "INSERT INTO AXE_AUDITORIA(FECHA,EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO_PROPUESTO,ESTADOAXE,"
        "VEREDICTO,N_AUXILIO,LINEAS,AVISOS,CAJAS,ERRORES) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
    st.bind(1, utcNow())
        .bind(2, latin1ToUtf8(row.employee))
        .bind(3, latin1ToUtf8(row.auxilio))
        .bind(4, dateText(row.start))
        .bind(5, row.amount);
    if (row.number.empty()) {
        st.bindNull(6);
    } else {
        st.bind(6, numberOf(row.number));
    }
    st.bind(7, latin1ToUtf8(row.state)).bind(8, std::string_view(verdictCode(o.verdict)));
    if (o.number != 0) {
        st.bind(9, o.number);
    } else {
        st.bindNull(9);
    }
    st.bind(10, joinLines(o.lines))
        .bind(11, joinLines(o.warnings))
        .bind(12, joinLines(o.boxes))
        .bind(13, joinLines(o.errors));
    st.step();
}

// --- human form ------------------------------------------------------------

std::string fixed2(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(2);
    s << v;
    return s.str();
}

// Amounts as the message lines show them (grouped, two decimals), so the
// verdict and the lines read alike; too wide for that, plain fixed text.
std::string money(double v) {
    const std::string grouped = amountText(v);
    return grouped.find('#') == std::string::npos ? grouped : fixed2(v);
}

// Two decimals when that shows the value exactly, else the shortest text.
std::string number(double v) {
    const std::string m = fixed2(v);
    double back = 0;
    std::from_chars(m.data(), m.data() + m.size(), back);
    return back == v ? money(v) : realText(v);
}

// A text of several lines, each indented.
void printIndented(std::ostream& out, const std::string& prefix, const std::string& utf8) {
    std::string_view rest = utf8;
    bool first = true;
    while (true) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out << (first ? prefix : std::string(prefix.size(), ' ')) << line << "\n";
        first = false;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

void printChanges(std::ostream& out, const Outcome& o) {
    AxeRecord before = o.proposed;
    AxeRecord after = o.result;
    std::vector<std::string> changes;
    // Walk both records in step: forEachField visits the same field order.
    std::vector<std::string> names, was, now;
    auto collect = [](std::vector<std::string>& into, std::vector<std::string>* fieldNames) {
        return [&into, fieldNames](std::string_view name, auto& field) {
            using T = std::decay_t<decltype(field)>;
            if (fieldNames) fieldNames->emplace_back(name);
            if constexpr (std::is_same_v<T, double>) {
                into.push_back(number(field));
            } else if constexpr (std::is_same_v<T, Date>) {
                into.push_back(field.day == 0 ? std::string("(no date)") : isoDate(field.day));
            } else {
                into.push_back("\"" + latin1ToUtf8(field.trimmed()) + "\"");
            }
        };
    };
    forEachField(before, collect(was, &names));
    forEachField(after, collect(now, nullptr));
    for (size_t i = 0; i < names.size(); ++i) {
        if (was[i] != now[i]) changes.push_back(names[i] + ": " + was[i] + " -> " + now[i]);
    }
    if (changes.empty()) return;
    out << "  changed:\n";
    for (const auto& c : changes) out << "    " << c << "\n";
}

}  // namespace

const char* verdictCode(Verdict v) {
    switch (v) {
        case Verdict::Passed: return "passed";
        case Verdict::Stored: return "stored";
        case Verdict::StoredCutDown: return "stored-cut-down";
        case Verdict::Rejected: return "rejected";
        case Verdict::AlreadyStored: return "already-stored";
        case Verdict::Conflict: return "conflict";
        case Verdict::NotValidated: return "not-validated";
    }
    return "rejected";
}

bool cutDown(const Outcome& o) {
    const bool checked = o.verdict == Verdict::Passed || o.verdict == Verdict::Stored ||
                         o.verdict == Verdict::StoredCutDown;
    return checked && o.result.CUOTA != o.proposed.CUOTA;
}

int outcomeStatus(const Outcome& o) {
    switch (o.verdict) {
        case Verdict::Passed:
        case Verdict::Stored:
        case Verdict::StoredCutDown: return kExitPass;
        case Verdict::Rejected: return kExitRejected;
        case Verdict::AlreadyStored:
        case Verdict::Conflict: return kExitUsage;
        case Verdict::NotValidated: return kExitDatabase;
    }
    return kExitRejected;
}

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

Failure notValidated(const std::vector<std::string>& latin1Errors) {
    std::string what;
    for (const auto& e : latin1Errors) what += (what.empty() ? "" : "; ") + latin1ToUtf8(e);
    return Failure(kExitDatabase, "not validated, the database failed: " + what + "; nothing stored");
}

// Readers wait as long as writers: a reader is held up only by a writer
// that is committing or holds the database alone, and giving up sooner
// would not free the lock any sooner.
sqlite::Db openPayroll(const std::string& path, sqlite::Db::Access access) {
    try {
        return schema::openPayrollDatabase(path, access, writerWait());
    } catch (const schema::OpenError& e) {
        throw Failure(kExitDatabase, e.what());
    }
}

ProposedRow parseProposedRow(const std::string& employee, const std::string& auxilio,
                             const std::string& start, const std::string& amount,
                             const std::string& number, const std::string& state) {
    ProposedRow row;
    row.employee = latin1Field("EMPLEADO", employee, decltype(AxeRecord::EMPLEADO)::capacity, true);
    row.auxilio = latin1Field("AUXILIO", auxilio, decltype(AxeRecord::AUXILIO)::capacity, true);

    const std::string_view startText = trimBlanks(start);
    if (startText.empty()) bad("F_INI", "", "missing");
    const auto day = parseIsoDate(startText);
    if (!day) bad("F_INI", start, "not a date YYYY-MM-DD");
    row.start = *day;

    const std::string_view amountText = trimBlanks(amount);
    if (amountText.empty()) bad("CUOTA", "", "missing");
    const auto value = parseAmount(amountText);
    if (!value) bad("CUOTA", amount, "not a number (digits with an optional decimal point)");
    row.amount = *value;

    const std::string_view numberText = trimBlanks(number);
    if (!numberText.empty()) {
        if (!allDigits(numberText)) bad("N_AUXILIO", number, "not a whole number");
        const size_t firstDigit = numberText.find_first_not_of('0');
        const std::string_view significant =
            firstDigit == std::string_view::npos ? std::string_view() : numberText.substr(firstDigit);
        if (significant.empty()) bad("N_AUXILIO", number, "must be 1 or more");
        if (significant.size() > decltype(AxeRecord::N_AUXILIO)::capacity) {
            bad("N_AUXILIO", number, "longer than " + std::to_string(decltype(AxeRecord::N_AUXILIO)::capacity) +
                                         " digits");
        }
        row.number = std::string(significant);
    }

    if (!trimBlanks(state).empty()) {
        row.state = latin1Field("ESTADOAXE", state, decltype(AxeRecord::ESTADOAXE)::capacity, false);
    }
    return row;
}

Outcome checkRow(sqlite::Db& db, const ProposedRow& row, Response response) {
    // Every read of the call sees one state of the database.
    sqlite::Transaction snapshot(db, sqlite::Transaction::Mode::Deferred);
    // Checked under the number an add would give it: the lifetime rule
    // compares entry numbers.
    const std::string number = row.number.empty() ? std::to_string(nextFreeNumber(db)) : row.number;
    return evaluate(db, recordOf(row, number), response);
}

Outcome addRow(sqlite::Db& db, const ProposedRow& row, Response response, const InUnit& inUnit) {
    StoreLock lock(db, row.employee);
    schema::ensureAuditTable(db);

    // The module only warns about a missing employee or type; a row stored
    // for one would belong to nobody.
    if (!rowExists(db, "SELECT 1 FROM EMP WHERE EMPLEADO = ?1", row.employee)) {
        throw Failure(kExitUsage, "no employee \"" + shownValue(latin1ToUtf8(row.employee)) +
                                      "\" in the payroll (EMP); nothing stored");
    }
    if (!rowExists(db, "SELECT 1 FROM AXT WHERE AUXILIO = ?1", row.auxilio)) {
        throw Failure(kExitUsage, "no auxilio type \"" + shownValue(latin1ToUtf8(row.auxilio)) +
                                      "\" in the payroll (AXT); nothing stored");
    }

    Outcome o;
    const StoredAs stored =
        row.number.empty() ? StoredAs::Nothing : storedAs(db, numberOf(row.number), row);
    if (stored != StoredAs::Nothing) {
        o.verdict = stored == StoredAs::ThisRow ? Verdict::AlreadyStored : Verdict::Conflict;
        o.proposed = recordOf(row, row.number);
        o.result = o.proposed;
        audit(db, row, o);
        if (inUnit) inUnit(db);
        lock.commit();
        return o;
    }

    const int64_t number = row.number.empty() ? nextFreeNumber(db) : numberOf(row.number);
    o = evaluate(db, recordOf(row, std::to_string(number)), response);
    if (o.verdict == Verdict::NotValidated) {
        // Recorded when the database still takes the record; either way the
        // row is not stored and not done: a later run must try it again.
        try {
            audit(db, row, o);
            lock.commit();
        } catch (const sqlite::Error& e) {
            o.errors.push_back("audit: " + utf8ToLatin1(e.what()));
        }
        return o;
    }
    if (o.verdict == Verdict::Passed) {
        storeRow(db, number, o.result);
        o.number = number;
        o.verdict = cutDown(o) ? Verdict::StoredCutDown : Verdict::Stored;
    }
    audit(db, row, o);
    if (inUnit) inUnit(db);
    lock.commit();
    return o;
}

void printOutcome(std::ostream& out, const Outcome& o) {
    const std::string installment = "installment " + money(o.proposed.CUOTA) + " -> " + money(o.result.CUOTA);
    switch (o.verdict) {
        case Verdict::Passed:
            if (cutDown(o)) {
                out << "PASSES, CUT DOWN \u2014 " << installment << " (checked only, nothing stored)\n";
            } else {
                out << "PASSES \u2014 checked only, nothing stored\n";
            }
            break;
        case Verdict::Stored: out << "ACCEPTED \u2014 stored as N " << o.number << "\n"; break;
        case Verdict::StoredCutDown:
            out << "ACCEPTED, CUT DOWN \u2014 " << installment << ", stored as N " << o.number << "\n";
            break;
        case Verdict::Rejected: out << "REJECTED \u2014 not stored\n"; break;
        case Verdict::AlreadyStored:
            out << "ALREADY STORED \u2014 N " << o.proposed.N_AUXILIO.trimmed() << " exists; nothing stored\n";
            break;
        case Verdict::Conflict:
            out << "CONFLICT \u2014 N " << o.proposed.N_AUXILIO.trimmed()
                << " is stored already for another row; nothing stored\n";
            break;
        case Verdict::NotValidated: out << "NOT VALIDATED \u2014 the database failed; nothing stored\n"; break;
    }
    const AxeRecord& p = o.proposed;
    out << "  row: N " << p.N_AUXILIO.trimmed() << ", employee " << latin1ToUtf8(p.EMPLEADO.trimmed())
        << ", auxilio " << latin1ToUtf8(p.AUXILIO.trimmed()) << ", start " << isoDate(p.F_INI.day)
        << ", installment " << number(p.CUOTA) << ", state " << latin1ToUtf8(p.ESTADOAXE.trimmed()) << "\n";
    if (!o.lines.empty()) {
        out << "  lines:\n";
        for (const auto& l : o.lines) printIndented(out, "    ", latin1ToUtf8(l));
    }
    for (const auto& b : o.boxes) printIndented(out, "  statement error: ", latin1ToUtf8(b));
    for (const auto& w : o.warnings) printIndented(out, "  warning: ", latin1ToUtf8(w));
    for (const auto& e : o.errors) printIndented(out, "  database failure: ", latin1ToUtf8(e));
    if (o.verdict != Verdict::AlreadyStored && o.verdict != Verdict::Conflict) printChanges(out, o);
}

}  // namespace axe::tool
