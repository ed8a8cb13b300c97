#include "rows.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "explain.h"
#include "host/common.h"
#include "request.h"
#include "shown.h"
#include "support/calendar.h"
#include "support/real_text.h"
#include "support/trim.h"
#include "tool.h"

namespace axe::tool {

namespace {

[[noreturn]] void bad(const std::string& field, const std::string& value, const std::string& why) {
    if (value.empty()) throw Failure(kExitUsage, "bad " + field + ": " + why);
    throw Failure(kExitUsage, "bad " + field + " \"" + shownValue(value) + "\": " + why);
}

std::string latin1Field(const std::string& field, const std::string& utf8, size_t capacity, bool required) {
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

// Prepares the host as `axe check` does and runs O_AXE once inside the
// unit. A database failure under the host's own reads makes the outcome
// NotValidated, whatever GLO:NUMERO says.
Outcome evaluate(store::ReadUnit& unit, const AxeRecord& axe, Response response, Shown shown) {
    const std::unique_ptr<store::PayrollHost> hostOfUnit = unit.host();
    store::PayrollHost& host = *hostOfUnit;
    WorkingRecorder working;
    try {
        prepareHost(host, requestForRow(axe));
        runValidation(host, &working);
    } catch (const DatabaseFailure&) {
        // Recorded in the host's journal.
    }
    Outcome o;
    o.explain = explainJson(working.rules);
    o.verdict = host.globals().NUMERO != 0 ? Verdict::Passed : Verdict::Rejected;
    const HostJournal& journal = host.journal();
    if (journal.failed()) o.verdict = Verdict::NotValidated;
    o.proposed = axe;
    o.result = host.buffers().AXE;
    o.lines = journal.lines;
    for (const auto& b : journal.boxes) o.boxes.push_back(b.text);
    o.warnings = journal.warnings;
    o.errors = journal.errors;
    if (response == Response::Build && o.verdict != Verdict::NotValidated) {
        o.response = responseJson(journal, host.buffers(), host.globals(), o.explain);
    }
    // Before anything of this call is stored: the rows the rules read.
    if (shown == Shown::Working && o.verdict != Verdict::NotValidated)
        o.storedRows = unit.rowsOf(axe.EMPLEADO.view());
    return o;
}

int64_t numberOf(const std::string& digits) {
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

store::AuditRecord auditOf(const ProposedRow& row, const Outcome& o) {
    store::AuditRecord r;
    r.when = utcNow();
    r.row = row;
    r.verdict = verdictCode(o.verdict);
    r.number = o.number;
    r.lines = o.lines;
    r.warnings = o.warnings;
    r.boxes = o.boxes;
    r.errors = o.errors;
    // Compact: an import writes one per row.
    if (o.explain.is_array()) r.working = auditedWorking(o.explain).dump();
    return r;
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

std::string databaseText(std::string_view latin1) {
    return shownValue(latin1ToUtf8(latin1), std::numeric_limits<size_t>::max());
}

// A text of several lines with the control characters in its lines shown
// as escapes; the line breaks stay (the line feed, and a carriage return
// right before one or at the end), for printIndented to indent.
std::string brokenLines(std::string_view utf8) {
    std::string out;
    size_t from = 0;
    while (from <= utf8.size()) {
        const size_t nl = utf8.find('\n', from);
        std::string_view line =
            utf8.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        out += shownValue(line, std::numeric_limits<size_t>::max());
        if (cr) out += '\r';
        if (nl == std::string_view::npos) break;
        out += '\n';
        from = nl + 1;
    }
    return out;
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
        case Verdict::Passed:
            return "passed";
        case Verdict::Stored:
            return "stored";
        case Verdict::StoredCutDown:
            return "stored-cut-down";
        case Verdict::Rejected:
            return "rejected";
        case Verdict::AlreadyStored:
            return "already-stored";
        case Verdict::Conflict:
            return "conflict";
        case Verdict::NotValidated:
            return "not-validated";
    }
    return "rejected";
}

bool cutDown(const Outcome& o) {
    const bool checked =
        o.verdict == Verdict::Passed || o.verdict == Verdict::Stored || o.verdict == Verdict::StoredCutDown;
    return checked && o.result.CUOTA != o.proposed.CUOTA;
}

int outcomeStatus(const Outcome& o) {
    switch (o.verdict) {
        case Verdict::Passed:
        case Verdict::Stored:
        case Verdict::StoredCutDown:
            return kExitPass;
        case Verdict::Rejected:
            return kExitRejected;
        case Verdict::AlreadyStored:
        case Verdict::Conflict:
            return kExitUsage;
        case Verdict::NotValidated:
            return kExitDatabase;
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

store::Wait writerWait() {
    constexpr store::Wait kWriterWait{30'000};
    constexpr int64_t kLongestWaitMs = 86'400'000;
    constexpr const char* kWaitVariable = "AXE_WRITER_WAIT_MS";
    const char* text = std::getenv(kWaitVariable);
    if (text == nullptr || *text == '\0') return kWriterWait;
    const std::string_view s(text);
    int64_t ms = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    if (ec != std::errc() || end != s.data() + s.size() || ms < 0 || ms > kLongestWaitMs) {
        throw Failure(kExitUsage, std::string(kWaitVariable) + " \"" + shownValue(s) +
                                      "\" is not a whole number of milliseconds from 0 to " +
                                      std::to_string(kLongestWaitMs));
    }
    return store::Wait(ms);
}

// Readers wait as long as writers: a reader is held up only by a writer
// that is committing or holds the database alone, and giving up sooner
// would not free the lock any sooner.
std::unique_ptr<PayrollStore> openPayroll(const std::string& path, store::Access access) {
    std::unique_ptr<PayrollStore> payroll = store::openPayrollStore(path, access, writerWait());
    if (const std::string notice = payroll->openNotice(); !notice.empty())
        std::cerr << "axe: " << shownValue(notice, std::string::npos) << "\n";
    return payroll;
}

ProposedRow parseProposedRow(const std::string& employee, const std::string& auxilio,
                             const std::string& start, const std::string& amount, const std::string& number,
                             const std::string& state) {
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
            bad("N_AUXILIO", number,
                "longer than " + std::to_string(decltype(AxeRecord::N_AUXILIO)::capacity) + " digits");
        }
        row.number = std::string(significant);
    }

    if (!trimBlanks(state).empty()) {
        row.state = latin1Field("ESTADOAXE", state, decltype(AxeRecord::ESTADOAXE)::capacity, false);
    }
    return row;
}

Outcome checkRow(PayrollStore& payroll, const ProposedRow& row, Response response, Shown shown) {
    // Every read of the call sees one state of the database.
    const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
    // Checked under the number an add would give it: the lifetime rule
    // compares entry numbers.
    const std::string number = row.number.empty() ? std::to_string(snapshot->nextFreeNumber()) : row.number;
    return evaluate(*snapshot, recordOf(row, number), response, shown);
}

CheckedAhead checkAhead(store::ReadUnit& snapshot, const ProposedRow& row) {
    CheckedAhead c;
    c.number = row.number.empty() ? snapshot.nextFreeNumber() : numberOf(row.number);
    c.outcome = evaluate(snapshot, recordOf(row, std::to_string(c.number)), Response::Skip, Shown::Decision);
    return c;
}

namespace {

// Whether a check ahead gives the outcome the unit would: what the rules
// read is the employee's own rows and the payroll's master data, which the
// caller vouches for; the number enters only through the lifetime rule's
// count of the employee's rows numbered below it, and the snapshot and the
// unit both number the row past every stored one, so that count is the
// same. It also shows in trace lines (AXE:Debug) and in the lifetime
// rule's working (its number and statement), which the audit keeps: an
// outcome whose lines mention it, or whose working has that rule, is
// checked again under the unit's number.
bool aheadHolds(const CheckedAhead& ahead, int64_t number) {
    if (ahead.outcome.verdict != Verdict::Passed && ahead.outcome.verdict != Verdict::Rejected) return false;
    if (ahead.number == number) return true;
    const std::string text = std::to_string(ahead.number);
    for (const auto& l : ahead.outcome.lines) {
        if (l.find(text) != std::string::npos) return false;
    }
    if (ahead.outcome.explain.is_array()) {
        for (const auto& rule : ahead.outcome.explain) {
            if (rule.value("rule", "") == "once_in_a_lifetime") return false;
        }
    }
    return true;
}

}  // namespace

Outcome addRowIn(store::WriteUnit& unit, const ProposedRow& row, Response response, const CheckedAhead* ahead,
                 Shown shown) {
    // The module only warns about a missing employee or type; a row stored
    // for one would belong to nobody.
    if (!unit.hasEmployee(row.employee)) {
        throw Failure(kExitUsage, "no employee \"" + shownValue(latin1ToUtf8(row.employee)) +
                                      "\" in the payroll (EMP); nothing stored");
    }
    if (!unit.hasAuxilioType(row.auxilio)) {
        throw Failure(kExitUsage, "no auxilio type \"" + shownValue(latin1ToUtf8(row.auxilio)) +
                                      "\" in the payroll (AXT); nothing stored");
    }

    Outcome o;
    const store::StoredAs stored =
        row.number.empty() ? store::StoredAs::Nothing : unit.storedAs(numberOf(row.number), row);
    if (stored != store::StoredAs::Nothing) {
        o.verdict = stored == store::StoredAs::ThisRow ? Verdict::AlreadyStored : Verdict::Conflict;
        o.proposed = recordOf(row, row.number);
        o.result = o.proposed;
        unit.audit(auditOf(row, o));
        return o;
    }

    const int64_t number = row.number.empty() ? unit.nextFreeNumber() : numberOf(row.number);
    if (ahead != nullptr && response == Response::Skip && shown == Shown::Decision &&
        aheadHolds(*ahead, number)) {
        o = ahead->outcome;
        o.proposed.N_AUXILIO = std::to_string(number);
        o.result.N_AUXILIO = o.proposed.N_AUXILIO;
    } else {
        o = evaluate(unit, recordOf(row, std::to_string(number)), response, shown);
    }
    if (o.verdict == Verdict::NotValidated) {
        // Recorded when the database still takes the record; either way the
        // row is not stored and not done: a later run must try it again. A
        // lock that outlasts the wait is a failure of its own.
        try {
            unit.audit(auditOf(row, o));
        } catch (const store::StoreError& e) {
            if (e.kind() == store::StoreError::Kind::Busy) throw;
            o.errors.push_back("audit: " + utf8ToLatin1(e.what()));
        }
        return o;
    }
    if (o.verdict == Verdict::Passed) {
        unit.storeRow(number, o.result);
        o.number = number;
        o.verdict = cutDown(o) ? Verdict::StoredCutDown : Verdict::Stored;
    }
    unit.audit(auditOf(row, o));
    return o;
}

Outcome addRow(PayrollStore& payroll, const ProposedRow& row, Response response, const InUnit& inUnit,
               Shown shown) {
    // Check, store and audit are one unit under the employee's lock: no
    // other writer reads the same stored installments in between.
    const std::unique_ptr<store::WriteUnit> unit = payroll.employeeUnit(row.employee);
    Outcome o = addRowIn(*unit, row, response, nullptr, shown);
    if (o.verdict == Verdict::NotValidated) {
        // An audit the database refused has said so already.
        const bool auditFailed = !o.errors.empty() && o.errors.back().rfind("audit: ", 0) == 0;
        try {
            if (!auditFailed) unit->commit();
        } catch (const store::StoreError& e) {
            if (e.kind() == store::StoreError::Kind::Busy) throw;
            o.errors.push_back("audit: " + utf8ToLatin1(e.what()));
        }
        return o;
    }
    if (inUnit) inUnit(*unit);
    unit->commit();
    return o;
}

void printWorking(std::ostream& out, const nlohmann::ordered_json& explain,
                  const std::vector<store::StoredRow>* stored) {
    if (explain.is_array() && explain.empty()) {
        out << "  working: no rule ran\n";
        return;
    }
    const std::vector<std::string> lines = explainLines(explain, stored);
    if (lines.empty()) return;
    out << "  working:\n";
    for (const auto& l : lines) out << "    " << l << "\n";
}

void printOutcome(std::ostream& out, const Outcome& o, Shown shown) {
    const std::string installment = "installment " + money(o.proposed.CUOTA) + " -> " + money(o.result.CUOTA);
    switch (o.verdict) {
        case Verdict::Passed:
            if (cutDown(o)) {
                out << "PASSES, CUT DOWN \u2014 " << installment << " (checked only, nothing stored)\n";
            } else {
                out << "PASSES \u2014 checked only, nothing stored\n";
            }
            break;
        case Verdict::Stored:
            out << "ACCEPTED \u2014 stored as N " << o.number << "\n";
            break;
        case Verdict::StoredCutDown:
            out << "ACCEPTED, CUT DOWN \u2014 " << installment << ", stored as N " << o.number << "\n";
            break;
        case Verdict::Rejected:
            out << "REJECTED \u2014 not stored\n";
            break;
        case Verdict::AlreadyStored:
            out << "ALREADY STORED \u2014 N " << o.proposed.N_AUXILIO.trimmed()
                << " exists; nothing stored\n";
            break;
        case Verdict::Conflict:
            out << "CONFLICT \u2014 N " << o.proposed.N_AUXILIO.trimmed()
                << " is stored already for another row; nothing stored\n";
            break;
        case Verdict::NotValidated:
            out << "NOT VALIDATED \u2014 the database failed; nothing stored\n";
            break;
    }
    const AxeRecord& p = o.proposed;
    out << "  row: N " << p.N_AUXILIO.trimmed() << ", employee " << databaseText(p.EMPLEADO.trimmed())
        << ", auxilio " << databaseText(p.AUXILIO.trimmed()) << ", start " << isoDate(p.F_INI.day)
        << ", installment " << number(p.CUOTA) << ", state " << databaseText(p.ESTADOAXE.trimmed()) << "\n";
    if (!o.lines.empty()) {
        out << "  lines:\n";
        for (const auto& l : o.lines) printIndented(out, "    ", latin1ToUtf8(l));
    }
    for (const auto& b : o.boxes) printIndented(out, "  statement error: ", latin1ToUtf8(b));
    for (const auto& w : o.warnings) printIndented(out, "  warning: ", brokenLines(latin1ToUtf8(w)));
    for (const auto& e : o.errors) printIndented(out, "  database failure: ", latin1ToUtf8(e));
    if (o.verdict != Verdict::AlreadyStored && o.verdict != Verdict::Conflict) printChanges(out, o);
    if (shown == Shown::Working) printWorking(out, o.explain, &o.storedRows);
}

}  // namespace axe::tool
