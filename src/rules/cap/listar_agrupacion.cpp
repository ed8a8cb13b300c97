/*
 * Builds LOC.LISTA, the separated list of auxilio types that are accumulated together. It starts
 * with the type of the current row; when the concept names a grouping, the outer loop walks the
 * CAD rows of that grouping and LISTAR_CONCEPTO appends the types of each concept through an inner
 * loop over AXT. Both statements pass through LOC.FILTRADO in turn.
 */
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/cap/cap.h"

namespace axe {

void LISTAR_AGRUPACION(Ctx& ctx) {
    ctx.WRK.SEPARADOR = ",";
    // The row's own type goes in first, so the list holds one entry even when no grouping applies.
    ctx.LOC.LISTA = ctx.host.FNSQLFMT(ctx.b.AXE.AUXILIO.view());
    // Read before the loops, because AXT.CONCEPTO is the key here and the inner loop loads other
    // rows into AXT.
    readText(ctx, param::AgrAuxilios, ctx.b.AXT.CONCEPTO.view(), ctx.TBC.AGRAUXILIOS);

    // Only trailing blanks are ignored: " N" and "NO" name groupings.
    const std::string code = ctx.TBC.AGRAUXILIOS.folded();
    const bool grouped = !(code.empty() || code == "N");
    noteText(ctx, "grouping", ctx.TBC.AGRAUXILIOS.view());
    noteFlag(ctx, "grouped", grouped);
    if (!grouped) return;

    ctx.LOC.FILTRADO =
        "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = " + ctx.host.FNSQLFMT(ctx.TBC.AGRAUXILIOS.view());
    noteWhole(ctx, "grouping_statement_error", sendFiltrado(ctx, File::CAD, " CAD "));
    // The CAD result stays open while each concept's statement runs through AXT.
    noteList(ctx, "grouping_concepts");
    while (ctx.host.next(File::CAD) == 0) {
        if (compareBlankPadded(ctx.b.CAD.CONCEPTO.trimmed(), "") > 0) {
            ItemNotes item(ctx, "grouping_concepts");
            noteText(ctx, "concept", ctx.b.CAD.CONCEPTO.view());
            LISTAR_CONCEPTO(ctx);
        }
    }

    if (ctx.TBC.DEBUG != 0) {
        std::string line = " loc:lista ";
        line.append(ctx.LOC.LISTA.view());
        traceLine(ctx, line);
    }
}

void LISTAR_CONCEPTO(Ctx& ctx) {
    ctx.LOC.FILTRADO =
        "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = " + ctx.host.FNSQLFMT(ctx.b.CAD.CONCEPTO.view());
    noteWhole(ctx, "statement_error", sendFiltrado(ctx, File::AXT, " AXT "));
    noteList(ctx, "auxilio_types");
    while (ctx.host.next(File::AXT) == 0) {
        if (compareBlankPadded(ctx.b.AXT.AUXILIO.trimmed(), "") <= 0) continue;
        // Kept uncut in a string, since LISTA holds no more than its capacity and the in_list flag
        // compares the full length with it.
        std::string lista(ctx.LOC.LISTA.trimmed());
        lista.append(ctx.WRK.SEPARADOR.trimmed());
        lista += ctx.host.FNSQLFMT(ctx.b.AXT.AUXILIO.view());
        ctx.LOC.LISTA = lista;  // cut at the field's capacity
        ItemNotes item(ctx, "auxilio_types");
        noteText(ctx, "auxilio", ctx.b.AXT.AUXILIO.view());
        noteText(ctx, "concept", ctx.b.AXT.CONCEPTO.view());
        // A type cut off the full list is not in the accumulation statement.
        noteFlag(ctx, "in_list", lista.size() <= decltype(ctx.LOC.LISTA)::capacity);
    }
}

}  // namespace axe
