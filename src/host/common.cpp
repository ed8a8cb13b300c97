#include "host/common.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "host/calendar.h"
#include "params/convert.h"

namespace axe {

std::string sqlLiteral(std::string_view value) {
    value = rtrim(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

void setPeriod(Globals& glo, int32_t day) {
    const Ymd c = civil(day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year < 0 ? 0 : c.year));
    glo.ANO = buf;
    std::snprintf(buf, sizeof buf, "%02d", c.month);
    glo.MES = buf;
    glo.PRD = "1";
}

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 for a
// malformed sequence, and advances i.
long decodeUtf8(std::string_view s, size_t& i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    long cp = 0;
    if (c0 < 0x80) {
        ++i;
        return c0;
    } else if ((c0 & 0xE0) == 0xC0) {
        len = 2;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4;
        cp = c0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<size_t>(len) > s.size()) {
        i = s.size();
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto ck = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((ck & 0xC0) != 0x80) {
            i += static_cast<size_t>(k);
            return -1;
        }
        cp = (cp << 6) | (ck & 0x3F);
    }
    i += static_cast<size_t>(len);
    static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

}  // namespace

std::string utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const long cp = decodeUtf8(utf8, i);
        out += (cp >= 0 && cp <= 0xFF) ? static_cast<char>(cp) : '?';
    }
    return out;
}

std::optional<std::string> utf8ToLatin1Strict(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const long cp = decodeUtf8(utf8, i);
        if (cp < 0 || cp > 0xFF) return std::nullopt;
        out += static_cast<char>(cp);
    }
    return out;
}

std::string realColumnText(double v) {
    if (v == 0.0) return "0";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

std::string cellText(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null: return "";
        case Cell::Kind::Text: return c.text;
        case Cell::Kind::Real: return realColumnText(c.real);
        case Cell::Kind::Integer: return std::to_string(c.integer);
    }
    return "";
}

namespace {

template <class Rec>
void clearRecord(Rec& r) {
    forEachField(r, [](std::string_view, auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) {
            field = 0;
        } else if constexpr (std::is_same_v<T, Date>) {
            field = Date{};
        } else {
            field.clear();
        }
    });
}


double cellNumber(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null: return 0;
        case Cell::Kind::Text: return textToNumber(c.text);
        case Cell::Kind::Real: return c.real;
        case Cell::Kind::Integer: return static_cast<double>(c.integer);
    }
    return 0;
}

template <class Rec>
void fillRecord(Rec& r, const std::vector<Cell>& row) {
    size_t i = 0;
    forEachField(r, [&](std::string_view, auto& field) {
        if (i >= row.size()) return;
        const Cell& c = row[i++];
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) {
            field = cellNumber(c);
        } else if constexpr (std::is_same_v<T, Date>) {
            // A stored date that is not a real YYYYMMDD reads as no date.
            field = Date{parseStoredDate(cellText(c)).value_or(0)};
        } else {
            field = cellText(c);
        }
    });
}

template <class F>
void withRecord(Buffers& b, File f, F&& fn) {
    switch (f) {
        case File::AXE: fn(b.AXE); break;
        case File::AXT: fn(b.AXT); break;
        case File::CAD: fn(b.CAD); break;
        case File::EMP: fn(b.EMP); break;
        case File::HSL: fn(b.HSL); break;
        case File::MNDC: fn(b.MNDC); break;
        case File::RRU: fn(b.RRU); break;
        case File::TNM: fn(b.TNM); break;
        case File::VSY: fn(b.VSY); break;
        case File::WDUM: fn(b.WDUM); break;
    }
}

}  // namespace

void clearBuffer(Buffers& b, File f) {
    withRecord(b, f, [](auto& r) { clearRecord(r); });
}

void fillBuffer(Buffers& b, File f, const std::vector<Cell>& row) {
    withRecord(b, f, [&](auto& r) { fillRecord(r, row); });
}

}  // namespace axe
