// What the fronts read to show the payroll: an employee's stored rows, the
// pickers, the audit. Each read sees one state of the database.
#include <memory>

#include "app/shown.h"
#include "app/use_cases.h"
#include "support/latin1.h"

namespace axe::app {

// Each function here hands one lambda to inSnapshot and returns what it returns, so several
// queries in a lambda share one ReadUnit. The two row lookups filter in memory, while the others
// pass their arguments straight to the unit. An unknown employee throws here, but storedRow
// answers a missing number with nullopt.
std::vector<store::StoredRow> employeeRows(PayrollStore& payroll, const std::string& employee,
                                           const std::string& auxilio) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) {
        // Asked first so that an unknown employee is an error, while a known one without matching
        // rows gives an empty list.
        if (!unit.hasEmployee(employee)) {
            throw Error(Error::Kind::NotFound, "unknown-employee",
                        "no employee \"" + shownValue(latin1ToUtf8(employee)) + "\" in the payroll (EMP)");
        }
        std::vector<store::StoredRow> rows;
        for (store::StoredRow& r : unit.rowsOf(employee)) {
            // An empty auxilio means no filter; otherwise the code must match exactly.
            if (auxilio.empty() || r.auxilio == auxilio) rows.push_back(std::move(r));
        }
        return rows;
    });
}

std::optional<EmployeeRow> storedRow(PayrollStore& payroll, int64_t number) {
    // The return type is spelled out because the lambda returns both an EmployeeRow and nullopt,
    // which would not deduce to one type.
    return inSnapshot(payroll, [&](store::ReadUnit& unit) -> std::optional<EmployeeRow> {
        // The number leads to its employee first, then that employee's rows are searched for it,
        // so the answer can carry both.
        for (const std::string& employee : unit.employeesOf({number})) {
            for (store::StoredRow& r : unit.rowsOf(employee)) {
                if (r.number == number) return EmployeeRow{employee, std::move(r)};
            }
        }
        return std::nullopt;
    });
}

std::vector<store::ListedRow> listedRows(PayrollStore& payroll, const store::RowFilter& filter) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.listRows(filter); });
}

std::map<int64_t, store::RowFacts> rowFacts(PayrollStore& payroll, const std::vector<int64_t>& numbers) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.rowFacts(numbers); });
}

std::vector<store::AuditRecord> auditRecords(PayrollStore& payroll, const store::AuditFilter& filter) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.auditRecords(filter); });
}

std::vector<store::EmployeeEntry> findEmployees(PayrollStore& payroll, const std::string& text, size_t limit) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.findEmployees(text, limit); });
}

std::vector<store::AuxilioTypeEntry> auxilioTypes(PayrollStore& payroll) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.auxilioTypes(); });
}

void checkReadable(PayrollStore& payroll) {
    // Queries nothing: it only shows that inSnapshot can run a lambda, and the 0 is dropped.
    inSnapshot(payroll, [](store::ReadUnit&) { return 0; });
}

std::vector<store::AuditRecord> auditRecords(PayrollStore& payroll, const std::string& employee,
                                             int64_t number) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) { return unit.auditRecords(employee, number); });
}

}  // namespace axe::app
