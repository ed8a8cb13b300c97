#include <string>

#include "entry/channel.h"
#include "support/convert.h"
#include "rules/frequency/frequency.h"

namespace axe {

std::string countHead(Ctx& ctx) {
    std::string sql = "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = ";
    sql += ctx.host.FNSQLFMT(ctx.b.AXE.EMPLEADO.view());
    sql += " AND ";
    sql += "AXE.AUXILIO = ";
    sql += ctx.host.FNSQLFMT(ctx.b.AXE.AUXILIO.view());
    sql += " AND ";
    return sql;
}

std::string conceptTail(Ctx& ctx) {
    std::string sql = " AND ";
    sql += "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE ";
    sql += "AXT.CONCEPTO = ";
    sql += ctx.host.FNSQLFMT(ctx.b.AXT.CONCEPTO.view());
    sql += ")";
    return sql;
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
