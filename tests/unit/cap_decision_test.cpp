/*
 * Checks what the cap rule decides once the total is known: let the row pass, reduce its
 * installment or reject it. Mode S tests the total against a range and mode P against a ceiling;
 * another letter ends the rule after a single parameter read. The outcome shows in three places
 * that the tests compare together: the notice lines in the journal, glo.NUMERO, and the
 * installment fields of the AXE buffer. The last group calls run() instead of runCap(), so the
 * parameter reads and the state on entry are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cap_fixture.h"
#include "core/channel.h"

namespace axe::test {
namespace {

using Lines = std::vector<std::string>;

// Closes the notice whenever a row is rejected, in range mode as well as in ceiling mode.
const std::string kNoGraba = " Por lo tanto, no se permite la grabacion del Auxilio";

// --- mode letters ----------------------------------------------------------

enum class Mode { None, Range, Ceiling };

struct LetterCase {
    const char* answer;
    Mode mode;
};

class CapModeLetter : public CapTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(CapModeLetter, SelectsRangeCeilingOrNothing) {
    const LetterCase& c = GetParam();
    param("AXE:MNJ_TOPE", c.answer);
    param("AXE:FactorPag", "5000");  // halves the installment whenever the rule runs
    // In hundredths, so the bounds are 100.00 and 120.00. The halved installment of 150 breaks
    // both the range and the ceiling, which makes each mode show its own notice.
    param("AXE:TOPE_DESDE", "10000");
    param("AXE:TOPE_HASTA", "12000");
    // A marker value: a 7 that survives means that the field was not written.
    host.buf.AXE.CUOTA_PERMITIDA = 7;
    runCap();

    switch (c.mode) {
        // Nothing may happen beyond reading the mode: the factor is not applied, so the
        // installment stays 300.
        case Mode::None:
            EXPECT_TRUE(host.journal().lines.empty());
            EXPECT_EQ(host.paramNames(), Lines{"AXE:MNJ_TOPE"});
            EXPECT_TRUE(host.periodosCalls.empty());
            EXPECT_EQ(host.buf.AXE.CUOTA, 300);
            EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 7);
            EXPECT_EQ(host.glo.NUMERO, 1);
            break;
        // A rejection sets NUMERO to 0 but does not undo the percentage: the installment stays at
        // 150.
        case Mode::Range:
            EXPECT_EQ(host.journal().lines,
                      (Lines{"El Valor de la Cuota es de 150.00", "El Valor Acumulado es de 0.00",
                             "El Valor Total de Cuotas es de 150.00, No Esta Dentro "
                             "del Rango 100.00 a 120.00",
                             kNoGraba}));
            EXPECT_EQ(host.glo.NUMERO, 0);
            EXPECT_EQ(host.buf.AXE.CUOTA, 150);
            EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 7);
            break;
        // The ceiling comes from TOPE_DESDE; TOPE_HASTA plays no part, or the installment would be
        // cut to 120 instead of 100.
        case Mode::Ceiling:
            EXPECT_EQ(host.journal().lines,
                      (Lines{"El Valor de la Cuota es de 150.00", "El Valor Acumulado es de 0.00",
                             "El Valor Total de Cuotas es de 150.00 , Supera el Tope  "
                             "100.00",
                             " Por lo tanto, solo se permite Cuota de 100.00"}));
            EXPECT_EQ(host.glo.NUMERO, 1);
            EXPECT_EQ(host.buf.AXE.CUOTA, 100);
            EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 100);
            break;
    }
}

// Case and trailing blanks do not matter, while a leading blank selects nothing. "SI" works
// because only its first letter is kept, unlike the accumulation mode, where "AB" does not count
// as A.
INSTANTIATE_TEST_SUITE_P(Letters, CapModeLetter,
                         ::testing::Values(LetterCase{"S", Mode::Range}, LetterCase{"s", Mode::Range},
                                           LetterCase{"S  ", Mode::Range},
                                           LetterCase{"SI", Mode::Range},  // stored as S
                                           LetterCase{"P", Mode::Ceiling}, LetterCase{"p", Mode::Ceiling},
                                           LetterCase{"", Mode::None}, LetterCase{" ", Mode::None},
                                           LetterCase{" S", Mode::None}, LetterCase{"X", Mode::None},
                                           LetterCase{"N", Mode::None}));

// --- range check -------------------------------------------------------------

struct RangeCase {
    double cuota;
    bool passes;
};

class CapRange : public CapTest, public ::testing::WithParamInterface<RangeCase> {};

// No stored rows and no factor are set here, so the installment alone is the total that is
// checked.
TEST_P(CapRange, BothBoundsAreInclusive) {
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TOPE_DESDE", "10000");
    param("AXE:TOPE_HASTA", "20000");
    host.buf.AXE.CUOTA = GetParam().cuota;
    host.buf.AXE.CUOTA_PERMITIDA = 7;
    runCap();
    EXPECT_EQ(host.glo.NUMERO, GetParam().passes ? 1 : 0);
    // A rejection writes four lines: installment, accumulated sum, total with the range, and the
    // refusal.
    EXPECT_EQ(host.journal().lines.size(), GetParam().passes ? 0u : 4u);
    // The range check never sets the allowed installment.
    EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 7);
    EXPECT_EQ(host.buf.AXE.CUOTA, GetParam().cuota);
}

// The failing values lie one hundredth outside each bound. An installment of 0 gets no exemption
// and fails the lower bound.
INSTANTIATE_TEST_SUITE_P(Bounds, CapRange,
                         ::testing::Values(RangeCase{100, true}, RangeCase{150, true}, RangeCase{200, true},
                                           RangeCase{99.99, false}, RangeCase{200.01, false},
                                           RangeCase{0, false}));

// The installment of 300 alone would fit the range of 100 to 500; the stored 250.50 lifts the
// total to 550.50 and causes the rejection.
TEST_F(CapTest, RangeRejectionShowsTheAccumulatedInstallments) {
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TipoCuota", "A");
    param("AXE:TOPE_DESDE", "10000");
    param("AXE:TOPE_HASTA", "50000");
    stored({{"01", "250.5", "0", "20260110"}});
    runCap();
    EXPECT_EQ(host.journal().lines,
              (Lines{"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 250.50",
                     "El Valor Total de Cuotas es de 550.50, No Esta Dentro del Rango "
                     "100.00 a 500.00",
                     kNoGraba}));
    EXPECT_EQ(host.glo.NUMERO, 0);
}

// --- ceiling check -------------------------------------------------------------

struct CeilingCase {
    // Describes one outcome in ceiling mode, where the installment of 300 is fixed and only the
    // stored sum varies.
    const char* name;
    const char* storedCuota;
    Lines lines;
    int32_t numero;
    double cuota;
    double permitida;
};

class CapCeiling : public CapTest, public ::testing::WithParamInterface<CeilingCase> {};

// Two comparisons decide. A total below the ceiling passes silently. Otherwise the stored sum is
// looked at: if it is below the ceiling, the installment is cut to the room left, and if not, the
// row is rejected.
TEST_P(CapCeiling, DecidesOnEarlierInstallmentsAndTotal) {
    const CeilingCase& c = GetParam();
    param("AXE:MNJ_TOPE", "P");
    param("AXE:TipoCuota", "A");
    param("AXE:TOPE_DESDE", "100000");
    stored({{"01", c.storedCuota, "0", "20260110"}});
    host.buf.AXE.CUOTA_PERMITIDA = 7;
    runCap();
    EXPECT_EQ(host.journal().lines, c.lines);
    EXPECT_EQ(host.glo.NUMERO, c.numero);
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA, c.cuota);
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA_PERMITIDA, c.permitida);
}

// With a ceiling of 1,000, a stored 800 leaves room for 200. A total equal to the ceiling already
// writes the notice, yet the cut to 1,000 - 700 = 300 changes nothing. A stored sum equal to the
// ceiling leaves no room, so the row is rejected, keeps its 300 and leaves the marker 7 in place.
// At 699.99 the total is 999.99 and no line is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapCeiling,
    ::testing::Values(
        CeilingCase{"Reduced",
                    "800",
                    {"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 800.00",
                     "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00",
                     " Por lo tanto, solo se permite Cuota de 200.00"},
                    1,
                    200,
                    200},
        CeilingCase{"TotalEqualToCeiling",
                    "700",
                    {"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 700.00",
                     "El Valor Total de Cuotas es de 1,000.00 , Supera el Tope  1,000.00",
                     " Por lo tanto, solo se permite Cuota de 300.00"},
                    1,
                    300,
                    300},
        CeilingCase{"EarlierEqualToCeiling",
                    "1000",
                    {"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 1,000.00",
                     "El Valor Total de Cuotas es de 1,300.00 , Supera el Tope  1,000.00", kNoGraba},
                    0,
                    300,
                    7},
        CeilingCase{"EarlierAboveCeiling",
                    "1200.5",
                    {"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 1,200.50",
                     "El Valor Total de Cuotas es de 1,500.50 , Supera el Tope  1,000.00", kNoGraba},
                    0,
                    300,
                    7},
        CeilingCase{"BelowCeiling", "699.99", {}, 1, 300, 300}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The other-currency line is written for the switch value 1 only; the
// conversion itself runs for any nonzero value.
class CapOtherCurrencyLine : public CapTest, public ::testing::WithParamInterface<const char*> {};

// Either switch value converts 300 to 150 and leads to the same reduction; the notices differ by
// one line only.
TEST_P(CapOtherCurrencyLine, OnlyForSwitchExactlyOne) {
    param("AXE:MNJ_TOPE", "P");
    param("AXE:TOPE_DESDE", "10000");
    param("AXE:TopeOtraMoneda", GetParam());
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    host.rates[{"COP", "USD"}] = 0.5;
    runCap();

    Lines expected{"El Valor de la Cuota es de 300.00"};
    // The line belongs between the installment and the accumulated sum, so the expected list is
    // built up in that order.
    if (std::string(GetParam()) == "1") {
        expected.push_back("El Valor de la Cuota en Otra Moneda es de 150.00 Tasa 0.5");
    }
    expected.push_back("El Valor Acumulado es de 0.00");
    expected.push_back("El Valor Total de Cuotas es de 150.00 , Supera el Tope  100.00");
    // The notice mixes currencies: total and ceiling are in the cap's currency, while the
    // permitted installment is in the row's own, 100 / 0.5 = 200.
    expected.push_back(" Por lo tanto, solo se permite Cuota de 200.00");
    EXPECT_EQ(host.journal().lines, expected);
    // The room left (100 in the cap's currency) goes back at the rate 0.5.
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA, 200);
    EXPECT_DOUBLE_EQ(host.buf.AXE.CUOTA_PERMITIDA, 200);
    // The converted installment from before the reduction stays.
    EXPECT_DOUBLE_EQ(host.buf.AXE.VLRMONEDA, 150);
    EXPECT_DOUBLE_EQ(host.buf.AXE.TASAMONEDA, 0.5);
    EXPECT_EQ(host.glo.NUMERO, 1);
}

INSTANTIATE_TEST_SUITE_P(Switch, CapOtherCurrencyLine, ::testing::Values("1", "2"));

// A rate of 0 (or one so small that the room left is not finite) cannot
// convert the room back: nothing beyond the cap is let through.
struct RateCase {
    double rate;
};

class CapUnusableRate : public CapTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CapUnusableRate, ReducesToZero) {
    param("AXE:MNJ_TOPE", "P");
    param("AXE:TOPE_DESDE", "10000");
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    const double rate = GetParam().rate;
    // The stub returns 150 whatever the rate, so the total exceeds the ceiling of 100 in both
    // cases and the reduction has to divide by the rate.
    host.multiple = [this, rate](double, const std::string&, const std::string&) {
        host.buf.MNDC.TASA = rate;
        return 150.0;
    };
    runCap();
    EXPECT_EQ(ctx->WRK.TASA, rate);
    // Dividing the room of 100 by 0 or by 1e-320 gives no finite number, and the rule then allows
    // 0.
    EXPECT_EQ(host.buf.AXE.CUOTA, 0);
    EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 0);
    // The row is reduced to nothing but not rejected, because the stored sum of 0 is still below
    // the ceiling.
    EXPECT_EQ(host.glo.NUMERO, 1);
    EXPECT_EQ(host.journal().lines,
              (Lines{"El Valor de la Cuota es de 300.00",
                     "El Valor de la Cuota en Otra Moneda es de 150.00 Tasa " + realText(rate),
                     "El Valor Acumulado es de 0.00",
                     "El Valor Total de Cuotas es de 150.00 , Supera el Tope  100.00",
                     " Por lo tanto, solo se permite Cuota de 0.00"}));
}

// 1e-320 is tiny but not zero, so a test for a zero rate alone would not catch it: 100 / 1e-320
// overflows to infinity.
INSTANTIATE_TEST_SUITE_P(Rates, CapUnusableRate, ::testing::Values(RateCase{0.0}, RateCase{1e-320}));

// --- through the pipeline -----------------------------------------------------

// The typical call: ceiling 1,000.00, 800.00 stored, 300.00 installment.
class CapPipeline : public CapTest {
protected:
    // The stored 800 and the installment of 300 exceed the ceiling by 100, which leaves 200. Tests
    // of this group may replace single answers afterwards.
    void SetUp() override {
        CapTest::SetUp();
        param("AXE:MNJ_TOPE", "P");
        param("AXE:TipoCuota", "A");
        param("AXE:TOPE_DESDE", "100000");
        stored({{"01", "800", "0", "20260110"}});
    }
    const Lines notice{"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 800.00",
                       "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00",
                       " Por lo tanto, solo se permite Cuota de 200.00"};
};

TEST_F(CapPipeline, TypicalCallReducesAndLetsTheRowPass) {
    run();
    EXPECT_EQ(host.journal().lines, notice);
    EXPECT_EQ(host.buf.AXE.CUOTA, 200);
    EXPECT_EQ(host.buf.AXE.CUOTA_PERMITIDA, 200);
    EXPECT_EQ(host.glo.NUMERO, 1);
    // After the whole run the type buffer holds the row's own type and concept.
    EXPECT_EQ(host.buf.AXT.AUXILIO.view(), "01");
    EXPECT_EQ(host.buf.AXT.CONCEPTO.view(), "C1");
}

// A reduction does not raise NUMERO: a 0 on entry is still 0 at the end, though the installment is
// cut and the notice written as usual.
TEST_F(CapPipeline, RunsAndWritesItsLinesWhenNumeroIsZeroOnEntry) {
    host.glo.NUMERO = 0;
    run();
    EXPECT_EQ(host.journal().lines, notice);
    EXPECT_EQ(host.buf.AXE.CUOTA, 200);
    EXPECT_EQ(host.glo.NUMERO, 0);
}

TEST_F(CapPipeline, RangeRejectionWhenNumeroIsZeroOnEntry) {
    host.glo.NUMERO = 0;
    // Replaces the P from SetUp; the ceiling of 1,000.00 now serves as the lower bound.
    param("AXE:MNJ_TOPE", "S");
    // Equal to the lower bound, so only a total of exactly 1,000.00 would pass, and 1,100.00 is
    // rejected.
    param("AXE:TOPE_HASTA", "100000");
    run();
    ASSERT_EQ(host.journal().lines.size(), 4u);
    EXPECT_EQ(host.journal().lines[2],
              "El Valor Total de Cuotas es de 1,100.00, No Esta Dentro del Rango 1,000.00 a 1,000.00");
    EXPECT_EQ(host.glo.NUMERO, 0);
}

// Every read of a full cap run: names, "No", "No", concept, fifth argument.
TEST_F(CapPipeline, ParameterReadsInOrder) {
    // Filled beforehand because AXE:Debug is read first and must already carry the concept C1.
    host.buf.AXT = host.axtRows["01"];
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    param("AXE:AgrAuxilios", "G");
    run();
    // The flag tells whether the read passes a fifth argument; where it does, the value must be 0,
    // which is not the same as leaving it out.
    struct Read {
        std::string name;
        bool fifth;
    };
    // The currency switch comes twice: first for the conversion of the installment, then for the
    // stored row. Debug precedes the cap's own reads, and the accumulation mode is read only after
    // the grouping.
    const std::vector<Read> expected{
        {"AXE:Debug", true},           {"AXE:MNJ_TOPE", true},        {"AXE:TPCLD", true},
        {"AXE:TOPE_DESDE", true},      {"AXE:TOPE_HASTA", true},      {"AXE:FactorPag", true},
        {"AXE:TopeOtraMoneda", false}, {"AXE:TopeMND_PATRON", false}, {"AXE:TopeMND_PAGO", false},
        {"AXE:AgrAuxilios", true},     {"AXE:TipoCuota", true},       {"AXE:TopeOtraMoneda", false},
    };
    // Only the leading reads are fixed, so further ones may follow. The check stops the test
    // before the loop could index past the end.
    ASSERT_GE(host.journal().params.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& call = host.journal().params[i];
        EXPECT_EQ(call.name, expected[i].name) << i;
        EXPECT_EQ(call.text1, "No");
        EXPECT_EQ(call.text2, "No");
        EXPECT_EQ(call.conceptCode, "C1") << call.name;
        if (expected[i].fifth) {
            EXPECT_EQ(call.fifth, std::optional<uint8_t>(0)) << call.name;
        } else {
            EXPECT_FALSE(call.fifth.has_value()) << call.name;
        }
    }
}

}  // namespace
}  // namespace axe::test
