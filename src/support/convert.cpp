#include "support/convert.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace axe {

double textToNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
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
