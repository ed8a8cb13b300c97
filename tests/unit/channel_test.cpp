#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/channel.h"
#include "host/memory_host.h"

namespace axe {
namespace {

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

TEST(AmountText, ValuesThatDoNotFitShowAsHashes) {
    const std::string hashes(21, '#');
    EXPECT_EQ(amountText(999999999999999.0), hashes);  // 22 characters
    EXPECT_EQ(amountText(-99999999999999.99), hashes);
    EXPECT_EQ(amountText(std::numeric_limits<double>::infinity()), hashes);
    EXPECT_EQ(amountText(-std::numeric_limits<double>::infinity()), hashes);
    EXPECT_EQ(amountText(std::nan("")), hashes);
    EXPECT_EQ(amountText(std::numeric_limits<double>::max()), hashes);
}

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
    Ctx ctx{host};
};

TEST_F(ChannelTest, LineIsCutAfter1500Characters) {
    writeLine(ctx, std::string(1499, 'a') + "bc");
    ASSERT_EQ(host.rawLines.size(), 1u);
    EXPECT_EQ(host.rawLines[0], std::string(1499, 'a') + "b");
    writeLine(ctx, "  corta  ");
    EXPECT_EQ(host.rawLines[1].size(), 1500u);
    EXPECT_EQ(host.journal().lines[1], "  corta");  // leading blanks kept
}

TEST_F(ChannelTest, TraceLinesOnlyWhileDebugIsOn) {
    traceLine(ctx, "uno");
    ctx.TBC.DEBUG = 1;
    traceLine(ctx, "dos");
    EXPECT_EQ(host.journal().lines, std::vector<std::string>{"dos"});
}

TEST_F(ChannelTest, FailedAppendStillRejects) {
    host.failAppend = true;
    host.glo.NUMERO = 5;
    writeLine(ctx, "x");
    reject(ctx);
    EXPECT_EQ(host.glo.NUMERO, 0);
    EXPECT_TRUE(host.journal().lines.empty());
}

TEST_F(ChannelTest, StatementErrorBoxWithCaption) {
    const std::string sql = "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G1'";
    host.script(File::CAD, sql, {{}, 1, "no such table: CAD   "});
    ctx.LOC.FILTRADO = sql + "   ";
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
    sendFiltrado(ctx, File::WDUM, "");
    ASSERT_EQ(host.journal().boxes.size(), 1u);
    EXPECT_EQ(host.journal().boxes[0].text, "WDUM syntax error");
    EXPECT_EQ(host.journal().boxes[0].caption, "");
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::None);
    EXPECT_EQ(host.logged("setClipboard"), 0u);
}

TEST_F(ChannelTest, NoBoxWhenTheStatementSucceeds) {
    ctx.LOC.FILTRADO = "SELECT 1";
    sendFiltrado(ctx, File::WDUM, "");
    sendFiltrado(ctx, File::AXT, " AXT ");
    EXPECT_TRUE(host.journal().boxes.empty());
    EXPECT_EQ(host.logged("setClipboard"), 0u);
}

}  // namespace
}  // namespace axe
