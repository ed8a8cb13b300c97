// The XLSX workbook of a sheet, a part of its own: a program links it
// when it writes spreadsheets (see sheetXlsx).
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/error.h"
#include "app/sheet.h"
#include "support/calendar.h"

namespace axe::app {

// Declared weak where sheetXlsx calls it.
std::string workbookBytes(const Sheet& sheet);

// Builds the workbook through the library in a temporary file and answers that file's bytes. The
// header goes to row 0 and the data follows below it; a failure to create the file, or to start or
// finish the workbook, is thrown as an Internal error.
std::string workbookBytes(const Sheet& sheet) {
    // The library writes a file: one of our own in the temporary folder,
    // read back and removed.
    std::string path = (std::filesystem::temp_directory_path() / "axe-export-XXXXXX").string();
    // mkstemp writes the chosen name over the six X's, so it needs the writable buffer, and from
    // here path names a file that exists. The descriptor is not needed, as the library opens the
    // file by name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw Error(Error::Kind::Internal, "xlsx", "cannot make a temporary file for the workbook");
    ::close(fd);
    // Removes the file on the normal return and on both throws below. The stream that reads it
    // back is declared later, so it is closed before the removal.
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
    // Row 1, column 0 is the first cell that scrolls: the header stays in view and no column is
    // frozen.
    worksheet_freeze_panes(ws, 1, 0);
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        // Shifted by one for the header: sheet.rows[0] lands on worksheet row 1.
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const SheetCell& cell = sheet.rows[r][c];
            const auto col = static_cast<lxw_col_t>(c);
            switch (cell.kind) {
                // Nothing is written, but the column still counts, so later cells keep their
                // place.
                case SheetCell::Kind::Empty:
                    break;
                case SheetCell::Kind::Text:
                    worksheet_write_string(ws, row, col, cell.text.c_str(), nullptr);
                    break;
                case SheetCell::Kind::Number:
                    worksheet_write_number(ws, row, col, cell.number, nullptr);
                    break;
                case SheetCell::Kind::Money:
                    // The format changes only the display: 1234.5 is stored as it is and shows as
                    // 1,234.50.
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
    // The library assembles the file here and frees the book with its sheet and formats, so the
    // reading must come after and ws must not be used again.
    if (workbook_close(book) != LXW_NO_ERROR) throw Error(Error::Kind::Internal, "xlsx", "cannot write the workbook");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace axe::app
