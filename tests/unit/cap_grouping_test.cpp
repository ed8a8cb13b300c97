/*
 * Runs the cap rule against the in-memory host with different answers to the grouping parameter
 * and checks which statements go out, in what order and with which list of types. A grouping code
 * makes the rule read CAD rows, then AXT rows for the concept codes found there, and the types
 * collected in LOC.LISTA end up in the accumulation statement on WDUM. Parameters and scripted
 * results have to be in place before runCap, which builds a new Ctx and runs the rule at once. The
 * Ctx outlives the call, so working storage can be compared with the host's journal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cap_fixture.h"

namespace axe::test {
namespace {

using Lines = std::vector<std::string>;

// The cap rule in mode S with accumulation on, so that LOC:LISTA shows in
// the accumulation statement.
class CapGrouping : public CapTest {
protected:
    // The ceiling is given in hundredths, so 100000000 means 1,000,000.00. That is far above the
    // row's installment of 300, which keeps ceiling notices out of the journal.
    void SetUp() override {
        CapTest::SetUp();
        param("AXE:MNJ_TOPE", "S");
        param("AXE:TOPE_HASTA", "100000000");
        param("AXE:TipoCuota", "A");
    }
};

struct GroupingCase {
    const char* answer;
    Lines statements;  // every statement sent, in order
};

class CapGroupingCode : public CapGrouping, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(CapGroupingCode, TestedFoldedAndSentAsStored) {
    param("AXE:AgrAuxilios", GetParam().answer);
    runCap(1);
    Lines sent;
    for (const auto& s : host.journal().statements) sent.push_back(s.sql);
    EXPECT_EQ(sent, GetParam().statements);
    // No CAD rows are scripted here, so a grouped run sends just the grouping and the accumulation
    // statement. Two statements therefore mean that the answer was taken as a grouping code.
    const bool grouped = sent.size() == 2;
    size_t listLines = 0;
    // rfind with position 0 is a starts-with test. The list line is expected once for a grouping
    // code and not at all without one, even though debug is on in both cases.
    for (const auto& l : host.journal().lines) listLines += l.rfind(" loc:lista ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(listLines, grouped ? 1u : 0u);
    if (!grouped) {
        EXPECT_EQ(ctx->LOC.FILTRADO.view(), accumulationSql("'01'"));
    }
}

// Blank answers and N in either case, also with trailing blanks, switch grouping off. A leading
// blank makes " N" a code of its own. Folding serves the test only: "g1" is sent in lower case.
// The 26 letters are cut to the first 20.
INSTANTIATE_TEST_SUITE_P(Answers, CapGroupingCode,
                         ::testing::Values(GroupingCase{"", {accumulationSql("'01'")}},
                                           GroupingCase{"   ", {accumulationSql("'01'")}},
                                           GroupingCase{"N", {accumulationSql("'01'")}},
                                           GroupingCase{"n ", {accumulationSql("'01'")}},
                                           GroupingCase{"NO", {groupingSql("'NO'"), accumulationSql("'01'")}},
                                           GroupingCase{" N", {groupingSql("' N'"), accumulationSql("'01'")}},
                                           GroupingCase{"g1", {groupingSql("'g1'"), accumulationSql("'01'")}},
                                           GroupingCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                        {groupingSql("'ABCDEFGHIJKLMNOPQRST'"),
                                                         accumulationSql("'01'")}}));

// Items follow the order of the CAD rows and, within each, of the AXT rows;
// nothing is de-duplicated and blank codes are skipped. The CAD rows are
// read on while each concept statement runs through AXT.
TEST_F(CapGrouping, ListKeepsHostOrderAndDuplicates) {
    param("AXE:AgrAuxilios", "G");
    // The list starts with the row's own type 01. CA then adds 02 and 01, the blank type adds
    // nothing, and CB adds 03 and 02, which gives '01','02','01','03','02'. The two blank CAD
    // codes send no concept statement.
    host.script(File::CAD, groupingSql("'G'"), {{{"G", "CA"}, {"G", "  "}, {"G", ""}, {"G", "CB"}}, 0, ""});
    host.script(File::AXT, conceptSql("'CA'"), {{{"02", "CA"}, {"01", "CA"}, {"  ", "CA"}}, 0, ""});
    host.script(File::AXT, conceptSql("'CB'"), {{{"03", "CB"}, {"02", "CB"}}, 0, ""});
    runCap(1);
    const std::string list = "'01','02','01','03','02'";
    EXPECT_EQ(sqlSent(File::CAD), Lines{groupingSql("'G'")});
    EXPECT_EQ(sqlSent(File::AXT), (Lines{conceptSql("'CA'"), conceptSql("'CB'")}));
    EXPECT_EQ(sqlSent(File::WDUM), Lines{accumulationSql(list)});
    EXPECT_EQ(ctx->LOC.LISTA.view(), list);
    EXPECT_EQ(ctx->WRK.SEPARADOR.trimmed(), ",");
    EXPECT_EQ(ctx->TBC.AGRAUXILIOS.view(), "G");
    // The list line is looked up by its distance from the end, so a trace line added to or removed
    // from the rule after it shifts this index.
    EXPECT_EQ(host.journal().lines[host.journal().lines.size() - 4], " loc:lista " + list);
    // The CAD buffer holds the last grouping row.
    EXPECT_EQ(host.buf.CAD.CONCEPTO.view(), "CB");
}

TEST_F(CapGrouping, GroupingWithoutRowsStillWritesTheListOnce) {
    param("AXE:AgrAuxilios", "G");
    runCap(1);
    size_t count = 0;
    for (const auto& l : host.journal().lines) {
        if (l.rfind(" loc:lista", 0) == 0) {
            EXPECT_EQ(l, " loc:lista '01'");
            ++count;
        }
    }
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sqlSent(File::WDUM), Lines{accumulationSql("'01'")});
}

// The label stands between the statement and the error text in the box, and its blanks are part of
// the expected text.
struct FailureCase {
    File file;
    const char* label;
};

class CapGroupingFailure : public CapGrouping, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CapGroupingFailure, BoxThenTheDeliveredRowsAreRead) {
    const FailureCase& c = GetParam();
    param("AXE:AgrAuxilios", "G");
    // The scripted result carries rows as well as an error. The row still has to be used, which is
    // why type 02 reaches the list in both cases.
    host.script(File::CAD, groupingSql("'G'"),
                {{{"G", "CA"}}, c.file == File::CAD ? 5 : 0, "syntax error  "});
    host.script(File::AXT, conceptSql("'CA'"),
                {{{"02", "CA"}}, c.file == File::AXT ? 5 : 0, "syntax error  "});
    runCap();
    const std::string sql = c.file == File::CAD ? groupingSql("'G'") : conceptSql("'CA'");
    ASSERT_EQ(host.journal().boxes.size(), 1u);
    EXPECT_EQ(host.journal().boxes[0].text, sql + c.label + "syntax error");
    EXPECT_EQ(host.journal().boxes[0].caption, "ATENCION");
    EXPECT_EQ(host.journal().boxes[0].icon, Icon::Stop);
    EXPECT_EQ(host.journal().boxes[0].clipboard, sql);
    EXPECT_EQ(host.logged("setClipboard"), 1u);
    EXPECT_EQ(ctx->LOC.LISTA.view(), "'01','02'");
    EXPECT_TRUE(host.journal().lines.empty());
    // A failed grouping or concept statement shows a box but does not refuse the row.
    EXPECT_EQ(host.glo.NUMERO, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, CapGroupingFailure,
                         ::testing::Values(FailureCase{File::CAD, " CAD "}, FailureCase{File::AXT, " AXT "}));

// A list past 10,039 characters is cut there, also inside a literal, and the
// accumulation statement built from it is cut and sent at the same length.
TEST_F(CapGrouping, LongListAndStatementAreCutAtTheFieldSize) {
    param("AXE:AgrAuxilios", "G");
    host.script(File::CAD, groupingSql("'G'"), {{{"G", "CA"}}, 0, ""});
    MemoryHost::Result types;
    // The types run from 10 to 99 and start over, so each item adds exactly five characters with
    // its comma and quotes. With '01' in front that makes 4 + 2100 * 5 = 10504, which is past the
    // field size.
    for (int i = 0; i < 2100; ++i) types.rows.push_back({std::to_string(10 + i % 90), "CA"});
    host.script(File::AXT, conceptSql("'CA'"), types);
    runCap();
    ASSERT_EQ(ctx->LOC.LISTA.view().size(), 10039u);
    EXPECT_EQ(ctx->LOC.LISTA.view().substr(0, 10), "'01','10',");
    const auto wdum = sqlSent(File::WDUM);
    ASSERT_EQ(wdum.size(), 1u);
    EXPECT_EQ(wdum[0].size(), 10039u);
    // The list is already cut when the statement is built. The text in front of it pushes the end
    // out again, so the expected statement is cut a second time.
    EXPECT_EQ(wdum[0], accumulationSql(ctx->LOC.LISTA.str()).substr(0, 10039));
}

}  // namespace
}  // namespace axe::test
