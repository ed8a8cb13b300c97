#include <cmath>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/notes.h"
#include "core/catalogue.h"
#include "rules/cap/cap.h"
#include "support/calendar.h"
#include "support/convert.h"

namespace axe {

namespace {

// A year as a whole number of four digits with leading zeros ("0000" for
// no year, "-014" style for a negative one).
std::string fourDigits(double value) {
    long long n = 0;
    if (std::isfinite(value) && std::fabs(value) < 1e15) n = static_cast<long long>(std::trunc(value));
    std::string digits = std::to_string(n < 0 ? -n : n);
    const size_t width = n < 0 ? 3 : 4;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return n < 0 ? "-" + digits : digits;
}

// What the accumulation statement gives of a stored row: its type, both
// installment columns and its start date (a day number when the text is a
// date, 0 otherwise).
void noteRow(Ctx& ctx, int64_t position) {
    if (ctx.working == nullptr) return;
    const WdumRecord& row = ctx.b.WDUM;
    const std::string_view start = row.C4.trimmed();
    std::optional<int32_t> day = parseStoredDate(start);
    if (!day) day = parseIsoDate(start);
    noteWhole(ctx, "position", position);
    noteText(ctx, "auxilio", row.C1.trimmed());
    noteText(ctx, "cuota_text", row.C2.trimmed());
    noteText(ctx, "vlrmoneda_text", row.C3.trimmed());
    noteText(ctx, "start_text", start);
    noteDate(ctx, "start", Date{day.value_or(0)});
}

// Adds one stored row that starts in the control year, in the currency
// column chosen by its own type's other-currency switch.
void addStoredRow(Ctx& ctx) {
    const WdumRecord& row = ctx.b.WDUM;
    ctx.b.AXT.AUXILIO = row.C1.trimmed();
    const bool typeFound = ctx.host.fetch(File::AXT) == 0;
    if (!typeFound) ctx.b.AXT.AUXILIO = "";
    ctx.TBC.TOPEOTRAMONEDA = readByte(ctx, param::TopeOtraMoneda, ctx.b.AXT.CONCEPTO.view());
    noteFlag(ctx, "type_found", typeFound);
    noteText(ctx, "concept", ctx.b.AXT.CONCEPTO.view());
    noteWhole(ctx, "other_currency", ctx.TBC.TOPEOTRAMONEDA);

    const bool otherCurrency = ctx.TBC.TOPEOTRAMONEDA != 0;
    const auto& column = otherCurrency ? row.C3 : row.C2;
    const double amount = textToNumber(column.view());
    ctx.WRK.ACUMCUOTA = ctx.WRK.ACUMCUOTA + amount;
    noteText(ctx, "column", otherCurrency ? "VLRMONEDA" : "CUOTA");
    noteNumber(ctx, "amount", amount);
    noteNumber(ctx, "running_total", ctx.WRK.ACUMCUOTA);
    if (ctx.TBC.DEBUG != 0) {
        std::string line = " ACUMCUOTA$ " + realText(ctx.WRK.ACUMCUOTA);
        line += otherCurrency ? " AXE.VLRMONEDA " : " AXE.CUOTA ";
        line.append(column.view());
        traceLine(ctx, line);
    }
}

void accumulate(Ctx& ctx) {
    std::string sql = "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.VLRMONEDA,AXE.F_INI FROM AXE  WHERE  AXE.EMPLEADO = ";
    sql += ctx.host.FNSQLFMT(ctx.b.AXE.EMPLEADO.view());
    sql += " AND ";
    sql += " AXE.AUXILIO IN(";
    sql.append(ctx.LOC.LISTA.trimmed());
    sql += ")";
    ctx.LOC.FILTRADO = sql;  // cut at the field's capacity, sent as cut

    if (ctx.TBC.DEBUG != 0) {
        std::string line = " loc:filtrado ";
        line.append(ctx.LOC.FILTRADO.trimmed()).append(" AXE:AgrAuxilios ");
        line.append(ctx.TBC.AGRAUXILIOS.view());
        traceLine(ctx, line);
    }
    noteText(ctx, "statement", ctx.LOC.FILTRADO.trimmed());
    noteWhole(ctx, "statement_error", sendFiltrado(ctx, File::WDUM, " AXE "));

    const std::string controlYear = fourDigits(ctx.WRK.ANOCTL);
    int64_t position = 0;
    noteList(ctx, "stored_rows");
    while (ctx.host.next(File::WDUM) == 0) {
        ItemNotes item(ctx, "stored_rows");
        ++position;
        noteRow(ctx, position);

        // The year is tested here rather than in the statement.
        const std::string_view date = ctx.b.WDUM.C4.view();
        const double yearRead = textToNumber(date.substr(0, 4));
        const std::string rowYear = fourDigits(yearRead);
        const bool counts = rowYear == controlYear;
        noteNumber(ctx, "year", yearRead);
        noteFlag(ctx, "counted", counts);
        if (!counts) {
            noteText(ctx, "reason", rtrim(date).empty() ? "no-start-date" : "other-year");
            if (ctx.TBC.DEBUG != 0) {
                std::string line = " AnoCtl$ " + realText(ctx.WRK.ANOCTL);
                line += " Ano de Auxilio " + rowYear + " WDUM:C4 ";
                line.append(date);
                traceLine(ctx, line);
            }
            continue;
        }
        addStoredRow(ctx);
    }
}

}  // namespace

void ACUMULAR_CUOTAS(Ctx& ctx) {
    // The grouping and the stored rows read other types into the AXT buffer;
    // the validated row's type and concept are kept to read and restore.
    ctx.LOC.AXTAUXILIO = ctx.b.AXT.AUXILIO;
    const std::string ownConcept(ctx.b.AXT.CONCEPTO.view());
    ctx.WRK.ACUMCUOTA = 0;

    // Read as readHundredths() does, keeping the text to tell "not set" from "set to 0".
    const std::string factorText = readParam(ctx, param::FactorPag, ctx.b.AXT.CONCEPTO.view());
    ctx.LOC.FACTORPAG = textToHundredths(factorText);
    noteText(ctx, "payment_percentage_value", factorText);
    noteNumber(ctx, "payment_percentage_configured", ctx.LOC.FACTORPAG);
    if (ctx.LOC.FACTORPAG <= 0) ctx.LOC.FACTORPAG = 100;
    noteNumber(ctx, "payment_percentage", ctx.LOC.FACTORPAG);
    noteNumber(ctx, "installment_entered", ctx.b.AXE.CUOTA);
    if (ctx.TBC.DEBUG != 0) {
        std::string line = " Antes de factor tbc:concepto ";
        line.append(ctx.b.AXT.CONCEPTO.view());
        line += " AXE:FactorPag " + realText(ctx.LOC.FACTORPAG);
        line += " AXE:CUOTA " + realText(ctx.b.AXE.CUOTA);
        traceLine(ctx, line);
    }
    ctx.b.AXE.CUOTA = ctx.b.AXE.CUOTA * (ctx.LOC.FACTORPAG / 100);
    ctx.LOC.AXECUOTA = ctx.b.AXE.CUOTA;
    noteNumber(ctx, "installment", ctx.b.AXE.CUOTA);

    CONVERTIR_MONEDA(ctx);
    LISTAR_AGRUPACION(ctx);

    readText(ctx, param::TipoCuota, ownConcept, ctx.TBC.TIPOCUOTA);
    const bool accumulates = foldedIs(ctx.TBC.TIPOCUOTA, "A");
    noteText(ctx, "accumulation_value", ctx.TBC.TIPOCUOTA.view());
    noteFlag(ctx, "accumulates", accumulates);
    if (accumulates) accumulate(ctx);

    if (ctx.TBC.DEBUG != 0) {
        std::string line = " ACUMCUOTA$ " + realText(ctx.WRK.ACUMCUOTA);
        line += " loc:AXECUOTA " + realText(ctx.LOC.AXECUOTA);
        traceLine(ctx, line);
    }
    ctx.LOC.AXECUOTA = ctx.LOC.AXECUOTA + ctx.WRK.ACUMCUOTA;
    noteNumber(ctx, "accumulated", ctx.WRK.ACUMCUOTA);
    noteNumber(ctx, "total", ctx.LOC.AXECUOTA);

    ctx.b.AXT.AUXILIO = ctx.LOC.AXTAUXILIO;
    (void)ctx.host.fetch(File::AXT);
}

}  // namespace axe
