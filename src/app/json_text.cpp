#include "app/json_text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>

#include "support/latin1.h"

namespace axe::app {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// An ASCII byte as the JSON library writes it in a string: escaped, or
// the byte itself when it needs no escape.
void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (c <= 0x1F) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    } else {
        out += static_cast<char>(c);
    }
}

bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether every byte is ASCII that goes out as it is: most keys, codes and
// lines. Such a text is written in one piece.
bool plainAscii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

JsonText& JsonText::open(char c) {
    separate();
    out_ += c;
    comma_ = false;
    return *this;
}

JsonText& JsonText::close(char c) {
    out_ += c;
    comma_ = true;
    return *this;
}

JsonText& JsonText::key(std::string_view utf8Key) {
    separate();
    escapedUtf8(utf8Key);
    out_ += ':';
    comma_ = false;
    return *this;
}

void JsonText::escapedUtf8(std::string_view text) {
    // Most texts (keys, codes, the working's Spanish lines) need no escape
    // and are UTF-8 already: one scan, one copy.
    bool wide = false;  // a byte past ASCII: the text is checked to be UTF-8
    size_t clean = 0;
    for (; clean < text.size(); ++clean) {
        const auto c = static_cast<unsigned char>(text[clean]);
        if (!plain(c)) break;
        wide |= c >= 0x80;
    }
    if (clean == text.size() && !(wide && invalidUtf8At(text))) {
        out_ += '"';
        out_ += text;
        out_ += '"';
        return;
    }
    const size_t start = out_.size();
    out_ += '"';
    size_t run = clean;  // bytes written as they are, copied at once
    for (size_t i = clean; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain(c)) {
            wide |= c >= 0x80;
            ++run;
            continue;
        }
        out_.append(text.data() + i - run, run);
        run = 0;
        appendEscaped(out_, c);
    }
    out_.append(text.data() + text.size() - run, run);
    out_ += '"';
    if (wide && invalidUtf8At(text)) {
        // Bytes that are no UTF-8 (a text echoed from outside) go out as
        // U+FFFD, as the service has always printed them.
        out_.resize(start);
        out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

JsonText& JsonText::utf8(std::string_view text) {
    separate();
    escapedUtf8(text);
    return *this;
}

JsonText& JsonText::latin1(std::string_view text) {
    separate();
    out_ += '"';
    if (plainAscii(text)) {
        out_ += text;
        out_ += '"';
        return *this;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            out_ += static_cast<char>(0xC0 | (c >> 6));
            out_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (plain(c)) {
            out_ += ch;
        } else {
            appendEscaped(out_, c);
        }
    }
    out_ += '"';
    return *this;
}

JsonText& JsonText::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        out_ += "null";
        return *this;
    }
    // The library's own conversion, so that every digit is what it prints.
    std::array<char, 64> buf{};
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
    out_.append(buf.data(), static_cast<size_t>(end - buf.data()));
    return *this;
}

JsonText& JsonText::integer(int64_t value) {
    separate();
    std::array<char, 24> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), static_cast<size_t>(end - buf.data()));
    return *this;
}

JsonText& JsonText::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonText& JsonText::null() {
    separate();
    out_ += "null";
    return *this;
}

std::string JsonText::keyText(std::string_view utf8Key) {
    JsonText t;
    t.key(utf8Key);
    return t.take();
}

JsonText& JsonText::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace axe::app
