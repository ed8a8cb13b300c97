#include "support/convert.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace axe {

namespace {

// The texts a number can be read from exactly without the general
// conversion: at most 19 significant digits making a whole number n below
// 2^53, k of them after the point, k at most 22. Both n and 10^k are exact
// doubles, so n / 10^k is the text's value rounded once, as the general
// conversion rounds it. Stored installments, years and parameter values
// are all such texts; the accumulation reads hundreds of them a row.
bool readExactly(std::string_view text, size_t i, bool negative, double& out) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t n = 0;
    int significant = 0, decimals = 0;
    bool any = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (n != 0 || c != '0') {
                if (++significant > 19) return false;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            if (point) ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) {
        out = 0.0;
        return true;
    }
    if (n > (uint64_t{1} << 53) || decimals > 22) return false;
    const double v = static_cast<double>(n) / kTens[decimals];
    out = negative ? -v : v;
    return true;
}

}  // namespace

double textToNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (double v = 0; readExactly(text, i, negative, v)) return v;
    std::string digits;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        digits += text[i++];
        any = true;
    }
    if (i < text.size() && text[i] == '.') {
        digits += '.';
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            digits += text[i++];
            any = true;
        }
    }
    if (!any) return 0.0;
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    double v = 0.0;
    const auto res =
        std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large saturates; too small (a long run of zeros after the
        // point) is as good as 0.
        const bool large = digits.find_first_not_of('0') < digits.find('.');
        v = large ? std::numeric_limits<double>::max() : 0.0;
    }
    return negative ? -v : v;
}

int32_t textToLong(std::string_view text) {
    const double v = std::trunc(textToNumber(text));
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

uint8_t textToByte(std::string_view text) {
    return static_cast<uint8_t>(static_cast<uint32_t>(textToLong(text)) & 0xFFu);
}

double textToHundredths(std::string_view text) { return textToNumber(text) / 100.0; }

}  // namespace axe
