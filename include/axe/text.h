// Fixed-size text fields of the payroll records and the working storage.
//
// BasicText<N, false> is "text n": N bytes, NUL-terminated, at most N - 1
// characters; a longer value is cut on assignment.
// BasicText<N + 1, true> is "fixed text n": always exactly n characters,
// padded with blanks on the right (plus the NUL that makes it a C string).
// Comparisons ignore trailing blanks. Contents are Latin-1 bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace axe {

// Trailing blanks removed; the view points into the argument.
constexpr std::string_view rtrim(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Compares as the payroll host does: the shorter text padded with blanks.
constexpr int compareBlankPadded(std::string_view a, std::string_view b) {
    a = rtrim(a);
    b = rtrim(b);
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // What is left of the longer one is compared with blanks.
    std::string_view rest = a.size() > b.size() ? a.substr(n) : b.substr(n);
    const int sign = a.size() > b.size() ? 1 : -1;
    for (char c : rest) {
        const auto uc = static_cast<unsigned char>(c);
        if (uc != ' ') return uc > ' ' ? sign : -sign;
    }
    return 0;
}

// Upper-cases ASCII letters and the Latin-1 letters that have an upper-case
// form in Latin-1 (0xE0-0xFE except 0xF7).
inline std::string upperLatin1(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') {
            c = static_cast<char>(u - 32);
        } else if (u >= 0xE0 && u <= 0xFE && u != 0xF7) {
            c = static_cast<char>(u - 32);
        }
    }
    return out;
}

template <size_t N, bool Padded = false>
class BasicText {
    static_assert(N >= 1, "a text field needs room for its terminator");

public:
    // Characters the field holds at most.
    static constexpr size_t capacity = N - 1;

    BasicText() { clear(); }
    BasicText(std::string_view s) { assign(s); }  // NOLINT: assignment from text is the normal use
    BasicText(const char* s) { assign(std::string_view(s)); }  // NOLINT

    BasicText& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    BasicText& operator=(const char* s) {
        assign(std::string_view(s));
        return *this;
    }
    BasicText& operator=(const std::string& s) {
        assign(std::string_view(s));
        return *this;
    }
    template <size_t M, bool P>
    BasicText& operator=(const BasicText<M, P>& other) {
        assign(other.view());
        return *this;
    }

    // Cuts the value to the capacity; memmove so that a field may be
    // assigned a view of itself.
    void assign(std::string_view s) {
        size_t n = s.size() < capacity ? s.size() : capacity;
        if (n > 0) {  // an empty view may have no data pointer at all
            // A NUL inside the value ends the text, as it would in the host.
            if (const void* z = std::memchr(s.data(), '\0', n)) {
                n = static_cast<size_t>(static_cast<const char*>(z) - s.data());
            }
            std::memmove(buf_, s.data(), n);
        }
        if constexpr (Padded) {
            std::memset(buf_ + n, ' ', capacity - n);
            buf_[capacity] = '\0';
        } else {
            buf_[n] = '\0';
        }
    }

    // Empty text; a fixed text becomes all blanks.
    void clear() { assign(std::string_view()); }

    std::string_view view() const { return std::string_view(buf_, std::strlen(buf_)); }
    std::string_view trimmed() const { return rtrim(view()); }
    std::string str() const { return std::string(view()); }
    const char* c_str() const { return buf_; }
    bool blank() const { return trimmed().empty(); }

    // Trailing blanks removed, then upper-cased: the folded letter test form.
    std::string folded() const { return upperLatin1(trimmed()); }

    friend bool operator==(const BasicText& a, std::string_view b) {
        return compareBlankPadded(a.view(), b) == 0;
    }
    template <size_t M, bool P>
    friend bool operator==(const BasicText& a, const BasicText<M, P>& b) {
        return compareBlankPadded(a.view(), b.view()) == 0;
    }

private:
    char buf_[N];
};

template <size_t N>
using Text = BasicText<N, false>;

template <size_t N>
using FixedText = BasicText<N + 1, true>;

}  // namespace axe
