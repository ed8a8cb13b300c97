// `axe add`, `axe approve` and the row flags of `axe check` on real SQLite
// files: what is stored (the AXE buffer after the call), what is audited,
// what is refused, and several adds at once under one ceiling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

// Runs the tool as a separate process against SQLite files and checks the result from three sides:
// exit status, printed text or JSON, and the rows left in AXE and AXE_AUDITORIA. Most tests share
// one scenario, 800.00 stored under a ceiling of 1,000.00, and propose a further row that fits, is
// cut down or is refused. Across them, status 0 means stored or passed, 1 a refusal by the rules,
// 2 bad input or a conflict, and 3 a database that cannot be used. The last test starts its
// processes itself so that they overlap, and hands them this process's environment through the
// variable declared here.
extern char** environ;

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Concept C1 of type 01 with a ceiling of 1,000.00 accumulated over the
// year; E1 (hired long before) has 800.00 stored and approved.
void seedCeiling(const Fixture& f) {
    // The ceiling is written in hundredths: '100000' stands for 1,000.00. Row 1 is taken, so an
    // add without --number gets N 2, and 200.00 is what the ceiling still leaves.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');");
}

// The order of the fixed part matters to callers: the start date is element 8, which one test
// overwrites by index. Extra flags go at the end so that they do not shift it.
std::vector<std::string> addArgs(const Fixture& f, const std::string& amount,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"add", "--db",    f.db(),       "--employee", "E1",  "--auxilio",
                                     "01",  "--start", "2026-03-15", "--amount",   amount};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes as they were written.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With 0 as the last position to try, rfind can match at the front and nowhere else, so the rest
// of a long output is not searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The suites have to be introduced before the first TEST_P that names them. Room gets its own line
// further down, next to its test.
AXE_ON_EVERY_BACKEND(Add);
AXE_ON_EVERY_BACKEND(Approve);
AXE_ON_EVERY_BACKEND(CheckRowFlags);
AXE_ON_EVERY_BACKEND(AddConcurrency);

// 800 + 300 makes 1,100, which is 100 over the ceiling, so the installment drops to 200. The row
// holds the reduced amount while the audit keeps the proposed one.
TEST_P(Add, CutDownRowIsStoredWithItsCutDownAmountAndAudited) {
    Fixture f;
    seedCeiling(f);
    const Result r = runTool(addArgs(f, "300"));
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_TRUE(
        startsWith(r.stdoutText, "ACCEPTED, CUT DOWN \u2014 installment 300.00 -> 200.00, stored as N 2\n"))
        << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("\n    El Valor Acumulado es de 800.00\n"), std::string::npos)
        << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("\n    CUOTA: 300.00 -> 200.00\n"), std::string::npos) << r.stdoutText;

    // Both amount columns carry 200, not the proposed 300. The date given with dashes is stored as
    // eight digits, and without --state the row starts as Pendiente.
    EXPECT_EQ(f.query("SELECT * FROM AXE WHERE N_AUXILIO = 2"),
              (Rows{{"2", "E1", "01", "20260315", "200.0", "200.0", "0.0", "0.0", "Pendiente"}}));
    // The underscores in the LIKE pattern match one character each, so the trailing "1" confirms
    // the form of the UTC time stamp without depending on when the test runs. N_AUXILIO_PROPUESTO
    // reads as empty because no --number was given, while N_AUXILIO holds the number the row
    // received.
    const Rows audit = f.query(
        "SELECT EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO_PROPUESTO, ESTADOAXE, VEREDICTO, N_AUXILIO, "
        "LINEAS, "
        "FECHA LIKE '____-__-__T__:__:__Z' "
        "FROM AXE_AUDITORIA");
    EXPECT_EQ(audit, (Rows{{"E1", "01", "20260315", "300.0", "", "Pendiente", "stored-cut-down", "2",
                            "El Valor de la Cuota es de 300.00\nEl Valor Acumulado es de 800.00\n"
                            "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00\n"
                            " Por lo tanto, solo se permite Cuota de 200.00",
                            "1"}}));
}

// Once 800 + 200 has used up the ceiling, there is nothing to cut a further 50 down to, so it is
// refused outright.
TEST_P(Add, RejectedRowIsNotStoredButAudited) {
    Fixture f;
    seedCeiling(f);
    ASSERT_EQ(runTool(addArgs(f, "200")).exit, 0);  // fills the ceiling exactly
    const Result r = runTool(addArgs(f, "50", {"--number", "9", "--json"}));
    ASSERT_EQ(r.exit, 1) << r.err << r.stdoutText;
    ASSERT_TRUE(r.out.is_object()) << r.stdoutText;
    // A refusal has a null "stored", yet the buffer still shows the proposed number, as the text
    // "9".
    EXPECT_TRUE(r.out["stored"].is_null());
    EXPECT_EQ(r.out["numero"], 0);
    EXPECT_EQ(r.out["axe"]["N_AUXILIO"], "9");
    EXPECT_EQ(r.lines().back(), " Por lo tanto, no se permite la grabacion del Auxilio");
    EXPECT_EQ(f.query("SELECT N_AUXILIO, CUOTA FROM AXE ORDER BY 1"), (Rows{{"1", "800.0"}, {"2", "200.0"}}));
    // The two flags at the end of each audit row tell whether N_AUXILIO is null and whether the
    // refusal text was kept. They read 0, 0 for the stored add and 1, 1 for the rejected one,
    // which has a proposed number but no stored number.
    EXPECT_EQ(f.query("SELECT N_AUXILIO_PROPUESTO, CUOTA, VEREDICTO, N_AUXILIO IS NULL, "
                      "LINEAS LIKE '%no se permite la grabacion%' FROM AXE_AUDITORIA ORDER BY ID"),
              (Rows{{"", "200.0", "stored", "0", "0"}, {"9", "50.0", "rejected", "1", "1"}}));

    // The human form says it first.
    const Result human = runTool(addArgs(f, "50"));
    EXPECT_EQ(human.exit, 1);
    EXPECT_TRUE(startsWith(human.stdoutText, "REJECTED \u2014 not stored\n")) << human.stdoutText;
}

TEST_P(Add, JsonOfAStoredRowHasTheCheckShapeAndTheStoredNumber) {
    Fixture f;
    seedCeiling(f);
    const Result r = runTool(addArgs(f, "300", {"--json"}));
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> keys;
    for (const auto& item : r.out.items()) keys.push_back(item.key());
    // Sorting makes the comparison one of key sets, whatever order the JSON gives them in. A key
    // added to or dropped from the output fails here.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"axe", "boxes", "explain", "glo", "lines", "numero", "params",
                                              "statements", "stored", "verdict", "warnings", "working"}));
    EXPECT_EQ(r.out["stored"], 2);
    EXPECT_EQ(r.out["verdict"], "cut-down");
    EXPECT_EQ(r.out["axe"]["CUOTA"], 200.0);
}

// A row stored twice by mistake would count against the cap for ever:
// the same employee, type, start and installment (the one proposed, also
// when it was cut down) needs a yes. A row the rules reject stays rejected.
TEST_P(Add, ADuplicateIsRefusedUnlessConfirmed) {
    Fixture f;
    seedCeiling(f);
    // Starting from 500 instead of 800 lets the first 300 be stored whole and leaves 200. The
    // second 300 would then be cut down rather than rejected, which is the situation where the
    // duplicate question arises.
    f.sql("DELETE FROM AXE; INSERT INTO AXE VALUES(1,'E1','01','20260110',500,500,0,0,'Aprobado');");
    ASSERT_EQ(runTool(addArgs(f, "300")).exit, 0);  // 500 + 300 of 1,000
    Result r = runTool(addArgs(f, "300"));       // the same again: 200 would fit
    EXPECT_EQ(r.exit, 2) << r.stdoutText;
    EXPECT_EQ(r.err, "axe add: the same row (employee, type, start and installment) is stored as N 2; nothing "
                     "stored (confirm it with --duplicate-ok)\n");
    // Two rows are the reseeded one and the first add; the refused repeat left no third.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"2"}}));
    r = runTool(addArgs(f, "300", {"--duplicate-ok"}));  // cut down to the 200 left
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(startsWith(r.stdoutText, "ACCEPTED, CUT DOWN \u2014 installment 300.00 -> 200.00, stored as N 3\n"))
        << r.stdoutText;
    // 500 + 300 + 200 fills the ceiling. This run has no --duplicate-ok and still ends with 1
    // rather than 2, so a refusal by the rules takes precedence over the duplicate question.
    r = runTool(addArgs(f, "300"));
    EXPECT_EQ(r.exit, 1) << r.err;  // the cap is full: rejected, not a duplicate
    // The refused duplicate is audited too, so four attempts leave four audit rows although two of
    // them stored something.
    EXPECT_EQ(f.query("SELECT VEREDICTO FROM AXE_AUDITORIA ORDER BY ID"),
              (Rows{{"stored"}, {"duplicate"}, {"stored-cut-down"}, {"rejected"}}));
}

// The room a row has is what the rules decide: room + 0.01 is cut down to
// exactly the room, the room itself passes uncut; a rule that refuses any
// amount is named, with the day a window rule stops refusing.
AXE_ON_EVERY_BACKEND(Room);

TEST_P(Room, IsWhatTheRulesDecide) {
    Fixture f;
    seedCeiling(f);  // ceiling 1,000.00 for C1; E1 has 800.00
    // Each new type has its own concept with a single rule and no ceiling, so a refusal can be
    // traced to that rule alone. The approved rows 2 and 3 are what set the rules off.
    f.sql("INSERT INTO AXT VALUES('07','C7','Matrimonio'),('09','C9','Anteojos');"
          "INSERT INTO CPT VALUES('C7','AXE:MNJ_TVIDA','S'),('C9','AXE:MNJ_ANO','S'),('C9','AXE:DIAS_ANO','30');"
          "INSERT INTO AXE VALUES(2,'E1','07','20200101',0,100,0,0,'Aprobado'),"
          "(3,'E1','09','20260301',0,100,0,0,'Aprobado');");
    // No amount is passed: the command works out what would fit instead of judging a proposed
    // figure.
    const auto room = [&](const char* auxilio, const char* start) {
        return runTool({"room", "--db", f.db(), "--employee", "E1", "--auxilio", auxilio, "--start", start, "--json"});
    };
    Result r = room("01", "2026-03-15");
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(r.out["cap"]["mode"], "ceiling");
    EXPECT_EQ(r.out["cap"]["room"], 200.0);
    EXPECT_EQ(r.out["cap"]["ceiling"], 1000.0);
    EXPECT_TRUE(r.out["blocked_by"].is_null());
    const auto check = [&](const char* amount) {
        return runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-15",
                        "--amount", amount, "--json"});
    };
    // One cent over the reported room comes back as exactly 200, and the next call shows 200
    // itself passing untouched. Together they pin the reported room to what the check really
    // allows.
    EXPECT_EQ(check("200.01").out["axe"]["CUOTA"], 200.0);
    const Result exact = check("200");
    EXPECT_EQ(exact.out["axe"]["CUOTA"], 200.0);
    EXPECT_EQ(exact.out["verdict"], "accepted");

    // Once in a lifetime: an approved row refuses any amount, for ever.
    r = room("07", "2026-03-15");
    EXPECT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_EQ(r.out["blocked_by"], "once_in_a_lifetime");
    EXPECT_TRUE(r.out["until"].is_null());
    // Concept C7 has no ceiling parameters, so the cap plays no part and the lifetime rule is the
    // sole reason for the refusal.
    EXPECT_EQ(r.out["cap"]["mode"], "off");
    // Once in 30 days: refused until the approved row of 1 March leaves the window.
    r = room("09", "2026-03-15");
    EXPECT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_EQ(r.out["blocked_by"], "once_per_window");
    ASSERT_TRUE(r.out["until"].is_string()) << r.stdoutText;
    // The reported day is fed back into the command to show that it really opens the window.
    // Counting 30 days from 1 March gives 31 March, which is still refused; 1 April is the first
    // day that passes.
    const std::string until = r.out["until"];
    EXPECT_EQ(room("09", until.c_str()).exit, 0) << until;
    EXPECT_EQ(until, "2026-04-01");
    EXPECT_EQ(room("09", "2026-03-31").exit, 1);
    // The cap full: nothing fits.
    f.sql("UPDATE AXE SET CUOTA = 1000 WHERE N_AUXILIO = 1");
    r = room("01", "2026-03-15");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out["cap"]["room"], 0.0);
    EXPECT_EQ(r.out["blocked_by"], "cap");
    // An unknown employee is a mistake in the input, hence 2 instead of the 1 that a blocked row
    // gives.
    EXPECT_EQ(runTool({"room", "--db", f.db(), "--employee", "NOBODY", "--auxilio", "01"}).exit, 2);
}

// The lifetime rule compares entry numbers, so the number must be in the
// AXE buffer during the call; and only approved rows count.
TEST_P(Add, TheNumberTakesPartInTheCheckAndTheStateIsStored) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S');"
        "INSERT INTO AXE VALUES(5,'E1','01','20200101',0,100,0,0,'Aprobado');");
    // Below the approved entry 5: passes.
    Result r = runTool(addArgs(f, "10", {"--number", "3", "--state", "Aprobado"}));
    EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_TRUE(startsWith(r.stdoutText, "ACCEPTED \u2014 stored as N 3\n")) << r.stdoutText;
    // The next free number, 6, comes after both: rejected.
    r = runTool(addArgs(f, "10"));
    EXPECT_EQ(r.exit, 1) << r.err << r.stdoutText;
    // The number offered is one above the highest stored, 5, and not one of the gaps at 1, 2 or 4.
    // It is shown even though the row is rejected.
    EXPECT_NE(r.stdoutText.find("  row: N 6,"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"3", "Aprobado"}, {"5", "Aprobado"}}));
}

TEST_P(Add, NumberStoredAlreadyIsRefusedAndChangesNothingButTheAudit) {
    // The row stored under the number, proposed again, is "already stored";
    // any other row under a taken number is a conflict.
    struct Case {
        std::string start, amount, err, verdict;
    };
    // The first case repeats the date and amount of row 1, while the other two change one or both.
    // No --state is passed, so the proposal is not Aprobado as the stored row is, and it still
    // counts as the same row: the state takes no part in the comparison.
    const std::vector<Case> cases = {
        {"2026-01-10", "800", "axe add: N_AUXILIO 1 is stored already; nothing stored\n", "already-stored"},
        {"2026-03-15", "10", "axe add: N_AUXILIO 1 is stored already for another row; nothing stored\n",
         "conflict"},
        {"2026-01-10", "801", "axe add: N_AUXILIO 1 is stored already for another row; nothing stored\n",
         "conflict"},
    };
    for (const Case& c : cases) {
        // A new database for each case keeps the audit to the single attempt under test, which the
        // exact comparison at the end relies on.
        Fixture f;
        seedCeiling(f);
        std::vector<std::string> args = addArgs(f, c.amount, {"--number", "1"});
        // Element 8 is the value after --start in the list addArgs builds.
        args[8] = c.start;
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, 2) << c.verdict;
        EXPECT_TRUE(r.stdoutText.empty()) << r.stdoutText;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(f.query("SELECT * FROM AXE"),
                  (Rows{{"1", "E1", "01", "20260110", "800.0", "800.0", "0.0", "0.0", "Aprobado"}}));
        // The proposed number is kept, but N_AUXILIO reads as empty because this attempt stored
        // nothing.
        EXPECT_EQ(f.query("SELECT N_AUXILIO_PROPUESTO, VEREDICTO, N_AUXILIO FROM AXE_AUDITORIA"),
                  (Rows{{"1", c.verdict, ""}}));
    }
}

TEST_P(Add, BadInputIsStatus2WithOneLineAndTouchesNothing) {
    Fixture f;
    seedCeiling(f);
    struct Case {
        const char* what;
        std::vector<std::string> flags;  // replace the defaults of addArgs
        const char* names;               // in the error line
    };
    // The euro sign has no Latin-1 code, and "012" is a character longer than the two-character
    // codes used elsewhere. In the control character cases the error must show the character
    // escaped, as \x1b or \n, so that it can neither act on a terminal nor split the message into
    // two lines.
    const std::vector<Case> cases = {
        {"date in the wrong form", {"--start", "15/03/2026"}, "F_INI"},
        {"date that does not exist", {"--start", "2026-02-30"}, "F_INI"},
        {"amount with a comma", {"--amount", "300,50"}, "CUOTA"},
        {"amount not a number", {"--amount", "abc"}, "CUOTA"},
        {"amount infinite", {"--amount", "inf"}, "CUOTA"},
        {"no Latin-1 form", {"--employee", "E\xe2\x82\xac"}, "EMPLEADO"},
        {"code too long", {"--auxilio", "012"}, "AUXILIO"},
        {"empty employee", {"--employee", ""}, "--employee"},
        {"number not whole", {"--number", "7.5"}, "N_AUXILIO"},
        {"number zero", {"--number", "0"}, "N_AUXILIO"},
        {"number too long", {"--number", "1234567890123"}, "N_AUXILIO"},
        {"state too long", {"--state", "Pendiente de revision!"}, "ESTADOAXE"},
        {"state with ESC",
         {"--state", "Pend\x1b[8m"},
         "ESTADOAXE \"Pend\\x1b[8m\": holds a control character"},
        {"state with a line feed", {"--state", "Pend\nX"}, "ESTADOAXE \"Pend\\nX\""},
        {"employee with DEL", {"--employee", "E\x7f"}, "EMPLEADO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = addArgs(f, "300");
        // Flags come in pairs of name and value. A flag that addArgs already set has its value
        // replaced in place; one it did not set, such as --number or --state, is appended with its
        // value.
        for (size_t i = 0; i + 1 < c.flags.size(); i += 2) {
            auto it = std::find(args.begin(), args.end(), c.flags[i]);
            if (it != args.end()) {
                *(it + 1) = c.flags[i + 1];
            } else {
                args.push_back(c.flags[i]);
                args.push_back(c.flags[i + 1]);
            }
        }
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, 2) << r.stdoutText;
        EXPECT_TRUE(r.stdoutText.empty());
        // The first line feed must also be the last character, which means exactly one line. An
        // empty text would pass as well, since npos equals 0 - 1 in size_t; the search for the
        // expected name that follows rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    }
    EXPECT_EQ(runTool({"add", "--db", f.db(), "--employee", "E1"}).exit, 2);  // flags missing
    // All the cases ran against this one database, so these two counts cover every one of them.
    // Unlike a rejection, a duplicate or a conflict, malformed input leaves no audit row either.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "1");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA")[0][0], "0");

    // The arguments are well formed here and the database file is what is wanting, so the status
    // is 3 and not 2.
    const Result missing = runTool({"add", "--db", f.path("none.db"), "--employee", "E1", "--auxilio", "01",
                                    "--start", "2026-03-15", "--amount", "1"});
    EXPECT_EQ(missing.exit, 3) << missing.err;
}

TEST_P(Add, DatabaseMadeBeforeTheAuditTableTakesItOnTheFirstAdd) {
    Fixture f;
    seedCeiling(f);
    // This imitates an older database. The add must create the table itself and still record its
    // own verdict in it.
    f.sql("DROP TABLE AXE_AUDITORIA");
    const Result r = runTool(addArgs(f, "100"));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(f.query("SELECT VEREDICTO, N_AUXILIO FROM AXE_AUDITORIA"), (Rows{{"stored", "2"}}));
}

TEST_P(Approve, SetsAprobadoOnAllOrNone) {
    Fixture f;
    f.sql(
        "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE) VALUES"
        "(1,'E1','01','20260101',10,'Pendiente'),(2,'E1','01','20260201',10,'Pendiente'),"
        "(3,'E2','01','20260201',10,'Pendiente')");
    const Rows before = f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1");

    // The unknown 99 stands between two valid numbers, so approving row by row as the list is read
    // would leave row 1 changed. The comparison with the earlier rows would catch that.
    Result r = runTool({"approve", "--db", f.db(), "1", "99", "2"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "axe approve: no stored row with N_AUXILIO 99; nothing approved\n");
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"), before);
    // "-1" has to be reported as a bad entry number as well, not as an unknown flag.
    for (const char* notANumber : {"x", "-1", "0", "1.5"}) {
        r = runTool({"approve", "--db", f.db(), notANumber});
        EXPECT_EQ(r.exit, 2) << notANumber;
        EXPECT_NE(r.err.find("not an entry number"), std::string::npos) << r.err;
    }
    EXPECT_EQ(runTool({"approve", "--db", f.db()}).exit, 2);
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"), before);

    // Rows 1 and 3 belong to different employees, so one call may span them. Row 2 is not listed
    // and must stay Pendiente.
    r = runTool({"approve", "--db", f.db(), "1", "3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.stdoutText, "APPROVED \u2014 N 1, 3\n");
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"1", "Aprobado"}, {"2", "Pendiente"}, {"3", "Aprobado"}}));
}

TEST_P(CheckRowFlags, HumanFormInUtf8OrJsonAndNothingStored) {
    Fixture f;
    seedCeiling(f);
    const std::vector<std::string> row = {"check", "--db",    f.db(),       "--employee", "E1", "--auxilio",
                                          "01",    "--start", "2026-03-15", "--amount",   "300"};
    Result r = runTool(row);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(startsWith(r.stdoutText, "PASSES, CUT DOWN \u2014 installment 300.00 -> 200.00"))
        << r.stdoutText;
    // The check names the number the row would get, 2, without reserving it; the count further
    // down still finds one row.
    EXPECT_NE(r.stdoutText.find("  row: N 2,"), std::string::npos) << r.stdoutText;

    std::vector<std::string> json = row;
    json.push_back("--json");
    r = runTool(json);
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(r.out.is_object()) << r.stdoutText;
    EXPECT_EQ(r.out["axe"]["CUOTA"], 200.0);
    // The "stored" key belongs to add. Its absence is how a reader of the JSON can tell a check
    // from an add.
    EXPECT_FALSE(r.out.contains("stored"));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE")[0][0], "1");

    // The module's Latin-1 texts come out in UTF-8.
    f.sql(
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_ANO','S'),('C1','AXE:DIAS_ANO','365');"
        "UPDATE AXE SET F_INI = '20260301'");
    // The existing row now starts 14 days before the proposed one, well within the 365-day window,
    // so the same arguments go from cut down to rejected.
    r = runTool(row);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(startsWith(r.stdoutText, "REJECTED \u2014 not stored\n")) << r.stdoutText;
    // The two bytes \xc3\xb1 are the UTF-8 form of the letter that Latin-1 writes as the single
    // byte \xf1.
    EXPECT_NE(r.stdoutText.find("    El Auxilio ya se Aplico una Vez en el Ultimo A\xc3\xb1o\n"),
              std::string::npos)
        << r.stdoutText;

    // --request and the row flags exclude each other; one of them is needed.
    std::vector<std::string> both = row;
    both.insert(both.end(), {"--request", f.path("r.json")});
    EXPECT_EQ(runTool(both).exit, 2);
    EXPECT_EQ(runTool({"check", "--db", f.db(), "--employee", "E1"}).exit, 2);
}

// Eight clerks add 300.00 at once for one employee under one ceiling of
// 1,000.00 with nothing stored yet: the units must run one after another,
// so exactly three rows fit, a fourth is cut down to 100.00 and the rest
// are rejected.
TEST_P(AddConcurrency, SimultaneousAddsNeverStoreMoreThanTheCeiling) {
    Fixture f;
    seedCeiling(f);
    f.sql("DELETE FROM AXE");
    constexpr int kClerks = 8;
    std::vector<pid_t> pids;
    std::vector<std::string> errFiles;
    for (int i = 0; i < kClerks; ++i) {
        // The eight rows are identical, so without --duplicate-ok the later ones would be refused
        // as duplicates with status 2 before the ceiling was put to the test.
        std::vector<std::string> args = {AXE_TOOL_PATH, "add", "--db",    f.db(),       "--employee", "E1",
                                         "--auxilio",   "01",  "--start", "2026-03-15", "--amount",   "300",
                                         "--duplicate-ok"};
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must stay alive and unchanged
        // until the spawn has returned. The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A separate file per process keeps the messages apart, so a failure can be matched to the
        // run that caused it.
        errFiles.push_back(f.path("err-" + std::to_string(i)));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFiles.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        // posix_spawn returns the error number itself instead of setting errno, so rc is compared
        // with 0.
        const int rc = posix_spawn(&pid, AXE_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        pids.push_back(pid);
    }
    int stored = 0;
    // Waiting starts after all eight have been launched; waiting inside the first loop would run
    // them one at a time and prove nothing about overlap.
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        // A signal can interrupt waitpid before the child has ended, in which case the call is
        // simply repeated.
        while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
        }
        // The exit code has a meaning only for a process that ended by itself, so this is
        // established before it is read.
        ASSERT_TRUE(WIFEXITED(status));
        const int exit = WEXITSTATUS(status);
        // Stored and rejected are the two acceptable ends. A clerk that gave up on a locked
        // database would show another status, and its message is printed here.
        EXPECT_TRUE(exit == 0 || exit == 1) << "exit " << exit << ": " << readAll(errFiles[i]);
        EXPECT_EQ(readAll(errFiles[i]), "");
        if (exit == 0) ++stored;
    }
    const Rows total = f.query("SELECT COUNT(*), SUM(CUOTA) FROM AXE WHERE EMPLEADO = 'E1'");
    // 3 x 300 + 100 = 1,000 in four rows, whichever clerks came first.
    EXPECT_EQ(total, (Rows{{"4", "1000.0"}}));
    EXPECT_EQ(stored, 4);
    // 4 + 3 + 1 accounts for all eight clerks: each attempt left one audit row, and none was lost
    // while they competed.
    EXPECT_EQ(f.query("SELECT VEREDICTO, COUNT(*) FROM AXE_AUDITORIA GROUP BY 1 ORDER BY 1"),
              (Rows{{"rejected", "4"}, {"stored", "3"}, {"stored-cut-down", "1"}}));
}

}  // namespace
}  // namespace axe::it
