#include "support/real_text.h"

#include <charconv>
#include <cmath>

namespace axe {

namespace {

constexpr size_t kAmountWidth = 21;

// Shortest round-trip text in fixed notation: the decimal value the user
// typed, so that 2.345 rounds as 2.345 and not as 2.34499999...
std::string shortestFixed(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return {};
    return std::string(buf, res.ptr);
}

}  // namespace

std::string amountText(double value) {
    const std::string overflow(kAmountWidth, '#');
    if (!std::isfinite(value)) return overflow;
    const bool negative = std::signbit(value);
    std::string text = shortestFixed(std::fabs(value));
    if (text.empty()) return overflow;

    std::string intPart = text, frac;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        intPart = text.substr(0, dot);
        frac = text.substr(dot + 1);
    }
    // Round half away from zero on the decimal digits.
    bool carry = frac.size() > 2 && frac[2] >= '5';
    frac.resize(2, '0');
    if (carry) {
        std::string digits = intPart + frac;
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && carry) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                carry = false;
            }
            --i;
        }
        if (carry) {
            std::string widened(1, '1');
            widened += digits;
            digits.swap(widened);
        }
        intPart = digits.substr(0, digits.size() - 2);
        frac = digits.substr(digits.size() - 2);
    }
    if (intPart.empty()) intPart.assign(1, '0');

    std::string grouped;
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) grouped += ',';
        grouped += intPart[i];
    }
    const bool zero = intPart == "0" && frac == "00";
    std::string out = (negative && !zero ? "-" : "") + grouped + "." + frac;
    if (out.size() > kAmountWidth) return overflow;
    return out;
}

std::string realText(double value) {
    if (value == 0.0) return "0";  // also -0
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return shortestFixed(value);
}

}  // namespace axe
