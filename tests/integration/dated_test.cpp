// The rules in force on the row's date: every parameter, minimum, rate and
// salary the rules read is the version in force on the row's start, each
// working names the versions it used, and nothing is overwritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

AXE_ON_EVERY_BACKEND(DatedValues);

// Concept C1 (type 01) with a ceiling, E1 hired long ago.
void seed(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo'),('02','C2','Auxilio de salario');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),"
        "('C2','AXE:MNJ_SALMIN','S'),('C2','AXE:TP_VAL_SALARIO','G');"
        "INSERT INTO VSY VALUES(1000000, 1200000, 1300000);"
        "INSERT INTO HSL VALUES('E1','20250101',1500000);");
}

Result tool(const Fixture& f, std::vector<std::string> args) {
    args.insert(args.begin() + 2, {"--db", f.db()});
    return runTool(args);
}

Result check(const Fixture& f, const char* type, const char* start, const char* amount) {
    return runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", type, "--start", start, "--amount",
                    amount, "--json"});
}

// The dated values the working of a rule names, as "NAME=VALUE@FROM".
std::vector<std::string> inForce(const Result& r, const std::string& rule) {
    std::vector<std::string> out;
    for (const auto& w : r.out["explain"]) {
        if (w["rule"] != rule || !w.contains("in_force")) continue;
        for (const auto& v : w["in_force"])
            out.push_back(v["name"].get<std::string>() + "=" + v["value"].get<std::string>() + "@" +
                          v["from"].get<std::string>());
    }
    return out;
}

TEST_P(DatedValues, ACeilingRaisedFromJulyDecidesEachRowByItsDate) {
    Fixture f(GetParam());
    seed(f);
    ASSERT_EQ(tool(f, {"param", "set", "C1", "TOPE_DESDE", "50000", "--from", "2026-01-01"}).exit, 0);
    const Result raised = tool(f, {"param", "set", "C1", "TOPE_DESDE", "150000", "--from", "2026-07-01"});
    ASSERT_EQ(raised.exit, 0) << raised.err;
    EXPECT_NE(raised.stdoutText.find("(was \"50000\")"), std::string::npos) << raised.stdoutText;

    // 1,000.00 of a ceiling of 500.00 in February, of 1,500.00 in August.
    const Result february = check(f, "01", "2026-02-10", "1000");
    const Result august = check(f, "01", "2026-08-10", "1000");
    EXPECT_EQ(february.out["verdict"], "cut-down") << february.stdoutText;
    EXPECT_EQ(february.out["axe"]["CUOTA"], 500.0);
    EXPECT_EQ(august.out["axe"]["CUOTA"], 1000.0);
    EXPECT_EQ(inForce(february, "cap"), std::vector<std::string>{"AXE:TOPE_DESDE=50000@2026-01-01"});
    EXPECT_EQ(inForce(august, "cap"), std::vector<std::string>{"AXE:TOPE_DESDE=150000@2026-07-01"});
    // Before its first version the ceiling is not set: nothing fits.
    EXPECT_EQ(check(f, "01", "2025-12-31", "1000").out["verdict"], "rejected");

    // The human working says so, and an add audits it.
    const Result explained = runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start",
                                      "2026-08-10", "--amount", "1000", "--explain"});
    EXPECT_NE(explained.stdoutText.find("Vigente desde 2026-07-01: AXE:TOPE_DESDE = \"150000\" (concepto C1)"),
              std::string::npos)
        << explained.stdoutText;
    const Result add = runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-08-10",
                                "--amount", "1000"});
    ASSERT_EQ(add.exit, 0) << add.err;
    const Rows audited = f.query("SELECT EXPLICACION FROM AXE_AUDITORIA WHERE VEREDICTO LIKE 'stored%'");
    ASSERT_EQ(audited.size(), 1u);
    EXPECT_NE(audited[0][0].find("\"in_force\":[{\"table\":\"CPT\",\"key\":\"C1\",\"name\":\"AXE:TOPE_DESDE\","
                                 "\"value\":\"150000\",\"from\":\"2026-07-01\"}]"),
              std::string::npos)
        << audited[0][0];
}

TEST_P(DatedValues, MinimumsAndSalariesCountFromTheirDayOnly) {
    Fixture f(GetParam());
    seed(f);
    // A salary of 1,500,000.00 against the legal minimum: above it, so rejected.
    const Result before = check(f, "02", "2026-05-01", "100");
    EXPECT_EQ(before.out["verdict"], "rejected") << before.stdoutText;

    // A minimum for 2027 leaves the 2026 row as it was.
    const Result minimum = tool(f, {"minimum", "set", "--from", "2027-01-01", "--legal", "2.000.000,00"});
    ASSERT_EQ(minimum.exit, 0) << minimum.err;
    EXPECT_EQ(minimum.stdoutText, "SALMIN_LEGAL = 2,000,000.00 from 2027-01-01 (was 1,000,000.00)\n");
    const Result again = check(f, "02", "2026-05-01", "100");
    EXPECT_EQ(again.out["verdict"], before.out["verdict"]);
    EXPECT_EQ(again.lines(), before.lines());
    EXPECT_TRUE(inForce(again, "minimum_salary").empty());
    const Result in2027 = check(f, "02", "2027-02-01", "100");
    EXPECT_EQ(in2027.out["verdict"], "accepted") << in2027.stdoutText;
    EXPECT_EQ(inForce(in2027, "minimum_salary"), std::vector<std::string>{"SALMIN_LEGAL=2000000@2027-01-01"});

    // A raise dated after the row's start does not change its salary test.
    ASSERT_EQ(tool(f, {"salary", "set", "E1", "900000", "--from", "2026-06-01"}).exit, 0);
    EXPECT_EQ(check(f, "02", "2026-05-01", "100").lines(), before.lines());
    const Result june = check(f, "02", "2026-06-15", "100");
    EXPECT_EQ(june.out["verdict"], "accepted") << june.stdoutText;
    for (const auto& w : june.out["explain"]) {
        if (w["rule"] == "minimum_salary") {
            EXPECT_EQ(w["salary_from"], "2026-06-01");
        }
    }
    // A row before every salary is checked against the first one.
    EXPECT_EQ(check(f, "02", "2024-03-01", "100").lines(), before.lines());

    const Result history = tool(f, {"salary", "history", "E1", "--json"});
    ASSERT_EQ(history.exit, 0) << history.err;
    ASSERT_EQ(history.out["versions"].size(), 2u);
    EXPECT_EQ(history.out["versions"][0]["own"], true);
    EXPECT_EQ(history.out["versions"][1]["from"], "2026-06-01");
    EXPECT_EQ(history.out["versions"][1]["value"], "900000");
    EXPECT_EQ(history.out["versions"][1]["in_force"], true);
    EXPECT_FALSE(history.out["versions"][1]["user"].get<std::string>().empty());
}

TEST_P(DatedValues, RatesAndTheHistoryOfEveryVersionWithWhoAndWhen) {
    Fixture f(GetParam());
    seed(f);
    f.sql("INSERT INTO MNDC VALUES('USD','COP',4000);");
    ASSERT_EQ(tool(f, {"rate", "set", "USD", "COP", "4100", "--from", "2026-03-01"}).exit, 0);
    ASSERT_EQ(tool(f, {"param", "set", "C1", "MNJ_TOPE", "S", "--from", "2026-03-01"}).exit, 0);
    // The same day twice: both kept, in order, the later in force.
    ASSERT_EQ(tool(f, {"param", "set", "C1", "MNJ_TOPE", "N", "--from", "2026-03-01"}).exit, 0);
    const Result h = tool(f, {"param", "history", "C1", "MNJ_TOPE", "--json"});
    ASSERT_EQ(h.exit, 0) << h.err;
    const auto& v = h.out["versions"];
    ASSERT_EQ(v.size(), 3u) << h.stdoutText;
    EXPECT_EQ(v[0]["value"], "P");
    EXPECT_TRUE(v[0]["from"].is_null());
    EXPECT_EQ(v[1]["value"], "S");
    EXPECT_EQ(v[2]["value"], "N");
    EXPECT_EQ(v[2]["in_force"], true);
    EXPECT_EQ(v[1]["in_force"], false);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(v[i]["from"], "2026-03-01");
        EXPECT_EQ(v[i]["recorded"].get<std::string>().size(), 20u);  // 2026-12-25T09:30:00Z
        EXPECT_FALSE(v[i]["user"].get<std::string>().empty());
    }
    EXPECT_EQ(check(f, "01", "2026-04-01", "1000").out["explain"][0]["mode"], "none");
    EXPECT_EQ(check(f, "01", "2026-02-01", "1000").out["explain"][0]["mode"], "ceiling");

    const Result rates = tool(f, {"rate", "history", "USD", "COP"});
    EXPECT_NE(rates.stdoutText.find("  since always  4000  (stored in MNDC)"), std::string::npos) << rates.stdoutText;
    EXPECT_NE(rates.stdoutText.find("* from 2026-03-01  4100  recorded "), std::string::npos) << rates.stdoutText;
    // Every change is audited with who and what.
    const Rows audit = f.query("SELECT ACCION, DETALLE FROM AXE_AUDITORIA ORDER BY ID");
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0], (std::vector<std::string>{"rate", "USD COP from 2026-03-01: 4000 -> 4100"}));
    EXPECT_EQ(audit[2], (std::vector<std::string>{"param", "C1 AXE:MNJ_TOPE from 2026-03-01: \"S\" -> \"N\""}));
    const Result bad = tool(f, {"salary", "set", "E9", "100"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("no employee \"E9\""), std::string::npos) << bad.err;
}

// A payroll of schema version 2 has no dated values: read as it is, and
// brought up by the first writer with every verdict unchanged.
TEST_P(DatedValues, AnOlderPayrollIsBroughtUpWithItsVerdictsUnchanged) {
    Fixture f(GetParam());
    seed(f);
    f.sql(GetParam() == Backend::Sqlite ? "DROP TABLE AXE_VIGENCIA; PRAGMA user_version = 2"
                                        : "DROP TABLE AXE_VIGENCIA; UPDATE AXE_MARCA SET VERSION = 2");
    const Result before = check(f, "02", "2026-05-01", "100");
    ASSERT_EQ(before.exit, 1) << before.err;
    EXPECT_EQ(tool(f, {"param", "history", "C1"}).exit, 0);
    const Result set = tool(f, {"param", "set", "C1", "TOPE_DESDE", "50000", "--from", "2027-01-01"});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_NE(set.err.find("brought from schema version 2 to 3"), std::string::npos) << set.err;
    const Result after = check(f, "02", "2026-05-01", "100");
    EXPECT_EQ(after.stdoutText, before.stdoutText);
}

}  // namespace
}  // namespace axe::it
