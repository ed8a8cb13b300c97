#include "support/real_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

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

// The whole number of cents a value below 10^13 is, when it is one, as
// stored installments and salaries almost always are. Its decimal text
// reads back as the value (cents / 100 is rounded as reading the text
// rounds), and with at most 15 significant digits no other text that short
// reads back as it: that text is the shortest one, without the general
// conversion.
bool wholeCents(double magnitude, uint64_t& cents) {
    if (!(magnitude < 1e13)) return false;
    // Rounded by adding a half (nearbyint is a library call that saves the
    // floating-point state): a whole number of cents is far from a half
    // either way, and a wrong guess fails the test below.
    const auto c = static_cast<uint64_t>(magnitude * 100 + 0.5);
    if (static_cast<double>(c) / 100 != magnitude) return false;
    cents = c;
    return true;
}

// The shortest decimal text of a value below 10^15 that has one with at
// most 9 decimals and 15 significant digits (an installment converted at a
// rate, a factor), as the digits n and the decimals k of n / 10^k. With 15
// significant digits at most, no two such texts read back as the same
// value, so the first k whose nearest n reads back as it gives the text the
// general conversion would: without it, which costs several times more.
bool shortDecimal(double magnitude, uint64_t& n, int& decimals) {
    static constexpr double kTens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    for (int k = 0; k < 10; ++k) {
        const double scaled = magnitude * kTens[k];
        if (!(scaled < 1e15)) return false;
        const auto digits = static_cast<uint64_t>(scaled + 0.5);
        // Both are exact doubles: the division is n / 10^k rounded once.
        if (static_cast<double>(digits) / kTens[k] == magnitude) {
            n = digits;
            decimals = k;
            return true;
        }
    }
    return false;
}

// The digits of n in front of `end`, two at a time; the first of them.
char* digitsBefore(char* end, uint64_t n) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    while (n >= 100) {
        const auto pair = static_cast<size_t>(n % 100) * 2;
        n /= 100;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    }
    if (n >= 10) {
        *--end = kPairs[n * 2 + 1];
        *--end = kPairs[n * 2];
    } else {
        *--end = static_cast<char>('0' + n);
    }
    return end;
}

}  // namespace

std::string amountText(double value) {
    // Built in place: the message lines and the working show many amounts.
    if (!std::isfinite(value)) return std::string(kAmountWidth, '#');
    const bool negative = std::signbit(value);
    // The whole part's digits, then two decimals; one place in front for
    // a carry that widens it.
    char digits[403];
    char* first = digits + 1;
    size_t n = 0;
    uint64_t cents = 0;
    if (wholeCents(std::fabs(value), cents)) {
        char* end = digits + sizeof digits;
        *--end = static_cast<char>('0' + cents % 10);
        *--end = static_cast<char>('0' + cents / 10 % 10);
        first = digitsBefore(end, cents / 100);
        n = static_cast<size_t>(end - first);
    } else {
        char text[400];
        const auto res = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed);
        if (res.ec != std::errc()) return std::string(kAmountWidth, '#');
        const char* end = res.ptr;
        const char* dot = std::find(static_cast<const char*>(text), end, '.');
        n = static_cast<size_t>(dot - text);
        std::copy(static_cast<const char*>(text), dot, first);
        const size_t decimals = dot == end ? 0 : static_cast<size_t>(end - dot - 1);
        first[n] = decimals > 0 ? dot[1] : '0';
        first[n + 1] = decimals > 1 ? dot[2] : '0';
        // Round half away from zero on the decimal digits.
        if (decimals > 2 && dot[3] >= '5') {
            bool carry = true;
            for (size_t i = n + 2; i-- > 0 && carry;) {
                if (first[i] == '9') {
                    first[i] = '0';
                } else {
                    ++first[i];
                    carry = false;
                }
            }
            if (carry) {
                *--first = '1';
                ++n;
            }
        }
    }
    if (n == 0) {
        *--first = '0';
        n = 1;
    }
    const bool zero = n == 1 && first[0] == '0' && first[1] == '0' && first[2] == '0';
    const size_t width = (negative && !zero ? 1 : 0) + n + (n - 1) / 3 + 3;
    if (width > kAmountWidth) return std::string(kAmountWidth, '#');
    std::string out;
    out.reserve(width);
    if (negative && !zero) out += '-';
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += first[i];
    }
    out += '.';
    out += first[n];
    out += first[n + 1];
    return out;
}

std::string_view realTextIn(double value, RealTextRoom& room) {
    if (value == 0.0) return "0";  // also -0
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    uint64_t n = 0;
    int decimals = 0;
    if (!shortDecimal(std::fabs(value), n, decimals)) return room.wide = shortestFixed(value);
    // Written from the end: the decimals (the last is not a zero: one
    // decimal fewer would have read back too), the whole part, the sign.
    char* const end = room.text + sizeof room.text;
    char* first = end;
    if (decimals > 0) {
        for (int i = 0; i < decimals; ++i) {
            *--first = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        *--first = '.';
    }
    first = digitsBefore(first, n);
    if (value < 0) *--first = '-';
    return std::string_view(first, static_cast<size_t>(end - first));
}

std::string realText(double value) {
    RealTextRoom room;
    return std::string(realTextIn(value, room));
}

}  // namespace axe
