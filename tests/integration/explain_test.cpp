// The working shown: `--explain` under the verdict, the working kept in the
// audit, and `axe audit` reading it back. The demo payroll gives every
// outcome of every rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "agreement.h"
#include "harness.h"

namespace axe::it {
namespace {

using nlohmann::json;

std::string thisYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900);
}

// A demo payroll: rows 1-4 last year's, the twelve decisions of the demo
// audited, rows 5-11 stored by it.
// On PostgreSQL a schema of its own, dropped at the end.
class Demo {
public:
    explicit Demo(const std::string& name = "demo.db")
        : schema(f.backend() == Backend::Postgres ? uniqueName("demo") : ""),
          db(schema.empty() ? f.path(name) : postgresSchemaUri(schema)) {
        const Result r = runTool({"demo", "--db", db});
        if (r.exit != 0) throw std::runtime_error("axe demo failed: " + r.err);
    }
    ~Demo() {
        if (schema.empty()) return;
        try {
            execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        } catch (...) {
            // The throwaway server goes with it.
        }
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;
    Fixture f;
    std::string schema;
    std::string db;
};

std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + by.size();
    }
}

AXE_ON_EVERY_BACKEND(Explain);
AXE_ON_EVERY_BACKEND(Audit);

TEST_P(Explain, EveryDecisionOfTheDemoKeepsAWorkingThatAgreesWithItsLines) {
    Demo d;
    const Result records = runTool({"audit", "--db", d.db, "--json"});
    ASSERT_EQ(records.exit, 0) << records.err;
    ASSERT_EQ(records.out.size(), 12u);

    const Result shown = runTool({"audit", "--db", d.db});
    ASSERT_EQ(shown.exit, 0) << shown.err;
    const std::vector<std::string> blocks = split(shown.stdoutText, "\n\n");
    ASSERT_EQ(blocks.size(), 12u) << shown.stdoutText;

    size_t amountsSeen = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const json& record = records.out[i];
        SCOPED_TRACE(record.dump());
        ASSERT_TRUE(record["explain"].is_array());
        EXPECT_FALSE(record["explain"].empty());
        for (const std::string& why : explainDisagreements(record)) ADD_FAILURE() << why;

        // The readable working shows the figures of the lines above it.
        const size_t at = blocks[i].find("\n  working:\n");
        ASSERT_NE(at, std::string::npos) << blocks[i];
        const std::string working = blocks[i].substr(at);
        for (const auto& line : record["lines"]) {
            for (const std::string& amount : lineAmounts(line.get<std::string>())) {
                EXPECT_NE(working.find(amount), std::string::npos) << amount << " not in\n" << working;
                ++amountsSeen;
            }
        }
    }
    EXPECT_GT(amountsSeen, 20u);

    // The values keep their kinds: the cut-down under the grouping's ceiling.
    const json& cap = records.out[2]["explain"][0];
    EXPECT_EQ(cap["rule"], "cap");
    EXPECT_TRUE(cap["on"].is_boolean());
    EXPECT_TRUE(cap["control_year"].is_number_integer());
    EXPECT_TRUE(cap["factor"].is_number_float());
    EXPECT_EQ(cap["window_first_day"], thisYear() + "-01-01");
    EXPECT_EQ(cap["outcome"], "cut-down");
    ASSERT_TRUE(cap["stored_rows"].is_array());
    EXPECT_EQ(cap["stored_rows"][0]["position"], 1);
    EXPECT_TRUE(cap["grouping_concepts"][0]["auxilio_types"].is_array());
}

// The human form without --explain is what it was before the working was
// shown, byte for byte; with it, the same followed by the working.
TEST_P(Explain, TheFlagOnlyAddsTheWorkingUnderTheVerdict) {
    const std::string y = thisYear();
    struct Case {
        std::string command, employee, auxilio, start, amount;
        int exit;
        std::string before;                 // the output as it was
        std::vector<std::string> workings;  // lines the working must show
    };
    const std::vector<Case> cases = {
        {"check",
         "1001",
         "02",
         y + "-06-01",
         "300000",
         1,
         "REJECTED \u2014 not stored\n"
         "  row: N 12, employee 1001, auxilio 02, start " +
             y +
             "-06-01, installment 300,000.00, state Pendiente\n"
             "  lines:\n"
             "    El Valor de la Cuota es de 300,000.00\n"
             "    El Valor Acumulado es de 2,000,000.00\n"
             "    El Valor Total de Cuotas es de 2,300,000.00 , Supera el Tope  2,000,000.00\n"
             "     Por lo tanto, no se permite la grabacion del Auxilio\n",
         {"    Tope (concepto UTI): modo techo (par\u00e1metro AXE:MNJ_TOPE = \"P\")\n",
          "        concepto EDU: tipos 01, 08\n",
          "        N 4 (Aprobado) tipo 01, inicio " + std::to_string(std::stoi(y) - 1) +
              "-02-10: no se cuenta, es del a\u00f1o " + std::to_string(std::stoi(y) - 1) + "\n",
          // The statement has no ORDER BY: the running sum depends on the
          // order the database delivers the rows in, which is its own.
          "        N 7 (Pendiente) tipo 01, inicio " + y + "-02-15: 1,400,000.00 de CUOTA, suma " +
              (currentBackend() == Backend::Sqlite ? "1,400,000.00\n" : ""),
          "      Acumulado 2,000,000.00 + cuota 300,000.00 = total 2,300,000.00\n",
          "      Acumulado 2,000,000.00 ya alcanza el tope 2,000,000.00: rechazado\n"}},
        {"add",
         "1005",
         "03",
         y + "-12-01",
         "200000",
         0,
         "ACCEPTED \u2014 stored as N 12\n"
         "  row: N 12, employee 1005, auxilio 03, start " +
             y + "-12-01, installment 200,000.00, state Pendiente\n",
         {"    Tope (concepto TRA): modo rango (par\u00e1metro AXE:MNJ_TOPE = \"S\")\n",
          "    Una vez en la vida (concepto TRA): no se aplica (par\u00e1metro AXE:MNJ_TVIDA sin valor)\n",
          "    Salario m\u00ednimo (concepto TRA): activa (par\u00e1metro AXE:MNJ_SALMIN = \"S\")\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.employee + " " + c.auxilio);
        // Two payrolls alike: an add changes the one it runs on.
        Demo plain("plain.db"), explained("explained.db");
        std::vector<std::string> args = {c.command,  "--db",      plain.db,  "--employee",
                                         c.employee, "--auxilio", c.auxilio, "--start",
                                         c.start,    "--amount",  c.amount};
        const Result before = runTool(args);
        EXPECT_EQ(before.exit, c.exit) << before.err;
        EXPECT_EQ(before.stdoutText, c.before);

        args[2] = explained.db;
        args.push_back("--explain");
        const Result after = runTool(args);
        EXPECT_EQ(after.exit, c.exit) << after.err;
        ASSERT_EQ(after.stdoutText.substr(0, c.before.size()), c.before);
        const std::string working = after.stdoutText.substr(c.before.size());
        EXPECT_EQ(working.rfind("  working:\n", 0), 0u) << working;
        for (const std::string& l : c.workings) EXPECT_NE(working.find(l), std::string::npos) << l << working;
    }

    // The working belongs to the row flags' form: a request is answered in
    // JSON, which always carries it.
    Fixture f;
    const Result both = runTool({"check", "--db", f.db(), "--request", "-", "--explain"}, "{}");
    EXPECT_EQ(both.exit, 2);
}

TEST_P(Audit, FiltersByEmployeeAndNumberAndReadsOldRecordsWithoutWorking) {
    Demo d;
    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> verdicts;  // of the records shown, in order
    };
    const std::vector<Case> cases = {
        {{},
         {"stored", "stored", "stored-cut-down", "stored", "stored-cut-down", "rejected", "stored",
          "rejected", "stored", "rejected", "rejected", "rejected"}},
        {{"--employee", "1001"}, {"stored", "stored-cut-down"}},
        {{"--number", "7"}, {"stored-cut-down"}},
        {{"--employee", "1002", "--number", "9"}, {"stored-cut-down"}},
        {{"--employee", "1001", "--number", "9"}, {}},
        {{"--employee", "nobody"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"audit", "--db", d.db, "--json"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Result r = runTool(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> verdicts;
        for (const auto& record : r.out) verdicts.push_back(record["verdict"]);
        EXPECT_EQ(verdicts, c.verdicts);
    }

    // One record, readably and as JSON.
    const Result one = runTool({"audit", "--db", d.db, "--number", "7"});
    ASSERT_EQ(one.exit, 0) << one.err;
    for (const std::string& part :
         {std::string("Z  stored-cut-down as N 7\n"),
          "  row: N (next free), employee 1001, auxilio 01, start " + thisYear() +
              "-02-15, installment 1,800,000.00, state Pendiente\n",
          std::string("  lines:\n    El Valor de la Cuota es de 1,800,000.00\n"),
          std::string("  working:\n    Tope (concepto EDU): modo techo"),
          std::string(
              "      Total 2,400,000.00 supera el tope 2,000,000.00: quedan 1,400,000.00, cuota recortada a "
              "1,400,000.00\n")}) {
        EXPECT_NE(one.stdoutText.find(part), std::string::npos) << part << "\n" << one.stdoutText;
    }
    const Result asJson = runTool({"audit", "--db", d.db, "--number", "7", "--json"});
    const json record = asJson.out.at(0);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(asJson.stdoutText);
    for (const auto& item : ordered.at(0).items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "when", "verdict", "number", "row", "lines", "warnings",
                                              "boxes", "errors", "explain"}));
    EXPECT_EQ(record["row"]["CUOTA"], 1800000.0);
    EXPECT_EQ(record["number"], 7);
    EXPECT_EQ(record["explain"][0]["rule"], "cap");
    EXPECT_EQ(runTool({"audit", "--db", d.db, "--employee", "nobody"}).stdoutText,
              "No audit records of employee nobody.\n");

    // Records kept before the working was: none shown, nothing fails.
    execAt(d.db, "UPDATE AXE_AUDITORIA SET EXPLICACION = NULL WHERE N_AUXILIO = 7");
    EXPECT_NE(runTool({"audit", "--db", d.db, "--number", "7"}).stdoutText.find("  working: not recorded\n"),
              std::string::npos);
    execAt(d.db, "ALTER TABLE AXE_AUDITORIA DROP COLUMN EXPLICACION");
    const Result old = runTool({"audit", "--db", d.db, "--json"});
    ASSERT_EQ(old.exit, 0) << old.err;
    ASSERT_EQ(old.out.size(), 12u);
    for (const auto& r : old.out) EXPECT_TRUE(r["explain"].is_null());
    // The next add brings the column back and keeps its working.
    ASSERT_EQ(runTool({"add", "--db", d.db, "--employee", "1005", "--auxilio", "03", "--start",
                       thisYear() + "-12-01", "--amount", "200000"})
                  .exit,
              0);
    const Result next = runTool({"audit", "--db", d.db, "--employee", "1005", "--json"});
    ASSERT_EQ(next.out.size(), 1u) << next.stdoutText;
    EXPECT_EQ(next.out[0]["explain"][0]["rule"], "cap");
}

TEST_P(Audit, BadInputAndMissingDatabase) {
    Fixture f;
    const struct {
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {{"audit", "--db", f.db(), "--number", "0"}, 2},
        {{"audit", "--db", f.db(), "--number", "x7"}, 2},
        {{"audit", "--db", f.db(), "--employee", "\u03a9"}, 2},
        {{"audit", "--db", f.path("none.db")}, 3},
        {{"audit", "--db", f.db()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = runTool(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(r.stdoutText, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_EQ(runTool({"audit", "--db", f.db()}).stdoutText, "No audit records.\n");
}

}  // namespace
}  // namespace axe::it
