/*
 * Checks how the text answers of the parameter catalogue become values: numbers, bytes,
 * hundredths, or short texts compared with a letter. The conversions are tried first on bare text,
 * against a table and against std::from_chars as the reference. The catalogue tests then put an
 * answer into a MemoryHost with setParam and read it back through a Ctx bound to that host, so an
 * answer must be set before the read that expects it. The host's journal records each read, and
 * the last test uses it to check the arguments as well as the value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "host/memory_host.h"
#include "core/catalogue.h"
#include "support/convert.h"

namespace axe {
namespace {

// The three columns are linked: the whole number is the value cut toward zero and held within
// int32_t, and the byte is the low eight bits of that whole number. So -12.75 gives -12 and then
// 256 - 12 = 244, and 99999999999 gives the int32_t maximum, whose low byte is 255.
TEST(Conversion, TextToNumbers) {
    struct Case {
        const char* text;
        double number;
        int32_t whole;
        uint8_t byte;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"0", 0, 0, 0},
        {"1", 1, 1, 1},
        {"  42", 42, 42, 42},
        {"42  ", 42, 42, 42},
        {"+7", 7, 7, 7},
        {"-1", -1, -1, 255},
        {"256", 256, 256, 0},
        {"257", 257, 257, 1},
        {"12.75", 12.75, 12, 12},
        {"-12.75", -12.75, -12, 244},
        {".5", 0.5, 0, 0},
        {"5.", 5, 5, 5},
        {"1,5", 1, 1, 1},  // no locale: the comma ends the number
        {"3e5", 3, 3, 3},  // no exponent
        {"12abc", 12, 12, 12},
        {"- 3", 0, 0, 0},
        {"\t3", 0, 0, 0},  // only blanks are skipped
        {"99999999999", 99999999999.0, std::numeric_limits<int32_t>::max(), 255},
        {"-99999999999", -99999999999.0, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(textToNumber(c.text), c.number) << '"' << c.text << '"';
        EXPECT_EQ(textToLong(c.text), c.whole) << '"' << c.text << '"';
        EXPECT_EQ(textToByte(c.text), c.byte) << '"' << c.text << '"';
    }
    // Out-of-range text stops at the largest finite double of its sign and never becomes infinity,
    // so later arithmetic keeps a finite operand.
    EXPECT_EQ(textToNumber(std::string(400, '9')), std::numeric_limits<double>::max());
    EXPECT_EQ(textToNumber("-" + std::string(400, '9') + ".5"), -std::numeric_limits<double>::max());
    EXPECT_EQ(textToNumber("0." + std::string(400, '0') + "1"), 0.0);  // underflow is 0
    EXPECT_EQ(textToLong("0." + std::string(400, '0') + "1"), 0);
    EXPECT_EQ(textToNumber("000." + std::string(400, '0') + "1"), 0.0);
    EXPECT_DOUBLE_EQ(textToHundredths("250"), 2.5);
    EXPECT_DOUBLE_EQ(textToHundredths("5000"), 50);
}

// Short texts are read without the general conversion; every text must
// still read as the general conversion reads its digits, to the last bit.
TEST(Conversion, ReadsEveryTextAsTheGeneralConversionDoes) {
    // The reference takes the sign apart from the digits and puts it on last. Text with no digit
    // at all is +0.0 even when negative, so "-" must not read as -0.0, while "-0" must.
    const auto general = [](std::string digits, bool negative) {
        if (digits.empty() || digits == ".") return 0.0;
        if (digits.front() == '.') digits.insert(digits.begin(), '0');
        double v = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
        return negative ? -v : v;
    };
    std::mt19937_64 rng(20261226);
    // Comparing bits instead of values tells -0.0 from 0.0 and allows no rounding difference. The
    // ASSERT leaves only this lambda, so the loops below go on after a mismatch.
    const auto check = [&](const std::string& digits, bool negative) {
        const std::string text = (negative ? "-" : "") + digits;
        const double got = textToNumber(text), want = general(digits, negative);
        ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << '"' << text << '"';
    };
    // Around where the exact reading stops: 2^53, 19 significant digits,
    // 22 decimals, leading zeros that count for nothing.
    for (const char* t : {"9007199254740992", "9007199254740993", "9007199254740991.5", "1234567890123456789",
                          "12345678901234567890", "0.0000000000000000000001", "0.00000000000000000000001",
                          "0000000000000000000000000000012.5", "4503599627370497.5", "0.1", "0.3", "2.345",
                          "123456789012.345678", "5.", ".", "0.", "-0"}) {
        check(t, false);
        check(t, true);
    }
    // Up to 20 whole digits and 24 decimals fall on both sides of the limits of 19 digits and 22
    // decimals. With no decimals the point is still written one time in four, which yields texts
    // such as "5." and ".".
    for (int i = 0; i < 200000; ++i) {
        std::string digits;
        const int whole = static_cast<int>(rng() % 21), decimals = static_cast<int>(rng() % 25);
        for (int d = 0; d < whole; ++d) digits += static_cast<char>('0' + rng() % 10);
        if (decimals > 0 || rng() % 4 == 0) digits += '.';
        for (int d = 0; d < decimals; ++d) digits += static_cast<char>('0' + rng() % 10);
        check(digits, rng() % 2 == 0);
        // The texts of stored values: the shortest that reads back as a double.
        char buf[400];
        // A 53-bit integer scaled by 2^-60 to 2^19 fills the whole mantissa, and its longest plain
        // decimal form stays far below the 400 characters of the buffer.
        const double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 60);
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        check(std::string(buf, res.ptr), false);
    }
}

TEST(Catalogue, NamesAndFifthArgument) {
    // The set counts distinct names, so adding or removing a parameter changes the 18, while two
    // entries that share a name count once.
    std::set<std::string_view> names;
    for (const ParamDef* p : kCatalogue) names.insert(p->name);
    EXPECT_EQ(names.size(), 18u);
    // The three currency-cap names are read with the fifth argument omitted.
    for (const ParamDef* p : kCatalogue) {
        const bool currency = p->name == "AXE:TopeOtraMoneda" || p->name == "AXE:TopeMND_PATRON" ||
                              p->name == "AXE:TopeMND_PAGO";
        EXPECT_EQ(p->fifth, !currency) << p->name;
    }
    // The lookup must return the catalogue's own object, not a copy, and it keeps case even where
    // the letter tests fold it.
    EXPECT_EQ(findParam("AXE:MNJ_TOPE"), &param::MNJ_TOPE);
    EXPECT_EQ(findParam("axe:mnj_tope"), nullptr);
}

// Each letter test of the catalogue with the answers that matter: the field
// size cuts the answer, then the exact or folded test decides.
TEST(Catalogue, LetterTestsAfterStoring) {
    MemoryHost host;
    Ctx ctx{host};
    struct Case {
        const ParamDef* p;
        const char* answer;
        const char* letter;
        bool matches;
    };
    // Trailing blanks do not count but leading ones do: "P   " equals "P", while " S" cut to one
    // character leaves a blank. Cutting can also create a match, as "SI" becomes "S" in a text 2
    // but "JJ" stays whole in a text 5.
    const Case cases[] = {
        {&param::MNJ_TOPE, "S", "S", true},
        {&param::MNJ_TOPE, "s", "S", true},
        {&param::MNJ_TOPE, "SI", "S", true},  // text 2 keeps the S
        {&param::MNJ_TOPE, "p", "P", true},
        {&param::MNJ_TOPE, " S", "S", false},
        {&param::MNJ_TOPE, "", "S", false},
        {&param::MNJ_TVIDA, "S", "S", true},
        {&param::MNJ_TVIDA, "s", "S", false},  // exact: case-sensitive
        {&param::MNJ_TVIDA, "SI", "S", true},
        {&param::MNJ_TVIDA, "N", "S", false},
        {&param::MNJ_ANO, "s", "S", false},
        {&param::MNJ_SALMIN, "Si", "S", true},
        {&param::TP_SALMIN, "EMPRESA", "E", true},
        {&param::TP_SALMIN, "e", "E", true},
        {&param::TP_VAL_SALARIO, "PORCENTAJE", "P", false},  // fits text 11 whole
        {&param::TP_VAL_SALARIO, "P   ", "P", true},
        {&param::TP_VAL_SALARIO, "h", "H", true},
        {&param::TP_VAL_SALARIO, " P", "P", false},
        {&param::TPCLD, "j", "J", true},
        {&param::TPCLD, "JJ", "J", false},
        {&param::AgrAuxilios, "", "", true},
        {&param::AgrAuxilios, "   ", "", true},
        {&param::AgrAuxilios, "n", "N", true},
        {&param::AgrAuxilios, "NO", "N", false},
        {&param::AgrAuxilios, " N", "N", false},
        {&param::TipoCuota, "a", "A", true},
    };
    for (const Case& c : cases) {
        host.setParam("C1", std::string(c.p->name), c.answer);
        bool got = false;
        const std::string_view name = c.p->name;
        // The size is a template argument, so the field is chosen here by name. A parameter added
        // to the table without a branch of its own is read into a text 21 with the folded test,
        // and only the text 2 branch looks at the exact or folded setting.
        if (name == "AXE:MNJ_TOPE" || name == "AXE:MNJ_TVIDA" || name == "AXE:MNJ_ANO" ||
            name == "AXE:MNJ_SALMIN" || name == "AXE:TP_SALMIN") {
            Text<2> f;
            readText(ctx, *c.p, "C1", f);
            got = c.p->test == LetterTest::Exact ? exactIs(f, c.letter) : foldedIs(f, c.letter);
        } else if (name == "AXE:TP_VAL_SALARIO") {
            Text<11> f;
            readText(ctx, *c.p, "C1", f);
            got = foldedIs(f, c.letter);
        } else if (name == "AXE:TPCLD" || name == "AXE:TipoCuota") {
            Text<5> f;
            readText(ctx, *c.p, "C1", f);
            got = foldedIs(f, c.letter);
        } else {
            Text<21> f;
            readText(ctx, *c.p, "C1", f);
            got = foldedIs(f, c.letter);
        }
        EXPECT_EQ(got, c.matches) << c.p->name << " answered \"" << c.answer << '"';
    }
}

TEST(Catalogue, ConversionsOfNumericAnswers) {
    MemoryHost host;
    Ctx ctx{host};
    host.setParam("C1", "AXE:Debug", "256");
    host.setParam("C1", "AXE:FactorPag", "5000");
    host.setParam("C1", "AXE:TOPE_DESDE", "250");
    host.setParam("C1", "AXE:DIAS_ANO", "365.9");
    // A byte keeps the value modulo 256, so an answer of 256 reads as 0, just like a switch that
    // is off.
    EXPECT_EQ(readByte(ctx, param::Debug, "C1"), 0);
    EXPECT_DOUBLE_EQ(readHundredths(ctx, param::FactorPag, "C1"), 50);
    EXPECT_DOUBLE_EQ(readHundredths(ctx, param::TOPE_DESDE, "C1"), 2.5);
    EXPECT_EQ(readWhole(ctx, param::DIAS_ANO, "C1"), 365);
    // Every read is name, "No", "No", concept, and 0 unless omitted.
    ASSERT_EQ(host.journal().params.size(), 4u);
    for (const auto& c : host.journal().params) {
        EXPECT_EQ(c.text1, "No");
        EXPECT_EQ(c.text2, "No");
        EXPECT_EQ(c.conceptCode, "C1");
        EXPECT_EQ(c.fifth, std::optional<uint8_t>(0));
    }
    (void)readByte(ctx, param::TopeOtraMoneda, "C1");
    EXPECT_EQ(host.journal().params.back().fifth, std::nullopt);
}

}  // namespace
}  // namespace axe
