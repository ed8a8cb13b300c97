// `axe import` on real SQLite files: rows in file order, bad rows reported
// with their line numbers while the others are stored, the report file, a
// re-run that stores nothing twice, and files that cannot be used at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Type 01 of concept C1 under a ceiling of 1,000.00 accumulated over the
// year; E1 has 800.00 stored, E2 nothing.
void seedCeiling(const Fixture& f) {
    f.sql("INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
          "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'),('E2','20200101','QUIN','EMPL','Eva');"
          "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
          "('C1','AXE:TipoCuota','A');"
          "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');");
}

TEST(Import, RowsInFileOrderBadRowsReportedByLineAndTheReport) {
    Fixture f;
    seedCeiling(f);
    // Columns in another order, CRLF line ends, quoted fields (one spanning
    // two lines, one with "" and a comma) and an empty line.
    const std::string csv =
        "AUXILIO,EMPLEADO,F_INI,CUOTA,ESTADOAXE\r\n"   // 1
        "01,E1,2026-03-15,300,\r\n"                    // 2 cut down to 200
        "01,E1,\"2026-13-01\",\"1\r\n"                 // 3 bad date ...
        "0\",\r\n"                                     // 4 ... same record
        "01,E1,2026-03-16,50,\r\n"                     // 5 rejected: line 2 filled the cap
        "01,E2,2026-03-16,abc,\r\n"                    // 6 bad amount
        "01,E2,2026-03-16,40,\"En \"\"espera\"\", 1\"\r\n"  // 7 stored
        "01,E\xe2\x82\xac,2026-03-16,40,\r\n"          // 8 no Latin-1 form
        "\r\n"                                         // 9
        "01,E2,2026-03-17,60,Aprobado\r\n";            // 10 stored
    writeFile(f.path("rows.csv"), csv);
    const Result r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});

    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.err), 3u) << r.err;
    for (const char* line : {"rows.csv line 3: bad F_INI", "rows.csv line 6: bad CUOTA", "rows.csv line 8: bad EMPLEADO"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    for (const char* summary : {"  stored:          2\n", "  stored cut down: 1\n", "  rejected:        1\n",
                                "  bad rows:        3 (lines 3, 6, 8)\n", "  already stored:  0 (skipped)\n"}) {
        EXPECT_NE(r.stdoutText.find(summary), std::string::npos) << summary << "\n" << r.stdoutText;
    }
    EXPECT_EQ(f.query("SELECT N_AUXILIO, EMPLEADO, F_INI, CUOTA, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"1", "E1", "20260110", "800.0", "Aprobado"},
                    {"2", "E1", "20260315", "200.0", "Pendiente"},
                    {"3", "E2", "20260316", "40.0", "En \"espera\", 1"},
                    {"4", "E2", "20260317", "60.0", "Aprobado"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA")[0][0], "4");  // bad rows reach no decision

    EXPECT_EQ(readAll(f.path("report.csv")),
              "line,verdict,number,messages\n"
              "2,stored-cut-down,2,\"El Valor de la Cuota es de 300.00 | El Valor Acumulado es de 800.00 | "
              "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00 | "
              "Por lo tanto, solo se permite Cuota de 200.00\"\n"
              "3,bad,,\"bad F_INI \"\"2026-13-01\"\": not a date YYYY-MM-DD\"\n"
              "5,rejected,,\"El Valor de la Cuota es de 50.00 | El Valor Acumulado es de 1,000.00 | "
              "El Valor Total de Cuotas es de 1,050.00 , Supera el Tope  1,000.00 | "
              "Por lo tanto, no se permite la grabacion del Auxilio\"\n"
              "6,bad,,\"bad CUOTA \"\"abc\"\": not a number (digits with an optional decimal point)\"\n"
              "7,stored,3,\n"
              "8,bad,,\"bad EMPLEADO \"\"E\xe2\x82\xac\"\": has a character with no Latin-1 form\"\n"
              "10,stored,4,\n");
}

TEST(Import, ReRunStoresNothingTwiceAndSaysSo) {
    Fixture f;
    seedCeiling(f);
    writeFile(f.path("rows.csv"),
              "\xef\xbb\xbf"  // a byte order mark, as spreadsheets write
              "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\n"
              "E1,01,2026-03-15,100,10\n"
              "E2,01,2026-03-16,100,11\n");
    Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  stored:          2\n"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(r.err, "");
    const Rows after = f.query("SELECT * FROM AXE ORDER BY 1");
    ASSERT_EQ(after.size(), 3u);

    r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("again.csv")});
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  stored:          0\n"), std::string::npos) << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  already stored:  2 (skipped)\n"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(f.query("SELECT * FROM AXE ORDER BY 1"), after);
    EXPECT_EQ(readAll(f.path("again.csv")),
              "line,verdict,number,messages\n"
              "2,already-stored,10,N_AUXILIO 10 is stored already; skipped\n"
              "3,already-stored,11,N_AUXILIO 11 is stored already; skipped\n");

    // Rejections without bad rows: status 1. E1 has 900.00 stored: the
    // first row fills the cap, the second is rejected.
    writeFile(f.path("more.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-04-01,100\nE1,01,2026-04-02,10\n");
    r = runTool({"import", "--db", f.db(), f.path("more.csv")});
    EXPECT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  rejected:        1\n"), std::string::npos) << r.stdoutText;
}

TEST(Import, UnusableFileIsStatus2WithOneLineAndTouchesNothing) {
    Fixture f;
    seedCeiling(f);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown column", "EMPLEADO,AUXILIO,F_INI,CUOTA,VALOR\nE1,01,2026-03-15,1,2\n"},
        {"required column missing", "EMPLEADO,AUXILIO,F_INI\nE1,01,2026-03-15\n"},
        {"column twice", "EMPLEADO,AUXILIO,F_INI,CUOTA,CUOTA\nE1,01,2026-03-15,1,1\n"},
        {"empty file", ""},
        {"header quote not closed", "EMPLEADO,\"AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,1\n"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        writeFile(f.path("bad.csv"), text);
        const Result r = runTool({"import", "--db", f.db(), f.path("bad.csv")});
        EXPECT_EQ(r.exit, 2) << r.stdoutText;
        EXPECT_TRUE(r.stdoutText.empty()) << r.stdoutText;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    }
    EXPECT_EQ(runTool({"import", "--db", f.db(), f.path("none.csv")}).exit, 2);

    writeFile(f.path("good.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,1\n");
    EXPECT_EQ(runTool({"import", "--db", f.db(), f.path("good.csv"), "--report", f.path("no/such/dir.csv")}).exit, 2);
    EXPECT_EQ(runTool({"import", "--db", f.path("none.db"), f.path("good.csv")}).exit, 3);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA")[0][0], "0");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "1");
}

}  // namespace
}  // namespace axe::it
