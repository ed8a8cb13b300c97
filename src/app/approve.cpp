// Approving stored rows, all or none: only approved rows count for the
// once-in-a-lifetime and once-per-window rules.
#include <charconv>
#include <memory>

#include "app/shown.h"
#include "app/use_cases.h"

namespace axe::app {

UnknownNumbers::UnknownNumbers(std::vector<int64_t> numbers)
    : Error(Kind::NotFound, "unknown-number",
            std::string(numbers.size() == 1 ? "no stored row with N_AUXILIO " : "no stored rows with N_AUXILIO ") +
                numberList(numbers) + "; nothing approved"),
      numbers_(std::move(numbers)) {}

int64_t entryNumber(const std::string& text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size() ||
        v < 1) {
        throw Error(Error::Kind::BadInput, "number-format", "not an entry number (N_AUXILIO): \"" + text + "\"");
    }
    return v;
}

void approveRows(PayrollStore& payroll, const std::vector<int64_t>& numbers) {
    std::vector<int64_t> unknown = storeCall([&] {
        // An approval changes what the rules read of the rows' employees
        // alone: it holds their locks, in sorted order, and clerks of every
        // other employee go on. A row's employee never changes, so they can
        // be read before they are held.
        const std::unique_ptr<store::WriteUnit> unit = payroll.approvalUnit();
        for (const std::string& employee : unit->employeesOf(numbers)) unit->holdEmployee(employee);
        std::vector<int64_t> none = unit->approve(numbers);
        if (none.empty()) unit->commit();  // else nothing is approved
        return none;
    });
    if (!unknown.empty()) throw UnknownNumbers(std::move(unknown));
}

}  // namespace axe::app
