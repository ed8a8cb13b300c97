#include <string>

#include "entry/channel.h"
#include "params/catalogue.h"
#include "rules/frequency/frequency.h"

namespace axe {

void VALIDAR_TVIDA(Ctx& ctx) {
    Host& host = ctx.host;
    AxeRecord& axe = ctx.b.AXE;
    const std::string_view concepto = ctx.b.AXT.CONCEPTO.view();

    readText(ctx, param::MNJ_TVIDA, concepto, ctx.LOC.MNJ_TVIDA);
    if (!exactIs(ctx.LOC.MNJ_TVIDA, "S")) return;

    ctx.WRK.CONTEO = 0;

    // Approved earlier entries (lower number) of the same employee and type,
    // the type belonging to this concept.
    std::string sql = countHead(ctx);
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
