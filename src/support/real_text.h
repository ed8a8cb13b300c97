// Texts of real numbers: the amount as message lines show it, and the
// shortest plain text of a real (trace lines, result columns, warnings).
#pragma once

#include <string>
#include <string_view>

namespace axe {

// An amount as message lines show it: rounded half away from zero to two
// decimals, comma groups, leading minus, no blanks around it ("1,000.00",
// "0.50", "-5.00"). Never "-0.00". A value that does not fit the 21
// characters of the field (infinite and NaN included) shows as 21 '#'.
std::string amountText(double value);

// The shortest decimal text that reads back as the same value, in fixed
// notation: no grouping, no exponent ("0.5", "200"); 0 for both zeros,
// "nan", "inf" and "-inf" as such.
std::string realText(double value);
// Where realTextIn writes: most texts fit the bytes kept in place.
struct RealTextRoom {
    char text[32];
    std::string wide;
};
// The same text, in `room` (or a literal) without making a string: a host
// converts every real column of every row it reads.
std::string_view realTextIn(double value, RealTextRoom& room);

}  // namespace axe
