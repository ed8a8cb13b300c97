// The once-in-a-lifetime and once-per-window rules against the in-memory
// host: switches, the count statements, the verdict from the first row,
// failed statements and the window's date texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "rules/frequency/frequency.h"
#include "unit/fixture.h"

namespace axe::test {
namespace {

// The literals are the values that the shared set-up puts into the AXE and AXT buffers, so a
// change there has to be repeated here. This statement looks at approved rows with a lower
// N_AUXILIO and has no date limit; the window statement limits by date and not by number.
const std::string kTvidaSql =
    "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = 'E1' AND AXE.AUXILIO = '01' AND "
    "AXE.N_AUXILIO < '7' AND AXE.ESTADOAXE = 'Aprobado' AND "
    "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE AXT.CONCEPTO = 'C1')";
// Row of 15 March 2026, window of 365 days.
const std::string kAnoSql =
    "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = 'E1' AND AXE.AUXILIO = '01' AND "
    "AXE.ESTADOAXE = 'Aprobado' AND AXE.F_INI < '20260315' AND AXE.F_INI >= '20250315' AND "
    "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE AXT.CONCEPTO = 'C1')";

const std::string kTvidaLine = "El Auxilio ya se Aplico una Vez en la Vida";
// The n with tilde is written as the single byte F1. The escape ends there because the following o
// is not a hexadecimal digit; a letter from a to f would be read as part of it.
const std::string kAnoLine = "El Auxilio ya se Aplico una Vez en el Ultimo A\xf1o";

// What differs between the two rules, so that one test body can run both. The statement and the
// line are pointers to the constants above.
struct RuleDef {
    const char* name;
    void (*run)(Ctx&);
    const char* switchParam;
    const std::string* sql;
    const std::string* line;
};
// The window test picks its rule as kRules[1], so the order of these entries matters.
const RuleDef kRules[] = {
    {"VALIDAR_TVIDA", VALIDAR_TVIDA, "AXE:MNJ_TVIDA", &kTvidaSql, &kTvidaLine},
    {"VALIDAR_ANO", VALIDAR_ANO, "AXE:MNJ_ANO", &kAnoSql, &kAnoLine},
};

class FrequencyTest : public HostTest {
protected:
    std::unique_ptr<Ctx> ctx;

    // The day count is set for every test, since the window rule reads it as soon as its switch is
    // on. Tests about the window itself overwrite it.
    void SetUp() override {
        HostTest::SetUp();
        param("AXE:DIAS_ANO", "365");
    }

    // Forgets what the host recorded, so that one test can run cases in turn.
    void reset() {
        // Parameters and record buffers are left alone, so a later case still sees the switches
        // set by an earlier one. NUMERO goes back to 1, the value that means not refused.
        host.journal().clear();
        host.log.clear();
        host.glo.NUMERO = 1;
    }

    // Runs one rule as the pipeline reaches it: the row's type in AXT, and
    // a count left by an earlier rule in WRK:CONTEO.
    void runRule(const RuleDef& rule) {
        // A new Ctx for each run keeps the results of the previous case out of LOC and WRK. The
        // AXT row is copied in by hand because the rule is called directly, without the fetch that
        // O_AXE makes first.
        ctx = std::make_unique<Ctx>(host);
        ctx->b.AXT = host.axtRows.at("01");
        // 42 marks the count as untouched: a rule that is off leaves it, while a rule that is on
        // replaces it, with 0 if no row arrives.
        ctx->WRK.CONTEO = 42;
        rule.run(*ctx);
    }

    void scriptCount(const std::string& sql, std::vector<MemoryHost::Row> rows, int error = 0,
                     std::string errorText = "") {
        host.script(File::WDUM, sql, {std::move(rows), error, std::move(errorText)});
    }
};

TEST_F(FrequencyTest, OnlyACapitalSTurnsARuleOn) {
    struct Case {
        const char* answer;
        bool on;
    };
    // The first character decides, so SI counts as S. It is not folded to upper case: a small s
    // leaves the rule off.
    const Case cases[] = {{"S", true}, {"SI", true}, {"s", false}, {"N", false}, {"", false}};
    for (const RuleDef& rule : kRules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rule.name) + " answered '" + c.answer + "'");
            reset();
            param(rule.switchParam, c.answer);
            runRule(rule);

            // The switch has to be the first parameter read, whatever the answer, with No as both
            // texts and the concept of the row's type.
            ASSERT_FALSE(host.journal().params.empty());
            const auto& call = host.journal().params.front();
            EXPECT_EQ(call.name, rule.switchParam);
            EXPECT_EQ(call.text1, "No");
            EXPECT_EQ(call.text2, "No");
            EXPECT_EQ(call.conceptCode, "C1");
            EXPECT_EQ(call.fifth, std::optional<uint8_t>(0));
            EXPECT_TRUE(host.journal().lines.empty());
            EXPECT_EQ(host.glo.NUMERO, 1);
            if (c.on) {
                ASSERT_EQ(host.journal().statements.size(), 1u);
                EXPECT_EQ(host.journal().statements[0].file, File::WDUM);
                // Without a row the count becomes 0 and not the 42 left from before, which would
                // have refused the row.
                EXPECT_EQ(ctx->WRK.CONTEO, 0);  // no row delivered
            } else {
                // Nothing else read (not even the day count), nothing sent.
                EXPECT_EQ(host.journal().params.size(), 1u);
                EXPECT_TRUE(host.journal().statements.empty());
                EXPECT_EQ(ctx->WRK.CONTEO, 42);
            }
        }
    }
}

TEST_F(FrequencyTest, CountStatementsAreSentByteForByte) {
    for (const RuleDef& rule : kRules) {
        SCOPED_TRACE(rule.name);
        reset();
        param(rule.switchParam, "S");
        runRule(rule);
        ASSERT_EQ(host.journal().statements.size(), 1u);
        EXPECT_EQ(host.journal().statements[0].sql, *rule.sql);
        EXPECT_EQ(ctx->LOC.FILTRADO.view(), *rule.sql);
    }
    // Every value goes through the host's literal maker.
    host.buf.AXE.EMPLEADO = "O'B";
    // The switches are still on from the first loop. The quote in O'B has to arrive doubled, which
    // shows that the value was not simply pasted between quotes.
    for (const RuleDef& rule : kRules) {
        SCOPED_TRACE(rule.name);
        reset();
        runRule(rule);
        ASSERT_EQ(host.journal().statements.size(), 1u);
        EXPECT_NE(host.journal().statements[0].sql.find("AXE.EMPLEADO = 'O''B' AND "), std::string::npos);
    }
}

TEST_F(FrequencyTest, FirstRowCountDecides) {
    struct Case {
        std::vector<MemoryHost::Row> rows;
        int conteo;
        bool rejects;
    };
    // Only a count above zero refuses the row: 1 and 3 do, 0 and -2 do not. In the last case the 5
    // in the second row would refuse it if it were read.
    const Case cases[] = {
        {{}, 0, false},                                                         // no row delivered
        {{{"0"}}, 0, false},   {{{"1"}}, 1, true},         {{{"3"}}, 3, true},  // still one line
        {{{"-2"}}, -2, false}, {{{"0"}, {"5"}}, 0, false},                      // only the first row is read
    };
    for (const RuleDef& rule : kRules) {
        param(rule.switchParam, "S");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rule.name) + " count " + std::to_string(c.conteo));
            reset();
            scriptCount(*rule.sql, c.rows);
            runRule(rule);
            EXPECT_EQ(ctx->WRK.CONTEO, c.conteo);
            if (c.rejects) {
                EXPECT_EQ(host.journal().lines, std::vector<std::string>{*rule.line});
                EXPECT_EQ(host.glo.NUMERO, 0);
            } else {
                EXPECT_TRUE(host.journal().lines.empty());
                EXPECT_EQ(host.glo.NUMERO, 1);
            }
        }
    }
}

TEST_F(FrequencyTest, FailedStatementShowsThePlainBoxAndReadsOn) {
    for (const RuleDef& rule : kRules) {
        param(rule.switchParam, "S");
        // An error does not stop the rule from reading. A delivered row with count 2 still refuses
        // the request, whereas no row leaves the count at 0 and the request passes.
        for (const bool rowDelivered : {false, true}) {
            SCOPED_TRACE(std::string(rule.name) + (rowDelivered ? " with a row" : " no row"));
            reset();
            std::vector<MemoryHost::Row> rows;
            if (rowDelivered) rows.push_back({"2"});
            scriptCount(*rule.sql, rows, 1, "no such column: AXE.ESTADOAXE");
            runRule(rule);

            ASSERT_EQ(host.journal().boxes.size(), 1u);
            // Both rules use the plain form of the error box, so the statement itself neither
            // appears in it nor goes to the clipboard.
            EXPECT_EQ(host.journal().boxes[0].text, "WDUM no such column: AXE.ESTADOAXE");
            EXPECT_EQ(host.journal().boxes[0].caption, "");
            EXPECT_EQ(host.journal().boxes[0].icon, Icon::None);
            EXPECT_EQ(host.logged("setClipboard"), 0u);
            EXPECT_EQ(host.journal().statements.size(), 1u);  // not sent again
            if (rowDelivered) {
                EXPECT_EQ(host.journal().lines, std::vector<std::string>{*rule.line});
                EXPECT_EQ(host.glo.NUMERO, 0);
            } else {
                EXPECT_TRUE(host.journal().lines.empty());
                EXPECT_EQ(host.glo.NUMERO, 1);
            }
        }
    }
}

TEST_F(FrequencyTest, WindowStartsDiasAnoDaysBeforeTheStartDate) {
    param("AXE:MNJ_ANO", "S");
    struct Case {
        Date fIni;
        const char* dias;
        int32_t diasAno;
        const char* fecha1;
        const char* fecha2;
    };
    // The window includes its first day and excludes the start date. 365 days back from 15 March
    // 2024 is 16 March 2023, because 29 February takes up one of them. With 0 days both limits are
    // 20260315 and no date can be below and not below it at once. A negative count puts the first
    // day after the start date, with the same effect.
    const Case cases[] = {
        {day(2026, 3, 15), "365", 365, "20260315", "20250315"},
        {day(2024, 3, 15), "365", 365, "20240315", "20230316"},  // across 29 February
        {day(2026, 3, 15), "1", 1, "20260315", "20260314"},
        {day(2026, 3, 15), "0", 0, "20260315", "20260315"},      // empty window
        {day(2026, 3, 15), "-10", -10, "20260315", "20260325"},  // empty window
        {day(2026, 1, 5), "10", 10, "20260105", "20251226"},
        // Beyond the calendar: before year 1, and past year 9999 (a longer
        // year text would sort below the stored dates).
        {day(2026, 3, 15), "2147483647", 2147483647, "20260315", "00000000"},
        {day(2026, 3, 15), "-3000000", -3000000, "20260315", "99991231"},
        {day(2026, 3, 15), "-99999999999", -2147483647 - 1, "20260315", "99991231"},
    };
    // The last day count does not fit 32 bits and is held at the lowest value, -2147483648. The
    // table writes it as -2147483647 - 1 because the positive number 2147483648 is itself too
    // large for a 32-bit int.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fecha1) + " minus " + c.dias);
        reset();
        param("AXE:DIAS_ANO", c.dias);
        host.buf.AXE.F_INI = c.fIni;
        runRule(kRules[1]);

        EXPECT_EQ(ctx->LOC.DIAS_ANO, c.diasAno);
        EXPECT_EQ(ctx->LOC.FECHA1.view(), c.fecha1);
        EXPECT_EQ(ctx->LOC.FECHA2.view(), c.fecha2);
        ASSERT_EQ(host.journal().statements.size(), 1u);
        // Both limits are searched for as one piece of text, so their order and the comparison
        // signs are checked along with the dates.
        const std::string window =
            std::string("AXE.F_INI < '") + c.fecha1 + "' AND AXE.F_INI >= '" + c.fecha2 + "' AND ";
        const std::string& sent = host.journal().statements[0].sql;
        EXPECT_NE(sent.find(window), std::string::npos) << sent;
        // Exactly two reads are expected: the switch first, then the day count.
        ASSERT_EQ(host.journal().params.size(), 2u);
        EXPECT_EQ(host.journal().params[1].name, "AXE:DIAS_ANO");
        EXPECT_EQ(host.journal().params[1].fifth, std::optional<uint8_t>(0));
    }
    // The first day of the window as a date.
    reset();
    // The loop ended with an extreme day count and the parameter keeps its last value, so it is
    // set again before the date is checked.
    param("AXE:DIAS_ANO", "365");
    host.buf.AXE.F_INI = day(2026, 3, 15);
    runRule(kRules[1]);
    EXPECT_EQ(ctx->LOC.DATE, day(2025, 3, 15));
}

TEST_F(FrequencyTest, PipelineStopsAfterTheLifetimeRuleRejects) {
    param("AXE:MNJ_TVIDA", "S");
    param("AXE:MNJ_ANO", "S");
    param("AXE:MNJ_SALMIN", "S");
    scriptCount(kTvidaSql, {{"1"}});
    // Goes through O_AXE and not through runRule, because the order of the rules and the stop
    // after a refusal belong to the pipeline. All three switches are on, so the absence of the
    // later names can only come from the stop.
    run();
    EXPECT_EQ(host.journal().lines, std::vector<std::string>{kTvidaLine});
    EXPECT_EQ(host.glo.NUMERO, 0);
    for (const auto& name : host.paramNames()) {
        EXPECT_NE(name, "AXE:MNJ_ANO");
        EXPECT_NE(name, "AXE:MNJ_SALMIN");
    }
}

TEST_F(FrequencyTest, PipelineRunsTheWindowRuleWhenTheLifetimeRulePasses) {
    param("AXE:MNJ_TVIDA", "S");
    param("AXE:MNJ_ANO", "S");
    // A count of 0 lets the lifetime rule pass. The window rule then sends its own statement
    // second and refuses the row with its own line.
    scriptCount(kTvidaSql, {{"0"}});
    scriptCount(kAnoSql, {{"1"}});
    run();
    ASSERT_EQ(host.journal().statements.size(), 2u);
    EXPECT_EQ(host.journal().statements[0].sql, kTvidaSql);
    EXPECT_EQ(host.journal().statements[1].sql, kAnoSql);
    EXPECT_EQ(host.journal().lines, std::vector<std::string>{kAnoLine});
    EXPECT_EQ(host.glo.NUMERO, 0);
}

// A ceiling reduction by the cap rule, then a rejection by the next rule:
// the notice lines stay, the rejection line follows, and the row is refused.
TEST_F(FrequencyTest, CapReductionThenLifetimeRejection) {
    // The stored 800 and the new 300 add up to 1,100.00, which is 100 over the ceiling of
    // 1,000.00. In this mode the cap rule lowers the installment to 1000 - 800 = 200 and does not
    // refuse the row, so the pipeline goes on to the lifetime rule.
    param("AXE:MNJ_TOPE", "P");
    param("AXE:TOPE_DESDE", "100000");  // 1,000.00
    param("AXE:TipoCuota", "A");
    param("AXE:MNJ_TVIDA", "S");
    host.script(File::WDUM,
                "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.VLRMONEDA,AXE.F_INI FROM AXE  WHERE  "
                "AXE.EMPLEADO = 'E1' AND  AXE.AUXILIO IN('01')",
                {{{"01", "800", "0", "20260110"}}, 0, ""});
    scriptCount(kTvidaSql, {{"1"}});
    run();

    const std::vector<std::string> expected = {
        "El Valor de la Cuota es de 300.00",
        "El Valor Acumulado es de 800.00",
        "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00",
        " Por lo tanto, solo se permite Cuota de 200.00",
        kTvidaLine,
    };
    EXPECT_EQ(host.journal().lines, expected);
    EXPECT_EQ(host.glo.NUMERO, 0);
    // The lowered installment stays in the AXE buffer although the row is refused afterwards; the
    // refusal does not bring back the 300.
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA, 200.0);
}

}  // namespace
}  // namespace axe::test
