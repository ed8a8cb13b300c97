#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/latin1.h"
#include "axe/text.h"

namespace axe {
namespace {

TEST(Text, KeepsAtMostNMinusOneCharacters) {
    Text<3> t = "0123";
    EXPECT_EQ(t.view(), "01");
    t = "";
    EXPECT_EQ(t.view(), "");
    Text<5> e = "EMPRESA";
    EXPECT_EQ(e.view(), "EMPR");
}

TEST(Text, FixedTextIsPaddedToItsLength) {
    FixedText<4> f = "ab";
    EXPECT_EQ(f.view(), "ab  ");
    f = "abcdef";
    EXPECT_EQ(f.view(), "abcd");
    FixedText<32> sep;
    EXPECT_EQ(sep.view(), std::string(32, ' '));
}

TEST(Text, ComparisonsIgnoreTrailingBlanks) {
    Text<11> t = "P   ";
    EXPECT_TRUE(t == "P");
    EXPECT_TRUE(t == "P      ");
    EXPECT_FALSE(t == " P");
    EXPECT_EQ(t.folded(), "P");
    EXPECT_EQ(compareBlankPadded("", "   "), 0);
    EXPECT_GT(compareBlankPadded("A", ""), 0);
    EXPECT_LT(compareBlankPadded("", "A"), 0);
}

TEST(Text, SelfAssignmentAndLatin1UpperCase) {
    Text<10> t = "abcdef";
    t = t.view().substr(2);
    EXPECT_EQ(t.view(), "cdef");
    Text<4> n = "\xf1";  // ñ
    EXPECT_EQ(n.folded(), "\xd1");
}

// A byte that is no UTF-8 is found wherever it stands, an ASCII run
// being passed over a word at a time: at every place of texts of 1 to 40
// bytes, alone, after a valid two-byte character, or cut short at the end.
TEST(Utf8, AnInvalidByteIsFoundAtEveryPlace) {
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            text[at] = '\xff';
            EXPECT_EQ(invalidUtf8At(text), std::optional<size_t>(at)) << length << " " << at;
            text[at] = 'a';
            if (at + 2 <= length) {
                text.replace(at, 2, "\xc3\xb1");  // ñ
                EXPECT_EQ(invalidUtf8At(text), std::nullopt) << length << " " << at;
                if (at + 2 < length) {
                    text[at + 2] = '\x80';  // a continuation byte with nothing to continue
                    EXPECT_EQ(invalidUtf8At(text), std::optional<size_t>(at + 2)) << length << " " << at;
                }
            } else {
                text[at] = '\xc3';  // cut short
                EXPECT_EQ(invalidUtf8At(text), std::optional<size_t>(at)) << length << " " << at;
            }
        }
    }
}

}  // namespace
}  // namespace axe

// A search folds case and the accents of Latin-1 letters, and nothing
// else: the result stays UTF-8 and other characters are as they were.
TEST(SearchFold, CaseAndAccentsFoldOtherCharactersStay) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ram\u00edrez", "ramirez"},
        {"RAM\u00cdREZ", "ramirez"},
        {"\u00c1ngela L\u00f3pez", "angela lopez"},
        {"Pe\u00f1a \u00d1u\u00f1ez", "pena nunez"},
        {"G\u00fcell \u00c7a\u00ff", "guell cay"},
        {"E001-\u00df\u00e6", "e001-\u00df\u00e6"},  // no plain letter: kept
        {"\u20ac 5", "\u20ac 5"},                    // beyond Latin-1: kept
        {"", ""},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(axe::searchFold(text), folded) << text;
    // The pairs a database translates with map the same letters.
    const auto& [from, to] = axe::searchFoldPairs();
    EXPECT_EQ(axe::searchFold(from), to);
}
