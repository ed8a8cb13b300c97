// The CSV of an import and of its report: records read with the line
// each starts at, so that every line of a file is accounted for, and a
// field written so that it reads back as it was.
#pragma once

#include <cstddef>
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

// Comma-separated fields; a field in double quotes may hold commas, line
// breaks and "" for one quote. Lines end in LF or CRLF; empty lines are
// skipped. A record that cannot be read carries its error and the reading
// goes on at the next line; for a quote that is never closed that is the
// line after the one where the record started, since the quote took in
// everything after it.
std::vector<CsvRecord> parseCsv(std::string_view text);

// The value as one CSV field: quoted when it holds a comma, a quote or a
// line break.
std::string csvField(const std::string& value);

}  // namespace axe::app
