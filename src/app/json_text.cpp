#include "app/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/latin1.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace axe::app {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The high bit of each of the 8 bytes in `x` that is past ASCII, below
// 0x20, a quote or a backslash: a whole word tested at once (the texts are
// mostly plain runs: lines, SQL, keys). A borrow can mark a byte above a
// marked one too, never one below, so the lowest mark is exact.
uint64_t notPlainMarks(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | zeroByte(x ^ (kOnes * '"')) |
           zeroByte(x ^ (kOnes * '\\'));
}

uint64_t word8(const unsigned char* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// The position in the word of its lowest marked byte (little-endian).
size_t firstMarked(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
    } else {
        return static_cast<size_t>(__builtin_clzll(marks)) / 8;
    }
}

// The length of the run of bytes from `i` that go out as they are. The
// last bytes are read as one block overlapping the ones before it, not one
// by one: most texts are short (keys, codes), and their ends were most of
// the scan.
size_t plainRun(const unsigned char* p, size_t i, size_t n) {
    const unsigned char* s = p + i;
    const size_t len = n - i;
#if defined(__SSE2__)
    if (len >= 16) {
        // 16 bytes at a time: a byte past ASCII is negative as a signed
        // byte, so one signed compare finds it with the control characters.
        const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        const auto marks = [&](size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(x, below),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
            return static_cast<unsigned>(_mm_movemask_epi8(odd));
        };
        size_t j = 0;
        for (; j + 16 <= len; j += 16) {
            const unsigned m = marks(j);
            if (m != 0) return j + static_cast<size_t>(__builtin_ctz(m));
        }
        if (j == len) return len;
        // The last 16 bytes: those before j are plain, so the first mark
        // is at j or after.
        const unsigned m = marks(len - 16);
        return m == 0 ? len : len - 16 + static_cast<size_t>(__builtin_ctz(m));
    }
#else
    size_t j = 0;
    for (; j + 8 <= len; j += 8) {
        const uint64_t m = notPlainMarks(word8(s + j));
        if (m != 0) return j + firstMarked(m);
    }
    if (j == len) return len;
    if (len >= 8) {
        const uint64_t m = notPlainMarks(word8(s + len - 8));
        return m == 0 ? len : len - 8 + firstMarked(m);
    }
#endif
    if (len >= 8) {
        const uint64_t m = notPlainMarks(word8(s));
        if (m != 0) return firstMarked(m);
        const uint64_t last = notPlainMarks(word8(s + len - 8));
        return last == 0 ? len : len - 8 + firstMarked(last);
    }
    // Fewer than 8: a word of them, the rest of it blanks (plain).
    uint64_t w = 0x2020202020202020u;
    if (len != 0) std::memcpy(&w, s, len);
    const uint64_t m = notPlainMarks(w);
    return m == 0 ? len : firstMarked(m);
}

// An ASCII byte that needs an escape, as the JSON library writes it; at
// most 6 bytes.
char* escape(char* w, unsigned char c) {
    const auto two = [&](char e) {
        w[0] = '\\';
        w[1] = e;
        return w + 2;
    };
    switch (c) {
        case '\b': return two('b');
        case '\t': return two('t');
        case '\n': return two('n');
        case '\f': return two('f');
        case '\r': return two('r');
        case '"': return two('"');
        case '\\': return two('\\');
        default: break;
    }
    std::memcpy(w, "\\u00", 4);
    w[4] = kHex[c >> 4];
    w[5] = kHex[c & 0x0F];
    return w + 6;
}

// The n bytes at p as a JSON string from w, quotes included: plain runs
// copied, ASCII escaped, and at each byte past ASCII `wide(w, i)` writes
// what stands at i (at most 6 bytes a byte), moves both on and says
// whether it could: nullptr when not. Room for 6 bytes a byte and the
// quotes is made by the caller.
template <typename Wide>
char* quoted(char* w, const unsigned char* p, size_t n, Wide wide) {
    *w++ = '"';
    for (size_t i = 0; i < n;) {
        const size_t run = plainRun(p, i, n);
        if (run != 0) std::memcpy(w, p + i, run);
        w += run;
        i += run;
        if (i == n) break;
        if (p[i] < 0x80) {
            w = escape(w, p[i++]);
        } else if (!wide(w, i)) {
            return nullptr;
        }
    }
    *w++ = '"';
    return w;
}

}  // namespace

void JsonText::grow(size_t bytes) {
    // Room made a kilobyte at a time, within the capacity reserved at the
    // start: a resize writes zeros over what it adds, so adding far more
    // than is written would cost more than the writing.
    constexpr size_t kStep = 1024;
    out_.resize(used_ + std::max(bytes, kStep));
}

void JsonText::put(std::string_view s) {
    if (s.empty()) return;  // its data may be null
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
}

JsonText& JsonText::open(char c) {
    separate();
    put(c);
    comma_ = false;
    return *this;
}

JsonText& JsonText::close(char c) {
    put(c);
    comma_ = true;
    return *this;
}

JsonText& JsonText::anyKey(std::string_view utf8Key) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8Key.data());
    const size_t n = utf8Key.size();
    // A field's name: plain, written at once with its quotes and colon.
    if (plainRun(p, 0, n) == n) return plainKey(utf8Key);
    separate();
    escapedUtf8(utf8Key);
    put(':');
    comma_ = false;
    return *this;
}

void JsonText::escapedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Most texts (keys, codes, SQL) go out as they are: one scan, one copy.
    const size_t plain = plainRun(p, 0, n);
    if (plain == n) {
        char* w = room(n + 2);
        *w++ = '"';
        if (n != 0) std::memcpy(w, p, n);
        w[n] = '"';
        used_ += n + 2;
        return;
    }
    // Each sequence past ASCII checked where it is met and copied whole,
    // so that the plain runs go on after it.
    char* const first = room(6 * n + 2);
    char* const w = quoted(first, p, n, [&](char*& at, size_t& i) {
        const size_t bytes = utf8SequenceAt(text, i);
        if (bytes == 0) return false;
        std::memcpy(at, p + i, bytes);
        at += bytes;
        i += bytes;
        return true;
    });
    if (w == nullptr) {
        // Bytes that are no UTF-8 (a text echoed from outside) go out as
        // U+FFFD, as the service has always printed them.
        put(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    used_ += static_cast<size_t>(w - first);
}

JsonText& JsonText::utf8(std::string_view text) {
    separate();
    escapedUtf8(text);
    return *this;
}

JsonText& JsonText::latin1(std::string_view text) {
    separate();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (plainRun(p, 0, n) == n) {
        // Codes, SQL, answers: mostly plain, copied at once.
        char* w = room(n + 2);
        *w++ = '"';
        if (n != 0) std::memcpy(w, p, n);
        w[n] = '"';
        used_ += n + 2;
        return *this;
    }
    char* const first = room(6 * n + 2);
    char* w = quoted(first, p, n, [&](char*& at, size_t& i) {
        const unsigned char c = p[i++];
        *at++ = static_cast<char>(0xC0 | (c >> 6));
        *at++ = static_cast<char>(0x80 | (c & 0x3F));
        return true;
    });
    used_ += static_cast<size_t>(w - first);
    return *this;
}

JsonText& JsonText::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        put("null");
        return *this;
    }
    // A whole number below 10^15 the library prints as its digits and
    // ".0" (amounts mostly are): written so at once.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        if (value == 0) {
            put(std::signbit(value) ? std::string_view("-0.0") : std::string_view("0.0"));
            return *this;
        }
        constexpr size_t kDigits = 24;
        char* first = room(kDigits);
        auto [end, ec] = std::to_chars(first, first + kDigits, static_cast<int64_t>(value));
        (void)ec;  // 17 bytes at most
        *end++ = '.';
        *end++ = '0';
        used_ += static_cast<size_t>(end - first);
        return *this;
    }
    // The library's own conversion, so that every digit is what it prints.
    constexpr size_t kMost = 64;
    char* first = room(kMost);
    char* end = nlohmann::detail::to_chars(first, first + kMost, value);
    used_ += static_cast<size_t>(end - first);
    return *this;
}

JsonText& JsonText::integer(int64_t value) {
    separate();
    constexpr size_t kMost = 24;
    char* first = room(kMost);
    const auto [end, ec] = std::to_chars(first, first + kMost, value);
    (void)ec;
    used_ += static_cast<size_t>(end - first);
    return *this;
}

JsonText& JsonText::boolean(bool value) {
    separate();
    put(value ? std::string_view("true") : std::string_view("false"));
    return *this;
}

JsonText& JsonText::null() {
    separate();
    put("null");
    return *this;
}

bool JsonText::plain(std::string_view utf8) {
    return plainRun(reinterpret_cast<const unsigned char*>(utf8.data()), 0, utf8.size()) == utf8.size();
}

JsonText& JsonText::raw(std::string_view json) {
    separate();
    put(json);
    return *this;
}

}  // namespace axe::app
