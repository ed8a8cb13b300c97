/*
 * Prepares and dispatches the minimum-salary rule. When the switch is on, it loads the employee
 * and the salary, picks the minimum to measure against and calls the one comparison that the mode
 * parameter names. The comparisons take nothing but ctx, so the salary, the minimum, its label and
 * the parameter value have to be in the buffers before the last step. A missing employee, a
 * missing salary or an unknown mode is noted as skipped, without a rejection.
 */
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/salary/salary.h"

namespace axe {

void VALIDAR_SALMIN(Ctx& ctx) {
    Host& host = ctx.host;
    Buffers& b = ctx.b;
    Loc& loc = ctx.LOC;
    const std::string_view concepto = b.AXT.CONCEPTO.view();

    RuleNotes notes(ctx, "minimum_salary");
    readText(ctx, param::MNJ_SALMIN, concepto, loc.MNJ_SALMIN);
    const bool on = exactIs(loc.MNJ_SALMIN, "S");
    noteSwitch(ctx, param::MNJ_SALMIN, loc.MNJ_SALMIN.view(), on);
    if (!on) {
        noteText(ctx, "outcome", "off");
        return;
    }

    readText(ctx, param::TP_SALMIN, concepto, loc.TP_SALMIN);
    readText(ctx, param::TP_VAL_SALARIO, concepto, loc.TP_VAL_SALARIO);
    noteText(ctx, "minimum_value", loc.TP_SALMIN.view());
    noteText(ctx, "mode_value", loc.TP_VAL_SALARIO.view());

    // The employee of the auxilio, not whatever row the host left in EMP.
    host.clear(File::EMP);
    // The key goes in after the clear. The fetched row also supplies the TIPO_NOM that the day and
    // hour comparisons look up.
    b.EMP.EMPLEADO = b.AXE.EMPLEADO;
    const bool found = host.fetch(File::EMP) == 0;
    noteText(ctx, "employee", b.EMP.EMPLEADO.view());
    noteFlag(ctx, "employee_found", found);
    if (!found) {
        noteSkipped(ctx, "no-employee");
        return;
    }

    host.clear(File::HSL);
    ctx.WRK.RESHSL = host.O_CNSHSL();
    noteWhole(ctx, "salary_result", ctx.WRK.RESHSL);
    // Any nonzero result ends the rule, so HSL.SALARIO is used only after a result of 0.
    if (ctx.WRK.RESHSL != 0) {
        noteSkipped(ctx, "no-salary");
        return;
    }
    noteNumber(ctx, "salary", b.HSL.SALARIO);
    // Which salary row, where the host says so.
    if (!b.HSL.EMPLEADO.blank()) noteText(ctx, "salary_employee", b.HSL.EMPLEADO.view());
    // Day 0 is taken as no date, so nothing is noted for it.
    if (b.HSL.F_DESDE.day != 0) noteDate(ctx, "salary_from", b.HSL.F_DESDE);

    if (foldedIs(loc.TP_SALMIN, "E")) {
        loc.VR_SALARIO = b.VSY.SALMIN_EMPRESA;
        loc.MSG = " Minimo de la Empresa ";
        noteText(ctx, "minimum", "company");
        noteText(ctx, "minimum_source", "VSY:SALMIN_EMPRESA");
    } else if (foldedIs(loc.TP_SALMIN, "C")) {
        loc.VR_SALARIO = b.VSY.SALMIN_CONVENCIONAL;
        loc.MSG = " Minimo Convencional ";
        noteText(ctx, "minimum", "agreement");
        noteText(ctx, "minimum_source", "VSY:SALMIN_CONVENCIONAL");
    } else {
        // The fallback: a TP_SALMIN that matches neither letter also means the legal minimum.
        loc.VR_SALARIO = b.VSY.SALMIN_LEGAL;
        loc.MSG = " Minimo Legal ";
        noteText(ctx, "minimum", "legal");
        noteText(ctx, "minimum_source", "VSY:SALMIN_LEGAL");
    }
    noteText(ctx, "minimum_label", loc.MSG.view());
    noteNumber(ctx, "minimum_amount", loc.VR_SALARIO);

    // Read in every mode, though only the percentage and multiple comparisons use it.
    readText(ctx, param::VR_TP_VAL_SALMIN, concepto, loc.VR_SALMIN);
    noteText(ctx, "value_text", loc.VR_SALMIN.trimmed());

    if (foldedIs(loc.TP_VAL_SALARIO, "P")) {
        noteText(ctx, "mode", "percentage");
        SALMIN_PORCENTAJE(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "N")) {
        noteText(ctx, "mode", "multiple");
        SALMIN_VECES(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "G")) {
        noteText(ctx, "mode", "salary");
        SALMIN_SALARIO(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "D")) {
        noteText(ctx, "mode", "day");
        SALMIN_DIA(ctx);
    } else if (foldedIs(loc.TP_VAL_SALARIO, "H")) {
        noteText(ctx, "mode", "hour");
        SALMIN_HORA(ctx);
    } else {
        noteText(ctx, "mode", "none");
        noteSkipped(ctx, "no-comparison");
    }
}

}  // namespace axe
