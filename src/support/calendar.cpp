/*
 * Converts between calendar dates, day numbers and two text forms, compact and dashed. The
 * arithmetic runs on days counted from 1970, and a constant shifts that count to the numbering
 * callers see. Text is checked for shape, then digits, then a real date before its day number is
 * computed, while printing goes back through the inverse conversion. Nothing here keeps state.
 */
#include "support/calendar.h"

#include <cstdio>

namespace axe {
namespace {

// Days from 1970-01-01 (H. Hinnant's civil-date algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end and January and February belong
    // to the year before. For 1970-01-01, y is 1969, doy 306 and doe 135080; with era 4 the result
    // is 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 1970-01-01 is day 719163 of the host calendar.
constexpr int64_t kEpochDay = 719163;

bool digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Needs text already checked by digits(), since any other character would be added in as a value.
// Callers pass at most four digits, so v cannot overflow.
int toInt(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

int64_t dayNumber(int64_t year, int month, int day) { return daysFromCivil(year, month, day) + kEpochDay; }

Ymd civil(int64_t dayNo) {
    int64_t z = dayNo - kEpochDay + 719468;
    // Division truncates toward zero, so a negative z is lowered first to land in the earlier
    // 400-year era, keeping doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {y + (m <= 2 ? 1 : 0), m, d};
}

bool validDate(int64_t year, int month, int day) {
    // The month must be checked before it indexes kDays below.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

std::string dateText(int32_t dayNo) {
    if (dayNo < 1) return "00000000";
    const Ymd c = civil(dayNo);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d", static_cast<long long>(c.year), c.month, c.day);
    return buf;
}

std::optional<int32_t> parseStoredDate(std::string_view text) {
    if (text.empty()) return 0;
    if (text.size() != 8 || !digits(text)) return std::nullopt;
    const int y = toInt(text.substr(0, 4));
    const int m = toInt(text.substr(4, 2));
    const int d = toInt(text.substr(6, 2));
    if (!validDate(y, m, d)) return std::nullopt;
    return static_cast<int32_t>(dayNumber(y, m, d));
}

std::optional<int32_t> parseIsoDate(std::string_view text) {
    if (text.empty()) return 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto ys = text.substr(0, 4), ms = text.substr(5, 2), ds = text.substr(8, 2);
    if (!digits(ys) || !digits(ms) || !digits(ds)) return std::nullopt;
    const int y = toInt(ys), m = toInt(ms), d = toInt(ds);
    if (!validDate(y, m, d)) return std::nullopt;
    return static_cast<int32_t>(dayNumber(y, m, d));
}

bool isoDateInto(int32_t dayNo, char (&out)[10]) {
    const Ymd c = civil(dayNo);
    if (c.year < 0 || c.year > 9999) return false;
    // The common case without a format: the working shows many dates.
    const auto put = [&out](int at, int width, long long v) {
        for (int i = width - 1; i >= 0; --i, v /= 10) out[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, 4, c.year);
    out[4] = '-';
    put(5, 2, c.month);
    out[7] = '-';
    put(8, 2, c.day);
    return true;
}

std::string isoDate(int32_t dayNo) {
    if (dayNo == 0) return "";
    char digits[10];
    // The array has no terminating zero, so the length is passed. Years outside 0 to 9999 take the
    // snprintf path.
    if (isoDateInto(dayNo, digits)) return std::string(digits, sizeof digits);
    const Ymd c = civil(dayNo);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
    return buf;
}

}  // namespace axe
