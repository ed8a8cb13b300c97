// Blanks around a text typed by a person or read from a file.
#pragma once

#include <string_view>

namespace axe {

// The text without the blanks and tabs at both ends. (A record field's
// trimmed() removes trailing blanks only: that is how the host compares
// fixed-width fields.)
constexpr std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace axe
