// The SQLite host on a real database file: cursors per file, statement
// errors, fetch by key, the payroll routines and the Latin-1 boundary.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite/sqlite_db.h"
#include "host/sqlite/sqlite_host.h"
#include "store/sqlite/schema.h"
#include "support/calendar.h"
#include "temp_dir.h"

namespace axe {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

class SqliteHostTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path = init(tmp.path("payroll.db"));
    sqlite::Db db = schema::openPayrollDatabase(path);
    SqliteHost host{db};

    static std::string init(const std::string& p) {
        schema::initDatabase(p);
        return p;
    }
    // Rows go in as UTF-8, as any other client of the database writes them.
    void sql(const std::string& s) { db.exec(s); }
};

// --- pass-through statements ---------------------------------------------------

TEST_F(SqliteHostTest, EachFileKeepsItsOwnResult) {
    sql("INSERT INTO CAD VALUES('G','C1'); INSERT INTO CAD VALUES('G','C2');"
        "INSERT INTO AXT VALUES('01','C1','a'); INSERT INTO AXT VALUES('02','C1','b');"
        "INSERT INTO AXT VALUES('03','C2','c')");
    host.send(File::CAD, "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G' ORDER BY CONCEPTO");
    ASSERT_EQ(host.errorCode(File::CAD), 0);

    std::vector<std::string> seen;
    while (host.next(File::CAD) == 0) {
        const std::string concepto(host.buffers().CAD.CONCEPTO.view());
        seen.push_back("CAD " + concepto);
        // A statement on another file does not disturb the CAD rows.
        host.send(File::AXT, "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = '" + concepto + "' ORDER BY AUXILIO");
        while (host.next(File::AXT) == 0) seen.push_back("AXT " + host.buffers().AXT.AUXILIO.str());
        EXPECT_EQ(host.buffers().CAD.CONCEPTO.view(), concepto);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CAD C1", "AXT 01", "AXT 02", "CAD C2", "AXT 03"}));
    EXPECT_EQ(host.buffers().CAD.AGRUPACION.view(), "G");
    EXPECT_EQ(host.next(File::CAD), 1);
    EXPECT_EQ(host.next(File::WDUM), 1);  // nothing sent through it

    // A new statement on a file replaces that file's old result.
    host.send(File::AXT, "SELECT * FROM AXT ORDER BY AUXILIO");
    host.send(File::AXT, "SELECT * FROM AXT WHERE AUXILIO = '03'");
    ASSERT_EQ(host.next(File::AXT), 0);
    EXPECT_EQ(host.buffers().AXT.AUXILIO.view(), "03");
    EXPECT_EQ(host.next(File::AXT), 1);
}

TEST_F(SqliteHostTest, StatementErrorsAreReportedAtSendForTheirOwnFile) {
    struct Case {
        const char* what;
        const char* sql;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"unknown table", "SELECT * FROM NOPE", "no such table: NOPE"},
        {"syntax", "SELECT FROM", "near \"FROM\": syntax error"},
        // Compiles, and fails only on its first step.
        {"first step", "SELECT abs(-9223372036854775807 - 1)", "integer overflow"},
        {"two statements", "SELECT 1; SELECT 2", "more than one statement in one text"},
    };
    EXPECT_NO_THROW(db.prepare(cases[2].sql));
    for (const Case& c : cases) {
        host.send(File::AXT, "SELECT 1, 2");  // another file's good result
        host.send(File::WDUM, c.sql);
        EXPECT_NE(host.errorCode(File::WDUM), 0) << c.what;
        EXPECT_EQ(host.errorText(File::WDUM), c.errorText) << c.what;
        EXPECT_EQ(host.next(File::WDUM), 1) << c.what;
        EXPECT_EQ(host.errorCode(File::AXT), 0) << c.what;
        EXPECT_EQ(host.next(File::AXT), 0) << c.what;
        const auto& rec = host.journal().statements.back();
        EXPECT_EQ(rec.file, File::WDUM);
        EXPECT_EQ(rec.sql, c.sql);
        EXPECT_EQ(rec.error, host.errorCode(File::WDUM));
        EXPECT_EQ(rec.errorText, c.errorText);
    }
    // A good statement clears the file's error; a trailing ';' is no second statement.
    host.send(File::WDUM, "SELECT COUNT(*) FROM AXE;  ");
    EXPECT_EQ(host.errorCode(File::WDUM), 0);
    EXPECT_EQ(host.errorText(File::WDUM), "");
    ASSERT_EQ(host.next(File::WDUM), 0);
    EXPECT_EQ(host.buffers().WDUM.C1.view(), "0");
}

TEST_F(SqliteHostTest, ResultColumnsFillTheBufferInFieldOrder) {
    sql("INSERT INTO AXE VALUES(3,'E1','01','20260105',0,800.0,0.5,400,'Aprobado')");
    host.buffers().WDUM.C4 = "old";
    host.send(File::WDUM, "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.TASAMONEDA,AXE.F_INI,AXE.N_AUXILIO FROM AXE");
    ASSERT_EQ(host.next(File::WDUM), 0);
    const WdumRecord& w = host.buffers().WDUM;
    EXPECT_EQ(w.C1.view(), "01");
    EXPECT_EQ(w.C2.view(), "800");  // a REAL column as text
    EXPECT_EQ(w.C3.view(), "0.5");
    EXPECT_EQ(w.C4.view(), "20260105");  // the fifth column has no field

    // A shorter row leaves the later fields as they were.
    host.send(File::WDUM, "SELECT COUNT(*) FROM AXE");
    ASSERT_EQ(host.next(File::WDUM), 0);
    EXPECT_EQ(w.C1.view(), "1");
    EXPECT_EQ(w.C2.view(), "800");
}

// Texts are kept compiled on the connection: the same text read on two
// files at once, and more texts than are kept, still give each its rows.
TEST_F(SqliteHostTest, KeptStatementsGiveEachFileItsOwnRows) {
    sql("INSERT INTO CAD VALUES('G','C1'); INSERT INTO CAD VALUES('G','C2')");
    const std::string text = "SELECT * FROM CAD ORDER BY CONCEPTO";
    host.send(File::CAD, text);
    ASSERT_EQ(host.next(File::CAD), 0);
    host.send(File::WDUM, text);  // while the CAD rows are still being read
    std::vector<std::string> seen;
    while (host.next(File::WDUM) == 0) seen.push_back(host.buffers().WDUM.C2.str());
    ASSERT_EQ(host.next(File::CAD), 0);
    EXPECT_EQ(host.buffers().CAD.CONCEPTO.view(), "C2");
    EXPECT_EQ(host.next(File::CAD), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"C1", "C2"}));

    for (size_t i = 0; i < sqlite::Db::kKeptTexts + 10; ++i) {
        host.send(File::WDUM, "SELECT " + std::to_string(i));
        ASSERT_EQ(host.next(File::WDUM), 0);
        EXPECT_EQ(host.buffers().WDUM.C1.view(), std::to_string(i));
    }
    host.send(File::WDUM, text);
    ASSERT_EQ(host.next(File::WDUM), 0);
    EXPECT_EQ(host.buffers().WDUM.C2.view(), "C1");
}

// Hosts of one transaction answer a lookup from what an earlier one read;
// the journal of each still records every parameter read.
TEST_F(SqliteHostTest, HostsSharingAnswersReadEachParameterOnce) {
    sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P')");
    SqliteHost::Answers answers;
    SqliteHost first(db, &answers);
    EXPECT_EQ(first.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), "P");
    sql("UPDATE CPT SET VALOR = 'S'");  // as no other connection could within the transaction
    SqliteHost second(db, &answers);
    EXPECT_EQ(second.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1 ", 0), "P");
    EXPECT_EQ(second.journal().params.size(), 1u);
    answers.clear();
    SqliteHost third(db, &answers);
    EXPECT_EQ(third.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), "S");
}

// --- fetch by key --------------------------------------------------------------

TEST_F(SqliteHostTest, FetchFillsTheBufferOrClearsItKeepingTheKey) {
    sql("INSERT INTO AXT VALUES('01','C1','Uno');"
        "INSERT INTO EMP VALUES('E1','20200701','T1','K1','Ana');"
        "INSERT INTO EMP VALUES('E2','',NULL,'K2','Luis');"
        "INSERT INTO TNM VALUES('T1',240,8)");
    Buffers& b = host.buffers();

    b.AXT.AUXILIO = "01 ";  // trailing blanks do not count
    ASSERT_EQ(host.fetch(File::AXT), 0);
    EXPECT_EQ(b.AXT.AUXILIO.view(), "01");
    EXPECT_EQ(b.AXT.CONCEPTO.view(), "C1");
    EXPECT_EQ(b.AXT.NOMBRE.view(), "Uno");

    b.EMP.EMPLEADO = "E1";
    ASSERT_EQ(host.fetch(File::EMP), 0);
    EXPECT_EQ(b.EMP.F_INGRESO.day, dayNumber(2020, 7, 1));
    EXPECT_EQ(b.EMP.TIPO_NOM.view(), "T1");
    EXPECT_EQ(b.EMP.CLASE_NOM.view(), "K1");
    b.EMP.EMPLEADO = "E2";
    ASSERT_EQ(host.fetch(File::EMP), 0);
    EXPECT_EQ(b.EMP.F_INGRESO.day, 0);  // no date
    EXPECT_EQ(b.EMP.TIPO_NOM.view(), "");

    b.TNM.TIPO_NOM = "T1";
    ASSERT_EQ(host.fetch(File::TNM), 0);
    EXPECT_EQ(b.TNM.HORAS_SALARIO, 240);
    EXPECT_EQ(b.TNM.HORAS_DIA, 8);

    // Not found: everything cleared but the key. The code is a value, not SQL.
    b.AXT.AUXILIO = "'";
    EXPECT_NE(host.fetch(File::AXT), 0);
    EXPECT_EQ(b.AXT.AUXILIO.view(), "'");
    EXPECT_EQ(b.AXT.CONCEPTO.view(), "");
    EXPECT_EQ(b.AXT.NOMBRE.view(), "");
    b.EMP.EMPLEADO = "E1' OR '1'='1";
    EXPECT_NE(host.fetch(File::EMP), 0);
    EXPECT_EQ(b.EMP.EMPLEADO.view(), "E1' OR '1'='1");
    EXPECT_EQ(b.EMP.F_INGRESO.day, 0);
    EXPECT_TRUE(host.journal().warnings.empty());

    EXPECT_NE(host.fetch(File::AXE), 0);  // no key on AXE
}

// A lookup whose table is gone does not know the answer: it must not read
// as "no row" (every rule would read as switched off).
TEST_F(SqliteHostTest, OwnLookupsThatFailThrowAndRecordTheError) {
    struct Case {
        const char* table;
        std::function<void(SqliteHost&)> call;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"TNM",
         [](SqliteHost& h) {
             h.buffers().TNM.TIPO_NOM = "T1";
             h.fetch(File::TNM);
         },
         "TNM fetch: no such table: TNM"},
        {"AXT",
         [](SqliteHost& h) {
             h.buffers().AXT.AUXILIO = "01";
             h.fetch(File::AXT);
         },
         "AXT fetch: no such table: AXT"},
        {"EMP",
         [](SqliteHost& h) {
             h.buffers().EMP.EMPLEADO = "E1";
             h.fetch(File::EMP);
         },
         "EMP fetch: no such table: EMP"},
        {"CPT", [](SqliteHost& h) { h.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0); },
         "VARCPTGEN: no such table: CPT"},
        {"VSY", [](SqliteHost& h) { h.loadSystemValues(); }, "VSY: no such table: VSY"},
        {"HSL",
         [](SqliteHost& h) {
             h.buffers().EMP.EMPLEADO = "E1";
             h.O_CNSHSL();
         },
         "O_CNSHSL: no such table: HSL"},
        {"MNDC",
         [](SqliteHost& h) {
             h.O_MULTIPLEMND("", 1, "COP", "USD", std::nullopt, std::nullopt, std::nullopt, "", 0);
         },
         "O_MULTIPLEMND: no such table: MNDC"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string p = init(dir.path("p.db"));
        sqlite::Db d = schema::openPayrollDatabase(p);
        d.exec(std::string("DROP TABLE ") + c.table);
        SqliteHost h(d);
        EXPECT_THROW(c.call(h), DatabaseFailure) << c.table;
        EXPECT_EQ(h.journal().errors, std::vector<std::string>{c.error}) << c.table;
        EXPECT_TRUE(h.journal().warnings.empty()) << c.table;
    }
}

TEST_F(SqliteHostTest, NoSuchRowIsNotAFailure) {
    host.buffers().TNM.TIPO_NOM = "T1";
    host.buffers().TNM.HORAS_DIA = 8;
    EXPECT_NE(host.fetch(File::TNM), 0);
    EXPECT_EQ(host.buffers().TNM.TIPO_NOM.view(), "T1");
    EXPECT_EQ(host.buffers().TNM.HORAS_DIA, 0);
    EXPECT_EQ(host.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), "");
    EXPECT_FALSE(host.loadSystemValues());
    EXPECT_TRUE(host.journal().errors.empty());
}

// The rows delivered before a failing step are not the whole result: the
// next read throws rather than ending the rows early.
TEST_F(SqliteHostTest, AReadThatFailsAfterTheFirstRowThrows) {
    host.send(File::AXT,
              "SELECT CASE WHEN column1 = 2 THEN abs(-9223372036854775807 - 1) ELSE 'A' END, 'C', 'N' "
              "FROM (VALUES(1),(2))");
    ASSERT_EQ(host.errorCode(File::AXT), 0);
    ASSERT_EQ(host.next(File::AXT), 0);
    EXPECT_THROW(host.next(File::AXT), DatabaseFailure);
    ASSERT_EQ(host.journal().errors.size(), 1u);
    EXPECT_EQ(host.journal().errors[0], "AXT: reading stopped by an error: integer overflow");
}

// --- payroll routines ------------------------------------------------------------

TEST_F(SqliteHostTest, VarcptgenAnswersTheValueOfTheConceptParameter) {
    sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P');"
        "INSERT INTO CPT VALUES('C1','AXE:FactorPag',5000);"
        "INSERT INTO CPT VALUES('C1','AXE:TPCLD',NULL);"
        "INSERT INTO CPT VALUES('C2','AXE:MNJ_TOPE','S')");
    struct Case {
        const char* name;
        const char* conceptCode;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"AXE:MNJ_TOPE", "C1", "P"}, {"AXE:MNJ_TOPE", "C1   ", "P"},  // concept trailing blanks removed
        {"AXE:MNJ_TOPE", "C2", "S"}, {"AXE:FactorPag", "C1", "5000"}, {"AXE:TPCLD", "C1", ""},  // NULL
        {"axe:mnj_tope", "C1", ""},  // the name matches exactly
        {"AXE:MNJ_TOPE ", "C1", ""}, {"AXE:MNJ_TOPE", " C1", ""},     {"AXE:MNJ_TOPE", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.VARCPTGEN(c.name, "No", "No", c.conceptCode, 0), c.answer) << c.name << "/" << c.conceptCode;
    }
    host.VARCPTGEN("AXE:TopeOtraMoneda", "No", "No", "C1  ", std::nullopt);
    ASSERT_EQ(host.journal().params.size(), cases.size() + 1);
    const auto& first = host.journal().params.front();
    EXPECT_EQ(first.name, "AXE:MNJ_TOPE");
    EXPECT_EQ(first.conceptCode, "C1");
    EXPECT_EQ(first.fifth, std::optional<uint8_t>(0));
    EXPECT_EQ(first.answer, "P");
    EXPECT_EQ(host.journal().params.back().conceptCode, "C1");
    EXPECT_EQ(host.journal().params.back().fifth, std::nullopt);
}

// A concept's parameters come in one statement at its first; each still
// answers as its own read would: its version in force, nothing when it is
// not stored, a failure when one of its own versions' dates does not read
// (and only then), and the names compared as the table compares them.
TEST_F(SqliteHostTest, AConceptsParametersAreReadAtOnceAndAnswerEachAsItsOwnRead) {
    sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'), ('C1','AXE:TOPE_DESDE','100'),"
        "('C1','AXE:Bad','1'), ('C1','AXE:Nombre\xc3\xb1','\xc3\xb1'), ('C2','AXE:MNJ_TOPE','S');"
        "INSERT INTO AXE_VIGENCIA(TABLA,CLAVE,NOMBRE,VALOR,VIGENTE_DESDE,REGISTRADO) VALUES"
        "('CPT','C1','AXE:TOPE_DESDE','300','20260701','t'), ('CPT','C1','AXE:TOPE_DESDE','200','20260301','t'),"
        "('CPT','C1','AXE:Bad','2','not a date','t')");
    std::vector<std::string> sent;
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* st, void*) {
            static_cast<std::vector<std::string>*>(out)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(st)));
            return 0;
        },
        &sent);
    SqliteHost::Answers answers;
    SqliteHost h(db, &answers, true);
    h.buffers().AXE.F_INI = Date{static_cast<int32_t>(dayNumber(2026, 5, 1))};
    EXPECT_EQ(h.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), "P");
    EXPECT_EQ(h.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), "200");
    EXPECT_EQ(h.VARCPTGEN("AXE:Nombre\xf1", "No", "No", "C1", 0), "\xf1");
    EXPECT_EQ(h.VARCPTGEN("AXE:Nada", "No", "No", "C1", 0), "");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(h.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C2", 0), "S");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_THROW(h.VARCPTGEN("AXE:Bad", "No", "No", "C1", 0), DatabaseFailure);
    EXPECT_EQ(h.journal().errors, std::vector<std::string>{"VARCPTGEN: unreadable date of a version of AXE:Bad"});
    SqliteHost again(db, &answers, true);
    EXPECT_THROW(again.VARCPTGEN("AXE:Bad", "No", "No", "C1", 0), DatabaseFailure);
    EXPECT_EQ(again.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), "300");  // the latest: no start date
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);

    // A payroll's own table whose names compare without case: each name is
    // asked as the table compares it.
    sql("DROP TABLE CPT; CREATE TABLE CPT(CONCEPTO TEXT, NOMBRE TEXT COLLATE NOCASE, VALOR TEXT);"
        "INSERT INTO CPT VALUES('C1','axe:mnj_tope','R')");
    SqliteHost other(db, nullptr, true);
    EXPECT_EQ(other.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), "R");
    EXPECT_EQ(other.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), "300");  // its versions still count
    EXPECT_EQ(other.VARCPTGEN("AXE:Nada", "No", "No", "C1", 0), "");
}

// A concept whose read failed is not kept as a concept without parameters:
// the next host of the same unit asks again, and fails again.
TEST_F(SqliteHostTest, AFailedParameterReadLeavesNoAnswerBehind) {
    sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'); DROP TABLE AXE_VIGENCIA");
    SqliteHost::Answers answers;
    SqliteHost first(db, &answers, true);
    EXPECT_THROW(first.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), DatabaseFailure);
    SqliteHost second(db, &answers, true);
    EXPECT_THROW(second.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C1", 0), DatabaseFailure);
}

TEST_F(SqliteHostTest, CnshslLoadsTheLatestSalaryOfTheEmployee) {
    sql("INSERT INTO HSL VALUES('E1','20240101',1000);"
        "INSERT INTO HSL VALUES('E1','20250601',1500);"
        "INSERT INTO HSL VALUES('E1','20250101',1200);"
        "INSERT INTO HSL VALUES('E2','20260101',9000)");
    host.buffers().EMP.EMPLEADO = "E1";
    EXPECT_EQ(host.O_CNSHSL(), 0);
    EXPECT_EQ(host.buffers().HSL.SALARIO, 1500);
    EXPECT_EQ(host.buffers().HSL.F_DESDE.day, dayNumber(2025, 6, 1));

    host.clear(File::HSL);
    host.buffers().EMP.EMPLEADO = "E3";
    EXPECT_EQ(host.O_CNSHSL(), 1);
    EXPECT_EQ(host.buffers().HSL.SALARIO, 0);
}

TEST_F(SqliteHostTest, MultiplemndConvertsWithTheStoredRateOrWarns) {
    sql("INSERT INTO MNDC VALUES('COP','USD',0.00025); INSERT INTO MNDC VALUES('EUR','USD',NULL)");
    MndcRecord& m = host.buffers().MNDC;
    auto convert = [&](const char* from, const char* to) {
        return host.O_MULTIPLEMND("", 400000, from, to, std::nullopt, std::nullopt, std::nullopt, "", 0);
    };

    m.TASA = 7;
    EXPECT_EQ(convert("COP", "COP  "), 400000);  // same currency
    EXPECT_EQ(m.TASA, 7);
    EXPECT_TRUE(host.journal().warnings.empty());

    EXPECT_DOUBLE_EQ(convert("COP ", "USD"), 100);
    EXPECT_DOUBLE_EQ(m.TASA, 0.00025);

    m.TASA = 7;
    EXPECT_EQ(convert("USD", "COP"), 400000);  // no row
    EXPECT_EQ(convert("EUR", "USD"), 400000);  // a row without a rate
    EXPECT_EQ(m.TASA, 7);                      // left alone
    ASSERT_EQ(host.journal().warnings.size(), 2u);
    EXPECT_EQ(
        host.journal().warnings[0],
        "O_MULTIPLEMND: no exchange rate from USD to COP in MNDC; the amount 400000 is left unconverted");
}

TEST_F(SqliteHostTest, PeriodosSetsThePayrollPeriod) {
    host.O_PERIODOS(static_cast<int32_t>(dayNumber(2026, 3, 15)), 0, std::nullopt);
    EXPECT_EQ(host.globals().ANO.view(), "2026");
    EXPECT_EQ(host.globals().MES.view(), "03");
    EXPECT_EQ(host.globals().PRD.view(), "1");
}

TEST_F(SqliteHostTest, BoxesLinesAndClipboardAreRecorded) {
    host.setClipboard("SELECT 1");
    host.messageBox("SELECT 1 AXT no such table", "ATENCION", Icon::Stop);
    host.messageBox("WDUM no such table", "", Icon::None);
    ASSERT_EQ(host.journal().boxes.size(), 2u);
    EXPECT_EQ(host.journal().boxes[0].clipboard, std::optional<std::string>("SELECT 1"));
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::Stop);
    EXPECT_EQ(host.journal().boxes[1].clipboard, std::nullopt);
    EXPECT_EQ(host.journal().boxes[1].caption, "");

    host.buffers().RRU.LINEA = "El Valor   ";
    EXPECT_EQ(host.append(File::RRU), 0);
    EXPECT_EQ(host.journal().lines, std::vector<std::string>{"El Valor"});
    EXPECT_NE(host.append(File::AXE), 0);
}

TEST_F(SqliteHostTest, SystemValuesComeFromTheVsyRow) {
    EXPECT_FALSE(host.loadSystemValues());
    sql("INSERT INTO VSY VALUES(1300000, 1500000, 1400000)");
    SqliteHost later(db);  // a host reads them once
    EXPECT_TRUE(later.loadSystemValues());
    EXPECT_EQ(later.buffers().VSY.SALMIN_LEGAL, 1300000);
    EXPECT_EQ(later.buffers().VSY.SALMIN_EMPRESA, 1500000);
    EXPECT_EQ(later.buffers().VSY.SALMIN_CONVENCIONAL, 1400000);
}

// --- dated values -------------------------------------------------------------------

int32_t day(int y, int m, int d) { return static_cast<int32_t>(dayNumber(y, m, d)); }

// Every value the host answers is the version in force on the row's start:
// the table's own row since always, then each version from its day, the
// later recorded of one day winning; the working is told which was used.
TEST_F(SqliteHostTest, EachAnswerIsTheVersionInForceOnTheRowsStart) {
    sql("INSERT INTO VSY VALUES(1300000, 1500000, 1400000);"
        "INSERT INTO CPT VALUES('C1','AXE:TOPE_DESDE','100');"
        "INSERT INTO MNDC VALUES('USD','COP',4000);"
        "INSERT INTO HSL VALUES('E1','20260101',1000);"
        "INSERT INTO AXE_VIGENCIA(TABLA,CLAVE,NOMBRE,VALOR,VIGENTE_DESDE,REGISTRADO,USUARIO) VALUES"
        "('VSY','','SALMIN_LEGAL','1500000','20270101','t','ana'),"
        "('CPT','C1','AXE:TOPE_DESDE','200','20260701','t','ana'),"
        "('CPT','C1','AXE:TOPE_DESDE','250','20260701','t','ana'),"
        "('MNDC','USD','COP','4100','20260301','t','ana'),"
        "('HSL','E1','','2000','20260801','t','ana')");
    struct Case {
        int32_t start;
        double legal;
        const char* cap;
        double rate, salary;
        size_t versions;
    };
    for (const Case& c : {Case{day(2025, 6, 1), 1300000, "100", 4000, 1000, 0},
                          Case{day(2026, 7, 1), 1300000, "250", 4100, 1000, 2},
                          Case{day(2026, 8, 1), 1300000, "250", 4100, 2000, 2},
                          Case{day(2027, 2, 1), 1500000, "250", 4100, 2000, 3}}) {
        SqliteHost h(db, nullptr, true);
        h.buffers().AXE.F_INI = Date{c.start};
        EXPECT_TRUE(h.loadSystemValues());
        EXPECT_EQ(h.buffers().VSY.SALMIN_LEGAL, c.legal) << c.start;
        EXPECT_EQ(h.buffers().VSY.SALMIN_EMPRESA, 1500000);
        EXPECT_EQ(h.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), c.cap) << c.start;
        EXPECT_EQ(h.O_MULTIPLEMND("", 1, "USD", "COP", std::nullopt, std::nullopt, std::nullopt, "", 0), c.rate);
        h.buffers().EMP.EMPLEADO = "E1";
        ASSERT_EQ(h.O_CNSHSL(), 0);
        // Before its first salary a row is checked against the first one.
        EXPECT_EQ(h.buffers().HSL.SALARIO, c.salary) << c.start;
        EXPECT_EQ(h.journal().versions.size(), c.versions) << c.start;
    }
    SqliteHost h(db, nullptr, true);
    h.buffers().AXE.F_INI = Date{day(2026, 9, 1)};
    h.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0);
    EXPECT_EQ(h.journal().versions,
              (std::vector<HostJournal::Version>{{"CPT", "C1", "AXE:TOPE_DESDE", "250", day(2026, 7, 1)}}));

    // A database read as an older version has no dated values.
    SqliteHost undated(db);
    undated.buffers().AXE.F_INI = Date{day(2027, 2, 1)};
    EXPECT_EQ(undated.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), "100");
    EXPECT_TRUE(undated.journal().versions.empty());
}

// Values of one day are taken in the order their tables keep them: a
// payroll's own rows before the versions beside them, numbers before texts
// (a date column may hold either), then in the order recorded. The host
// puts them in that order itself.
TEST_F(SqliteHostTest, ValuesOfOneDayAreTakenInTheOrderTheirTablesKeep) {
    // A payroll's own table whose date column keeps numbers as numbers.
    sql("DROP TABLE HSL; CREATE TABLE HSL(EMPLEADO TEXT, F_DESDE, SALARIO REAL);"
        "INSERT INTO HSL VALUES('E1','20260801',1500); INSERT INTO HSL VALUES('E1',20260801,1000);"
        "INSERT INTO HSL VALUES('E2','20260801',1500); INSERT INTO HSL VALUES('E2',20260801,1000);"
        "INSERT INTO CPT VALUES('C1','AXE:TOPE_DESDE','100');"
        "INSERT INTO AXE_VIGENCIA(TABLA,CLAVE,NOMBRE,VALOR,VIGENTE_DESDE,REGISTRADO,USUARIO) VALUES"
        "('HSL','E2','','2000','20260801','t','ana'),"
        "('MNDC','USD','COP','4200','20260301','t','ana'), ('MNDC','USD','COP','4100','20260301','t','ana'),"
        "('CPT','C1','AXE:TOPE_DESDE','300','20260301','t','ana'),"
        "('CPT','C1','AXE:TOPE_DESDE','200','20260301','t','ana')");
    struct Case {
        const char* employee;
        double salary;
    };
    for (const Case& c : {Case{"E1", 1500}, Case{"E2", 2000}}) {
        SqliteHost h(db, nullptr, true);
        h.buffers().AXE.F_INI = Date{day(2026, 9, 1)};
        h.buffers().EMP.EMPLEADO = c.employee;
        ASSERT_EQ(h.O_CNSHSL(), 0);
        EXPECT_EQ(h.buffers().HSL.SALARIO, c.salary) << c.employee;
        EXPECT_EQ(h.O_MULTIPLEMND("", 1, "USD", "COP", std::nullopt, std::nullopt, std::nullopt, "", 0), 4100);
        EXPECT_EQ(h.VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C1", 0), "200");
    }
}

// --- the Latin-1 boundary -----------------------------------------------------------

TEST_F(SqliteHostTest, TextsAreLatin1InsideAndUtf8InTheDatabase) {
    sql("INSERT INTO AXT VALUES('ñ1','CÑ','Año €');"
        "INSERT INTO CPT VALUES('CÑ','AXE:TipoCuota','Añ€')");
    Buffers& b = host.buffers();

    // Fetch key and statement literal in Latin-1 find the UTF-8 rows.
    b.AXT.AUXILIO =
        "\xf1"
        "1";
    ASSERT_EQ(host.fetch(File::AXT), 0);
    EXPECT_EQ(b.AXT.CONCEPTO.view(), "C\xd1");
    EXPECT_EQ(b.AXT.NOMBRE.view(), "A\xf1o ?");  // no Latin-1 form: '?'

    host.send(File::AXT, "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = 'C\xd1'");
    ASSERT_EQ(host.errorCode(File::AXT), 0);
    ASSERT_EQ(host.next(File::AXT), 0);
    EXPECT_EQ(b.AXT.AUXILIO.view(),
              "\xf1"
              "1");

    EXPECT_EQ(host.VARCPTGEN("AXE:TipoCuota", "No", "No", "C\xd1", 0), "A\xf1?");

    // Error texts come back in Latin-1 as well.
    host.send(File::WDUM,
              "SELECT * FROM \xd1"
              "O");
    EXPECT_EQ(host.errorText(File::WDUM),
              "no such table: \xd1"
              "O");
    EXPECT_EQ(host.journal().statements.back().sql,
              "SELECT * FROM \xd1"
              "O");
}

// --- the database -----------------------------------------------------------------

TEST_F(SqliteHostTest, EveryStatementOfTheValidationIsAnsweredThroughAnIndex) {
    const std::vector<std::string> statements = {
        "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.VLRMONEDA,AXE.F_INI FROM AXE  WHERE  AXE.EMPLEADO = 'E1' "
        "AND  AXE.AUXILIO IN('01','02')",
        "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G'",
        "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = 'C1'",
        "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = 'E1' AND AXE.AUXILIO = '01' AND "
        "AXE.N_AUXILIO < '7' AND AXE.ESTADOAXE = 'Aprobado' AND AXE.AUXILIO IN(SELECT AXT.AUXILIO "
        "FROM AXT WHERE AXT.CONCEPTO = 'C1')",
        "SELECT COUNT(*) FROM AXE WHERE AXE.EMPLEADO = 'E1' AND AXE.AUXILIO = '01' AND "
        "AXE.ESTADOAXE = 'Aprobado' AND AXE.F_INI < '20260315' AND AXE.F_INI >= '20250315' AND "
        "AXE.AUXILIO IN(SELECT AXT.AUXILIO FROM AXT WHERE AXT.CONCEPTO = 'C1')",
        // The host's own lookups.
        "SELECT * FROM AXT WHERE AUXILIO = ?1",
        "SELECT * FROM EMP WHERE EMPLEADO = ?1",
        "SELECT * FROM TNM WHERE TIPO_NOM = ?1",
        "SELECT VALOR FROM CPT WHERE CONCEPTO = ?1 AND NOMBRE = ?2",
        "SELECT * FROM HSL WHERE EMPLEADO = ?1 ORDER BY F_DESDE DESC, rowid DESC LIMIT 1",
        "SELECT * FROM MNDC WHERE MONEDA_ORIGEN = ?1 AND MONEDA_DESTINO = ?2",
    };
    for (const auto& s : statements) {
        auto plan = db.prepare("EXPLAIN QUERY PLAN " + s);
        while (plan.step()) {
            const std::string detail = plan.columnText(3);
            if (detail.rfind("LIST SUBQUERY", 0) == 0) continue;
            EXPECT_EQ(detail.rfind("SEARCH ", 0), 0u) << detail << "\n  for: " << s;
            EXPECT_NE(detail.find(" USING "), std::string::npos) << detail << "\n  for: " << s;
        }
    }
}

TEST(PayrollDatabase, OpensOnlyAnExistingMarkedFile) {
    TempDir tmp;
    auto kindOf = [](const std::string& p) {
        try {
            schema::openPayrollDatabase(p);
        } catch (const schema::OpenError& e) {
            return e.kind();
        }
        ADD_FAILURE() << p << " opened";
        return schema::OpenError::Kind::NotEmpty;
    };
    EXPECT_EQ(kindOf(tmp.path("none.db")), schema::OpenError::Kind::Missing);
    EXPECT_FALSE(fs::exists(tmp.path("none.db")));

    sqlite::Db::create(tmp.path("plain.db")).exec("CREATE TABLE T(x)");
    EXPECT_EQ(kindOf(tmp.path("plain.db")), schema::OpenError::Kind::NotMarked);
    std::ofstream(tmp.path("text.db"))
        << "this is a text file and not a database, long enough for a header.....";
    EXPECT_EQ(kindOf(tmp.path("text.db")), schema::OpenError::Kind::CannotOpen);

    // init refuses a non-empty file, also a plain SQLite one, and leaves it.
    EXPECT_THROW(schema::initDatabase(tmp.path("plain.db")), schema::OpenError);
    EXPECT_EQ(kindOf(tmp.path("plain.db")), schema::OpenError::Kind::NotMarked);
    schema::initDatabase(tmp.path("new.db"));
    EXPECT_NO_THROW(schema::openPayrollDatabase(tmp.path("new.db"), sqlite::Db::Access::ReadOnly));
}

TEST(PayrollDatabase, TablesMadeByInitAreKnownByTheirStatementsAlone) {
    TempDir tmp;
    const std::string p = tmp.path("p.db");
    schema::initDatabase(p);
    sqlite::Db db = schema::openPayrollDatabase(p);
    EXPECT_TRUE(schema::madeAsThisVersion(db));
    // Any other statement for a table is read column by column: a column
    // added after the known ones is still accepted, a retyped one refused.
    db.exec("ALTER TABLE EMP ADD COLUMN CORREO TEXT");
    EXPECT_FALSE(schema::madeAsThisVersion(db));
    EXPECT_EQ(schema::schemaProblem(db), "");
    db.exec("DROP TABLE TNM; CREATE TABLE TNM(TIPO_NOM TEXT PRIMARY KEY, HORAS_SALARIO TEXT, HORAS_DIA REAL)");
    EXPECT_EQ(schema::schemaProblem(db), "column TNM.HORAS_SALARIO is TEXT, not REAL");
}

// Every row of a statement as text, its columns joined by '|'.
std::vector<std::string> rowsOf(sqlite::Statement& st) {
    std::vector<std::string> out;
    while (st.step()) {
        std::string row;
        for (int c = 0; c < st.columnCount(); ++c) row += (c > 0 ? "|" : "") + st.columnText(c);
        out.push_back(row);
    }
    return out;
}

TEST(SqliteDb, AKeptStatementAnswersAsItsTextWouldWhateverItsLiterals) {
    TempDir tmp;
    sqlite::Db db = sqlite::Db::create(tmp.path("t.db"));
    db.exec(
        "CREATE TABLE T(N INTEGER PRIMARY KEY, S TEXT, R REAL);"
        "INSERT INTO T VALUES(5, 'a''b', 1.5), (10, '', 2), (20, '20261215', NULL), (30, 'x', 3)");
    // Each text run through the kept path (its literals bound, its shape
    // compiled once) against the same text compiled as written; the rows
    // of one shape come twice with other literals, so that a kept
    // statement run with the values of the run before would show.
    const std::vector<std::string> texts = {
        "SELECT N FROM T WHERE S = 'a''b'",
        "SELECT N FROM T WHERE S = 'x'",
        "SELECT N FROM T WHERE N < '11' ORDER BY N",  // the column's affinity on a text, as for a literal
        "SELECT N FROM T WHERE N < '21' ORDER BY N",
        "SELECT N FROM T WHERE S IN('', 'x', 'x') ORDER BY 1",
        "SELECT N FROM T WHERE S IN('a''b', 'x', '') ORDER BY 1",
        "SELECT '' IS NULL, typeof(''), 'it''s', length('ñ')",
        "SELECT COUNT(*) FROM T WHERE S >= '2026' AND S < '20270101' AND R IS NULL",
        "SELECT COUNT(*) FROM T WHERE S >= '' AND S < 'b'",
        "SELECT 1 AS 'one'",                     // literals where no parameter may stand
        "SELECT 'a' 'b'",
        "SELECT N FROM T WHERE S = \"x\"",        // left as written: a quoted name or a text
        "SELECT N FROM T WHERE S = 'x' -- 'a''b'",
        "SELECT hex(X'41'), 'A'",
    };
    for (int round = 0; round < 2; ++round) {
        for (const std::string& text : texts) {
            sqlite::Statement spare;
            sqlite::Statement* kept = nullptr;
            std::string error;
            ASSERT_EQ(db.tryPrepareKept(text, kept, spare, error), SQLITE_OK) << text << ": " << error;
            const std::vector<std::string> got = rowsOf(*kept);
            kept->reset();
            sqlite::Statement direct = db.prepare(text);
            EXPECT_EQ(got, rowsOf(direct)) << text;
        }
    }
    // A text that does not compile reports its own error, not its shape's.
    for (const std::string text : {"SELECT N FROM T WHERE S = 'x' AND", "SELECT N FROM T WHERE S = 'x'; SELECT 'y'",
                                   "SELECT N FROM NOPE WHERE S = 'x'"}) {
        sqlite::Statement spare, direct;
        sqlite::Statement* kept = nullptr;
        std::string keptError, directError;
        const int rc = db.tryPrepareKept(text, kept, spare, keptError);
        EXPECT_NE(rc, SQLITE_OK) << text;
        EXPECT_EQ(rc, db.tryPrepare(text, direct, directError)) << text;
        EXPECT_EQ(keptError, directError) << text;
    }
}

// A kept statement's literals are bound from bytes it keeps itself: a
// statement still being read answers for its own literals while others
// of its shape, and of other shapes, are bound, moved and read meanwhile.
TEST(SqliteDb, AKeptStatementReadsItsOwnLiteralsWhileOthersAreBound) {
    TempDir tmp;
    sqlite::Db db = sqlite::Db::create(tmp.path("t.db"));
    db.exec("CREATE TABLE T(N INTEGER PRIMARY KEY, S TEXT)");
    const std::string wide(200, 'w');  // past the room the first binding made
    for (int n = 1; n <= 40; ++n) {
        const std::string_view text = n % 3 == 0 ? "a" : n % 3 == 1 ? "b" : std::string_view(wide);
        db.prepare("INSERT INTO T VALUES(?1, ?2)").bind(1, int64_t{n}).bind(2, text).step();
    }
    const auto keptRows = [&](const std::string& text) {
        sqlite::Statement spare;
        sqlite::Statement* kept = nullptr;
        std::string error;
        EXPECT_EQ(db.tryPrepareKept(text, kept, spare, error), SQLITE_OK) << error;
        // A statement handed out in the spare is the caller's to move.
        sqlite::Statement moved = std::move(spare);
        sqlite::Statement& st = kept == &spare ? moved : *kept;
        std::vector<int64_t> rows;
        while (st.step()) rows.push_back(st.columnInt(0));
        return rows;
    };
    const auto directRows = [&](const std::string& text) {
        sqlite::Statement st = db.prepare(text);
        std::vector<int64_t> rows;
        while (st.step()) rows.push_back(st.columnInt(0));
        return rows;
    };
    const std::string first = "SELECT N FROM T WHERE S = 'a' ORDER BY N";
    sqlite::Statement spare;
    sqlite::Statement* open = nullptr;
    std::string error;
    ASSERT_EQ(db.tryPrepareKept(first, open, spare, error), SQLITE_OK) << error;
    std::vector<int64_t> read;
    ASSERT_TRUE(open->step());
    read.push_back(open->columnInt(0));
    // Its shape is busy: the same shape with other literals comes anew.
    const std::string others[] = {"SELECT N FROM T WHERE S = 'b' ORDER BY N",
                                  "SELECT N FROM T WHERE S = '" + wide + "' ORDER BY N",
                                  "SELECT N FROM T WHERE S IN('" + wide + "', 'b') AND N > '3' ORDER BY N"};
    for (const std::string& text : others) EXPECT_EQ(keptRows(text), directRows(text)) << text;
    while (open->step()) read.push_back(open->columnInt(0));
    EXPECT_EQ(read, directRows(first));
    // Bound again with a longer literal, the shape's statement makes room.
    open->reset();
    EXPECT_EQ(keptRows(others[1]), directRows(others[1]));
    EXPECT_EQ(keptRows(first), directRows(first));
}

TEST(SqliteDb, TransactionRollsBackUnlessCommitted) {
    TempDir tmp;
    sqlite::Db db = sqlite::Db::create(tmp.path("t.db"));
    db.exec("CREATE TABLE T(x)");
    {
        sqlite::Transaction tx(db);
        db.prepare("INSERT INTO T VALUES(?1)").bind(1, int64_t{1}).step();
        EXPECT_TRUE(db.inTransaction());
    }
    EXPECT_FALSE(db.inTransaction());
    {
        sqlite::Transaction tx(db);
        auto ins = db.prepare("INSERT INTO T VALUES(?1)");
        ins.bind(1, std::string_view("")).step();  // an empty text is a text, not NULL
        EXPECT_EQ(db.lastInsertRowid(), 1);
        tx.commit();
    }
    auto st = db.prepare("SELECT typeof(x) FROM T");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnText(0), "text");
    EXPECT_FALSE(st.step());
    EXPECT_THROW(db.prepare("SELECT * FROM NOPE"), sqlite::Error);
    EXPECT_THROW(sqlite::Db::open(tmp.path("missing.db")), sqlite::Error);
    EXPECT_FALSE(fs::exists(tmp.path("missing.db")));
}

}  // namespace
}  // namespace axe
