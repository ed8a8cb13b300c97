// The application and its CLI front in process: what only a whole `axe`
// process reached before (the CSV reader, the check-ahead test, the human
// form of a decision, the progress text).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/rows.h"
#include "cli/progress.h"
#include "cli/render.h"
#include "support/calendar.h"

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
    c.outcome.working.push_back(WorkingRule{rule, {}});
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

}  // namespace
}  // namespace axe
