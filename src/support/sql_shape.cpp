#include "support/sql_shape.h"

#include <array>
#include <cctype>
#include <charconv>

namespace axe {

namespace {

// The bytes the scan must look at: a quote, the start of a comment, and
// whatever marks a parameter or a quoted name. The rest is skipped a run
// at a time.
constexpr std::array<bool, 256> noticedBytes() {
    std::array<bool, 256> t{};
    for (const char c : std::string_view("?:@$\"[`#\\'-/")) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr std::array<bool, 256> kNoticed = noticedBytes();

}  // namespace

bool literalShape(std::string_view sql, char marker, std::string& shape, std::vector<std::string>& values) {
    constexpr size_t kMostLiterals = 250;  // far below either database's limit of parameters
    shape.clear();
    values.clear();
    shape.reserve(sql.size());
    size_t copied = 0;  // the text before this is in the shape; copied in runs, not byte by byte
    for (size_t i = 0; i < sql.size(); ++i) {
        while (i < sql.size() && !kNoticed[static_cast<unsigned char>(sql[i])]) ++i;
        if (i == sql.size()) break;
        const char c = sql[i];
        if (c == '?' || c == ':' || c == '@' || c == '$' || c == '"' || c == '[' || c == '`' || c == '#' ||
            c == '\\') {
            return false;
        }
        if ((c == '-' || c == '/') && i + 1 < sql.size() && sql[i + 1] == (c == '-' ? '-' : '*')) return false;
        if (c != '\'') continue;
        // A letter, digit or _ just before it: X'..', E'..', or part of a word.
        if (i > 0) {
            const auto before = static_cast<unsigned char>(sql[i - 1]);
            if (std::isalnum(before) != 0 || before == '_' || before == '&' || before >= 0x80) return false;
        }
        shape.append(sql, copied, i - copied);
        if (values.size() == kMostLiterals) return false;
        std::string& value = values.emplace_back();
        size_t from = i + 1;  // the value's text not yet taken
        size_t close = 0;
        for (;;) {
            close = sql.find('\'', from);
            if (close == std::string_view::npos) return false;  // not closed
            if (close + 1 < sql.size() && sql[close + 1] == '\'') {
                value.append(sql, from, close + 1 - from);  // a doubled quote is one
                from = close + 2;
                continue;
            }
            value.append(sql, from, close - from);
            break;
        }
        shape += marker;
        char digits[8];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, values.size());
        (void)ec;  // at most 3 digits
        shape.append(digits, end);
        i = close;
        copied = close + 1;
    }
    shape.append(sql, copied, std::string_view::npos);
    return !values.empty();
}

}  // namespace axe
