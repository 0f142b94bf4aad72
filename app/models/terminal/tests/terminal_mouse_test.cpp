/*
 * Checks the bytes that tell a remote program about the mouse. One test calls the encoder
 * directly; the other writes mode sequences to a Terminal, passes events to mouseInput() and reads
 * the reports from onOutput. A tracking mode has to be on before the wheel produces one.
 */
#include "app/models/terminal/terminal_mouse.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using Mode = TerminalMouseReportMode;

// Cells count from 0 and reports from 1. The normal format adds 32 on top, so column 300 becomes
// 333, too large for a byte, and is sent as NUL. A release there is 3 plus the modifiers: 16 + 3 +
// 32 = 51.
TEST(TerminalMouseTest, ReportsAreEncodedInTheFourFormats) {
  using namespace std::string_literals;
  struct Case {
    Mode mode;
    int code;
    CellOffset cell;
    bool release;
    std::string expected;
  } cases[] = {
      {Mode::sgr, 16 + 32, {0, 0}, false, "\x1b[<48;1;1M"},  // Ctrl, motion
      {Mode::sgr, 16, {0, 0}, true, "\x1b[<16;1;1m"},
      {Mode::normal, 16, {0, 0}, true, "\x1b[M" "3!!"},   // 51, 33, 33
      {Mode::urxvt, 0, {4, 9}, false, "\x1b[32;5;10M"},
      {Mode::urxvt, 4, {0, 0}, true, "\x1b[39;1;1M"},
      {Mode::normal, 0, {300, 0}, false, "\x1b[M "s + '\0' + "!"},
      {Mode::utf, 0, {300, 0}, false, "\x1b[M \xc5\x8d!"},  // 333
      {Mode::normal, 0, {222, 0}, false, "\x1b[M \xc3\xbf!"},  // 223 + 32 = 255
      {Mode::normal, 0, {223, 0}, false, "\x1b[M "s + '\0' + "!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeTerminalMouseReport(c.mode, c.code, c.cell, c.release), c.expected) << c.expected.substr(1);
  }
}

TEST(TerminalMouseTest, TheWheelIsReportedOnlyUnderATrackingMode) {
  Terminal t;
  std::string sent;
  t.onOutput = [&](const std::string& s) { sent += s; };
  t.mouseHandler = WheelButtonFixMouseHandler();
  EXPECT_FALSE(t.mouseInput(TerminalMouseButton::wheelUp, TerminalMouseButtonState::down, {4, 9}));
  for (const char* mode : {"\x1b[?1000h", "\x1b[?1002h", "\x1b[?1003h"}) {
    t.write(mode);
    t.write("\x1b[?1006h");
    sent.clear();
    EXPECT_TRUE(t.mouseInput(TerminalMouseButton::wheelUp, TerminalMouseButtonState::down, {4, 9}));
    EXPECT_EQ(sent, "\x1b[<64;5;10M");
    EXPECT_FALSE(t.mouseInput(TerminalMouseButton::wheelDown, TerminalMouseButtonState::up, {4, 9}));
    // 1006 stays set, but the next round again starts with no tracking.
    t.write("\x1b[?1000l\x1b[?1002l\x1b[?1003l");
  }
  // A locator gives the cell under the pointer instead of the event's.
  t.write("\x1b[?1000h\x1b[?1006h");
  t.mouseHandler = WheelButtonFixMouseHandler([] { return std::optional(CellOffset{1, 2}); });
  sent.clear();
  t.mouseInput(TerminalMouseButton::wheelDown, TerminalMouseButtonState::down, {4, 9});
  EXPECT_EQ(sent, "\x1b[<65;2;3M");
  // Other buttons take the standard click reports.
  sent.clear();
  // The event's own cell counts here, not the locator's, which would give 2;3.
  t.mouseInput(TerminalMouseButton::left, TerminalMouseButtonState::down, {0, 0});
  t.mouseInput(TerminalMouseButton::left, TerminalMouseButtonState::up, {0, 0});
  EXPECT_EQ(sent, "\x1b[<0;1;1M\x1b[<0;1;1m");
}

}  // namespace
}  // namespace tarnwick::app
