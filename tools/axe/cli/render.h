// The human form of a decision and of the rules' working, as the commands
// print them (UTF-8).
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <vector>

#include "app/rows.h"

namespace axe::tool {

// The verdict first, then the row, the message lines and the fields the
// module changed; with Shown::Working the rules' working last.
void printOutcome(std::ostream& out, const app::Outcome& outcome, app::Shown shown = app::Shown::Decision);

// The rules' working as `--explain` and `axe audit` print it: "  working:"
// and the lines of explainLines() under it ("  working: no rule ran" for
// an empty array).
void printWorking(std::ostream& out, const nlohmann::ordered_json& explain,
                  const std::vector<store::StoredRow>* stored = nullptr);

}  // namespace axe::tool
