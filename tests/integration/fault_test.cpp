// Failures of the database in the middle of a check-and-store unit: nothing
// is stored half-way, the audit does not claim what did not happen, and an
// import keeps every row it committed before the failure.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Type 01 without rules; storing a row for employee BOOM fails in the
// database as a full disk would, after the checks have run.
void seedFailingStore(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO EMP VALUES('BOOM','20200101','QUIN','EMPL','Bea');");
    f.failStoresFor("BOOM");
}

AXE_ON_EVERY_BACKEND(Fault);

TEST_P(Fault, FailedStoreLeavesNoRowAndNoAuditAndExits3) {
    Fixture f;
    seedFailingStore(f);
    const Result r = runTool({"add", "--db", f.db(), "--employee", "BOOM", "--auxilio", "01", "--start",
                              "2026-03-15", "--amount", "100"});
    EXPECT_EQ(r.exit, 3) << r.stdoutText << r.err;
    EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA"), (Rows{{"0"}}));
    // The database is left usable: the next add goes through.
    EXPECT_EQ(runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-15",
                       "--amount", "100"})
                  .exit,
              0);
    EXPECT_EQ(f.query("SELECT N_AUXILIO, EMPLEADO FROM AXE"), (Rows{{"1", "E1"}}));
}

TEST_P(Fault, ImportStopsAtTheFailureAndKeepsWhatItCommitted) {
    Fixture f;
    seedFailingStore(f);
    const std::string csv = f.path("rows.csv");
    std::ofstream(csv) << "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\n"
                          "E1,01,2026-01-10,100,1\n"
                          "BOOM,01,2026-01-11,100,2\n"
                          "E1,01,2026-01-12,100,3\n";
    const Result first = runTool({"import", "--db", f.db(), csv});
    EXPECT_EQ(first.exit, 3) << first.stdoutText << first.err;
    EXPECT_NE(first.err.find("rows.csv line 3:"), std::string::npos) << first.err;  // names the input line
    EXPECT_EQ(f.query("SELECT N_AUXILIO FROM AXE"), (Rows{{"1"}}));

    // Once the cause is gone, a re-run stores the rest and nothing twice.
    f.stopFailingStores();
    const Result again = runTool({"import", "--db", f.db(), csv});
    EXPECT_EQ(again.exit, 0) << again.stdoutText << again.err;
    EXPECT_EQ(f.query("SELECT N_AUXILIO, EMPLEADO FROM AXE ORDER BY N_AUXILIO"),
              (Rows{{"1", "E1"}, {"2", "BOOM"}, {"3", "E1"}}));
}

}  // namespace
}  // namespace axe::it
