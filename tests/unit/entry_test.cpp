#include <gtest/gtest.h>

#include <stdexcept>

#include "fixture.h"
#include "host/wrapper.h"

namespace axe::test {
namespace {

using EntryTest = HostTest;

TEST_F(EntryTest, TypeWithoutAxtRowWritesNothing) {
    host.buf.AXE.AUXILIO = "99";
    host.glo.NUMERO = 3;
    param("AXE:MNJ_TOPE", "S");
    run();
    EXPECT_EQ(host.glo.NUMERO, 3);
    EXPECT_TRUE(host.journal().lines.empty());
    EXPECT_TRUE(host.journal().statements.empty());
    // Only the trace switch was read, before the fetch.
    EXPECT_EQ(host.paramNames(), std::vector<std::string>{"AXE:Debug"});
}

TEST_F(EntryTest, DebugSwitchFollowsTheAxtBufferAsTheHostLeftIt) {
    host.addAxt("02", "C2");
    host.buf.AXT.AUXILIO = "02";
    host.buf.AXT.CONCEPTO = "C2";
    run();
    ASSERT_GE(host.journal().params.size(), 2u);
    EXPECT_EQ(host.journal().params[0].name, "AXE:Debug");
    EXPECT_EQ(host.journal().params[0].conceptCode, "C2");
    // The rules read for the validated row's type.
    for (size_t i = 1; i < host.journal().params.size(); ++i) {
        EXPECT_EQ(host.journal().params[i].conceptCode, "C1") << host.journal().params[i].name;
    }
    EXPECT_EQ(host.buf.AXT.CONCEPTO.view(), "C1");
}

TEST_F(EntryTest, EmptyAxtBufferReadsDebugForTheEmptyConcept) {
    host.setParam("", "AXE:Debug", "1");
    run();
    EXPECT_EQ(host.journal().params[0].conceptCode, "");
    EXPECT_EQ(host.journal().params[0].answer, "1");
}

TEST_F(EntryTest, TwoCallsShareNothing) {
    param("AXE:MNJ_TVIDA", "S");
    run();
    const auto first = host.paramNames();
    const auto firstStatements = host.journal().statements.size();
    host.journal().params.clear();
    host.journal().statements.clear();
    host.buf.AXT = AxtRecord{};
    run();
    EXPECT_EQ(host.paramNames(), first);  // every parameter read again
    EXPECT_EQ(host.journal().statements.size(), firstStatements);
}

TEST_F(EntryTest, UnboundThreadDoesNothing) {
    O_AXE();
    EXPECT_TRUE(host.log.empty());
}

// A host that throws: nothing escapes the C entry point and the row,
// which was not validated, is not let through.
TEST_F(EntryTest, HostFailureBlocksTheRow) {
    struct LostConnection : HostWrapper {
        using HostWrapper::HostWrapper;
        int fetch(File) override { throw std::runtime_error("lost connection"); }
    } throwing(host);
    {
        HostBinding bound(throwing);
        O_AXE();
    }
    EXPECT_EQ(host.glo.NUMERO, 0);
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
        EXPECT_FALSE(inner.journal().params.empty());
        EXPECT_TRUE(outer.journal().params.empty());
        O_AXE();  // the outer host again
        EXPECT_FALSE(outer.journal().params.empty());
    }
    const size_t before = outer.journal().params.size();
    O_AXE();  // nothing bound: does nothing
    EXPECT_EQ(outer.journal().params.size(), before);
    EXPECT_EQ(AXE_BindHost(nullptr), nullptr);
}

}  // namespace
}  // namespace axe::test
