// axe demo: every outcome it announces really happens in the database it
// leaves, a rerun replaces its own file, and no other file is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

std::string thisYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900);
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

AXE_ON_EVERY_BACKEND(DemoCommand);

TEST_P(DemoCommand, ShowsEveryOutcomeAndStoresWhatItShows) {
    Fixture f;
    const DemoLocation demo(f);
    const std::string& db = demo.at();
    const Result r = runTool({"demo", "--db", db});
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(r.err, "");

    // The suggested commands can be typed as shown: a URI in quotes.
    const std::string dbWord = f.backend() == Backend::Postgres ? "'" + db + "'" : db;
    // The module's lines of each outcome, in UTF-8.
    const std::vector<std::string> shown = {
        // cut down under the ceiling shared by the grouping
        "El Valor Total de Cuotas es de 2,400,000.00 , Supera el Tope  2,000,000.00",
        " Por lo tanto, solo se permite Cuota de 1,400,000.00",
        // cut down in the other currency
        "El Valor de la Cuota en Otra Moneda es de 80.00 Tasa 0.00025",
        "El Valor Total de Cuotas es de 170.00 , Supera el Tope  150.00",
        " Por lo tanto, solo se permite Cuota de 240,000.00",
        // range, with the bounds of a hire on 1 April
        "El Valor Total de Cuotas es de 250,000.00, No Esta Dentro del Rango 37,500.00 a 225,000.00",
        "El Auxilio ya se Aplico una Vez en la Vida",
        "El Auxilio ya se Aplico una Vez en el Ultimo Año",
        "El Salario del Empleado es de 4,500,000.00, es Mayor a 2 Veces el Salario  Minimo Legal "
        "1,423,500.00, "
        "2 * 1,423,500.00 = 2,847,000.00",
        "El 50 % del Salario del Empleado es de 1,750,000.00, es Mayor ó Igual al Salario  Minimo de la "
        "Empresa "
        "1,600,000.00",
        "Summary: 12 rows proposed: 5 accepted, 2 accepted cut down, 5 rejected",
        "axe check --db " + dbWord + " --employee ",
        "axe param list --db " + dbWord + " EDU",
        "axe add --db " + dbWord + " --employee ",
    };
    for (const auto& s : shown) EXPECT_NE(r.stdoutText.find(s), std::string::npos) << s;

    // The verdicts as decided, in script order.
    std::vector<std::string> verdicts;
    for (const auto& row : queryAt(db, "SELECT VEREDICTO FROM AXE_AUDITORIA ORDER BY ID"))
        verdicts.push_back(row[0]);
    // The script's approvals are audited too, after the row they approve.
    EXPECT_EQ(verdicts, (std::vector<std::string>{"stored", "stored", "stored-cut-down", "stored",
                                                  "stored-cut-down", "rejected", "stored", "approve", "rejected",
                                                  "stored", "approve", "rejected", "rejected", "rejected"}));

    const std::string y = thisYear();
    // Stored this year: the accepted rows, the cut-down ones at their new amounts.
    EXPECT_EQ(queryAt(db, "SELECT EMPLEADO, AUXILIO, CUOTA, VLRMONEDA, ESTADOAXE FROM AXE WHERE F_INI >= '" +
                              y + "0101' ORDER BY N_AUXILIO"),
              (Rows{{"1003", "03", "180000.0", "0.0", "Pendiente"},
                    {"1001", "02", "600000.0", "0.0", "Pendiente"},
                    {"1001", "01", "1400000.0", "0.0", "Pendiente"},
                    {"1002", "04", "360000.0", "90.0", "Pendiente"},
                    {"1002", "04", "240000.0", "80.0", "Pendiente"},
                    {"1004", "07", "1000000.0", "0.0", "Aprobado"},
                    {"1008", "05", "1500000.0", "0.0", "Aprobado"}}));
    EXPECT_EQ(queryAt(db, "SELECT COUNT(*), SUM(CASE WHEN F_INGRESO >= '" + y +
                              "0101' THEN 1 ELSE 0 END), SUM(CASE WHEN F_INGRESO < '" + y +
                              "0101' THEN 1 ELSE 0 END) FROM EMP"),
              (Rows{{"12", "2", "10"}}));

    // A payroll database like any other for the rest of the tool.
    EXPECT_EQ(runTool({"param", "get", "--db", db, "EDU", "AXE:AgrAuxilios"}).stdoutText, "EDUCA\n");
}

TEST_P(DemoCommand, RerunReplacesTheDemoFile) {
    Fixture f;
    const DemoLocation demo(f);
    const std::string& db = demo.at();
    ASSERT_EQ(runTool({"demo", "--db", db}).exit, 0);
    execAt(db, "INSERT INTO AXE(N_AUXILIO, EMPLEADO) VALUES(999, 'X')");

    const Result again = runTool({"demo", "--db", db});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.stdoutText.find("replaces the earlier demo"), std::string::npos);
    EXPECT_EQ(queryAt(db, "SELECT COUNT(*), MAX(N_AUXILIO) FROM AXE"), (Rows{{"11", "11"}}));
    if (f.backend() == Backend::Postgres) {
        // A payroll that axe demo did not make is refused and left as it is.
        const Result other = runTool({"demo", "--db", f.db()});
        EXPECT_EQ(other.exit, 2) << other.err;
        EXPECT_NE(other.err.find("axe demo did not make"), std::string::npos) << other.err;
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
        return;
    }
    EXPECT_EQ(entries(f.path("")), (std::vector<std::string>{"demo.db", "payroll.db"}));

    // Without --db: axe-demo.db in the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(f.path(""));
    const Result plain = runTool({"demo"});
    fs::current_path(before);
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_EQ(entries(f.path("")), (std::vector<std::string>{"axe-demo.db", "demo.db", "payroll.db"}));
}

TEST(DemoCommandOnFiles, NeverTouchesAnotherFile) {
    Fixture f;
    f.sql("INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana')");
    {
        std::ofstream(f.path("notes.txt")) << "payroll notes\n";
        std::ofstream empty(f.path("empty.db"));
    }
    fs::create_directory(f.path("folder"));
    const std::vector<std::string> before = entries(f.path(""));

    for (const std::string& name : {std::string("payroll.db"), std::string("notes.txt"),
                                    std::string("empty.db"), std::string("folder")}) {
        SCOPED_TRACE(name);
        const std::string path = f.path(name);
        const std::string bytes = fs::is_regular_file(path) ? bytesOf(path) : "";
        const Result r = runTool({"demo", "--db", path});
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("refusing to replace " + path), std::string::npos) << r.err;
        EXPECT_EQ(r.stdoutText, "");
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(bytesOf(path), bytes);
        }
        EXPECT_EQ(entries(f.path("")), before);  // no file left beside it
    }
    EXPECT_EQ(f.query("SELECT EMPLEADO FROM EMP"), (Rows{{"E1"}}));
}

}  // namespace
}  // namespace axe::it
