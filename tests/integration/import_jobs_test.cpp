// `axe import --jobs N`: rows of different employees checked ahead on
// snapshots by several workers decide and store exactly what one worker
// checking every row in its unit does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every rule on: a ceiling of 2,000.00 a year over the grouping of C1 and
// C2, the window rule on C1, the lifetime rule on C2, the minimum-salary
// rule for both; C3 with no rule; 150 employees, some earning above the
// minimum.
void seed(const Fixture& f) {
    std::string sql =
        "BEGIN;"
        "INSERT INTO AXT VALUES('01','C1','Educativo'),('02','C1','Textos'),('03','C2','Utiles'),"
        "('04','C3','Transporte');"
        "INSERT INTO CAD VALUES('G1','C1'),('G1','C2');"
        "INSERT INTO VSY VALUES(1000000,1200000,1500000);"
        "INSERT INTO TNM VALUES('QUIN',240,8);";
    for (const char* c : {"C1", "C2"}) {
        const std::string k = std::string("'") + c + "'";
        sql += "INSERT INTO CPT VALUES(" + k + ",'AXE:MNJ_TOPE','P'),(" + k +
               ",'AXE:TOPE_DESDE','200000'),(" + k + ",'AXE:TipoCuota','A'),(" + k +
               ",'AXE:AgrAuxilios','G1'),(" + k + ",'AXE:MNJ_SALMIN','S'),(" + k +
               ",'AXE:TP_VAL_SALARIO','G');";
    }
    sql +=
        "INSERT INTO CPT "
        "VALUES('C1','AXE:MNJ_ANO','S'),('C1','AXE:DIAS_ANO','20'),('C2','AXE:MNJ_TVIDA','S');";
    for (int e = 1; e <= 150; ++e) {
        const std::string id = "'E" + std::to_string(e) + "'";
        sql += "INSERT INTO EMP VALUES(" + id + ",'20250301','QUIN','EMPL','Emp');";
        sql += "INSERT INTO HSL VALUES(" + id + ",'20250101'," +
               std::to_string(e % 7 == 0 ? 2000000 : 900000) + ");";
    }
    sql += "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');COMMIT;";
    f.sql(sql);
}

std::string writeRows(const Fixture& f) {
    const std::string path = f.path("rows.csv");
    std::ofstream out(path, std::ios::binary);
    out << "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO,ESTADOAXE\n";
    // Some rows again at the end, long after their first: duplicates of
    // the rows stored then, checked ahead like any other row.
    std::string again;
    for (int i = 0; i < 1500; ++i) {
        char start[11];
        std::snprintf(start, sizeof start, "2026-%02d-%02d", i * 7 % 12 + 1, i % 28 + 1);
        const std::string employee = i % 97 == 0 ? "E999" : "E" + std::to_string(i * 13 % 150 + 1);
        const std::string amount = i % 101 == 0 ? "12x" : std::to_string(50 + i * 37 % 700);
        std::string number;
        if (i % 50 == 0) number = std::to_string(5000 + i);
        if (i % 250 == 10) number = "1";  // stored for another row: a conflict
        std::ostringstream line;
        line << employee << ",0" << i % 3 + 1 << "," << start << "," << amount << "," << number << ","
             << (i % 4 == 0 ? "Aprobado" : "") << "\n";
        out << line.str();
        if (i % 50 == 3) {
            // A type whose concept no rule reads: its repeat passes them.
            const std::string free = employee + ",04," + start + ",10,,\n";
            out << free;
            again += free;
        }
    }
    out << again;
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Imported {
    Result run;
    std::string report;
    Rows stored, audit;
};

Imported import(const char* jobs) {
    Fixture f;
    seed(f);
    const std::string csv = writeRows(f);
    Imported out;
    out.run = runTool({"import", "--db", f.db(), csv, "--jobs", jobs, "--report", f.path("report.csv")});
    out.report = readAll(f.path("report.csv"));
    out.stored = f.query("SELECT * FROM AXE ORDER BY N_AUXILIO");
    // The rules' statements have no ORDER BY, and PostgreSQL's plan (so the
    // order of the stored rows in the cap's working) may change between two
    // runs as its statistics do: there the working is not compared.
    out.audit = f.query(std::string("SELECT EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO_PROPUESTO, ESTADOAXE, "
                                    "VEREDICTO, N_AUXILIO, LINEAS, AVISOS, CAJAS, ERRORES, ") +
                        (f.backend() == Backend::Sqlite ? "EXPLICACION" : "EXPLICACION IS NOT NULL") +
                        " FROM AXE_AUDITORIA ORDER BY ID");
    // The summary without its time, and the file's own temporary path.
    out.run.stdoutText = std::regex_replace(out.run.stdoutText, std::regex(" in [0-9.]+ s"), "");
    out.run.stdoutText = std::regex_replace(out.run.stdoutText, std::regex("[^ ]*rows\\.csv"), "rows.csv");
    return out;
}

AXE_ON_EVERY_BACKEND(ImportJobs);

TEST_P(ImportJobs, SeveralWorkersDecideAndStoreWhatOneDoes) {
    const Imported one = import("1");
    const Imported many = import("6");
    ASSERT_EQ(one.run.exit, 2) << one.run.err << one.run.stdoutText;  // bad rows and conflicts
    EXPECT_EQ(many.run.exit, one.run.exit) << many.run.err;
    EXPECT_EQ(many.run.stdoutText, one.run.stdoutText);
    EXPECT_EQ(many.report, one.report);
    EXPECT_EQ(many.stored, one.stored);
    EXPECT_EQ(many.audit, one.audit);
    // The file decides every way there is.
    for (const char* verdict : {",stored,", ",stored-cut-down,", ",rejected,", ",bad,", ",conflict,", ",duplicate,"})
        EXPECT_NE(one.report.find(verdict), std::string::npos) << verdict;
}

}  // namespace
}  // namespace axe::it
