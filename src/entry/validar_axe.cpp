#include "entry/pipeline.h"
#include "rules/cap/cap.h"
#include "rules/frequency/frequency.h"
#include "rules/salary/salary.h"

namespace axe {

void VALIDAR_AXE(Ctx& ctx) {
    ctx.LOC = Loc{};
    ctx.b.AXT.AUXILIO = ctx.b.AXE.AUXILIO;
    if (ctx.host.fetch(File::AXT) != 0) return;

    // The cap rule runs whatever GLO:NUMERO holds on entry.
    VALIDAR_TOPE(ctx);
    if (ctx.glo.NUMERO == 0) return;
    VALIDAR_TVIDA(ctx);
    if (ctx.glo.NUMERO == 0) return;
    VALIDAR_ANO(ctx);
    if (ctx.glo.NUMERO == 0) return;
    VALIDAR_SALMIN(ctx);
}

}  // namespace axe
