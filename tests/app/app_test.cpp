// The application and its CLI front in process: what only a whole `axe`
// process reached before (the CSV reader, the check-ahead test, the human
// form of a decision, the progress text).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/demo.h"
#include "app/explain.h"
#include "app/json.h"
#include "app/json_text.h"
#include "app/rows.h"
#include "cli/progress.h"
#include "cli/render.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "unit/temp_dir.h"

namespace axe {
namespace {

struct CsvCase {
    const char* name;
    std::string text;
    // Each record as "line:field|field" or "line!error".
    std::vector<std::string> records;
};

std::string describe(const app::CsvRecord& r) {
    std::string out = std::to_string(r.line);
    if (!r.error.empty()) return out + "!" + r.error;
    out += ":";
    for (size_t i = 0; i < r.fields.size(); ++i) out += (i ? "|" : "") + r.fields[i];
    return out;
}

TEST(CsvReader, QuotingLineBreaksAndLineAccounting) {
    const std::vector<CsvCase> cases = {
        {"plain and CRLF", "a,b\r\nc,d\n", {"1:a|b", "2:c|d"}},
        {"empty lines skipped, numbering kept", "a\n\n\nb\n", {"1:a", "4:b"}},
        {"quoted comma, quote and line break", "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext\n",
         {"1:x,y|say \"hi\"|two\nlines", "3:next"}},
        {"an empty quoted field is a record", "\"\"\n", {"1:"}},
        {"text after the closing quote", "\"a\"b,c\nd\n", {"1!text after the closing quote of a field", "2:d"}},
        {"an unclosed quote swallows nothing after its line", "ok\n\"open,x\nnext,1\nlast\n",
         {"1:ok", "2!a quoted field is not closed", "3:next|1", "4:last"}},
        {"no line end at the end", "a,b", {"1:a|b"}},
    };
    for (const CsvCase& c : cases) {
        std::vector<std::string> got;
        for (const app::CsvRecord& r : app::parseCsv(c.text)) got.push_back(describe(r));
        EXPECT_EQ(got, c.records) << c.name;
        // A record read again from where a reader stood before it is the
        // same record: an import keeps the places, not the records.
        app::CsvReader reader(c.text);
        app::CsvRecord r;
        for (size_t at = reader.at(), line = reader.line(), k = 0; reader.next(r); at = reader.at(), line = reader.line(), ++k) {
            app::CsvRecord again;
            ASSERT_TRUE(app::CsvReader(c.text, ',', at, line).next(again)) << c.name;
            EXPECT_EQ(describe(again), c.records[k]) << c.name;
        }
    }
}

TEST(CsvReader, ControlBytesAreFlaggedByFieldAndFieldsReadBack) {
    const auto records = app::parseCsv("a,b\x1b,c\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].controlField, 1);
    for (const std::string v : {"plain", "a,b", "say \"hi\"", "two\nlines"}) {
        const auto back = app::parseCsv(app::csvField(v) + "\n");
        ASSERT_EQ(back.size(), 1u) << v;
        EXPECT_EQ(back[0].fields, std::vector<std::string>{v});
    }
}

app::CheckedAhead ahead(app::Verdict verdict, int64_t number, const char* rule = "cap",
                        std::string line = "") {
    app::CheckedAhead c;
    c.number = number;
    c.outcome.verdict = verdict;
    c.outcome.validated = true;
    c.outcome.working.beginRule(rule);
    c.outcome.working.endRule();
    if (!line.empty()) c.outcome.journal.lines.push_back(line);
    return c;
}

TEST(CheckAhead, HoldsOnlyWhereTheNumberCannotHaveMattered) {
    using app::Verdict;
    struct Case {
        const char* name;
        app::CheckedAhead checked;
        int64_t unitNumber;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"same number", ahead(Verdict::Passed, 7, "once_in_a_lifetime"), 7, true},
        {"other number, cap only", ahead(Verdict::Rejected, 7), 9, true},
        // Both numbers are past every stored one: the count below them is
        // the same, and the unit writes its number into the working.
        {"other number, lifetime rule ran", ahead(Verdict::Passed, 7, "once_in_a_lifetime"), 9, true},
        {"other number named in a line", ahead(Verdict::Rejected, 7, "cap", "N_AUXILIO 7 ..."), 9, false},
        {"not validated never holds", ahead(Verdict::NotValidated, 7), 7, false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::aheadHolds(c.checked, c.unitNumber), c.holds) << c.name;
}

TEST(Render, ACutDownRowShowsBothInstallmentsAndWhatChanged) {
    app::Outcome o;
    o.verdict = app::Verdict::StoredCutDown;
    o.validated = true;
    o.number = 7;
    o.proposed.N_AUXILIO = "7";
    o.proposed.EMPLEADO = "E\xd1";  // Latin-1 Ñ
    o.proposed.AUXILIO = "01";
    o.proposed.F_INI = Date{static_cast<int32_t>(dayNumber(2026, 3, 15))};
    o.proposed.CUOTA = 300000;
    o.proposed.ESTADOAXE = "Pendiente";
    o.result = o.proposed;
    o.result.CUOTA = 1234.5;
    o.journal.lines.push_back("Saldo disponible");
    std::ostringstream out;
    tool::printOutcome(out, o);
    EXPECT_EQ(out.str(),
              "ACCEPTED, CUT DOWN \u2014 installment 300,000.00 -> 1,234.50, stored as N 7\n"
              "  row: N 7, employee E\u00d1, auxilio 01, start 2026-03-15, installment 300,000.00, state "
              "Pendiente\n"
              "  lines:\n"
              "    Saldo disponible\n"
              "  changed:\n"
              "    CUOTA: 300,000.00 -> 1,234.50\n");
}

TEST(Render, AWorkingWithNoRuleSaysSo) {
    std::ostringstream out;
    tool::printWorking(out, nlohmann::ordered_json::array());
    EXPECT_EQ(out.str(), "  working: no rule ran\n");
}

TEST(Progress, ClockTextAndNothingDrawnOffATerminal) {
    EXPECT_EQ(tool::clockText(5), "0:05");
    EXPECT_EQ(tool::clockText(65), "1:05");
    EXPECT_EQ(tool::clockText(3665), "1:01:05");
    std::ostringstream err;
    {
        tool::Progress p(err, 10, false);
        p.update(5);
        p.note("line 3: bad");
        p.finish();
    }
    // Off a terminal only the notes reach the stream.
    EXPECT_EQ(err.str(), "line 3: bad\n");
}

// One rule's lines and name, from the structs and from the record.
std::vector<std::string> linesOf(const std::vector<WorkingRule>& rules, size_t i) {
    return app::ruleExplainLines(rules[i]);
}
std::vector<std::string> linesOf(const app::RecordedWorking& working, size_t i) {
    return app::ruleExplainLines(working, i);
}
std::string nameOf(const std::vector<WorkingRule>& rules, size_t i) { return app::ruleName(rules[i]); }
std::string nameOf(const app::RecordedWorking& working, size_t i) { return app::ruleName(working, i); }
std::vector<WorkingRule> rulesOf(const std::vector<WorkingRule>& rules) { return rules; }
std::vector<WorkingRule> rulesOf(const app::RecordedWorking& working) { return working.rules(); }

// The responses written as text say what the JSON tree said: the working
// byte for byte as explainJson prints it, its lines as the tree's lines;
// from the rules' structs and from the record the application keeps.
template <typename Working>
void expectWrittenAsTheTree(const Working& working, const std::string& name) {
    const std::vector<WorkingRule> rules = rulesOf(working);
    app::JsonText text;
    app::writeExplain(text, working);
    const nlohmann::ordered_json tree = app::explainJson(rules);
    EXPECT_EQ(text.text(), tree.dump()) << name;
    EXPECT_EQ(app::auditedWorkingText(working), app::auditedWorking(rules).dump()) << name;
    EXPECT_EQ(app::explainLines(working), app::explainLines(tree)) << name;
    for (size_t i = 0; i < rules.size() && i < tree.size(); ++i) {
        EXPECT_EQ(linesOf(working, i), app::ruleExplainLines(tree[i])) << name << " rule " << i;
        EXPECT_EQ(nameOf(working, i), app::ruleName(tree[i])) << name << " rule " << i;
    }
}

WorkingField field(const char* name, WorkingField::Kind kind, double number = 0, int64_t whole = 0,
                   std::string text = {}) {
    WorkingField f;
    f.name = name;
    f.kind = kind;
    f.number = number;
    f.whole = whole;
    f.text = std::move(text);
    return f;
}

// A check ahead of an import's unit keeps only what the unit uses, and
// lets the rest go with its room: many of them wait at once.
TEST(CheckAhead, KeepsItsDecisionAndLetsTheRestGo) {
    struct Quiet : app::DemoSink {
        void seeded(int, size_t) override {}
        void step(const app::DemoStep&) override {}
    } sink;
    test::TempDir dir;
    app::buildDemo(dir.path("demo.db"), sink);
    const app::OpenedPayroll payroll = app::openPayroll(dir.path("demo.db"), store::Access::ReadOnly);
    const std::unique_ptr<store::ReadUnit> snapshot = payroll.store->snapshot();
    const app::CheckedAhead c =
        app::checkAhead(*snapshot, app::parseProposedRow("1001", "02", "2026-03-10", "100000"));
    EXPECT_NE(c.outcome.verdict, app::Verdict::NotValidated);
    EXPECT_NE(c.workingText.find("\"rule\":\"cap\""), std::string::npos);
    EXPECT_EQ(c.outcome.journal.statements.capacity(), 0u);
    EXPECT_EQ(c.outcome.journal.params.capacity(), 0u);
    ASSERT_FALSE(c.outcome.working.empty());
    EXPECT_EQ(c.outcome.working.ruleList().front().name, "cap");
    for (const auto& rule : c.outcome.working.ruleList()) EXPECT_EQ(rule.entries.capacity(), 0u) << rule.name;
    EXPECT_TRUE(c.outcome.working.names().empty());
}

TEST(WrittenResponse, EveryDecisionOfTheDemoReadsAsItsTree) {
    struct Steps : app::DemoSink {
        void seeded(int, size_t) override {}
        void step(const app::DemoStep& s) override { steps.push_back(s); }
        std::vector<app::DemoStep> steps;
    } sink;
    test::TempDir dir;
    app::buildDemo(dir.path("demo.db"), sink);
    ASSERT_FALSE(sink.steps.empty());
    for (const app::DemoStep& s : sink.steps) {
        const app::Outcome& o = s.outcome;
        expectWrittenAsTheTree(o.working, s.title);
        expectWrittenAsTheTree(o.working.rules(), s.title);
        EXPECT_EQ(app::explainLines(o.working, &o.storedRows),
                  app::explainLines(app::explainJson(o.working), &o.storedRows))
            << s.title;
        // What the library prints for the text it reads: the same bytes.
        const std::string text = app::addResponseText(o);
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text) << s.title;
        const nlohmann::ordered_json response = app::checkResponseJson(o);
        EXPECT_EQ(response["working"].dump(), app::workingLinesJson(app::explainJson(o.working)).dump())
            << s.title;
        EXPECT_FALSE(response.contains("stored"));
    }
}

// What the rules report, told to the module's recorder and to the
// application's: the same working, also in the odd orders an observer may
// be told it (values outside a rule, an item closed twice, a list
// announced and never filled, a list continued after its items).
TEST(RecordedWorkingTest, KeepsWhatTheModulesRecorderKeeps) {
    const auto tell = [](WorkingObserver& w) {
        w.number("outside", 1);
        w.endItem();
        w.beginRule("cap");
        w.text("concept", std::string_view("ED\0U", 5));
        w.flag("on", true);
        w.list("stored_rows");
        for (int i = 0; i < 3; ++i) {
            w.beginItem("stored_rows");
            w.whole("position", i + 1);
            w.date("start", Date{static_cast<int32_t>(dayNumber(2026, 1 + i, 15))});
            w.number("amount", 100.5 * i);
            if (i == 1) {
                w.list("types");
                w.beginItem("types");
                w.text("auxilio", "01");
                w.endItem();
            }
            w.endItem();
        }
        w.endItem();
        w.list("empty");
        w.list("empty");
        w.text("", "");
        w.beginItem("stored_rows");  // a list of the same name after other values: a list of its own
        w.flag("counted", false);
        w.endItem();
        w.endRule();
        w.text("between", "rules");
        w.beginRule("minimum_salary");
        w.number("salary", std::numeric_limits<double>::quiet_NaN());
        w.beginItem("in_force");
        w.beginItem("deeper");
        w.whole("level", 2);
        w.endItem();
        w.endItem();
        w.endRule();
    };
    WorkingRecorder theirs;
    app::RecordedWorking ours;
    tell(theirs);
    tell(ours);
    const auto dump = [](const std::vector<WorkingRule>& rules) { return app::explainJson(rules).dump(); };
    EXPECT_EQ(dump(ours.rules()), dump(theirs.rules));
    EXPECT_EQ(ours.items(), 7u);
    // Made again from the structs: the same working, written as its tree.
    EXPECT_EQ(dump(app::RecordedWorking::of(theirs.rules).rules()), dump(theirs.rules));
    expectWrittenAsTheTree(ours, "told");
    // Copied and moved, it reads the same; the one moved from is empty.
    app::RecordedWorking copy = ours;
    app::RecordedWorking moved = std::move(ours);
    EXPECT_EQ(dump(copy.rules()), dump(theirs.rules));
    EXPECT_EQ(dump(moved.rules()), dump(theirs.rules));
    EXPECT_TRUE(ours.empty());  // NOLINT: read after the move on purpose
    // Kept by the names of its rules alone.
    moved.dropValues();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(dump(moved.rules()), R"([{"rule":"cap"},{"rule":"minimum_salary"}])");
}

// Two lists of one name side by side stay two lists when made from the
// structs; a name met under many addresses is still one name.
TEST(RecordedWorkingTest, MadeFromStructsKeepsEachListApart) {
    using K = WorkingField::Kind;
    WorkingField a;
    a.name = "rows";
    a.kind = K::List;
    a.items = {{field("n", K::Whole, 0, 1)}};
    WorkingField b = a;
    b.items = {{field("n", K::Whole, 0, 2)}, {field("n", K::Whole, 0, 3)}};
    std::vector<WorkingField> fields = {a, b};
    for (int i = 0; i < 300; ++i) fields.push_back(field(i % 2 == 0 ? "n" : "m", K::Whole, 0, i));
    const std::vector<WorkingRule> rules = {WorkingRule{"cap", fields}};
    const app::RecordedWorking w = app::RecordedWorking::of(rules);
    EXPECT_EQ(app::explainJson(w.rules()).dump(), app::explainJson(rules).dump());
    EXPECT_EQ(w.names().size(), 3u);
    EXPECT_EQ(w.items(), 3u);
}

TEST(WrittenResponse, OddWorkingsWriteAsTheTreeWouldPrintThem) {
    using K = WorkingField::Kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<WorkingField> many;  // past the few fields compared pairwise
    for (int i = 0; i < 20; ++i) many.push_back(field(i % 7 == 3 ? "total" : "f", K::Whole, 0, i));
    many[0].name = "on";
    many[0].kind = K::Flag;
    const struct {
        const char* name;
        std::vector<WorkingRule> rules;
    } cases[] = {
        {"numbers",
         {{"cap",
           {field("on", K::Flag, 0, 1), field("total", K::Number, 0.1), field("accumulated", K::Number, -0.0),
            field("room", K::Number, nan), field("lower_bound", K::Number, inf),
            field("upper_bound", K::Number, 1e300), field("factor", K::Number, 1e-7),
            field("installment", K::Number, 123456789012345678.0), field("count", K::Whole, 0, -42)}}}},
        {"texts and dates",
         {{"minimum_salary",
           {field("on", K::Flag, 0, 1), field("employee", K::Text, 0, 0, "E\xd1\"q\\ \x01\x7f\x1f  "),
            field("salary_from", K::Date, 0, 0), field("hire", K::Date, 0, 99'999'999),
            field("mode", K::Text, 0, 0, "day"), field("salary_hours", K::Whole, 0, 240),
            field("salary", K::Number, 1500000)}}}},
        {"a name twice keeps its first place and its last value",
         {{"once_in_a_lifetime",
           {field("on", K::Flag, 0, 0), field("count", K::Whole, 0, 1), field("on", K::Flag, 0, 1),
            field("employee", K::Text, 0, 0, "E1"), field("count", K::Number, 2.5),
            field("rule", K::Text, 0, 0, "cap")}}}},
        {"many fields, one twice", {{"cap", many}}},
        {"lists",
         {{"cap",
           {field("on", K::Flag, 0, 1), field("accumulates", K::Flag, 0, 1),
            [] {
                WorkingField rows = field("stored_rows", K::List);
                rows.items = {{field("auxilio", K::Text, 0, 0, "01"), field("start", K::Date, 0, 739'000),
                               field("counted", K::Flag, 0, 1), field("amount", K::Number, 300),
                               field("counted", K::Flag, 0, 0), field("reason", K::Text, 0, 0, "other-year")},
                              {},
                              {field("start", K::Date, 0, -5), field("start_text", K::Text, 0, 0, "\xe9")},
                              {field("counted", K::Flag, 0, 1), field("amount", K::Number, 12.5)},
                              {field("counted", K::Flag, 0, 0), field("reason", K::Text, 0, 0, "no-start-date")},
                              {field("counted", K::Whole, 0, 1), field("reason", K::Text, 0, 0, "other-year")}};
                return rows;
            }(),
            field("stored_rows", K::Whole, 0, 3)}},
          {"cap",
           {field("on", K::Flag, 0, 1), [] {
                WorkingField rows = field("stored_rows", K::List);
                rows.items = {{field("counted", K::Flag, 0, 0), field("reason", K::Text, 0, 0, "other-year")},
                              {field("counted", K::Flag, 0, 1), field("amount", K::Number, 7)},
                              {field("counted", K::Flag, 0, 0), field("reason", K::Text, 0, 0, "no-start-date")},
                              {field("counted", K::Flag, 0, 0), field("reason", K::Text, 0, 0, "other-year")},
                              {field("counted", K::Flag, 0, 0)}};
                return rows;
            }(), field("total", K::Number, 7)}},
          {"cap", {field("stored_rows_left_out", K::Whole, 0, 1), field("stored_rows", K::List)}},
          {"", {}},
          {"unknown rule", {field("in_force", K::List)}}}},
        // Items named as the one before them are written with its keys; a
        // name twice further in still hands the rule to its tree.
        {"items named alike",
         {{"cap",
           {[] {
               WorkingField rows = field("stored_rows", K::List);
               rows.items = {{field("na\"me \xc3\xb1", K::Whole, 0, 1), field("amount", K::Number, 1)},
                             {field("na\"me \xc3\xb1", K::Whole, 0, 2), field("amount", K::Number, 2)},
                             {field("na\"me \xc3\xb1", K::Whole, 0, 3), field("amount", K::Number, 3)}};
               return rows;
           }()}},
          {"cap",
           {[] {
               WorkingField types = field("auxilio_types", K::List);
               types.items = {{field("auxilio", K::Text, 0, 0, "01")}};
               WorkingField twice = field("auxilio_types", K::List);
               twice.items = {{field("auxilio", K::Text, 0, 0, "02"), field("auxilio", K::Text, 0, 0, "03")}};
               WorkingField concepts = field("grouping_concepts", K::List);
               concepts.items = {{field("concept", K::Text, 0, 0, "A"), types},
                                 {field("concept", K::Text, 0, 0, "B"), twice}};
               return concepts;
           }()}},
          {"cap",
           {[] {
               WorkingField rows = field("stored_rows", K::List);
               rows.items = {{field("a", K::Whole, 0, 1), field("b", K::Whole, 0, 2)},
                             {field("a", K::Whole, 0, 3), field("b", K::Whole, 0, 4)},
                             {field("a", K::Whole, 0, 5), field("b", K::Whole, 0, 6), field("a", K::Whole, 0, 7)}};
               return rows;
           }(),
            field("total", K::Number, 7)}}}},
    };
    for (const auto& c : cases) expectWrittenAsTheTree(c.rules, c.name);

    // A kept working of other shapes is read, not thrown at.
    const auto kept = nlohmann::ordered_json::parse(R"([1, {"rule": 5}, {"rule": "cap", "on": false}, "x"])");
    const nlohmann::ordered_json lines = app::workingLinesJson(kept);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["rule"], "");
    EXPECT_EQ(lines[1]["rule"], "");
    EXPECT_EQ(lines[2]["rule"], "cap");
}

TEST(WrittenResponse, TextsAreEscapedAsTheLibraryEscapesThem) {
    const std::string texts[] = {"", "plain", "\"q\" \\ /", std::string("\0\x01\b\t\n\f\r\x1f\x7f", 9),
                                 "a\xc3\xb1o", "\xe2\x82\xac \xf0\x9f\x98\x80", "bad \xff\xfe byte",
                                 "cut \xc3", std::string(100, 'x'),
                                 // Each sequence is checked where it stands: overlong forms,
                                 // surrogates, past U+10FFFF, a bad one after good ones.
                                 "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                 "a\xc3\xb1o \"\xe2\x82\xac\" \xf0\x9f\x98\x80 then \xc3\x28 after"};
    for (const std::string& t : texts) {
        app::JsonText out;
        out.beginObject().key(t).utf8(t).endObject();
        const nlohmann::ordered_json tree = {{t, t}};
        EXPECT_EQ(out.text(), tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << t;
    }
    // Texts are scanned by blocks of bytes, the last block overlapping the
    // one before it: a byte to escape at every place of texts of every
    // length up to a few blocks, as keys and as values.
    const std::string odd[] = {"\"", "\\", "\x01", "\x1f", " ", "\x7f", "\xc3\xb1", "\xff"};
    for (const std::string& o : odd) {
        for (size_t length = 1; length <= 40; ++length) {
            for (size_t at = 0; at < length; ++at) {
                const std::string t = std::string(at, 'a') + o + std::string(length - at - 1, 'b');
                app::JsonText out;
                out.beginObject().key(t).utf8(t).endObject().latin1(t);
                const std::string asUtf8 = nlohmann::ordered_json({{t, t}}).dump(
                    -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                EXPECT_EQ(out.text(), asUtf8 + "," + nlohmann::ordered_json(latin1ToUtf8(t)).dump())
                    << at << " " << t;
            }
        }
    }
    // Numbers as the library prints them, whole ones below 10^15 written
    // without its conversion.
    app::JsonText numbers;
    nlohmann::ordered_json printed = nlohmann::ordered_json::array();
    numbers.beginArray();
    for (const double v : {0.0, -0.0, 1.0, -1.0, 300.0, 0.5, -2.25, 1e-7, 1234567.89, 999999999999999.0,
                           -999999999999999.0, 1e15, -1e15, 123456789012345678.0, 9007199254740993.0, 1e300,
                           4503599627370495.5}) {
        numbers.number(v);
        printed.push_back(v);
    }
    numbers.endArray();
    EXPECT_EQ(numbers.text(), printed.dump());
    app::JsonText latin;
    latin.beginArray().latin1("\xd1" "and\xfa \"\x02").latin1("plain").integer(-7).boolean(false).null().endArray();
    EXPECT_EQ(latin.text(),
              nlohmann::ordered_json::array({"\u00d1" "and\u00fa \"\x02", "plain", -7, false, nullptr}).dump());
}

}  // namespace
}  // namespace axe
