/*
 * Checks how the cap rule builds the amount it compares: the installment scaled by a percentage,
 * optionally converted, plus the stored rows counted for the types of one grouping. A test first
 * puts parameter answers and SQL results on the host, then calls runCap() or run(), and reads the
 * outcome from ctx, the host's buffers and its journal. Results are scripted under the full
 * statement text, so the type list given to stored() has to match the list the rule builds. Caps
 * lie far above the sums, which keeps notice lines out of the journal and leaves the trace lines
 * alone in it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cap_fixture.h"

namespace axe::test {
namespace {

using Lines = std::vector<std::string>;

// --- payment percentage ----------------------------------------------------

struct FactorCase {
    // The answer is in hundredths of a percent: "5000" means 50 percent, and 300 * 50 / 100 gives
    // the expected installment of 150.
    const char* answer;
    double factor;
    double cuota;
};

class CapPaymentPercentage : public CapTest, public ::testing::WithParamInterface<FactorCase> {};

TEST_P(CapPaymentPercentage, AppliedToTheRowsInstallment) {
    param("AXE:MNJ_TOPE", "P");
    // Cap answers are in hundredths too, so this ceiling is 1,000,000.00. Even the largest case,
    // 450, stays below it and the row passes without a notice.
    param("AXE:TOPE_DESDE", "100000000");
    param("AXE:FactorPag", GetParam().answer);
    runCap();
    EXPECT_EQ(ctx->LOC.FACTORPAG, GetParam().factor);
    // Stored back in the buffer, also when the row passes without a line.
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA, GetParam().cuota);
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA_PERMITIDA, GetParam().cuota);
    EXPECT_DOUBLE_EQ(ctx->LOC.AXECUOTA, GetParam().cuota);
    EXPECT_TRUE(host.journal().lines.empty());
}

// Empty, zero and negative answers fall back to 100 percent and leave 300 as it is. Percentages
// above 100 are not clamped: 15000 raises the installment to 450.
INSTANTIATE_TEST_SUITE_P(Answers, CapPaymentPercentage,
                         ::testing::Values(FactorCase{"", 100, 300}, FactorCase{"0", 100, 300},
                                           FactorCase{"-2500", 100, 300}, FactorCase{"5000", 50, 150},
                                           FactorCase{"15000", 150, 450}));

// --- accumulation mode ------------------------------------------------------

struct TipoCase {
    const char* answer;
    bool accumulates;
};

class CapAccumulationMode : public CapTest, public ::testing::WithParamInterface<TipoCase> {};

// Accumulation is decided before any SQL: in other modes no WDUM statement goes out, so the stored
// 800 stays out of the total.
TEST_P(CapAccumulationMode, OnlyModeASendsTheStatement) {
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TOPE_HASTA", "100000000");
    param("AXE:TipoCuota", GetParam().answer);
    stored({{"01", "800", "0", "20260110"}});
    // The argument 1 turns the trace lines on; tests that call runCap() without it expect none.
    runCap(1);
    const double acum = GetParam().accumulates ? 800 : 0;
    EXPECT_EQ(sqlSent(File::WDUM).size(), GetParam().accumulates ? 1u : 0u);
    EXPECT_EQ(ctx->WRK.ACUMCUOTA, acum);
    EXPECT_EQ(ctx->LOC.AXECUOTA, 300 + acum);
    // The summary trace line is written either way.
    ASSERT_GE(host.journal().lines.size(), 2u);
    // The summary is next to last because the closing line with the cap values follows it. It
    // still shows 300, as it is written before the stored sum is added to LOC.AXECUOTA. The size
    // check above keeps the unsigned index from wrapping.
    EXPECT_EQ(host.journal().lines[host.journal().lines.size() - 2],
              " ACUMCUOTA$ " + std::string(GetParam().accumulates ? "800" : "0") + " loc:AXECUOTA 300");
}

// Case and trailing blanks do not matter, but a leading blank does. "AB" is no match, so the whole
// trimmed answer is compared, not just its first letter.
INSTANTIATE_TEST_SUITE_P(Answers, CapAccumulationMode,
                         ::testing::Values(TipoCase{"A", true}, TipoCase{"a", true}, TipoCase{"A  ", true},
                                           TipoCase{"", false}, TipoCase{" A", false}, TipoCase{"AB", false},
                                           TipoCase{"B", false}));

// --- stored rows ----------------------------------------------------------

// Types 01 (concept C1, cap in another currency) and 03 (concept C2, own
// currency) share grouping G; type 09 has no AXT row.
class CapStoredRows : public CapTest {
protected:
    // The grouping is resolved in two steps: CAD gives the concepts of G, here C2, and AXT gives
    // the types of those concepts, here 03. Together with the row's own type 01 this makes the
    // list '01','03'.
    void SetUp() override {
        CapTest::SetUp();
        host.addAxt("03", "C2");
        param("AXE:MNJ_TOPE", "S");
        param("AXE:TOPE_HASTA", "100000000");
        param("AXE:TipoCuota", "A");
        param("AXE:TopeOtraMoneda", "1");  // C1; C2 answers nothing, i.e. 0
        param("AXE:AgrAuxilios", "G");
        host.script(File::CAD, groupingSql("'G'"), {{{"G", "C2"}}, 0, ""});
        host.script(File::AXT, conceptSql("'C2'"), {{{"03", "C2"}}, 0, ""});
    }
};

TEST_F(CapStoredRows, EachRowAddsItsOwnTypesCurrencyColumnInTheControlYear) {
    // Columns are type, CUOTA, VLRMONEDA and date as yyyymmdd. The large amounts sit in rows that
    // must be skipped, so one counted by mistake would show clearly in the sum.
    stored({{"01", "100", "40", "20260105"},
            {"03", "200", "90", "20261231"},
            {"01", "1000", "1000", "20250105"},  // another year
            {"03", "1000", "1000", "20270101"},
            {"03", "1000", "1000", ""},     // no date
            {"09", "7", "5", "20260301"}},  // type without AXT row
           "'01','03'");
    // This answers the read for the empty concept that type 09 ends up with. Without it that row
    // would add its CUOTA of 7 and the sum would be 247.
    host.setParam("", "AXE:TopeOtraMoneda", "1");
    runCap(1);

    // 40 (VLRMONEDA of 01) + 200 (CUOTA of 03) + 5 (VLRMONEDA: switch of the
    // empty concept left by the failed fetch).
    EXPECT_EQ(ctx->WRK.ACUMCUOTA, 245);
    EXPECT_EQ(ctx->LOC.AXECUOTA, 545);

    // Collects concept and answer of each read of the switch. Four entries for six rows show that
    // the rows outside the control year are dropped before their switch is read.
    std::vector<std::pair<std::string, std::string>> perRow;
    for (const auto& c : host.journal().params) {
        if (c.name == "AXE:TopeOtraMoneda") perRow.emplace_back(c.conceptCode, c.answer);
    }
    // The conversion's read first, then one read per counted row.
    EXPECT_EQ(perRow, (std::vector<std::pair<std::string, std::string>>{
                          {"C1", "1"}, {"C1", "1"}, {"C2", ""}, {"", "1"}}));
    EXPECT_EQ(ctx->TBC.TOPEOTRAMONEDA, 1);  // the last counted row's answer

    // The per-row lines stand between the statement's line and the summary.
    const Lines& lines = host.journal().lines;
    auto first = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind(" loc:filtrado ", 0) == 0; });
    ASSERT_NE(first, lines.end());
    // The statement's line, the summary and the closing line must all be there, or the range cut
    // out below would start after its end.
    ASSERT_GE(lines.end() - first, 3);
    const Lines traces(first + 1, lines.end() - 2);
    // The running sum goes 40, 240, 245. The skipped rows trace their year instead, and an empty
    // date counts as year 0000.
    EXPECT_EQ(traces, (Lines{" ACUMCUOTA$ 40 AXE.VLRMONEDA 40", " ACUMCUOTA$ 240 AXE.CUOTA 200",
                             " AnoCtl$ 2026 Ano de Auxilio 2025 WDUM:C4 20250105",
                             " AnoCtl$ 2026 Ano de Auxilio 2027 WDUM:C4 20270101",
                             " AnoCtl$ 2026 Ano de Auxilio 0000 WDUM:C4",  // recorded trimmed
                             " ACUMCUOTA$ 245 AXE.VLRMONEDA 5"}));
}

TEST_F(CapStoredRows, OwnConceptDecidesTheModeAndTheTypeIsPutBack) {
    stored({{"03", "200", "90", "20260105"}}, "'01','03'");
    runCap();
    // The grouping left type 03 in the AXT buffer; TipoCuota still reads C1.
    bool sawTipo = false;
    // The flag guards against a silent pass: if the parameter were not read at all, the check
    // inside the loop would not run.
    for (const auto& c : host.journal().params) {
        if (c.name == "AXE:TipoCuota") {
            EXPECT_EQ(c.conceptCode, "C1");
            sawTipo = true;
        }
    }
    EXPECT_TRUE(sawTipo);
    // C2 has no answer for the currency switch, so the row adds its CUOTA of 200 and not its
    // VLRMONEDA of 90.
    EXPECT_EQ(ctx->WRK.ACUMCUOTA, 200);
    EXPECT_EQ(host.buf.AXT.AUXILIO.view(), "01");
    EXPECT_EQ(host.buf.AXT.CONCEPTO.view(), "C1");
    EXPECT_EQ(ctx->LOC.AXTAUXILIO.view(), "01");
}

// An SQL error does not stop the rule: the box is shown, the rows that arrived are still added,
// and the row passes.
TEST_F(CapTest, FailedAccumulationStatementShowsTheBoxAndReadsWhatComes) {
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TOPE_HASTA", "100000000");
    param("AXE:TipoCuota", "A");
    host.script(File::WDUM, accumulationSql("'01'"),
                {{{"01", "50", "0", "20260101"}}, 17, "no such table  "});
    runCap();
    const std::string sql = accumulationSql("'01'");
    ASSERT_EQ(host.journal().boxes.size(), 1u);
    // The box joins the statement, the file name and the error text with its trailing blanks cut;
    // the clipboard gets the statement alone.
    EXPECT_EQ(host.journal().boxes[0].text, sql + " AXE no such table");
    EXPECT_EQ(host.journal().boxes[0].caption, "ATENCION");
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::Stop);
    EXPECT_EQ(host.journal().boxes[0].clipboard, sql);
    EXPECT_EQ(host.logged("setClipboard"), 1u);
    EXPECT_EQ(ctx->WRK.ACUMCUOTA, 50);
    EXPECT_TRUE(host.journal().lines.empty());
    EXPECT_EQ(host.glo.NUMERO, 1);
}

// --- the whole cap rule with trace lines ----------------------------------

TEST_F(CapTest, TraceLinesInOrder) {
    // Unlike runCap(), run() reads the trace switch itself, and the answer depends on the concept
    // in this buffer.
    host.buf.AXT = host.axtRows["01"];  // AXE:Debug is read for it
    host.addAxt("03", "C2");
    param("AXE:Debug", "1");
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TOPE_HASTA", "100000000");
    param("AXE:FactorPag", "5000");
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    param("AXE:AgrAuxilios", "G1");
    param("AXE:TipoCuota", "A");
    host.rates[{"COP", "USD"}] = 0.5;
    host.script(File::CAD, groupingSql("'G1'"), {{{"G1", "C2"}}, 0, ""});
    host.script(File::AXT, conceptSql("'C2'"), {{{"03", "C2"}}, 0, ""});
    stored({{"01", "100", "40", "20260105"}, {"03", "200", "90", "20250210"}}, "'01','03'");
    run();

    // The amounts follow the order of the steps: 300 at 50 percent is 150, at the rate 0.5 it is
    // 75, and the stored row of type 01 adds 40 from its converted column. The 2025 row is
    // skipped. The total of 115 lies between 0 and 1,000,000, so no notice follows.
    EXPECT_EQ(host.journal().lines,
              (Lines{" Antes de factor tbc:concepto C1 AXE:FactorPag 50 AXE:CUOTA 300",
                     " tbc:concepto C1 AXE:TopeOtraMoneda 1 loc:AXECUOTA 150",
                     " tbc:concepto C1 AXE:TopeMND_PATRON USD", " tbc:concepto C1 AXE:TopeMND_PAGO COP",
                     " Despues de Convertit Moneda tbc:concepto C1 AXE:TopeOtraMoneda 1 "
                     "loc:AXECUOTA 75 del perioddo 2026031 Tasa$ 0.5 AxecuotaAntes$ 150",
                     " loc:lista '01','03'",
                     " loc:filtrado " + accumulationSql("'01','03'") + " AXE:AgrAuxilios G1",
                     " ACUMCUOTA$ 40 AXE.VLRMONEDA 40", " AnoCtl$ 2026 Ano de Auxilio 2025 WDUM:C4 20250210",
                     " ACUMCUOTA$ 40 loc:AXECUOTA 75",
                     " Al final de topes  C1 AXE:TOPE_DESDE 0 AXE:TOPE_HASTA 1000000 "
                     "AXE:FactorPag 50 Factor$ 1"}));
    EXPECT_EQ(host.glo.NUMERO, 1);
    // The row keeps the scaled installment in its own currency; the converted amount goes to
    // VLRMONEDA only.
    EXPECT_EQ(host.buf.AXE.CUOTA, 150);
    EXPECT_EQ(host.buf.AXE.VLRMONEDA, 75);
}

}  // namespace
}  // namespace axe::test
