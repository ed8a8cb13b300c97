// The frequency and salary rules through `axe check` on a real database:
// the count statements must count what they mean in SQLite (numbers of an
// INTEGER column, YYYYMMDD date texts), and each salary comparison must
// reject with its own line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using axe::it::Fixture;
using axe::it::Result;

// Both lines are compared whole with the response, so a change of wording or accent in the tool
// shows up here.
const std::string kLifetimeLine = "El Auxilio ya se Aplico una Vez en la Vida";
const std::string kWindowLine = "El Auxilio ya se Aplico una Vez en el Ultimo Año";

// Two types of concept C1 and the employees E1 and E2.
void seed(const Fixture& f) {
    // Both types share concept C1, so one parameter row switches a rule on for both. The payroll
    // type M is the key of the TNM row that the salary test adds.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio'),('02','C1','Otro auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','M','A','Ana'),('E2','20200101','M','A','Eva');");
}

// Names its columns, so the ones left out take their defaults. The arguments go in without
// escaping, which suits the plain codes used here; the start is a YYYYMMDD text.
std::string storedRow(int number, const char* employee, const char* type, const char* start,
                      const char* state) {
    return "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE) VALUES(" +
           std::to_string(number) + ",'" + employee + "','" + type + "','" + start + "',100,'" + state +
           "');";
}

AXE_ON_EVERY_BACKEND(FrequencyIntegration);
AXE_ON_EVERY_BACKEND(SalaryIntegration);

TEST_P(FrequencyIntegration, LifetimeRuleCountsApprovedEarlierEntries) {
    struct Case {
        const char* what;
        std::string stored;
        const char* number;  // the row being validated
        bool rejects;
    };
    // The first case meets all the conditions and rejects; the passing ones each break one of
    // them: state, number, employee or type. 12 is not below 10, so an approved but later entry
    // does not count.
    const Case cases[] = {
        {"approved, lower number", storedRow(5, "E1", "01", "20200101", "Aprobado"), "7", true},
        // 9 < 10 as numbers (as texts '9' would sort after '10').
        {"approved 9 before 10", storedRow(9, "E1", "01", "20200101", "Aprobado"), "10", true},
        {"pending, lower number", storedRow(5, "E1", "01", "20200101", "Pendiente"), "7", false},
        {"approved, higher number", storedRow(12, "E1", "01", "20200101", "Aprobado"), "10", false},
        {"another employee", storedRow(5, "E2", "01", "20200101", "Aprobado"), "7", false},
        {"another type of the concept", storedRow(5, "E1", "02", "20200101", "Aprobado"), "7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database for each case, so the stored row is the only one in AXE and the verdict
        // depends on it alone.
        Fixture f;
        seed(f);
        f.sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S');" + c.stored);
        auto req = Fixture::request();
        req["axe"]["N_AUXILIO"] = c.number;
        const Result r = f.check(req);

        // Output that is not JSON arrives as null, and a const value must not be indexed by key
        // unless it is an object, so this comes first and prints the raw text.
        ASSERT_TRUE(r.out.is_object()) << r.stdoutText << r.err;
        // Checked for passing cases too: a pass must come from a count of zero and not from a
        // statement that failed or did not run.
        ASSERT_EQ(r.out["statements"].size(), 1u);
        EXPECT_EQ(r.out["statements"][0]["error"], 0);
        if (c.rejects) {
            EXPECT_EQ(r.exit, 1);
            EXPECT_EQ(r.lines(), std::vector<std::string>{kLifetimeLine});
        } else {
            EXPECT_EQ(r.exit, 0);
            EXPECT_TRUE(r.lines().empty());
        }
    }
}

// Unlike the lifetime rule, the entry number plays no part here: stored entry 30 rejects although
// the request is number 7. What counts is state, type and a start inside the window.
TEST_P(FrequencyIntegration, WindowRuleCountsApprovedStartsInsideTheWindow) {
    struct Case {
        const char* what;
        const char* dias;
        std::string stored;
        bool rejects;
    };
    // The row being validated starts on 15 March 2026.
    const Case cases[] = {
        {"first day of the window", "365", storedRow(3, "E1", "01", "20250315", "Aprobado"), true},
        {"a day before the window", "365", storedRow(3, "E1", "01", "20250314", "Aprobado"), false},
        {"the day before the start", "365", storedRow(3, "E1", "01", "20260314", "Aprobado"), true},
        {"the same start day", "365", storedRow(3, "E1", "01", "20260315", "Aprobado"), false},
        {"a higher number inside", "365", storedRow(30, "E1", "01", "20250601", "Aprobado"), true},
        {"pending inside", "365", storedRow(3, "E1", "01", "20250601", "Pendiente"), false},
        {"another type inside", "365", storedRow(3, "E1", "02", "20250601", "Aprobado"), false},
        {"empty window", "0", storedRow(3, "E1", "01", "20260314", "Aprobado"), false},
        {"negative window", "-30", storedRow(3, "E1", "01", "20260401", "Aprobado"), false},
    };
    // 365 days back from 15 March 2026 is 15 March 2025: that day counts, the 14th does not, and
    // neither does the start day itself. With 0 days both ends fall on 15 March 2026 and nothing
    // fits. With -30 the lower end moves on to 14 April, past the upper end, so 1 April is not
    // counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        seed(f);
        f.sql(std::string("INSERT INTO CPT VALUES('C1','AXE:MNJ_ANO','S'),('C1','AXE:DIAS_ANO','") + c.dias +
              "');" + c.stored);
        const Result r = f.check(Fixture::request());

        ASSERT_TRUE(r.out.is_object()) << r.stdoutText << r.err;
        ASSERT_EQ(r.out["statements"].size(), 1u);
        EXPECT_EQ(r.out["statements"][0]["error"], 0);
        if (c.rejects) {
            EXPECT_EQ(r.exit, 1);
            EXPECT_EQ(r.lines(), std::vector<std::string>{kWindowLine});
        } else {
            EXPECT_EQ(r.exit, 0);
            EXPECT_TRUE(r.lines().empty());
        }
    }
}

// Each rejecting case sits exactly on equality: 50 % of 2,400,000 is 1,200,000, and 2 * 1,200,000
// is 2,400,000. The two passing cases raise the minimum by one cent, so a change in rounding or in
// the comparison breaks one side or the other.
TEST_P(SalaryIntegration, EachComparisonRejectsWithItsLine) {
    struct Case {
        const char* mode;
        const char* value;
        // Picks the column of VSY: empty takes the legal minimum, "C" the agreement's and "e" the
        // company's. The other two columns are 0 in each case.
        const char* minimumType;
        const char* vsy;   // legal, company, agreement
        std::string line;  // empty: passes
    };
    // Salary 2,400,000.00; 240 hours of 8 a day: 10,000.00 an hour, 80,000.00 a day.
    const Case cases[] = {
        {"P", "50", "", "1200000,0,0",
         "El 50 % del Salario del Empleado es de 1,200,000.00, es Mayor ó Igual al Salario  "
         "Minimo Legal 1,200,000.00"},
        {"N", "2", "", "1200000,0,0",
         "El Salario del Empleado es de 2,400,000.00, es Mayor a 2 Veces el Salario  Minimo Legal "
         "1,200,000.00, 2 * 1,200,000.00 = 2,400,000.00"},
        {"G", "", "", "2400000,0,0",
         "El Salario del Empleado es de 2,400,000.00 , Es Mayor ó Igual al Salario  Minimo Legal "
         "2,400,000.00"},
        {"G", "", "", "2400000.01,0,0", ""},
        {"D", "", "C", "0,0,80000",
         "El Valor del Salario de un Dia del Empleado es de 80,000.00 , Es Mayor ó Igual al "
         "Salario  Minimo Convencional 80,000.00"},
        {"H", "", "e", "0,10000,0",
         "El Valor del Salario de una Hora del Empleado es de 10,000.00 , Es Mayor ó Igual al "
         "Salario  Minimo de la Empresa 10,000.00"},
        {"H", "", "e", "0,10000.01,0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " against " + c.vsy);
        Fixture f;
        seed(f);
        // The salary starts on 1 January 2025, before the start in the request, so it is in force.
        // M links the 240 hours and 8 a day to employee E1, whom seed() gave that payroll type.
        f.sql(std::string("INSERT INTO HSL VALUES('E1','20250101',2400000);"
                          "INSERT INTO TNM VALUES('M',240,8);"
                          "INSERT INTO VSY VALUES(") +
              c.vsy + ");" + "INSERT INTO CPT VALUES('C1','AXE:MNJ_SALMIN','S'),('C1','AXE:TP_SALMIN','" +
              c.minimumType + "'),('C1','AXE:TP_VAL_SALARIO','" + c.mode +
              "'),('C1','AXE:VR_TP_VAL_SALMIN','" + c.value + "');");
        const Result r = f.check(Fixture::request());

        ASSERT_TRUE(r.out.is_object()) << r.stdoutText << r.err;
        // An empty line marks a pass, so the status and the absence of messages are checked
        // together.
        if (c.line.empty()) {
            EXPECT_EQ(r.exit, 0);
            EXPECT_TRUE(r.lines().empty());
        } else {
            EXPECT_EQ(r.exit, 1);
            EXPECT_EQ(r.lines(), std::vector<std::string>{c.line});
        }
    }
}

}  // namespace
