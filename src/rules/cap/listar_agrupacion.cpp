#include <string>

#include "entry/channel.h"
#include "params/catalogue.h"
#include "rules/cap/cap.h"

namespace axe {

void LISTAR_AGRUPACION(Ctx& ctx) {
    ctx.WRK.SEPARADOR = ",";
    ctx.LOC.LISTA = ctx.host.FNSQLFMT(ctx.b.AXE.AUXILIO.view());
    readText(ctx, param::AgrAuxilios, ctx.b.AXT.CONCEPTO.view(), ctx.TBC.AGRAUXILIOS);

    // Only trailing blanks are ignored: " N" and "NO" name groupings.
    const std::string code = ctx.TBC.AGRAUXILIOS.folded();
    if (code.empty() || code == "N") return;

    ctx.LOC.FILTRADO = "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = " +
                       ctx.host.FNSQLFMT(ctx.TBC.AGRAUXILIOS.view());
    sendFiltrado(ctx, File::CAD, " CAD ");
    // The CAD result stays open while each concept's statement runs through AXT.
    while (ctx.host.next(File::CAD) == 0) {
        if (compareBlankPadded(ctx.b.CAD.CONCEPTO.trimmed(), "") > 0) LISTAR_CONCEPTO(ctx);
    }

    if (ctx.TBC.DEBUG != 0) {
        std::string line = " loc:lista ";
        line.append(ctx.LOC.LISTA.view());
        traceLine(ctx, line);
    }
}

void LISTAR_CONCEPTO(Ctx& ctx) {
    ctx.LOC.FILTRADO = "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = " +
                       ctx.host.FNSQLFMT(ctx.b.CAD.CONCEPTO.view());
    sendFiltrado(ctx, File::AXT, " AXT ");
    while (ctx.host.next(File::AXT) == 0) {
        if (compareBlankPadded(ctx.b.AXT.AUXILIO.trimmed(), "") <= 0) continue;
        std::string lista(ctx.LOC.LISTA.trimmed());
        lista.append(ctx.WRK.SEPARADOR.trimmed());
        lista += ctx.host.FNSQLFMT(ctx.b.AXT.AUXILIO.view());
        ctx.LOC.LISTA = lista;  // cut at the field's capacity
    }
}

}  // namespace axe
