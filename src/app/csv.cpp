#include "app/csv.h"

namespace axe::app {

namespace {

// A byte no field may hold: the controls and DEL. Line breaks reach a
// field only inside quotes, where they belong to the value.
bool hasControl(std::string_view field) {
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::vector<CsvRecord> parseCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    size_t i = 0;
    size_t line = 1;
    const size_t n = text.size();
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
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
            if (i < n && text[i] == '"') {
                anyQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = text[i];
                    if (c == '"') {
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
                if (!atLineEnd(i) && text[i] != ',') {
                    rec.error = "text after the closing quote of a field";
                    while (!atLineEnd(i)) ++i;
                    break;
                }
            } else {
                while (!atLineEnd(i) && text[i] != ',') field += text[i++];
            }
            if (rec.controlField < 0 && hasControl(field))
                rec.controlField = static_cast<int>(rec.fields.size());
            rec.fields.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        if (unclosed) {
            rec.error = "a quoted field is not closed";
            i = recordStart;
            line = rec.line;
            while (!atLineEnd(i)) ++i;
        }
        endLine();
        const bool emptyLine =
            rec.error.empty() && !anyQuoted && rec.fields.size() == 1 && rec.fields[0].empty();
        if (!emptyLine) records.push_back(std::move(rec));
    }
    return records;
}


std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}


}  // namespace axe::app
