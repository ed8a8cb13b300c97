/*
 * Pins the texts and host calls that the rules share: amounts, plain numbers, dates, message and
 * trace lines, and the box shown for a failed statement. The number formats are checked against
 * fixed examples and then against slower reference conversions over many generated values, with
 * fixed seeds for the generators. The line and box tests work on a MemoryHost and a Ctx built on
 * it, call the channel functions directly and look at what the host recorded.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/channel.h"
#include "host/memory_host.h"
#include "support/calendar.h"

namespace axe {
namespace {

// Rounding works on the shortest decimal text of the value, not on its binary value. 1.005 is
// stored slightly below the half, yet its text ends in 5 and so it becomes 1.01.
TEST(AmountText, FormatsAsMessageLinesShowIt) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1000, "1,000.00"},
        {999.996, "1,000.00"},
        {12.3, "12.30"},
        {-5, "-5.00"},
        {2.345, "2.35"},  // halfway as written rounds away from zero
        {-2.345, "-2.35"},
        {0.125, "0.13"},
        {1.005, "1.01"},
        {0.5, "0.50"},
        {0, "0.00"},
        {-0.0, "0.00"},
        {-0.004, "0.00"},  // never "-0.00"
        {-0.005, "-0.01"},
        {999, "999.00"},
        {1234567.891, "1,234,567.89"},
        {-1234567.891, "-1,234,567.89"},
        {2000000, "2,000,000.00"},
        {12345678901234.5, "12,345,678,901,234.50"},  // exactly 21 characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(amountText(c.value), c.text) << c.value;
    }
}

// The field is 21 characters wide, sign and commas included. 999,999,999,999,999.00 needs 22, and
// so does the negative value with one digit less, because of its sign.
TEST(AmountText, ValuesThatDoNotFitShowAsHashes) {
    const std::string hashes(21, '#');
    EXPECT_EQ(amountText(999999999999999.0), hashes);  // 22 characters
    EXPECT_EQ(amountText(-99999999999999.99), hashes);
    EXPECT_EQ(amountText(std::numeric_limits<double>::infinity()), hashes);
    EXPECT_EQ(amountText(-std::numeric_limits<double>::infinity()), hashes);
    EXPECT_EQ(amountText(std::nan("")), hashes);
    EXPECT_EQ(amountText(std::numeric_limits<double>::max()), hashes);
}

// The amount as the plain string arithmetic of its definition gives it:
// the reference the formatting built in place must agree with.
std::string amountByStrings(double value) {
    const std::string overflow(21, '#');
    if (!std::isfinite(value)) return overflow;
    // Fixed notation writes out every digit. The largest double has 309 of them and the smallest
    // needs 326 characters, so a buffer of ordinary number length would not do.
    char buf[400];
    // The sign is left out here and put back at the end, so that the carry and the commas only
    // have digits to deal with.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
    std::string text(buf, res.ptr), intPart = text, frac;
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        intPart = text.substr(0, dot);
        frac = text.substr(dot + 1);
    }
    // The third decimal alone decides the rounding, and it has to be read before the resize below
    // drops it.
    bool carry = frac.size() > 2 && frac[2] >= '5';
    frac.resize(2, '0');
    if (carry) {
        std::string digits = intPart + frac;
        // The carry runs leftwards through the nines. For 999.996 the digits 99999 turn into 00000
        // and the leftover carry puts a 1 in front, which splits into 1000 and 00.
        for (int i = static_cast<int>(digits.size()) - 1; i >= 0 && carry; --i) {
            carry = digits[i] == '9';
            digits[i] = carry ? '0' : static_cast<char>(digits[i] + 1);
        }
        if (carry) digits.insert(0, 1, '1');
        intPart = digits.substr(0, digits.size() - 2);
        frac = digits.substr(digits.size() - 2);
    }
    std::string grouped;
    for (size_t i = 0; i < intPart.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is before the 2 and before the 5.
        if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
        grouped += intPart[i];
    }
    // The sign depends on the rounded digits: -0.004 rounds to 0.00 and loses it, while -0.005
    // becomes -0.01 and keeps it.
    const bool zero = intPart == "0" && frac == "00";
    const std::string out = (std::signbit(value) && !zero ? "-" : "") + grouped + "." + frac;
    return out.size() > 21 ? overflow : out;
}

TEST(AmountText, AgreesWithItsDefinitionOverEveryMagnitude) {
    std::mt19937_64 rng(2026);
    std::uniform_int_distribution<int> exponent(-6, 16);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    for (int i = 0; i < 20000; ++i) {
        double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        // Every third one on a halfway or a run of nines, where carries are.
        if (i % 3 == 0) v = std::round(v * 1000) / 1000 + (i % 2 ? 0.005 : 0.995);
        // Replaces the value with one just below a power of ten. 1000 - 0.005 is 999.995, where
        // the carry has to run through every digit and add a new one. The largest powers also
        // reach the overflow text.
        if (i % 7 == 0) v = std::pow(10.0, exponent(rng) + 3) - 0.005;
        ASSERT_EQ(amountText(v), amountByStrings(v)) << v;
    }
}

// Values with a short decimal text (whole cents, up to 9 decimals) take a
// shorter road than other values; both texts must be what the general
// conversion gives, at the edges of that road too (its bounds, neighbours
// one bit away, decimals that do not read back exactly).
TEST(RealText, ShortDecimalsAgreeWithTheGeneralConversion) {
    // The reference: the shortest fixed text that reads back as the same double, with no special
    // road for short decimals.
    const auto general = [](double v) {
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    };
    std::vector<double> values = {0.01, 0.05, 0.1, 0.5, 0.99, 1, 7.5, 10, 100.1, 1100.25, 2500000,
                                  2500000.5, 123456789012.34, 999999999999.99, 9999999999999.99,
                                  1e13, 1e13 + 0.5, 1e15, 0.1 + 0.2, 1.005, 2.675, 1e-7, 4503599627370495.5};
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int64_t> cents(0, 1'000'000'000'000'000);
    std::uniform_int_distribution<int> digits(0, 15);
    std::uniform_int_distribution<int> decimals(0, 11);
    std::uniform_real_distribution<double> rate(0.00001, 10000);
    for (int i = 0; i < 20000; ++i) {
        // Dividing by a random power of ten spreads the whole numbers over all magnitudes, and the
        // division by 100 then turns them into amounts in cents.
        const double v = static_cast<double>(cents(rng) / static_cast<int64_t>(std::pow(10, digits(rng)))) / 100;
        // Up to 11 decimals (the short road takes 9), and an installment
        // converted at a rate, as the stored rows keep them.
        const double d = static_cast<double>(cents(rng) / static_cast<int64_t>(std::pow(10, digits(rng)))) /
                         std::pow(10, decimals(rng));
        // A whole number times 0.00025 has at most five decimals when written exactly, but the
        // product in binary may be slightly off that decimal.
        const double converted = std::round(rate(rng) * 1000) * 0.00025;
        for (const double x : {v, d, converted}) {
            values.push_back(x);
            // The doubles directly below and above look almost like a short decimal but need a
            // longer text. A short road that accepted them would print the neighbour's value.
            values.push_back(std::nextafter(x, 0.0));
            values.push_back(std::nextafter(x, 1e300));
        }
    }
    for (const double x : {0.00025, 19.66725, 0.123456789, 0.1234567891, 99999999999999.9, 999999999999999.0,
                           1e-9, 1e-10, 123456.000001}) {
        values.push_back(x);
    }
    for (const double magnitude : values) {
        for (const double v : {magnitude, -magnitude}) {
            // The reference writes negative zero as -0, whereas realText drops the sign, so zero
            // cannot be compared this way.
            if (v == 0) continue;
            ASSERT_EQ(realText(v), general(v)) << v;
            ASSERT_EQ(amountText(v), amountByStrings(v)) << v;
        }
    }
}

// The year is padded to four digits and simply grows longer from 10000 on. February uses day 28,
// which exists in every year.
TEST(IsoDate, EveryYearOfTheCalendarAndPastIt) {
    for (const int64_t year : {1, 9, 10, 99, 100, 999, 1000, 1969, 2026, 9999, 10000, 12345}) {
        for (const int month : {1, 2, 9, 10, 12}) {
            const auto day = static_cast<int32_t>(dayNumber(year, month, month == 2 ? 28 : 30));
            char want[40];
            std::snprintf(want, sizeof want, "%04lld-%02d-%02d", static_cast<long long>(year), month,
                          month == 2 ? 28 : 30);
            EXPECT_EQ(isoDate(day), want);
        }
    }
    // Day number 0 stands for no date and gives an empty text.
    EXPECT_EQ(isoDate(0), "");
}

// Unlike amounts, these texts have no commas and no fixed decimals: 200 stays 200, and a fraction
// gets as many digits as it takes to read the same double back.
TEST(PlainText, TraceLinesUseShortestDecimalText) {
    EXPECT_EQ(realText(0.5), "0.5");
    EXPECT_EQ(realText(200), "200");
    EXPECT_EQ(realText(-0.0), "0");
    EXPECT_EQ(realText(1100.25), "1100.25");
    EXPECT_EQ(realText(184.0 / 365.0), "0.5041095890410959");
    EXPECT_EQ(plainWhole(2026), "2026");
    EXPECT_EQ(plainWhole(-14), "-14");
}

class ChannelTest : public ::testing::Test {
protected:
    MemoryHost host;
    // Ctx is built from the host, so the host has to be declared before it: members are
    // initialised in the order of their declaration.
    Ctx ctx{host};
};

TEST_F(ChannelTest, LineIsCutAfter1500Characters) {
    // The text is 1501 characters long, so b is the last one that fits and c is lost.
    writeLine(ctx, std::string(1499, 'a') + "bc");
    ASSERT_EQ(host.rawLines.size(), 1u);
    EXPECT_EQ(host.rawLines[0], std::string(1499, 'a') + "b");
    writeLine(ctx, "  corta  ");
    // The raw line is filled up with blanks to the full 1500 characters. The journal shows it
    // without the trailing ones.
    EXPECT_EQ(host.rawLines[1].size(), 1500u);
    EXPECT_EQ(host.journal().lines[1], "  corta");  // leading blanks kept
}

TEST_F(ChannelTest, TraceLinesOnlyWhileDebugIsOn) {
    // Written while debug is off, this line is dropped for good and does not turn up once debug is
    // switched on.
    traceLine(ctx, "uno");
    ctx.TBC.DEBUG = 1;
    traceLine(ctx, "dos");
    EXPECT_EQ(host.journal().lines, std::vector<std::string>{"dos"});
}

TEST_F(ChannelTest, FailedAppendStillRejects) {
    // The refusal is carried by NUMERO and must not depend on the message having been written. It
    // goes from 5 to 0 although the journal stays empty.
    host.failAppend = true;
    host.glo.NUMERO = 5;
    writeLine(ctx, "x");
    reject(ctx);
    EXPECT_EQ(host.glo.NUMERO, 0);
    EXPECT_TRUE(host.journal().lines.empty());
}

TEST_F(ChannelTest, StatementErrorBoxWithCaption) {
    const std::string sql = "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G1'";
    // The error text ends in blanks to show the difference between the two records: the box trims
    // them, while the journal keeps the text as the host gave it.
    host.script(File::CAD, sql, {{}, 1, "no such table: CAD   "});
    ctx.LOC.FILTRADO = sql + "   ";
    // A label that is not empty selects the long form of the box: statement, label and error text,
    // with caption and stop icon, and the statement copied to the clipboard.
    sendFiltrado(ctx, File::CAD, " CAD ");
    ASSERT_EQ(host.journal().boxes.size(), 1u);
    EXPECT_EQ(host.journal().boxes[0].text, sql + " CAD no such table: CAD");
    EXPECT_EQ(host.journal().boxes[0].caption, "ATENCION");
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::Stop);
    EXPECT_EQ(host.journal().boxes[0].clipboard, sql);
    EXPECT_EQ(host.logged("setClipboard"), 1u);
    ASSERT_EQ(host.journal().statements.size(), 1u);
    EXPECT_EQ(host.journal().statements[0].sql, sql);  // sent without trailing blanks
    EXPECT_EQ(host.journal().statements[0].error, 1);
    EXPECT_EQ(host.journal().statements[0].errorText, "no such table: CAD   ");
}

TEST_F(ChannelTest, StatementErrorBoxPlainForm) {
    host.scriptDefault(File::WDUM, {{}, 1, "syntax error"});
    ctx.LOC.FILTRADO = "SELECT COUNT(*) FROM AXE";
    // An empty label selects the plain form: the name of the file and the error text, without
    // caption, icon or clipboard copy.
    sendFiltrado(ctx, File::WDUM, "");
    ASSERT_EQ(host.journal().boxes.size(), 1u);
    EXPECT_EQ(host.journal().boxes[0].text, "WDUM syntax error");
    EXPECT_EQ(host.journal().boxes[0].caption, "");
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::None);
    EXPECT_EQ(host.logged("setClipboard"), 0u);
}

TEST_F(ChannelTest, NoBoxWhenTheStatementSucceeds) {
    // Both forms are tried, because the label must only matter after an error.
    ctx.LOC.FILTRADO = "SELECT 1";
    sendFiltrado(ctx, File::WDUM, "");
    sendFiltrado(ctx, File::AXT, " AXT ");
    EXPECT_TRUE(host.journal().boxes.empty());
    EXPECT_EQ(host.logged("setClipboard"), 0u);
}

}  // namespace
}  // namespace axe
