// JSON written straight into its text, for the answers that are made for
// every check (the response of a check and of an add): building a JSON
// tree only to print it cost more than the validation. The text is byte
// for byte what the JSON library prints for the same values in compact
// form (numbers with its shortest round-trip form, null for NaN and
// infinities, control characters escaped as it escapes them), so a
// client cannot tell the two apart and `parse` gives the tree back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace axe::app {

// A key the code spells out: checked when it is compiled to need no
// escape, so that it is copied as it is. A literal that would need one
// does not compile.
class PlainKey {
public:
    template <size_t N>
    consteval PlainKey(const char (&text)[N]) : text_(text, N - 1) {  // NOLINT: a literal converts
        for (const char c : text_) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') throw "a key that needs an escape";
        }
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class JsonText {
public:
    JsonText() = default;
    // With room for about this many bytes.
    explicit JsonText(size_t expected) { out_.reserve(expected); }

    JsonText& beginObject() { return open('{'); }
    JsonText& endObject() { return close('}'); }
    JsonText& beginArray() { return open('['); }
    JsonText& endArray() { return close(']'); }

    // An object's key (UTF-8); its value comes next. A literal key is
    // written as it is; any other is scanned and escaped as it needs.
    JsonText& key(PlainKey k) { return plainKey(k.text()); }
    template <typename S>
        requires(std::is_convertible_v<const S&, std::string_view> && !std::is_array_v<S>)
    JsonText& key(const S& utf8) {
        return anyKey(std::string_view(utf8));
    }

    // A key found once to need no escape (plain()), written as it is.
    JsonText& plainKey(std::string_view k) {
        char* w = room(k.size() + 4);
        if (comma_) *w++ = ',';
        *w++ = '"';
        if (!k.empty()) std::memcpy(w, k.data(), k.size());
        w += k.size();
        *w++ = '"';
        *w++ = ':';
        used_ = static_cast<size_t>(w - out_.data());
        comma_ = false;
        return *this;
    }
    // Whether a UTF-8 text goes out as it is, without an escape.
    static bool plain(std::string_view utf8);

    JsonText& utf8(std::string_view text);
    // A Latin-1 text, written as UTF-8.
    JsonText& latin1(std::string_view text);
    JsonText& number(double value);
    JsonText& integer(int64_t value);
    JsonText& boolean(bool value);
    JsonText& null();

    // A JSON text already written (an array or object made elsewhere).
    JsonText& raw(std::string_view json);

    // Where the text stands, to come back to when what follows is dropped.
    struct Mark {
        size_t size;
        bool comma;
    };
    Mark mark() const { return {used_, comma_}; }
    void backTo(Mark m) {
        used_ = m.size;
        comma_ = m.comma;
    }

    std::string_view text() const { return {out_.data(), used_}; }
    std::string take() {
        out_.resize(used_);
        used_ = 0;
        return std::move(out_);
    }

private:
    // The text is written through a cursor into room made beforehand: a
    // response is some thousands of small pieces, and a string's own
    // appends check and grow for each one.
    char* room(size_t bytes) {
        if (out_.size() - used_ < bytes) grow(bytes);
        return out_.data() + used_;
    }
    void grow(size_t bytes);
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view s);

    JsonText& open(char c);
    JsonText& close(char c);
    void separate() {
        if (comma_) put(',');
        comma_ = true;
    }
    void escapedUtf8(std::string_view text);
    JsonText& anyKey(std::string_view utf8);

    std::string out_;  // out_.size() is the room made so far; the text is its first used_ bytes
    size_t used_ = 0;
    bool comma_ = false;  // a value stands before the next one
};

}  // namespace axe::app
