// The tool itself: `axe init`, and `axe check` exit statuses, response
// shape, text conversion and statements against real SQLite files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// SQL text literal of a value, for building fixture rows by hand.
std::string q(const std::string& v) {
    // The text goes between single quotes and a quote inside it is doubled: `';` becomes `''';'`.
    // Backslashes are copied as they are, so the literal means the same value where SQL takes a
    // backslash as an ordinary character.
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Binary mode keeps the bytes as stored, so two reads can be compared to show that a file was left
// alone. A file that cannot be opened gives an empty text, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line on standard error, nothing on standard output.
void expectOneErrorLine(const Result& r) {
    EXPECT_TRUE(r.stdoutText.empty()) << r.stdoutText;
    // An empty text has no last position and size() - 1 would wrap round, so this check ends the
    // helper first. It returns from the helper only; the calling test goes on.
    ASSERT_FALSE(r.err.empty());
    // The first newline must also be the last character: in "axe: x\n", 7 characters long, both
    // sides are 6. A second line would put the first newline earlier, and a text without a newline
    // gives npos; both fail.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// --- axe init ------------------------------------------------------------

TEST(Init, CreatesTheTablesInRecordOrderAndTheMark) {
    // The fixture's constructor has already run `axe init` on a new database, so the test only
    // looks at what that left behind.
    Fixture f;
    // The order matters beyond this test: many fixtures insert with VALUES and no column list, so
    // a moved column would put their values in the wrong fields.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"AXE", "N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA_PERMITIDA,CUOTA,TASAMONEDA,VLRMONEDA,ESTADOAXE"},
        {"AXT", "AUXILIO,CONCEPTO,NOMBRE"},
        {"CAD", "AGRUPACION,CONCEPTO"},
        {"EMP", "EMPLEADO,F_INGRESO,TIPO_NOM,CLASE_NOM,NOMBRE"},
        {"HSL", "EMPLEADO,F_DESDE,SALARIO"},
        {"TNM", "TIPO_NOM,HORAS_SALARIO,HORAS_DIA"},
        {"VSY", "SALMIN_LEGAL,SALMIN_EMPRESA,SALMIN_CONVENCIONAL"},
        {"MNDC", "MONEDA_ORIGEN,MONEDA_DESTINO,TASA"},
        {"CPT", "CONCEPTO,NOMBRE,VALOR"},
    };
    for (const auto& [table, columns] : tables) {
        // The inner query sorts by cid so that the names are joined in declared order. A table
        // that is missing still gives one row, with a null that reads as an empty text, so it
        // shows in the comparison below and not in the row count.
        const auto rows = f.query("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info(" +
                                  q(table) + ") ORDER BY cid)");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], columns) << table;
    }
    // SQLite starts both numbers at 0 in a new file, so values other than 0 tell a database made
    // by `axe init` from any other one.
    EXPECT_EQ(f.query("PRAGMA user_version")[0][0], "3");
    EXPECT_NE(f.query("PRAGMA application_id")[0][0], "0");
    // The entry number is a number: "10" is higher than "9".
    f.sql("INSERT INTO AXE(N_AUXILIO) VALUES('10'); INSERT INTO AXE(N_AUXILIO) VALUES('9')");
    // The texts '9' and '10' are stored as numbers, so 9 < 10 holds and one row is counted.
    // Compared as texts, '9' sorts after '10' and the count would be 0.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE WHERE N_AUXILIO < '10'")[0][0], "1");
}

TEST(Init, RefusesAnExistingNonEmptyFileAndLeavesItUntouched) {
    Fixture f;
    const std::string text = f.path("notes.txt");
    std::ofstream(text) << "payroll notes\n";
    // Both contents are taken before the tool runs, because status 3 alone would not show that a
    // refused file was written to first.
    const std::string before = readAll(text);
    const std::string dbBefore = readAll(f.db());

    // One file is foreign and the other is a database that init itself made: running init a second
    // time is refused in the same way, so it cannot wipe a payroll.
    for (const std::string& path : {text, f.db()}) {
        Result r = runTool({"init", path});
        EXPECT_EQ(r.exit, 3) << path;
        expectOneErrorLine(r);
    }
    EXPECT_EQ(readAll(text), before);
    EXPECT_EQ(readAll(f.db()), dbBefore);

    // An existing empty file is a new database.
    const std::string empty = f.path("empty.db");
    // Opening for output and closing at once leaves a file of zero bytes, the one kind of existing
    // file that init accepts.
    std::ofstream(empty).close();
    EXPECT_EQ(runTool({"init", empty}).exit, 0);
    EXPECT_EQ(querySql(empty, "PRAGMA user_version")[0][0], "3");

    // A missing path is a usage error with status 2, apart from the status 3 of a file that was
    // refused.
    EXPECT_EQ(runTool({"init"}).exit, 2);
}

// --- axe check: exit statuses ------------------------------------------------

AXE_ON_EVERY_BACKEND(Check);

// The cases are about files on disk, so this is a plain TEST on SQLite and not one of the tests
// repeated for each backend.
TEST(CheckOnFiles, DatabaseMissingUnmarkedOrUnreadableIsStatus3AndNothingIsCreated) {
    Fixture f;
    const std::string missing = f.path("missing.db");
    const std::string plain = f.path("plain.db");
    // A sound SQLite database with a table in it, but without the mark that init sets: being
    // readable is not enough for check.
    execSql(plain, "CREATE TABLE AXT(AUXILIO TEXT, CONCEPTO TEXT)");
    const std::string text = f.path("text.db");
    std::ofstream(text) << "not a database at all, but long enough to look like a header......\n";

    const std::string request = f.path("request.json");
    // The request itself is valid, so the database is the one thing wrong; a bad request would
    // give status 2 instead.
    std::ofstream(request) << Fixture::request().dump();
    // The last location is the fixture's own folder: it exists, but it cannot be opened as a
    // database.
    for (const std::string& db : {missing, plain, text, f.path("")}) {
        Result r = runTool({"check", "--db", db, "--request", request});
        EXPECT_EQ(r.exit, 3) << db << ": " << r.err;
        expectOneErrorLine(r);
    }
    // SQLite can create a file when it opens one, so a check against a mistyped path must not
    // leave an empty database behind.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_P(Check, BadRequestOrUsageIsStatus2WithOneLine) {
    Fixture f;
    // The type 01 of the request exists, so a case cannot fail for want of it.
    f.sql("INSERT INTO AXT VALUES('01','C1','Auxilio')");
    // Starts from the valid request and sets one field, so one thing is wrong in each case. A key
    // that the row does not have is added, which is how the unknown key gets in.
    auto with = [](const std::string& key, const json& value) {
        json r = Fixture::request();
        r["axe"][key] = value;
        return r.dump();
    };
    auto without = [](const std::string& key) {
        json r = Fixture::request();
        r["axe"].erase(key);
        return r.dump();
    };
    // "2026-02-30" has the right form but names no day, so the form alone does not decide. The
    // last three cases are written out whole because the helpers above reach only inside "axe",
    // while the faulty key stands beside it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"axe\": "},
        {"not an object", "[1, 2]"},
        {"no axe", "{\"numero\": 1}"},
        {"no EMPLEADO", without("EMPLEADO")},
        {"no AUXILIO", without("AUXILIO")},
        {"no F_INI", without("F_INI")},
        {"no CUOTA", without("CUOTA")},
        {"CUOTA as text", with("CUOTA", "300")},
        {"date in the wrong form", with("F_INI", "15/03/2026")},
        {"date that does not exist", with("F_INI", "2026-02-30")},
        {"code longer than its field", with("AUXILIO", "012")},
        {"no Latin-1 form", with("EMPLEADO", "E\xe2\x82\xac")},  // the euro sign
        {"unknown key", with("CUOTAS", 1)},
        {"numero not whole",
         R"({"axe": {"EMPLEADO": "E1", "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1}, "numero": 1.5})"},
        {"glo not an object",
         R"({"axe": {"EMPLEADO": "E1", "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1}, "glo": "x"})"},
        {"emp not a text",
         R"({"axe": {"EMPLEADO": "E1", "AUXILIO": "01", "F_INI": "2026-03-15", "CUOTA": 1}, "emp": 5})"},
    };
    for (const auto& [what, text] : cases) {
        // Sent as raw text, since the first case is no JSON at all and could not be held in a json
        // value.
        Result r = f.checkText(text);
        EXPECT_EQ(r.exit, 2) << what << ": " << r.stdoutText;
        expectOneErrorLine(r);
    }
    // Usage: a missing option, a request file that cannot be read.
    EXPECT_EQ(runTool({"check", "--db", f.db()}).exit, 2);
    // A request file that cannot be read counts as usage, status 2, whereas a database that cannot
    // be opened gives 3.
    Result unreadable = runTool({"check", "--db", f.db(), "--request", f.path("none.json")});
    EXPECT_EQ(unreadable.exit, 2);
    expectOneErrorLine(unreadable);
}

TEST_P(Check, RowWithoutAuxilioTypePassesWithNoLines) {
    Fixture f;
    // The rule is switched on for concept C1, but no AXT row ties type 01 to C1. The row therefore
    // passes without a single statement, and the seeded switch shows that it is the missing type
    // that makes it pass.
    f.sql("INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S')");
    Result r = f.check(Fixture::request());
    EXPECT_EQ(r.exit, 0) << r.err;
    // The request carries no "numero"; 1 is what the response gives when it is left out.
    EXPECT_EQ(r.out["numero"], 1);
    EXPECT_TRUE(r.out["lines"].empty());
    EXPECT_TRUE(r.out["statements"].empty());
}

TEST_P(Check, RequestFromStandardInput) {
    Fixture f;
    // "-" stands for standard input. The second argument of runTool is written to a file that the
    // child gets as its descriptor 0.
    Result r = runTool({"check", "--db", f.db(), "--request", "-"}, Fixture::request().dump());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out["axe"]["EMPLEADO"], "E1");
}

// --- the response ------------------------------------------------------------

TEST_P(Check, ResponseShapeAndDefaults) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','T1','K1','Ana')");
    json req = Fixture::request();
    // Only two of the glo keys are given; further down the response must hold the others as well.
    req["glo"] = {{"ANO", "2026"}, {"MES", "03"}};
    Result r = f.check(req);
    ASSERT_EQ(r.exit, 0) << r.err;
    const json& out = r.out;

    std::vector<std::string> keys;
    // r.out keeps the keys of an object sorted by name, so the order the tool printed can be seen
    // only by parsing the raw text again into an ordered value.
    const auto ordered = nlohmann::ordered_json::parse(r.stdoutText);
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"numero", "lines", "axe", "glo", "boxes", "statements",
                                              "params", "warnings", "explain", "working", "verdict"}));
    // The working in Spanish beside the fields: a block per rule, its first line naming it.
    ASSERT_EQ(out["working"].size(), out["explain"].size());
    for (size_t i = 0; i < out["working"].size(); ++i) {
        EXPECT_EQ(out["working"][i]["rule"], out["explain"][i]["rule"]);
        ASSERT_FALSE(out["working"][i]["lines"].empty());
        // rfind with position 0 looks at the start only: it gives 0 when the line begins with two
        // spaces and npos otherwise.
        EXPECT_NE(out["working"][i]["lines"][0].get<std::string>().rfind("  ", 0), 0u);  // not indented
    }
    EXPECT_EQ(out["numero"], 1);
    EXPECT_EQ(out["verdict"], "accepted");
    EXPECT_EQ(out["axe"]["N_AUXILIO"], "7");
    EXPECT_EQ(out["axe"]["EMPLEADO"], "E1");
    EXPECT_EQ(out["axe"]["AUXILIO"], "01");
    EXPECT_EQ(out["axe"]["F_INI"], "2026-03-15");
    EXPECT_EQ(out["axe"]["CUOTA"], 300.0);
    // The request leaves out these three amounts, and they come back as 0 and not as missing keys.
    EXPECT_EQ(out["axe"]["CUOTA_PERMITIDA"], 0.0);
    EXPECT_EQ(out["axe"]["TASAMONEDA"], 0.0);
    EXPECT_EQ(out["axe"]["VLRMONEDA"], 0.0);
    for (const char* k : {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PRD"})
        EXPECT_TRUE(out["glo"].contains(k)) << k;
    EXPECT_TRUE(out["boxes"].is_array());
    EXPECT_TRUE(out["statements"].is_array());
    // An empty array, not an absent key, so a reader of the response can loop over it without
    // asking first.
    EXPECT_EQ(out["warnings"], json::array());

    // The trace switch is read first, for the concept of the AXT row on entry
    // (by default the row's own type), with the fifth argument 0.
    ASSERT_FALSE(out["params"].empty());
    // CPT is empty in this fixture, so the switch has no stored value and the answer is an empty
    // text.
    EXPECT_EQ(out["params"][0],
              (json{{"name", "AXE:Debug"}, {"concept", "C1"}, {"fifth", 0}, {"answer", ""}}));
}

TEST_P(Check, AxtAndEmpOnEntryFollowTheRequest) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Uno'); INSERT INTO AXT VALUES('02','C2','Dos');"
        "INSERT INTO CPT VALUES('C2','AXE:Debug','7')");
    // The type on entry is held as json so that a case can be a code or null.
    struct Case {
        json axt;
        std::string conceptCode;
        std::string answer;
    };
    // The row's own type stays 01 in each case, so C1 would appear if the "axt" key were ignored.
    // "02" finds its row and reads the 7 stored for C2, while null and the unknown "99" both leave
    // the concept empty.
    for (const Case& c : {Case{"02", "C2", "7"}, Case{nullptr, "", ""}, Case{"99", "", ""}}) {
        json req = Fixture::request();
        req["axt"] = c.axt;
        Result r = f.check(req);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out["params"][0]["concept"], c.conceptCode) << c.axt;
        EXPECT_EQ(r.out["params"][0]["answer"], c.answer) << c.axt;
    }
    // An unknown code is said, not only cleared.
    json req = Fixture::request();
    req["axt"] = "99";
    req["emp"] = "E9";
    // The whole array is compared, so the order counts too: the EMP warning comes before the AXT
    // one.
    EXPECT_EQ(f.check(req).out["warnings"],
              json::array({"EMP: no employee 'E9'; the EMP buffer is cleared",
                           "AXT: no auxilio type '99'; the AXT buffer is cleared"}));
}

TEST_P(Check, TextsRoundTripBetweenUtf8AndLatin1) {
    Fixture f;
    // Employee, auxilio type and concept codes with letters outside ASCII.
    f.sql(
        "INSERT INTO AXT VALUES('ñ1','CÑ','Auxilio de año');"
        "INSERT INTO CPT VALUES('CÑ','AXE:MNJ_TVIDA','S');"
        "INSERT INTO CPT VALUES('CÑ','AXE:MNJ_TOPE','€');"
        "INSERT INTO AXE VALUES(3,'Eñe','ñ1','20250101',0,100,0,0,'Aprobado')");
    json req = Fixture::request();
    req["axe"]["EMPLEADO"] = "Eñe";
    // This code is two characters but three bytes in UTF-8. A text of three characters such as
    // "012" is refused for this field, so the length has to be measured in characters and not in
    // UTF-8 bytes.
    req["axe"]["AUXILIO"] = "ñ1";
    Result r = f.check(req);
    // Stored entry 3 is approved and lower than the 7 of the request, so the lifetime rule rejects
    // with status 1. That happens only if employee, type and concept all match their stored texts
    // after conversion.
    ASSERT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_EQ(r.out["axe"]["EMPLEADO"], "Eñe");
    EXPECT_EQ(r.out["axe"]["AUXILIO"], "ñ1");
    EXPECT_EQ(r.lines(), std::vector<std::string>{"El Auxilio ya se Aplico una Vez en la Vida"});
    ASSERT_EQ(r.out["statements"].size(), 1u);
    const std::string sql = r.out["statements"][0]["sql"];
    EXPECT_NE(sql.find("AXE.EMPLEADO = 'Eñe'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("AXT.CONCEPTO = 'CÑ'"), std::string::npos) << sql;
    // A stored character with no Latin-1 form reaches the module as '?'.
    bool sawMode = false;
    // The expectation on the answer sits inside a condition, so the flag records that the
    // parameter was met; without it a response that never asked for it would pass.
    for (const auto& p : r.out["params"]) {
        EXPECT_EQ(p["concept"], "CÑ");
        if (p["name"] == "AXE:MNJ_TOPE") {
            EXPECT_EQ(p["answer"], "?");
            sawMode = true;
        }
    }
    EXPECT_TRUE(sawMode);
}

// --- statements reach the database with every value as a plain value ---------

TEST_P(Check, HostileCodesReachTheDatabaseAsPlainValues) {
    struct Case {
        std::string empleado, auxilio;
    };
    const std::vector<Case> cases = {
        {"E1' OR '1'='1", "01"},
        {"';DROP TABLE AXE;--", "';"},
        {"x' --", "--"},
        {"E1", "''"},
        {"';DELETE FROM AXE", "'"},
        // Backslashes and escape-string forms would end a literal early
        // where backslashes escape (standard_conforming_strings off).
        {"E1\\' OR 1=1 --", "\\"},
        {"E'\\x27' OR ''='", "\\'"},
        {"\\';DELETE FROM AXE", "01"},
        // Latin-1 letters.
        {"Ñandú\\", "ñ\\"},
    };
    // Spliced in unescaped, E1' OR '1'='1 would close its literal and match the approved row 1 of
    // E1, so the first check would reject. The codes with DROP and DELETE would show in the row
    // count at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.empleado + " / " + c.auxilio);
        Fixture f;
        // The type under test can itself be 01, as in the first case; then the second AXT row is a
        // duplicate, which ON CONFLICT DO NOTHING skips.
        f.sql("INSERT INTO AXT VALUES(" + q(c.auxilio) +
              ",'C1','x');"
              "INSERT INTO AXT VALUES('01','C1','y') ON CONFLICT DO NOTHING;"
              "INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S');"
              // Approved earlier rows of other employees and types: none may count.
              "INSERT INTO AXE VALUES(1,'E1','01','20250101',0,100,0,0,'Aprobado');"
              "INSERT INTO AXE VALUES(2,'E2'," +
              q(c.auxilio) + ",'20250101',0,100,0,0,'Aprobado');");
        json req = Fixture::request();
        req["axe"]["EMPLEADO"] = c.empleado;
        req["axe"]["AUXILIO"] = c.auxilio;
        // 9 is higher than the stored numbers 1 to 3, so the number keeps none of them out. Rows 1
        // and 2 must be left out by employee or type alone.
        req["axe"]["N_AUXILIO"] = "9";

        Result pass = f.check(req);
        EXPECT_EQ(pass.exit, 0) << pass.err << pass.stdoutText;
        // One statement without an error shows that the code did not break the SQL; a pass by
        // itself would not prove it.
        ASSERT_EQ(pass.out["statements"].size(), 1u);
        EXPECT_EQ(pass.out["statements"][0]["error"], 0) << pass.out["statements"][0];
        EXPECT_TRUE(pass.out["boxes"].empty());

        // The same employee and type, approved and numbered lower: counts.
        f.sql("INSERT INTO AXE VALUES(3," + q(c.empleado) + "," + q(c.auxilio) +
              ",'20250101',0,100,0,0,'Aprobado')");
        // The counterpart of the pass above, which could also come from a condition that matches
        // nothing: the same code, once stored, must be found.
        Result reject = f.check(req);
        EXPECT_EQ(reject.exit, 1) << reject.err << reject.stdoutText;
        EXPECT_EQ(reject.lines(), std::vector<std::string>{"El Auxilio ya se Aplico una Vez en la Vida"});
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "3");
    }
}

TEST_P(Check, DamagedTableUnderAPassThroughStatementShowsTheStatementErrorBox) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','x');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S')");
    // Done after the fixture rows are in place; from here on reads of AXE fail, while AXT and CPT
    // can still be read.
    f.damage("AXE");
    Result r = f.check(Fixture::request());
    // The count cannot be read, so the rule would let the row pass: the
    // module's answer is printed as it is, and the row is not validated.
    EXPECT_EQ(r.exit, 3) << r.err;
    // The message is the backend's own, so damagedText() supplies it and one expectation serves
    // both.
    EXPECT_NE(r.err.find("a rule's statement failed: " + f.damagedText()), std::string::npos) << r.err;
    ASSERT_EQ(r.out["statements"].size(), 1u);
    EXPECT_EQ(r.out["statements"][0]["file"], "WDUM");
    EXPECT_NE(r.out["statements"][0]["error"], 0);
    EXPECT_EQ(r.out["statements"][0]["error_text"], f.damagedText());
    ASSERT_EQ(r.out["boxes"].size(), 1u);
    EXPECT_EQ(
        r.out["boxes"][0],
        (json{
            {"text", "WDUM " + f.damagedText()}, {"caption", ""}, {"icon", "none"}, {"clipboard", nullptr}}));
    // No message line, just as for a row that passes: status 3 and the box are what tell the two
    // apart, so a caller must not judge by the lines alone.
    EXPECT_TRUE(r.lines().empty());
}

TEST_P(Check, DamagedGroupingTableShowsTheBoxWithCaptionAndClipboard) {
    Fixture f;
    // The limit is switched on and given an amount, and the grouping G is what makes the rule read
    // CAD, the table damaged next.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','x');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','S');"
        "INSERT INTO CPT VALUES('C1','AXE:TOPE_HASTA','100000');"
        "INSERT INTO CPT VALUES('C1','AXE:AgrAuxilios','G')");
    f.damage("CAD");
    Result r = f.check(Fixture::request());
    EXPECT_EQ(r.exit, 3) << r.err;
    const std::string sql = "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G'";
    ASSERT_EQ(r.out["boxes"].size(), 1u) << r.stdoutText;
    // The statement is compared to the character, double spaces included. The text joins
    // statement, table and error, while the clipboard holds the statement alone.
    EXPECT_EQ(r.out["boxes"][0], (json{{"text", sql + " CAD " + f.damagedText()},
                                       {"caption", "ATENCION"},
                                       {"icon", "stop"},
                                       {"clipboard", sql}}));
}

TEST_P(Check, MissingExchangeRateIsAWarningNotSilence) {
    Fixture f;
    // The other-currency mode is on with both currencies named, but MNDC stays empty, so there is
    // no rate to find.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','x');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','S');"
        "INSERT INTO CPT VALUES('C1','AXE:TOPE_HASTA','100000');"
        "INSERT INTO CPT VALUES('C1','AXE:TopeOtraMoneda','1');"
        "INSERT INTO CPT VALUES('C1','AXE:TopeMND_PATRON','USD');"
        "INSERT INTO CPT VALUES('C1','AXE:TopeMND_PAGO','COP');"
        "INSERT INTO EMP VALUES('E1','20200101','T1','K1','Ana')");
    Result r = f.check(Fixture::request());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out["warnings"], json::array({"O_MULTIPLEMND: no exchange rate from COP to USD in MNDC; "
                                              "the amount 300 is left unconverted"}));
    // The 300 of the request arrives unchanged, where a converted amount would differ, and the row
    // is still accepted with status 0.
    EXPECT_EQ(r.out["axe"]["VLRMONEDA"], 300.0);
}

TEST(CheckOnFiles, StoresNothing) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','x');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S');"
        "INSERT INTO AXE VALUES(3,'E1','01','20250101',0,100,0,0,'Aprobado')");
    // Bytes can be compared only where the database is a file, hence a plain TEST. The approved
    // entry 3 makes a rule run and reject, so the check does real work before the comparison.
    const std::string before = readAll(f.db());
    Result r = f.check(Fixture::request());
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(readAll(f.db()), before);
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "1");
}

// --- the command line -------------------------------------------------------------

// The commands that print a result print it as JSON when asked, in the
// shapes the API answers with.
TEST(CommandLine, ResultsComeAsJsonWhenAsked) {
    Fixture f;
    f.sql("INSERT INTO AXT VALUES('01','C1','x'); INSERT INTO EMP VALUES('E1','20200101','T1','K1','Ana')");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import reads it.
    std::ofstream(f.path("rows.csv")) << "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,10\n";
    const Result imported = runTool({"import", "--db", f.db(), f.path("rows.csv"), "--json"});
    EXPECT_EQ(imported.exit, 0) << imported.err;
    EXPECT_EQ(imported.out["summary"]["stored"], 1) << imported.stdoutText;
    EXPECT_EQ(imported.out["lines"][0]["verdict"], "stored");
    // The steps build on each other: the import stores the first entry, which gets number 1, this
    // approves it, and the rows listed at the end show the new state.
    EXPECT_EQ(runTool({"approve", "--db", f.db(), "1", "--json"}).out, (json{{"approved", {1}}}));
    // The name is given without the "AXE:" that other fixtures write in CPT; set and get must
    // agree on this short form.
    EXPECT_EQ(runTool({"param", "set", "--db", f.db(), "C1", "MNJ_TVIDA", "S", "--json"}).exit, 0);
    EXPECT_EQ(runTool({"param", "get", "--db", f.db(), "C1", "MNJ_TVIDA", "--json"}).out["value"], "S");
    EXPECT_EQ(runTool({"param", "list", "--db", f.db(), "C1", "--json"}).out.is_object(), true);
    const Result rows = runTool({"rows", "--db", f.db(), "--json"});
    EXPECT_EQ(rows.out["rows"][0]["ESTADOAXE"], "Aprobado") << rows.stdoutText;
    // The one row was approved above, so none is pending; the key is still there with an empty
    // array.
    EXPECT_EQ(runTool({"rows", "--db", f.db(), "--pending", "--json"}).out["rows"], json::array());
}

TEST(CommandLine, TellsItsVersionAndSuggestsWhatWasMistyped) {
    const Result version = runTool({"--version"});
    EXPECT_EQ(version.exit, 0);
    // With position 0, rfind gives 0 only when the text starts with "axe ". The version itself is
    // left open so that a new one does not break the test.
    EXPECT_EQ(version.stdoutText.rfind("axe ", 0), 0u) << version.stdoutText;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // No x.db is prepared here. The command line is judged before the database is looked at, or
    // the last case would end with the status 3 of a missing database.
    for (const Case& c : {Case{{"chek", "--db", "x.db"}, "axe: unknown command \"chek\"; did you mean \"check\"?\n"},
                          Case{{"improt"}, "axe: unknown command \"improt\"; did you mean \"import\"?\n"},
                          Case{{"check", "--db", "x.db", "--amout", "3"},
                               "axe check: The following arguments were not expected: 3 --amout; did you mean "
                               "\"--amount\"?\n"}}) {
        const Result r = runTool(c.args);
        EXPECT_EQ(r.exit, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
    const Result far = runTool({"zzzz"});
    EXPECT_EQ(far.exit, 2);
    // No command is close to "zzzz", so the list of commands takes the place of a suggestion. Only
    // its beginning is compared, which lets later names change.
    EXPECT_NE(far.err.find("unknown command \"zzzz\"; the commands: init, check"), std::string::npos) << far.err;
}

}  // namespace
}  // namespace axe::it
