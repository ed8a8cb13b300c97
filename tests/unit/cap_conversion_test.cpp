/*
 * Runs the currency conversion step alone and checks the rate, the converted installment and the
 * parameter reads it leaves behind. The fixture fills the type buffer and puts marker values in
 * the output fields, and convert() then sets the installment and calls CONVERTIR_MONEDA directly.
 * Because the step can leave early at several points, the number of reads and the surviving
 * markers show how far it got. The host's conversion is replaced either by a rate table or by a
 * function that returns the amount unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cap_fixture.h"

namespace axe::test {
namespace {

using Lines = std::vector<std::string>;

// CONVERTIR_MONEDA on its own, with the validated row's type in the AXT
// buffer and the installment in LOC:AXECUOTA.
class CapConversion : public CapTest {
protected:
    void SetUp() override {
        CapTest::SetUp();
        host.buf.AXT = host.axtRows["01"];
        // A 9 still here after the call proves that the step left before it wrote its results.
        host.buf.AXE.TASAMONEDA = 9;  // what the host had put there
        host.buf.AXE.VLRMONEDA = 9;
        host.glo.TAB_C.TEXTO = "TABC";
        ctx = std::make_unique<Ctx>(host);
    }
    // Percentage, accumulation and cap check are bypassed, so the debug level and the installment
    // have to be set by hand before the call.
    void convert(double installment, uint8_t debug = 0) {
        ctx->TBC.DEBUG = debug;
        ctx->LOC.AXECUOTA = installment;
        CONVERTIR_MONEDA(*ctx);
    }
};

struct ConversionCase {
    const char* name;
    double installment;
    const char* sw;      // AXE:TopeOtraMoneda
    const char* patron;  // AXE:TopeMND_PATRON
    const char* pago;    // AXE:TopeMND_PAGO
    bool equalResult;    // O_MULTIPLEMND answers the amount unchanged
    // Counts how far the step got: 0 for an installment that is not positive, 1 with the switch
    // off, 2 without a cap currency, 3 once the payment currency was read.
    size_t reads;
    double axecuota, tasa, tasaMoneda, vlrMoneda;
    uint8_t locSwitch;
};

class CapConversionCases : public CapConversion, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(CapConversionCases, LeavesRateAndConvertedInstallment) {
    const ConversionCase& c = GetParam();
    param("AXE:TopeOtraMoneda", c.sw);
    param("AXE:TopeMND_PATRON", c.patron);
    param("AXE:TopeMND_PAGO", c.pago);
    // A leftover rate that no case expects to see again: early exits must give a working rate of
    // 1, and a conversion must replace it.
    host.buf.MNDC.TASA = 7;
    if (c.equalResult) {
        host.multiple = [](double amount, const std::string&, const std::string&) { return amount; };
    } else {
        host.rates[{"COP", "USD"}] = 0.5;
    }
    convert(c.installment);

    ASSERT_EQ(host.journal().params.size(), c.reads);
    for (const auto& call : host.journal().params) {
        // These reads omit the optional fifth argument, unlike most other reads of the cap rule.
        EXPECT_FALSE(call.fifth.has_value()) << call.name;
        EXPECT_EQ(call.conceptCode, "C1");
    }
    EXPECT_EQ(ctx->LOC.AXECUOTA, c.axecuota);
    EXPECT_EQ(ctx->WRK.TASA, c.tasa);
    EXPECT_EQ(host.buf.AXE.TASAMONEDA, c.tasaMoneda);
    EXPECT_EQ(host.buf.AXE.VLRMONEDA, c.vlrMoneda);
    EXPECT_EQ(ctx->LOC.TOPEOTRAMONEDA, c.locSwitch);
    EXPECT_EQ(host.buf.AXE.CUOTA, 300);  // the row's own currency stays
    EXPECT_EQ(host.buf.AXT.AUXILIO.view(), "01");
    // A surviving marker means that the host must not have been asked at all; otherwise it is
    // asked exactly once.
    EXPECT_EQ(host.multipleCalls.size(), c.tasaMoneda == 9 ? 0u : 1u);
}

// The switch is held in one byte, so 256 wraps to 0 and turns the conversion off, while 2 works
// like 1 here. A blank currency code stops the step with the installment unchanged and the rate at
// 1, although the switch value is already stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapConversionCases,
    ::testing::Values(
        ConversionCase{"ZeroInstallment", 0, "1", "USD", "COP", false, 0, 0, 1, 9, 9, 0},
        ConversionCase{"NegativeInstallment", -5, "1", "USD", "COP", false, 0, -5, 1, 9, 9, 0},
        ConversionCase{"SwitchOff", 300, "0", "USD", "COP", false, 1, 300, 1, 9, 9, 0},
        ConversionCase{"Switch256IsOff", 300, "256", "USD", "COP", false, 1, 300, 1, 9, 9, 0},
        ConversionCase{"NoCapCurrency", 300, "1", "  ", "COP", false, 2, 300, 1, 9, 9, 1},
        ConversionCase{"NoPaymentCurrency", 300, "1", "USD", "", false, 3, 300, 1, 9, 9, 1},
        ConversionCase{"Converted", 300, "1", "USD", "COP", false, 3, 150, 0.5, 0.5, 150, 1},
        ConversionCase{"ConvertedSwitchTwo", 300, "2", "USD", "COP", false, 3, 150, 0.5, 0.5, 150, 2},
        ConversionCase{"EqualResultSetsRateOne", 300, "1", "USD", "COP", true, 3, 300, 1, 1, 300, 1}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(CapConversion, CallsTheHostWithPaymentThenCapCurrency) {
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    host.rates[{"COP", "USD"}] = 0.5;
    // The level 3 differs from a plain on or off, which shows that the host receives the debug
    // value itself.
    convert(300, 3);
    ASSERT_EQ(host.multipleCalls.size(), 1u);
    const auto& call = host.multipleCalls[0];
    EXPECT_EQ(call.tabc, "TABC");
    EXPECT_EQ(call.amount, 300);
    EXPECT_EQ(call.from, "COP");
    EXPECT_EQ(call.to, "USD");
    EXPECT_TRUE(call.numbersOmitted);
    EXPECT_EQ(call.text, "");
    EXPECT_EQ(call.debug, 3);
    // The amount before conversion is kept, since LOC.AXECUOTA is overwritten with the result.
    EXPECT_EQ(ctx->WRK.AXECUOTAANTES, 300);
    EXPECT_EQ(host.buf.MNDC.TASA, 0.5);
}

// Rate 1 follows from the unchanged amount, not from equal codes: the case EqualResultSetsRateOne
// gets it with USD and COP as well. Without this step the stale 4000 would be stored with the row.
TEST_F(CapConversion, EqualResultOverwritesTheHostsRateWithOne) {
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "USD");
    host.buf.MNDC.TASA = 4000;  // left over from an earlier conversion
    convert(300);
    EXPECT_EQ(host.buf.MNDC.TASA, 1);
    EXPECT_EQ(host.buf.AXE.TASAMONEDA, 1);
    EXPECT_EQ(host.buf.AXE.VLRMONEDA, 300);
}

TEST_F(CapConversion, TraceLines) {
    param("AXE:TopeOtraMoneda", "1");
    param("AXE:TopeMND_PATRON", "USD");
    param("AXE:TopeMND_PAGO", "COP");
    host.rates[{"COP", "USD"}] = 0.25;
    // Year, month and period number are joined without separators, giving 2026032 in the last
    // trace line.
    host.glo.ANO = "2026";
    host.glo.MES = "03";
    host.glo.PRD = "2";
    convert(300, 1);
    // The first line shows the installment before conversion, 300; the last shows 300 * 0.25 = 75
    // together with the old amount.
    EXPECT_EQ(host.journal().lines,
              (Lines{" tbc:concepto C1 AXE:TopeOtraMoneda 1 loc:AXECUOTA 300",
                     " tbc:concepto C1 AXE:TopeMND_PATRON USD", " tbc:concepto C1 AXE:TopeMND_PAGO COP",
                     " Despues de Convertit Moneda tbc:concepto C1 AXE:TopeOtraMoneda 1 "
                     "loc:AXECUOTA 75 del perioddo 2026032 Tasa$ 0.25 AxecuotaAntes$ 300"}));
}

TEST_F(CapConversion, SwitchOffWritesOneTraceLineAndZeroInstallmentNone) {
    param("AXE:TopeOtraMoneda", "0");
    convert(300, 1);
    EXPECT_EQ(host.journal().lines, Lines{" tbc:concepto C1 AXE:TopeOtraMoneda 0 loc:AXECUOTA 300"});
    // Cleared so that the second call is judged on its own lines only.
    host.journal().lines.clear();
    convert(0, 1);
    EXPECT_TRUE(host.journal().lines.empty());
}

}  // namespace
}  // namespace axe::test
