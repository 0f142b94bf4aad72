/*
 * Drives a TerminalClipboardNoticeCoordinator directly, with no window or session behind it.
 * Blocked writes go in through recordBlocked together with a check of the source and the stored
 * option; a button's action is then claimed and released, and closing starts with beginClose and
 * ends with clear. The tests read the coordinator's state between these steps.
 */
#include "app/pages/session/terminal_clipboard_notice.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

const TerminalClipboardSource kTab1{"123456789", "123456789_1", 1};
const TerminalClipboardSource kTab2{"123456789", "123456789_2", 2};

auto writable = [](const TerminalClipboardSource&) { return true; };

TEST(TerminalClipboardNoticeTest, TheFirstBlockedWriteShowsAndLaterOnesReplaceItsText) {
  TerminalClipboardNoticeCoordinator c;
  auto shown = c.recordBlocked(writable, "", kTab1, "first");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->asksPermission);
  EXPECT_TRUE(c.visible());
  // The shown notice now acts on the newest text, from any tab, with its buttons unchanged.
  EXPECT_FALSE(c.recordBlocked(writable, "Y", kTab2, "second"));
  ASSERT_TRUE(c.current());
  EXPECT_EQ(c.current()->text, "second");
  EXPECT_TRUE(c.current()->asksPermission);
  EXPECT_FALSE(c.currentForSource(kTab1));
  EXPECT_TRUE(c.currentForSource(kTab2));
}

TEST(TerminalClipboardNoticeTest, RefusedWritesShowNothing) {
  TerminalClipboardNoticeCoordinator c;
  EXPECT_FALSE(c.recordBlocked([](const TerminalClipboardSource&) { return false; }, "", kTab1, "x"));
  // The source is writable here, so the stored "N" alone refuses the write.
  EXPECT_FALSE(c.recordBlocked(writable, "N", kTab1, "x"));
  EXPECT_FALSE(c.visible());
  auto shown = c.recordBlocked(writable, "Y", kTab1, "copy");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->asksPermission);  // "Dismiss" and "Copy to clipboard"
}

TEST(TerminalClipboardNoticeTest, AButtonActsOnceAndAWriteWhileBusyIsDropped) {
  TerminalClipboardNoticeCoordinator c;
  int notified = 0;
  c.addListener([&] { ++notified; });
  ASSERT_TRUE(c.recordBlocked(writable, "", kTab1, "first"));
  auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(c.actionsEnabled());
  EXPECT_FALSE(c.claimCurrentAction());
  // The first claim is still held, so the text the button is acting on must not change under it.
  EXPECT_FALSE(c.recordBlocked(writable, "", kTab2, "while busy"));
  EXPECT_EQ(c.current()->text, "first");
  c.releaseAction();
  EXPECT_TRUE(c.actionsEnabled());
  EXPECT_TRUE(c.beginClose());
  EXPECT_TRUE(c.busy());
  c.clear();
  EXPECT_FALSE(c.visible());
  // After clear there is no notice left to close, so closing cannot begin again.
  EXPECT_FALSE(c.beginClose());
  EXPECT_GE(notified, 3);
}

}  // namespace
}  // namespace tarnwick::app
