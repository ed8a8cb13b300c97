/*
 * Builds the cells of a sheet and writes the sheet out as CSV text or as an XLSX workbook. A cell
 * carries a kind beside its value, and the kind alone decides which field is read and how it is
 * printed. For CSV, each row cell is turned to text in the chosen dialect first and then passed to
 * csvField with that dialect's separator. The workbook path hands over the sheet itself, so the
 * dialect plays no part there.
 */
#include "app/sheet.h"

#include <charconv>
#include <cstdlib>

#include "app/error.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace axe::app {

SheetCell SheetCell::ofText(std::string t) {
    SheetCell c;
    c.kind = Kind::Text;
    c.text = std::move(t);
    return c;
}
SheetCell SheetCell::ofNumber(double v) {
    SheetCell c;
    c.kind = Kind::Number;
    c.number = v;
    return c;
}
SheetCell SheetCell::ofMoney(double v) {
    SheetCell c = ofNumber(v);
    c.kind = Kind::Money;
    return c;
}
SheetCell SheetCell::ofDate(int32_t day) {
    SheetCell c;
    c.kind = Kind::Date;
    c.day = day;
    return c;
}

// With EsCo and money, 1234567.5 becomes "1234567.50" and then "1.234.567,50"; other dialects
// return the plain text unchanged.
std::string dialectNumber(CsvDialect d, double value, bool money) {
    std::string plain;
    if (money) {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
        // to_chars reports an error when the digits don't fit in buf, as for a huge amount;
        // realText then supplies the text.
        plain = ec == std::errc() ? std::string(buf, end) : realText(value);
    } else {
        plain = realText(value);
    }
    if (d != CsvDialect::EsCo) return plain;
    const bool negative = !plain.empty() && plain.front() == '-';
    // The sign must be off before grouping: counted as a digit, it would turn "-123" into "-.123".
    if (negative) plain.erase(0, 1);
    const size_t point = plain.find('.');
    const std::string whole = plain.substr(0, point);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A dot goes in wherever a multiple of three digits remains: for "12345", only before the
        // "3".
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
        grouped += whole[i];
    }
    if (point != std::string::npos) grouped += "," + plain.substr(point + 1);
    return (negative ? "-" : "") + grouped;
}

namespace {

std::string cellText(const SheetCell& c, CsvDialect d) {
    switch (c.kind) {
        case SheetCell::Kind::Empty:
            return "";
        case SheetCell::Kind::Text:
            return c.text;
        case SheetCell::Kind::Number:
            return dialectNumber(d, c.number, false);
        case SheetCell::Kind::Money:
            return dialectNumber(d, c.number, true);
        case SheetCell::Kind::Date: {
            const Ymd y = civil(c.day);
            if (d != CsvDialect::EsCo) return isoDate(c.day);
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", y.day, y.month, static_cast<int>(y.year));
            return buf;
        }
    }
    return "";
}

}  // namespace

std::string sheetCsv(const Sheet& sheet, CsvDialect dialect) {
    // EsCo numbers use the comma as decimal mark, so fields are parted by a semicolon.
    const char separator = dialect == CsvDialect::EsCo ? ';' : ',';
    std::string out;
    for (size_t i = 0; i < sheet.header.size(); ++i) out += (i ? std::string(1, separator) : "") + sheet.header[i];
    out += "\n";
    for (const auto& row : sheet.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += separator;
            out += csvField(cellText(row[i], dialect), separator);
        }
        out += "\n";
    }
    return out;
}

// Defined where the spreadsheet part is linked in (sheet_xlsx.cpp); a
// program without it (the light `axe`, which hands XLSX exports to
// axe-full) loads neither libxlsxwriter nor the crypto library it pulls in.
std::string workbookBytes(const Sheet& sheet) __attribute__((weak));

std::string sheetXlsx(const Sheet& sheet) {
    // A weak function left undefined at link time has a null address, so this test must precede
    // the call.
    if (workbookBytes == nullptr) {
        throw Error(Error::Kind::Internal, "xlsx", "this program writes no XLSX workbook: run axe-full, beside axe");
    }
    return workbookBytes(sheet);
}

}  // namespace axe::app
