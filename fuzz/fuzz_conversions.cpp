// Number conversion, amount text and the Latin-1 boundary on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/common.h"
#include "support/convert.h"
#include "support/latin1.h"
#include "support/real_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const double v = axe::textToNumber(in);
    (void)axe::textToLong(in);
    (void)axe::textToByte(in);
    if (axe::amountText(v).size() > 21) std::abort();
    (void)axe::realText(v);

    // Latin-1 -> UTF-8 -> Latin-1 is the identity; any UTF-8 input maps to
    // Latin-1 without failing in the lenient form.
    const std::string utf8 = axe::latin1ToUtf8(in);
    const auto back = axe::utf8ToLatin1Strict(utf8);
    if (!back || *back != in) std::abort();
    (void)axe::utf8ToLatin1(in);

    // The literal is always one complete quoted text.
    const std::string lit = axe::sqlLiteral(in);
    if (lit.size() < 2 || lit.front() != '\'' || lit.back() != '\'') std::abort();
    for (size_t i = 1; i + 1 < lit.size(); ++i) {
        if (lit[i] == '\'') {
            if (i + 2 >= lit.size() || lit[i + 1] != '\'') std::abort();
            ++i;
        }
    }
    return 0;
}
