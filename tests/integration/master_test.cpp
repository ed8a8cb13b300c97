// A payroll office's master data in and out: `axe load` and `axe export`
// on both databases, and the rows the rules then read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each entry serves three ways: as the kind argument of `axe load` and `axe export`, as the stem
// of the CSV file written for it, and as the trace label when a check fails.
const std::vector<std::string> kKinds = {"employees",     "salaries", "auxilio-types", "groupings",
                                         "payroll-types", "minimums", "rates",         "params"};

// Binary mode keeps the line ends exactly as given, and the temporary stream closes at the end of
// the statement, so the tool started next reads the whole file.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The demo company on a database of its own, dropped at the end.
class Demo {
public:
    explicit Demo(const Fixture& f) {
        if (f.backend() == Backend::Sqlite) {
            db_ = f.path("demo.db");
        } else {
            // schema_ is filled on this branch alone. On SQLite it stays empty, and the destructor
            // takes that as nothing to drop.
            schema_ = uniqueName("demo");
            db_ = postgresSchemaUri(schema_);
        }
        const Result r = runTool({"demo", "--db", db_});
        // Throws because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor. The test then ends here instead of running on without demo data.
        if (r.exit != 0) throw std::runtime_error("axe demo: " + r.err);
    }
    ~Demo() {
        if (schema_.empty()) return;
        // A destructor is noexcept by default, so an exception leaving it would end the whole test
        // process. A failed drop is swallowed instead.
        try {
            execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        } catch (const std::exception&) {
        }
    }
    // A copy would drop the same schema a second time, possibly while the first object still uses
    // it.
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;
    const std::string& db() const { return db_; }

private:
    std::string db_, schema_;
};

std::string exported(const std::string& db, const std::string& kind, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"export", "--db", db, kind};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = runTool(args);
    // EXPECT rather than ASSERT, since ASSERT works only in functions returning void. A failed
    // export is recorded and its text still goes back to the caller.
    EXPECT_EQ(r.exit, 0) << kind << ": " << r.err;
    return r.stdoutText;
}

AXE_ON_EVERY_BACKEND(MasterData);

// The demo's master data exported and loaded into an empty payroll: the
// same tables (in either dialect), and the rules decide every probe row
// there as on the demo's own tables.
TEST_P(MasterData, AnExportLoadedIntoAnEmptyPayrollGivesTheSameTablesAndVerdicts) {
    Fixture f;
    // Declared after the fixture because its SQLite file lies under the fixture's path. Being
    // destroyed in reverse order, the demo goes first.
    const Demo demo(f);
    for (const std::string& kind : kKinds) {
        SCOPED_TRACE(kind);
        const std::string csv = exported(demo.db(), kind);
        const std::string file = f.path(kind + ".csv");
        writeFile(file, csv);
        const Result load = runTool({"load", "--db", f.db(), kind, file});
        EXPECT_EQ(load.exit, 0) << load.stdoutText << load.err;
        // Compared byte for byte with the demo's export, so a change in row order, number format
        // or column order between the two payrolls fails here too.
        EXPECT_EQ(exported(f.db(), kind), csv);
        // Loaded again: every line unchanged.
        const Result again = runTool({"load", "--db", f.db(), kind, file, "--json"});
        // Stops the test before the summary is indexed if the tool printed something other than a
        // JSON object.
        ASSERT_TRUE(again.out.is_object()) << again.stdoutText;
        // Compared with the number of reported lines rather than a fixed count, so the check holds
        // for every kind whatever its size.
        EXPECT_EQ(again.out["summary"]["unchanged"].get<size_t>(), again.out["lines"].size());
        EXPECT_EQ(again.out["summary"]["stored"], 0);
        EXPECT_EQ(again.out["summary"]["updated"], 0);
        // The same in es-CO, told by its header line.
        writeFile(f.path(kind + ".es.csv"), exported(demo.db(), kind, {"--dialect", "es-CO"}));
        // No dialect is passed to the load. The es-CO file comes from the demo but meets rows
        // already stored from the other dialect, so unchanged lines show that both spell the same
        // values.
        const Result es = runTool({"load", "--db", f.db(), kind, f.path(kind + ".es.csv"), "--json"});
        EXPECT_EQ(es.out["dialect"], "es-CO") << es.stdoutText;
        EXPECT_EQ(es.out["summary"]["unchanged"].get<size_t>(), es.out["lines"].size()) << es.stdoutText;
    }

    // Without the demo's stored rows, both payrolls decide alike.
    execAt(demo.db(), "DELETE FROM AXE; DELETE FROM AXE_AUDITORIA");
    // Each probe is employee, auxilio, start date and amount, read below as p[0] to p[3].
    const std::vector<std::vector<std::string>> probes = {
        {"1005", "01", "2026-06-01", "2500000"}, {"1004", "07", "2026-05-09", "1000000"},
        {"1003", "03", "2026-02-01", "180000"},  {"1002", "04", "2026-03-10", "360000"},
        {"1001", "05", "2026-04-01", "900000"},  {"1006", "02", "2026-02-15", "300000"},
        {"1007", "06", "2026-07-01", "5000000"}, {"1008", "08", "2026-08-01", "100"}};
    for (const auto& p : probes) {
        std::vector<std::string> args = {"check",  "--employee", p[0], "--auxilio", p[1],     "--start",
                                         p[2],     "--amount",   p[3], "--number",  "500", "--explain"};
        auto on = [&](const std::string& db) {
            std::vector<std::string> a = args;
            // Inserted at position 1, just after "check", so the two runs differ in nothing but
            // the database. Both also carry the same fixed number, 500.
            a.insert(a.begin() + 1, {"--db", db});
            return runTool(a);
        };
        const Result there = on(demo.db()), here = on(f.db());
        // The runs are compared with each other, not with a fixed verdict, so a probe may be
        // accepted or rejected as long as both payrolls agree, down to the explanation text.
        EXPECT_EQ(here.exit, there.exit) << p[0] << " " << p[1] << ": " << here.err << there.err;
        EXPECT_EQ(here.stdoutText, there.stdoutText) << p[0] << " " << p[1];
    }
}

TEST_P(MasterData, ALoadWithABadLineStoresNothingAndNamesTheLine) {
    Fixture f;
    const std::string file = f.path("salaries.csv");
    writeFile(file,
              "EMPLEADO,F_DESDE,SALARIO\n"
              "E1,2026-01-01,1800000.00\n"
              "E1,2026-13-01,1900000\n"  // 3: no such month
              "E2,2026-01-01,150.000\n"  // 4: three decimals
              ",2026-01-01,1\n");        // 5: no key
    const Result r = runTool({"load", "--db", f.db(), "salaries", file});
    EXPECT_EQ(r.exit, 2) << r.stdoutText << r.err;
    EXPECT_NE(r.stdoutText.find("NOT LOADED salaries (HSL)"), std::string::npos) << r.stdoutText;
    for (const char* line :
         {"salaries.csv line 3: bad F_DESDE \"2026-13-01\": not a date YYYY-MM-DD",
          "salaries.csv line 4: bad SALARIO \"150.000\": not an amount (digits, a point and two decimals at most)",
          "salaries.csv line 5: the key column EMPLEADO is empty"}) {
        // All three messages must come from the same run: the load goes on past the first bad line
        // to report the others.
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM HSL"), (Rows{{"0"}}));

    const Result skipped = runTool({"load", "--db", f.db(), "salaries", file, "--skip-bad"});
    // Still exit 2, even though the good row is stored this time, so a caller can tell that lines
    // were left out.
    EXPECT_EQ(skipped.exit, 2);
    EXPECT_EQ(f.query("SELECT EMPLEADO, F_DESDE, SALARIO FROM HSL"), (Rows{{"E1", "20260101", "1800000.0"}}));

    // An update by key names what it changes; nothing is deleted.
    writeFile(file, "SALARIO,EMPLEADO,F_DESDE\n1850000,E1,2026-01-01\n");
    const Result updated = runTool({"load", "--db", f.db(), "salaries", file});
    EXPECT_EQ(updated.exit, 0) << updated.err;
    EXPECT_NE(updated.stdoutText.find("line 2: updated SALARIO \"1800000\" \u2192 \"1850000\""), std::string::npos)
        << updated.stdoutText;
    // "wages" is not one of the kinds, and gets the same exit code as bad lines.
    EXPECT_EQ(runTool({"load", "--db", f.db(), "wages", file}).exit, 2);
}

// Typed cells: numbers and dates as such, a bold header row, frozen.
TEST_P(MasterData, AnXlsxExportHasTypedCellsAndAFrozenHeader) {
    Fixture f;
    f.sql("INSERT INTO HSL VALUES('E1','20250101',1750000.5)");
    const std::string book = f.path("salaries.xlsx");
    ASSERT_EQ(runTool({"export", "--db", f.db(), "salaries", "--format", "xlsx", "--out", book}).exit, 0);
    // An xlsx file is a zip archive of XML parts, and `unzip -p` writes one part to its output. If
    // the pipe cannot be opened the text stays empty, and the searches below fail.
    const auto unzip = [&](const std::string& part) {
        const std::string command = "unzip -p '" + book + "' " + part;
        FILE* p = ::popen(command.c_str(), "r");
        std::string text;
        char chunk[4096];
        for (size_t n; p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
        if (p != nullptr) ::pclose(p);
        return text;
    };
    const std::string sheet = unzip("xl/worksheets/sheet1.xml");
    const std::string strings = unzip("xl/sharedStrings.xml");
    EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos) << sheet;
    for (const char* text : {"EMPLEADO", "F_DESDE", "SALARIO", "E1"}) {
        // The angle brackets around the text make it match a whole element, so "E1" cannot be
        // found inside a longer string.
        EXPECT_NE(strings.find(std::string(">") + text + "<"), std::string::npos) << text;
    }
    // 2025-01-01 is day 45658 of the spreadsheet's calendar.
    EXPECT_NE(sheet.find("<v>45658</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>1750000.5</v>"), std::string::npos) << sheet;
}

}  // namespace
}  // namespace axe::it
