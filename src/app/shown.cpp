/*
 * Makes outside text and numbers fit on one message line by walking the input byte by byte and
 * replacing control bytes, while bytes of multi-byte characters pass through.
 */
#include "app/shown.h"

#include <cstdio>

namespace axe::app {

std::string shownValue(std::string_view utf8, size_t maxChars) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool starts = (c & 0xC0) != 0x80;  // not a UTF-8 continuation byte
        // Tested at a character's first byte, so a cut never splits a sequence: with maxChars 2,
        // "añb" keeps both bytes of ñ and the ellipsis replaces b. A text of exactly maxChars
        // stays whole.
        if (starts && chars++ == maxChars) {
            out += "\u2026";
            break;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string numberList(const std::vector<int64_t>& numbers) {
    std::string out;
    for (int64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

std::string quotedValue(const std::string& value) {
    std::string out = "\"";
    for (char ch : value) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20,
        // escaping accented letters.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace axe::app
