// A replay of stored rows: the rules run again over them, as they stand
// today or under proposed versions of the parameters, inside a unit that
// is never committed, so that a clerk sees which rows a change would
// decide differently before it is saved.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "app/csv.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/trim.h"

namespace axe::app {

namespace {


// Every refusal of a proposed version ends here, its place in the input put before the reason.
[[noreturn]] void badEntry(const std::string& where, const std::string& why) {
    throw Error(Error::Kind::BadInput, "replay-version", where + ": " + why);
}

// Checks one proposed version, whichever format it came from. The name kept is the parameter
// definition's own, not the one typed.
ProposedVersion checkedVersion(const std::string& where, const std::string& conceptCode, const std::string& name,
                               const std::string& value, const std::string& from, bool raw) {
    ProposedVersion v;
    try {
        checkConcept(conceptCode);
        const ParamDef& p = paramArg(name);
        checkParamValue(value);
        v.conceptCode = conceptCode;
        v.name = std::string(p.name);
        // A raw value skips checkedParamValue and is kept as given, but it has still passed
        // checkParamValue above.
        v.value = raw ? value : checkedParamValue(p, value);
        // A blank start day means the version holds from today.
        v.from = trimBlanks(from).empty() ? today() : dayArg(std::string(trimBlanks(from)), "from");
    } catch (const Error& e) {
        // The message is kept, while kind and code become those of badEntry, so that the caller
        // sees one code for every bad entry.
        badEntry(where, e.what());
    }
    return v;
}

// Each stored row's audit as it was decided, by number: the last add or
// import that stored it.
std::map<int64_t, const store::AuditRecord*> decisionsOf(const std::vector<store::AuditRecord>& records) {
    // Points into records, which must outlive the map. Records with number 0 belong to no row, and
    // of several for one row the later in the list wins.
    std::map<int64_t, const store::AuditRecord*> out;
    for (const store::AuditRecord& r : records) {
        if (r.number != 0 && (r.verdict == "stored" || r.verdict == "stored-cut-down")) out[r.number] = &r;
    }
    return out;
}

bool sameAmount(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

std::vector<ProposedVersion> proposedVersions(const nlohmann::json& list, const std::string& name) {
    const std::string shown = shownValue(name);
    if (!list.is_array()) badEntry(shown, "not a list of versions");
    std::vector<ProposedVersion> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& e = list[i];
        // Entries are counted from 1 in messages.
        const std::string where = shown + " entry " + std::to_string(i + 1);
        // A missing optional key reads as empty, but a key that is there must hold a string, even
        // an optional one: a null is refused.
        auto field = [&](const char* key, bool required) -> std::string {
            if (!e.is_object() || !e.contains(key)) {
                if (required) badEntry(where, std::string("no \"") + key + "\"");
                return {};
            }
            if (!e[key].is_string()) badEntry(where, std::string("\"") + key + "\" is not a text");
            return e[key].get<std::string>();
        };
        // Only the JSON value true counts; any other value of "raw" is taken as false.
        const bool raw = e.is_object() && e.contains("raw") && e["raw"].is_boolean() && e["raw"].get<bool>();
        out.push_back(checkedVersion(where, field("concept", true), field("name", true), field("value", true),
                                     field("from", false), raw));
    }
    return out;
}

std::vector<ProposedVersion> parseProposedVersions(const std::string& bytes, const std::string& name) {
    std::vector<ProposedVersion> out;
    const std::string shown = shownValue(name);
    const std::string_view text = trimBlanks(bytes);
    // The first character that is not blank decides the format: a bracket or brace means JSON,
    // anything else CSV.
    if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
        // Parsed without exceptions: bad JSON comes back as a discarded value.
        const nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
        if (j.is_discarded()) badEntry(shown, "not JSON");
        // Takes a bare list or an object with "versions"; an object without it is passed on whole
        // and refused there as not a list.
        return proposedVersions(j.is_object() && j.contains("versions") ? j["versions"] : j, name);
    }
    const CsvDialect dialect = detectDialect(bytes);
    const std::vector<CsvRecord> records = parseCsv(bytes, dialect == CsvDialect::EsCo ? ';' : ',');
    if (records.empty()) badEntry(shown, "empty, no header line");
    // Columns are found by header name, trimmed and in lower case, so their order is free and
    // unknown ones are ignored. Of two with the same name the last counts.
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < records.front().fields.size(); ++i) {
        std::string h(trimBlanks(records.front().fields[i]));
        std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        at[h] = i;
    }
    for (const char* need : {"concept", "name", "value"}) {
        if (!at.count(need)) badEntry(shown + " line 1", std::string("the header has no column ") + need);
    }
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        const std::string where = shown + " line " + std::to_string(rec.line);
        if (!rec.error.empty()) badEntry(where, rec.error);
        auto field = [&](const char* key) -> std::string {
            const auto it = at.find(key);
            // An absent column and a record too short to reach it both read as empty.
            return it == at.end() || it->second >= rec.fields.size() ? std::string() : rec.fields[it->second];
        };
        const std::string raw(trimBlanks(field("raw")));
        // The value goes on untrimmed, unlike concept and name, so its blanks are still there when
        // it is checked.
        out.push_back(checkedVersion(where, std::string(trimBlanks(field("concept"))), std::string(trimBlanks(field("name"))),
                                     field("value"), field("from"), raw == "S" || raw == "s"));
    }
    return out;
}

// Picks the rows the filter asks for, enters the proposed versions in the unit, then for each
// employee takes the rows out from the first chosen one on and puts them back in turn, validating
// the chosen ones again and comparing the outcome with the audit.
ReplayReport replayRows(PayrollStore& payroll, const Actor& actor, const ReplayFilter& filter,
                        const std::vector<ProposedVersion>& proposed) {
    // Refused before a unit is opened.
    if (!filter.conceptCode.empty()) checkConcept(filter.conceptCode);
    return storeCall([&] {
        // Never committed: whatever the replay writes goes when it ends.
        const std::unique_ptr<store::WriteUnit> unit = payroll.bulkUnit();
        std::map<std::string, std::string> conceptOf;
        for (const store::AuxilioTypeEntry& t : unit->auxilioTypes()) conceptOf[t.code] = t.conceptCode;

        store::RowFilter rows;
        rows.employee = filter.employee;
        rows.year = filter.year;
        rows.state = filter.state;
        // Sets are ordered, so the first number of each is the employee's earliest chosen row.
        std::map<std::string, std::set<int64_t>> chosen;  // by employee
        for (const store::ListedRow& r : unit->listRows(rows)) {
            // Number and concept are sifted here; employee, year and state went into the row
            // filter above.
            if (filter.number != 0 && r.row.number != filter.number) continue;
            // An auxilio with no known type maps to an empty concept, which never equals the
            // filter's, so its row is left out.
            if (!filter.conceptCode.empty() && conceptOf[latin1ToUtf8(r.row.auxilio)] != filter.conceptCode) continue;
            chosen[r.employee].insert(r.row.number);
        }
        // Only a row asked for by number must exist; other filters that match nothing give an
        // empty report.
        if (filter.number != 0 && chosen.empty()) {
            throw Error(Error::Kind::NotFound, "unknown-number",
                        "no row is stored under N " + std::to_string(filter.number) +
                            (filter.state.empty() ? std::string() : " in state " + latin1ToUtf8(filter.state)));
        }

        const std::string now = utcNow();
        // Written into the unit itself, because validateAs is given that unit to decide by.
        for (const ProposedVersion& v : proposed)
            unit->addVersion({"CPT", v.conceptCode, v.name, v.value, v.from, now, actor.name});

        ReplayReport report;
        for (const auto& [employee, numbers] : chosen) {
            unit->holdEmployee(employee);
            // A copy taken before any row is removed: both loops below still need the rows after
            // they have left the unit.
            const std::vector<store::StoredRow> stored = unit->rowsOf(employee);
            // Must stay alive as long as decisions, which points into it.
            const std::vector<store::AuditRecord> audit = unit->auditRecords(employee, 0);
            const std::map<int64_t, const store::AuditRecord*> decisions = decisionsOf(audit);
            const auto decisionOf = [&](int64_t number) -> const store::AuditRecord* {
                const auto it = decisions.find(number);
                return it == decisions.end() ? nullptr : it->second;
            };
            if (filter.asStored) {
                // The earliest chosen row's decision sets the time for this employee; without an
                // audit record of it nothing is forgotten.
                const store::AuditRecord* d = decisionOf(*numbers.begin());
                if (d != nullptr) unit->forgetVersionsAfter(d->when);
            }
            // From the first row replayed on, the rows come back one by one.
            const int64_t first = *numbers.begin();
            // Later rows go too, chosen or not, so that a row is not judged beside ones that came
            // after it. With rows 3, 5, 8, 9 and 5 and 9 chosen, 5 is validated beside 3 alone, 8
            // is put back as it was, and 9 is validated beside 3, 8 and whatever became of 5.
            for (const store::StoredRow& r : stored) {
                if (r.number >= first) unit->removeRow(r.number);
            }
            for (const store::StoredRow& r : stored) {
                if (r.number < first) continue;
                AxeRecord kept;
                kept.EMPLEADO = employee;
                kept.AUXILIO = r.auxilio;
                kept.F_INI = Date{r.start};
                kept.CUOTA = r.installment;
                kept.CUOTA_PERMITIDA = r.allowed;
                kept.TASAMONEDA = r.rate;
                kept.VLRMONEDA = r.converted;
                kept.ESTADOAXE = r.state;
                // Not chosen: stored again with its old figures and no validation, since the
                // chosen rows after it may depend on it.
                if (!numbers.count(r.number)) {
                    unit->storeRow(r.number, kept);
                    continue;
                }
                const store::AuditRecord* decision = decisionOf(r.number);
                ReplayedRow row;
                row.number = r.number;
                row.employee = employee;
                row.auxilio = r.auxilio;
                row.start = r.start;
                row.state = r.state;
                // The amount first asked for, not the one granted: a row asked at 500 and cut to
                // 400 is replayed with 500, or a rule that now allows more would never show. With
                // no audit record the stored installment has to do.
                row.proposed = decision != nullptr ? decision->row.amount : r.installment;
                row.storedVerdict = decision != nullptr ? decision->verdict : "stored";
                row.storedInstallment = r.installment;
                if (decision != nullptr) {
                    row.storedWorking = decision->working;
                    row.storedWhen = decision->when;
                }
                ProposedRow p;
                p.employee = employee;
                p.auxilio = r.auxilio;
                p.start = r.start;
                p.amount = row.proposed;
                p.state = r.state;
                row.now = validateAs(*unit, p, r.number);
                const bool passed = row.now.verdict == Verdict::Passed;
                // The names match the audit's verdicts, so that the two can be compared as strings
                // below.
                row.nowVerdict = row.now.verdict == Verdict::NotValidated ? "not-validated"
                                 : !passed                                 ? "rejected"
                                 : cutDown(row.now)                        ? "stored-cut-down"
                                                                           : "stored";
                row.nowInstallment = passed ? row.now.result.CUOTA : 0;
                // The new result takes the row's place for the rows that follow. A row that no
                // longer passes stays out, which may change their outcome as well.
                if (passed) unit->storeRow(r.number, row.now.result);
                // Installments are compared only for a row that passes; one that does not has
                // another verdict already.
                row.changed = row.nowVerdict != row.storedVerdict ||
                              (passed && !sameAmount(row.nowInstallment, row.storedInstallment));
                // Each row adds to exactly one count. A row cut to 400 before and now stored at
                // 500 counts as passing, while one cut to 400 both times is unchanged.
                if (!row.changed) {
                    ++report.unchanged;
                } else if (row.nowVerdict == "not-validated") {
                    ++report.notValidated;
                } else if (row.nowVerdict == "rejected") {
                    ++report.rejected;
                } else if (row.nowVerdict == "stored-cut-down") {
                    ++report.cutDown;
                } else {
                    ++report.passing;
                }
                report.rows.push_back(std::move(row));
            }
        }
        return report;  // the unit ends here, rolled back
    });
}

}  // namespace axe::app
