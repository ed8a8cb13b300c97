// Conversion of parameter and column texts to numbers, the same for every
// caller and independent of the locale:
// leading blanks are skipped, then an optional sign, digits and an optional
// decimal point with more digits; whatever follows is ignored. A text with
// no digit there is 0. A value beyond the range of the target saturates.
#pragma once

#include <cstdint>
#include <string_view>

namespace axe {

double textToNumber(std::string_view text);
// Whole number: the fraction is cut toward zero, saturating at the limits
// of a signed 32-bit integer.
int32_t textToLong(std::string_view text);
// Byte: the low 8 bits of the whole number (256 is 0, -1 is 255).
uint8_t textToByte(std::string_view text);
// Hundredths: the number divided by 100.
double textToHundredths(std::string_view text);

}  // namespace axe
