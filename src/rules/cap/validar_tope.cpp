/*
 * Decides whether an installment fits the cap of its concept. MNJ_TOPE picks the mode: S tests the
 * total against a closed range, P tests it against a ceiling, and other values leave the rule off.
 * In both active modes CALCULAR_TOPES must run first, since it sets the bounds the checks read
 * from LOC and has the installments accumulated. A range check passes or rejects; a ceiling check
 * can also cut the installment down to the room left.
 */
#include <cmath>
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/cap/cap.h"

namespace axe {

namespace {

const char* const kCuota = "El Valor de la Cuota es de ";
const char* const kAcumulado = "El Valor Acumulado es de ";
const char* const kTotal = "El Valor Total de Cuotas es de ";
const char* const kSupera = " , Supera el Tope  ";
const char* const kNoGraba = " Por lo tanto, no se permite la grabacion del Auxilio ";

void rangeCheck(Ctx& ctx) {
    const double t = ctx.LOC.AXECUOTA;
    const double d = ctx.LOC.TOPE_DESDE;
    const double h = ctx.LOC.TOPE_HASTA;
    // Both ends belong to the range: with bounds 100 and 500, totals of 100 and 500 pass.
    if (d <= t && t <= h) {
        noteText(ctx, "comparison", "within-range");
        noteText(ctx, "outcome", "passed");
        return;
    }
    noteText(ctx, "comparison", d <= t ? "above-upper-bound" : "below-lower-bound");
    noteText(ctx, "outcome", "rejected");

    writeLine(ctx, kCuota + amountText(ctx.b.AXE.CUOTA));
    writeLine(ctx, kAcumulado + amountText(ctx.WRK.ACUMCUOTA));
    writeLine(ctx,
              kTotal + amountText(t) + ", No Esta Dentro del Rango " + amountText(d) + " a " + amountText(h));
    writeLine(ctx, kNoGraba);
    reject(ctx);
}

void ceilingCheck(Ctx& ctx) {
    const double t = ctx.LOC.AXECUOTA;
    const double a = ctx.WRK.ACUMCUOTA;
    // The lower bound serves as the ceiling in this mode; TOPE_HASTA is not consulted.
    const double d = ctx.LOC.TOPE_DESDE;
    AxeRecord& axe = ctx.b.AXE;

    // With nothing left under the ceiling there is no room to cut down to, so the row is rejected.
    if (a >= d) {
        noteText(ctx, "comparison", "accumulated-reaches-ceiling");
        noteText(ctx, "outcome", "rejected");
        writeLine(ctx, kCuota + amountText(axe.CUOTA));
        writeLine(ctx, kAcumulado + amountText(a));
        writeLine(ctx, kTotal + amountText(t) + kSupera + amountText(d));
        writeLine(ctx, kNoGraba);
        reject(ctx);
        return;
    }
    // A total equal to the ceiling does not pass here; it goes on to the cut-down.
    if (t < d) {
        axe.CUOTA_PERMITIDA = axe.CUOTA;
        noteText(ctx, "comparison", "total-below-ceiling");
        noteNumber(ctx, "allowed_installment", axe.CUOTA_PERMITIDA);
        noteText(ctx, "outcome", "passed");
        return;
    }
    noteText(ctx, "comparison", "total-reaches-ceiling");

    // Written before CUOTA is overwritten below, so the message shows the installment as it came
    // in.
    writeLine(ctx, kCuota + amountText(axe.CUOTA));
    noteFlag(ctx, "other_currency_line", ctx.LOC.TOPEOTRAMONEDA == 1);
    if (ctx.LOC.TOPEOTRAMONEDA == 1) {
        noteNumber(ctx, "converted_installment", axe.VLRMONEDA);
        writeLine(ctx, "El Valor de la Cuota en Otra Moneda es de " + amountText(axe.VLRMONEDA) + " Tasa " +
                           realText(ctx.WRK.TASA));
    }
    writeLine(ctx, kAcumulado + amountText(a));
    // The room left, back in the row's currency. Without a usable rate it
    // cannot be converted back, so nothing beyond the cap is let through.
    double room = 0;
    if (ctx.WRK.TASA != 0) {
        // With a ceiling of 1000, 700 accumulated and a rate of 0.5, the 300 left becomes an
        // installment of 600.
        room = (d - a) / ctx.WRK.TASA;
        // Dividing by a very small rate can overflow to infinity; that also leaves a room of 0.
        if (!std::isfinite(room)) room = 0;
    }
    axe.CUOTA = room;
    noteNumber(ctx, "room", d - a);
    noteNumber(ctx, "allowed_installment", axe.CUOTA);
    noteText(ctx, "outcome", "cut-down");
    writeLine(ctx, kTotal + amountText(t) + kSupera + amountText(d));
    writeLine(ctx, " Por lo tanto, solo se permite Cuota de " + amountText(axe.CUOTA));
    axe.CUOTA_PERMITIDA = axe.CUOTA;
}

}  // namespace

void VALIDAR_TOPE(Ctx& ctx) {
    RuleNotes notes(ctx, "cap");
    readText(ctx, param::MNJ_TOPE, ctx.b.AXT.CONCEPTO.view(), ctx.TBC.MNJ_TOPE);
    const bool range = foldedIs(ctx.TBC.MNJ_TOPE, "S");
    const bool ceiling = !range && foldedIs(ctx.TBC.MNJ_TOPE, "P");
    noteSwitch(ctx, param::MNJ_TOPE, ctx.TBC.MNJ_TOPE.view(), range || ceiling);
    noteText(ctx, "mode", range ? "range" : ceiling ? "ceiling" : "none");
    if (range) {
        CALCULAR_TOPES(ctx);
        rangeCheck(ctx);
    } else if (ceiling) {
        CALCULAR_TOPES(ctx);
        ceilingCheck(ctx);
    } else {
        noteText(ctx, "outcome", "off");
    }
}

}  // namespace axe
