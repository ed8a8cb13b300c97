#include "app/sheet.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string dialectNumber(CsvDialect d, double value, bool money) {
    std::string plain;
    if (money) {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
        plain = ec == std::errc() ? std::string(buf, end) : realText(value);
    } else {
        plain = realText(value);
    }
    if (d != CsvDialect::EsCo) return plain;
    const bool negative = !plain.empty() && plain.front() == '-';
    if (negative) plain.erase(0, 1);
    const size_t point = plain.find('.');
    const std::string whole = plain.substr(0, point);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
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

std::string sheetXlsx(const Sheet& sheet) {
    // The library writes a file: one of our own in the temporary folder,
    // read back and removed.
    std::string path = (std::filesystem::temp_directory_path() / "axe-export-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw Error(Error::Kind::Internal, "xlsx", "cannot make a temporary file for the workbook");
    ::close(fd);
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{path};

    lxw_workbook* book = workbook_new(path.c_str());
    if (book == nullptr) throw Error(Error::Kind::Internal, "xlsx", "cannot start the workbook");
    lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format* money = workbook_add_format(book);
    format_set_num_format(money, "#,##0.00");
    for (size_t c = 0; c < sheet.header.size(); ++c) {
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sheet.header[c].c_str(), bold);
    }
    worksheet_freeze_panes(ws, 1, 0);
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const SheetCell& cell = sheet.rows[r][c];
            const auto col = static_cast<lxw_col_t>(c);
            switch (cell.kind) {
                case SheetCell::Kind::Empty:
                    break;
                case SheetCell::Kind::Text:
                    worksheet_write_string(ws, row, col, cell.text.c_str(), nullptr);
                    break;
                case SheetCell::Kind::Number:
                    worksheet_write_number(ws, row, col, cell.number, nullptr);
                    break;
                case SheetCell::Kind::Money:
                    worksheet_write_number(ws, row, col, cell.number, money);
                    break;
                case SheetCell::Kind::Date: {
                    const Ymd y = civil(cell.day);
                    lxw_datetime dt{static_cast<int>(y.year), y.month, y.day, 0, 0, 0};
                    worksheet_write_datetime(ws, row, col, &dt, date);
                    break;
                }
            }
        }
    }
    if (workbook_close(book) != LXW_NO_ERROR) throw Error(Error::Kind::Internal, "xlsx", "cannot write the workbook");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace axe::app
