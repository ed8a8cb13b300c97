#include "support/sql_shape.h"

#include <cctype>

namespace axe {

bool literalShape(std::string_view sql, char marker, std::string& shape, std::vector<std::string>& values) {
    constexpr size_t kMostLiterals = 250;  // far below either database's limit of parameters
    shape.clear();
    values.clear();
    shape.reserve(sql.size());
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '?' || c == ':' || c == '@' || c == '$' || c == '"' || c == '[' || c == '`' || c == '#' ||
            c == '\\') {
            return false;
        }
        if ((c == '-' || c == '/') && i + 1 < sql.size() && sql[i + 1] == (c == '-' ? '-' : '*')) return false;
        if (c != '\'') {
            shape += c;
            continue;
        }
        // A letter, digit or _ just before it: X'..', E'..', or part of a word.
        if (i > 0) {
            const auto before = static_cast<unsigned char>(sql[i - 1]);
            if (std::isalnum(before) != 0 || before == '_' || before == '&' || before >= 0x80) return false;
        }
        std::string value;
        size_t j = i + 1;
        for (;; ++j) {
            if (j >= sql.size()) return false;  // not closed
            if (sql[j] == '\'') {
                if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                    value += '\'';
                    ++j;
                    continue;
                }
                break;
            }
            value += sql[j];
        }
        if (values.size() == kMostLiterals) return false;
        values.push_back(std::move(value));
        shape += marker;
        shape += std::to_string(values.size());
        i = j;
    }
    return !values.empty();
}

}  // namespace axe
