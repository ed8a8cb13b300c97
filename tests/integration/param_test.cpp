// axe param on real databases: the parameters are stored under the names
// the module reads, values exactly as typed, and refused input changes
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

// Eighteen names. The list test expects seventeen of them unset after giving one a value, so a
// name added here changes that number as well.
const std::vector<std::string> kNames = {
    "AXE:Debug",          "AXE:MNJ_TOPE",         "AXE:TPCLD",          "AXE:TOPE_DESDE",
    "AXE:TOPE_HASTA",     "AXE:FactorPag",        "AXE:TopeOtraMoneda", "AXE:TopeMND_PATRON",
    "AXE:TopeMND_PAGO",   "AXE:AgrAuxilios",      "AXE:TipoCuota",      "AXE:MNJ_TVIDA",
    "AXE:MNJ_ANO",        "AXE:DIAS_ANO",         "AXE:MNJ_SALMIN",     "AXE:TP_SALMIN",
    "AXE:TP_VAL_SALARIO", "AXE:VR_TP_VAL_SALMIN",
};

// Builds `param ACTION --db DB` and then the rest, so callers give only the concept, name, value
// and options in their order.
Result param(const Fixture& f, const std::string& action, std::vector<std::string> rest) {
    std::vector<std::string> args = {"param", action, "--db", f.db()};
    args.insert(args.end(), rest.begin(), rest.end());
    return runTool(args);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps on by one character, not by the length of the match, so overlapping matches count:
    // "aa" is found twice in "aaa". For "(unset)", which cannot overlap itself, this makes no
    // difference.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

AXE_ON_EVERY_BACKEND(ParamCommand);

TEST_P(ParamCommand, ListShowsEveryCatalogueNameWithItsValueOrUnset) {
    Fixture f;
    // C1 gets one catalogue name and one from outside it, while C2 gets a different catalogue
    // name, so a list that mixed up concepts or printed raw rows would show.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C2','AXE:TPCLD','J'),"
        "('C1','AXE:NoEsDelCatalogo','X');");
    const Result r = param(f, "list", {"C1"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The blanks on both sides make the name match as a whole, not as the start of a longer one.
    for (const auto& name : kNames)
        EXPECT_NE(r.stdoutText.find("  " + name + " "), std::string::npos) << name;
    EXPECT_NE(r.stdoutText.find("\"P\""), std::string::npos);
    // Eighteen names less AXE:MNJ_TOPE, the one set for C1.
    EXPECT_EQ(count(r.stdoutText, "(unset)"), 17u);  // C2's value belongs to C2 only
    EXPECT_NE(r.stdoutText.find("cap mode: S range, P ceiling with reduction"), std::string::npos);
    EXPECT_NE(r.stdoutText.find("01 Auxilio educativo"), std::string::npos);
    // A stored name outside the catalogue is left out of the list.
    EXPECT_EQ(r.stdoutText.find("NoEsDelCatalogo"), std::string::npos);
}

// A set never overwrites: it records a version in force from its day on
// (today unless --from says), and what was in force before is printed.
TEST_P(ParamCommand, SetRecordsAVersionTheModuleReadsFromItsDay) {
    Fixture f;
    // The employee and the auxilio are not needed by the sets. They are there for the check at the
    // end, which runs the module against the recorded parameters.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');");
    ASSERT_EQ(param(f, "set", {"C1", "AXE:MNJ_TOPE", "S", "--from", "2020-01-01"}).exit, 0);
    // The prefix may be left out; a later set of the same day comes after.
    const Result set = param(f, "set", {"C1", "MNJ_TOPE", "p", "--from", "2020-01-01"});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_NE(set.stdoutText.find("= \"P\" from 2020-01-01 (was \"S\")"), std::string::npos) << set.stdoutText;
    const Result cap = param(f, "set", {"C1", "AXE:TOPE_DESDE", "10000", "--from", "2020-01-01"});
    ASSERT_EQ(cap.exit, 0);
    // The cap is given in hundredths, so 10000 is echoed as 100.00 to let the user see the amount
    // meant.
    EXPECT_NE(cap.stdoutText.find("(10000 = 100.00)"), std::string::npos) << cap.stdoutText;
    // A set leaves CPT alone. Versions go to AXE_VIGENCIA, where the earlier "S" stays next to the
    // "P" that follows it.
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM CPT"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(f.query("SELECT NOMBRE, VALOR FROM AXE_VIGENCIA ORDER BY ID"),
              (std::vector<std::vector<std::string>>{
                  {"AXE:MNJ_TOPE", "S"}, {"AXE:MNJ_TOPE", "P"}, {"AXE:TOPE_DESDE", "10000"}}));

    const Result get = param(f, "get", {"C1", "AXE:MNJ_TOPE"});
    EXPECT_EQ(get.exit, 0);
    // The bare value and a line end, with no quotes or label, so a script can use the output
    // directly.
    EXPECT_EQ(get.stdoutText, "P\n");
    const Result history = param(f, "history", {"C1", "MNJ_TOPE"});
    EXPECT_EQ(history.exit, 0) << history.err;
    EXPECT_NE(history.stdoutText.find("  from 2020-01-01  \"S\"  recorded "), std::string::npos) << history.stdoutText;
    // The asterisk marks the version in force. The earlier one of the same day has blanks in its
    // place.
    EXPECT_NE(history.stdoutText.find("* from 2020-01-01  \"P\"  recorded "), std::string::npos) << history.stdoutText;

    // The module finds them: a ceiling of 100.00 cuts the installment of 300.
    const Result r = f.check(Fixture::request());
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;
    // TOPE_DESDE 10000 is 100.00, and mode P reduces the installment to that ceiling instead of
    // rejecting it, hence exit 0.
    EXPECT_EQ(r.out["axe"]["CUOTA"], 100.0);
}

// Outside the catalogue's forms a value is refused with the forms named;
// --raw stores it as it is.
TEST_P(ParamCommand, SetTakesTheCataloguesFormsOrRaw) {
    Fixture f;
    struct Case {
        const char* name;
        const char* value;
        // Text that the error must contain: the forms allowed for this parameter.
        const char* named;
    };
    // "300.000" fails for its point and "PESOS" for its five letters, one over the limit. The
    // lower-case "s" is refused for AXE:MNJ_TVIDA, although AXE:MNJ_TOPE takes a lower-case "p".
    for (const Case& c : {Case{"AXE:MNJ_TOPE", "banana", "S (range), P (ceiling with reduction) or N (no cap)"},
                          Case{"AXE:TOPE_DESDE", "300.000", "a plain whole number of hundredths"},
                          Case{"AXE:MNJ_TVIDA", "s", "S (rule on) or N (off)"},
                          Case{"AXE:TopeMND_PAGO", "PESOS", "a currency code of at most 4 letters"}}) {
        // Counted anew in each round, because the raw set at the end of the round before has added
        // a row.
        const auto before = f.query("SELECT COUNT(*) FROM AXE_VIGENCIA");
        const Result r = param(f, "set", {"C1", c.name, c.value});
        EXPECT_EQ(r.exit, 2) << c.name;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_VIGENCIA"), before);
        const Result raw = param(f, "set", {"C1", c.name, c.value, "--raw"});
        EXPECT_EQ(raw.exit, 0) << raw.err;
    }
    // One row for each raw set, in order and unaltered. The refused attempts left no trace between
    // them.
    EXPECT_EQ(f.query("SELECT VALOR FROM AXE_VIGENCIA ORDER BY ID"),
              (std::vector<std::vector<std::string>>{{"banana"}, {"300.000"}, {"s"}, {"PESOS"}}));
    // The value S is valid here, so only the date can be at fault. It has the right shape, but
    // February has no 30th day.
    const Result bad = param(f, "set", {"C1", "AXE:MNJ_TOPE", "S", "--from", "2026-02-30"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("--from \"2026-02-30\" is not a date YYYY-MM-DD"), std::string::npos) << bad.err;
}

// Each value is checked twice, by a direct query of the table and through `param get`, so a change
// on the way in cannot be hidden by the reverse change on the way out.
TEST_P(ParamCommand, HostileValuesAreStoredAsPlainValues) {
    const std::vector<std::string> values = {
        "x'); DROP TABLE CPT; --",
        "' OR '1'='1",
        " S ",
        "",
        "Sí",
        "%s%n%x",
        "-5",
        // backslashes and escape-string forms: plain characters with
        // standard_conforming_strings on
        "\\",
        "x\\'); DROP TABLE CPT; --",
        "E'\\x27'",
        "\\047 OR 1=1",
        "a\nb",
    };
    Fixture f;
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        // --raw is needed because the catalogue's forms would otherwise be applied to these values
        // before they reached the database.
        const Result set = param(f, "set", {"C1", "AXE:VR_TP_VAL_SALMIN", v, "--raw"});
        ASSERT_EQ(set.exit, 0) << set.err;
        // Every set adds a row, so the highest ID is the value just stored.
        EXPECT_EQ(f.query("SELECT VALOR FROM AXE_VIGENCIA ORDER BY ID DESC LIMIT 1"),
                  (std::vector<std::vector<std::string>>{{v}}));
        const Result get = param(f, "get", {"C1", "AXE:VR_TP_VAL_SALMIN"});
        EXPECT_EQ(get.exit, 0);
        EXPECT_EQ(get.stdoutText, v + "\n");
    }
    // The line break of the last value stays on its line in the list.
    const Result list = param(f, "list", {"C1"});
    // The list must show a backslash and an n in place of the line break, while `get` above
    // returned the break itself.
    EXPECT_NE(list.stdoutText.find("\"a\\nb\""), std::string::npos) << list.stdoutText;
}

TEST_P(ParamCommand, RefusedInputChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    // The concept of 21 characters is one over the limit, and the euro sign has no place in
    // Latin-1. "TOPE" shows that leaving out the prefix is allowed but a partial name is not.
    const Case cases[] = {
        {"unknown name", {"set", "C1", "AXE:MNJ_TOPES", "S"}, 2, "unknown parameter name 'AXE:MNJ_TOPES'"},
        {"unknown name on get", {"get", "C1", "TOPE"}, 2, "unknown parameter name 'TOPE'"},
        {"value with no Latin-1 form", {"set", "C1", "AXE:MNJ_TOPE", "5 €"}, 2, "no Latin-1 form"},
        {"concept with no Latin-1 form", {"set", "C€", "AXE:MNJ_TOPE", "S"}, 2, "no Latin-1 form"},
        {"concept too long", {"set", std::string(21, 'C'), "AXE:MNJ_TOPE", "S"}, 2, "longer than 20"},
        {"concept with a trailing blank", {"set", "C1 ", "AXE:MNJ_TOPE", "S"}, 2, "ends in a blank"},
        {"value missing", {"set", "C1", "AXE:MNJ_TOPE"}, 2, "VALUE"},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The action comes first in c.args and has to stand before --db. The remaining arguments
        // follow the database.
        std::vector<std::string> args = {"param", c.args[0], "--db", f.db()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The refusal goes to the error output alone, so a script reading the output gets nothing
        // it could take for a value.
        EXPECT_TRUE(r.stdoutText.empty()) << r.stdoutText;
        EXPECT_TRUE(f.query("SELECT * FROM CPT").empty());
    }
    // An unknown name is answered with every known one.
    const Result r = param(f, "set", {"C1", "AXE:Nada", "S"});
    for (const auto& name : kNames) EXPECT_NE(r.err.find(name), std::string::npos) << name;
}

TEST_P(ParamCommand, UnsetValueAndDatabaseProblems) {
    Fixture f;
    const Result unset = param(f, "get", {"C1", "AXE:Debug"});
    // Exit 1 means that the parameter has no value, apart from 2 for refused input and 3 for a
    // database that cannot be used.
    EXPECT_EQ(unset.exit, 1);
    EXPECT_EQ(unset.stdoutText, "");
    EXPECT_NE(unset.err.find("not set"), std::string::npos);

    {
        // The inner block closes the stream, so the text is on disk before the tool opens the
        // file.
        std::ofstream text(f.path("notes.txt"));
        text << "not a database\n";
    }
    // Both are file paths, whichever backend the test runs on: one does not exist and the other is
    // not a database. Reading and writing actions must fail alike, with the path named.
    for (const std::string& db : {f.path("missing.db"), f.path("notes.txt")}) {
        for (const std::vector<std::string>& rest : {std::vector<std::string>{"list", "C1"},
                                                     {"get", "C1", "AXE:Debug"},
                                                     {"set", "C1", "AXE:Debug", "1"}}) {
            std::vector<std::string> args = {"param", rest[0], "--db", db};
            args.insert(args.end(), rest.begin() + 1, rest.end());
            const Result r = runTool(args);
            EXPECT_EQ(r.exit, 3) << db << " " << rest[0] << ": " << r.err;
            EXPECT_NE(r.err.find(db), std::string::npos) << r.err;
        }
    }
    // SQLite creates a missing file on a plain open. Even the set above must not leave a new
    // database behind, or a mistyped path would go unnoticed.
    EXPECT_FALSE(std::ifstream(f.path("missing.db")).good());
}

}  // namespace
}  // namespace axe::it
