/*
 * Supplies what the two frequency rules share: the start and end of their count statement, and the
 * step that runs it and rejects the auxilio when a matching entry exists. A rule puts its own
 * conditions between the two parts, stores the text in LOC.FILTRADO and then calls countAndReject.
 */
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "rules/frequency/frequency.h"
#include "support/convert.h"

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

// Opens with AND, so the conditions before it must not end with one.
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
    noteText(ctx, "statement", ctx.LOC.FILTRADO.trimmed());
    noteWhole(ctx, "statement_error", sendFiltrado(ctx, File::WDUM, ""));
    const bool delivered = ctx.host.next(File::WDUM) == 0;
    // Without a row CONTEO keeps its earlier value, so the calling rule must set it to 0 first.
    if (delivered) ctx.WRK.CONTEO = textToLong(ctx.b.WDUM.C1.view());
    noteFlag(ctx, "row_delivered", delivered);
    if (delivered) noteText(ctx, "count_text", ctx.b.WDUM.C1.view());
    noteWhole(ctx, "count", ctx.WRK.CONTEO);

    if (ctx.WRK.CONTEO <= 0) {
        noteText(ctx, "outcome", "passed");
        return;
    }
    noteText(ctx, "outcome", "rejected");
    writeLine(ctx, line);
    reject(ctx);
}

}  // namespace axe
