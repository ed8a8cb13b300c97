// The room left for an employee's auxilio of a type on a date, read from
// the rules' own working: the cap is asked with an installment larger than
// any payroll pays, which a ceiling cuts down to exactly what still fits,
// and the other rules with one the cap lets through.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/use_cases.h"
#include "support/calendar.h"

namespace axe::app {

namespace {

// Larger than any installment, within what CUOTA and the sums hold.
constexpr double kProbe = 1e12;

const WorkingRule* ruleOf(const std::vector<WorkingRule>& rules, std::string_view name) {
    for (const WorkingRule& r : rules) {
        if (r.rule == name) return &r;
    }
    return nullptr;
}

std::string textOf(const WorkingRule* r, std::string_view field) {
    const WorkingField* f = r == nullptr ? nullptr : r->find(field);
    return f == nullptr ? std::string() : f->text;
}

std::optional<double> numberOf(const WorkingRule* r, std::string_view field) {
    const WorkingField* f = r == nullptr ? nullptr : r->find(field);
    if (f == nullptr) return std::nullopt;
    if (f->kind == WorkingField::Kind::Whole) return static_cast<double>(f->whole);
    return f->number;
}

std::optional<int64_t> wholeOf(const WorkingRule* r, std::string_view field) {
    const WorkingField* f = r == nullptr ? nullptr : r->find(field);
    if (f == nullptr) return std::nullopt;
    return f->whole;
}

// An amount of the cap's currency in the row's, as the cap converts it back.
std::optional<double> inRowCurrency(double capAmount, const WorkingRule* cap) {
    const double rate = numberOf(cap, "rate").value_or(1);
    if (rate == 0) return std::nullopt;
    const double v = capAmount / rate;
    return std::isfinite(v) ? std::optional<double>(std::max(0.0, v)) : std::nullopt;
}

}  // namespace

Room roomFor(PayrollStore& payroll, const std::string& employee, const std::string& auxilio, int32_t start) {
    ProposedRow row;
    row.employee = employee;
    row.auxilio = auxilio;
    row.start = start;
    row.amount = kProbe;
    const Outcome big = checkRow(payroll, row);
    if (big.verdict == Verdict::NotValidated) throw notValidated(big.journal.errors);

    Room room;
    const std::vector<WorkingRule> bigRules = big.working.rules();
    const WorkingRule* cap = ruleOf(bigRules, "cap");
    const std::string mode = textOf(cap, "mode");
    const std::string capOutcome = textOf(cap, "outcome");
    // An installment the cap lets through, to ask the other rules with.
    std::optional<double> passing = 1;
    if (mode == "ceiling") {
        room.mode = "ceiling";
        if (const auto d = numberOf(cap, "lower_bound")) room.ceiling = inRowCurrency(*d, cap);
        if (capOutcome == "cut-down") {
            room.room = numberOf(cap, "allowed_installment");
        } else if (capOutcome == "rejected") {
            room.room = 0;
        }  // passed: more than any payroll pays fits; no figure
        if (room.room && *room.room <= 0) passing.reset();
        if (room.room && *room.room > 0) passing = std::min(*room.room, 1.0);
    } else if (mode == "range") {
        // The total must end within the pro-rated bounds: the installment
        // between them less what is accumulated.
        room.mode = "range";
        const double accumulated = numberOf(cap, "accumulated").value_or(0);
        if (const auto d = numberOf(cap, "lower_bound")) room.lower = inRowCurrency(*d - accumulated, cap);
        if (const auto h = numberOf(cap, "upper_bound")) room.upper = inRowCurrency(*h - accumulated, cap);
        if (!room.lower || !room.upper || *room.upper < *room.lower || *room.upper <= 0) {
            passing.reset();
        } else {
            passing = std::max(*room.lower, std::min(*room.upper, 1.0));
        }
    } else {
        room.mode = "off";
    }
    if (!passing) {
        room.blockedBy = "cap";
        return room;
    }

    row.amount = *passing;
    const Outcome small = checkRow(payroll, row);
    if (small.verdict == Verdict::NotValidated) throw notValidated(small.journal.errors);
    const std::vector<WorkingRule> smallRules = small.working.rules();
    room.salary = textOf(ruleOf(smallRules, "minimum_salary"), "outcome");
    for (const char* rule : {"once_in_a_lifetime", "once_per_window", "minimum_salary", "cap"}) {
        const WorkingRule* r = ruleOf(smallRules, rule);
        if (textOf(r, "outcome") != "rejected") continue;
        room.blockedBy = rule;
        if (std::string_view(rule) == "once_per_window") {
            // Until the last approved row of the window falls out of it:
            // the window is the DIAS_ANO days before the row's start.
            const auto days = wholeOf(r, "days");
            const auto first = wholeOf(r, "window_first_day"), last = wholeOf(r, "window_last_day");
            int64_t latest = 0;
            if (days && first && last) {
                for (const store::StoredRow& s : employeeRows(payroll, employee, auxilio)) {
                    if (s.state == "Aprobado" && s.start >= *first && s.start <= *last) latest = std::max<int64_t>(latest, s.start);
                }
            }
            if (latest != 0) room.until = static_cast<int32_t>(latest + *days + 1);
        }
        break;
    }
    return room;
}

}  // namespace axe::app
