// The layout of a payroll database: `axe init` makes the current schema
// version in WAL mode, and a database of version 1 or 2 is brought up to it by
// the first command that writes, which says so in one line; a command
// that only reads uses it as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows indexColumns(const Fixture& f) {
    return f.query("SELECT name FROM pragma_index_info('AXE_EMPLEADO_AUXILIO') ORDER BY seqno");
}

const Rows kCovering = {{"EMPLEADO"}, {"AUXILIO"}, {"ESTADOAXE"}, {"F_INI"}, {"CUOTA"}, {"VLRMONEDA"}};
const Rows kVersion1Index = {{"EMPLEADO"}, {"AUXILIO"}, {"ESTADOAXE"}, {"F_INI"}};

void seed(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');");
}

// As a version 1 `axe init` left it: the narrower index, a rollback journal.
void makeVersion1(const Fixture& f) {
    f.sql(
        "DROP TABLE AXE_VIGENCIA;"
        "DROP INDEX AXE_EMPLEADO_AUXILIO;"
        "CREATE INDEX AXE_EMPLEADO_AUXILIO ON AXE(EMPLEADO, AUXILIO, ESTADOAXE, F_INI);"
        "PRAGMA user_version = 1; PRAGMA journal_mode = DELETE;");
}

std::vector<std::string> rowArgs(const char* command, const Fixture& f, const char* amount) {
    return {command, "--db",    f.db(),       "--employee", "E1",  "--auxilio",
            "01",    "--start", "2026-03-15", "--amount",   amount};
}

TEST(Schema, InitMakesTheCoveringIndexInWalMode) {
    Fixture f;
    EXPECT_EQ(f.query("PRAGMA user_version"), (Rows{{"3"}}));
    EXPECT_EQ(f.query("PRAGMA journal_mode"), (Rows{{"wal"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_VIGENCIA"), (Rows{{"0"}}));
    EXPECT_EQ(indexColumns(f), kCovering);
}

TEST(Schema, AVersion1DatabaseIsReadAsItIsAndUpgradedOnceByTheFirstWriter) {
    Fixture f;
    seed(f);
    makeVersion1(f);

    // Reading needs no change: the old index serves, more slowly.
    const Result check = runTool(rowArgs("check", f, "100"));
    EXPECT_EQ(check.exit, 0) << check.err << check.stdoutText;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(f.query("PRAGMA user_version"), (Rows{{"1"}}));
    EXPECT_EQ(indexColumns(f), kVersion1Index);

    const Result first = runTool(rowArgs("add", f, "100"));
    EXPECT_EQ(first.exit, 0) << first.err << first.stdoutText;
    EXPECT_EQ(first.err, "axe: " + f.db() +
                             ": payroll database brought from schema version 1 to 3 (the index "
                             "AXE_EMPLEADO_AUXILIO now covers the installments; dated values are kept in "
                             "AXE_VIGENCIA, every value stored before in force since always)\n");
    EXPECT_EQ(f.query("PRAGMA user_version"), (Rows{{"3"}}));
    EXPECT_EQ(indexColumns(f), kCovering);

    const Result second = runTool(rowArgs("add", f, "50"));
    EXPECT_EQ(second.exit, 0) << second.err << second.stdoutText;
    EXPECT_EQ(second.err, "");
    // The cap still adds up what version 1 stored: 800 + 100 + 50 of 1000.
    EXPECT_EQ(f.query("SELECT COUNT(*), SUM(CUOTA) FROM AXE"), (Rows{{"3", "950.0"}}));
    const Result over = runTool(rowArgs("add", f, "150"));
    EXPECT_EQ(f.query("SELECT SUM(CUOTA) FROM AXE"), (Rows{{"1000.0"}})) << over.stdoutText;
}

// Version 2 had no dated values: a reader uses it as it is, the first
// writer adds the table, and what was stored decides as before.
TEST(Schema, AVersion2DatabaseTakesTheDatedValuesWithItsVerdictsUnchanged) {
    Fixture f;
    seed(f);
    f.sql("DROP TABLE AXE_VIGENCIA; PRAGMA user_version = 2;");
    const Result before = runTool(rowArgs("check", f, "100000"));
    EXPECT_EQ(f.query("PRAGMA user_version"), (Rows{{"2"}}));
    const Result history = runTool({"param", "history", "--db", f.db(), "C1", "AXE:TOPE_DESDE"});
    EXPECT_EQ(history.exit, 0) << history.err;
    EXPECT_NE(history.stdoutText.find("since always"), std::string::npos) << history.stdoutText;

    // Any writer upgrades, also one whose row is refused.
    const Result add = runTool({"add", "--db", f.db(), "--employee", "E9", "--auxilio", "01", "--start",
                                "2026-03-15", "--amount", "100"});
    EXPECT_EQ(add.exit, 2) << add.err;
    EXPECT_NE(add.err.find("from schema version 2 to 3 (dated values are kept in AXE_VIGENCIA"), std::string::npos)
        << add.err;
    EXPECT_EQ(f.query("PRAGMA user_version"), (Rows{{"3"}}));
    const Result after = runTool(rowArgs("check", f, "100000"));
    EXPECT_EQ(after.exit, before.exit);
    EXPECT_EQ(after.stdoutText, before.stdoutText);
}

TEST(Schema, AVersionThisCodeDoesNotKnowIsRefused) {
    Fixture f;
    f.sql("PRAGMA user_version = 4");
    const Result r = runTool(rowArgs("check", f, "100"));
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_NE(r.err.find("not a payroll database made by axe init"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace axe::it
