// The PostgreSQL connection and host: what is pure text handling runs
// everywhere; the host itself runs on the server AXE_TEST_PG names (a
// schema of its own per test), and skips without one unless
// AXE_TEST_PG_REQUIRED is set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/postgres/pg_db.h"
#include "host/postgres/pg_host.h"
#include "store/payroll_store.h"
#include "store/postgres/pg_schema.h"
#include "support/calendar.h"

namespace axe {
namespace {

TEST(PgText, PasswordsAreMaskedWhereverTheUriHoldsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://clerk:s3cret@db.example/payroll", "postgresql://clerk:***@db.example/payroll"},
        {"postgres://clerk:p%40ss@/payroll?host=/run/pg", "postgres://clerk:***@/payroll?host=/run/pg"},
        {"postgresql:///payroll?host=/run/x&password=s3cret&user=u",
         "postgresql:///payroll?host=/run/x&password=***&user=u"},
        {"postgresql://clerk@db/payroll?password=a:b@c", "postgresql://clerk@db/payroll?password=***"},
        {"postgresql:///payroll?host=/run/x", "postgresql:///payroll?host=/run/x"},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(pg::maskedUri(uri), shown) << uri;
}

TEST(PgText, TheSchemaIsTheFirstOfTheSearchPathInTheOptions) {
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll"), "public");
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll?options=-csearch_path%3Dnomina"), "nomina");
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll?options=-c%20search_path%3Dnomina,public"), "nomina");
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll?options=-cwork_mem%3D4MB"), "public");
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll?options=-csearch_path%3DNomina"), "nomina");
    EXPECT_EQ(pg::schemaOf("postgresql:///payroll?options=-csearch_path%3D%22Nomina%22"), "Nomina");
    // Names the tool could read otherwise than the server does.
    for (const char* uri : {"postgresql:///p?options=-csearch_path%3D%24user", "postgresql:///p?options=-csearch_path%3Da%5C%20b",
                            "postgresql:///p?options=-csearch_path%3D%22a%22b%22", "postgresql:///p?options=-csearch_path%3D1a"}) {
        EXPECT_THROW(pg::schemaOf(uri), pg::Error) << uri;
    }
    EXPECT_TRUE(pg::isUri("postgres://x") && pg::isUri("postgresql://x"));
    EXPECT_FALSE(pg::isUri("payroll.db") || pg::isUri("postgresql:/x"));
}

TEST(PgText, AnySessionWithoutConformingStringsIsRefused) {
    EXPECT_EQ(pg::conformingStringsProblem("on"), "");
    for (const char* shown : {"off", "", "ON"}) {
        const std::string why = pg::conformingStringsProblem(shown);
        EXPECT_NE(why.find("standard_conforming_strings"), std::string::npos) << shown;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST(PgText, SqlstatesAreNonzeroNumbersAndMessagesOneLine) {
    EXPECT_EQ(pg::sqlstateCode(""), 0);
    EXPECT_NE(pg::sqlstateCode("42P01"), pg::sqlstateCode("42601"));
    EXPECT_NE(pg::sqlstateCode("00001"), 0);
    EXPECT_EQ(pg::oneLine("server closed the connection unexpectedly\n\tThis probably means\n"),
              "server closed the connection unexpectedly This probably means");
}

// --- the host on a server --------------------------------------------------------

class PgHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("AXE_TEST_PG");
        if (base == nullptr || *base == '\0') {
            if (std::getenv("AXE_TEST_PG_REQUIRED") != nullptr) FAIL() << "AXE_TEST_PG is not set";
            GTEST_SKIP()
                << "no PostgreSQL server: run scripts/test.sh, or start one with "
                   "`scripts/pg_server.sh start /tmp/axe-pg` and export AXE_TEST_PG=<the URI it prints>";
        }
        static std::atomic<int> counter{0};
        schema_ = "unit_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        const std::string b = base;
        db_ = std::make_unique<pg::Db>(pg::Db::open(
            b + (b.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_,
            pg::Wait(5000)));
        pgschema::createSchema(*db_);
        host_ = std::make_unique<PostgresHost>(*db_);
    }
    void TearDown() override {
        if (!db_) return;
        host_.reset();
        db_->exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    pg::Db& db() { return *db_; }
    PostgresHost& host() { return *host_; }

    std::string schema_;
    std::unique_ptr<pg::Db> db_;
    std::unique_ptr<PostgresHost> host_;
};

// A statement is prepared and first run in one round trip; one whose
// first run fails stays prepared and runs again, and one that cannot be
// prepared is the error of the query.
TEST_F(PgHostTest, AStatementPreparedOnItsFirstRunStaysPreparedWhateverTheRunDid) {
    const char* divide = "SELECT 10 / $1::integer";
    EXPECT_THROW(db().query(divide, {std::string("0")}), pg::Error);
    EXPECT_EQ(db().query(divide, {std::string("2")}).integer(0, 0), 5);
    EXPECT_EQ(db().query(divide, {std::string("5")}).integer(0, 0), 2);
    try {
        db().query("SELECT * FROM no_such_table WHERE x = $1", {std::string("1")});
        ADD_FAILURE() << "a query of no table answered";
    } catch (const pg::Error& e) {
        EXPECT_EQ(e.sqlstate(), "42P01") << e.what();
    }
    EXPECT_EQ(db().query("INSERT INTO CPT VALUES($1, $2, $3)", {std::string("C1"), std::string("N"), std::string("V")}).rows(), 0);
    EXPECT_TRUE(db().idle());
}

TEST_F(PgHostTest, EachFileKeepsItsOwnResultAndRowsReadAsOnSqlite) {
    db().exec(
        "INSERT INTO CAD VALUES('G','C1'),('G','C2');"
        "INSERT INTO AXT VALUES('01','C1','Año'),('02','C1','€uro');"
        "INSERT INTO AXE VALUES(123456789012,'E1','01','20260315',0,100.5,0,0,'Aprobado')");
    host().send(File::CAD, "SELECT * FROM CAD ORDER BY CONCEPTO");
    ASSERT_EQ(host().next(File::CAD), 0);
    EXPECT_EQ(host().buffers().CAD.CONCEPTO.trimmed(), "C1");
    host().send(File::AXT, "SELECT * FROM AXT ORDER BY AUXILIO");
    ASSERT_EQ(host().next(File::AXT), 0);
    EXPECT_EQ(host().buffers().AXT.NOMBRE.trimmed(), "A\xf1o");
    ASSERT_EQ(host().next(File::CAD), 0);  // the CAD result was kept
    EXPECT_EQ(host().buffers().CAD.CONCEPTO.trimmed(), "C2");
    EXPECT_NE(host().next(File::CAD), 0);
    ASSERT_EQ(host().next(File::AXT), 0);
    EXPECT_EQ(host().buffers().AXT.NOMBRE.trimmed(), "?uro");  // no Latin-1 form

    // A date column gives the stored text, a number its digits.
    host().send(File::WDUM, "SELECT N_AUXILIO, CUOTA, COUNT(*), F_INI FROM AXE GROUP BY 1, 2, 4");
    ASSERT_EQ(host().next(File::WDUM), 0);
    EXPECT_EQ(host().buffers().WDUM.C1.trimmed(), "123456789012");
    EXPECT_EQ(host().buffers().WDUM.C2.trimmed(), "100.5");
    EXPECT_EQ(host().buffers().WDUM.C3.trimmed(), "1");
    EXPECT_EQ(host().buffers().WDUM.C4.trimmed(), "20260315");
}

TEST_F(PgHostTest, AFailedStatementGivesItsSqlstateAndMessageAndTheUnitGoesOn) {
    pg::Transaction tx(db());
    host_ = std::make_unique<PostgresHost>(db());  // inside the unit: with its savepoint
    host().send(File::WDUM, "SELECT * FROM NO_SUCH_TABLE");
    EXPECT_EQ(host().errorCode(File::WDUM), pg::sqlstateCode("42P01"));
    EXPECT_EQ(host().errorText(File::WDUM), "relation \"no_such_table\" does not exist");
    EXPECT_NE(host().next(File::WDUM), 0);
    // Two statements in one text are refused, not run.
    host().send(File::WDUM, "SELECT 1; DELETE FROM AXT");
    EXPECT_NE(host().errorCode(File::WDUM), 0);
    // The transaction still takes the unit's own writes.
    db().exec("INSERT INTO AXT VALUES('09','C9','x')");
    tx.commit();
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM AXT").integer(0, 0), 1);
    EXPECT_FALSE(host().journal().failed());
}

TEST_F(PgHostTest, ParametersReadAsStoredAndEveryReadIsJournaled) {
    db().exec(
        "INSERT INTO CPT VALUES('C\u00d1','AXE:MNJ_TOPE','P'),('C\u00d1','AXE:Debug',NULL),"
        "('C2','AXE:MNJ_TOPE','S')");
    EXPECT_EQ(host().VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C\xd1  ", 0), "P");
    EXPECT_EQ(host().VARCPTGEN("AXE:Debug", "No", "No", "C\xd1", 0), "");
    EXPECT_EQ(host().VARCPTGEN("AXE:TOPE_DESDE", "No", "No", "C\xd1", std::nullopt), "");
    EXPECT_EQ(host().VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C2", 0), "S");
    ASSERT_EQ(host().journal().params.size(), 4u);
    EXPECT_EQ(host().journal().params[0].conceptCode, "C\xd1");
    EXPECT_EQ(host().journal().params[2].fifth, std::nullopt);
    // A table that cannot be read is a failure, not "no parameter".
    db().exec("DROP TABLE CPT");
    EXPECT_THROW(host().VARCPTGEN("AXE:MNJ_TOPE", "No", "No", "C3", 0), DatabaseFailure);
    EXPECT_TRUE(host().journal().failed());
}

// What a validation reads first comes in the round trip of its BEGIN, and
// every answer read ahead is the one the host would have read then: the
// type's concept's parameters only under the code the rules ask with.
TEST_F(PgHostTest, WhatIsReadAheadAnswersAsTheReadsItSpares) {
    db().exec(
        "INSERT INTO EMP VALUES('E1','20200101','M','A','Ana');"
        "INSERT INTO AXT VALUES('01','C1','uno'),('02','C2','dos'),('03','C3 ','tres'),('04','C€','cuatro');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C2','AXE:MNJ_TOPE','S'),('C3','AXE:MNJ_TOPE','N'),"
        "('C3 ','AXE:MNJ_TOPE','S'),('C€','AXE:MNJ_TOPE','S'),('C?','AXE:MNJ_TOPE','P');"
        "INSERT INTO HSL VALUES('E1','20250101',1000),('E1','20260101',2000);"
        "INSERT INTO AXE_VIGENCIA(TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO) VALUES"
        "('CPT','C1','AXE:MNJ_TOPE','S','2026-06-01','2026-01-01T00:00:00Z')");
    struct Read {
        int emp, axt, otherType, noType;
        std::string param, otherConcept, otherParam;
        double salary;
        bool operator==(const Read&) const = default;
    };
    auto readAll = [&](PostgresHost& h, const std::string& type) {
        Read r;
        h.buffers().AXE.F_INI.day = static_cast<int32_t>(dayNumber(2026, 7, 1));
        h.buffers().EMP.EMPLEADO = "E1";
        r.emp = h.fetch(File::EMP);
        h.buffers().AXT.AUXILIO = type;
        r.axt = h.fetch(File::AXT);
        const std::string code(h.buffers().AXT.CONCEPTO.trimmed());
        r.param = h.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", code, 0);
        r.salary = h.O_CNSHSL() == 0 ? h.buffers().HSL.SALARIO : -1;
        h.buffers().AXT.AUXILIO = "02";
        r.otherType = h.fetch(File::AXT);
        r.otherConcept = std::string(h.buffers().AXT.CONCEPTO.trimmed());
        r.otherParam = h.VARCPTGEN("AXE:MNJ_TOPE", "No", "No", r.otherConcept, 0);
        h.buffers().AXT.AUXILIO = "99";
        r.noType = h.fetch(File::AXT);
        return r;
    };
    for (const std::string type : {"01", "03", "04"}) {
        Read ahead, plain;
        uint64_t tripsAfterPrefetch = 0, tripsAtEnd = 0;
        {
            pg::Transaction tx(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
            PostgresHost h(db(), true);
            const uint64_t before = db().roundTrips();
            h.prefetch("E1", type);
            tripsAfterPrefetch = db().roundTrips() - before;
            ahead = readAll(h, type);
            tripsAtEnd = db().roundTrips() - before;
            EXPECT_FALSE(h.journal().failed());
        }
        {
            pg::Transaction tx(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
            PostgresHost h(db(), true);
            plain = readAll(h, type);
        }
        EXPECT_EQ(ahead, plain) << type;
        EXPECT_EQ(tripsAfterPrefetch, 1u) << type;  // BEGIN, SAVEPOINT and the reads, in one
        // Another concept's parameters (C2's) are read when asked, and so
        // are those of a type whose stored concept is not the code the
        // rules ask with ("C3 " read as "C3", "C€" as "C?").
        EXPECT_EQ(tripsAtEnd, type == "01" ? 2u : 3u) << type;
    }
}

// Once the rules read a grouping, the first concept of it whose
// parameters they ask for brings the others' in the same round trip, each
// read by its own statement: every answer is the answer without it.
TEST_F(PgHostTest, AGroupingsConceptsAreReadTogetherAndAnswerAsReadAlone) {
    db().exec(
        "INSERT INTO CAD VALUES('G1','C1'),('G1','C2'),('G1','C3 '),('G1','C5'),('G1','C2');"
        "INSERT INTO CPT VALUES('C1','AXE:TopeOtraMoneda','1'),('C2','AXE:TopeOtraMoneda','0'),"
        "('C3','AXE:TopeOtraMoneda','1'),('C4','AXE:TopeOtraMoneda','1');"
        "INSERT INTO AXE_VIGENCIA(TABLA, CLAVE, NOMBRE, VALOR, VIGENTE_DESDE, REGISTRADO) VALUES"
        "('CPT','C3','AXE:TopeOtraMoneda','0','2026-06-01','2026-01-01T00:00:00Z')");
    const std::vector<std::string> asked = {"C2", "C3", "C5", "C1", "C4"};
    auto answers = [&](bool grouping, std::vector<uint64_t>& trips) {
        pg::Transaction tx(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
        PostgresHost h(db(), true);
        h.buffers().AXE.F_INI.day = static_cast<int32_t>(dayNumber(2026, 7, 1));
        if (grouping) h.send(File::CAD, "SELECT * FROM CAD WHERE AGRUPACION = 'G1'");
        std::vector<std::string> out;
        for (const std::string& c : asked) {
            const uint64_t before = db().roundTrips();
            out.push_back(h.VARCPTGEN("AXE:TopeOtraMoneda", "No", "No", c, 0));
            trips.push_back(db().roundTrips() - before);
        }
        EXPECT_FALSE(h.journal().failed());
        tx.commit();
        return out;
    };
    std::vector<uint64_t> together, alone;
    EXPECT_EQ(answers(true, together), answers(false, alone));
    EXPECT_EQ(alone, (std::vector<uint64_t>{1, 1, 1, 1, 1}));
    // C2 brings C1, C3 (stored "C3 ") and C5 (no parameters); C4 is in no grouping.
    EXPECT_EQ(together, (std::vector<uint64_t>{1, 0, 0, 0, 1}));
}

// A text twice in one pipeline is prepared once, and the names given stay
// apart from those given later; a read-only transaction's COMMIT costs no
// wait, and the next statement runs after it.
TEST_F(PgHostTest, PipelinesAndTheEndOfAReadOnlyTransaction) {
    db().exec("INSERT INTO AXT VALUES('01','C1','uno'),('02','C2','dos')");
    const std::string byType = "SELECT CONCEPTO FROM AXT WHERE AUXILIO = $1";
    const std::vector<pg::Result> r = db().queryAll({{byType, {"01"}}, {byType, {"02"}}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text(0, 0), "C1");
    EXPECT_EQ(r[1].text(0, 0), "C2");
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM AXT WHERE AUXILIO <> $1", {"01"}).integer(0, 0), 1);
    EXPECT_EQ(db().query(byType, {"02"}).text(0, 0), "C2");
    {
        pg::Transaction tx(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
        EXPECT_EQ(db().query(byType, {"01"}).text(0, 0), "C1");
        const uint64_t before = db().roundTrips();
        tx.commit();
        EXPECT_EQ(db().roundTrips(), before);
    }
    EXPECT_TRUE(db().idle());
    EXPECT_FALSE(db().inTransaction());
    {
        pg::Transaction tx(db());
        db().exec("INSERT INTO AXT VALUES('03','C3','tres')");
        tx.commit();
    }
    {
        pg::Transaction tx(db(), "READ ONLY");
        EXPECT_EQ(db().query("SELECT COUNT(*) FROM AXT").integer(0, 0), 3);
        tx.commit();
    }
    // What follows an unawaited COMMIT is outside the transaction.
    db().exec("INSERT INTO AXT VALUES('04','C4','cuatro')");
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM AXT").integer(0, 0), 4);
    // A read-only transaction left without its COMMIT ends unawaited too.
    {
        std::optional<pg::Transaction> tx;
        tx.emplace(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
        EXPECT_EQ(db().query("SELECT COUNT(*) FROM AXT").integer(0, 0), 4);
        const uint64_t before = db().roundTrips();
        tx.reset();
        EXPECT_EQ(db().roundTrips(), before);
    }
    EXPECT_FALSE(db().inTransaction());
    EXPECT_TRUE(db().idle());
}

// A module statement runs as its shape with the literals bound: every
// text answers as it would sent as it is (rows, or its error and message),
// each shape twice with other values, one the server will not prepare
// runs as written, and the transaction stays what the text would leave.
TEST_F(PgHostTest, AStatementKeptByItsShapeAnswersAsItsText) {
    db().exec(
        "INSERT INTO AXT VALUES('01','C1','uno'),('02','C2','d''os'),('03','C3 ','tres');"
        "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE) VALUES"
        "(5,'E1','01','2026-03-01',10,'Aprobado'),(9,'E1','02','2026-05-01',20,'Aprobado')");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"SELECT * FROM AXT WHERE AXT.CONCEPTO = 'C1'", "SELECT * FROM AXT WHERE AXT.CONCEPTO = 'C3 '"},
        {"SELECT NOMBRE FROM AXT WHERE NOMBRE = 'd''os' OR AUXILIO = ''", "SELECT NOMBRE FROM AXT WHERE NOMBRE = 'x' OR AUXILIO = '01'"},
        {"SELECT COUNT(*) FROM AXE WHERE N_AUXILIO < '9' AND F_INI >= '20260101'",
         "SELECT COUNT(*) FROM AXE WHERE N_AUXILIO < '10' AND F_INI >= '20260401'"},
        {"SELECT AUXILIO FROM AXE WHERE EMPLEADO = 'E1' AND AUXILIO IN('01','02') ORDER BY 1",
         "SELECT AUXILIO FROM AXE WHERE EMPLEADO = 'E1' AND AUXILIO IN('02','07') ORDER BY 1"},
        {"SELECT 'a' || 'b', (SELECT COUNT(*) FROM AXT)", "SELECT 'c', 1"},          // no type for a parameter
        {"SELECT COUNT(*) FROM AXE WHERE N_AUXILIO < '12a'", "SELECT COUNT(*) FROM AXE WHERE F_INI < 'x'"},  // bad values
        {"SELECT COUNT(*) FROM NOPE WHERE A = '1'", "SELECT COUNT(*) FROM AXT WHERE AUXILIO = E'01'"},
    };
    const auto answer = [&](bool shaped, const std::string& sql) {
        pg::Transaction tx(db(), "ISOLATION LEVEL REPEATABLE READ READ ONLY");
        pg::Savepoint sp(db(), "t", pg::Savepoint::End::Keep);
        std::string sqlstate, message;
        const pg::Result r = shaped ? db().tryQueryShaped(sql, sqlstate, message) : db().tryQuery(sql, sqlstate, message);
        std::string out = sqlstate + "|" + message + "|";
        for (int i = 0; r.valid() && i < r.rows(); ++i) {
            for (int c = 0; c < r.columns(); ++c) out += r.text(i, c) + (r.isNull(i, c) ? "(null)" : "") + ",";
            out += ";";
        }
        // What the transaction is fit for afterwards.
        out += db().inFailedTransaction() ? "failed" : "open";
        if (db().inFailedTransaction()) sp.rollback();
        out += std::to_string(db().query("SELECT COUNT(*) FROM AXT").integer(0, 0));
        tx.commit();
        return out;
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [first, second] : texts) {
            for (const std::string& sql : {first, second}) {
                EXPECT_EQ(answer(true, sql), answer(false, sql)) << sql << " (round " << round << ")";
            }
        }
    }
    // Kept: one round trip a run, the first included.
    pg::Transaction tx(db(), "READ ONLY");
    std::string sqlstate, message;
    const uint64_t before = db().roundTrips();
    db().tryQueryShaped("SELECT * FROM AXT WHERE AUXILIO = '09' AND CONCEPTO = 'C1'", sqlstate, message);
    db().tryQueryShaped("SELECT * FROM AXT WHERE AUXILIO = '01' AND CONCEPTO = 'C1'", sqlstate, message);
    EXPECT_EQ(db().roundTrips() - before, 2u);
    tx.commit();
}

TEST_F(PgHostTest, FnsqlfmtMakesOneLiteralOfAnyLatin1Value) {
    db().exec("INSERT INTO AXT VALUES('01','C1','x')");
    for (const std::string value : {"a'b", "\\", "x\\'; DELETE FROM AXT; --", "E'\\x27'",
                                    "\xd1"
                                    "and\xfa\\"}) {
        SCOPED_TRACE(value);
        host().send(File::WDUM, "SELECT " + host().FNSQLFMT(value) + ", (SELECT COUNT(*) FROM AXT)");
        ASSERT_EQ(host().errorCode(File::WDUM), 0) << host().errorText(File::WDUM);
        ASSERT_EQ(host().next(File::WDUM), 0);
        EXPECT_EQ(host().buffers().WDUM.C1.trimmed(), value);
        EXPECT_EQ(host().buffers().WDUM.C2.trimmed(), "1");
    }
}

}  // namespace
}  // namespace axe

namespace axe::store {
namespace {

// The store on the server, through its public interface: what the audit
// keeps reads back as it was written, filtered by employee and number.
TEST(PgStore, AuditRecordsReadBackAsWritten) {
    const char* base = std::getenv("AXE_TEST_PG");
    if (base == nullptr || *base == '\0') {
        if (std::getenv("AXE_TEST_PG_REQUIRED") != nullptr) FAIL() << "AXE_TEST_PG is not set";
        GTEST_SKIP() << "no PostgreSQL server (see scripts/pg_server.sh)";
    }
    const std::string schema = "unit_store_" + std::to_string(::getpid());
    const std::string b = base;
    const std::string uri =
        b + (b.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
    initPayrollStore(uri);
    {
        auto store = openPayrollStore(uri, Access::ReadWrite, Wait(5000));
        auto unit = store->employeeUnit("E\xd1");
        AuditRecord a;
        a.when = "2026-03-15T08:30:00Z";
        a.row.employee = "E\xd1";
        a.row.auxilio = "01";
        a.row.start = static_cast<int32_t>(dayNumber(2026, 3, 15));
        a.row.amount = 300.5;
        a.row.number = "7";
        a.verdict = "stored-cut-down";
        a.number = 7;
        a.lines = {"l\xedne 1", "line 2"};
        a.working = R"({"rules":[]})";
        unit->audit(a);
        AuditRecord b2 = a;
        b2.row.employee = "E2";
        b2.row.number.clear();
        b2.number = 0;
        b2.verdict = "rejected";
        b2.lines.clear();
        b2.working.clear();
        unit->audit(b2);
        unit->commit();

        const auto all = store->snapshot()->auditRecords("", 0);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_LT(all[0].id, all[1].id);
        EXPECT_EQ(all[0].row.employee, "E\xd1");
        EXPECT_EQ(all[0].row.start, a.row.start);
        EXPECT_EQ(all[0].row.amount, 300.5);
        EXPECT_EQ(all[0].row.number, "7");
        EXPECT_EQ(all[0].number, 7);
        EXPECT_EQ(all[0].lines, a.lines);
        EXPECT_EQ(all[0].working, a.working);
        EXPECT_EQ(all[1].row.number, "");
        EXPECT_EQ(all[1].working, "");
        EXPECT_EQ(store->snapshot()->auditRecords("E2", 0).size(), 1u);
        EXPECT_EQ(store->snapshot()->auditRecords("", 7).size(), 1u);
        EXPECT_TRUE(store->snapshot()->auditRecords("E\xd1", 8).empty());
    }
    pg::Db::open(b, pg::Wait(5000)).exec("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace axe::store
