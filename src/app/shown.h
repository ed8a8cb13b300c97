// Values from outside (flags, CSV fields, file names, stored texts) as
// they may appear in a message line: control characters shown as escapes
// (a newline as \n, ESC as \x1b), so that no value can add a line or steer
// the terminal, and a long value cut with an ellipsis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace axe::app {

// The UTF-8 text with every byte below 0x20 and 0x7f shown as an escape
// (\n, \r, \t, else \xHH) and, beyond maxChars characters, cut with "…".
// Other bytes, backslashes included, are kept: an escaped text passes
// through unchanged, so messages can be escaped again as a whole.
std::string shownValue(std::string_view utf8, size_t maxChars = 60);

// Entry numbers as a list for a line: "3, 7, 12".
std::string numberList(const std::vector<int64_t>& numbers);

// A value in double quotes with line feeds, tabs and other control
// characters as escapes, never cut, so that blanks and line breaks in a
// stored value show on one line.
std::string quotedValue(const std::string& value);

}  // namespace axe::app
