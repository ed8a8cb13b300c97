// The working shown: `--explain` under the verdict, the working kept in the
// audit, and `axe audit` reading it back. The demo payroll gives every
// outcome of every rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "agreement.h"
#include "harness.h"

namespace axe::it {
namespace {

using nlohmann::json;

// Reads the year in local time, where tm_year counts from 1900. The expected dates and windows
// below are built from it, because the demo dates its rows relative to the year in which it runs.
std::string thisYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900);
}

// A demo payroll: rows 1-4 last year's, the twelve decisions of the demo
// audited, rows 5-11 stored by it.
// On PostgreSQL a schema of its own, dropped at the end.
class Demo {
public:
    // The initialisers run in the order the fields are declared: f first, then schema, which asks
    // f for the backend, then db, which reads both. On SQLite schema stays empty and db is a file
    // in the fixture's folder, so two demos under different names do not collide.
    explicit Demo(const std::string& name = "demo.db")
        : schema(f.backend() == Backend::Postgres ? uniqueName("demo") : ""),
          db(schema.empty() ? f.path(name) : postgresSchemaUri(schema)) {
        const Result r = runTool({"demo", "--db", db});
        // Throws because GoogleTest's fatal assertions return from the current function and cannot
        // be used in a constructor. The exception ends the test before any expectation runs on a
        // half-made payroll.
        if (r.exit != 0) throw std::runtime_error("axe demo failed: " + r.err);
    }
    // An empty schema means SQLite, where there is no schema to drop. The catch-all keeps a failed
    // DROP from leaving a destructor as an exception, which would terminate the whole test
    // program.
    ~Demo() {
        if (schema.empty()) return;
        try {
            execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        } catch (...) {
            // The throwaway server goes with it.
        }
    }
    // A copy would share the schema name, and the first of the two to be destroyed would drop the
    // schema under the other.
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;
    // Must stay declared before schema and db, whose initialisers use it. As the first member it
    // is also destroyed last, after ~Demo has dropped the schema.
    Fixture f;
    // Empty on SQLite, so it doubles as the test of whether there is a schema to drop.
    std::string schema;
    std::string db;
};

// Cuts text at each occurrence of by and keeps empty parts: "a\n\nb" cut at "\n\n" gives "a" and
// "b", text without the separator comes back as one part, and a trailing separator adds an empty
// last part. The separator must not be empty, or from would never advance.
std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + by.size();
    }
}

AXE_ON_EVERY_BACKEND(Explain);
AXE_ON_EVERY_BACKEND(Audit);

// On a payroll of many employees, types, groupings and a currency, the
// room a ceiling leaves is what the cap decides: one cent more is cut down
// to it, and the room itself passes uncut; a range's bounds pass and one
// cent above the upper one does not.
AXE_ON_EVERY_BACKEND(RoomOnTheDemo);

// Asks room for each pair of employee and type, then puts amounts at and just past the answer
// through check, so the two commands are held against each other and no expected figure is written
// here. The counters at the end keep a run that skipped nearly all pairs from passing.
TEST_P(RoomOnTheDemo, AgreesWithTheCutDownForEveryEmployeeAndType) {
    Demo d;
    // A day of the current year, so that the installments the demo stored for this year weigh on
    // the ceilings.
    const std::string start = thisYear() + "-07-01";
    const auto check = [&](const std::string& employee, const std::string& auxilio, double amount) {
        // As an add would run it: past every stored number.
        const json request = {{"axe",
                               {{"EMPLEADO", employee},
                                {"AUXILIO", auxilio},
                                {"F_INI", start},
                                {"CUOTA", amount},
                                {"N_AUXILIO", "999999"}}}};
        // The amount travels as a JSON number on standard input, so a room such as 1400000.0 plus
        // one cent is not first rounded to a display format.
        return runTool({"check", "--db", d.db, "--request", "-"}, request.dump());
    };
    size_t ceilings = 0, ranges = 0;
    for (const auto& e : queryAt(d.db, "SELECT EMPLEADO FROM EMP ORDER BY 1")) {
        for (const auto& t : queryAt(d.db, "SELECT AUXILIO FROM AXT ORDER BY 1")) {
            SCOPED_TRACE(e[0] + " " + t[0]);
            const Result room = runTool(
                {"room", "--db", d.db, "--employee", e[0], "--auxilio", t[0], "--start", start, "--json"});
            // Exit 0 and exit 1 both count as an answer here; any other code stops the test, since
            // the fields read below could not be relied on.
            ASSERT_TRUE(room.exit == 0 || room.exit == 1) << room.err;
            const json& cap = room.out["cap"];
            // With something else blocking the pair the amount alone no longer decides the
            // verdict, so comparing amounts would prove nothing about the cap.
            if (!room.out["blocked_by"].is_null()) continue;
            // The room has to be a number and more than one cent. Where a ceiling is already
            // reached the row is rejected rather than cut down to zero, so such a pair would not
            // give the verdict expected below.
            if (cap["mode"] == "ceiling" && cap["room"].is_number() && cap["room"].get<double>() > 0.01) {
                ++ceilings;
                const double r = cap["room"];
                // With a room of 1,400,000.00 this asks for 1,400,000.01 and expects 1,400,000.00
                // back with the verdict cut-down. The tolerance of 1e-6 absorbs the rounding of
                // doubles yet stays far below the cent being tested.
                const Result over = check(e[0], t[0], r + 0.01);
                EXPECT_NEAR(over.out["axe"]["CUOTA"].get<double>(), r, 1e-6) << over.stdoutText;
                EXPECT_EQ(over.out["verdict"], "cut-down");
                // The same amount without the extra cent must come back as accepted, not as cut
                // down to itself: the limit belongs to the permitted side.
                const Result exact = check(e[0], t[0], r);
                EXPECT_EQ(exact.out["verdict"], "accepted") << exact.stdoutText;
                EXPECT_NEAR(exact.out["axe"]["CUOTA"].get<double>(), r, 1e-6);
            } else if (cap["mode"] == "range" && cap["lower"].is_number() && cap["upper"].is_number()) {
                ++ranges;
                // Both bounds are inclusive. Past the upper one the verdict is rejected, because a
                // range turns an amount away where a ceiling would reduce it.
                EXPECT_EQ(check(e[0], t[0], cap["lower"].get<double>()).out["verdict"], "accepted");
                EXPECT_EQ(check(e[0], t[0], cap["upper"].get<double>()).out["verdict"], "accepted");
                EXPECT_EQ(check(e[0], t[0], cap["upper"].get<double>() + 0.01).out["verdict"], "rejected");
            }
        }
    }
    // Guards against an empty pass: if the skips above swallowed nearly all pairs, the loops would
    // finish without having compared anything.
    EXPECT_GT(ceilings, 3u);
    EXPECT_GT(ranges, 0u);
}

// Reads the same twelve decisions twice, as JSON and as text, and pairs them by position. The JSON
// gives the lines and the working as data, and the matching text block must show the same figures.
TEST_P(Explain, EveryDecisionOfTheDemoKeepsAWorkingThatAgreesWithItsLines) {
    Demo d;
    // The decisions, not the approvals that follow some of them.
    const Result records = runTool({"audit", "--db", d.db, "--json", "--action", "add"});
    ASSERT_EQ(records.exit, 0) << records.err;
    // Has to be fatal, as the loop below indexes this array with the positions of the text blocks.
    ASSERT_EQ(records.out.size(), 12u);

    const Result shown = runTool({"audit", "--db", d.db, "--action", "add"});
    ASSERT_EQ(shown.exit, 0) << shown.err;
    // Records are parted by a blank line in the readable form. Getting exactly twelve parts also
    // shows that no record holds a blank line of its own, which would shift the pairing with the
    // JSON.
    const std::vector<std::string> blocks = split(shown.stdoutText, "\n\n");
    ASSERT_EQ(blocks.size(), 12u) << shown.stdoutText;

    size_t amountsSeen = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const json& record = records.out[i];
        SCOPED_TRACE(record.dump());
        ASSERT_TRUE(record["explain"].is_array());
        EXPECT_FALSE(record["explain"].empty());
        // Each disagreement is added as a failure of its own without stopping, so one run lists
        // all that is wrong with a record.
        for (const std::string& why : explainDisagreements(record)) ADD_FAILURE() << why;

        // The readable working shows the figures of the lines above it.
        const size_t at = blocks[i].find("\n  working:\n");
        // Fatal because substr would throw on npos in the next step.
        ASSERT_NE(at, std::string::npos) << blocks[i];
        // The search starts at the working. Over the whole block each amount would be found in the
        // very line it was taken from, and the check could not fail.
        const std::string working = blocks[i].substr(at);
        for (const auto& line : record["lines"]) {
            for (const std::string& amount : lineAmounts(line.get<std::string>())) {
                EXPECT_NE(working.find(amount), std::string::npos) << amount << " not in\n" << working;
                ++amountsSeen;
            }
        }
    }
    // If lineAmounts returned nothing, the inner loop would never run and the test would pass
    // unseen; the count rules that out.
    EXPECT_GT(amountsSeen, 20u);

    // The values keep their kinds: the cut-down under the grouping's ceiling.
    const json& cap = records.out[2]["explain"][0];
    EXPECT_EQ(cap["rule"], "cap");
    EXPECT_TRUE(cap["on"].is_boolean());
    EXPECT_TRUE(cap["control_year"].is_number_integer());
    // A JSON parser tells 1 from 1.0: a factor of one kept as 1 would be read back as an integer
    // and fail here. The kinds must therefore survive being written to the database as text and
    // parsed again.
    EXPECT_TRUE(cap["factor"].is_number_float());
    EXPECT_EQ(cap["window_first_day"], thisYear() + "-01-01");
    EXPECT_EQ(cap["outcome"], "cut-down");
    // The audit keeps the counted rows; last year's row is only counted.
    ASSERT_TRUE(cap["stored_rows"].is_array());
    // The position is the row's place among all rows read and is not renumbered: with one row left
    // out, the first one kept still says 2.
    EXPECT_EQ(cap["stored_rows"][0]["position"], 2);
    EXPECT_EQ(cap["stored_rows_left_out"], json({{"other-year", 1}}));
    EXPECT_NE(blocks[2].find("\n        1 de otros a\u00f1os: no se cuentan\n"), std::string::npos)
        << blocks[2];
    EXPECT_TRUE(cap["grouping_concepts"][0]["auxilio_types"].is_array());
}

// The human form without --explain is what it was before the working was
// shown, byte for byte; with it, the same followed by the working.
TEST_P(Explain, TheFlagOnlyAddsTheWorkingUnderTheVerdict) {
    // The expected texts carry dates of this year and of the year before, so they are put together
    // at run time.
    const std::string y = thisYear();
    // One command line with its exit code, its full output without the flag, and fragments to look
    // for in the working that the flag adds.
    struct Case {
        std::string command, employee, auxilio, start, amount;
        int exit;
        std::string before;                 // the output as it was
        std::vector<std::string> workings;  // lines the working must show
    };
    // In the first case employee 1001 already holds 600,000 and 1,400,000, exactly the ceiling of
    // 2,000,000, so 300,000 more makes 2,300,000 and is refused with exit 1, leaving no room to
    // cut down to. The second is accepted and becomes N 12, the number after the demo's last row,
    // 11. Its working also covers a rule that is switched off.
    const std::vector<Case> cases = {
        {"check",
         "1001",
         "02",
         y + "-06-01",
         "300000",
         1,
         "REJECTED \u2014 not stored\n"
         "  row: N 12, employee 1001, auxilio 02, start " +
             y +
             "-06-01, installment 300,000.00, state Pendiente\n"
             "  lines:\n"
             "    El Valor de la Cuota es de 300,000.00\n"
             "    El Valor Acumulado es de 2,000,000.00\n"
             "    El Valor Total de Cuotas es de 2,300,000.00 , Supera el Tope  2,000,000.00\n"
             "     Por lo tanto, no se permite la grabacion del Auxilio\n",
         {"    Tope (concepto UTI): modo techo (par\u00e1metro AXE:MNJ_TOPE = \"P\")\n",
          "        concepto EDU: tipos 01, 08\n",
          "        N 4 (Aprobado) tipo 01, inicio " + std::to_string(std::stoi(y) - 1) +
              "-02-10: no se cuenta, es del a\u00f1o " + std::to_string(std::stoi(y) - 1) + "\n",
          // The statement has no ORDER BY: the running sum depends on the
          // order the database delivers the rows in, which is its own.
          "        N 7 (Pendiente) tipo 01, inicio " + y + "-02-15: 1,400,000.00 de CUOTA, suma " +
              (currentBackend() == Backend::Sqlite ? "1,400,000.00\n" : ""),
          "      Acumulado 2,000,000.00 + cuota 300,000.00 = total 2,300,000.00\n",
          "      Acumulado 2,000,000.00 ya alcanza el tope 2,000,000.00: rechazado\n"}},
        {"add",
         "1005",
         "03",
         y + "-12-01",
         "200000",
         0,
         "ACCEPTED \u2014 stored as N 12\n"
         "  row: N 12, employee 1005, auxilio 03, start " +
             y + "-12-01, installment 200,000.00, state Pendiente\n",
         {"    Tope (concepto TRA): modo rango (par\u00e1metro AXE:MNJ_TOPE = \"S\")\n",
          "    Una vez en la vida (concepto TRA): no se aplica (par\u00e1metro AXE:MNJ_TVIDA sin valor)\n",
          "    Salario m\u00ednimo (concepto TRA): activa (par\u00e1metro AXE:MNJ_SALMIN = \"S\")\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.employee + " " + c.auxilio);
        // Two payrolls alike: an add changes the one it runs on.
        Demo plain("plain.db"), explained("explained.db");
        // Element 2 is the database path, which is replaced below for the second run; keep it in
        // that place when adding arguments.
        std::vector<std::string> args = {c.command,  "--db",      plain.db,  "--employee",
                                         c.employee, "--auxilio", c.auxilio, "--start",
                                         c.start,    "--amount",  c.amount};
        const Result before = runTool(args);
        EXPECT_EQ(before.exit, c.exit) << before.err;
        // Compares the whole output, so anything of the working leaking into the form without the
        // flag fails here.
        EXPECT_EQ(before.stdoutText, c.before);

        args[2] = explained.db;
        args.push_back("--explain");
        const Result after = runTool(args);
        EXPECT_EQ(after.exit, c.exit) << after.err;
        // Fatal because the next step cuts the text at c.before.size(), which would throw if the
        // output were shorter than that.
        ASSERT_EQ(after.stdoutText.substr(0, c.before.size()), c.before);
        const std::string working = after.stdoutText.substr(c.before.size());
        // rfind with position 0 can match only at the very start, so the working must follow the
        // earlier output directly, with nothing in between.
        EXPECT_EQ(working.rfind("  working:\n", 0), 0u) << working;
        for (const std::string& l : c.workings) EXPECT_NE(working.find(l), std::string::npos) << l << working;
    }

    // The working belongs to the row flags' form: a request is answered in
    // JSON, which always carries it.
    Fixture f;
    const Result both = runTool({"check", "--db", f.db(), "--request", "-", "--explain"}, "{}");
    EXPECT_EQ(both.exit, 2);
}

// Runs in stages on one payroll, and their order matters. The filters and the single record are
// read first from the untouched demo; then the working of N 7 is set to NULL, then the column and
// its index are dropped, and last an add has to bring them back.
TEST_P(Audit, FiltersByEmployeeAndNumberAndReadsOldRecordsWithoutWorking) {
    Demo d;
    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> verdicts;  // of the records shown, in order
    };
    // Filters narrow each other: employee 1002 with number 9 finds one record, employee 1001 with
    // number 9 finds none. The limit keeps the earliest records, as the three expected verdicts
    // are the demo's first three. A filter that matches nothing gives an empty list and exit 0,
    // not an error.
    const std::vector<Case> cases = {
        {{},
         {"stored", "stored", "stored-cut-down", "stored", "stored-cut-down", "rejected", "stored", "approve",
          "rejected", "stored", "approve", "rejected", "rejected", "rejected"}},
        {{"--action", "approve"}, {"approve", "approve"}},
        {{"--action", "add", "--limit", "3"}, {"stored", "stored", "stored-cut-down"}},
        {{"--user", "axe demo", "--action", "approve", "--since", "2000-01-01"}, {"approve", "approve"}},
        {{"--user", "someone else"}, {}},
        {{"--until", "2000-01-01"}, {}},
        {{"--employee", "1001"}, {"stored", "stored-cut-down"}},
        {{"--number", "7"}, {"stored-cut-down"}},
        {{"--employee", "1002", "--number", "9"}, {"stored-cut-down"}},
        {{"--employee", "1001", "--number", "9"}, {}},
        {{"--employee", "nobody"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"audit", "--db", d.db, "--json"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Result r = runTool(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> verdicts;
        for (const auto& record : r.out) verdicts.push_back(record["verdict"]);
        EXPECT_EQ(verdicts, c.verdicts);
    }

    // One record, readably and as JSON.
    const Result one = runTool({"audit", "--db", d.db, "--number", "7"});
    ASSERT_EQ(one.exit, 0) << one.err;
    // The row appears as it was asked for: no number yet and 1,800,000. The working explains the
    // cut: 600,000 already stored plus 1,800,000 makes 2,400,000, which is over 2,000,000 and
    // leaves 1,400,000. The first fragment starts at the tail of the timestamp, since the time of
    // the run cannot be known beforehand.
    for (const std::string& part :
         {std::string(":00  stored-cut-down as N 7  by axe demo  (add)\n"),
          "  row: N (next free), employee 1001, auxilio 01, start " + thisYear() +
              "-02-15, installment 1,800,000.00, state Pendiente\n",
          std::string("  lines:\n    El Valor de la Cuota es de 1,800,000.00\n"),
          std::string("  working:\n    Tope (concepto EDU): modo techo"),
          std::string(
              "      Total 2,400,000.00 supera el tope 2,000,000.00: quedan 1,400,000.00, cuota recortada a "
              "1,400,000.00\n")}) {
        EXPECT_NE(one.stdoutText.find(part), std::string::npos) << part << "\n" << one.stdoutText;
    }
    // Shown in the payroll office's time zone (TZ), kept in UTC.
    {
        const char* old = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        const std::string saved = old == nullptr ? "" : old;
        ::setenv("TZ", "COT5", 1);  // Bogotá, UTC-5, with no zone files needed
        const Result bogota = runTool({"audit", "--db", d.db, "--number", "7"});
        // An unset TZ and an empty one mean different things, so a variable that was absent is
        // removed again rather than set to an empty string. This happens before the expectation,
        // so later tests find the zone they started with.
        if (old == nullptr) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", saved.c_str(), 1);
        }
        // POSIX counts hours west of Greenwich as positive in TZ, so COT5 has to appear as -05:00.
        EXPECT_NE(bogota.stdoutText.find("-05:00  stored-cut-down as N 7"), std::string::npos) << bogota.stdoutText;
    }
    const Result asJson = runTool({"audit", "--db", d.db, "--number", "7", "--json"});
    // Uses at(0), which throws on an empty list, where operator[] on a constant array would be
    // undefined behaviour.
    const json record = asJson.out.at(0);
    std::vector<std::string> keys;
    // The default json type sorts object keys, so the order in which the tool wrote them can be
    // seen only by parsing its raw text again as ordered_json.
    const auto ordered = nlohmann::ordered_json::parse(asJson.stdoutText);
    for (const auto& item : ordered.at(0).items()) keys.push_back(item.key());
    // Fixes the names and the order of the keys together: a key added to the record, or moved
    // within it, has to be changed here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "when", "verdict", "number", "row", "lines", "warnings",
                                              "boxes", "errors", "explain", "working", "user", "action",
                                              "detail"}));
    EXPECT_EQ(record["user"], "axe demo");
    EXPECT_EQ(record["action"], "add");
    // The row keeps the amount requested, 1,800,000, and not the 1,400,000 that was stored after
    // the cut.
    EXPECT_EQ(record["row"]["CUOTA"], 1800000.0);
    EXPECT_EQ(record["number"], 7);
    EXPECT_EQ(record["explain"][0]["rule"], "cap");
    // An empty result is told in a sentence that names the filter, unlike the JSON form, which
    // gives an empty list.
    EXPECT_EQ(runTool({"audit", "--db", d.db, "--employee", "nobody"}).stdoutText,
              "No audit records of employee nobody.\n");

    // Records kept before the working was: none shown, nothing fails.
    execAt(d.db, "UPDATE AXE_AUDITORIA SET EXPLICACION = NULL WHERE N_AUXILIO = 7");
    // A NULL working reads as "not recorded", which differs from the "unreadable" shown for a text
    // that cannot be parsed as a working.
    EXPECT_NE(runTool({"audit", "--db", d.db, "--number", "7"}).stdoutText.find("  working: not recorded\n"),
              std::string::npos);
    execAt(d.db, "ALTER TABLE AXE_AUDITORIA DROP COLUMN EXPLICACION; DROP INDEX AXE_AUDITORIA_N_AUXILIO");
    const Result old = runTool({"audit", "--db", d.db, "--json"});
    ASSERT_EQ(old.exit, 0) << old.err;
    ASSERT_EQ(old.out.size(), 14u);  // 12 decisions, 2 approvals
    // Without the column the key is still present and holds null, so a reader of the JSON need not
    // tell two layouts apart.
    for (const auto& r : old.out) EXPECT_TRUE(r["explain"].is_null());
    // The next add brings the column back and keeps its working.
    ASSERT_EQ(runTool({"add", "--db", d.db, "--employee", "1005", "--auxilio", "03", "--start",
                       thisYear() + "-12-01", "--amount", "200000"})
                  .exit,
              0);
    const Result next = runTool({"audit", "--db", d.db, "--employee", "1005", "--json"});
    // Exactly one record also means that the demo audited no decision of employee 1005, so element
    // 0 is the add made just above.
    ASSERT_EQ(next.out.size(), 1u) << next.stdoutText;
    EXPECT_EQ(next.out[0]["explain"][0]["rule"], "cap");
    // And the index by number every add's duplicate test reads.
    EXPECT_EQ(queryAt(d.db, currentBackend() == Backend::Sqlite
                                ? "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'AXE_AUDITORIA_N_AUXILIO'"
                                : "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND "
                                  "indexname = 'axe_auditoria_n_auxilio'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

// A kept working as `axe audit` shows it: every figure as the rule used it,
// database texts with their control characters escaped, and a text that
// is not a working shown as unreadable rather than failing.
// The cases below build their payrolls in SQLite's SQL.
TEST(AuditOnSqlite, ShowsAKeptWorkingExactlyAndSafely) {
    // The fields shared by most cap workings below. Each case lays its own on top, so a case
    // spells out little more than what its expected line depends on.
    const json cap = {{"rule", "cap"},       {"concept", "C1"}, {"switch_parameter", "AXE:MNJ_TOPE"},
                      {"switch_value", "P"}, {"on", true},      {"mode", "ceiling"}};
    // Takes base by value, so the shared cap object is left unchanged; keys in more replace those
    // of the same name. The array around the result is needed because a kept working is a list of
    // rules.
    auto with = [](json base, const json& more) {
        base.update(more);
        return json::array({base}).dump();
    };
    const json installment = {
        {"installment_entered", 300.0}, {"installment", 300.0}, {"payment_percentage", 100.0}};
    // Leaving value as nullptr omits payment_percentage_value altogether. That matters for a
    // configured 0: with the text "0" it reads as configured 0, with an empty text as not set, and
    // without the key the audit can say only that it was one or the other.
    auto paid = [&](double configured, double amount = 300.0, const char* value = nullptr) {
        json j = installment;
        j["installment_entered"] = amount;
        j["installment"] = amount;
        j["payment_percentage_configured"] = configured;
        if (value != nullptr) j["payment_percentage_value"] = value;
        return j;
    };
    const json year = {{"control_year", 2026},
                       {"window_first_day", "2026-01-01"},
                       {"window_last_day", "2026-12-31"},
                       {"day_basis", 360.0},
                       {"day_count", "360"},
                       {"day_count_value", ""}};
    // The day count stays 44 in all cases and is printed only for a hire inside the year; the
    // other hires show a full year with factor 1.
    auto hired = [&](const std::string& day, bool inWindow, double factor) {
        json j = year;
        j.update(
            {{"hire_date", day}, {"hired_in_window", inWindow}, {"days_counted", 44.0}, {"factor", factor}});
        return j;
    };
    // The factor is deliberately not 44 / 360, about 0.1222, so the expected line appears only if
    // the kept figure is printed and not worked out again. 2,000,000 times the factor is
    // 246,913.57802469, shown as 246,913.58, while the factor itself keeps all its digits.
    json prorated = hired("2026-11-17", true, 0.123456789012345);
    prorated.update({{"configured_lower", 2000000.0}, {"lower_bound", 246913.57802469}});
    // 300 times 0.000251234567 is 0.0753703701. The rate must be shown with all its digits, since
    // rounding it like an amount would leave 0.00.
    json converted = paid(100);
    converted.update({{"conversion", "converted"},
                      {"installment_in_cap_currency", 0.0753703701},
                      {"cap_currency", "USD"},
                      {"payment_currency", "COP"},
                      {"rate", 0.000251234567}});
    // Puts ESC, BEL, CR and LF into the texts a cap working can carry. Literals such as "C\x1b"
    // "1" are split because a hex escape takes in as many hex digits as follow: written as one,
    // \x1b1 would be read as a single number. dump() writes these characters as JSON escapes, and
    // they become real again when the audit parses the text.
    const std::string controls = with({{"rule", "cap"},
                                       {"concept",
                                        "C\x1b"
                                        "1"},
                                       {"switch_parameter", "AXE:MNJ_TOPE"},
                                       {"switch_value", "P\x1b[8m"},
                                       {"on", true},
                                       {"mode", "ceiling"}},
                                      {{"grouped", true},
                                       {"grouping", "G\n1"},
                                       {"grouping_concepts",
                                        {{{"concept",
                                           "C\x07"
                                           "2"},
                                          {"auxilio_types", {{{"auxilio", "0\r2"}}}}}}},
                                       {"accumulates", true},
                                       {"accumulation_value", "A\x1b[8m"},
                                       {"stored_rows",
                                        {{{"auxilio", "0\x1b[8m1"},
                                          {"start_text", "2026\n0101"},
                                          {"counted", false},
                                          {"reason", "no-start-date"}}}}});
    // Going 99,999,999 days back from 2026 leaves the calendar, so there is no first day to show.
    // The readable form then falls back on the two texts that the statement compared with.
    const std::string window = json::array({{{"rule", "once_per_window"},
                                             {"concept", "C1"},
                                             {"switch_parameter", "AXE:MNJ_ANO"},
                                             {"switch_value", "S"},
                                             {"on", true},
                                             {"days", 99999999},
                                             {"window_first_day", nullptr},
                                             {"window_last_day", "2026-03-14"},
                                             {"window_empty", false},
                                             {"window_from_text", "00000000"},
                                             {"window_before_text", "20260315"}}})
                                   .dump();
    // The working is an SQL expression rather than plain text, so that the deeply nested case can
    // be built by SQLite's printf instead of a literal of 200,000 characters.
    struct Case {
        const char* what;
        std::string working;  // EXPLICACION as an SQL expression
        std::vector<std::string> shown;
    };
    // Makes an SQL string literal by doubling each single quote. Both branches of the conditional
    // are std::string because they need a common type.
    auto quoted = [](const std::string& text) {
        std::string q = "'";
        for (const char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    };
    const std::vector<Case> cases = {
        {"nested 100,000 deep",
         "printf('%.*c',100000,'[')||printf('%.*c',100000,']')",
         {"  working: unreadable (nested deeper than 64 levels)\n"}},
        {"not JSON", "'nope'", {"  working: unreadable (not JSON)\n"}},
        {"not an array", "'{}'", {"  working: unreadable (not an array)\n"}},
        {"rate", quoted(with(cap, converted)), {"(de COP, tasa 0.000251234567)\n"}},
        {"factor",
         quoted(with(cap, prorated)),
         {"Ingreso 2026-11-17: 44 d\u00edas de 360, factor 0.123456789012345\n",
          "Tope configurado 2,000,000.00 \u00d7 0.123456789012345 = 246,913.58 (AXE:TOPE_DESDE)\n"}},
        {"amount too wide",
         quoted(with(cap, paid(100, 1e30))),
         {"Cuota ##################### (porcentaje de pago 100 %)\n"}},
        {"percentage below zero",
         quoted(with(cap, paid(-5, 300, "-500"))),
         {"Cuota 300.00 (porcentaje de pago configurado -5, se usa 100 %)\n"}},
        {"percentage zero",
         quoted(with(cap, paid(0, 300, "0"))),
         {"Cuota 300.00 (porcentaje de pago configurado 0, se usa 100 %)\n"}},
        {"percentage not set",
         quoted(with(cap, paid(0, 300, ""))),
         {"Cuota 300.00 (porcentaje de pago 100 %, sin configurar)\n"}},
        {"percentage kept without its text",
         quoted(with(cap, paid(0))),
         {"Cuota 300.00 (porcentaje de pago 0 o sin configurar, se usa 100 %)\n"}},
        {"hired on the first day",
         quoted(with(cap, hired("2026-01-01", false, 1))),
         {"Ingreso 2026-01-01, desde el primer d\u00eda del a\u00f1o: a\u00f1o completo, factor 1\n"}},
        {"hired before the year",
         quoted(with(cap, hired("2025-06-01", false, 1))),
         {"Ingreso 2025-06-01, antes del a\u00f1o: a\u00f1o completo, factor 1\n"}},
        {"rows counted only",
         quoted(with(cap, {{"accumulates", true},
                           {"accumulation_value", "A"},
                           {"stored_rows", json::array()},
                           {"stored_rows_left_out", {{"other-year", 2997}}}})),
         {"Cuotas guardadas (par\u00e1metro AXE:TipoCuota = \"A\"):\n        2997 de otros a\u00f1os: no se "
          "cuentan\n"}},
        {"control characters",
         quoted(controls),
         {"Tope (concepto C\\x1b1): modo techo (par\u00e1metro AXE:MNJ_TOPE = \"P\\x1b[8m\")\n",
          "Agrupaci\u00f3n G\\n1 (AXE:AgrAuxilios):\n", "concepto C\\x072: tipos 0\\r2\n",
          "(par\u00e1metro AXE:TipoCuota = \"A\\x1b[8m\")",
          "tipo 0\\x1b[8m1, inicio \"2026\\n0101\": no se cuenta, sin fecha de inicio\n"}},
        {"window outside the calendar",
         quoted(window),
         {"Per\u00edodo de 99999999 d\u00edas (AXE:DIAS_ANO): fuera del calendario; la consulta cuenta desde "
          "\"00000000\" hasta antes de \"20260315\"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh payroll for each case, so the audit holds exactly the one record inserted next.
        Fixture f;
        // Written straight into the audit table, so the control characters in the employee, the
        // state and the warning reach the reader without passing through the add command.
        f.sql(
            "INSERT INTO "
            "AXE_AUDITORIA(FECHA,EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE,VEREDICTO,AVISOS,EXPLICACION) "
            "VALUES('x','E\x1b"
            "2','01','20260101',1,'P\nforged','stored','aviso \x1b[8mX'," +
            c.working + ")");
        const Result r = runTool({"audit", "--db", f.db()});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.stdoutText.find(", employee E\\x1b2, "), std::string::npos) << r.stdoutText;
        // A raw line feed in the state would put "forged" on a line of its own, looking like part
        // of the report.
        EXPECT_NE(r.stdoutText.find(", state P\\nforged\n"), std::string::npos) << r.stdoutText;
        EXPECT_NE(r.stdoutText.find("  warning: aviso \\x1b[8mX\n"), std::string::npos) << r.stdoutText;
        for (const std::string& part : c.shown) {
            EXPECT_NE(r.stdoutText.find(part), std::string::npos) << part << "\n" << r.stdoutText;
        }
        for (const char ch : r.stdoutText) {
            // The cast is needed where char is signed: the bytes of a UTF-8 letter such as á would
            // be negative there and count as below 0x20. The line feed is the one control
            // character let through, since it ends the report's own lines.
            const auto b = static_cast<unsigned char>(ch);
            EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7f) << "raw control " << int(b) << "\n"
                                                               << r.stdoutText;
        }
        const Result j = runTool({"audit", "--db", f.db(), "--json"});
        ASSERT_EQ(j.exit, 0) << j.err;
        ASSERT_EQ(j.out.size(), 1u);
        // The expectation follows from the case itself: a working reported as unreadable has null
        // in the JSON, and one that could be shown does not. Both forms exit with 0.
        EXPECT_EQ(j.out[0]["explain"].is_null(), c.shown[0].find("unreadable") != std::string::npos);
    }
}

// The audit keeps the rows the accumulation counted and a count of the
// others; the response shows every row it read.
TEST(AuditOnSqlite, KeepsTheCountedRowsAndACountOfTheOthers) {
    Fixture f;
    // Of the four stored rows two start in earlier years, one has no start date and one, of 50,
    // lies in 2026. The ceiling text 100000 stands for 1,000.00, so 50 plus the 300 added below
    // stays under it and the row is stored.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','M','1','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA,VLRMONEDA,ESTADOAXE) VALUES"
        "(1,'E1','01','20240105',10,0,'Aprobado'),(2,'E1','01','20250105',20,0,'Aprobado'),"
        "(3,'E1','01','',40,0,'Aprobado'),(4,'E1','01','20260105',50,0,'Aprobado')");
    const Result r = runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start",
                              "2026-03-15", "--amount", "300", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The answer to the add lists all four rows read; the audit of the same decision, read next,
    // keeps one.
    ASSERT_EQ(r.out["explain"][0]["stored_rows"].size(), 4u);

    const Result audit = runTool({"audit", "--db", f.db(), "--json"});
    ASSERT_EQ(audit.exit, 0) << audit.err;
    const json& cap = audit.out.at(0)["explain"][0];
    ASSERT_EQ(cap["stored_rows"].size(), 1u);
    EXPECT_EQ(cap["stored_rows"][0]["start"], "2026-01-05");
    // Together with the single row kept, 2 and 1 account for all four rows read, so leaving rows
    // out loses no count.
    EXPECT_EQ(cap["stored_rows_left_out"], json({{"other-year", 2}, {"no-start-date", 1}}));
    EXPECT_EQ(cap["accumulated"], 50.0);
    const auto ordered = nlohmann::ordered_json::parse(audit.stdoutText);
    std::vector<std::string> keys;
    for (const auto& item : ordered[0]["explain"][0].items()) keys.push_back(item.key());
    // Looks up the neighbour by position, which needs the ordered parse above. The fatal check
    // must come first, because the end iterator plus one may not be read.
    const auto rows = std::find(keys.begin(), keys.end(), "stored_rows");
    ASSERT_NE(rows, keys.end());
    EXPECT_EQ(*(rows + 1), "stored_rows_left_out");
}

// Lists that may be empty keep their key; a date outside 0001-01-01 ..
// 9999-12-31 is null, and the human form shows the statement's texts.
TEST(ExplainOnSqlite, EmptyListsKeepTheirKeyAndDatesOutsideTheCalendarAreNull) {
    // The number of days as stored in the parameter, and the two texts the statement then compares
    // with: from which day, and before which day.
    struct Case {
        std::string days;
        std::string fromText, beforeText;
    };
    // The first number goes so far back that the start becomes 00000000. The second is negative,
    // so going back by it moves forward, and the start stops at 99991231. The end stays at the
    // requested start date in both.
    for (const Case& c :
         {Case{"99999999", "00000000", "20260315"}, Case{"-2147483648", "99991231", "20260315"}}) {
        SCOPED_TRACE(c.days);
        Fixture f;
        // Grouping G1 holds concept C2, for which no auxilio type exists, and no installment is
        // stored. That gives the two empty lists examined below.
        f.sql(
            "INSERT INTO AXT VALUES('01','C1','Auxilio');"
            "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
            "INSERT INTO CAD VALUES('G1','C2');"
            "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
            "('C1','AXE:TipoCuota','A'),('C1','AXE:AgrAuxilios','G1'),('C1','AXE:MNJ_ANO','S'),"
            "('C1','AXE:DIAS_ANO','" +
            c.days + "')");
        const Result r = f.check(Fixture::request());
        ASSERT_TRUE(r.out.is_object()) << r.stdoutText << r.err;
        // Both point into r.out, which outlives them. They stay null until their rule is found, so
        // a missing rule fails an assertion instead of being dereferenced.
        const json* cap = nullptr;
        const json* window = nullptr;
        for (const json& rule : r.out["explain"]) {
            if (rule["rule"] == "cap") cap = &rule;
            if (rule["rule"] == "once_per_window") window = &rule;
        }
        ASSERT_NE(cap, nullptr);
        ASSERT_NE(window, nullptr);
        // The default is a null value, not an empty array, so a key that was dropped does not pass
        // for an empty list.
        EXPECT_EQ(cap->value("stored_rows", json()), json::array());
        ASSERT_EQ(cap->value("grouping_concepts", json::array()).size(), 1u);
        EXPECT_EQ((*cap)["grouping_concepts"][0].value("auxilio_types", json()), json::array());
        EXPECT_TRUE((*window)["window_first_day"].is_null()) << window->dump();
        EXPECT_EQ((*window)["window_from_text"], c.fromText);

        // Asks again through the row flags, because the readable form is given there and a JSON
        // request does not produce it.
        const Result shown = runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01",
                                      "--start", "2026-03-15", "--amount", "300", "--explain"});
        EXPECT_NE(shown.stdoutText.find("fuera del calendario; la consulta cuenta desde \"" + c.fromText +
                                        "\" hasta antes de \"" + c.beforeText + "\""),
                  std::string::npos)
            << shown.stdoutText;
        // An empty list is stated in words too, "ningún tipo" here and "ninguna" for the stored
        // installments, so a reader can tell it from a list that was not shown.
        EXPECT_NE(shown.stdoutText.find("concepto C2: ning\u00fan tipo\n"), std::string::npos)
            << shown.stdoutText;
        EXPECT_NE(shown.stdoutText.find("Cuotas guardadas (par\u00e1metro AXE:TipoCuota = \"A\"): ninguna\n"),
                  std::string::npos)
            << shown.stdoutText;
    }
}

// Texts from the database reach the human form of check only escaped: a
// currency code with ESC in the warning and the working, a start text with
// a line feed in the stored rows.
TEST(ExplainOnSqlite, DatabaseTextsShowTheirControlCharactersEscaped) {
    Fixture f;
    // The ceiling is in a currency whose code holds ESC, the payment is in COP and no exchange
    // rate is stored, which brings the currency code into the warning. The stored row's start text
    // holds a line feed and is therefore no valid date.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','M','1','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TopeOtraMoneda','1'),('C1','AXE:TopeMND_PATRON','U'||char(27)||'S'),"
        "('C1','AXE:TopeMND_PAGO','COP'),('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE(N_AUXILIO,EMPLEADO,AUXILIO,F_INI,CUOTA,VLRMONEDA,ESTADOAXE) "
        "VALUES(1,'E1','01','2026'||char(10)||'0101',5,0,'Aprobado')");
    const Result r = runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start",
                              "2026-03-15", "--amount", "300", "--explain"});
    // A missing rate produces a warning and leaves the row acceptable, so the exit code is 0.
    ASSERT_EQ(r.exit, 0) << r.err;
    // The parameter text 100000 is shown as 1,000.00, its last two digits being decimals. The
    // third fragment stops at the colon: only the escaping matters here, not the reason given for
    // the row.
    for (const std::string& part :
         {std::string("  warning: O_MULTIPLEMND: no exchange rate from COP to U\\x1bS"),
          std::string("Tope configurado 1,000.00 U\\x1bS (AXE:TOPE_DESDE)\n"),
          std::string("tipo 01, inicio \"2026\\n0101\": ")}) {
        EXPECT_NE(r.stdoutText.find(part), std::string::npos) << part << "\n" << r.stdoutText;
    }
    for (const char ch : r.stdoutText) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7f) << "raw control " << int(b) << "\n"
                                                           << r.stdoutText;
    }
}

// Separates three outcomes by exit code: 2 for an argument that cannot be used, 3 for a database
// that is not there, and 0 for an audit that is merely empty.
TEST_P(Audit, BadInputAndMissingDatabase) {
    Fixture f;
    // Numbers must be whole and above zero, so 0 and x7 are both refused. An empty or blank
    // employee is refused as well, rather than taken as no filter, which would show the records of
    // all employees.
    const struct {
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {{"audit", "--db", f.db(), "--number", "0"}, 2},
        {{"audit", "--db", f.db(), "--number", "x7"}, 2},
        {{"audit", "--db", f.db(), "--employee", "\u03a9"}, 2},
        {{"audit", "--db", f.db(), "--employee", ""}, 2},
        {{"audit", "--db", f.db(), "--employee", "  "}, 2},
        {{"audit", "--db", f.path("none.db")}, 3},
        {{"audit", "--db", f.db()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = runTool(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit != 0) {
            // A failed call leaves standard output empty, so a script reading it gets no partial
            // result, and explains itself in exactly one line on the error stream.
            EXPECT_EQ(r.stdoutText, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    // Without a filter the sentence names none, in contrast to the one for an employee without
    // records.
    EXPECT_EQ(runTool({"audit", "--db", f.db()}).stdoutText, "No audit records.\n");
}

}  // namespace
}  // namespace axe::it
