// The working of every response agrees with its message lines: each line
// a rule writes names figures (the installment, the accumulated total, the
// ceiling, the salary, the minimum), and the `explain` object of that rule
// must hold the same figures, and say that the rule rejected or cut down.
// The harness applies it to every JSON response of `check` and `add` the
// integration suite sees, so each fixture is checked.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace axe::it {

// What disagrees between the response's "lines" and its "explain" (empty
// when they agree): a line whose figures differ from the rule's fields, a
// rule that rejected or cut down without a line naming it, a line from a
// rule that passed, a response without the array.
std::vector<std::string> explainDisagreements(const nlohmann::json& response);

// The amounts a line names ("2,000,000.00"), as printed, for the lines the
// table knows; empty for any other line.
std::vector<std::string> lineAmounts(const std::string& line);

}  // namespace axe::it
