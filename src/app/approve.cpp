// Approving stored rows, all or none: only approved rows count for the
// once-in-a-lifetime and once-per-window rules.
#include <charconv>
#include <map>
#include <memory>

#include "app/shown.h"
#include "app/use_cases.h"
#include "support/latin1.h"

namespace axe::app {

// The base Error is built before numbers_, so its message reads the list while it is still whole;
// the move afterwards empties only the parameter. The verb completes the message, as in "nothing
// approved".
UnknownNumbers::UnknownNumbers(std::vector<int64_t> numbers, const char* verb)
    : Error(Kind::NotFound, "unknown-number",
            std::string(numbers.size() == 1 ? "no stored row with N_AUXILIO " : "no stored rows with N_AUXILIO ") +
                numberList(numbers) + "; nothing " + verb),
      numbers_(std::move(numbers)) {}

// Accepts plain decimal digits for a value from 1 to the int64_t maximum. std::from_chars skips no
// blanks and takes no plus sign, so " 7" and "+7" are refused, while "007" gives 7.
int64_t entryNumber(const std::string& text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Each test catches a different input: "12x" parses as 12 but stops before the end,
    // "9223372036854775808" sets ec because it overflows, and "0" fails the lower bound.
    if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size() ||
        v < 1) {
        throw Error(Error::Kind::BadInput, "number-format", "not an entry number (N_AUXILIO): \"" + text + "\"");
    }
    return v;
}

namespace {

// Runs before the store is touched, so a bad reason costs no locks. Blanks and tabs alone count as
// no reason.
void checkReason(const std::string& reason, const char* what) {
    if (reason.find_first_not_of(" \t") == std::string::npos) {
        throw Error(Error::Kind::BadInput, "reason", std::string(what) + " needs a reason (--reason)");
    }
    // The limit counts bytes, so a character encoded in several bytes uses up more than one of the
    // 500.
    if (reason.size() > 500) throw Error(Error::Kind::BadInput, "reason", "a reason has at most 500 bytes");
    for (const char c : reason) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
        // controls. Tabs and line breaks are refused here too, even between words.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw Error(Error::Kind::BadInput, "field-control", "the reason holds a control character");
        }
    }
}

// One decision on stored rows, all or none, in one unit that holds the
// rows' employees: `decide` checks each row's facts (throwing to refuse)
// before `apply` changes any; each is audited.
template <class Decide, class Apply>
void decideRows(PayrollStore& payroll, const std::vector<int64_t>& numbers, const char* verb, Decide&& decide,
                Apply&& apply) {
    storeCall([&] {
        // A decision changes what the rules read of the rows' employees
        // alone: it holds their locks, in sorted order, and clerks of every
        // other employee go on. A row's employee never changes, so they can
        // be read before they are held.
        const std::unique_ptr<store::WriteUnit> unit = payroll.approvalUnit();
        // Two decisions that share employees take the locks in the same order, so neither can wait
        // for a lock the other holds while holding one the other needs.
        for (const std::string& employee : unit->employeesOf(numbers)) unit->holdEmployee(employee);
        // Read only after the locks are held, so that the state a row is judged by is still its
        // state when apply changes it.
        const std::map<int64_t, store::RowFacts> facts = unit->rowFacts(numbers);
        std::vector<int64_t> unknown;
        for (const int64_t n : numbers) {
            if (facts.count(n) == 0) unknown.push_back(n);
        }
        // The whole list is gathered first, so the error names each unknown number and not just
        // the first. Past this point facts.at() finds an entry for each number, here and in the
        // callers' apply steps.
        if (!unknown.empty()) throw UnknownNumbers(std::move(unknown), verb);
        for (const int64_t n : numbers) decide(n, facts.at(n));
        apply(*unit, facts);
        // Reached only if no check or change threw; the changes and their audit records are
        // committed together.
        unit->commit();
    });
}

}  // namespace

// The checks run row by row in the order given, and the first refusal ends the call. A row already
// approved is not refused here; only a rejected one is.
void approveRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers) {
    requireRole(actor, Role::Approver, "approving rows");
    decideRows(
        payroll, numbers, "approved",
        [&](int64_t n, const store::RowFacts& f) {
            // The rule that a second person approves is waived when actor.open is set, and cannot
            // be applied to a row with no recorded enteredBy.
            if (!actor.open && !f.enteredBy.empty() && f.enteredBy == actor.name) {
                throw Error(Error::Kind::Forbidden, "self-approval",
                            "N " + std::to_string(n) + " was entered by " + actor.name +
                                ": nobody approves a row they entered; nothing approved");
            }
            if (f.state == "Rechazado") {
                throw Error(Error::Kind::Conflict, "row-rejected",
                            "N " + std::to_string(n) + " was rejected; nothing approved");
            }
        },
        [&](store::WriteUnit& unit, const std::map<int64_t, store::RowFacts>& facts) {
            unit.approve(numbers);
            for (const int64_t n : numbers) unit.audit(actionRecord(actor, "approve", n, facts.at(n).employee, ""));
        });
}

// Stricter than approval about state: only a Pendiente row can be rejected, so an approved row has
// to be voided instead. There is no test of who entered the row, so people may reject their own.
void rejectRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers,
                const std::string& reason) {
    requireRole(actor, Role::Approver, "rejecting rows");
    checkReason(reason, "a rejection");
    decideRows(
        payroll, numbers, "rejected",
        [&](int64_t n, const store::RowFacts& f) {
            if (f.state != "Pendiente") {
                throw Error(Error::Kind::Conflict, "row-not-pending",
                            "N " + std::to_string(n) + " is " + latin1ToUtf8(f.state) +
                                ", not Pendiente; nothing rejected");
            }
        },
        [&](store::WriteUnit& unit, const std::map<int64_t, store::RowFacts>& facts) {
            unit.setState(numbers, "Rechazado");
            for (const int64_t n : numbers) {
                unit.audit(actionRecord(actor, "reject", n, facts.at(n).employee, reason));
            }
        });
}

// The decide step is empty on purpose: a row in whatever state can be voided, as long as it
// exists, which decideRows has checked. The Admin role and the reason are the remaining
// conditions.
void voidRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers,
              const std::string& reason) {
    requireRole(actor, Role::Admin, "voiding rows");
    checkReason(reason, "a void");
    decideRows(
        payroll, numbers, "voided", [](int64_t, const store::RowFacts&) {},
        [&](store::WriteUnit& unit, const std::map<int64_t, store::RowFacts>& facts) {
            // Built once before the loop, so all rows of one call carry the same time and reason.
            const store::VoidNote note{actor.name, utcNow(), reason};
            for (const int64_t n : numbers) {
                unit.voidRow(n, note);
                unit.audit(actionRecord(actor, "void", n, facts.at(n).employee, reason));
            }
        });
}

// A historical import needs the Admin role and may bring rows in whatever state, so row is not
// looked at. Other entries need the Clerk role and must be Pendiente unless actor.open is set.
void checkNewRow(const Actor& actor, const ProposedRow& row, bool historical) {
    if (historical) {
        requireRole(actor, Role::Admin, "a historical import");
        return;
    }
    requireRole(actor, Role::Clerk, "entering rows");
    if (!actor.open && row.state != "Pendiente") {
        throw Error(Error::Kind::BadInput, "state-not-new",
                    "a new row is stored Pendiente (ESTADOAXE \"" + latin1ToUtf8(row.state) +
                        "\" is for approvers and historical imports)");
    }
}

}  // namespace axe::app
