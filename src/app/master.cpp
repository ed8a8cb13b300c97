// A payroll office's master data in and out: a load of one table's rows
// from a CSV file, in one unit, every line accounted for; and exports of
// those tables, of the stored rows and of the audit, as sheets.
#include <algorithm>
#include <charconv>
#include <memory>

#include "app/shown.h"
#include "app/use_cases.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"
#include "support/trim.h"

namespace axe::app {

using store::ColumnType;
using store::MasterRow;
using store::MasterTable;

namespace {

// A number as the dialect writes it, at most `decimals` after the point.
std::optional<double> numberOf(CsvDialect d, const std::string& text, size_t decimals) {
    const std::optional<std::string> plain = plainAmount(d, text);
    if (!plain) return std::nullopt;
    // `s` is a view into `plain`, so `plain` has to stay alive until the number is parsed.
    const std::string_view s = trimBlanks(*plain);
    const size_t point = s.find('.');
    // The limit is tested on the text, because a double no longer tells how many decimals were
    // typed. With a limit of 2, "1234.567" has its point at 4 and 8 - 4 - 1 = 3 decimals, so it is
    // refused rather than rounded.
    if (point != std::string_view::npos && s.size() - point - 1 > decimals) return std::nullopt;
    return parsePlainDecimal(s);
}

// One field as the column's value; the reason it is bad otherwise.
std::optional<std::string> valueOf(const store::MasterColumn& c, CsvDialect d, const std::string& text,
                                   std::string& why) {
    // A blank field is no error: nullopt comes back and `why` stays as it was. The caller tells
    // NULL from a bad value by `why` alone, so it must pass an empty one.
    if (trimBlanks(text).empty()) return std::nullopt;
    switch (c.type) {
        case ColumnType::Text:
            return text;
        case ColumnType::Date: {
            const auto day = parseIsoDate(trimBlanks(dialectDate(d, text)));
            if (!day) why = d == CsvDialect::EsCo ? "not a date DD/MM/YYYY or YYYY-MM-DD" : "not a date YYYY-MM-DD";
            // The day is written back in ISO form whichever accepted form was typed, so two
            // spellings of one day give the same text, which is what `changes` compares.
            return day ? std::optional<std::string>(isoDate(*day)) : std::nullopt;
        }
        case ColumnType::Money:
        case ColumnType::Real: {
            const bool money = c.type == ColumnType::Money;
            // Money and Real take the same path; they differ in the number of decimals let through
            // and in the wording of the refusal.
            const auto v = numberOf(d, text, money ? 2 : 32);
            if (!v) {
                why = std::string(money ? "not an amount" : "not a number") +
                      (d == CsvDialect::EsCo ? (money ? " as es-CO writes it (2.500.000,00)" : " as es-CO writes it (1.234,5)")
                                             : (money ? " (digits, a point and two decimals at most)" : " (digits and a point)"));
            }
            return v ? std::optional<std::string>(realText(*v)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The quotes keep a NULL apart from a text that happens to read none.
std::string shownCell(const std::optional<std::string>& v) { return v ? "\"" + shownValue(*v) + "\"" : "none"; }

// "COLUMN before → after" for each column the update changes.
std::string changes(const MasterTable& t, const MasterRow& before, const MasterRow& after) {
    std::string out;
    // The key columns stand first in the table and identify the row, so the comparison starts
    // behind them. Both rows need a cell for each column, in table order.
    for (size_t i = t.keys; i < t.columns.size(); ++i) {
        if (before[i] == after[i]) continue;
        out += (out.empty() ? "" : "; ") + std::string(t.columns[i].name) + " " + shownCell(before[i]) +
               " \u2192 " + shownCell(after[i]);
    }
    return out;
}

SheetCell cellOf(const store::MasterColumn& c, const std::optional<std::string>& v) {
    if (!v) return {};
    switch (c.type) {
        case ColumnType::Text:
            return SheetCell::ofText(*v);
        case ColumnType::Date:
            // A stored text that is no ISO date still goes out, as text, instead of leaving the
            // cell blank.
            if (const auto day = parseIsoDate(*v)) return SheetCell::ofDate(*day);
            return SheetCell::ofText(*v);
        case ColumnType::Money:
            return SheetCell::ofMoney(std::stod(*v));
        case ColumnType::Real:
            return SheetCell::ofNumber(std::stod(*v));
    }
    return {};
}

// Day 0 and below stand for no date and give an empty cell.
SheetCell dateCell(int32_t day) { return day > 0 ? SheetCell::ofDate(day) : SheetCell{}; }

}  // namespace

// Problems with the file as a whole, no header or a wrong one, throw before a write unit is
// opened. Problems with a single line never throw here: they go into the report, and the load
// moves on to the next line, so one run names every bad line.
LoadReport loadMaster(PayrollStore& payroll, const MasterTable& table, const std::string& bytes,
                      const std::string& name, const CsvFormat& format, bool skipBad) {
    // Declared before `text` because the view that csvText returns may point into it; it has to
    // live as long as the text is read.
    std::string converted;
    const std::string_view text = csvText(bytes, name, format, converted);
    // A dialect given by the caller wins over the detected one. The choice settles more than the
    // separator: valueOf reads dates and numbers by it, and es-CO uses the comma for decimals,
    // hence the semicolon between fields.
    const CsvDialect dialect = format.dialect.value_or(detectDialect(text));
    const std::vector<CsvRecord> records = parseCsv(text, dialect == CsvDialect::EsCo ? ';' : ',');
    const std::string where = shownValue(name, std::string::npos) + " line ";
    // This must come before front(), which is undefined on an empty vector.
    if (records.empty()) throw Error(Error::Kind::BadInput, "csv-empty", shownValue(name) + ": empty, no header line");

    // The header names the table's columns, each once, in any order.
    const CsvRecord& header = records.front();
    std::string known;
    for (const auto& c : table.columns) known += (known.empty() ? "" : ", ") + std::string(c.name);
    // For each table column, the position of its field in the file, or -1 while the header has not
    // named it. With columns A, B and the header "B,A" it ends as {1, 0}.
    std::vector<int> at(table.columns.size(), -1);
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const std::string_view field = trimBlanks(header.fields[i]);
        size_t c = 0;
        while (c < table.columns.size() && field != table.columns[c].name) ++c;
        // The test for an unknown name comes first, since at[c] would be out of range for it. A
        // position already filled means the header repeats the column.
        if (c == table.columns.size() || at[c] >= 0) {
            throw Error(Error::Kind::BadInput, "csv-header",
                        where + std::to_string(header.line) + ": " +
                            (c == table.columns.size() ? "unknown column \"" + shownValue(std::string(field)) + "\""
                                                       : "column " + std::string(field) + " appears twice") +
                            " (" + table.table + " has " + known + ")");
        }
        at[c] = static_cast<int>(i);
    }
    // After this loop no entry of `at` is negative, which the cast to size_t further down relies
    // on. Together with the loop above it also proves that the header has exactly as many fields
    // as the table has columns.
    for (size_t c = 0; c < table.columns.size(); ++c) {
        if (at[c] < 0) {
            throw Error(Error::Kind::BadInput, "csv-header",
                        where + std::to_string(header.line) + ": the header has no column " + table.columns[c].name +
                            " (" + table.table + " has " + known + ")");
        }
    }

    LoadReport report;
    report.kind = table.kind;
    report.dialect = dialectName(dialect);
    return storeCall([&] {
        const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
        for (size_t r = 1; r < records.size(); ++r) {
            const CsvRecord& rec = records[r];
            // The line counts as bad until putMasterRow has given its verdict, so the refusal path
            // only has to add the reason.
            LoadLine line{rec.line, "bad", "", "", ""};
            // `why` holds the first problem found and doubles as the flag for it: each later check
            // runs only while it is empty, so a line is reported with one reason.
            std::string why = rec.error;
            if (!why.empty()) line.reason = "csv";
            // A short line has to stop here, because the fields are fetched below by header
            // position without a further range check.
            if (why.empty() && rec.fields.size() != header.fields.size()) {
                why = "has " + std::to_string(rec.fields.size()) + " fields, the header " +
                      std::to_string(header.fields.size());
                line.reason = "fields";
            }
            // A negative controlField means that no field holds one. The index counts from 0 and
            // the message from 1.
            if (why.empty() && rec.controlField >= 0) {
                why = "field " + std::to_string(rec.controlField + 1) + " holds a control character";
                line.reason = "control";
            }
            MasterRow row;
            // The loop ends at the first bad column and leaves `row` incomplete; the test of `why`
            // after it keeps such a row from reaching the store.
            for (size_t c = 0; why.empty() && c < table.columns.size(); ++c) {
                const store::MasterColumn& column = table.columns[c];
                const std::string& field = rec.fields[static_cast<size_t>(at[c])];
                std::string bad;
                row.push_back(valueOf(column, dialect, field, bad));
                if (!bad.empty()) {
                    why = "bad " + std::string(column.name) + " \"" + shownValue(field) + "\": " + bad;
                    line.column = column.name;
                    // A Text column never sets `bad`, so what is left after Date and Money is
                    // Real.
                    line.reason = column.type == ColumnType::Date    ? "date"
                                  : column.type == ColumnType::Money ? "amount"
                                                                     : "number";
                }
                // NULL is allowed in the other columns, but the first `keys` columns identify the
                // row and need a value.
                if (why.empty() && c < table.keys && !row.back()) {
                    why = "the key column " + std::string(column.name) + " is empty";
                    line.column = column.name;
                    line.reason = "key-empty";
                }
            }
            if (!why.empty()) {
                line.detail = why;
                ++report.bad;
                report.lines.push_back(std::move(line));
                continue;
            }
            // Receives the row as it stood, which the Updated case compares with the new one to
            // list the changed columns.
            MasterRow before;
            switch (unit->putMasterRow(table, row, before)) {
                case store::Put::Stored:
                    line.verdict = "stored";
                    ++report.stored;
                    break;
                case store::Put::Updated:
                    line.verdict = "updated";
                    line.detail = changes(table, before, row);
                    ++report.updated;
                    break;
                case store::Put::Unchanged:
                    line.verdict = "unchanged";
                    ++report.unchanged;
                    break;
            }
            report.lines.push_back(std::move(line));
        }
        // One bad line and nothing is stored, unless the good ones are asked for.
        if (report.bad == 0 || skipBad) {
            unit->commit();
            // Set only after the commit has returned. Where it is not set, the counts and verdicts
            // in the report tell what the good lines would have done, not what the table holds.
            report.committed = true;
        }
        return report;
    });
}

// The header carries the same column names, in table order, that loadMaster looks for in a file.
Sheet exportMaster(PayrollStore& payroll, const MasterTable& table) {
    Sheet sheet;
    sheet.name = table.table;
    for (const auto& c : table.columns) sheet.header.emplace_back(c.name);
    // The snapshot lives only for this read. The sheet is built afterwards from rows held in
    // memory.
    const std::vector<MasterRow> rows = storeCall([&] { return payroll.snapshot()->masterRows(table); });
    for (const MasterRow& row : rows) {
        std::vector<SheetCell> cells;
        for (size_t c = 0; c < table.columns.size(); ++c) cells.push_back(cellOf(table.columns[c], row[c]));
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

// The cells of a row are matched to the header by position alone, so a new column has to be put at
// the same place in both lists. Texts are held in Latin-1 and become UTF-8 on the way out.
Sheet exportRows(PayrollStore& payroll, const store::RowFilter& filter) {
    Sheet sheet;
    sheet.name = "AXE";
    sheet.header = {"N_AUXILIO", "EMPLEADO", "AUXILIO", "F_INI", "CUOTA", "ESTADOAXE"};
    for (const store::ListedRow& r : storeCall([&] { return payroll.snapshot()->listRows(filter); })) {
        sheet.rows.push_back({SheetCell::ofNumber(static_cast<double>(r.row.number)),
                              SheetCell::ofText(latin1ToUtf8(r.employee)), SheetCell::ofText(latin1ToUtf8(r.row.auxilio)),
                              dateCell(r.row.start), SheetCell::ofMoney(r.row.installment),
                              SheetCell::ofText(latin1ToUtf8(r.row.state))});
    }
    return sheet;
}

// As in exportRows, header and cells pair up by position, fifteen of each. The proposed number is
// text and comes from the audited row; N_AUXILIO is the record's own whole number.
Sheet exportAudit(PayrollStore& payroll, const std::string& employee) {
    Sheet sheet;
    sheet.name = "AXE_AUDITORIA";
    sheet.header = {"ID",        "FECHA",     "EMPLEADO", "AUXILIO", "F_INI",   "CUOTA",   "N_AUXILIO_PROPUESTO",
                    "ESTADOAXE", "VEREDICTO", "N_AUXILIO", "LINEAS", "AVISOS", "CAJAS", "ERRORES", "EXPLICACION"};
    // Zero stands for no number and leaves the cell empty, as for the records of user changes,
    // which actionRecord gets with number 0.
    const auto number = [](int64_t n) { return n != 0 ? SheetCell::ofNumber(static_cast<double>(n)) : SheetCell{}; };
    for (const store::AuditRecord& a : auditRecords(payroll, employee, 0)) {
        sheet.rows.push_back({number(a.id), SheetCell::ofText(a.when), SheetCell::ofText(latin1ToUtf8(a.row.employee)),
                              SheetCell::ofText(latin1ToUtf8(a.row.auxilio)), dateCell(a.row.start),
                              SheetCell::ofMoney(a.row.amount),
                              a.row.number.empty() ? SheetCell{} : SheetCell::ofText(a.row.number),
                              SheetCell::ofText(latin1ToUtf8(a.row.state)), SheetCell::ofText(a.verdict),
                              number(a.number), SheetCell::ofText(latin1LinesToUtf8(a.lines)),
                              SheetCell::ofText(latin1LinesToUtf8(a.warnings)),
                              SheetCell::ofText(latin1LinesToUtf8(a.boxes)),
                              SheetCell::ofText(latin1LinesToUtf8(a.errors)), SheetCell::ofText(a.working)});
    }
    return sheet;
}

}  // namespace axe::app
