#include <gtest/gtest.h>

#include "app/desktop/windows/window_names.h"
#include "app/tests/window_fixture.h"

namespace tarnwick::app {
namespace {

using testing::TestWindow;

TEST(WindowNamesTest, WindowTitlesByKind) {
  TestWindow window;
  struct Case {
    std::optional<WindowType> type;
    const char* title;
  };
  // A terminal window gets the bare app title, the same as a window with no type.
  for (const Case& c : {Case{std::nullopt, "Tarnwick Viewer"}, Case{WindowType::remoteDesktop, "Remote Desktop - Tarnwick Viewer"},
                        Case{WindowType::fileTransfer, "File Transfer - Tarnwick Viewer"},
                        Case{WindowType::viewCamera, "View Camera - Tarnwick Viewer"},
                        Case{WindowType::portForward, "Port Forward - Tarnwick Viewer"},
                        Case{WindowType::terminal, "Tarnwick Viewer"}})
    EXPECT_EQ(getWindowName(*window.instance, c.type), c.title);
  // Without a type argument the title follows the window's own kind.
  window.instance->windowKind = WindowType::fileTransfer;
  EXPECT_EQ(getWindowName(*window.instance), "File Transfer - Tarnwick Viewer");
}

TEST(WindowNamesTest, TabLabelsInTheTechnicianApp) {
  TestWindow window;
  window.windowCore.peerOptions["123456789|tarnwick-name"] = "Front Desk";
  struct Case {
    const char* key;
    const char* fallback;
    const char* label;
  };
  // The key's monitor number counts from 0, so 1 reads "Monitor 2". It must be a number to its
  // end: "1x" adds no monitor at all. A peer without a stored name takes the fallback, and "Remote
  // computer" when that is empty too.
  for (const Case& c : {Case{"123456789?tarnwick-monitor=1", "", "Front Desk · Monitor 2"},
                        Case{"123456789?x=1&tarnwick-monitor=0", "", "Front Desk · Monitor 1"},
                        Case{"123456789?tarnwick-monitor=1x", "", "Front Desk"}, Case{"123456789", "", "Front Desk"},
                        Case{"555", "", "Remote computer"}, Case{"555", "Lab", "Lab"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(getDesktopTabLabel(*window.instance, c.key, c.fallback), c.label);
  }
  // The display a session of several displays shows wins over the key's.
  window.instance->currentDisplayOf = [](const std::string&) { return std::optional<int>(2); };
  EXPECT_EQ(getDesktopTabLabel(*window.instance, "123456789?tarnwick-monitor=1", ""), "Front Desk · Monitor 3");
  // The callback ignores its argument, so peer 555 shows display 2 as "Monitor 3" as well.
  EXPECT_EQ(getWindowNameWithId(*window.instance, "555"), "Remote computer · Monitor 3 - Tarnwick Viewer");
}

TEST(WindowNamesTest, TabLabelsElsewhereAddTheHostname) {
  TestWindow window;
  window.core.appName = "TarnwickViewer";
  window.windowCore.peerRecords["1"] = R"({"info": {"hostname": "srv-07"}})";
  // A record that does not parse yields no hostname, and with no alias either the label is the
  // bare id "2".
  window.windowCore.peerRecords["2"] = "not json";
  window.windowCore.peerOptions["1|alias"] = "Office";
  EXPECT_EQ(tablabelGetter(*window.instance, "1"), "Office@srv-07");
  // The given label already holds srv-07 in another letter case, so no "@srv-07" is added.
  EXPECT_EQ(getDesktopTabLabel(*window.instance, "1", "office-SRV-07-pc"), "office-SRV-07-pc");
  EXPECT_EQ(getDesktopTabLabel(*window.instance, "2", ""), "2");
  EXPECT_EQ(getWindowNameWithId(*window.instance, "1", WindowType::remoteDesktop), "Office@srv-07 - Remote Desktop - TarnwickViewer");
}

}  // namespace
}  // namespace tarnwick::app
