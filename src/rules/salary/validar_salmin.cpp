#include "params/catalogue.h"
#include "rules/salary/salary.h"

namespace axe {

void VALIDAR_SALMIN(Ctx& ctx) {
    Host& host = ctx.host;
    Buffers& b = ctx.b;
    Loc& loc = ctx.LOC;
    const std::string_view concepto = b.AXT.CONCEPTO.view();

    readText(ctx, param::MNJ_SALMIN, concepto, loc.MNJ_SALMIN);
    if (!exactIs(loc.MNJ_SALMIN, "S")) return;

    readText(ctx, param::TP_SALMIN, concepto, loc.TP_SALMIN);
    readText(ctx, param::TP_VAL_SALARIO, concepto, loc.TP_VAL_SALARIO);

    // The employee of the auxilio, not whatever row the host left in EMP.
    host.clear(File::EMP);
    b.EMP.EMPLEADO = b.AXE.EMPLEADO;
    if (host.fetch(File::EMP) != 0) return;

    host.clear(File::HSL);
    ctx.WRK.RESHSL = host.O_CNSHSL();
    if (ctx.WRK.RESHSL != 0) return;

    if (foldedIs(loc.TP_SALMIN, "E")) {
        loc.VR_SALARIO = b.VSY.SALMIN_EMPRESA;
        loc.MSG = " Minimo de la Empresa ";
    } else if (foldedIs(loc.TP_SALMIN, "C")) {
        loc.VR_SALARIO = b.VSY.SALMIN_CONVENCIONAL;
        loc.MSG = " Minimo Convencional ";
    } else {
        loc.VR_SALARIO = b.VSY.SALMIN_LEGAL;
        loc.MSG = " Minimo Legal ";
    }

    readText(ctx, param::VR_TP_VAL_SALMIN, concepto, loc.VR_SALMIN);

    if (foldedIs(loc.TP_VAL_SALARIO, "P")) {
        SALMIN_PORCENTAJE(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "N")) {
        SALMIN_VECES(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "G")) {
        SALMIN_SALARIO(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "D")) {
        SALMIN_DIA(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "H")) {
        SALMIN_HORA(ctx);
    }
}

}  // namespace axe
