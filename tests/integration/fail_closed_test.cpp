// The tool fails closed: a database that cannot answer blocks the row
// instead of reading as "no row" or "rule off", tables it does not
// recognise are refused on open, and input that is not what it claims is
// refused with one clean line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using nlohmann::json;

// One line on standard error, with no raw control character in it.
void expectOneCleanErrorLine(const Result& r, const std::string& what) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end() - (r.err.empty() ? 0 : 1),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << what << ": " << r.err;
}

// Type 01 of concept C1 under a ceiling of 100.00 accumulated over the
// year, for employee E1.
void seedCeiling(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO VSY VALUES(1300000, 1500000, 1400000);"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','10000'),"
        "('C1','AXE:TipoCuota','A');");
}

std::vector<std::string> rowArgs(const std::string& command, const Fixture& f, const std::string& amount,
                                 const std::string& employee = "E1", const std::string& auxilio = "01") {
    return {command, "--db",    f.db(),       "--employee", employee, "--auxilio",
            auxilio, "--start", "2026-03-15", "--amount",   amount};
}

AXE_ON_EVERY_BACKEND(FailClosed);

TEST_P(FailClosed, ADamagedTableUnderTheHostsOwnReadsBlocksTheRow) {
    for (const std::string table : {"CPT", "AXT", "EMP", "VSY"}) {
        Fixture f;
        seedCeiling(f);
        f.damage(table);

        const Result add = runTool(rowArgs("add", f, "500"));
        EXPECT_EQ(add.exit, 3) << table << ": " << add.stdoutText << add.err;
        expectOneCleanErrorLine(add, table);
        EXPECT_NE(add.err.find(f.damagedText()), std::string::npos) << table << ": " << add.err;
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}})) << table;

        const Result check = runTool(rowArgs("check", f, "500"));
        EXPECT_EQ(check.exit, 3) << table << ": " << check.stdoutText << check.err;
        expectOneCleanErrorLine(check, table);

        json request = Fixture::request();
        request["axe"]["CUOTA"] = 500;
        const Result viaJson = f.check(request);
        EXPECT_EQ(viaJson.exit, 3) << table << ": " << viaJson.stdoutText << viaJson.err;
        EXPECT_EQ(viaJson.stdoutText, "") << table;
    }
}

TEST_P(FailClosed, ARowThatWasNotValidatedIsAuditedAsSuch) {
    Fixture f;
    seedCeiling(f);
    // A column whose every read fails, as a bad sector would fail it, but
    // in a database that still takes the audit record.
    std::string failure = "VSY: integer overflow";
    if (f.backend() == Backend::Sqlite) {
        f.sql("ALTER TABLE VSY ADD COLUMN X GENERATED ALWAYS AS (abs(-9223372036854775807 - 1)) VIRTUAL");
    } else {
        f.damage("VSY");
        failure = "VSY: division by zero";
    }
    const Result r = runTool(rowArgs("add", f, "500"));
    EXPECT_EQ(r.exit, 3) << r.stdoutText << r.err;
    EXPECT_EQ(r.err, "axe add: not validated, the database failed: " + failure + "; nothing stored\n");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    EXPECT_EQ(f.query("SELECT VEREDICTO, N_AUXILIO, ERRORES FROM AXE_AUDITORIA"),
              (Rows{{"not-validated", "", failure}}));
    const std::string shown = runTool({"audit", "--db", f.db()}).stdoutText;
    for (const std::string& part :
         {std::string(":00  not-validated  by "), std::string("  (add)\n  row: "), "  database failure: " + failure + "\n",
          std::string("  working: no rule ran\n")}) {
        EXPECT_NE(shown.find(part), std::string::npos) << part << shown;
    }

    // A damaged database may not take the record either: still one line,
    // and nothing stored.
    Fixture g;
    seedCeiling(g);
    g.damage("VSY");
    const Result damaged = runTool(rowArgs("add", g, "500"));
    EXPECT_EQ(damaged.exit, 3);
    EXPECT_EQ(damaged.err.rfind("axe add: not validated, the database failed: VSY: " + g.damagedText(), 0),
              0u)
        << damaged.err;
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
}

TEST_P(FailClosed, TablesTheToolReadsAreVerifiedOnOpen) {
    const std::vector<std::pair<std::string, std::string>> onPostgres = {
        {"DROP TABLE CPT", "table CPT is missing"},
        {"DROP TABLE AXE CASCADE; CREATE TABLE AXE(N_AUXILIO text, EMPLEADO text, AUXILIO text, F_INI date, "
         "CUOTA_PERMITIDA float8, CUOTA float8, TASAMONEDA float8, VLRMONEDA float8, ESTADOAXE text)",
         "column AXE.N_AUXILIO is text, not bigint"},
        {"DROP TABLE EMP; CREATE TABLE EMP(EMPLEADO text PRIMARY KEY, TIPO_NOM text, F_INGRESO date, "
         "CLASE_NOM text, NOMBRE text)",
         "table EMP has column TIPO_NOM where F_INGRESO belongs"},
        {"DROP TABLE TNM; CREATE TABLE TNM(TIPO_NOM text PRIMARY KEY, HORAS_SALARIO float8)",
         "table TNM has no column HORAS_DIA"},
    };
    const std::vector<std::pair<std::string, std::string>> onSqlite = {
        {"DROP TABLE CPT", "table CPT is missing"},
        {"DROP TABLE AXE; CREATE TABLE AXE(N_AUXILIO TEXT, EMPLEADO TEXT, AUXILIO TEXT, F_INI TEXT, "
         "CUOTA_PERMITIDA REAL, CUOTA REAL, TASAMONEDA REAL, VLRMONEDA REAL, ESTADOAXE TEXT)",
         "column AXE.N_AUXILIO is TEXT, not INTEGER PRIMARY KEY"},
        {"DROP TABLE EMP; CREATE TABLE EMP(EMPLEADO TEXT PRIMARY KEY, TIPO_NOM TEXT, F_INGRESO TEXT, "
         "CLASE_NOM TEXT, NOMBRE TEXT)",
         "table EMP has column TIPO_NOM where F_INGRESO belongs"},
        {"DROP TABLE TNM; CREATE TABLE TNM(TIPO_NOM TEXT PRIMARY KEY, HORAS_SALARIO REAL)",
         "table TNM has no column HORAS_DIA"},
    };
    for (const auto& [change, why] : currentBackend() == Backend::Sqlite ? onSqlite : onPostgres) {
        Fixture f;
        seedCeiling(f);
        f.sql(change);
        for (const auto& args : {rowArgs("add", f, "50"), rowArgs("check", f, "50")}) {
            const Result r = runTool(args);
            EXPECT_EQ(r.exit, 3) << change << ": " << r.stdoutText << r.err;
            expectOneCleanErrorLine(r, change);
            EXPECT_NE(r.err.find(why), std::string::npos) << change << ": " << r.err;
        }
    }
    // Columns added after the known ones are left alone.
    Fixture f;
    seedCeiling(f);
    f.sql("ALTER TABLE EMP ADD COLUMN CORREO TEXT");
    EXPECT_EQ(runTool(rowArgs("add", f, "50")).exit, 0);
}

TEST_P(FailClosed, InstallmentsOnTheCommandLineArePlainNonNegativeDecimals) {
    Fixture f;
    seedCeiling(f);
    for (const std::string amount : {"-5000", "+-3", "-0", "+3", "- 3", "1e3", "inf", "0x10", "3.", ".5"}) {
        for (const std::string command : {"add", "check"}) {
            const Result r = runTool(rowArgs(command, f, amount));
            EXPECT_EQ(r.exit, 2) << command << " " << amount << ": " << r.stdoutText << r.err;
            expectOneCleanErrorLine(r, amount);
        }
    }
    // Cents at most: a Colombian clerk's thousands point is not read as
    // a decimal point.
    for (const auto& [amount, why] : {std::pair{"150.000", "three decimals: did you mean 150000?"},
                                      std::pair{"2.500", "three decimals: did you mean 2500?"},
                                      std::pair{"0.125", "three decimals: did you mean 125?"},
                                      std::pair{"1.2345", "4 decimals, at most two"}}) {
        const Result r = runTool(rowArgs("check", f, amount));
        EXPECT_EQ(r.exit, 2) << amount << ": " << r.stdoutText << r.err;
        EXPECT_EQ(r.err, std::string("axe check: bad CUOTA \"") + amount + "\": " + why + "\n");
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    EXPECT_EQ(runTool(rowArgs("add", f, "0")).exit, 0);
    EXPECT_EQ(runTool(rowArgs("add", f, "0.50")).exit, 0);
}

TEST_P(FailClosed, JsonOfTheWrongKindIsABadRequestNamingTheField) {
    Fixture f;
    seedCeiling(f);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"axe": {"EMPLEADO": "E1", "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1e400}})",
         "out of range"},
        {R"({"axe": {"EMPLEADO": 123, "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1}})", "axe.EMPLEADO"},
        {R"({"axe": {"EMPLEADO": "E1", "AUXILIO": 1, "F_INI": "2026-03-15", "CUOTA": 1}})", "axe.AUXILIO"},
        {R"({"axe": {"EMPLEADO": "E1", "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1, "ESTADOAXE": 2}})",
         "axe.ESTADOAXE"},
    };
    for (const auto& [text, names] : cases) {
        const Result r = f.checkText(text);
        EXPECT_EQ(r.exit, 2) << text << ": " << r.err;
        expectOneCleanErrorLine(r, text);
        EXPECT_NE(r.err.find(names), std::string::npos) << text << ": " << r.err;
    }
    // An entry number may still come as a JSON number.
    json request = Fixture::request();
    request["axe"]["N_AUXILIO"] = 7;
    EXPECT_EQ(f.check(request).exit, 0);
}

TEST_P(FailClosed, ErrorLinesShowControlCharactersAsEscapes) {
    Fixture f;
    seedCeiling(f);
    const std::vector<std::vector<std::string>> cases = {
        {"param", "get", "--db", f.db(), "C1", "AXE:MNJ_TOPE\n\x1b[31mred"},
        {"param", "set", "--db", f.db(), "C\x1b[2J", "AXE:MNJ_TOPE", "S"},
        {"add", "--db", f.db(), "--employee", "E\x1b[2J", "--auxilio", "01", "--start", "2026-03-15",
         "--amount", "1"},
        {"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-15\x1b",
         "--amount", "1"},
        {"check", "--db", f.db(), "--request", f.path("no\nsuch\x1b.json")},
    };
    for (const auto& args : cases) {
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, 2) << args[0] << " " << args[1] << ": " << r.err;
        expectOneCleanErrorLine(r, args[0]);
        EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
}

TEST_P(FailClosed, AddAndCheckRefuseAnEmployeeOrTypeThatIsNotStored) {
    Fixture f;
    seedCeiling(f);
    for (const std::string command : {"add", "check"}) {
        const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
            {rowArgs(command, f, "50", "E9"), "no employee \"E9\""},
            {rowArgs(command, f, "50", "E1", "99"), "no auxilio type \"99\""},
        };
        for (const auto& [args, why] : cases) {
            const Result r = runTool(args);
            EXPECT_EQ(r.exit, 2) << command << " " << why << ": " << r.stdoutText << r.err;
            EXPECT_EQ(r.stdoutText, "") << command;
            expectOneCleanErrorLine(r, why);
            EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA"), (Rows{{"0"}}));

    // A request runs the module on the state as given: it only warns.
    json request = Fixture::request();
    request["axe"]["EMPLEADO"] = "E9";
    const Result asGiven = f.check(request);
    EXPECT_EQ(asGiven.exit, 0) << asGiven.err;
    EXPECT_NE(asGiven.out["warnings"].dump().find("no employee 'E9'"), std::string::npos) << asGiven.stdoutText;
}

// A check without an entry number is run under the number an add would
// draw: the lifetime rule counts the approved rows numbered below it.
TEST_P(FailClosed, ACheckWithoutANumberAnswersAsTheAddWould) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('07','C7','Matrimonio');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO VSY VALUES(1300000, 1500000, 1400000);"
        "INSERT INTO CPT VALUES('C7','AXE:MNJ_TVIDA','S')");
    EXPECT_EQ(runTool(rowArgs("check", f, "100", "E1", "07")).exit, 0);
    EXPECT_EQ(runTool(rowArgs("add", f, "100", "E1", "07")).exit, 0);
    ASSERT_EQ(runTool({"approve", "--db", f.db(), "1"}).exit, 0);
    const Result again = runTool(rowArgs("check", f, "100", "E1", "07"));
    EXPECT_EQ(again.exit, 1) << again.stdoutText << again.err;
    EXPECT_NE(again.stdoutText.find("El Auxilio ya se Aplico una Vez en la Vida"), std::string::npos)
        << again.stdoutText;
    EXPECT_EQ(runTool(rowArgs("add", f, "100", "E1", "07")).exit, 1);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"1"}}));
}

// Eight clerks store one number by hand for eight employees at once:
// their units hold different employees, so the database decides. One row
// is stored; every other add is the documented conflict, audited.
TEST_P(FailClosed, AddsOfOneNumberAtOnceStoreOneAndTellTheOthersItIsTaken) {
    constexpr int kClerks = 8;
    Fixture f;
    std::string seed = "INSERT INTO AXT VALUES('01','C1','x');";
    for (int i = 1; i <= kClerks; ++i) seed += "INSERT INTO EMP VALUES('E" + std::to_string(i) + "','20200101','QUIN','EMPL','x');";
    f.sql(seed);
    std::vector<std::unique_ptr<Spawned>> runs;
    for (int i = 1; i <= kClerks; ++i) {
        std::vector<std::string> args = rowArgs("add", f, "10", "E" + std::to_string(i));
        args.insert(args.end(), {"--number", "40"});
        runs.push_back(std::make_unique<Spawned>(args));
    }
    int stored = 0;
    for (auto& run : runs) {
        const Result& r = run->wait();
        if (r.exit == 0) {
            ++stored;
            continue;
        }
        EXPECT_EQ(r.exit, 2) << r.err << r.stdoutText;
        EXPECT_NE(r.err.find("N_AUXILIO 40 is stored already for another row"), std::string::npos) << r.err;
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(f.query("SELECT COUNT(*), MIN(N_AUXILIO) FROM AXE"), (Rows{{"1", "40"}}));
    EXPECT_EQ(f.query("SELECT VEREDICTO, COUNT(*) FROM AXE_AUDITORIA GROUP BY 1 ORDER BY 1"),
              (Rows{{"conflict", std::to_string(kClerks - 1)}, {"stored", "1"}}));
}

// A rule whose statement failed has not passed, whatever the module makes
// of the failure: the row is not validated on either database.
TEST_P(FailClosed, ARuleStatementThatFailsBlocksTheRow) {
    struct Case {
        std::string what;
        std::string setup;
    };
    // A grouping whose list of auxilio types outgrows its field: the
    // accumulation is sent cut at the field's length, without its ")".
    std::string manyTypes = "INSERT INTO AXT VALUES('01','C1','Auxilio')";
    for (int i = 0; i < 2200; ++i) {
        const std::string code = std::string(1, static_cast<char>('A' + i / 100)) + (i % 100 < 10 ? "0" : "") +
                                 std::to_string(i % 100);
        manyTypes += ",('" + code + "','C1','x')";
    }
    std::vector<Case> cases = {
        {"a statement cut at its length limit",
         manyTypes + ";INSERT INTO CAD VALUES('G1','C1');" +
             "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','10000'),"
             "('C1','AXE:TipoCuota','A'),('C1','AXE:AgrAuxilios','G1')"},
    };
    // A window whose first day is no date: PostgreSQL refuses the date.
    if (currentBackend() == Backend::Postgres) {
        cases.push_back({"a window statement that fails",
                         "INSERT INTO AXT VALUES('01','C1','Auxilio');"
                         "INSERT INTO CPT VALUES('C1','AXE:MNJ_ANO','S'),('C1','AXE:DIAS_ANO','99999999')"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.sql(c.setup +
              ";INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
              "INSERT INTO VSY VALUES(1300000, 1500000, 1400000)");

        const Result add = runTool(rowArgs("add", f, "50"));
        EXPECT_EQ(add.exit, 3) << add.stdoutText << add.err;
        expectOneCleanErrorLine(add, c.what);
        EXPECT_EQ(add.err.rfind("axe add: not validated, the database failed: a rule's statement failed: ", 0), 0u)
            << add.err;
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
        EXPECT_EQ(f.query("SELECT VEREDICTO FROM AXE_AUDITORIA"), (Rows{{"not-validated"}}));

        const Result check = runTool(rowArgs("check", f, "50"));
        EXPECT_EQ(check.exit, 3) << check.stdoutText << check.err;
        EXPECT_EQ(check.stdoutText, "");
        expectOneCleanErrorLine(check, c.what);

        // The module's answer is printed as it is, with the failure beside it.
        json request = Fixture::request();
        request["axe"]["CUOTA"] = 50;
        const Result asGiven = f.check(request);
        EXPECT_EQ(asGiven.exit, 3) << asGiven.stdoutText << asGiven.err;
        ASSERT_TRUE(asGiven.out.is_object()) << asGiven.stdoutText;
        EXPECT_FALSE(asGiven.out["boxes"].empty());
        EXPECT_NE(asGiven.err.find("a rule's statement failed"), std::string::npos) << asGiven.err;
    }
}

// Audit tables older than the PostgreSQL store are SQLite's alone.
// A reader of a WAL database in a folder it cannot write to cannot make
// the log's shared memory: the one line says so and names the fix, rather
// than calling a check a write. Run as a user without write access (root
// writes anywhere, so it runs the tool as nobody).
TEST(FailClosedOnSqlite, AReadOnlyFolderIsNamedWithTheFix) {
    Fixture f;
    const std::string folder = f.db().substr(0, f.db().rfind('/'));
    ::chmod(folder.c_str(), 0555);
    const std::string run = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (!run.empty() && std::system((run + "test -x " + AXE_TOOL_PATH + " -a -r " + f.db()).c_str()) != 0) {
        ::chmod(folder.c_str(), 0700);
        GTEST_SKIP() << "the user nobody cannot run " << AXE_TOOL_PATH << " or read " << f.db();
    }
    const std::string command = run + AXE_TOOL_PATH + " check --db " + f.db() +
                                " --employee E1 --auxilio 01 --start 2026-03-15 --amount 1 2>/dev/stdout";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    const int status = ::pclose(out);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(WEXITSTATUS(status), 3) << text;
    EXPECT_EQ(text, "axe check: cannot read database " + f.db() + ": it keeps a write-ahead log, and its folder " +
                        folder +
                        " is not writable, so the log's shared-memory file cannot be made beside it; make the "
                        "folder writable for this user, or copy the database (with its -wal file, if any) to a "
                        "writable folder and read the copy\n");
}

TEST(FailClosedOnSqlite, TheAuditKeepsWarningsAndAnOlderAuditTableTakesTheNewColumns) {
    Fixture f;
    seedCeiling(f);
    // An audit table as the first version made it.
    f.sql(
        "DROP TABLE AXE_AUDITORIA;"
        "CREATE TABLE AXE_AUDITORIA(ID INTEGER PRIMARY KEY, FECHA TEXT, EMPLEADO TEXT, AUXILIO TEXT, "
        "F_INI TEXT, CUOTA REAL, N_AUXILIO_PROPUESTO INTEGER, ESTADOAXE TEXT, VEREDICTO TEXT, "
        "N_AUXILIO INTEGER, LINEAS TEXT);"
        "INSERT INTO CPT VALUES('C1','AXE:TopeOtraMoneda','1'),('C1','AXE:TopeMND_PATRON','USD'),"
        "('C1','AXE:TopeMND_PAGO','COP')");
    const Result r = runTool(rowArgs("add", f, "50"));
    EXPECT_EQ(r.exit, 0) << r.stdoutText << r.err;
    const Rows audit = f.query("SELECT VEREDICTO, AVISOS, CAJAS, ERRORES FROM AXE_AUDITORIA");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0][0], "stored");
    EXPECT_EQ(audit[0][1],
              "O_MULTIPLEMND: no exchange rate from COP to USD in MNDC; the amount 50 is left "
              "unconverted");
    EXPECT_EQ(audit[0][2], "");
    EXPECT_EQ(audit[0][3], "");
}

}  // namespace
}  // namespace axe::it
