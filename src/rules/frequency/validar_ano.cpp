#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/frequency/frequency.h"
#include "support/calendar.h"

namespace axe {
namespace {

// The statement compares stored YYYYMMDD texts, so a window edge past the
// last four-digit year is written as that year's last day: a longer year
// text would sort below the stored dates and open the window backwards.
std::string windowDateText(Date d) {
    static const int64_t kLastDay = dayNumber(9999, 12, 31);
    if (d.day > kLastDay) return "99991231";
    return dateText(d.day);
}

// The window as the statement counts it: from LOC:DATE up to the day
// before AXE:F_INI, and the two date texts that bound it.
void noteWindow(Ctx& ctx) {
    if (ctx.working == nullptr) return;
    const int64_t last =
        std::max<int64_t>(static_cast<int64_t>(ctx.b.AXE.F_INI.day) - 1, std::numeric_limits<int32_t>::min());
    noteDate(ctx, "window_first_day", ctx.LOC.DATE);
    noteDate(ctx, "window_last_day", Date{static_cast<int32_t>(last)});
    noteFlag(ctx, "window_empty", ctx.LOC.DATE.day > last);
    noteText(ctx, "window_from_text", ctx.LOC.FECHA2.view());
    noteText(ctx, "window_before_text", ctx.LOC.FECHA1.view());
    noteText(ctx, "employee", ctx.b.AXE.EMPLEADO.view());
    noteText(ctx, "auxilio", ctx.b.AXE.AUXILIO.view());
    noteText(ctx, "state", "Aprobado");
}

}  // namespace

void VALIDAR_ANO(Ctx& ctx) {
    Host& host = ctx.host;
    AxeRecord& axe = ctx.b.AXE;
    Loc& loc = ctx.LOC;
    const std::string_view concepto = ctx.b.AXT.CONCEPTO.view();

    RuleNotes notes(ctx, "once_per_window");
    readText(ctx, param::MNJ_ANO, concepto, loc.MNJ_ANO);
    const bool on = exactIs(loc.MNJ_ANO, "S");
    noteSwitch(ctx, param::MNJ_ANO, loc.MNJ_ANO.view(), on);
    if (!on) {
        noteText(ctx, "outcome", "off");
        return;
    }

    loc.DIAS_ANO = readWhole(ctx, param::DIAS_ANO, concepto);
    noteWhole(ctx, "days", loc.DIAS_ANO);

    // Worked out in 64 bits: a saturated day count must not overflow the
    // day number; the result is kept within what a date can hold.
    int64_t first = static_cast<int64_t>(axe.F_INI.day) - loc.DIAS_ANO;
    if (first > std::numeric_limits<int32_t>::max()) first = std::numeric_limits<int32_t>::max();
    if (first < std::numeric_limits<int32_t>::min()) first = std::numeric_limits<int32_t>::min();
    loc.DATE = Date{static_cast<int32_t>(first)};
    loc.FECHA1 = windowDateText(axe.F_INI);
    loc.FECHA2 = windowDateText(loc.DATE);
    noteWindow(ctx);

    ctx.WRK.CONTEO = 0;

    // Approved entries of the same employee and type starting inside
    // [FECHA2, FECHA1), the type belonging to this concept.
    std::string sql = countHead(ctx);
    sql += "AXE.ESTADOAXE = ";
    sql += host.FNSQLFMT("Aprobado");
    sql += " AND ";
    sql += "AXE.F_INI < ";
    sql += host.FNSQLFMT(loc.FECHA1.view());
    sql += " AND ";
    sql += "AXE.F_INI >= ";
    sql += host.FNSQLFMT(loc.FECHA2.view());
    sql += conceptTail(ctx);
    loc.FILTRADO = sql;

    countAndReject(ctx, "El Auxilio ya se Aplico una Vez en el Ultimo A\xf1o");
}

}  // namespace axe
