// The CSV of an import and of its report: records read with the line
// each starts at, so that every line of a file is accounted for, and a
// field written so that it reads back as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace axe::app {

struct CsvRecord {
    size_t line = 0;  // physical line where the record starts
    std::vector<std::string> fields;
    std::string error;      // why the record could not be read; "" when it could
    int controlField = -1;  // the first field holding a control character; -1 none
};

// How a CSV file is written. Plain: comma-separated, amounts with a
// decimal point (2500000.00). es-CO, as a spreadsheet in a Colombian
// locale saves it: semicolon-separated, a point between thousands and a
// comma before the cents (2.500.000,00), dates as DD/MM/YYYY or
// YYYY-MM-DD.
enum class CsvDialect { Plain, EsCo };

// "plain" or "es-CO".
const char* dialectName(CsvDialect d);

// The dialect a header line is written in: es-CO when it separates its
// names by semicolons and holds no comma, plain otherwise.
CsvDialect detectDialect(std::string_view headerLine);

// An amount as written in the dialect, as plain digits with an optional
// decimal point; nullopt when it is no amount of the dialect ("1.5" in
// es-CO: neither thousands nor cents). Plain amounts come back as they are.
std::optional<std::string> plainAmount(CsvDialect d, const std::string& text);

// A date as written in the dialect, as YYYY-MM-DD; a text that is no date
// of the dialect comes back as it was.
std::string dialectDate(CsvDialect d, const std::string& text);

// How the bytes of a CSV file are read: the dialect (nullopt: from its
// header line) and whether they are Latin-1 (else UTF-8, which is checked).
struct CsvFormat {
    std::optional<CsvDialect> dialect;
    bool latin1 = false;
};

// The format named as the command line and the API name it: a dialect
// "plain", "es-CO" or "" (told by the header line), an encoding "utf8",
// "latin1" or "" (UTF-8). Throws Error (BadInput, "request-field") for
// any other word.
CsvFormat csvFormatOf(const std::string& dialect, const std::string& encoding);

// The file's text as UTF-8, without a byte order mark: a view of `bytes`,
// or of `converted` when it was Latin-1. Throws Error (BadInput,
// "csv-encoding") naming the first line of `name` that is not UTF-8.
std::string_view csvText(std::string_view bytes, const std::string& name, const CsvFormat& format,
                         std::string& converted);

// Fields separated by `separator` (a comma by default); a field in double
// quotes may hold separators, line breaks and "" for one quote. Lines end in LF or CRLF; empty lines are
// skipped. A record that cannot be read carries its error and the reading
// goes on at the next line; for a quote that is never closed that is the
// line after the one where the record started, since the quote took in
// everything after it.
std::vector<CsvRecord> parseCsv(std::string_view text, char separator = ',');

// The same records one at a time, from a place of the text: a reader made
// at a place another reader stood at (at(), line()) reads the records it
// read from there, so that a record can be read again without keeping it.
class CsvReader {
public:
    explicit CsvReader(std::string_view text, char separator = ',', size_t at = 0, size_t line = 1)
        : text_(text), separator_(separator), at_(at), line_(line) {}
    // The next record; false at the end of the text.
    bool next(CsvRecord& out);
    size_t at() const { return at_; }
    size_t line() const { return line_; }

private:
    std::string_view text_;
    char separator_;
    size_t at_;
    size_t line_;
};

// The value as one CSV field: quoted when it holds the separator, a quote
// or a line break.
std::string csvField(const std::string& value, char separator = ',');

}  // namespace axe::app
