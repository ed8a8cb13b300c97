#include <gtest/gtest.h>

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
