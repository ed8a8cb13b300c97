/*
 * Works out the two cap bounds for one auxilio and has the installments accumulated. The window is
 * the calendar year of AXE.F_INI, and a hire date after January 1 shrinks both bounds in
 * proportion to the days left. The day count comes first because its factor scales both configured
 * limits. ACUMULAR_CUOTAS runs last, with the window and the bounds already in ctx.
 */
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/cap/cap.h"
#include "support/calendar.h"

namespace axe {

void CALCULAR_TOPES(Ctx& ctx) {
    Wrk& wrk = ctx.WRK;
    readText(ctx, param::TPCLD, ctx.b.AXT.CONCEPTO.view(), ctx.LOC.TPCLD);

    const int64_t year = civil(ctx.b.AXE.F_INI.day).year;
    wrk.ANOCTL = static_cast<double>(year);
    wrk.BASEDIAS = 360;
    wrk.F_DESDE = static_cast<double>(dayNumber(year, 1, 1));
    // December 30 closes a year of twelve 30-day months: from January 1 the formula below gives 11
    // * 30 + 29 + 1 = 360.
    wrk.F_HASTA = static_cast<double>(dayNumber(year, 12, 30));
    wrk.FACTOR = 1;

    const int32_t hire = ctx.b.EMP.F_INGRESO.day;
    // Strict, so someone hired on January 1 or earlier keeps the factor of 1 and the full bounds.
    const bool hiredLater = wrk.F_DESDE < static_cast<double>(hire);
    if (foldedIs(ctx.LOC.TPCLD, "J")) {
        wrk.BASEDIAS = 365;
        wrk.F_HASTA = static_cast<double>(dayNumber(year, 12, 31));
        if (hiredLater) {
            // Both ends count: a hire on July 1 gives 184 days, a factor of 184 / 365, about
            // 0.504.
            wrk.DIAS = wrk.F_HASTA - static_cast<double>(hire) + 1;
            wrk.FACTOR = wrk.DIAS / wrk.BASEDIAS;
        }
    } else if (hiredLater) {
        // Months of 30 days, no day adjusted: a hire on the 31st counts as such.
        const Ymd end = civil(static_cast<int64_t>(wrk.F_HASTA));
        const Ymd from = civil(hire);
        // A hire on July 1 gives 5 * 30 + 29 + 1 = 180 days, a factor of 0.5; July 31 gives 150 -
        // 1 + 1 = 150, the same as August 1.
        const int64_t dias =
            (end.year - from.year) * 360 + (end.month - from.month) * 30 + (end.day - from.day) + 1;
        wrk.DIAS = static_cast<double>(dias);
        wrk.FACTOR = wrk.DIAS / wrk.BASEDIAS;
    }
    noteText(ctx, "day_count_value", ctx.LOC.TPCLD.view());
    noteText(ctx, "day_count", wrk.BASEDIAS == 365 ? "calendar" : "360");
    // Whole numbers of days: the basis is 360 or 365, the days a difference of day numbers.
    noteWhole(ctx, "day_basis", static_cast<int64_t>(wrk.BASEDIAS));
    noteWhole(ctx, "control_year", year);
    noteDate(ctx, "window_first_day", Date{static_cast<int32_t>(wrk.F_DESDE)});
    noteDate(ctx, "window_last_day", Date{static_cast<int32_t>(wrk.F_HASTA)});
    noteDate(ctx, "hire_date", ctx.b.EMP.F_INGRESO);
    noteFlag(ctx, "hired_in_window", hiredLater);
    noteWhole(ctx, "days_counted", static_cast<int64_t>(wrk.DIAS));
    noteNumber(ctx, "factor", wrk.FACTOR);

    ctx.glo.TIPO_NOM = ctx.b.EMP.TIPO_NOM;
    ctx.glo.CLASE_NOM = ctx.b.EMP.CLASE_NOM;
    ctx.host.O_PERIODOS(ctx.b.AXE.F_INI.day, ctx.TBC.DEBUG, std::nullopt);

    ctx.LOC.TOPE_DESDE = readHundredths(ctx, param::TOPE_DESDE, ctx.b.AXT.CONCEPTO.view());
    noteNumber(ctx, "configured_lower", ctx.LOC.TOPE_DESDE);
    // The configured limit is noted before it is overwritten; 1000 with a factor of 0.5 becomes
    // 500.
    ctx.LOC.TOPE_DESDE = ctx.LOC.TOPE_DESDE * wrk.FACTOR;
    noteNumber(ctx, "lower_bound", ctx.LOC.TOPE_DESDE);
    ctx.LOC.TOPE_HASTA = readHundredths(ctx, param::TOPE_HASTA, ctx.b.AXT.CONCEPTO.view());
    noteNumber(ctx, "configured_upper", ctx.LOC.TOPE_HASTA);
    ctx.LOC.TOPE_HASTA = ctx.LOC.TOPE_HASTA * wrk.FACTOR;
    noteNumber(ctx, "upper_bound", ctx.LOC.TOPE_HASTA);

    ACUMULAR_CUOTAS(ctx);

    if (ctx.TBC.DEBUG != 0) {
        std::string line = " Al final de topes  ";
        line.append(ctx.b.AXT.CONCEPTO.view());
        line += " AXE:TOPE_DESDE " + realText(ctx.LOC.TOPE_DESDE);
        line += " AXE:TOPE_HASTA " + realText(ctx.LOC.TOPE_HASTA);
        line += " AXE:FactorPag " + realText(ctx.LOC.FACTORPAG);
        line += " Factor$ " + realText(wrk.FACTOR);
        traceLine(ctx, line);
    }
}

}  // namespace axe
