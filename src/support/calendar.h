// The host calendar: day numbers (1 = 1 January of year 1, proleptic
// Gregorian; 0 = no date) and the stored text form YYYYMMDD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace axe {

struct Ymd {
    int64_t year;
    int month;
    int day;
};

// Day number of a civil date (no range check on the result).
int64_t dayNumber(int64_t year, int month, int day);
// Civil date of a day number; day 0 is 31 December of year 0.
Ymd civil(int64_t day);

// True when year/month/day name a real calendar day.
bool validDate(int64_t year, int month, int day);

// "YYYYMMDD" of a day number: year with four digits and leading zeros,
// month and day with two. Days before 1 January of year 1 (no date
// included) give "00000000", so that they sort before every stored date.
std::string dateText(int32_t day);

// Parses the stored form "YYYYMMDD"; empty text is day 0. nullopt when the
// text is not a real date in that form.
std::optional<int32_t> parseStoredDate(std::string_view text);

// Parses "YYYY-MM-DD"; empty text is day 0. nullopt when malformed.
std::optional<int32_t> parseIsoDate(std::string_view text);
// "YYYY-MM-DD" of a day number; "" for day 0.
std::string isoDate(int32_t day);
// The same ten characters written into `out`, for a day of the years 0
// to 9999; false (nothing written) for any other.
bool isoDateInto(int32_t day, char (&out)[10]);

}  // namespace axe
