#include "app/rows.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "app/explain.h"
#include "app/request.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "host/common.h"
#include "support/calendar.h"
#include "support/trim.h"

namespace axe::app {

namespace {

[[noreturn]] void bad(const char* code, const std::string& field, const std::string& value,
                      const std::string& why) {
    if (value.empty()) throw Error(Error::Kind::BadInput, code, "bad " + field + ": " + why);
    throw Error(Error::Kind::BadInput, code, "bad " + field + " \"" + shownValue(value) + "\": " + why);
}

std::string latin1Field(const std::string& field, const std::string& utf8, size_t capacity, bool required,
                        LineBreaks breaks) {
    // Refused wherever a row comes from (flags, the API, a CSV line): a
    // stored control character would steer the terminal of whoever lists
    // the row later, and a NUL would cut the text where it is stored.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool lineBreak = c == '\n' || c == '\r';
        if ((c < 0x20 && !(lineBreak && breaks == LineBreaks::Kept)) || c == 0x7f)
            bad("field-control", field, utf8, "holds a control character");
    }
    if (required && trimBlanks(utf8).empty()) bad("field-missing", field, "", "missing");
    auto text = utf8ToLatin1Strict(utf8);
    if (!text) bad("field-not-latin1", field, utf8, "has a character with no Latin-1 form");
    if (text->size() > capacity)
        bad("field-too-long", field, utf8, "longer than " + std::to_string(capacity) + " characters");
    return *text;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<double> parsePlainDecimal(std::string_view s) {
    const size_t point = s.find('.');
    if (!allDigits(s.substr(0, point))) return std::nullopt;
    if (point != std::string_view::npos && !allDigits(s.substr(point + 1))) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

namespace {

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

// A failed statement as the error names it: the server's text and the
// statement's head, enough to find it in the working.
std::string statementFailure(const HostJournal::Statement& st) {
    constexpr size_t kShownSql = 80;
    std::string text = st.errorText.empty() ? "error " + std::to_string(st.error) : st.errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::string sql = st.sql.substr(0, kShownSql);
    if (st.sql.size() > kShownSql) sql += "...";
    std::string line = text + " (" + sql + ")";
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

// Runs O_AXE once on the request inside the unit, as `axe check` does. A
// database failure under the host's own reads makes the outcome
// NotValidated, whatever GLO:NUMERO says.
Outcome validate(store::ReadUnit& unit, const Request& request) {
    const std::unique_ptr<store::PayrollHost> host = unit.host();
    RecordedWorking working;
    try {
        prepareHost(*host, request);
        runValidation(*host, &working);
        noteVersions(working, host->journal());
    } catch (const DatabaseFailure&) {
        // Recorded in the host's journal.
    }
    working.recorded();
    // A rule whose statement failed has not passed: the module shows the
    // failure and reads the count as 0, so the row would pass unseen.
    const bool readFailed = host->journal().failed();
    bool statementFailed = false;
    for (const HostJournal::Statement& st : host->journal().statements) {
        if (st.error == 0) continue;
        host->journal().error("a rule's statement failed: " + statementFailure(st));
        statementFailed = true;
    }
    Outcome o;
    o.onlyStatementsFailed = statementFailed && !readFailed;
    o.validated = true;
    o.working = std::move(working);
    o.verdict = host->globals().NUMERO != 0 ? Verdict::Passed : Verdict::Rejected;
    if (host->journal().failed()) o.verdict = Verdict::NotValidated;
    o.proposed = request.axe;
    o.result = host->buffers().AXE;
    o.globals = host->globals();
    o.journal = std::move(host->journal());
    return o;
}

// The row as a clerk enters it, validated inside the unit.
Outcome evaluate(store::ReadUnit& unit, const AxeRecord& axe, Shown shown) {
    Outcome o = validate(unit, requestForRow(axe));
    // Before anything of this call is stored: the rows the rules read.
    if (shown == Shown::Working && o.verdict != Verdict::NotValidated)
        o.storedRows = unit.rowsOf(axe.EMPLEADO.view());
    return o;
}

// The rules' working as the audit keeps it, compact: an import writes one
// per row.
std::string workingToAudit(const Outcome& o) {
    return o.validated ? auditedWorkingText(o.working) : std::string();
}

int64_t numberOf(const std::string& digits) {
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

// `working`: the audited working when it was made already (a check ahead),
// moved into the record.
store::AuditRecord auditOf(const ProposedRow& row, const Outcome& o, std::string* working = nullptr) {
    store::AuditRecord r;
    r.when = utcNow();
    r.row = row;
    r.verdict = verdictCode(o.verdict);
    r.number = o.number;
    r.lines = o.journal.lines;
    r.warnings = o.journal.warnings;
    r.boxes = boxTexts(o.journal);
    r.errors = o.journal.errors;
    r.working = working != nullptr ? std::move(*working) : workingToAudit(o);
    r.user = row.enteredBy;
    r.action = row.action;
    return r;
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
        case Verdict::Duplicate:
            return "duplicate";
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

std::vector<std::string> boxTexts(const HostJournal& journal) {
    std::vector<std::string> texts;
    texts.reserve(journal.boxes.size());
    for (const auto& b : journal.boxes) texts.push_back(b.text);
    return texts;
}

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

Error notValidated(const std::vector<std::string>& latin1Errors) {
    std::string what;
    for (const auto& e : latin1Errors) what += (what.empty() ? "" : "; ") + latin1ToUtf8(e);
    return Error(Error::Kind::Database, "not-validated",
                 "not validated, the database failed: " + what + "; nothing stored");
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
        throw Error(Error::Kind::BadInput, "writer-wait",
                    std::string(kWaitVariable) + " \"" + shownValue(s) +
                        "\" is not a whole number of milliseconds from 0 to " + std::to_string(kLongestWaitMs));
    }
    return store::Wait(ms);
}

// Readers wait as long as writers: a reader is held up only by a writer
// that is committing or holds the database alone, and giving up sooner
// would not free the lock any sooner.
OpenedPayroll openPayroll(const std::string& path, store::Access access) {
    const store::Wait wait = writerWait();
    return storeCall([&] {
        OpenedPayroll opened;
        opened.store = store::openPayrollStore(path, access, wait);
        opened.notice = opened.store->openNotice();
        return opened;
    });
}

ProposedRow parseProposedRow(const std::string& employee, const std::string& auxilio,
                             const std::string& start, const std::string& amount, const std::string& number,
                             const std::string& state, LineBreaks breaks) {
    ProposedRow row;
    row.employee = latin1Field("EMPLEADO", employee, decltype(AxeRecord::EMPLEADO)::capacity, true, breaks);
    row.auxilio = latin1Field("AUXILIO", auxilio, decltype(AxeRecord::AUXILIO)::capacity, true, breaks);

    const std::string_view startText = trimBlanks(start);
    if (startText.empty()) bad("field-missing", "F_INI", "", "missing");
    const auto day = parseIsoDate(startText);
    if (!day) bad("date-format", "F_INI", start, "not a date YYYY-MM-DD");
    row.start = *day;

    const std::string_view amountText = trimBlanks(amount);
    if (amountText.empty()) bad("field-missing", "CUOTA", "", "missing");
    const auto value = parsePlainDecimal(amountText);
    if (!value) bad("amount-format", "CUOTA", amount, "not a number (digits with an optional decimal point)");
    // Money has cents at most: "150.000" is a Colombian clerk's hundred
    // and fifty thousand, never 150.00.
    if (const size_t point = amountText.find('.'); point != std::string_view::npos && amountText.size() - point - 1 > 2) {
        const size_t decimals = amountText.size() - point - 1;
        std::string why = (decimals == 3 ? std::string("three") : std::to_string(decimals)) + " decimals";
        if (decimals == 3) {
            std::string whole(amountText.substr(0, point));
            whole += amountText.substr(point + 1);
            why += ": did you mean " + whole.substr(std::min(whole.find_first_not_of('0'), whole.size() - 1)) + "?";
        } else {
            why += ", at most two";
        }
        bad("amount-decimals", "CUOTA", amount, why);
    }
    row.amount = *value;

    const std::string_view numberText = trimBlanks(number);
    if (!numberText.empty()) {
        if (!allDigits(numberText)) bad("number-format", "N_AUXILIO", number, "not a whole number");
        const size_t firstDigit = numberText.find_first_not_of('0');
        const std::string_view significant =
            firstDigit == std::string_view::npos ? std::string_view() : numberText.substr(firstDigit);
        if (significant.empty()) bad("number-format", "N_AUXILIO", number, "must be 1 or more");
        if (significant.size() > decltype(AxeRecord::N_AUXILIO)::capacity) {
            bad("number-format", "N_AUXILIO", number,
                "longer than " + std::to_string(decltype(AxeRecord::N_AUXILIO)::capacity) + " digits");
        }
        row.number = std::string(significant);
    }

    if (!trimBlanks(state).empty()) {
        row.state = latin1Field("ESTADOAXE", state, decltype(AxeRecord::ESTADOAXE)::capacity, false, breaks);
        if (row.state != "Pendiente" && row.state != "Aprobado" && row.state != "Rechazado") {
            throw Error(Error::Kind::BadInput, "state",
                        "ESTADOAXE \"" + shownValue(state) + "\": the states are Pendiente, Aprobado and Rechazado");
        }
    }
    return row;
}

void requireKnown(bool hasEmployee, bool hasAuxilioType, std::string_view employee, std::string_view auxilio,
                  const char* tail) {
    // The module only warns about a missing employee or type; a row stored
    // for one would belong to nobody, and a check must answer as the add.
    if (!hasEmployee) {
        throw Error(Error::Kind::BadInput, "unknown-employee",
                    "no employee \"" + shownValue(latin1ToUtf8(employee)) + "\" in the payroll (EMP)" + tail);
    }
    if (!hasAuxilioType) {
        throw Error(Error::Kind::BadInput, "unknown-auxilio-type",
                    "no auxilio type \"" + shownValue(latin1ToUtf8(auxilio)) + "\" in the payroll (AXT)" + tail);
    }
}

void requireKnownRow(store::ReadUnit& unit, std::string_view employee, std::string_view auxilio,
                     const char* tail) {
    const bool hasEmployee = unit.hasEmployee(employee);
    requireKnown(hasEmployee, hasEmployee && unit.hasAuxilioType(auxilio), employee, auxilio, tail);
}

Outcome checkRow(PayrollStore& payroll, const ProposedRow& row, Shown shown) {
    return storeCall([&] {
        // Every read of the call sees one state of the database.
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        const store::ReadUnit::RowProbe probe = snapshot->probeRow(row.employee, row.auxilio);
        requireKnown(probe.employee, probe.auxilio, row.employee, row.auxilio, "");
        // Checked under the number an add would give it: the lifetime rule
        // compares entry numbers.
        const std::string number = row.number.empty() ? std::to_string(probe.next) : row.number;
        return evaluate(*snapshot, recordOf(row, number), shown);
    });
}

Outcome checkRequest(PayrollStore& payroll, const Request& request) {
    Outcome o = storeCall([&] {
        // Every read of the call sees one state of the database.
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        return validate(*snapshot, request);
    });
    // The module's answer to a failed statement is shown with its failure.
    if (o.verdict == Verdict::NotValidated && !o.onlyStatementsFailed) throw notValidated(o.journal.errors);
    return o;
}

Outcome checkAsAdd(PayrollStore& payroll, Request request) {
    Outcome o = storeCall([&] {
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        const std::string_view employee = request.axe.EMPLEADO.trimmed(), auxilio = request.axe.AUXILIO.trimmed();
        const store::ReadUnit::RowProbe probe = snapshot->probeRow(employee, auxilio);
        requireKnown(probe.employee, probe.auxilio, employee, auxilio, "");
        // Under the number an add would draw now, without drawing it: the
        // lifetime rule compares entry numbers.
        const bool unnumbered = request.axe.N_AUXILIO.blank();
        if (unnumbered) request.axe.N_AUXILIO = std::to_string(probe.next);
        Outcome checked = validate(*snapshot, request);
        // The number was not drawn: the answer does not hold it out.
        if (unnumbered) {
            if (checked.result.N_AUXILIO == checked.proposed.N_AUXILIO.view()) checked.result.N_AUXILIO.clear();
            checked.proposed.N_AUXILIO.clear();
        }
        return checked;
    });
    if (o.verdict == Verdict::NotValidated) throw notValidated(o.journal.errors);
    return o;
}

Outcome validateAs(store::ReadUnit& unit, const ProposedRow& row, int64_t number) {
    return evaluate(unit, recordOf(row, std::to_string(number)), Shown::Decision);
}

namespace {

constexpr std::string_view kBelowField = "\"below_number\":\"", kBelowSql = "AXE.N_AUXILIO < '";

// Where a check ahead's number stands in its audited working: the
// lifetime rule's number and its statement's literal are the only places.
// Unknown when either is not found once as written, so that the row is
// checked again in the unit.
void findNumber(CheckedAhead& c) {
    const std::string& w = c.workingText;
    if (w.find("\"rule\":\"once_in_a_lifetime\"") == std::string::npos) {
        c.numberIn = CheckedAhead::NumberIn::Nowhere;
        return;
    }
    const std::string n = std::to_string(c.number);
    const std::string field = std::string(kBelowField) + n + "\"", sql = std::string(kBelowSql) + n + "'";
    const size_t f = w.find(field), q = w.find(sql);
    c.numberIn = f == std::string::npos || q == std::string::npos || w.find(field, f + 1) != std::string::npos ||
                         w.find(sql, q + 1) != std::string::npos
                     ? CheckedAhead::NumberIn::Unknown
                     : CheckedAhead::NumberIn::Places;
    c.fieldAt = f + kBelowField.size();
    c.sqlAt = q + kBelowSql.size();
}

// The audited working of a check ahead under another entry number; false
// (nothing changed) when its places are not known.
bool renumberWorking(CheckedAhead& c, int64_t to) {
    if (c.numberIn == CheckedAhead::NumberIn::Nowhere) return true;
    if (c.numberIn == CheckedAhead::NumberIn::Unknown) return false;
    const std::string from = std::to_string(c.number), now = std::to_string(to);
    // The later one first, so that the earlier's offset still holds.
    const size_t first = std::min(c.fieldAt, c.sqlAt), second = std::max(c.fieldAt, c.sqlAt);
    c.workingText.replace(second, from.size(), now);
    c.workingText.replace(first, from.size(), now);
    return true;
}

}  // namespace

CheckedAhead checkAhead(store::ReadUnit& snapshot, const ProposedRow& row) {
    CheckedAhead c;
    c.number = row.number.empty() ? snapshot.nextFreeNumber() : numberOf(row.number);
    c.outcome = evaluate(snapshot, recordOf(row, std::to_string(c.number)), Shown::Decision);
    // On the worker's thread, not in the unit that stores the row.
    c.workingText = workingToAudit(c.outcome);
    findNumber(c);
    // Kept only as long as the unit needs it: its decision, the lines,
    // boxes, warnings and failures the audit and the report keep, and which
    // rules ran (aheadHolds); an import shows no statements, parameters or
    // working fields, and many checks wait ahead of the unit at once.
    // Let go with their room (an assignment from {} would keep it).
    c.outcome.journal.statements = decltype(c.outcome.journal.statements)();
    c.outcome.journal.params = decltype(c.outcome.journal.params)();
    c.outcome.working.dropValues();
    return c;
}

// Whether a check ahead gives the outcome the unit would: what the rules
// read is the employee's own rows and the payroll's master data, which the
// caller vouches for; the number enters only through the lifetime rule's
// count of the employee's rows numbered below it, and the snapshot and the
// unit both number the row past every stored one, so that count is the
// same. It also shows in trace lines (AXE:Debug), checked again when they
// mention it, and in the lifetime rule's working (its number and its
// statement), which renumberWorking writes anew.
bool aheadHolds(const CheckedAhead& ahead, int64_t number) {
    if (ahead.outcome.verdict != Verdict::Passed && ahead.outcome.verdict != Verdict::Rejected) return false;
    if (ahead.number == number) return true;
    const std::string text = std::to_string(ahead.number);
    for (const auto& l : ahead.outcome.journal.lines) {
        if (l.find(text) != std::string::npos) return false;
    }
    return true;
}

// What a row without a number needs first in the unit: its number, once
// its employee and type are known to be stored, and with `duplicate` its
// duplicateOf; asked together where the database can.
store::ReadUnit::RowProbe probeInUnit(store::WriteUnit& unit, const ProposedRow& row, bool duplicate,
                                       const char* tail) {
    store::ReadUnit::RowProbe p;
    try {
        p = unit.probeNewRow(row, duplicate);
    } catch (const store::StoreError& e) {
        // Numbers used up: an unknown employee or type is still named first.
        if (e.kind() == store::StoreError::Kind::Constraint) requireKnownRow(unit, row.employee, row.auxilio, tail);
        throw;
    }
    requireKnown(p.employee, p.employee && p.auxilio, row.employee, row.auxilio, tail);
    return p;
}

Outcome addRowIn(store::WriteUnit& unit, const ProposedRow& row, CheckedAhead* ahead, Shown shown) {
    constexpr const char* kTail = "; nothing stored";
    Outcome o;
    if (!row.number.empty()) {
        requireKnownRow(unit, row.employee, row.auxilio, kTail);
        const store::StoredAs stored = unit.storedAs(numberOf(row.number), row);
        if (stored != store::StoredAs::Nothing) {
            o.verdict = stored == store::StoredAs::ThisRow ? Verdict::AlreadyStored : Verdict::Conflict;
            o.proposed = recordOf(row, row.number);
            o.result = o.proposed;
            unit.audit(auditOf(row, o));
            return o;
        }
    }

    // A row a check ahead lets through is asked for its duplicate with its
    // number: the employee is held, so the answer stands for the unit.
    std::optional<int64_t> duplicate;
    int64_t number = 0;
    if (row.number.empty()) {
        const bool passing = ahead != nullptr && shown == Shown::Decision &&
                             ahead->outcome.verdict == Verdict::Passed && !row.duplicateOk;
        const store::ReadUnit::RowProbe p = probeInUnit(unit, row, passing, kTail);
        number = p.next;
        duplicate = p.duplicate;
    } else {
        number = numberOf(row.number);
    }
    std::string* working = nullptr;  // the audited working, when the check ahead made it
    if (ahead != nullptr && shown == Shown::Decision && aheadHolds(*ahead, number) &&
        (ahead->number == number || renumberWorking(*ahead, number))) {
        o = std::move(ahead->outcome);
        o.proposed.N_AUXILIO = std::to_string(number);
        o.result.N_AUXILIO = o.proposed.N_AUXILIO;
        working = &ahead->workingText;
    } else {
        o = evaluate(unit, recordOf(row, std::to_string(number)), shown);
    }
    if (o.verdict == Verdict::NotValidated) {
        // Recorded when the database still takes the record; either way the
        // row is not stored and not done: a later run must try it again. A
        // lock that outlasts the wait is a failure of its own.
        try {
            unit.audit(auditOf(row, o, working));
        } catch (const store::StoreError& e) {
            if (e.kind() == store::StoreError::Kind::Busy) throw;
            o.journal.error("audit: " + utf8ToLatin1(e.what()));
            o.auditRefused = true;
        }
        return o;
    }
    // A row the rules let through that repeats a stored one (Grabar
    // pressed again, a file imported again) would count against the cap
    // for ever: it needs a yes. What the rules reject stays a rejection.
    if (o.verdict == Verdict::Passed && !row.duplicateOk) {
        if (const int64_t same = duplicate ? *duplicate : unit.duplicateOf(row); same != 0) {
            o.verdict = Verdict::Duplicate;
            o.duplicateOf = same;
            unit.audit(auditOf(row, o, working));
            return o;
        }
    }
    if (o.verdict == Verdict::Passed) {
        o.number = number;
        o.verdict = cutDown(o) ? Verdict::StoredCutDown : Verdict::Stored;
        try {
            unit.storeAudited(number, o.result, auditOf(row, o, working));
        } catch (const store::StoreError& e) {
            // A number given by hand, stored meanwhile by a clerk of another
            // employee (whose lock this unit does not hold): the same
            // answer as when it was stored before this unit began.
            const store::StoredAs now = e.kind() == store::StoreError::Kind::Constraint && !row.number.empty()
                                            ? unit.storedAs(number, row)
                                            : store::StoredAs::Nothing;
            if (now == store::StoredAs::Nothing) throw;
            Outcome taken;
            taken.verdict = now == store::StoredAs::ThisRow ? Verdict::AlreadyStored : Verdict::Conflict;
            taken.proposed = recordOf(row, row.number);
            taken.result = taken.proposed;
            unit.audit(auditOf(row, taken));
            return taken;
        }
        return o;
    }
    unit.audit(auditOf(row, o, working));
    return o;
}

Outcome addRow(PayrollStore& payroll, const ProposedRow& row, const InUnit& inUnit, Shown shown) {
    return storeCall([&] {
        // Check, store and audit are one unit under the employee's lock: no
        // other writer reads the same stored installments in between.
        const std::unique_ptr<store::WriteUnit> unit = payroll.employeeUnit(row.employee);
        Outcome o = addRowIn(*unit, row, nullptr, shown);
        if (o.verdict == Verdict::NotValidated) {
            // An audit the database refused has said so already.
            try {
                if (!o.auditRefused) unit->commit();
            } catch (const store::StoreError& e) {
                if (e.kind() == store::StoreError::Kind::Busy) throw;
                o.journal.error("audit: " + utf8ToLatin1(e.what()));
                o.auditRefused = true;
            }
            return o;
        }
        if (inUnit) inUnit(*unit);
        unit->commit();
        return o;
    });
}

std::optional<Error> takenNumber(const Outcome& o, const ProposedRow& row) {
    if (o.verdict == Verdict::AlreadyStored) {
        return Error(Error::Kind::Conflict, "number-stored",
                     "N_AUXILIO " + row.number + " is stored already; nothing stored");
    }
    if (o.verdict == Verdict::Conflict) {
        return Error(Error::Kind::Conflict, "number-taken",
                     "N_AUXILIO " + row.number + " is stored already for another row; nothing stored");
    }
    if (o.verdict == Verdict::Duplicate) {
        return Error(Error::Kind::Conflict, "duplicate",
                     "the same row (employee, type, start and installment) is stored as N " +
                         std::to_string(o.duplicateOf) + "; nothing stored (confirm it with --duplicate-ok)");
    }
    return std::nullopt;
}

}  // namespace axe::app
