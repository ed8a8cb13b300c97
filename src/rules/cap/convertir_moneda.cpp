/*
 * Converts the installment in LOC.AXECUOTA from the payment currency to the currency of the cap,
 * in place, when the concept asks for it. The parameters are read one by one, and the first that
 * rules a conversion out ends the work with a rate of 1 and the amount untouched. After a
 * conversion the rate stays in WRK.TASA, where ceilingCheck uses it to turn the remaining room
 * back into the row's currency.
 */
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/cap/cap.h"

namespace axe {

namespace {

// Why the conversion stopped (or that it ran), the rate and the installment
// in the cap's currency as the decision will use them.
void noteConversion(Ctx& ctx, std::string_view how) {
    noteText(ctx, "conversion", how);
    noteNumber(ctx, "rate", ctx.WRK.TASA);
    noteNumber(ctx, "installment_in_cap_currency", ctx.LOC.AXECUOTA);
}

}  // namespace

void CONVERTIR_MONEDA(Ctx& ctx) {
    Tbc& tbc = ctx.TBC;
    Loc& loc = ctx.LOC;
    const AxtRecord& axt = ctx.b.AXT;

    // Set before the early returns: with a rate of 1 the division in ceilingCheck leaves the room
    // as it is.
    ctx.WRK.TASA = 1;
    if (loc.AXECUOTA <= 0) {
        noteConversion(ctx, "installment-not-positive");
        return;
    }

    tbc.TOPEOTRAMONEDA = readByte(ctx, param::TopeOtraMoneda, axt.CONCEPTO.view());
    noteWhole(ctx, "other_currency", tbc.TOPEOTRAMONEDA);
    if (tbc.DEBUG != 0) {
        std::string line = " tbc:concepto ";
        line.append(axt.CONCEPTO.view());
        line += " AXE:TopeOtraMoneda " + plainWhole(tbc.TOPEOTRAMONEDA);
        line += " loc:AXECUOTA " + realText(loc.AXECUOTA);
        traceLine(ctx, line);
    }
    // ceilingCheck reads this copy and prints the other-currency line when it is exactly 1, while
    // here any nonzero value goes on towards the conversion.
    loc.TOPEOTRAMONEDA = tbc.TOPEOTRAMONEDA;
    if (tbc.TOPEOTRAMONEDA == 0) {
        noteConversion(ctx, "switch-off");
        return;
    }

    readText(ctx, param::TopeMND_PATRON, axt.CONCEPTO.view(), tbc.TOPEMND_PATRON);
    noteText(ctx, "cap_currency", tbc.TOPEMND_PATRON.view());
    if (tbc.DEBUG != 0) {
        std::string line = " tbc:concepto ";
        line.append(axt.CONCEPTO.view()).append(" AXE:TopeMND_PATRON ");
        line.append(tbc.TOPEMND_PATRON.view());
        traceLine(ctx, line);
    }
    if (tbc.TOPEMND_PATRON.blank()) {
        noteConversion(ctx, "no-cap-currency");
        return;
    }

    readText(ctx, param::TopeMND_PAGO, axt.CONCEPTO.view(), tbc.TOPEMND_PAGO);
    noteText(ctx, "payment_currency", tbc.TOPEMND_PAGO.view());
    if (tbc.DEBUG != 0) {
        std::string line = " tbc:concepto ";
        line.append(axt.CONCEPTO.view()).append(" AXE:TopeMND_PAGO ");
        line.append(tbc.TOPEMND_PAGO.view());
        traceLine(ctx, line);
    }
    if (tbc.TOPEMND_PAGO.blank()) {
        noteConversion(ctx, "no-payment-currency");
        return;
    }

    // Kept so the amount after the call can be compared with it; an equal amount means a rate of
    // 1.
    ctx.WRK.AXECUOTAANTES = loc.AXECUOTA;
    loc.AXECUOTA = ctx.host.O_MULTIPLEMND(ctx.glo.TAB_C.TEXTO.view(), loc.AXECUOTA, tbc.TOPEMND_PAGO.view(),
                                          tbc.TOPEMND_PATRON.view(), std::nullopt, std::nullopt, std::nullopt,
                                          "", tbc.DEBUG);
    // The host leaves a rate only when it changed the amount.
    if (loc.AXECUOTA == ctx.WRK.AXECUOTAANTES) ctx.b.MNDC.TASA = 1;
    // These run after the rate has been settled, so an unchanged amount carries 1 and not a rate
    // left in MNDC. VLRMONEDA is the converted amount that ceilingCheck prints.
    ctx.b.AXE.TASAMONEDA = ctx.b.MNDC.TASA;
    ctx.b.AXE.VLRMONEDA = loc.AXECUOTA;
    ctx.WRK.TASA = ctx.b.MNDC.TASA;
    noteConversion(ctx, "converted");

    if (tbc.DEBUG != 0) {
        std::string line = " Despues de Convertit Moneda tbc:concepto ";
        line.append(axt.CONCEPTO.view());
        line += " AXE:TopeOtraMoneda " + plainWhole(tbc.TOPEOTRAMONEDA);
        line += " loc:AXECUOTA " + realText(loc.AXECUOTA);
        line += " del perioddo ";
        line.append(ctx.glo.ANO.view()).append(ctx.glo.MES.view()).append(ctx.glo.PRD.view());
        line += " Tasa$ " + realText(ctx.WRK.TASA);
        line += " AxecuotaAntes$ " + realText(ctx.WRK.AXECUOTAANTES);
        traceLine(ctx, line);
    }
}

}  // namespace axe
