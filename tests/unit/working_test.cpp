// The working the rules report: for one row per outcome of each rule, the
// recorded figures are the ones the message lines show, and a run with a
// recorder writes, sends, reads and leaves exactly what a run without one
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "axe/o_axe.h"
#include "axe/working.h"
#include "cap_fixture.h"
#include "core/channel.h"
#include "host/wrapper.h"
#include "support/calendar.h"

namespace axe::test {
namespace {

using Lines = std::vector<std::string>;

// The in-memory host behind a wrapper that hands out the recorder, when
// there is one. Both runs of a case go through it. Its salary load also
// says from which day the salary holds, as a salary-history host does.
class ExplainingHost : public HostWrapper {
public:
    using HostWrapper::HostWrapper;
    // Not owned. Left null, workingObserver() hands out null and the run goes unrecorded, which is
    // how the plain half of a comparison is made.
    WorkingRecorder* recorder = nullptr;
    bool failStoredRows = false;  // the accumulation's result rows cannot be read

    WorkingObserver* workingObserver() override { return recorder; }
    // The wrapped load runs first and its result is passed on unchanged. The start day is written
    // only after a result of 0, so a failed load leaves F_DESDE as it was. expectSalary later
    // looks for this same day as salary_from.
    uint8_t O_CNSHSL() override {
        const uint8_t r = HostWrapper::O_CNSHSL();
        if (r == 0) buffers().HSL.F_DESDE = day(2025, 1, 1);
        return r;
    }
    int next(File f) override {
        // Thrown before the wrapped host is asked, and only for WDUM, so reads of other files
        // still work and the failure falls inside the rule that reads stored rows.
        if (failStoredRows && f == File::WDUM) throw std::runtime_error("database is locked");
        return HostWrapper::next(f);
    }
};

// Runs O_AXE once on h, with the recorder or with null for none. O_AXE takes no arguments and
// reaches its host through the binding, so the binding must be alive during the call; being
// declared last, it is also undone before the wrapper it refers to is destroyed.
void validate(MemoryHost& h, WorkingRecorder* recorder) {
    ExplainingHost host(h);
    host.recorder = recorder;
    HostBinding bound(host);
    O_AXE();
}

// Every buffer field and global, as text: what the host stores or reads next.
Lines snapshot(MemoryHost& h) {
    Lines out;
    // One generic lambda serves every record type: forEachField calls it with each field, and the
    // branch is chosen at compile time from the field's type. A double goes through realText, a
    // Date becomes its day number, and any other type must offer str() or this does not compile.
    auto put = [&out](std::string_view name, auto& field) {
        using T = std::decay_t<decltype(field)>;
        std::string value;
        if constexpr (std::is_same_v<T, double>) {
            value = realText(field);
        } else if constexpr (std::is_same_v<T, Date>) {
            value = std::to_string(field.day);
        } else {
            value = field.str();
        }
        out.push_back(std::string(name) + "=" + value);
    };
    // Each record is listed by hand, so a buffer added to Buffers is compared between the runs
    // only once it also has a line here.
    Buffers& b = h.buf;
    forEachField(b.AXE, put);
    forEachField(b.AXT, put);
    forEachField(b.CAD, put);
    forEachField(b.EMP, put);
    forEachField(b.HSL, put);
    forEachField(b.MNDC, put);
    forEachField(b.RRU, put);
    forEachField(b.TNM, put);
    forEachField(b.VSY, put);
    forEachField(b.WDUM, put);
    const Globals& g = h.glo;
    out.push_back("NUMERO=" + std::to_string(g.NUMERO));
    // These globals go in without a name, unlike the fields above. Two snapshots are compared
    // position by position, so the order of the entries must be the same for both hosts, as it is
    // when both come from this function.
    for (const auto* t : {&g.ANO, &g.TIPO_NOM, &g.CLASE_NOM}) out.push_back(t->str());
    out.push_back(g.MES.str() + g.PRD.str() + g.TAB_C.TEXTO.str());
    return out;
}

// Compares everything the two hosts kept: raw lines, journaled statements with their parameters,
// boxes, the call log and the final buffers. The checks are EXPECTs, so one difference does not
// hide the others.
void expectSameRun(MemoryHost& plain, MemoryHost& observed) {
    EXPECT_EQ(plain.rawLines, observed.rawLines);
    EXPECT_EQ(plain.journal().statements, observed.journal().statements);
    EXPECT_EQ(plain.journal().params, observed.journal().params);
    EXPECT_EQ(plain.journal().boxes, observed.journal().boxes);
    EXPECT_EQ(plain.log, observed.log);  // every host call, in order
    EXPECT_EQ(snapshot(plain), snapshot(observed));
}

// Typed reads of recorded fields; a missing field or one of another kind
// fails the test.
class Fields {
public:
    // Keeps a pointer, not a copy, so the recorder that owns the fields must outlive this reader
    // and must not be cleared while it is in use.
    explicit Fields(const std::vector<WorkingField>& fields) : fields_(&fields) {}

    double number(std::string_view name) const { return get(name, WorkingField::Kind::Number).number; }
    int64_t whole(std::string_view name) const { return get(name, WorkingField::Kind::Whole).whole; }
    std::string text(std::string_view name) const { return get(name, WorkingField::Kind::Text).text; }
    // Dates and flags are stored in the same member as whole numbers; only the kind tells them
    // apart. Asking for a date with whole() therefore fails the test instead of returning a day
    // number.
    int64_t date(std::string_view name) const { return get(name, WorkingField::Kind::Date).whole; }
    bool flag(std::string_view name) const { return get(name, WorkingField::Kind::Flag).whole != 0; }
    // Each item of a list is itself a set of fields, so it gets its own reader and nested lists
    // can be read the same way, as with the types under a grouping concept. The readers point into
    // the recorder's data.
    std::vector<Fields> items(std::string_view name) const {
        std::vector<Fields> out;
        for (const auto& item : get(name, WorkingField::Kind::List).items) out.emplace_back(item);
        return out;
    }
    // Looks at the name alone and never fails the test, so it is the way to assert that a field
    // was not recorded.
    bool has(std::string_view name) const { return findField(*fields_, name) != nullptr; }
    Lines names() const {
        Lines out;
        for (const WorkingField& f : *fields_) out.push_back(f.name);
        return out;
    }

private:
    const WorkingField& get(std::string_view name, WorkingField::Kind kind) const {
        // Returned by reference when the lookup fails, so it has to outlive the call. ADD_FAILURE
        // does not stop the test: the caller goes on with the default values of this field, and
        // the failure is already noted.
        static const WorkingField none;
        const WorkingField* f = findField(*fields_, name);
        if (f == nullptr || f->kind != kind) {
            ADD_FAILURE() << "no field " << name << " of the kind asked";
            return none;
        }
        return *f;
    }

    const std::vector<WorkingField>* fields_;
};

// Finds the first record with that name. When there is none, the failure is noted and the reader
// gets an empty list, which is static because Fields keeps only its address.
Fields rule(const WorkingRecorder& r, std::string_view name) {
    for (const WorkingRule& w : r.rules) {
        if (w.rule == name) return Fields(w.fields);
    }
    ADD_FAILURE() << "no record of " << name;
    static const std::vector<WorkingField> none;
    return Fields(none);
}

int64_t dayOf(int y, int m, int d) { return day(y, m, d).day; }

std::string amt(double v) { return amountText(v); }

// The fixed parts of the message lines are spelled out here, and the checks join them to amounts
// taken from the record. A line then matches only if the recorded figure, once formatted, is the
// one the message shows.
const std::string kCuota = "El Valor de la Cuota es de ";
const std::string kAcumulado = "El Valor Acumulado es de ";
const std::string kTotal = "El Valor Total de Cuotas es de ";
// The byte \xf3 is ó in Latin-1. Message lines are compared byte by byte in that encoding, so a
// UTF-8 ó, which takes two bytes, would not match.
const std::string kMayorOIgual =
    " , Es Mayor \xf3"
    " Igual al Salario ";

// --- the rows ------------------------------------------------------------------

void set(MemoryHost& h, const std::string& name, const std::string& value,
         const std::string& conceptCode = "C1") {
    // Parameters belong to a concept. The default C1 is the concept of the row under test; the
    // grouping case passes C2 to configure the other concept.
    h.setParam(conceptCode, name, value);
}

void stored(MemoryHost& h, std::vector<MemoryHost::Row> rows, const std::string& list = "'01'") {
    // The answer is scripted for the exact text accumulationSql builds from this list of quoted
    // auxilio types. A case that widens the list by grouping has to pass the wider one, such as
    // '01','02'.
    h.script(File::WDUM, accumulationSql(list), {std::move(rows), 0, ""});
}

// Employee E1 with a salary of 2,000,000.00 and payroll type M (240 hours,
// 8 a day); minimums legal 1,000,000, agreement 1,200,000, company 1,500,000.
void salaryRule(MemoryHost& h, const std::string& minimum, const std::string& mode,
                const std::string& value) {
    set(h, "AXE:MNJ_SALMIN", "S");
    set(h, "AXE:TP_SALMIN", minimum);
    set(h, "AXE:TP_VAL_SALARIO", mode);
    set(h, "AXE:VR_TP_VAL_SALMIN", value);
    // The chain the salary rule follows: the row's employee E1 gives payroll type M, and M gives
    // the hours. The two cases that end as skipped each remove one link after calling this
    // function.
    EmpRecord e;
    e.EMPLEADO = "E1";
    e.TIPO_NOM = "M";
    h.empRows["E1"] = e;
    h.salaries["E1"] = 2000000.0;
    TnmRecord t;
    t.TIPO_NOM = "M";
    t.HORAS_SALARIO = 240;
    t.HORAS_DIA = 8;
    h.tnmRows["M"] = t;
    // Three different amounts, so that taking the wrong minimum shows in the recorded figure as
    // well as in the label.
    h.buf.VSY.SALMIN_LEGAL = 1000000.0;
    h.buf.VSY.SALMIN_CONVENCIONAL = 1200000.0;
    h.buf.VSY.SALMIN_EMPRESA = 1500000.0;
}

// The salary, the minimum and the comparison as recorded; the line of a
// rejection ends with the label and the minimum.
void expectSalary(const Fields& s, const std::string& minimum, double amount, const std::string& mode) {
    // These values hold for each case arranged by salaryRule that gets as far as a comparison;
    // only the minimum, its amount and the mode vary, and they are passed in.
    EXPECT_TRUE(s.flag("employee_found"));
    EXPECT_EQ(s.whole("salary_result"), 0);
    EXPECT_EQ(s.number("salary"), 2000000.0);
    EXPECT_EQ(s.text("salary_employee"), "E1");
    EXPECT_EQ(s.date("salary_from"), dayOf(2025, 1, 1));
    EXPECT_EQ(s.text("minimum"), minimum);
    EXPECT_EQ(s.number("minimum_amount"), amount);
    EXPECT_EQ(s.text("mode"), mode);
}

// One row of the table. arrange changes the fixture's host before either run, rules is compared
// with the whole sequence of records, and check then looks into the recorded fields and the
// message lines.
struct Case {
    const char* name;
    std::function<void(MemoryHost&)> arrange;
    Lines rules;  // "rule:outcome" of each record, in order
    std::function<void(const WorkingRecorder&, const Lines&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The expected records also show where a run stops. A rejected rule is the last one recorded,
// while passed, cut-down, off and skipped let the next rule have its turn, in the order cap,
// once_in_a_lifetime, once_per_window, minimum_salary.
const Case kCases[] = {
    {"CapAccumulatesNoStoredRows",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "P");
         set(h, "AXE:TOPE_DESDE", "100000");
         set(h, "AXE:TipoCuota", "A");
         // The statement is answered with no rows, which differs from not being run: the record
         // must still hold the list, empty and exactly once.
         stored(h, {});
     },
     {"cap:passed", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:off"},
     [](const WorkingRecorder& r, const Lines&) {
         const Fields c = rule(r, "cap");
         EXPECT_TRUE(c.flag("accumulates"));
         ASSERT_TRUE(c.has("stored_rows"));  // an empty list, not a list never reached
         EXPECT_TRUE(c.items("stored_rows").empty());
         const Lines names = c.names();
         EXPECT_EQ(std::count(names.begin(), names.end(), "stored_rows"), 1);
     }},
    {"CapRangeRejected",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "S");
         set(h, "AXE:FactorPag", "5000");
         set(h, "AXE:TOPE_DESDE", "10000");
         set(h, "AXE:TOPE_HASTA", "20000");
         // Counted in months of 30 days, 1 July to 30 December is 180 days, so the factor is 180 /
         // 360 = 0.5 and the configured bounds of 100 and 200 shrink to 50 and 100. Half of the
         // 300 entered is 150, which is above 100.
         h.buf.EMP.F_INGRESO = day(2026, 7, 1);  // half of a 360-day year
     },
     {"cap:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields c = rule(r, "cap");
         EXPECT_EQ(c.text("switch_parameter"), "AXE:MNJ_TOPE");
         EXPECT_EQ(c.text("switch_value"), "S");
         EXPECT_EQ(c.text("mode"), "range");
         EXPECT_EQ(c.text("concept"), "C1");
         EXPECT_EQ(c.text("day_count"), "360");
         EXPECT_EQ(c.whole("control_year"), 2026);
         EXPECT_EQ(c.date("window_first_day"), dayOf(2026, 1, 1));
         EXPECT_EQ(c.date("window_last_day"), dayOf(2026, 12, 30));
         EXPECT_EQ(c.date("hire_date"), dayOf(2026, 7, 1));
         EXPECT_TRUE(c.flag("hired_in_window"));
         EXPECT_EQ(c.whole("days_counted"), 180);
         EXPECT_EQ(c.number("factor"), 0.5);
         // The parameters carry two implied decimals: 10000 reads as 100, 20000 as 200, and 5000
         // as 50 percent.
         EXPECT_EQ(c.number("configured_lower"), 100);
         EXPECT_EQ(c.number("configured_upper"), 200);
         EXPECT_EQ(c.number("payment_percentage"), 50);
         EXPECT_EQ(c.number("installment_entered"), 300);
         EXPECT_EQ(c.text("conversion"), "switch-off");
         EXPECT_FALSE(c.flag("accumulates"));
         EXPECT_FALSE(c.has("stored_rows"));
         EXPECT_EQ(c.text("comparison"), "above-upper-bound");
         // An ASSERT, because the indexing below would run past the end of a shorter list.
         ASSERT_EQ(lines.size(), 4u);
         EXPECT_EQ(lines[0], kCuota + amt(c.number("installment")));
         EXPECT_EQ(lines[1], kAcumulado + amt(c.number("accumulated")));
         EXPECT_EQ(lines[2], kTotal + amt(c.number("total")) + ", No Esta Dentro del Rango " +
                                 amt(c.number("lower_bound")) + " a " + amt(c.number("upper_bound")));
         // The same line again with its figures written out. The check above would still hold if
         // record and message were wrong in the same way; this one would not.
         EXPECT_EQ(lines[2], kTotal + "150.00, No Esta Dentro del Rango 50.00 a 100.00");
     }},
    {"CapCutDownBySomeStoredRows",
     [](MemoryHost& h) {
         h.buf.AXT.CONCEPTO = "C1";  // the trace switch's concept
         set(h, "AXE:Debug", "1");
         set(h, "AXE:MNJ_TOPE", "P");
         set(h, "AXE:TOPE_DESDE", "100000");
         set(h, "AXE:TipoCuota", "A");
         // The columns are auxilio type, CUOTA, VLRMONEDA and start date. Only the first row
         // counts: the second starts in 2025 and the third has no date. With 800 accumulated and a
         // ceiling of 1000, a new 300 would reach 1100, so the room left is 200.
         stored(h, {{"01", "800", "0", "20260110"}, {"01", "50", "0", "20250110"}, {"01", "25", "0", ""}});
     },
     {"cap:cut-down", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:off"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields c = rule(r, "cap");
         EXPECT_EQ(c.text("mode"), "ceiling");
         EXPECT_FALSE(c.flag("hired_in_window"));
         EXPECT_EQ(c.number("factor"), 1);
         // No days are counted here because the hire date does not fall in the window; the factor
         // is then 1 and the ceiling applies in full.
         EXPECT_EQ(c.whole("days_counted"), 0);
         EXPECT_TRUE(c.flag("accumulates"));
         EXPECT_EQ(c.whole("statement_error"), 0);
         const auto rows = c.items("stored_rows");
         ASSERT_EQ(rows.size(), 3u);
         EXPECT_EQ(rows[0].whole("position"), 1);
         EXPECT_EQ(rows[0].date("start"), dayOf(2026, 1, 10));
         EXPECT_TRUE(rows[0].flag("counted"));
         EXPECT_EQ(rows[0].text("concept"), "C1");
         EXPECT_EQ(rows[0].text("column"), "CUOTA");
         EXPECT_EQ(rows[0].number("amount"), 800);
         EXPECT_EQ(rows[0].number("running_total"), 800);
         EXPECT_FALSE(rows[1].flag("counted"));
         EXPECT_EQ(rows[1].number("year"), 2025);
         EXPECT_EQ(rows[1].text("reason"), "other-year");
         // A row that is left out keeps its reason but gets no amount, so it cannot be mistaken
         // for a counted row of zero.
         EXPECT_FALSE(rows[1].has("amount"));
         EXPECT_EQ(rows[2].date("start"), 0);
         EXPECT_EQ(rows[2].text("reason"), "no-start-date");
         EXPECT_EQ(c.text("comparison"), "total-reaches-ceiling");
         EXPECT_FALSE(c.flag("other_currency_line"));
         EXPECT_EQ(c.number("room"), 200);
         // The notice lines come after the trace lines of the computation.
         ASSERT_GE(lines.size(), 4u);
         // Only the last four lines are compared, since the number of trace lines before them is
         // not fixed here. The ASSERT_GE above keeps end() - 4 inside the list.
         const Lines notice(lines.end() - 4, lines.end());
         EXPECT_EQ(
             notice,
             (Lines{kCuota + amt(c.number("installment")), kAcumulado + amt(c.number("accumulated")),
                    kTotal + amt(c.number("total")) + " , Supera el Tope  " + amt(c.number("lower_bound")),
                    " Por lo tanto, solo se permite Cuota de " + amt(c.number("allowed_installment"))}));
         EXPECT_EQ(notice[3], " Por lo tanto, solo se permite Cuota de 200.00");
     }},
    {"CapCutDownInTheCapsCurrency",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "P");
         set(h, "AXE:TOPE_DESDE", "10000");
         set(h, "AXE:TopeOtraMoneda", "1");
         set(h, "AXE:TopeMND_PATRON", "USD");
         set(h, "AXE:TopeMND_PAGO", "COP");
         // At 0.5 the installment of 300 COP is 150 USD against a ceiling of 100 USD. The room of
         // 100 USD turned back at the same rate is 100 / 0.5 = 200 COP, the installment allowed.
         h.rates[{"COP", "USD"}] = 0.5;
     },
     {"cap:cut-down", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:off"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields c = rule(r, "cap");
         EXPECT_EQ(c.whole("other_currency"), 1);
         EXPECT_EQ(c.text("cap_currency"), "USD");
         EXPECT_EQ(c.text("payment_currency"), "COP");
         EXPECT_EQ(c.text("conversion"), "converted");
         EXPECT_EQ(c.number("installment"), 300);
         EXPECT_EQ(c.number("installment_in_cap_currency"), 150);
         EXPECT_TRUE(c.flag("other_currency_line"));
         EXPECT_EQ(c.number("room"), 100);
         ASSERT_EQ(lines.size(), 5u);
         EXPECT_EQ(lines[0], kCuota + amt(c.number("installment")));
         EXPECT_EQ(lines[1], "El Valor de la Cuota en Otra Moneda es de " +
                                 amt(c.number("converted_installment")) + " Tasa " +
                                 realText(c.number("rate")));
         EXPECT_EQ(lines[1], "El Valor de la Cuota en Otra Moneda es de 150.00 Tasa 0.5");
         EXPECT_EQ(lines[3],
                   kTotal + amt(c.number("total")) + " , Supera el Tope  " + amt(c.number("lower_bound")));
         // The room, back in the row's currency.
         EXPECT_EQ(lines[4],
                   " Por lo tanto, solo se permite Cuota de " + amt(c.number("allowed_installment")));
         EXPECT_EQ(c.number("allowed_installment"), 200);
     }},
    {"CapGroupedTypesInTheirOwnColumns",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "S");
         set(h, "AXE:TOPE_HASTA", "30000");
         set(h, "AXE:TipoCuota", "A");
         set(h, "AXE:AgrAuxilios", "G1");
         set(h, "AXE:TopeOtraMoneda", "1", "C2");
         // The cap of C1 also takes in what grouping G1 covers. The scripts answer the steps in
         // turn: G1 gives concept C2, C2 gives auxilio type 02, and the accumulation is then read
         // for both types 01 and 02.
         h.addAxt("02", "C2");
         h.script(File::CAD, groupingSql("'G1'"), {{{"G1", "C2"}, {"G1", ""}}, 0, ""});
         h.script(File::AXT, conceptSql("'C2'"), {{{"02", "C2"}}, 0, ""});
         // Each stored row is added up from the column its own concept calls for. Type 02 belongs
         // to C2, which has the other currency switched on, so its 40 in VLRMONEDA counts and not
         // its 100; type 01 counts 70 from CUOTA. That makes 110, and 410 with the new 300, over
         // the upper bound of 300.
         stored(h, {{"02", "100", "40", "20260201"}, {"01", "70", "0", "20260301"}}, "'01','02'");
     },
     {"cap:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields c = rule(r, "cap");
         EXPECT_EQ(c.text("grouping"), "G1");
         EXPECT_TRUE(c.flag("grouped"));
         const auto concepts = c.items("grouping_concepts");
         ASSERT_EQ(concepts.size(), 1u);  // the blank concept is skipped
         EXPECT_EQ(concepts[0].text("concept"), "C2");
         const auto types = concepts[0].items("auxilio_types");
         ASSERT_EQ(types.size(), 1u);
         EXPECT_EQ(types[0].text("auxilio"), "02");
         EXPECT_TRUE(types[0].flag("in_list"));
         EXPECT_EQ(c.text("statement"), accumulationSql("'01','02'"));
         const auto rows = c.items("stored_rows");
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0].text("concept"), "C2");
         EXPECT_EQ(rows[0].whole("other_currency"), 1);
         EXPECT_EQ(rows[0].text("column"), "VLRMONEDA");
         EXPECT_EQ(rows[0].number("amount"), 40);
         EXPECT_EQ(rows[1].text("column"), "CUOTA");
         EXPECT_EQ(rows[1].number("amount"), 70);
         EXPECT_EQ(rows[1].number("running_total"), c.number("accumulated"));
         ASSERT_EQ(lines.size(), 4u);
         EXPECT_EQ(lines[1], kAcumulado + amt(c.number("accumulated")));
         EXPECT_EQ(lines[1], kAcumulado + "110.00");
         EXPECT_EQ(lines[2], kTotal + amt(c.number("total")) + ", No Esta Dentro del Rango " +
                                 amt(c.number("lower_bound")) + " a " + amt(c.number("upper_bound")));
     }},
    {"OnceInALifetimeRejected",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TVIDA", "S");
         // The count comes back as text in a single column. The record keeps both that text and
         // the number read from it, and any count above zero, such as the 2 here, means the
         // benefit was already granted.
         h.scriptDefault(File::WDUM, {{{"2"}}, 0, ""});
     },
     {"cap:off", "once_in_a_lifetime:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields t = rule(r, "once_in_a_lifetime");
         EXPECT_EQ(t.text("switch_parameter"), "AXE:MNJ_TVIDA");
         EXPECT_EQ(t.text("below_number"), "7");
         EXPECT_TRUE(t.flag("row_delivered"));
         EXPECT_EQ(t.text("count_text"), "2");
         EXPECT_EQ(t.whole("count"), 2);
         // The full statement is pinned down because a scripted default answers whatever is asked.
         // The condition on N_AUXILIO keeps the row being validated, number 7, out of its own
         // count.
         EXPECT_EQ(t.text("statement"),
                   "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = 'E1' AND AXE.AUXILIO = '01' AND "
                   "AXE.N_AUXILIO < '7' AND AXE.ESTADOAXE = 'Aprobado' AND "
                   "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE AXT.CONCEPTO = 'C1')");
         EXPECT_EQ(lines, Lines{"El Auxilio ya se Aplico una Vez en la Vida"});
     }},
    {"OncePerWindowRejected",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_ANO", "S");
         set(h, "AXE:DIAS_ANO", "365");
         h.scriptDefault(File::WDUM, {{{"1"}}, 0, ""});
     },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields w = rule(r, "once_per_window");
         EXPECT_EQ(w.whole("days"), 365);
         // Both ends belong to the window: 15 March 2025 to 14 March 2026 is exactly 365 days.
         EXPECT_EQ(w.date("window_first_day"), dayOf(2025, 3, 15));
         EXPECT_EQ(w.date("window_last_day"), dayOf(2026, 3, 14));
         EXPECT_FALSE(w.flag("window_empty"));
         EXPECT_EQ(w.whole("count"), 1);
         // The statement counts from the first day up to the day after the last.
         const std::string sql = w.text("statement");
         // The record holds days as 64-bit whole numbers, so they are narrowed before one is added
         // and they are formatted. Using the day after the last with < covers the whole of the
         // last day, even for a start that carries a time.
         const auto first = static_cast<int32_t>(w.date("window_first_day"));
         const auto last = static_cast<int32_t>(w.date("window_last_day"));
         EXPECT_NE(sql.find("AXE.F_INI < '" + dateText(last + 1) + "'"), std::string::npos) << sql;
         EXPECT_NE(sql.find("AXE.F_INI >= '" + dateText(first) + "'"), std::string::npos) << sql;
         EXPECT_EQ(w.text("window_from_text"), "20250315");
         EXPECT_EQ(lines, Lines{"El Auxilio ya se Aplico una Vez en el Ultimo A\xf1o"});
     }},
    {"SalaryPercentageRejected",
     [](MemoryHost& h) { salaryRule(h, "", "P", "50"); },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         expectSalary(s, "legal", 1000000, "percentage");
         EXPECT_EQ(s.number("percentage"), 50);
         EXPECT_EQ(s.number("measure"), 1000000);
         EXPECT_EQ(s.text("comparison"), "minimum_amount > measure");
         EXPECT_EQ(s.number("left"), s.number("minimum_amount"));
         EXPECT_EQ(s.number("right"), s.number("measure"));
         EXPECT_EQ(lines, Lines{"El " + s.text("value_text") + " % del Salario del Empleado es de " +
                                amt(s.number("measure")) +
                                ", es Mayor \xf3"
                                " Igual al Salario " +
                                s.text("minimum_label") + amt(s.number("minimum_amount"))});
     }},
    {"SalaryMultipleRejected",
     [](MemoryHost& h) { salaryRule(h, "e", "N", "1"); },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         expectSalary(s, "company", 1500000, "multiple");
         EXPECT_EQ(s.text("minimum_label"), " Minimo de la Empresa ");
         EXPECT_EQ(s.number("multiple"), 1);
         EXPECT_EQ(s.number("limit"), 1500000);
         EXPECT_EQ(s.number("left"), s.number("limit"));
         EXPECT_EQ(s.number("right"), s.number("salary"));
         const std::string m = amt(s.number("minimum_amount"));
         EXPECT_EQ(lines, Lines{"El Salario del Empleado es de " + amt(s.number("salary")) +
                                ", es Mayor a 1 Veces el Salario " + s.text("minimum_label") + m + ", 1 * " +
                                m + " = " + amt(s.number("limit"))});
     }},
    {"SalaryItselfRejected",
     [](MemoryHost& h) { salaryRule(h, "C", "G", ""); },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         expectSalary(s, "agreement", 1200000, "salary");
         EXPECT_EQ(s.text("minimum_source"), "VSY:SALMIN_CONVENCIONAL");
         EXPECT_EQ(s.number("right"), s.number("salary"));
         EXPECT_EQ(lines, Lines{"El Salario del Empleado es de " + amt(s.number("salary")) + kMayorOIgual +
                                s.text("minimum_label") + amt(s.number("minimum_amount"))});
     }},
    {"SalaryDayRejected",
     [](MemoryHost& h) {
         salaryRule(h, "", "D", "");
         // A day of 160 hours is out of the ordinary on purpose: 2,000,000 / 240 * 160 is
         // 1,333,333.33, above the minimum of 1,000,000. With the usual 8 hours it would be
         // 66,666.67 and the row would pass.
         h.tnmRows["M"].HORAS_DIA = 160;
     },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:rejected"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         expectSalary(s, "legal", 1000000, "day");
         EXPECT_EQ(s.text("payroll_type"), "M");
         EXPECT_EQ(s.number("salary_hours"), 240);
         EXPECT_EQ(s.number("day_hours"), 160);
         EXPECT_EQ(s.number("right"), s.number("day_salary"));
         EXPECT_EQ(lines,
                   Lines{"El Valor del Salario de un Dia del Empleado es de " + amt(s.number("day_salary")) +
                         kMayorOIgual + s.text("minimum_label") + amt(s.number("minimum_amount"))});
         EXPECT_EQ(amt(s.number("day_salary")), "1,333,333.33");
     }},
    {"SalaryHourPasses",
     [](MemoryHost& h) { salaryRule(h, "", "h", ""); },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:passed"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         expectSalary(s, "legal", 1000000, "hour");
         // 2,000,000 / 240 has no exact decimal form, hence the tolerance. The minimum is far
         // above it, so the row passes, and a passed rule writes no line.
         EXPECT_NEAR(s.number("hour_salary"), 8333.33, 0.01);
         EXPECT_EQ(s.text("comparison"), "minimum_amount > hour_salary");
         EXPECT_EQ(s.number("left"), 1000000);
         EXPECT_EQ(s.number("right"), s.number("hour_salary"));
         EXPECT_TRUE(lines.empty());
     }},
    {"SalaryDayWithoutPayrollType",
     [](MemoryHost& h) {
         salaryRule(h, "", "D", "");
         // The employee and the salary are still found, but without the payroll type there are no
         // hours to divide by. The rule ends as skipped, with a reason and no comparison, and does
         // not block the row with a message.
         h.tnmRows.clear();
     },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:skipped"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         EXPECT_FALSE(s.flag("payroll_type_found"));
         EXPECT_EQ(s.text("reason"), "no-payroll-type");
         EXPECT_FALSE(s.has("comparison"));
         EXPECT_TRUE(lines.empty());
     }},
    {"SalaryWithoutEmployee",
     [](MemoryHost& h) {
         salaryRule(h, "", "G", "");
         h.empRows.clear();
     },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:skipped"},
     [](const WorkingRecorder& r, const Lines& lines) {
         const Fields s = rule(r, "minimum_salary");
         EXPECT_EQ(s.text("employee"), "E1");
         EXPECT_FALSE(s.flag("employee_found"));
         EXPECT_EQ(s.text("reason"), "no-employee");
         EXPECT_FALSE(s.has("salary"));
         EXPECT_TRUE(lines.empty());
     }},
    {"RulesSwitchedOff",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "X");
         set(h, "AXE:MNJ_TVIDA", "s");  // the lifetime and window switches are case-sensitive
         set(h, "AXE:MNJ_ANO", "N");
     },
     {"cap:off", "once_in_a_lifetime:off", "once_per_window:off", "minimum_salary:off"},
     [](const WorkingRecorder& r, const Lines& lines) {
         // The minimum-salary switch is never set in this case, so its expected value is empty: a
         // missing parameter is recorded as an empty text and counts as off.
         const struct {
             const char* rule;
             const char* parameter;
             const char* value;
         } off[] = {{"cap", "AXE:MNJ_TOPE", "X"},
                    {"once_in_a_lifetime", "AXE:MNJ_TVIDA", "s"},
                    {"once_per_window", "AXE:MNJ_ANO", "N"},
                    {"minimum_salary", "AXE:MNJ_SALMIN", ""}};
         for (const auto& o : off) {
             SCOPED_TRACE(o.rule);
             const Fields f = rule(r, o.rule);
             EXPECT_EQ(f.text("switch_parameter"), o.parameter);
             EXPECT_EQ(f.text("switch_value"), o.value);
             EXPECT_FALSE(f.flag("on"));
             EXPECT_FALSE(f.has("statement"));
         }
         // The complete list in its order, so that a rule switched off is known to stop after the
         // mode and to record nothing of a computation it did not make.
         EXPECT_EQ(rule(r, "cap").names(),
                   (Lines{"concept", "switch_parameter", "switch_value", "on", "mode", "outcome"}));
         EXPECT_TRUE(lines.empty());
     }},
    {"AuxilioTypeNotFound",
     [](MemoryHost& h) {
         set(h, "AXE:MNJ_TOPE", "S");
         // With an unknown type the run ends before the first rule, so even the cap switched on
         // above leaves no record.
         h.buf.AXE.AUXILIO = "99";
     },
     {},
     [](const WorkingRecorder&, const Lines& lines) { EXPECT_TRUE(lines.empty()); }},
};

// HostTest is an ordinary fixture that brings the in-memory host; the second base adds the
// parameter, so the plain TEST_F tests below can share the same fixture.
class WorkingCase : public HostTest, public ::testing::WithParamInterface<Case> {};

TEST_P(WorkingCase, AgreesWithTheLinesAndChangesNothing) {
    const Case& c = GetParam();
    c.arrange(host);
    // The copy has to be made after arrange and before either run, because a run changes the
    // buffers and the journal. Taken later, the two runs would not start from the same state.
    MemoryHost plain = host;  // the same row, validated without a recorder
    validate(plain, nullptr);
    WorkingRecorder recorder;
    validate(host, &recorder);

    // Compared before the record is looked at: if the recorder had disturbed the run, the figures
    // checked afterwards would belong to a different run.
    expectSameRun(plain, host);
    Lines rules;
    for (const WorkingRule& w : recorder.rules) {
        const WorkingField* outcome = w.find("outcome");
        // A record without an outcome, as an interrupted rule leaves, becomes a dash, so it shows
        // as a readable mismatch and no null pointer is followed.
        rules.push_back(w.rule + ":" + (outcome != nullptr ? outcome->text : "-"));
    }
    EXPECT_EQ(rules, c.rules);
    // The lines come from the observed host, the same run that filled the recorder.
    c.check(recorder, host.journal().lines);
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Rows, WorkingCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A host that fails under the rule: the record of the rule says it was cut
// short, and the row is blocked as without a recorder.
TEST_F(HostTest, AFailingHostLeavesTheRuleInterrupted) {
    // The accumulating cap is what makes the rule read WDUM, the one file set to fail; without the
    // second parameter the failure might not be met inside the cap.
    param("AXE:MNJ_TOPE", "P");
    param("AXE:TipoCuota", "A");
    WorkingRecorder recorder;
    ExplainingHost failing(host);
    failing.recorder = &recorder;
    failing.failStoredRows = true;
    {
        HostBinding bound(failing);
        O_AXE();
    }
    // The exception does not leave O_AXE; the blocked row shows as a NUMERO of 0. One record in
    // all means no later rule was started after the failure.
    EXPECT_EQ(host.glo.NUMERO, 0);
    ASSERT_EQ(recorder.rules.size(), 1u);
    const Fields c(recorder.rules[0].fields);
    EXPECT_TRUE(c.flag("interrupted"));
    EXPECT_FALSE(c.has("outcome"));
}

// A list announced before its items is one field, with or without items;
// outside a rule nothing is recorded.
TEST(WorkingRecorder, AnAnnouncedListIsOneFieldEvenWithoutItems) {
    WorkingRecorder r;
    // No rule is open yet, so this call must leave no trace, neither a rule nor a field in the
    // rule begun next.
    r.list("outside");
    r.beginRule("cap");
    r.list("empty");
    r.list("rows");
    // Announcing the list a second time must not add a second field, and the items that follow go
    // into the one already there.
    r.list("rows");
    r.beginItem("rows");
    r.whole("position", 1);
    r.endItem();
    r.beginItem("rows");
    // An item closed without any field still counts, which is why two items are expected below.
    r.endItem();
    r.endRule();
    ASSERT_EQ(r.rules.size(), 1u);
    const auto& f = r.rules[0].fields;
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].name, "empty");
    EXPECT_EQ(f[0].kind, WorkingField::Kind::List);
    EXPECT_TRUE(f[0].items.empty());
    EXPECT_EQ(f[1].name, "rows");
    EXPECT_EQ(f[1].items.size(), 2u);
}

// One recorder over several calls, cleared in between, as a tool keeps it.
TEST_F(HostTest, ARecorderClearedBetweenCallsHoldsOnlyTheLast) {
    param("AXE:MNJ_TVIDA", "S");
    WorkingRecorder recorder;
    validate(host, &recorder);
    // Without this the records of the second run would be added to those of the first, and both
    // the count of four and the position used below would be wrong.
    recorder.clear();
    param("AXE:MNJ_TVIDA", "N");
    validate(host, &recorder);
    ASSERT_EQ(recorder.rules.size(), 4u);
    // Position 1 is the once-in-a-lifetime rule, after the cap. Its value N comes from the second
    // run, where all four rules are reached because none rejects.
    EXPECT_EQ(Fields(recorder.rules[1].fields).text("switch_value"), "N");
}

}  // namespace
}  // namespace axe::test
