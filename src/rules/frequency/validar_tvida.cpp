/*
 * Rejects an auxilio that the employee already has approved under an earlier entry. When the
 * switch is on, it joins the shared head and tail around two conditions, a lower entry number and
 * the approved state, and leaves the running and the verdict to countAndReject.
 */
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/frequency/frequency.h"

namespace axe {

void VALIDAR_TVIDA(Ctx& ctx) {
    Host& host = ctx.host;
    AxeRecord& axe = ctx.b.AXE;
    const std::string_view concepto = ctx.b.AXT.CONCEPTO.view();

    RuleNotes notes(ctx, "once_in_a_lifetime");
    readText(ctx, param::MNJ_TVIDA, concepto, ctx.LOC.MNJ_TVIDA);
    const bool on = exactIs(ctx.LOC.MNJ_TVIDA, "S");
    noteSwitch(ctx, param::MNJ_TVIDA, ctx.LOC.MNJ_TVIDA.view(), on);
    if (!on) {
        noteText(ctx, "outcome", "off");
        return;
    }

    // countAndReject overwrites this only when a row arrives, so an older count must not remain.
    ctx.WRK.CONTEO = 0;
    noteText(ctx, "employee", axe.EMPLEADO.view());
    noteText(ctx, "auxilio", axe.AUXILIO.view());
    noteText(ctx, "below_number", axe.N_AUXILIO.view());
    noteText(ctx, "state", "Aprobado");

    // Approved earlier entries (lower number) of the same employee and type,
    // the type belonging to this concept.
    std::string sql = countHead(ctx);
    // Strictly lower, so the entry being checked does not count itself.
    sql += "AXE.N_AUXILIO < ";
    sql += host.FNSQLFMT(axe.N_AUXILIO.view());
    sql += " AND ";
    sql += "AXE.ESTADOAXE = ";
    sql += host.FNSQLFMT("Aprobado");
    sql += conceptTail(ctx);
    ctx.LOC.FILTRADO = sql;

    countAndReject(ctx, "El Auxilio ya se Aplico una Vez en la Vida");
}

}  // namespace axe
