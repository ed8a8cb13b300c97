#include <gtest/gtest.h>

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
