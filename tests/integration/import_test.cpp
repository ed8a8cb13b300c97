// `axe import` on real SQLite files: rows in file order, bad rows reported
// with their line numbers while the others are stored, the report file, a
// re-run that goes on where the last one stopped and stores nothing twice,
// numbers stored for other rows, hostile bytes in the file, and files that
// cannot be used at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The file is opened in binary so that CRLF line ends, NULs and invalid UTF-8 reach the importer
// byte for byte. A failed ASSERT here returns from this helper alone; the test that called it is
// marked failed but runs on.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so a missing report shows up as a
// mismatch with the expected text and not as an exception.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts line ends, not lines: "" gives 0, and a last line without its '\n' is not counted. The
// checks on stderr rely on this to mean one complete message per line.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// The counts of the summary by label ("stored", "bad rows", ...), with the
// rows read this run under "rows".
std::map<std::string, size_t> summaryOf(const std::string& out) {
    // The text is split by shape: a heading that starts with IMPORTED or STOPPED gives "rows", an
    // indented "label: number" line gives its label, and other lines are passed over. A label that
    // is not printed has no entry, so at() throws for it while operator[] makes it 0.
    std::map<std::string, size_t> counts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t dash = line.find(" \u2014 ");
        if ((line.rfind("IMPORTED ", 0) == 0 || line.rfind("STOPPED ", 0) == 0) &&
            dash != std::string::npos) {
            // std::stoul stops at the first character that is no digit, so " — 4 rows in ..."
            // gives 4 whatever follows.
            counts["rows"] = std::stoul(line.substr(dash + std::string(" \u2014 ").size()));
        } else if (line.rfind("  ", 0) == 0 && line.find(':') != std::string::npos) {
            const size_t colon = line.find(':');
            counts[line.substr(2, colon - 2)] = std::stoul(line.substr(colon + 1));
        }
    }
    return counts;
}

// Every row read this run is accounted for once in the summary.
void expectSummaryAddsUp(const Result& r) {
    auto c = summaryOf(r.stdoutText);
    // Checked before the sum, because operator[] below turns missing labels into 0: output with no
    // summary at all would otherwise pass as 0 == 0.
    ASSERT_TRUE(c.count("rows")) << r.stdoutText;
    EXPECT_EQ(c["stored"] + c["stored cut down"] + c["rejected"] + c["bad rows"] + c["already stored"] +
                  c["not done"],
              c["rows"])
        << r.stdoutText;
    // Conflicts are already part of the bad rows, so they are bounded by them here and left out of
    // the sum above, where they would count twice.
    EXPECT_LE(c["conflicts"], c["bad rows"]) << r.stdoutText;
}

// No byte below 0x20 but the line ends, and no DEL.
bool printable(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char ch) {
        // The cast matters where char is signed: the UTF-8 bytes of a dash or an ellipsis would be
        // negative, fall below 0x20 and be taken for control characters. Tabs and carriage returns
        // do count as unprintable here.
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\n') || c == 0x7f;
    });
}

// Type 01 of concept C1 under a ceiling of 1,000.00 accumulated over the
// year; E1 has 800.00 stored, E2 nothing.
void seedCeiling(const Fixture& f) {
    // TOPE_DESDE is written in hundredths, so 100000 is the ceiling of 1,000.00. With 800.00
    // stored, E1 has 200.00 left, and many expected values follow from that: an installment of 300
    // is cut down to 200, and 50 after it is rejected.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'),('E2','20200101','QUIN','EMPL','Eva');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');");
}

// The same, and storing a row for employee BOOM fails in the database as a
// full disk would, so an import stops at that row.
void seedFailingAt(const Fixture& f) {
    // BOOM has to be a known employee. A row for an unknown one is a bad row that the import
    // passes over, and it would never get as far as the failing store.
    seedCeiling(f);
    f.sql("INSERT INTO EMP VALUES('BOOM','20200101','QUIN','EMPL','Bea');");
    f.failStoresFor("BOOM");
}

// What AXE_IMPORTACION holds: digest, name, last line, finished.
Rows marks(const Fixture& f) {
    // The table may not exist when no import has got as far as recording a position. An empty
    // result then means the same as an empty table, so tests can check marks(f).empty() in both
    // cases.
    if (!f.hasTable("AXE_IMPORTACION")) return {};
    return f.query("SELECT ARCHIVO, NOMBRE, LINEA, TERMINADO FROM AXE_IMPORTACION ORDER BY LINEA, ARCHIVO");
}

// TEST_P needs the suite class Import to be declared already, so this line has to stand before the
// first test of that suite.
AXE_ON_EVERY_BACKEND(Import);

// A file as a spreadsheet in a Colombian locale saves it: semicolons,
// thousands points and decimal commas, dates DD/MM/YYYY; told by its
// header line or given. An amount of one dialect is never read in the
// other: 150.000 in a plain file is bad, never 150.00.
TEST_P(Import, AColombianSpreadsheetsCsvIsReadAsItIsWritten) {
    Fixture f;
    seedCeiling(f);
    // The ceiling is raised so that it plays no part here: the three good rows add up to
    // 2,650,080.50, which the usual 1,000.00 would cut down or reject.
    f.sql("UPDATE CPT SET VALOR = '1000000000' WHERE NOMBRE = 'AXE:TOPE_DESDE'");  // 10,000,000.00
    writeFile(f.path("es.csv"),
              "EMPLEADO;AUXILIO;F_INI;CUOTA;ESTADOAXE\n"
              "E2;01;15/03/2026;2.500.000,00;Pendiente\n"  // 2
              "E2;01;2026-03-16;150.000;\n"                // 3: a hundred and fifty thousand
              "E2;01;17/3/2026;80,5;\n"                    // 4
              "E2;01;18/03/2026;1.5;\n"                    // 5: neither thousands nor cents
              "E2;01;19/03/2026;1.50.000;\n");             // 6
    const Result r = runTool({"import", "--db", f.db(), f.path("es.csv")});
    EXPECT_EQ(r.exit, 2) << r.stdoutText << r.err;
    EXPECT_NE(r.stdoutText.find("  read as:         es-CO (semicolons, 2.500.000,00)\n"), std::string::npos)
        << r.stdoutText;
    EXPECT_NE(r.err.find("es.csv line 5: bad CUOTA \"1.5\": not an amount as es-CO writes it (2.500.000,00)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("es.csv line 6: bad CUOTA"), std::string::npos) << r.err;
    EXPECT_EQ(f.query("SELECT F_INI, CUOTA FROM AXE WHERE EMPLEADO = 'E2' ORDER BY N_AUXILIO"),
              (Rows{{"20260315", "2500000.0"}, {"20260316", "150000.0"}, {"20260317", "80.5"}}));

    // The same amount in a plain file is refused, with what it would mean.
    writeFile(f.path("plain.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA\nE2,01,2026-04-01,150.000\n");
    const Result plain = runTool({"import", "--db", f.db(), f.path("plain.csv")});
    EXPECT_EQ(plain.exit, 2);
    EXPECT_NE(plain.err.find("bad CUOTA \"150.000\": three decimals: did you mean 150000?"), std::string::npos)
        << plain.err;
    // A dialect given overrides the header line's.
    writeFile(f.path("given.csv"), "EMPLEADO;AUXILIO;F_INI;CUOTA\nE2;01;01/05/2026;1.000\n");
    // Read as plain, the header has no comma to split at, so the whole line is one column name
    // that does not exist. The error therefore shows that --dialect won over the semicolons.
    const Result given = runTool({"import", "--db", f.db(), "--dialect", "plain", f.path("given.csv")});
    EXPECT_EQ(given.exit, 2) << given.stdoutText;
    EXPECT_NE(given.err.find("unknown column"), std::string::npos) << given.err;
}

// A file that is not UTF-8 is refused whole, naming its line and the way
// to read it as Latin-1.
TEST_P(Import, ALatin1FileIsReadOnlyWhenAsked) {
    Fixture f;
    seedCeiling(f);
    f.sql("INSERT INTO EMP VALUES('PE\u00d1A','20200101','QUIN','EMPL','Pe\u00f1a')");
    const std::string csv = "EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE\nE2,01,2026-03-15,10,Pendiente\n"
                            "PE\xd1" "A,01,2026-03-16,11,Pendiente\n";
    writeFile(f.path("latin1.csv"), csv);
    const Result refused = runTool({"import", "--db", f.db(), f.path("latin1.csv")});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_EQ(refused.err, "axe import: " + f.path("latin1.csv") +
                               " line 3: not UTF-8; a file saved as Latin-1 (as older spreadsheet programs save "
                               "it) is read with --encoding latin1\n");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE WHERE EMPLEADO <> 'E1'"), (Rows{{"0"}}));
    // The same file goes through once the encoding is given, so the refusal must not have marked
    // it as imported. The name is then found as the UTF-8 PEÑA that was seeded.
    const Result read = runTool({"import", "--db", f.db(), "--encoding", "latin1", f.path("latin1.csv")});
    EXPECT_EQ(read.exit, 0) << read.stdoutText << read.err;
    EXPECT_EQ(f.query("SELECT EMPLEADO FROM AXE WHERE EMPLEADO <> 'E1' ORDER BY N_AUXILIO"),
              (Rows{{"E2"}, {"PE\u00d1A"}}));
}

TEST_P(Import, RowsInFileOrderBadRowsReportedByLineAndTheReport) {
    Fixture f;
    seedCeiling(f);
    // Columns in another order, CRLF line ends, quoted fields (one spanning
    // two lines, one with "" and a comma) and an empty line.
    const std::string csv =
        "AUXILIO,EMPLEADO,F_INI,CUOTA,ESTADOAXE\r\n"        // 1
        "01,E1,2026-03-15,300,\r\n"                         // 2 cut down to 200
        "01,E1,\"2026-13-01\",\"1\r\n"                      // 3 bad date ...
        "0\",\r\n"                                          // 4 ... same record
        "01,E1,2026-03-16,50,\r\n"                          // 5 rejected: line 2 filled the cap
        "01,E2,2026-03-16,abc,\r\n"                         // 6 bad amount
        "01,E2,2026-03-16,40,\"En \"\"espera\"\", 1\"\r\n"  // 7 no such state
        "01,E\xe2\x82\xac,2026-03-16,40,\r\n"               // 8 no Latin-1 form
        "\r\n"                                              // 9
        "01,E2,2026-03-17,60,Aprobado\r\n";                 // 10 stored
    writeFile(f.path("rows.csv"), csv);
    const Result r =
        runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});

    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.err), 4u) << r.err;
    for (const char* line : {"rows.csv line 3: bad F_INI", "rows.csv line 6: bad CUOTA",
                             "rows.csv line 7: ESTADOAXE \"En \"espera\", 1\": the states are",
                             "rows.csv line 8: bad EMPLEADO"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    for (const char* summary :
         {"  stored:          1\n", "  stored cut down: 1\n", "  rejected:        1\n",
          "  bad rows:        4 (lines 3, 6, 7, 8)\n", "  already stored:  0 (skipped)\n"}) {
        EXPECT_NE(r.stdoutText.find(summary), std::string::npos) << summary << "\n" << r.stdoutText;
    }
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT N_AUXILIO, EMPLEADO, F_INI, CUOTA, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"1", "E1", "20260110", "800.0", "Aprobado"},
                    {"2", "E1", "20260315", "200.0", "Pendiente"},
                    {"3", "E2", "20260317", "60.0", "Aprobado"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA")[0][0], "3");  // bad rows reach no decision

    // The whole text is compared, so column order, quoting and wording are all fixed by this test.
    // The number is empty for rows that were not stored, and messages holding commas or quotes are
    // quoted with their inner quotes doubled.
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
              "7,bad,,\"ESTADOAXE \"\"En \"\"espera\"\", 1\"\": the states are Pendiente, Aprobado and Rechazado\"\n"
              "8,bad,,\"bad EMPLEADO \"\"E\xe2\x82\xac\"\": has a character with no Latin-1 form\"\n"
              "10,stored,3,\n");
}

// Takes the same rows through three cases: the identical file, another file with the same rows,
// and that file with the duplicates confirmed. Each step builds on what the one before left in the
// database, so their order matters.
TEST_P(Import, ReRunStoresNothingTwiceAndSaysSo) {
    Fixture f;
    seedCeiling(f);
    // Numbered and unnumbered rows: a re-run must not store either again.
    const std::string rows =
        "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\n"
        "E1,01,2026-03-15,100,10\n"
        "E2,01,2026-03-16,100,11\n"
        "E2,01,2026-03-17,50,\n";
    writeFile(f.path("rows.csv"), "\xef\xbb\xbf" + rows);  // a byte order mark, as spreadsheets write
    Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    // E1 goes from 800 to 900 and stays under the ceiling, so all three rows are stored whole. It
    // also shows that the byte order mark is not taken as part of the first column name.
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  stored:          3\n"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(r.err, "");
    // The whole table is kept, not just its size, so that a re-run which changes a stored row is
    // noticed as well as one that adds a row.
    const Rows after = f.query("SELECT * FROM AXE ORDER BY 1");
    ASSERT_EQ(after.size(), 4u);
    const Rows audit = f.query("SELECT COUNT(*) FROM AXE_AUDITORIA");

    // The same file again: said at once, nothing written, not even the report.
    r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("again.csv")});
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.stdoutText), 1u) << r.stdoutText;
    EXPECT_EQ(r.stdoutText.rfind("ALREADY IMPORTED ", 0), 0u) << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("nothing to do"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.query("SELECT * FROM AXE ORDER BY 1"), after);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA"), audit);
    EXPECT_FALSE(std::filesystem::exists(f.path("again.csv")));

    // Another file with the same numbered rows: those are stored already,
    // the unnumbered one repeats a stored row, a bad line of its own kind;
    // with DUPLICADO S it is stored anyway.
    writeFile(f.path("copy.csv"), rows);
    r = runTool({"import", "--db", f.db(), f.path("copy.csv"), "--report", f.path("again.csv")});
    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  duplicates:      1 (counted in bad rows)\n"), std::string::npos) << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  already stored:  2 (skipped)\n"), std::string::npos) << r.stdoutText;
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "4");
    // Rows 10 and 11 are known by their own numbers. The third row has none, so its number column
    // stays empty and the message names N 12, the number it was given in the first run.
    EXPECT_EQ(readAll(f.path("again.csv")),
              "line,verdict,number,messages\n"
              "2,already-stored,10,N_AUXILIO 10 is stored already; skipped\n"
              "3,already-stored,11,N_AUXILIO 11 is stored already; skipped\n"
              "4,duplicate,,the same row is stored as N 12; row skipped (a column DUPLICADO with S stores it "
              "anyway)\n");
    std::string confirmed = rows;
    // Everything up to the first line end is replaced by itself plus ",DUPLICADO", which adds the
    // column name to the header.
    confirmed.replace(0, confirmed.find('\n'), confirmed.substr(0, confirmed.find('\n')) + ",DUPLICADO");
    // Starting from the header's line end, each pass puts ",S" before the next one, so
    // "E2,01,2026-03-17,50," becomes "E2,01,2026-03-17,50,,S" with its number still empty. The
    // search for the next line end is made after the insertion, which has moved it by two, and the
    // loop ends at the last '\n' because nothing follows it.
    for (size_t at = confirmed.find('\n'); at != std::string::npos && at + 1 < confirmed.size();
         at = confirmed.find('\n', at + 1)) {
        const size_t end = confirmed.find('\n', at + 1);
        confirmed.insert(end == std::string::npos ? confirmed.size() : end, ",S");
    }
    writeFile(f.path("confirmed.csv"), confirmed);
    r = runTool({"import", "--db", f.db(), f.path("confirmed.csv")});
    // Rows 10 and 11 are skipped again, and skipping rows already stored is no failure, so the
    // status is 0. The confirmed duplicate is the one new row, from 4 to 5.
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "5");

    // Rejections without bad rows: status 1. E1 has 900.00 stored: the
    // first row fills the cap, the second is rejected.
    writeFile(f.path("more.csv"),
              "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-04-01,100\nE1,01,2026-04-02,10\n");
    r = runTool({"import", "--db", f.db(), f.path("more.csv")});
    EXPECT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("  rejected:        1\n"), std::string::npos) << r.stdoutText;
}

// A number in N_AUXILIO that is already taken is skipped quietly if the stored row is the same
// one, and is a conflict if employee, type, start or installment differ. A quiet skip in the
// second case would lose a row without anyone being told.
TEST_P(Import, ANumberStoredForAnotherRowIsAConflictNotASkip) {
    Fixture f;
    seedCeiling(f);  // N 1: E1, type 01, 2026-01-10, 800.00
    f.sql("INSERT INTO AXT VALUES('02','C2','Auxilio de transporte');");
    // N 5 stored cut down from 300.00 to 200.00: proposing 300.00 again is
    // the same row.
    writeFile(f.path("first.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\nE1,01,2026-03-15,300,5\n");
    // The cases below for number 5 depend on this row being stored and cut down, so a failure here
    // ends the test. A cut-down row on its own still gives status 0.
    ASSERT_EQ(runTool({"import", "--db", f.db(), f.path("first.csv")}).exit, 0);
    ASSERT_EQ(f.query("SELECT CUOTA FROM AXE WHERE N_AUXILIO = 5"), (Rows{{"200.0"}}));

    struct Case {
        const char* what;
        const char* row;
        const char* verdict;
    };
    // Number 5 is matched by both 300, the amount proposed, and 200, the amount stored, so a file
    // can be sent again with either. In all, 3 rows are skipped, 4 conflict and 1 is stored. A new
    // case must keep to one line, and a new already-stored one also changes the fixed count of 3
    // below.
    const std::vector<Case> cases = {
        {"the same row", "E1,01,2026-01-10,800,1", "already-stored"},
        {"another employee", "E2,01,2026-01-10,800,1", "conflict"},
        {"another type", "E1,02,2026-01-10,800,1", "conflict"},
        {"another start", "E1,01,2026-01-11,800,1", "conflict"},
        {"another installment", "E1,01,2026-01-10,700,1", "conflict"},
        {"the installment it was cut down from", "E1,01,2026-03-15,300,5", "already-stored"},
        {"the installment it was cut down to", "E1,01,2026-03-15,200,5", "already-stored"},
        {"a free number", "E2,01,2026-02-01,50,7", "stored"},
    };
    std::string csv = "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\n";
    for (const auto& c : cases) csv += std::string(c.row) + "\n";
    writeFile(f.path("rows.csv"), csv);
    const Rows before = f.query("SELECT * FROM AXE ORDER BY 1");
    const Result r =
        runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});

    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    const std::string report = readAll(f.path("report.csv"));
    size_t conflicts = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string line = std::to_string(i + 2);
        // The line end before and the commas around the verdict tie the match to the start of a
        // report line, so a number inside a message cannot satisfy it.
        EXPECT_NE(report.find("\n" + line + "," + cases[i].verdict + ","), std::string::npos) << report;
        const bool named = r.err.find("rows.csv line " + line + ": ") != std::string::npos;
        const bool conflict = std::string(cases[i].verdict) == "conflict";
        // Checked in both directions: a conflict must be named on stderr, and a row stored or
        // skipped must not be.
        EXPECT_EQ(named, conflict) << r.err;
        conflicts += conflict ? 1 : 0;
    }
    EXPECT_EQ(lineCount(r.err), conflicts) << r.err;
    // With at(), a label missing from the summary throws and fails the test, where operator[]
    // would have read it as 0.
    const auto counts = summaryOf(r.stdoutText);
    EXPECT_EQ(counts.at("conflicts"), conflicts) << r.stdoutText;
    EXPECT_EQ(counts.at("bad rows"), conflicts) << r.stdoutText;
    EXPECT_EQ(counts.at("already stored"), 3u) << r.stdoutText;
    expectSummaryAddsUp(r);

    // Nothing stored under a number taken, nothing changed: only N 7 is new.
    EXPECT_EQ(f.query("SELECT * FROM AXE WHERE N_AUXILIO <> 7 ORDER BY 1"), before);
    EXPECT_EQ(f.query("SELECT EMPLEADO, F_INI, CUOTA FROM AXE WHERE N_AUXILIO = 7"),
              (Rows{{"E2", "20260201", "50.0"}}));
}

// Follows one file through a run that stops, a run that resumes and a run with nothing to do. Rows
// are committed in units together with the position reached, so a failure takes back the position
// of its unit and the next run starts after the last line committed.
TEST_P(Import, AReRunGoesOnAfterTheLastCommittedLine) {
    Fixture f;
    seedFailingAt(f);
    // Unnumbered rows, so only the recorded position keeps a re-run from
    // storing them again; bad rows on either side of the failing one.
    writeFile(f.path("rows.csv"),
              "EMPLEADO,AUXILIO,F_INI,CUOTA\n"  // 1
              "E2,01,2026-02-01,10\n"           // 2 stored
              "E2,01,2026-02-02,abc\n"          // 3 bad
              "E2,01,2026-02-03,20\n"           // 4 stored
              "E9,01,2026-02-04,25\n"           // 5 bad: no such employee
              "BOOM,01,2026-02-05,30\n"         // 6 the database fails
              "E2,01,2026-02-06,40\n"           // 7
              "E2,01,2026-02-07,xyz\n");        // 8 bad
    Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    EXPECT_EQ(r.exit, 3) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.err), 3u) << r.err;
    EXPECT_NE(r.err.find("rows.csv line 6: database error"), std::string::npos) << r.err;
    EXPECT_NE(r.stdoutText.find("  not done:        3 (stopped at line 6)\n"), std::string::npos)
        << r.stdoutText;
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT EMPLEADO, CUOTA FROM AXE ORDER BY N_AUXILIO"),
              (Rows{{"E1", "800.0"}, {"E2", "10.0"}, {"E2", "20.0"}}));
    const Rows stopped = marks(f);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0][1], f.path("rows.csv"));
    EXPECT_EQ(stopped[0][2], "4");  // line 5 went with the unit that failed
    EXPECT_EQ(stopped[0][3], "0");

    f.stopFailingStores();
    r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    for (const char* summary : {" \u2014 4 rows in ", "  done before:     3 (resumed after line 4)\n",
                                "  stored:          2\n", "  bad rows:        2 (lines 5, 8)\n"}) {
        EXPECT_NE(r.stdoutText.find(summary), std::string::npos) << summary << "\n" << r.stdoutText;
    }
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT EMPLEADO, CUOTA FROM AXE ORDER BY N_AUXILIO"),
              (Rows{{"E1", "800.0"}, {"E2", "10.0"}, {"E2", "20.0"}, {"BOOM", "30.0"}, {"E2", "40.0"}}));
    const Rows finished = marks(f);
    // Still one row: resuming moves the existing mark forward and does not add a second one for
    // the same file. Its line is 8 although that row is bad, since bad rows count as dealt with.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0][2], "8");
    EXPECT_EQ(finished[0][3], "1");

    const Rows audit = f.query("SELECT COUNT(*) FROM AXE_AUDITORIA");
    r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    // Status 0 although the run before ended with 2: a finished file is not read for its bad rows
    // again.
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(r.stdoutText.rfind("ALREADY IMPORTED ", 0), 0u) << r.stdoutText;
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"5"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA"), audit);
    EXPECT_EQ(marks(f), finished);
}

TEST_P(Import, TheFileIsKnownByTheSha256OfItsBytesAndMarkedDoneToItsLastLine) {
    const std::string header = "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
    struct Case {
        const char* what;
        std::string text;
        const char* sha256;
        const char* lastLine;
    };
    // Lengths around the 64-byte blocks of SHA-256 (29, 56, 64, 109 bytes).
    const std::vector<Case> cases = {
        {"only the header", header, "4ec5ad294ad14d9babe230c44c0887dc7477d0b9163180b38e3dc01234bafc5c", "1"},
        {"a row and empty lines", header + "E2,01,2026-02-01,1\n" + std::string(8, '\n'),
         "f075c79d6afa118a85ea019d3b5184b6e7938564ffc064c329a8b1e4c318d861", "2"},
        {"a whole block", header + "E2,01,2026-02-02,2\n" + std::string(16, '\n'),
         "4e59fc26767adba558dfc78fa3ef039a781337789d5549d8ec181fca77f8dfb2", "2"},
        {"bad rows last",
         header + "E2,01,2026-02-03,3\nE2,01,2026-02-04,abc\nE2,01,2026-02-05,4\nE2,01,2026-02-06,xyz\n",
         "64a63416ae5b9d3eaed15086185c695636a745769595d1087087b4446fa19da4", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so that the table holds the mark of one file and can be
        // compared whole.
        Fixture f;
        seedCeiling(f);
        writeFile(f.path("rows.csv"), c.text);
        const Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
        // Status 2 belongs to the case with bad rows. That file is marked finished all the same,
        // and its re-run below must give 0.
        EXPECT_TRUE(r.exit == 0 || r.exit == 2) << r.err << r.stdoutText;
        EXPECT_EQ(marks(f), (Rows{{c.sha256, f.path("rows.csv"), c.lastLine, "1"}}));
        const Rows when = f.query("SELECT FECHA FROM AXE_IMPORTACION");
        ASSERT_EQ(when.size(), 1u);
        EXPECT_TRUE(std::regex_match(when[0][0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << when[0][0];
        const Result again = runTool({"import", "--db", f.db(), f.path("rows.csv")});
        EXPECT_EQ(again.exit, 0) << again.err << again.stdoutText;
        EXPECT_EQ(again.stdoutText.rfind("ALREADY IMPORTED ", 0), 0u) << again.stdoutText;
    }
}

// By the rules of quoting, an unclosed quote runs to the end of the file and would swallow the
// rows after it. The reader has to give up on that record alone and go on with the next line.
TEST_P(Import, AnUnclosedQuoteCostsOnlyItsOwnRecord) {
    struct Case {
        const char* what;
        std::string csv;
        size_t badLine;
    };
    const std::string header = "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
    const std::vector<Case> cases = {
        {"a stray quote on the second row",
         header + "E2,01,2026-02-01,1\nE2,\"01,2026-02-02,2\nE2,01,2026-02-03,3\nE2,01,2026-02-04,4\n", 3},
        {"the same with CRLF line ends",
         header +
             "E2,01,2026-02-01,1\r\nE2,\"01,2026-02-02,2\r\nE2,01,2026-02-03,3\r\nE2,01,2026-02-04,4\r\n",
         3},
        {"a quote opened at the end of a row",
         header + "E2,01,2026-02-01,1\nE2,01,2026-02-02,\"\nE2,01,2026-02-03,3\nE2,01,2026-02-04,4\n", 3},
        {"a stray quote on the last row",
         header + "E2,01,2026-02-01,1\nE2,01,2026-02-02,2\nE2,01,2026-02-03,3\nE2,01,2026-02-04,\"4\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        seedCeiling(f);
        writeFile(f.path("rows.csv"), c.csv);
        const Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
        EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
        // The whole of stderr is compared, so a second message for one of the swallowed lines
        // would fail the test too.
        EXPECT_EQ(r.err, "axe import: " + f.path("rows.csv") + " line " + std::to_string(c.badLine) +
                             ": a quoted field is not closed; row skipped\n");
        const auto counts = summaryOf(r.stdoutText);
        // Four rows in each case: the lines after the stray quote are counted as rows of their own
        // and not as part of the bad one.
        EXPECT_EQ(counts.at("rows"), 4u) << r.stdoutText;
        EXPECT_EQ(counts.at("stored"), 3u) << r.stdoutText;
        EXPECT_EQ(counts.at("bad rows"), 1u) << r.stdoutText;
        expectSummaryAddsUp(r);
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE WHERE EMPLEADO = 'E2'"), (Rows{{"3"}}));
    }
}

TEST_P(Import, AControlByteInAFieldMakesTheRowBad) {
    Fixture f;
    seedCeiling(f);
    struct Case {
        const char* what;
        std::string row;     // EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE
        const char* column;  // the column named in the error; nullptr: the row is stored
        // What the error says: a control character, or (a line break kept
        // in a quoted field) that the text read is no state.
        const char* says = "holds a control character";
    };
    using namespace std::string_literals;
    // The s suffix keeps the NULs, because the length comes from the literal; a plain char pointer
    // would end the row at the first one. The line break case expects another message: the break
    // is accepted as text, and the row fails because the value is not a known state.
    const std::vector<Case> cases = {
        {"a NUL as the whole state", "E2,01,2026-02-01,1,\0"s, "ESTADOAXE"},
        {"a NUL inside the state", "E2,01,2026-02-02,2,Apro\0bado"s, "ESTADOAXE"},
        {"a NUL after the employee", "E2\0,01,2026-02-03,3,"s, "EMPLEADO"},
        {"a NUL after the amount", "E2,01,2026-02-04,4\0,"s, "CUOTA"},
        {"a terminal escape", "E2,01,2026-02-05,5,\x1b[2J", "ESTADOAXE"},
        {"a bell in a quoted field", "E2,01,2026-02-06,6,\"Apro\abado\"", "ESTADOAXE"},
        {"a tab inside a value", "E2,0\t1,2026-02-07,7,", "AUXILIO"},
        {"DEL", "E2,01,2026-02-08,8,Pendiente\x7f", "ESTADOAXE"},
        {"a line break in a quoted field, read as text but no state", "E2,01,2026-02-09,9,\"En\nespera\"",
         "ESTADOAXE", "ESTADOAXE \"En\\nespera\": the states are"},
        {"a plain row", "E2,01,2026-02-10,10,Aprobado", nullptr},
    };
    std::string csv = "EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE\n";
    size_t line = 2;
    std::vector<size_t> lines;
    for (const auto& c : cases) {
        csv += c.row + "\n";
        lines.push_back(line);
        line += 1 + static_cast<size_t>(std::count(c.row.begin(), c.row.end(), '\n'));
    }
    writeFile(f.path("rows.csv"), csv);
    const Result r = runTool({"import", "--db", f.db(), f.path("rows.csv")});
    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    // The messages quote the very values that hold NUL, escape, bell and DEL, so this fails if one
    // of them is written out raw.
    EXPECT_TRUE(printable(r.err)) << r.err;
    size_t bad = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string where = "rows.csv line " + std::to_string(lines[i]) + ": ";
        const size_t at = r.err.find(where);
        if (cases[i].column == nullptr) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            continue;
        }
        ++bad;
        // Must end the test on failure, since substr below would throw if given npos as its start.
        ASSERT_NE(at, std::string::npos) << r.err;
        // Cut at the line end, so that the column and the reason have to stand in the message of
        // this row and cannot be found in that of another.
        const std::string message = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(message.find(cases[i].column + std::string(" \"")), std::string::npos) << message;
        EXPECT_NE(message.find(cases[i].says), std::string::npos) << message;
    }
    EXPECT_EQ(lineCount(r.err), bad) << r.err;
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT CUOTA, ESTADOAXE FROM AXE WHERE EMPLEADO = 'E2' ORDER BY N_AUXILIO"),
              (Rows{{"10.0", "Aprobado"}}));
    // One decision, for the plain row: the others are turned down before validation, so they leave
    // nothing in the audit table.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA"), (Rows{{"1"}}));
}

// Text from the file, its header or its name ends up on a terminal and in the report. It must
// appear there with control characters escaped and long values cut, so that it can neither act on
// the terminal nor break one message into several lines.
TEST_P(Import, ErrorLinesShowHostileTextEscapedAndCut) {
    const std::string longValue = "\x1b]0;owned\x07" + std::string(200, 'A');
    struct Case {
        const char* what;
        std::string file;  // the name of the CSV file
        std::string csv;
        std::vector<std::string> shown;  // what the error line holds instead
    };
    // Each value is expected from both ends: the start shows the escapes, as in \x1b or \n, and
    // the end shows the ellipsis inside the closing quote, which proves the cut. The file name
    // case expects escaping alone.
    const std::vector<Case> cases = {
        {"a hostile value in a row",
         "rows.csv",
         "EMPLEADO,AUXILIO,F_INI,CUOTA\n" + longValue + ",01,2026-02-01,1\n",
         {"\\x1b]0;owned\\x07AAAA", "AAA\u2026\""}},
        {"a line break in a value too long for its field",
         "rows.csv",
         "EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE\nE2,01,2026-02-01,1,\"\n" + std::string(200, 'B') + "\"\n",
         {"\"\\nBBBB", "BBB\u2026\""}},
        {"a hostile column name",
         "rows.csv",
         "EMPLEADO,AUXILIO,F_INI,CUOTA," + longValue + "\nE2,01,2026-02-01,1,x\n",
         {"\\x1b]0;owned\\x07AAAA", "AAA\u2026\""}},
        {"a hostile file name",
         "rows\x1b[2J\n.csv",
         "EMPLEADO,AUXILIO,F_INI,CUOTA\nE2,01,2026-02-01,abc\n",
         {"rows\\x1b[2J\\n.csv line 2: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        seedCeiling(f);
        writeFile(f.path(c.file), c.csv);
        const Result r =
            runTool({"import", "--db", f.db(), f.path(c.file), "--report", f.path("report.csv")});
        EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_TRUE(printable(r.err)) << r.err;
        EXPECT_TRUE(printable(r.stdoutText)) << r.stdoutText;
        EXPECT_LT(r.err.size(), 300u) << r.err;  // no value shown whole
        for (const auto& text : c.shown)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        // A file refused at its header line need not leave a report, hence the condition. Where
        // there is one, it holds the column line and one bad row, and a raw line break from the
        // value would make that more than 2.
        if (std::filesystem::exists(f.path("report.csv"))) {
            const std::string report = readAll(f.path("report.csv"));
            EXPECT_TRUE(printable(report)) << report;
            EXPECT_EQ(lineCount(report), 2u) << report;
        }
    }
}

// The files of a SQLite database; a PostgreSQL database lives in none.
TEST(ImportReport, AReportThatWouldOverwriteTheDatabaseOrTheInputIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string report;  // relative to the fixture's directory, or absolute
        int exit;
    };
    // The journal, log and shared memory files do not exist when the run starts, so they have to
    // be recognized by name and not by comparing files. Status 2 stands for a path that is
    // refused, 3 for one that is allowed but cannot be written.
    const std::vector<Case> cases = {
        {"the database", "payroll.db", 2},
        {"the database by another path", "sub/../payroll.db", 2},
        {"a symbolic link to the database", "link.db", 2},
        {"a hard link to the database", "hard.db", 2},
        {"the journal, not there yet", "payroll.db-journal", 2},
        {"the write-ahead log, not there yet", "payroll.db-wal", 2},
        {"the shared memory, not there yet", "payroll.db-shm", 2},
        {"a link to where the journal will be", "journal-link", 2},
        {"the input file", "rows.csv", 2},
        {"a device that takes no bytes", "/dev/full", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        seedCeiling(f);
        fs::create_directory(f.path("sub"));
        fs::create_symlink(f.db(), f.path("link.db"));
        // A hard link is the same file under an unrelated name, with no target to resolve, so
        // comparing paths does not reveal it.
        fs::create_hard_link(f.db(), f.path("hard.db"));
        // This link dangles on purpose: its target is where SQLite would create the journal, and
        // writing through the link would create that file.
        fs::create_symlink(f.db() + "-journal", f.path("journal-link"));
        const std::string csv = "EMPLEADO,AUXILIO,F_INI,CUOTA\nE2,01,2026-02-01,1\n";
        writeFile(f.path("rows.csv"), csv);
        const std::string dbBytes = readAll(f.db());
        const std::string report = c.report.front() == '/' ? c.report : f.path(c.report);

        const Result r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", report});
        EXPECT_EQ(r.exit, c.exit) << r.err << r.stdoutText;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        // No summary, the same database bytes and no mark together show that the report path is
        // checked before the import starts. That holds for the device as well: its failure must
        // come out before a row is stored.
        EXPECT_EQ(r.stdoutText, "");
        EXPECT_EQ(readAll(f.db()), dbBytes);
        EXPECT_EQ(readAll(f.path("rows.csv")), csv);
        EXPECT_FALSE(fs::exists(f.db() + "-journal"));
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"1"}}));
        EXPECT_TRUE(marks(f).empty());
    }
}

// The report of a stopped run covers what that run did up to the stop, and the next run replaces
// it with its own. The directory listing shows whether a temporary or side file was left behind.
TEST_P(Import, AStoppedImportStillReportsWhatItDidAndLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    Fixture f;
    seedFailingAt(f);
    writeFile(f.path("report.csv"), "an older report, replaced whole\n");
    writeFile(f.path("rows.csv"),
              "EMPLEADO,AUXILIO,F_INI,CUOTA\n"
              "E2,01,2026-02-01,10\n"
              "E2,01,2026-02-02,abc\n"
              "BOOM,01,2026-02-03,30\n"
              "E2,01,2026-02-04,40\n");
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(f.path(""))) out.insert(e.path().filename().string());
        return out;
    };
    // Taken once report.csv and rows.csv both exist, so a run that cleans up after itself leaves
    // exactly this set of names.
    const std::set<std::string> files = names();

    Result r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});
    EXPECT_EQ(r.exit, 3) << r.err << r.stdoutText;
    EXPECT_EQ(readAll(f.path("report.csv")),
              "line,verdict,number,messages\n"
              "2,stored,2,\n"
              "3,bad,,\"bad CUOTA \"\"abc\"\": not a number (digits with an optional decimal point)\"\n");
    EXPECT_EQ(names(), files);

    // The bad row went with the unit that failed: it is reported again.
    f.stopFailingStores();
    r = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});
    EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
    EXPECT_EQ(readAll(f.path("report.csv")),
              "line,verdict,number,messages\n"
              "3,bad,,\"bad CUOTA \"\"abc\"\": not a number (digits with an optional decimal point)\"\n"
              "4,stored,3,\n"
              "5,stored,4,\n");
    EXPECT_EQ(names(), files);
}

// A row that cannot be checked because the database fails is not a bad row. Passing over it would
// mark it as dealt with, so the import stops with status 3 and leaves the row for a later run.
TEST_P(Import, ARowTheDatabaseCouldNotValidateStopsTheImport) {
    Fixture f;
    seedCeiling(f);
    f.damage("CPT");
    writeFile(f.path("rows.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA\nE2,01,2026-02-01,10\nE2,01,2026-02-02,20\n");
    const Result r =
        runTool({"import", "--db", f.db(), f.path("rows.csv"), "--report", f.path("report.csv")});
    EXPECT_EQ(r.exit, 3) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("rows.csv line 2: not validated"), std::string::npos) << r.err;
    EXPECT_NE(r.stdoutText.find("  not done:        2 (stopped at line 2)\n"), std::string::npos)
        << r.stdoutText;
    expectSummaryAddsUp(r);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"1"}}));
    // The audit table may be missing here, and querying it would then fail. If it exists, the
    // attempt itself may be recorded, but no real decision.
    if (f.hasTable("AXE_AUDITORIA")) {
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA WHERE VEREDICTO <> 'not-validated'"),
                  (Rows{{"0"}}));
    }
    EXPECT_TRUE(marks(f).empty());  // the row is still to do
    // Compared as a prefix, so the wording of the database's own message is left open.
    EXPECT_EQ(readAll(f.path("report.csv")).rfind("line,verdict,number,messages\n2,not-validated,,", 0), 0u);
}

// These files are refused at their header, before a row is looked at: no summary, one message,
// status 2. The data rows are there to be stored by mistake if the header check lets a file
// through.
TEST_P(Import, UnusableFileIsStatus2WithOneLineAndTouchesNothing) {
    Fixture f;
    seedCeiling(f);
    // The NUL case gives its length, 49, because the constructor would otherwise stop at the NUL:
    // 28 bytes of names, the NUL, a line end and a row of 19 bytes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown column", "EMPLEADO,AUXILIO,F_INI,CUOTA,VALOR\nE1,01,2026-03-15,1,2\n"},
        {"required column missing", "EMPLEADO,AUXILIO,F_INI\nE1,01,2026-03-15\n"},
        {"column twice", "EMPLEADO,AUXILIO,F_INI,CUOTA,CUOTA\nE1,01,2026-03-15,1,1\n"},
        {"empty file", ""},
        {"header quote not closed", "EMPLEADO,\"AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,1\n"},
        {"a NUL in the header", std::string("EMPLEADO,AUXILIO,F_INI,CUOTA\0\nE1,01,2026-03-15,1\n", 49)},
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

    // This file is valid, so the two failures that follow can come only from the report path,
    // status 2, or from the missing database, status 3.
    writeFile(f.path("good.csv"), "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,1\n");
    EXPECT_EQ(
        runTool({"import", "--db", f.db(), f.path("good.csv"), "--report", f.path("no/such/dir.csv")}).exit,
        2);
    EXPECT_EQ(runTool({"import", "--db", f.path("none.db"), f.path("good.csv")}).exit, 3);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA")[0][0], "0");
    // The row in good.csv would fit under the ceiling, so finding just the seeded row shows that
    // the unusable report path stopped the import before it stored anything.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "1");
}

}  // namespace
}  // namespace axe::it
