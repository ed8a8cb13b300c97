// The rules' working as the tool shows it: the `explain` array of the JSON
// responses and of the audit (EXPLICACION), and the short lines a payroll
// clerk reads under the verdict (`--explain`, `axe audit`).
//
// The array holds one object per rule that ran, in the order it ran:
//   {"rule": "cap", "<field>": <value>, ...}   fields in the order recorded
// Number -> JSON number, Whole -> integer, Text -> string (Latin-1 to
// UTF-8), Date -> "YYYY-MM-DD" (null for no date), Flag -> true/false,
// List -> array of objects mapped the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "axe/working.h"
#include "store/payroll_store.h"

namespace axe::tool {

// The working recorded by the rules as the `explain` array.
nlohmann::ordered_json explainJson(const std::vector<WorkingRule>& rules);

// The `explain` array as readable lines (UTF-8), one block per rule: a
// line naming the rule, then its working indented by two blanks, the
// stored rows by four. The lines are in Spanish, as the message lines they
// explain. `stored`, when given, is the employee's stored rows as the
// validation saw them: the rows the working counted are then named by
// their number and state. Fields missing from the array (an older or
// interrupted record) leave their line out; anything not an array gives
// no lines.
std::vector<std::string> explainLines(const nlohmann::ordered_json& explain,
                                      const std::vector<store::StoredRow>* stored = nullptr);

}  // namespace axe::tool
