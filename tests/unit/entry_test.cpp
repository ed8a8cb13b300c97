#include <gtest/gtest.h>

#include "fixture.h"

namespace axe::test {
namespace {

using EntryTest = HostTest;

TEST_F(EntryTest, TypeWithoutAxtRowWritesNothing) {
    host.buf.AXE.AUXILIO = "99";
    host.glo.NUMERO = 3;
    param("AXE:MNJ_TOPE", "S");
    run();
    EXPECT_EQ(host.glo.NUMERO, 3);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(host.statements.empty());
    // Only the trace switch was read, before the fetch.
    EXPECT_EQ(host.paramNames(), std::vector<std::string>{"AXE:Debug"});
}

TEST_F(EntryTest, DebugSwitchFollowsTheAxtBufferAsTheHostLeftIt) {
    host.addAxt("02", "C2");
    host.buf.AXT.AUXILIO = "02";
    host.buf.AXT.CONCEPTO = "C2";
    run();
    ASSERT_GE(host.paramCalls.size(), 2u);
    EXPECT_EQ(host.paramCalls[0].name, "AXE:Debug");
    EXPECT_EQ(host.paramCalls[0].conceptCode, "C2");
    // The rules read for the validated row's type.
    for (size_t i = 1; i < host.paramCalls.size(); ++i) {
        EXPECT_EQ(host.paramCalls[i].conceptCode, "C1") << host.paramCalls[i].name;
    }
    EXPECT_EQ(host.buf.AXT.CONCEPTO.view(), "C1");
}

TEST_F(EntryTest, EmptyAxtBufferReadsDebugForTheEmptyConcept) {
    host.setParam("", "AXE:Debug", "1");
    run();
    EXPECT_EQ(host.paramCalls[0].conceptCode, "");
    EXPECT_EQ(host.paramCalls[0].answer, "1");
}

TEST_F(EntryTest, TwoCallsShareNothing) {
    param("AXE:MNJ_TVIDA", "S");
    run();
    const auto first = host.paramNames();
    const auto firstStatements = host.statements.size();
    host.paramCalls.clear();
    host.statements.clear();
    host.buf.AXT = AxtRecord{};
    run();
    EXPECT_EQ(host.paramNames(), first);  // every parameter read again
    EXPECT_EQ(host.statements.size(), firstStatements);
}

TEST_F(EntryTest, UnboundThreadDoesNothing) {
    O_AXE();
    EXPECT_TRUE(host.log.empty());
}

// A host that throws: nothing escapes the C entry point and the row,
// which was not validated, is not let through.
TEST_F(EntryTest, HostFailureBlocksTheRow) {
    struct Throwing : MemoryHost {
        int fetch(File) override { throw std::runtime_error("lost connection"); }
    } throwing;
    throwing.addAxt("01", "C1");
    throwing.buf.AXE.AUXILIO = "01";
    throwing.glo.NUMERO = 1;
    {
        HostBinding bound(throwing);
        O_AXE();
    }
    EXPECT_EQ(throwing.glo.NUMERO, 0);
}

// The binding helper restores whatever was bound before it, so nested
// uses (a host calling a second validation) unwind correctly.
TEST_F(EntryTest, HostBindingRestoresThePreviousBinding) {
    MemoryHost outer, inner;
    for (MemoryHost* h : {&outer, &inner}) {
        h->addAxt("01", "C1");
        h->buf.AXE.AUXILIO = "01";
        h->glo.NUMERO = 1;
    }
    {
        HostBinding first(outer);
        {
            HostBinding second(inner);
            O_AXE();
        }
        EXPECT_FALSE(inner.paramCalls.empty());
        EXPECT_TRUE(outer.paramCalls.empty());
        O_AXE();  // the outer host again
        EXPECT_FALSE(outer.paramCalls.empty());
    }
    const size_t before = outer.paramCalls.size();
    O_AXE();  // nothing bound: does nothing
    EXPECT_EQ(outer.paramCalls.size(), before);
    EXPECT_EQ(AXE_BindHost(nullptr), nullptr);
}

}  // namespace
}  // namespace axe::test
