/*
 * Checks how process arguments are turned into a decision on which window to build. One test walks
 * a table of argument lists and compares the kind, the process kind and the app type; the other
 * looks at the data a sub-window takes along from its start text.
 */
#include <gtest/gtest.h>

#include "app/entry/entry_dispatch.h"

namespace tarnwick::app {
namespace {

// Position matters for "--cm": it decides in first place, but behind "--install" or "--connect" it
// has no effect. "--install" is also found further back, as the row with "--connect", "x" shows,
// yet it loses to a leading "--cm".
TEST(EntryDispatchTest, ArgumentsChooseTheWindowKind) {
  struct Case {
    std::vector<std::string> arguments;
    EntryKind kind;
    DesktopType processKind;
    // Empty where no session or main window results, that is for nothing and for manageUsers; the
    // install kind still carries "main".
    std::string appType;
  };
  const std::vector<Case> cases = {
      {{}, EntryKind::main, DesktopType::main, "main"},
      {{"--cm", "--install"}, EntryKind::connectionManager, DesktopType::cm, "cm"},
      {{"--install", "--cm"}, EntryKind::install, DesktopType::none, "main"},
      {{"--connect", "--cm"}, EntryKind::main, DesktopType::main, "main"},
      {{"--connect", "x", "--install"}, EntryKind::install, DesktopType::none, "main"},
      {{"multi_window", "2", R"({"type":1,"id":"p"})"}, EntryKind::multiWindow, DesktopType::remote, "remote"},
      {{"multi_window", "2", R"({"type":2})"}, EntryKind::multiWindow, DesktopType::fileTransfer, "file transfer"},
      {{"multi_window", "2", R"({"type":3})"}, EntryKind::multiWindow, DesktopType::viewCamera, "view camera"},
      {{"multi_window", "2", R"({"type":4})"}, EntryKind::multiWindow, DesktopType::portForward, "port forward"},
      {{"multi_window", "2", R"({"type":5})"}, EntryKind::multiWindow, DesktopType::terminal, "terminal"},
      // A start object that names no session window, or cannot be read, builds nothing.
      {{"multi_window", "3", ""}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "3", R"({"type":0})"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "3", R"({"type":6})"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "3", R"({"type":"1"})"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "3", R"([1])"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "3", "{"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "x3", R"({"type":1})"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window"}, EntryKind::nothing, DesktopType::none, ""},
      {{"multi_window", "4", R"({"type":"tarnwick-manage-users"})"}, EntryKind::manageUsers, DesktopType::none, ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as the expectations below are the same for the whole
    // table.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const EntryDecision d = dispatchEntry(c.arguments);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.processKind, c.processKind);
    EXPECT_EQ(d.appType, c.appType);
  }
}

TEST(EntryDispatchTest, ASessionWindowKeepsItsIdAndStartObject) {
  const EntryDecision d = dispatchEntry({"multi_window", "7", R"({"type":1,"id":"peer-1","display":2})"});
  ASSERT_EQ(d.windowId, 7);
  EXPECT_EQ(d.windowType, WindowType::remoteDesktop);
  // The start text has no windowId key. The 7 comes from the second argument and is added to the
  // start object, next to the id and display that were already there.
  EXPECT_EQ(d.start.value("windowId", 0), 7);
  EXPECT_EQ(d.start.value("id", std::string()), "peer-1");
  EXPECT_EQ(d.start.value("display", 0), 2);

  const EntryDecision dark = dispatchEntry({"multi_window", "4", R"({"type":"tarnwick-manage-users","dark":true})"});
  EXPECT_TRUE(dark.dark);
  // Only a JSON true switches dark on; the string "true" leaves it off.
  EXPECT_FALSE(dispatchEntry({"multi_window", "4", R"({"type":"tarnwick-manage-users","dark":"true"})"}).dark);
}

}  // namespace
}  // namespace tarnwick::app
