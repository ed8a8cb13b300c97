#include <string>

#include "entry/channel.h"
#include "params/catalogue.h"
#include "params/convert.h"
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
    std::string sql = "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = ";
    sql += host.FNSQLFMT(axe.EMPLEADO.view());
    sql += " AND ";
    sql += "AXE.AUXILIO = ";
    sql += host.FNSQLFMT(axe.AUXILIO.view());
    sql += " AND ";
    sql += "AXE.N_AUXILIO < ";
    sql += host.FNSQLFMT(axe.N_AUXILIO.view());
    sql += " AND ";
    sql += "AXE.ESTADOAXE = ";
    sql += host.FNSQLFMT("Aprobado");
    sql += " AND ";
    sql += "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE ";
    sql += "AXT.CONCEPTO = ";
    sql += host.FNSQLFMT(concepto);
    sql += ")";
    ctx.LOC.FILTRADO = sql;

    countAndReject(ctx, "El Auxilio ya se Aplico una Vez en la Vida");
}

void countAndReject(Ctx& ctx, std::string_view line) {
    // A failed statement shows its box; the count then comes from whatever
    // row the host still delivers.
    sendFiltrado(ctx, File::WDUM, "");
    if (ctx.host.next(File::WDUM) == 0) ctx.WRK.CONTEO = textToLong(ctx.b.WDUM.C1.view());

    if (ctx.WRK.CONTEO <= 0) return;
    writeLine(ctx, line);
    reject(ctx);
}

}  // namespace axe
