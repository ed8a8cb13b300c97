/*
 * Converts text between Latin-1 and UTF-8, checks UTF-8, and folds letters for searching.
 * Conversion to Latin-1 decodes one code point at a time and either puts a question mark for what
 * does not fit or gives up, depending on the function called. Validation works separately on the
 * raw bytes and reports a position. Folding and the list of its letter pairs read the same table,
 * so the two agree on accented letters.
 */
#include "support/latin1.h"

#include <cstdint>
#include <cstring>

namespace axe {

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes
            // C3 A9.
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
    // The caller must ensure i is inside s. Every path moves i forward, which is what lets the
    // callers' loops end even on malformed input.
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
            // Stops at the byte that broke the sequence, so that it is read again as a start: C3
            // 41 gives one failure and then the letter A.
            i += static_cast<size_t>(k);
            return -1;
        }
        cp = (cp << 6) | (ck & 0x3F);
    }
    i += static_cast<size_t>(len);
    static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 a
    // two-byte sequence must reach. By now i is past the whole sequence, so it counts as one
    // failure.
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
    // An ASCII run is the same bytes in both: copied at once.
    size_t i = 0;
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    std::string out(utf8.substr(0, i));
    if (i == utf8.size()) return out;
    out.reserve(utf8.size());
    while (i < utf8.size()) {
        const long cp = decodeUtf8(utf8, i);
        // One malformed sequence or one code point above U+00FF discards the whole result, where
        // utf8ToLatin1 would put a question mark and go on.
        if (cp < 0 || cp > 0xFF) return std::nullopt;
        out += static_cast<char>(cp);
    }
    return out;
}

std::string latin1LinesToUtf8(const std::vector<std::string>& latin1Lines) {
    std::string out;
    for (const auto& l : latin1Lines) {
        if (!out.empty()) out += '\n';
        out += latin1ToUtf8(l);
    }
    return out;
}

std::vector<std::string> utf8ToLatin1Lines(std::string_view utf8Text) {
    std::vector<std::string> lines;
    // Empty text is no lines at all, not one empty line. Otherwise there is one line more than
    // there are newlines, so a text ending in a newline yields an empty last line.
    if (utf8Text.empty()) return lines;
    while (true) {
        const size_t nl = utf8Text.find('\n');
        lines.push_back(utf8ToLatin1(utf8Text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        utf8Text.remove_prefix(nl + 1);
    }
    return lines;
}

// Returns the length in bytes, 2 to 4, of the valid multi-byte sequence starting at i, or 0 if
// there is none. An ASCII byte also gives 0, so callers must handle those first; i must be inside
// t.
size_t utf8SequenceAt(std::string_view t, size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 could only start overlong forms, and lead bytes from F5 up would exceed U+10FFFF,
    // so neither is accepted. Here n counts the bytes after the lead.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 1;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 2;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= n; ++k) {
        if (i + k >= t.size()) return 0;
        const auto d = static_cast<unsigned char>(t[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n + 1;
}

std::optional<size_t> invalidUtf8At(std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
        // ASCII, most of any text, passed over a word at a time.
        while (i + 8 <= t.size()) {
            uint64_t w = 0;
            // memcpy because the position may not be aligned for a 64-bit read. The mask tests the
            // top bit of each byte, so byte order does not matter.
            std::memcpy(&w, t.data() + i, 8);
            if ((w & 0x8080808080808080u) != 0) break;
            i += 8;
        }
        if (i == t.size()) break;
        if (static_cast<unsigned char>(t[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8SequenceAt(t, i);
        // The offset returned is that of the sequence's first byte, even when a later byte is the
        // bad one.
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

namespace {

// The plain letter of each Latin-1 letter from U+00C0 to U+00FF; 0 keeps it.
constexpr char kFolded[64] = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // C0-CF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   0,    // D0-DF
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0-EF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y',  // F0-FF
};

}  // namespace

// Folds A to Z and accented Latin-1 letters to plain lowercase, so C3 89 (É) becomes e: 0x89 -
// 0x80 is entry 9 of the table. All other bytes, malformed ones included, are copied unchanged,
// and the result is never longer than the input.
std::string searchFold(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        // U+00C0..U+00FF is C3 80..C3 BF in UTF-8.
        if (c == 0xC3 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0xBF && kFolded[next - 0x80] != 0) {
                out += kFolded[next - 0x80];
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// The two strings correspond by character, not by byte: the nth character of the first folds to
// the nth of the second, but accented letters take two bytes in the first and one in the second.
// Built on the first call and shared afterwards.
const std::pair<std::string, std::string>& searchFoldPairs() {
    static const std::pair<std::string, std::string> pairs = [] {
        std::pair<std::string, std::string> p;
        for (int c = 'A'; c <= 'Z'; ++c) {
            p.first += static_cast<char>(c);
            p.second += static_cast<char>(c - 'A' + 'a');
        }
        for (int k = 0; k < 64; ++k) {
            // Letters the table keeps are left out of both strings, which keeps the positions
            // matched.
            if (kFolded[k] == 0) continue;
            p.first += static_cast<char>(0xC3);
            p.first += static_cast<char>(0x80 + k);
            p.second += kFolded[k];
        }
        return p;
    }();
    return pairs;
}

}  // namespace axe
