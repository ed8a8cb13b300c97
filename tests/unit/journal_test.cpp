// The host journal: what a box records of the clipboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/journal.h"

namespace axe {
namespace {

// The clipboard is the statement of the next box only: a text set before
// an earlier box, or forgotten with the journal, never shows in a later one.
TEST(HostJournal, ABoxTakesTheClipboardSetSinceTheBoxBefore) {
    HostJournal j;
    j.setClipboard("SELECT 1");
    j.setClipboard("SELECT 2");
    j.box("SELECT 2 AXE no such table", "ATENCION", Icon::Stop);
    j.box("WDUM no such table", "", Icon::None);
    ASSERT_EQ(j.boxes.size(), 2u);
    EXPECT_EQ(j.boxes[0],
              (HostJournal::Box{"SELECT 2 AXE no such table", "ATENCION", Icon::Stop, "SELECT 2"}));
    EXPECT_EQ(j.boxes[1], (HostJournal::Box{"WDUM no such table", "", Icon::None, std::nullopt}));

    j.setClipboard("SELECT 3");
    j.clear();
    j.box("WDUM syntax error", "", Icon::None);
    ASSERT_EQ(j.boxes.size(), 1u);
    EXPECT_EQ(j.boxes[0].clipboard, std::nullopt);
}

}  // namespace
}  // namespace axe
