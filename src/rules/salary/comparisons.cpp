/*
 * Compares the employee's salary with a minimum salary in five ways: as a percentage, against a
 * multiple, whole, per day and per hour. VALIDAR_SALMIN calls one of them after filling
 * HSL.SALARIO, LOC.VR_SALARIO, LOC.MSG and LOC.VR_SALMIN. Derived figures go to WRK, passes makes
 * and notes the test, and on failure the message built from the same figures goes to rejectWith.
 * The day and hour forms need the payroll type first and end without a verdict when it cannot be
 * used.
 */
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/notes.h"
#include "rules/salary/salary.h"
#include "support/convert.h"

namespace axe {
namespace {

// The percentage or multiple as the parameter gave it: leading blanks kept.
std::string_view valueText(const Ctx& ctx) { return ctx.LOC.VR_SALMIN.trimmed(); }

void rejectWith(Ctx& ctx, const std::string& message) {
    writeLine(ctx, message);
    reject(ctx);
}

// The employee's payroll type into TNM. False when there is no row, or when
// its hours are 0: the salary cannot be broken down by hours, so the
// comparison is skipped as for a missing row instead of dividing by zero.
bool loadPayrollType(Ctx& ctx) {
    // Cleared before the key is set, so the fetch looks up the employee's type and not a leftover
    // one.
    ctx.host.clear(File::TNM);
    ctx.b.TNM.TIPO_NOM = ctx.b.EMP.TIPO_NOM;
    const bool found = ctx.host.fetch(File::TNM) == 0;
    noteText(ctx, "payroll_type", ctx.b.TNM.TIPO_NOM.view());
    noteFlag(ctx, "payroll_type_found", found);
    if (!found) {
        noteSkipped(ctx, "no-payroll-type");
        return false;
    }
    noteNumber(ctx, "salary_hours", ctx.b.TNM.HORAS_SALARIO);
    noteNumber(ctx, "day_hours", ctx.b.TNM.HORAS_DIA);
    if (ctx.b.TNM.HORAS_SALARIO == 0.0) {
        noteSkipped(ctx, "no-salary-hours");
        return false;
    }
    return true;
}

// The strict test every comparison makes, with its two sides as named in
// `comparison`: the auxilio passes only when left > right.
bool passes(Ctx& ctx, std::string_view comparison, double left, double right) {
    // Equality fails: 1000 against 1000 is a rejection.
    const bool pass = left > right;
    noteText(ctx, "comparison", comparison);
    noteNumber(ctx, "left", left);
    noteNumber(ctx, "right", right);
    noteText(ctx, "outcome", pass ? "passed" : "rejected");
    return pass;
}

}  // namespace

void SALMIN_PORCENTAJE(Ctx& ctx) {
    const double s = ctx.b.HSL.SALARIO;
    const double r = ctx.LOC.VR_SALARIO;
    Wrk& w = ctx.WRK;
    w.PORCENTAJE = textToNumber(valueText(ctx));
    // A salary of 2000 at 50 percent gives 1000, which passes with a minimum of 1200 and is
    // rejected with one of 1000.
    w.VALOR = s * w.PORCENTAJE;
    w.VALOR = w.VALOR / 100.0;
    noteNumber(ctx, "percentage", w.PORCENTAJE);
    noteNumber(ctx, "measure", w.VALOR);
    if (passes(ctx, "minimum_amount > measure", r, w.VALOR)) return;

    std::string m = "El ";
    m += valueText(ctx);
    m += " % del Salario del Empleado es de ";
    m += amountText(w.VALOR);
    m += ", es Mayor \xf3"
         " Igual al Salario ";
    m += ctx.LOC.MSG.view();
    m += amountText(r);
    rejectWith(ctx, m);
}

void SALMIN_VECES(Ctx& ctx) {
    const double s = ctx.b.HSL.SALARIO;
    const double r = ctx.LOC.VR_SALARIO;
    Wrk& w = ctx.WRK;
    w.VECES = textToNumber(valueText(ctx));
    // The minimum is multiplied here, not the salary: 2 times 1000 gives a limit of 2000, so a
    // salary of 1999 passes and 2000 is rejected.
    w.VALOR = w.VECES * r;
    noteNumber(ctx, "multiple", w.VECES);
    noteNumber(ctx, "limit", w.VALOR);
    if (passes(ctx, "limit > salary", w.VALOR, s)) return;

    std::string m = "El Salario del Empleado es de ";
    m += amountText(s);
    m += ", es Mayor a ";
    m += valueText(ctx);
    m += " Veces el Salario ";
    m += ctx.LOC.MSG.view();
    m += amountText(r);
    m += ", ";
    m += valueText(ctx);
    m += " * ";
    m += amountText(r);
    m += " = ";
    m += amountText(w.VALOR);
    rejectWith(ctx, m);
}

void SALMIN_SALARIO(Ctx& ctx) {
    const double s = ctx.b.HSL.SALARIO;
    const double r = ctx.LOC.VR_SALARIO;
    // No percentage or multiple enters here: the minimum itself must exceed the whole salary.
    if (passes(ctx, "minimum_amount > salary", r, s)) return;

    std::string m = "El Salario del Empleado es de ";
    m += amountText(s);
    m += " , Es Mayor \xf3"
         " Igual al Salario ";
    m += ctx.LOC.MSG.view();
    m += amountText(r);
    rejectWith(ctx, m);
}

void SALMIN_DIA(Ctx& ctx) {
    // A false return has already noted the reason; leaving here neither passes nor rejects the
    // auxilio.
    if (!loadPayrollType(ctx)) return;
    const double r = ctx.LOC.VR_SALARIO;
    Wrk& w = ctx.WRK;
    // Hourly salary first, then the hours of a day: 2400 over 240 hours is 10, times 8 hours gives
    // 80.
    w.SALDIA = ctx.b.HSL.SALARIO / ctx.b.TNM.HORAS_SALARIO;
    w.SALDIA = w.SALDIA * ctx.b.TNM.HORAS_DIA;
    noteNumber(ctx, "day_salary", w.SALDIA);
    if (passes(ctx, "minimum_amount > day_salary", r, w.SALDIA)) return;

    std::string m = "El Valor del Salario de un Dia del Empleado es de ";
    m += amountText(w.SALDIA);
    m += " , Es Mayor \xf3"
         " Igual al Salario ";
    m += ctx.LOC.MSG.view();
    m += amountText(r);
    rejectWith(ctx, m);
}

void SALMIN_HORA(Ctx& ctx) {
    if (!loadPayrollType(ctx)) return;
    const double r = ctx.LOC.VR_SALARIO;
    Wrk& w = ctx.WRK;
    // loadPayrollType has ruled out zero hours, so the divisor is never 0; 2400 over 240 hours
    // gives 10.
    w.SALHORA = ctx.b.HSL.SALARIO / ctx.b.TNM.HORAS_SALARIO;
    noteNumber(ctx, "hour_salary", w.SALHORA);
    if (passes(ctx, "minimum_amount > hour_salary", r, w.SALHORA)) return;

    std::string m = "El Valor del Salario de una Hora del Empleado es de ";
    m += amountText(w.SALHORA);
    m += " , Es Mayor \xf3"
         " Igual al Salario ";
    m += ctx.LOC.MSG.view();
    m += amountText(r);
    rejectWith(ctx, m);
}

}  // namespace axe
