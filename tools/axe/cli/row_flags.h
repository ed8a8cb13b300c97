// The flags that name one proposed row on the command line, shared by
// `axe add` and `axe check`.
#pragma once

#include <string>
#include <vector>

#include "app/rows.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace axe::tool {

struct RowFlags {
    std::string employee, auxilio, start, amount, number, state;
};

// Adds --employee, --auxilio, --start, --amount and --number (and --state
// when `withState`) to the command; the options come back so that a caller
// can make them exclusive with others.
std::vector<CLI::Option*> addRowFlags(CLI::App& cmd, RowFlags& flags, bool required, bool withState);

// The row the flags name. Throws app::Error (BadInput) naming a missing
// flag or a bad field.
app::ProposedRow parseRowFlags(const RowFlags& flags);

}  // namespace axe::tool
