/*
 * Reads CSV text into records and translates values between the plain and es-CO notations. A
 * caller settles the format, passes the bytes through csvText() to get UTF-8, then draws records
 * from CsvReader one at a time or from parseCsv() all at once. Malformed records are returned with
 * an error text and their line, and reading goes on after them, whereas a bad option or encoding
 * throws. Amounts and dates stay text throughout: plainAmount() and dialectDate() only rewrite
 * their notation.
 */
#include "app/csv.h"

#include <algorithm>

#include "app/error.h"
#include "app/shown.h"
#include "support/latin1.h"
#include "support/trim.h"

namespace axe::app {

namespace {

// A byte no field may hold: the controls and DEL. Line breaks reach a
// field only inside quotes, where they belong to the value.
bool hasControl(std::string_view field) {
    // Tabs count as controls here. The cast keeps bytes from 0x80 up, the parts of UTF-8 letters,
    // from comparing as negative.
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

// Returns the next record that is not an empty line, or false at the end of the text, leaving out
// untouched. The position and line number live in the reader, so each call resumes where the last
// one stopped.
bool CsvReader::next(CsvRecord& out) {
    const std::string_view text = text_;
    const char separator = separator_;
    size_t& i = at_;
    size_t& line = line_;
    const size_t n = text.size();
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
    // Takes CR LF, a lone LF or a lone CR as one line end.
    auto endLine = [&] {
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        ++line;
    };
    while (i < n) {
        CsvRecord rec;
        rec.line = line;
        const size_t recordStart = i;
        bool anyQuoted = false;
        bool unclosed = false;
        while (true) {
            std::string field;
            // A quote opens a quoted field only as its first byte; later in an unquoted field it
            // is an ordinary character, so 5" stays as written.
            if (i < n && text[i] == '"') {
                anyQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = text[i];
                    if (c == '"') {
                        // A doubled quote stands for one: "a""b" gives a"b.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n') ++line;
                    field += c;
                    ++i;
                }
                if (!closed) {
                    unclosed = true;
                    break;
                }
                // Even a blank between the closing quote and the separator is an error. The rest
                // of the line is skipped, and the faulty field is not added to the record.
                if (!atLineEnd(i) && text[i] != separator) {
                    rec.error = "text after the closing quote of a field";
                    while (!atLineEnd(i)) ++i;
                    break;
                }
            } else {
                while (!atLineEnd(i) && text[i] != separator) field += text[i++];
            }
            // Taken before the push, so size() is the index of this field; only the first
            // offending field is kept.
            if (rec.controlField < 0 && hasControl(field))
                rec.controlField = static_cast<int>(rec.fields.size());
            rec.fields.push_back(std::move(field));
            // A separator promises another field, so "a," yields two, the second empty, even at
            // the end of the text.
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            break;
        }
        // The open quote has swallowed everything to the end of the text. Going back and dropping
        // just the record's first line lets the following lines be read as records of their own.
        if (unclosed) {
            rec.error = "a quoted field is not closed";
            i = recordStart;
            line = rec.line;
            while (!atLineEnd(i)) ++i;
        }
        endLine();
        // A line holding only "" is a record with one empty field, hence the anyQuoted test. A
        // line of blanks is kept as well.
        const bool emptyLine =
            rec.error.empty() && !anyQuoted && rec.fields.size() == 1 && rec.fields[0].empty();
        if (!emptyLine) {
            out = std::move(rec);
            return true;
        }
    }
    return false;
}

// Malformed records are in the result too, so callers must look at error. Reusing rec after the
// move works because next() assigns it afresh.
std::vector<CsvRecord> parseCsv(std::string_view text, char separator) {
    std::vector<CsvRecord> records;
    CsvReader reader(text, separator);
    CsvRecord rec;
    while (reader.next(rec)) records.push_back(std::move(rec));
    return records;
}


// Names are matched exactly, case included. An empty dialect leaves format.dialect unset, and an
// empty encoding means UTF-8.
CsvFormat csvFormatOf(const std::string& dialect, const std::string& encoding) {
    CsvFormat format;
    if (dialect == "plain") format.dialect = CsvDialect::Plain;
    if (dialect == "es-CO") format.dialect = CsvDialect::EsCo;
    if (!dialect.empty() && !format.dialect) {
        throw Error(Error::Kind::BadInput, "request-field", "dialect: plain or es-CO");
    }
    if (!encoding.empty() && encoding != "utf8" && encoding != "latin1") {
        throw Error(Error::Kind::BadInput, "request-field", "encoding: utf8 or latin1");
    }
    format.latin1 = encoding == "latin1";
    return format;
}

// The view returned points into text or, for Latin-1, into converted, so both must outlive its
// use.
std::string_view csvText(std::string_view text, const std::string& name, const CsvFormat& format,
                         std::string& converted) {
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // a byte order mark
    if (format.latin1) {
        converted = latin1ToUtf8(text);
        return converted;
    }
    if (const std::optional<size_t> at = invalidUtf8At(text)) {
        const size_t line =
            1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(*at), '\n'));
        throw Error(Error::Kind::BadInput, "csv-encoding",
                    shownValue(name, std::string::npos) + " line " + std::to_string(line) +
                        ": not UTF-8; a file saved as Latin-1 (as older spreadsheet programs save it) is read "
                        "with --encoding latin1");
    }
    return text;
}

const char* dialectName(CsvDialect d) { return d == CsvDialect::EsCo ? "es-CO" : "plain"; }

// Only the first line counts. A header with both separators, or with neither, is taken as plain.
CsvDialect detectDialect(std::string_view headerLine) {
    headerLine = headerLine.substr(0, headerLine.find_first_of("\r\n"));
    const bool semicolons = headerLine.find(';') != std::string_view::npos;
    return semicolons && headerLine.find(',') == std::string_view::npos ? CsvDialect::EsCo : CsvDialect::Plain;
}

namespace {

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Turns 2.500.000,50 into 2500000.50. Nothing is returned for text that does not fit the notation,
// such as 1.5, 1234.567 or a signed amount; plain dialect and blank text come back unchanged.
std::optional<std::string> plainAmount(CsvDialect d, const std::string& text) {
    const std::string_view t = trimBlanks(text);
    if (d != CsvDialect::EsCo || t.empty()) return text;
    const size_t comma = t.find(',');
    const std::string_view whole = t.substr(0, comma);
    std::string plain;
    if (whole.find('.') == std::string_view::npos) {
        if (!digits(whole)) return std::nullopt;
        plain = std::string(whole);
    } else {
        // Points only between groups of three: 2.500.000
        size_t at = 0;
        for (size_t group = 0;; ++group) {
            const size_t point = whole.find('.', at);
            const std::string_view part = whole.substr(at, point == std::string_view::npos ? point : point - at);
            // The first group may have one to three digits, later ones exactly three, so 1.5 is
            // refused and not read as 15.
            if (!digits(part) || part.size() > 3 || (group > 0 && part.size() != 3)) return std::nullopt;
            plain += part;
            if (point == std::string_view::npos) break;
            at = point + 1;
        }
    }
    if (comma != std::string_view::npos) {
        const std::string_view cents = t.substr(comma + 1);
        if (!digits(cents)) return std::nullopt;
        plain += "." + std::string(cents);
    }
    return plain;
}

// Turns 5/3/2024, day first, into 2024-03-05. Text of another shape is returned as it came, and
// only digits and lengths are tested, not whether the day exists.
std::string dialectDate(CsvDialect d, const std::string& text) {
    if (d != CsvDialect::EsCo) return text;
    const std::string_view t = trimBlanks(text);
    const size_t first = t.find('/'), second = t.find('/', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return text;
    const std::string_view day = t.substr(0, first), month = t.substr(first + 1, second - first - 1),
                           year = t.substr(second + 1);
    if (!digits(day) || !digits(month) || !digits(year) || day.size() > 2 || month.size() > 2 || year.size() != 4)
        return text;
    const auto two = [](std::string_view s) { return s.size() == 1 ? "0" + std::string(s) : std::string(s); };
    return std::string(year) + "-" + two(month) + "-" + two(day);
}

// Quotes a value only if it holds the separator, a quote or a line break, doubling inner quotes so
// that CsvReader gives back the same value.
std::string csvField(const std::string& v, char separator) {
    if (v.find_first_of(std::string(1, separator) + "\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}


}  // namespace axe::app
