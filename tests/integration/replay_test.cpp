// axe replay: the rules run again over stored rows change nothing, and
// list exactly the rows a proposed change would decide otherwise, as
// adding each row again under it would.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

AXE_ON_EVERY_BACKEND(Replay);

// Dates come back from the table as YYYYMMDD and go to add as YYYY-MM-DD, so 20260201 becomes
// 2026-02-01. The positions are fixed, and a string shorter than six characters makes substr
// throw.
std::string isoOf(const std::string& stored) {
    return stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2);
}

// The expected list is not written by hand. Replay gives its answer first, then the change is
// really made, the rows are deleted and added again, and the two maps must agree. The replay has
// to come first because the second half destroys the rows it reads.
TEST_P(Replay, ALowerCeilingListsExactlyTheRowsAddingThemAgainWouldChange) {
    Fixture f(GetParam());
    const DemoLocation demo(f);
    const std::string& db = demo.at();
    ASSERT_EQ(runTool({"demo", "--db", db}).exit, 0);

    // Under what is in force nothing changes.
    const Result today = runTool({"replay", "--db", db, "--json"});
    ASSERT_EQ(today.exit, 0) << today.err << today.stdoutText;
    // Both checks are needed: the counts show that no replayed row changed, and the empty list
    // shows that unchanged rows are not reported.
    EXPECT_EQ(today.out["summary"]["unchanged"], today.out["summary"]["replayed"]);
    EXPECT_TRUE(today.out["rows"].empty());

    const std::string before = dumpTables(db);
    const std::string proposal = f.path("lower.json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(proposal) << R"([{"concept": "EDU", "name": "AXE:TOPE_DESDE", "value": "120000000",
                                  "from": "2026-01-01"}])";
    const Result replay = runTool({"replay", "--db", db, "--with", proposal, "--json"});
    // Exit 1 means that some row would be decided otherwise; the replay above gave 0 because none
    // would.
    ASSERT_EQ(replay.exit, 1) << replay.err << replay.stdoutText;
    EXPECT_EQ(dumpTables(db), before);  // nothing changed, not even the audit
    // Numbers are kept as text because queryAt returns text, which lets this map be compared
    // directly with the one built below.
    std::map<std::string, std::pair<std::string, double>> replayed;  // number -> verdict, installment
    for (const auto& r : replay.out["rows"])
        replayed[std::to_string(r["number"].get<int64_t>())] = {r["now"]["verdict"], r["now"]["installment"]};
    // Two empty maps would compare equal at the end and prove nothing.
    ASSERT_FALSE(replayed.empty());
    const auto& summary = replay.out["summary"];
    // Each listed row falls under exactly one of the three counts, so they add up to the length of
    // the list.
    EXPECT_EQ(summary["rejected"].get<size_t>() + summary["cut_down"].get<size_t>() +
                  summary["passing"].get<size_t>(),
              replayed.size());

    // The same change made, every row added again in the order stored.
    const auto rows = queryAt(db, "SELECT N_AUXILIO, EMPLEADO, AUXILIO, F_INI, CUOTA, ESTADOAXE FROM AXE ORDER BY N_AUXILIO");
    // A row that was cut down holds the reduced CUOTA in AXE, so the amount to ask for again is
    // taken from the audit. The pattern matches every verdict beginning with "stored"; rows
    // without such an entry fall back to their stored CUOTA.
    std::map<std::string, std::string> proposed;
    for (const auto& a : queryAt(db, "SELECT N_AUXILIO, CUOTA FROM AXE_AUDITORIA WHERE VEREDICTO LIKE 'stored%'"))
        proposed[a[0]] = a[1];
    ASSERT_EQ(runTool({"param", "set", "--db", db, "EDU", "TOPE_DESDE", "120000000", "--from", "2026-01-01"}).exit, 0);
    // The rows were read above, so they survive this. With the table empty, each row is decided
    // beside only those added before it, and its number is free to use again.
    execAt(db, "DELETE FROM AXE");
    std::map<std::string, std::pair<std::string, double>> changed;
    for (const auto& r : rows) {
        const std::string amount = proposed.count(r[0]) ? proposed[r[0]] : r[4];
        const Result add = runTool({"add", "--db", db, "--number", r[0], "--employee", r[1], "--auxilio", r[2],
                                    "--start", isoOf(r[3]), "--amount", amount, "--state", r[5], "--duplicate-ok",
                                    "--json"});
        // A rejection is a result to compare, not a failure of the test, so exit 1 passes as well
        // as 0.
        ASSERT_TRUE(add.exit == 0 || add.exit == 1) << add.err;
        // The JSON of add says "cut-down" where replay says "stored-cut-down"; the names are
        // brought together so that the maps can match.
        const std::string verdict = add.out["verdict"] == "rejected" ? "rejected"
                                    : add.out["verdict"] == "cut-down" ? "stored-cut-down"
                                                                        : "stored";
        const double installment = verdict == "rejected" ? 0 : add.out["axe"]["CUOTA"].get<double>();
        // The comparison is with the CUOTA stored before, not with the amount asked for: a row
        // asked at 800, stored at 500 and cut to 500 again is unchanged.
        const bool same = installment == std::stod(r[4]) && verdict != "rejected";
        if (!same) changed[r[0]] = {verdict, installment};
    }
    EXPECT_EQ(replayed, changed);
}

// The filters choose the rows replayed: the state, the concept, the year.
TEST_P(Replay, TheFiltersChooseTheRowsReplayed) {
    Fixture f(GetParam());
    const DemoLocation demo(f);
    const std::string& db = demo.at();
    ASSERT_EQ(runTool({"demo", "--db", db}).exit, 0);
    const std::string proposal = f.path("lower.csv");
    std::ofstream(proposal) << "concept,name,value,from\nEDU,AXE:TOPE_DESDE,120000000,2026-01-01\n";
    // The expected count comes from plain SQL, independent of the tool's own filtering. The clause
    // is appended as it is, so it must begin with a space.
    const auto count = [&](const std::string& where) {
        return std::stoul(queryAt(db, "SELECT COUNT(*) FROM AXE" + where)[0][0]);
    };
    struct Case {
        std::vector<std::string> filter;
        std::string where;
    };
    for (const Case& c : {Case{{"--state", "Aprobado"}, " WHERE ESTADOAXE = 'Aprobado'"},
                          Case{{"--concept", "TRA"}, " WHERE AUXILIO IN (SELECT AUXILIO FROM AXT WHERE CONCEPTO = 'TRA')"},
                          Case{{"--year", "2025"}, " WHERE F_INI < '20260101'"},
                          Case{{"--employee", "1001"}, " WHERE EMPLEADO = '1001'"}}) {
        std::vector<std::string> args = {"replay", "--db", db, "--with", proposal, "--json"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const Result r = runTool(args);
        ASSERT_TRUE(r.exit == 0 || r.exit == 1) << c.filter[0] << ": " << r.err;
        EXPECT_EQ(r.out["summary"]["replayed"].get<size_t>(), count(c.where)) << c.filter[0];
        // The row the lower ceiling cuts is Pendiente, of EDU, of 2026 and of 1001.
        EXPECT_EQ(r.exit, c.filter[0] == "--employee" ? 1 : 0) << c.filter[0];
    }
    // An unknown state is refused with exit 2 rather than treated as a filter that matches no
    // rows.
    EXPECT_EQ(runTool({"replay", "--db", db, "--state", "Banana"}).exit, 2);
}

// One row is replayed twice after its ceiling drops from 100000 to 50000. The plain replay applies
// the new version and cuts 800 to 500, while --as-stored ignores it because it was recorded after
// the decision.
TEST_P(Replay, ARowReplayedAsStoredLeavesOutLaterVersions) {
    Fixture f(GetParam());
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000');");
    const Result add = runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-02-01",
                                "--amount", "800"});
    ASSERT_EQ(add.exit, 0) << add.err;
    // Decided on 2 February; a back-dated change recorded after it (times
    // are kept to the second).
    f.sql("UPDATE AXE_AUDITORIA SET FECHA = '2026-02-02T10:00:00Z'");
    // The new version starts on 2026-01-01, before the row's own start of 2026-02-01, so by date
    // it applies to the row. Only the time it was recorded tells the two replays apart.
    ASSERT_EQ(runTool({"param", "set", "--db", f.db(), "C1", "TOPE_DESDE", "50000", "--from", "2026-01-01"}).exit, 0);

    const Result now = runTool({"replay", "--db", f.db(), "--number", "1"});
    EXPECT_EQ(now.exit, 1) << now.err << now.stdoutText;
    EXPECT_NE(now.stdoutText.find("now:       stored cut down to 500.00"), std::string::npos) << now.stdoutText;
    EXPECT_NE(now.stdoutText.find("It would not be decided the same."), std::string::npos);
    const Result asStored = runTool({"replay", "--db", f.db(), "--number", "1", "--as-stored"});
    EXPECT_EQ(asStored.exit, 0) << asStored.err << asStored.stdoutText;
    EXPECT_NE(asStored.stdoutText.find("It is still decided the same."), std::string::npos) << asStored.stdoutText;

    // Only number 1 exists. Bad input gives exit 2, which keeps it distinct from exit 1 for a
    // changed decision.
    const Result bad = runTool({"replay", "--db", f.db(), "--number", "9"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("no row is stored under N 9"), std::string::npos) << bad.err;
    const std::string proposal = f.path("bad.csv");
    std::ofstream(proposal) << "concept,name,value,from\nC1,AXE:MNJ_TOPE,banana,\n";
    const Result refused = runTool({"replay", "--db", f.db(), "--with", proposal});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("line 2: AXE:MNJ_TOPE takes S (range)"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace axe::it
