// The values of the payroll tables as they stand over time: what each
// table holds is in force since always, and every change is a version in
// force from its day, never an overwrite.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "app/shown.h"
#include "app/use_cases.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::app {

// Converts the clock to local calendar fields before counting days, so the day changes at local
// midnight. tm_year counts from 1900 and tm_mon from 0, hence the offsets.
int32_t today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<int32_t>(dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

int32_t dayArg(const std::string& text, const std::string& what) {
    const auto day = parseIsoDate(text);
    // Day number 0 is refused even when it parses, because elsewhere 0 stands for "today" or
    // "since always".
    if (!day || *day == 0) {
        throw Error(Error::Kind::BadInput, "date", what + " " + quotedValue(text) + " is not a date YYYY-MM-DD");
    }
    return *day;
}

namespace {

// In the column order of the minimums table: ownRows pairs entry i with column i of the row, so
// reordering one without the other mislabels the values.
const char* const kMinimums[] = {"SALMIN_LEGAL", "SALMIN_EMPRESA", "SALMIN_CONVENCIONAL"};

// The payroll table's own rows of the key and name ("" any), as versions.
std::vector<ValueVersion> ownRows(store::ReadUnit& unit, const std::string& table, const std::string& key,
                                  const std::string& name) {
    std::vector<ValueVersion> out;
    auto own = [&](std::string k, std::string n, std::string v, int32_t from) {
        ValueVersion r;
        r.key = std::move(k);
        r.name = std::move(n);
        r.value = std::move(v);
        r.from = from;
        r.own = true;
        out.push_back(std::move(r));
    };
    if (table == "CPT") {
        if (name.empty()) {
            for (auto& [n, v] : unit.params(key)) own(key, n, v, 0);
        } else if (const auto v = unit.param(key, name)) {
            own(key, name, *v, 0);
        }
        return out;
    }
    // A table name other than CPT, VSY or MNDC ends up here as salaries.
    const store::MasterTable* master = store::masterTable(table == "VSY"    ? "minimums"
                                                          : table == "MNDC" ? "rates"
                                                                            : "salaries");
    if (master == nullptr) return out;
    const std::vector<store::MasterRow> rows = unit.masterRows(*master);
    if (table == "VSY") {
        if (rows.empty()) return out;
        // The minimums come from the first row alone and have no key, so each version gets an
        // empty one. A null column gives no version.
        for (size_t i = 0; i < 3; ++i) {
            if ((name.empty() || name == kMinimums[i]) && rows.front()[i]) own("", kMinimums[i], *rows.front()[i], 0);
        }
    } else if (table == "MNDC") {
        for (const store::MasterRow& r : rows) {
            // A null currency column never equals a requested code, but the row is still listed
            // under an empty code when that side is not filtered.
            if ((key.empty() || r[0] == key) && (name.empty() || r[1] == name) && r[2])
                own(r[0].value_or(""), r[1].value_or(""), *r[2], 0);
        }
    } else {
        for (const store::MasterRow& r : rows) {
            // The name plays no part for salaries. A start date that is null or does not parse
            // becomes 0, that is, since always.
            if ((key.empty() || r[0] == key) && r[2])
                own(r[0].value_or(""), "", *r[2], r[1] ? parseIsoDate(*r[1]).value_or(0) : 0);
        }
    }
    return out;
}

}  // namespace

std::vector<ValueVersion> versionsIn(store::ReadUnit& unit, const std::string& table, const std::string& key,
                                     const std::string& name) {
    // Own rows must go in first: the stable sort below keeps insertion order among equal days, so
    // a recorded version of the same day comes later and wins wherever the last one counts.
    std::vector<ValueVersion> out = ownRows(unit, table, key, name);
    for (const store::Version& v : unit.recordedVersions(table, key, name)) {
        ValueVersion r;
        r.key = v.key;
        r.name = v.name;
        r.value = v.value;
        r.from = v.from;
        r.recorded = v.recorded;
        r.user = v.user;
        out.push_back(std::move(r));
    }
    // By key and name, then in the order of force (own rows of a day first).
    std::stable_sort(out.begin(), out.end(), [](const ValueVersion& a, const ValueVersion& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.name != b.name) return a.name < b.name;
        return a.from < b.from;
    });
    return out;
}

std::vector<ValueVersion> valueHistory(PayrollStore& payroll, const std::string& table, const std::string& key,
                                       const std::string& name) {
    return storeCall([&] {
        std::vector<ValueVersion> out = versionsIn(*payroll.snapshot(), table, key, name);
        const int32_t now = today();
        for (size_t i = 0; i < out.size(); ++i) {
            // Relies on the order from versionsIn: a version is superseded once the next one of
            // its key and name has started. With versions from days 0, 100 and 200 and today 150,
            // only the one from 100 is in force. Of two from the same day, the later in the list
            // wins.
            const bool last = i + 1 == out.size() || out[i + 1].key != out[i].key || out[i + 1].name != out[i].name ||
                              out[i + 1].from > now;
            out[i].inForce = out[i].from <= now && last;
        }
        // A salary before every row of HSL is the first one's.
        if (table == "HSL") {
            // Looks at each key's group once, from its first entry. If the only salary starts on
            // day 200 and today is 150, nothing was marked above, so that first entry is marked
            // here.
            for (size_t i = 0; i < out.size(); ++i) {
                const bool first = i == 0 || out[i - 1].key != out[i].key;
                if (!first) continue;
                bool any = false;
                for (size_t j = i; j < out.size() && out[j].key == out[i].key; ++j) any = any || out[j].inForce;
                if (!any) out[i].inForce = true;
            }
        }
        return out;
    });
}

ValueChange setDatedValue(PayrollStore& payroll, const Actor& actor, const std::string& table,
                          const std::string& key, const std::string& name, double amount, int32_t from) {
    const std::string action = table == "VSY" ? "minimum" : table == "MNDC" ? "rate" : "salary";
    requireRole(actor, Role::Admin, table == "VSY"    ? "changing a minimum salary"
                                    : table == "MNDC" ? "changing an exchange rate"
                                                      : "changing a salary");
    // NaN compares false with everything, so the sign test alone would let it through. Zero is
    // allowed for a minimum or a salary but not for a rate.
    if (!std::isfinite(amount) || amount < 0 || (table == "MNDC" && amount == 0)) {
        throw Error(Error::Kind::BadInput, "amount",
                    table == "MNDC" ? "a rate is a number above 0" : "an amount is a number of 0 or more");
    }
    if (table == "MNDC") {
        // For a rate, key and name are the two currency codes, and both must pass. Either letter
        // case is accepted and kept as given.
        for (const std::string& code : {key, name}) {
            const bool ok = !code.empty() && code.size() <= 4 && std::all_of(code.begin(), code.end(), [](char c) {
                                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                            });
            if (!ok) {
                throw Error(Error::Kind::BadInput, "currency",
                            "currency " + quotedValue(code) + " is not a code of 1 to 4 letters (USD)");
            }
        }
    }
    ValueChange change;
    // Resolved once, so that the lookup of the earlier value, the new version and the audit text
    // all speak of the same day, even when the call runs across midnight.
    change.from = from != 0 ? from : today();
    change.value = realText(amount);
    return storeCall([&] {
        // The employee check, the earlier value, the new version and its audit record share this
        // one unit, and the single commit at the end covers both writes.
        const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
        if (table == "HSL") {
            // Employee codes are looked up in Latin-1 while key is UTF-8. A key with no Latin-1
            // form cannot name an employee, so it is refused with the same error.
            const auto latin1 = utf8ToLatin1Strict(key);
            if (!latin1 || !unit->hasEmployee(*latin1)) {
                throw Error(Error::Kind::BadInput, "unknown-employee",
                            "no employee " + quotedValue(key) + " in the payroll (EMP)");
            }
        }
        // What was in force on the day, before this version.
        for (const ValueVersion& v : versionsIn(*unit, table, key, name)) {
            // Versions come in ascending order of day, so the last assignment wins: with versions
            // from 0, 100 and 200 and a change from 150, before ends as the value from 100. It
            // stays unset when every version starts later.
            if (v.from <= change.from) change.before = v.value;
        }
        unit->addVersion({table, key, name, change.value, change.from, utcNow(), actor.name});
        const std::string what = table == "VSY" ? name : table == "MNDC" ? key + " " + name : key;
        // Only a salary change is filed under an employee; the other two leave that field empty.
        // The strict conversion above has already accepted the key, so this one has nothing to
        // replace. For a rate the text begins with both codes, as in "USD COP from".
        unit->audit(actionRecord(actor, action, 0, table == "HSL" ? utf8ToLatin1(key) : std::string(),
                                 what + " from " + isoDate(change.from) + ": " +
                                     (change.before ? *change.before : std::string("(not set)")) + " -> " +
                                     change.value));
        unit->commit();
        return change;
    });
}

}  // namespace axe::app
