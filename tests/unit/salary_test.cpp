// The minimum-salary rule against the in-memory host: the switch, the
// employee and salary loads, the minimum reference and its label, the
// choice of comparison, and each comparison at its boundary with its exact
// rejection line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "rules/salary/salary.h"
#include "unit/fixture.h"

namespace axe::test {
namespace {

// The pieces of the lines that hold "Mayor ó Igual"; the split keeps the
// escape from eating the next letter.
const std::string kMayorOIgualP =
    ", es Mayor \xf3"
    " Igual al Salario ";
// The G, H and D lines join with this piece, which has a blank before the comma and a capital E.
// The P line uses the one above, so swapping them breaks exact matches.
const std::string kMayorOIgual =
    " , Es Mayor \xf3"
    " Igual al Salario ";
// Carries its own blank at each end. The pieces it follows end in a blank too, so the expected
// lines hold two blanks before Minimo.
const std::string kLegal = " Minimo Legal ";

// Starts each test from a state that rejects: the switch is on, mode is G, and a salary of
// 2,000,000 stands against a legal minimum of 1,000,000. A test then changes only the inputs it is
// about.
class SalaryTest : public HostTest {
protected:
    // Outlives the run so that a test can read the rule's LOC and WRK results after it returns.
    std::unique_ptr<Ctx> ctx;

    void SetUp() override {
        HostTest::SetUp();
        param("AXE:MNJ_SALMIN", "S");
        param("AXE:TP_VAL_SALARIO", "G");
        EmpRecord e;
        e.EMPLEADO = "E1";
        e.TIPO_NOM = "M";
        host.empRows["E1"] = e;
        host.salaries["E1"] = 2000000.0;
        // The hours behind the D and H measures: a salary of 2,400,000 / 240 gives 10,000 an hour,
        // and times 8 gives 80,000 a day.
        setHours("M", 240, 8);
        // The three minimums differ, so picking the wrong reference shows up in the amount as well
        // as in the label.
        host.buf.VSY.SALMIN_LEGAL = 1000000.0;
        host.buf.VSY.SALMIN_CONVENCIONAL = 1200000.0;
        host.buf.VSY.SALMIN_EMPRESA = 1500000.0;
    }

    void setHours(const std::string& tipo, double horasSalario, double horasDia) {
        TnmRecord t;
        t.TIPO_NOM = tipo;
        t.HORAS_SALARIO = horasSalario;
        t.HORAS_DIA = horasDia;
        host.tnmRows[tipo] = t;
    }

    // Clears what earlier runs recorded and puts NUMERO back to 1, the value a pass leaves and a
    // rejection turns to 0. Parameter answers, table rows, salaries and buffers stay as they are,
    // so a test may set them before or after this call but must undo them itself.
    void reset() {
        host.journal().params.clear();
        host.journal().lines.clear();
        host.log.clear();
        host.cnshslCalls = 0;
        host.glo.NUMERO = 1;
    }

    // Runs the rule as the pipeline reaches it: the row's type in AXT.
    void runSalmin() {
        // A new context for each run keeps one case's LOC and WRK values from satisfying the
        // checks of the next.
        ctx = std::make_unique<Ctx>(host);
        ctx->b.AXT = host.axtRows.at("01");
        VALIDAR_SALMIN(*ctx);
    }

    // Matches a whole log entry and says nothing about its position; the order of the loads is
    // checked in a separate test.
    bool logged(const std::string& entry) const {
        return std::find(host.log.begin(), host.log.end(), entry) != host.log.end();
    }
};

TEST_F(SalaryTest, OnlyACapitalSTurnsTheRuleOn) {
    struct Case {
        const char* answer;
        bool on;
    };
    // Only the first character decides, and its case matters: "Si" turns the rule on, "s" does
    // not.
    const Case cases[] = {{"S", true}, {"SI", true}, {"Si", true}, {"s", false}, {"N", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answered '") + c.answer + "'");
        reset();
        param("AXE:MNJ_SALMIN", c.answer);
        runSalmin();
        if (c.on) {
            EXPECT_TRUE(logged("fetch EMP"));
            EXPECT_EQ(host.cnshslCalls, 1);
            EXPECT_EQ(host.journal().lines.size(), 1u);  // G: 2,000,000 against 1,000,000
            EXPECT_EQ(host.glo.NUMERO, 0);
        } else {
            // With the rule off, the switch is the one parameter read, and the run ends before any
            // employee or salary load.
            EXPECT_EQ(host.paramNames(), std::vector<std::string>{"AXE:MNJ_SALMIN"});
            EXPECT_FALSE(logged("fetch EMP"));
            EXPECT_EQ(host.cnshslCalls, 0);
            EXPECT_TRUE(host.journal().lines.empty());
            EXPECT_EQ(host.glo.NUMERO, 1);
        }
    }
}

TEST_F(SalaryTest, ReadsItsParametersInOrderForTheRowsConcept) {
    runSalmin();  // mode G: the value is read all the same
    const std::vector<std::string> names = {"AXE:MNJ_SALMIN", "AXE:TP_SALMIN", "AXE:TP_VAL_SALARIO",
                                            "AXE:VR_TP_VAL_SALMIN"};
    EXPECT_EQ(host.paramNames(), names);
    for (const auto& call : host.journal().params) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.text1, "No");
        EXPECT_EQ(call.text2, "No");
        EXPECT_EQ(call.conceptCode, "C1");
        // The fifth argument must be present and zero; an empty optional would not compare equal.
        EXPECT_EQ(call.fifth, std::optional<uint8_t>(0));
    }
}

TEST_F(SalaryTest, MinimumReferenceAndLabel) {
    struct Case {
        const char* answer;
        double minimum;
        const char* label;
        const char* amount;
    };
    // The first letter chooses, in either case: E for SALMIN_EMPRESA, C for SALMIN_CONVENCIONAL.
    // Everything else, the empty answer included, falls back to SALMIN_LEGAL.
    const Case cases[] = {
        {"e", 1500000.0, " Minimo de la Empresa ", "1,500,000.00"},
        {"EMPRESA", 1500000.0, " Minimo de la Empresa ", "1,500,000.00"},
        {"c", 1200000.0, " Minimo Convencional ", "1,200,000.00"},
        {"C ", 1200000.0, " Minimo Convencional ", "1,200,000.00"},
        {"", 1000000.0, " Minimo Legal ", "1,000,000.00"},
        {"X", 1000000.0, " Minimo Legal ", "1,000,000.00"},
        {" E", 1000000.0, " Minimo Legal ", "1,000,000.00"},  // a leading blank matches nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answered '") + c.answer + "'");
        reset();
        param("AXE:TP_SALMIN", c.answer);
        // Mode G is still in force and 2,000,000 exceeds all three minimums, so every case rejects
        // and its line shows the label and amount.
        runSalmin();
        // Despite its name, VR_SALARIO holds the chosen minimum here, not the employee's salary.
        EXPECT_EQ(ctx->LOC.VR_SALARIO, c.minimum);
        EXPECT_EQ(ctx->LOC.MSG.view(), c.label);
        // Two blanks between the word Salario and the label.
        const std::string line =
            "El Salario del Empleado es de 2,000,000.00" + kMayorOIgual + c.label + c.amount;
        EXPECT_EQ(host.journal().lines, std::vector<std::string>{line});
    }
}

TEST_F(SalaryTest, ComparisonLetter) {
    // A minimum of 1.00 and a value of 2: every comparison rejects, so its
    // line shows which one ran.
    host.buf.VSY.SALMIN_LEGAL = 1.0;
    param("AXE:VR_TP_VAL_SALMIN", "2");
    struct Case {
        const char* answer;
        const char* linePrefix;  // nullptr: no comparison
    };
    // Here the whole answer must be the one letter, in either case, once trailing blanks are
    // dropped. "PORCENTAJE" therefore selects nothing, unlike "EMPRESA" for the minimum, where the
    // first letter is enough.
    const Case cases[] = {
        {"P", "El 2 % del Salario"},
        {"P   ", "El 2 % del Salario"},
        {"n", "El Salario del Empleado es de 2,000,000.00, es Mayor a 2 Veces"},
        {"g", "El Salario del Empleado es de 2,000,000.00 , Es Mayor"},
        {"d", "El Valor del Salario de un Dia"},
        {"h", "El Valor del Salario de una Hora"},
        {" P", nullptr},
        {"PORCENTAJE", nullptr},
        {"GX", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answered '") + c.answer + "'");
        reset();
        param("AXE:TP_VAL_SALARIO", c.answer);
        runSalmin();
        // The answer is stored as given, with the blanks of "P   " and the lower case of "n"
        // intact.
        EXPECT_EQ(ctx->LOC.TP_VAL_SALARIO.view(), c.answer);
        if (c.linePrefix == nullptr) {
            EXPECT_TRUE(host.journal().lines.empty());
            EXPECT_EQ(host.glo.NUMERO, 1);
        } else {
            // Stops the test here if there is no line, because the next check indexes the first
            // one.
            ASSERT_EQ(host.journal().lines.size(), 1u);
            // A reverse search from position 0 can match only at the start, so a result of 0 means
            // the line begins with the prefix.
            EXPECT_EQ(host.journal().lines[0].rfind(c.linePrefix, 0), 0u) << host.journal().lines[0];
            EXPECT_EQ(host.glo.NUMERO, 0);
        }
    }
}

// Reaching the reference already rejects, in all five modes. P compares a share of the salary with
// the minimum: 50 % of 2,000,000 is 1,000,000 and rejects, 49 % is 980,000 and passes. N compares
// the salary with a multiple of the minimum, so a multiple of 0 rejects even a zero salary.
TEST_F(SalaryTest, EachComparisonAtAndAroundItsReference) {
    struct Case {
        const char* what;
        const char* mode;
        const char* value;  // AXE:VR_TP_VAL_SALMIN
        double salary;
        double minimum;
        // A pointer to member lets one table check VALOR, SALHORA or SALDIA, whichever the mode
        // fills.
        double Wrk::*measure;  // nullptr: mode G stores nothing
        // In mode N this is the multiple of the minimum, 2 * 1,000,000 = 2,000,000, so it stays
        // the same while the salary moves around it.
        double measured;
        std::string line;  // empty: passes
    };
    const std::string hora = "El Valor del Salario de una Hora del Empleado es de ";
    const std::string dia = "El Valor del Salario de un Dia del Empleado es de ";
    const std::string salario = "El Salario del Empleado es de ";
    const Case cases[] = {
        {"P equal", "P", "50", 2000000, 1000000, &Wrk::VALOR, 1000000,
         "El 50 % del Salario del Empleado es de 1,000,000.00" + kMayorOIgualP + kLegal + "1,000,000.00"},
        {"P below", "P", "49", 2000000, 1000000, &Wrk::VALOR, 980000, ""},
        {"P above", "P", "51", 2000000, 1000000, &Wrk::VALOR, 1020000,
         "El 51 % del Salario del Empleado es de 1,020,000.00" + kMayorOIgualP + kLegal + "1,000,000.00"},
        {"P zero", "P", "0", 2000000, 1000000, &Wrk::VALOR, 0, ""},
        {"P leading blanks kept", "P", "  50", 2000000, 1000000, &Wrk::VALOR, 1000000,
         "El   50 % del Salario del Empleado es de 1,000,000.00" + kMayorOIgualP + kLegal + "1,000,000.00"},
        {"P trailing blanks dropped", "P", "50   ", 2000000, 1000000, &Wrk::VALOR, 1000000,
         "El 50 % del Salario del Empleado es de 1,000,000.00" + kMayorOIgualP + kLegal + "1,000,000.00"},
        // Not a plain number: the leading number counts, the text shows as given.
        {"P not plain", "P", "50%", 2000000, 1000000, &Wrk::VALOR, 1000000,
         "El 50% % del Salario del Empleado es de 1,000,000.00" + kMayorOIgualP + kLegal + "1,000,000.00"},
        {"P no number", "P", "x", 2000000, 1000000, &Wrk::VALOR, 0, ""},
        {"N equal", "N", "2", 2000000, 1000000, &Wrk::VALOR, 2000000,
         salario + "2,000,000.00, es Mayor a 2 Veces el Salario " + kLegal +
             "1,000,000.00, 2 * 1,000,000.00 = 2,000,000.00"},
        {"N below", "N", "2", 1999999.99, 1000000, &Wrk::VALOR, 2000000, ""},
        {"N above", "N", "2", 2000000.01, 1000000, &Wrk::VALOR, 2000000,
         salario + "2,000,000.01, es Mayor a 2 Veces el Salario " + kLegal +
             "1,000,000.00, 2 * 1,000,000.00 = 2,000,000.00"},
        {"N zero", "N", "0", 2000000, 1000000, &Wrk::VALOR, 0,
         salario + "2,000,000.00, es Mayor a 0 Veces el Salario " + kLegal +
             "1,000,000.00, 0 * 1,000,000.00 = 0.00"},
        {"N zero salary", "N", "0", 0, 1000000, &Wrk::VALOR, 0,
         salario + "0.00, es Mayor a 0 Veces el Salario " + kLegal + "1,000,000.00, 0 * 1,000,000.00 = 0.00"},
        {"G equal", "G", "", 1000000, 1000000, nullptr, 0,
         salario + "1,000,000.00" + kMayorOIgual + kLegal + "1,000,000.00"},
        {"G below", "G", "", 999999.99, 1000000, nullptr, 0, ""},
        {"G above", "G", "", 1000000.01, 1000000, nullptr, 0,
         salario + "1,000,000.01" + kMayorOIgual + kLegal + "1,000,000.00"},
        // 240 hours, 8 a day: 2,400,000.00 is 10,000.00 an hour, 80,000.00 a day.
        {"H equal", "H", "", 2400000, 10000, &Wrk::SALHORA, 10000,
         hora + "10,000.00" + kMayorOIgual + kLegal + "10,000.00"},
        {"H below", "H", "", 2400000, 10000.01, &Wrk::SALHORA, 10000, ""},
        {"H above", "H", "", 2400000, 9999.99, &Wrk::SALHORA, 10000,
         hora + "10,000.00" + kMayorOIgual + kLegal + "9,999.99"},
        {"D equal", "D", "", 2400000, 80000, &Wrk::SALDIA, 80000,
         dia + "80,000.00" + kMayorOIgual + kLegal + "80,000.00"},
        {"D below", "D", "", 2400000, 80000.01, &Wrk::SALDIA, 80000, ""},
        {"D above", "D", "", 2400000, 79999.99, &Wrk::SALDIA, 80000,
         dia + "80,000.00" + kMayorOIgual + kLegal + "79,999.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        param("AXE:TP_VAL_SALARIO", c.mode);
        param("AXE:VR_TP_VAL_SALMIN", c.value);
        // Salary and minimum are replaced for every case, since reset leaves the previous case's
        // values on the host.
        host.salaries["E1"] = c.salary;
        host.buf.VSY.SALMIN_LEGAL = c.minimum;
        runSalmin();

        if (c.measure != nullptr) {
            // The measures come from multiplication and division, so they are compared with a
            // tolerance of a few units in the last place.
            EXPECT_DOUBLE_EQ(ctx->WRK.*(c.measure), c.measured);
        }
        if (c.line.empty()) {
            EXPECT_TRUE(host.journal().lines.empty());
            EXPECT_EQ(host.glo.NUMERO, 1);
        } else {
            EXPECT_EQ(host.journal().lines, std::vector<std::string>{c.line});
            EXPECT_EQ(host.glo.NUMERO, 0);
        }
    }
}

// The text is converted to a number with its leading blank, decimals or sign accepted, while
// VR_SALMIN keeps the text itself.
TEST_F(SalaryTest, PercentageAndMultipleAreReadFromTheValue) {
    param("AXE:TP_VAL_SALARIO", "P");
    param("AXE:VR_TP_VAL_SALMIN", " 12.5");
    runSalmin();
    EXPECT_DOUBLE_EQ(ctx->WRK.PORCENTAJE, 12.5);
    EXPECT_EQ(ctx->LOC.VR_SALMIN.view(), " 12.5");

    reset();
    param("AXE:TP_VAL_SALARIO", "N");
    param("AXE:VR_TP_VAL_SALMIN", "-3");
    runSalmin();
    EXPECT_DOUBLE_EQ(ctx->WRK.VECES, -3.0);
    // A negative multiple is not clamped: -3 * 1,000,000 gives -3,000,000.
    EXPECT_DOUBLE_EQ(ctx->WRK.VALOR, -3000000.0);
}

TEST_F(SalaryTest, TheAuxiliosEmployeeIsFetchedWhateverTheBufferHeld) {
    // EMP holds another employee, whose payroll type has other hours.
    host.buf.EMP.EMPLEADO = "E2";
    host.buf.EMP.TIPO_NOM = "Q";
    // With Q's single hour the hourly value would be 2,000,000 instead of about 8,333.33, so
    // SALHORA reveals which payroll type was used.
    setHours("Q", 1, 1);
    param("AXE:TP_VAL_SALARIO", "H");
    host.buf.VSY.SALMIN_LEGAL = 1.0;
    runSalmin();

    EXPECT_EQ(host.buf.EMP.EMPLEADO.view(), "E1");
    EXPECT_EQ(host.buf.TNM.TIPO_NOM.view(), "M");
    EXPECT_DOUBLE_EQ(ctx->WRK.SALHORA, 2000000.0 / 240.0);
    EXPECT_EQ(ctx->WRK.RESHSL, 0);
    const std::vector<std::string> order = {"clear EMP", "fetch EMP", "clear HSL",
                                            "O_CNSHSL",  "clear TNM", "fetch TNM"};
    std::vector<std::string> seen;
    for (const auto& e : host.log) {
        // Keeps repeats as well, so the comparison below also fails if one of these steps runs
        // twice. Other log entries are ignored.
        if (std::find(order.begin(), order.end(), e) != order.end()) seen.push_back(e);
    }
    EXPECT_EQ(seen, order);
}

// The two ways of ending early differ in how far the rule gets: without an employee the salary
// lookup is not called, without a salary it is called and reports 1 in RESHSL.
TEST_F(SalaryTest, RuleEndsSilentlyWithoutEmployeeOrSalary) {
    // No EMP row for the auxilio's employee.
    host.buf.AXE.EMPLEADO = "E9";
    runSalmin();
    EXPECT_TRUE(host.journal().lines.empty());
    EXPECT_EQ(host.glo.NUMERO, 1);
    EXPECT_EQ(host.cnshslCalls, 0);
    // The switch, the minimum type and the comparison mode are read before the run ends;
    // AXE:VR_TP_VAL_SALMIN is read only once a salary is found.
    EXPECT_EQ(host.paramNames().size(), 3u);  // no value read

    // O_CNSHSL finds no salary.
    reset();
    // Put back by hand because reset does not touch the AXE buffer; otherwise the run would stop
    // at the missing employee again and not reach the salary lookup.
    host.buf.AXE.EMPLEADO = "E1";
    host.salaries.erase("E1");
    runSalmin();
    EXPECT_EQ(ctx->WRK.RESHSL, 1);
    EXPECT_TRUE(host.journal().lines.empty());
    EXPECT_EQ(host.glo.NUMERO, 1);
    // A blank label shows that the run ended before the minimum was chosen.
    EXPECT_TRUE(ctx->LOC.MSG.blank());
    EXPECT_EQ(host.paramNames().size(), 3u);
}

TEST_F(SalaryTest, HourAndDayPassWithoutAUsablePayrollType) {
    host.buf.VSY.SALMIN_LEGAL = 1.0;  // any measure would reject
    for (const char* mode : {"D", "H"}) {
        param("AXE:TP_VAL_SALARIO", mode);

        SCOPED_TRACE(std::string(mode) + " no TNM row");
        reset();
        host.tnmRows.erase("M");
        runSalmin();
        // The row was looked for and not found, which shows that the pass comes from the missing
        // row and not from an earlier exit.
        EXPECT_TRUE(logged("fetch TNM"));
        EXPECT_TRUE(host.journal().lines.empty());
        EXPECT_EQ(host.glo.NUMERO, 1);

        // Hours of 0: no division, so no infinite amount and no rejection.
        SCOPED_TRACE(std::string(mode) + " zero hours");
        reset();
        // Only the salary hours, the divisor, are zero; the 8 hours a day stay, so the divisor
        // alone must stop both measures.
        setHours("M", 0, 8);
        runSalmin();
        EXPECT_TRUE(host.journal().lines.empty());
        EXPECT_EQ(host.glo.NUMERO, 1);
        // Both measures stay at zero whichever mode runs, so neither holds a partial result.
        EXPECT_EQ(ctx->WRK.SALDIA, 0.0);
        EXPECT_EQ(ctx->WRK.SALHORA, 0.0);
        // Restores the fixture's row so that the H round starts with the same hours as the D
        // round.
        setHours("M", 240, 8);
    }
}

}  // namespace
}  // namespace axe::test
