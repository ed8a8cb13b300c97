// An export as a sheet of typed cells, and the sheet as a CSV text in a
// dialect or as an XLSX workbook (numbers as numbers, dates as dates, the
// header row bold and frozen).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/csv.h"

namespace axe::app {

struct SheetCell {
    enum class Kind { Empty, Text, Number, Money, Date };
    Kind kind = Kind::Empty;
    std::string text;  // Text, UTF-8
    double number = 0;  // Number, Money
    int32_t day = 0;    // Date

    static SheetCell ofText(std::string t);
    static SheetCell ofNumber(double v);
    static SheetCell ofMoney(double v);  // shown with two decimals
    static SheetCell ofDate(int32_t day);
};

struct Sheet {
    std::string name;  // of the worksheet, e.g. "EMP"
    std::vector<std::string> header;
    std::vector<std::vector<SheetCell>> rows;
};

// A number as the dialect writes it: plain 2500000.5, es-CO 2.500.000,5;
// money with two decimals (2500000.00, 2.500.000,00).
std::string dialectNumber(CsvDialect d, double value, bool money);

// The sheet as CSV: its header line, then a line a row (CRLF-free, LF).
std::string sheetCsv(const Sheet& sheet, CsvDialect dialect);

// The sheet as the bytes of an XLSX workbook. Throws Error (Internal,
// "xlsx") when the library cannot write it.
std::string sheetXlsx(const Sheet& sheet);

}  // namespace axe::app
