/*
 * Checks the texts in window titles and tab labels, and the question asked before several tabs are
 * closed together. The labels come from peer options and records which the tests put into the fake
 * cores, so each test builds a fresh window. The closing test finds the dialog's widgets in the
 * window's tree and clicks its buttons.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "app/shell/shell_context.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/window_names.h"
#include "engine/testing/ui_harness.h"
#include "app/entry/tests/window_fixture.h"

namespace tarnwick::app {
namespace {

using testing::TestWindow;

TEST(WindowNamesTest, WindowTitlesByKind) {
  TestWindow window;
  struct Case {
    std::optional<WindowType> type;
    const char* title;
  };
  // No kind and the terminal kind give the application's name alone; the other kinds are put in
  // front of it.
  for (const Case& c : {Case{std::nullopt, "Tarnwick Viewer"}, Case{WindowType::remoteDesktop, "Remote Desktop - Tarnwick Viewer"},
                        Case{WindowType::fileTransfer, "File Transfer - Tarnwick Viewer"},
                        Case{WindowType::viewCamera, "View Camera - Tarnwick Viewer"},
                        Case{WindowType::portForward, "Port Forward - Tarnwick Viewer"},
                        Case{WindowType::terminal, "Tarnwick Viewer"}})
    EXPECT_EQ(getWindowName(*window.instance, c.type), c.title);
  // When the caller passes no type, the window's own kind decides the title.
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
  // The key counts monitors from 0 and the label from 1, so "tarnwick-monitor=1" reads Monitor 2.
  // "1x" is not a whole number and adds no monitor. Peer 555 has no stored name, so the fallback
  // is used, and "Remote computer" if that is empty too.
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
  // The callback above answers 2 for every peer, so even a key without a monitor part gets Monitor
  // 3 in its title.
  EXPECT_EQ(getWindowNameWithId(*window.instance, "555"), "Remote computer · Monitor 3 - Tarnwick Viewer");
}

TEST(WindowNamesTest, TabLabelsElsewhereAddTheHostname) {
  TestWindow window;
  window.core.appName = "TarnwickViewer";
  window.windowCore.peerRecords["1"] = R"({"info": {"hostname": "srv-07"}})";
  window.windowCore.peerRecords["2"] = "not json";
  window.windowCore.peerOptions["1|alias"] = "Office";
  EXPECT_EQ(tablabelGetter(*window.instance, "1"), "Office@srv-07");
  // The fallback already contains the alias and the hostname in another letter case, so it comes
  // back unchanged instead of gaining "@srv-07".
  EXPECT_EQ(getDesktopTabLabel(*window.instance, "1", "office-SRV-07-pc"), "office-SRV-07-pc");
  // The record cannot be read as JSON and the peer has no alias, which leaves the id itself as the
  // label.
  EXPECT_EQ(getDesktopTabLabel(*window.instance, "2", ""), "2");
  EXPECT_EQ(getWindowNameWithId(*window.instance, "1", WindowType::remoteDesktop), "Office@srv-07 - Remote Desktop - TarnwickViewer");
}

TEST(CloseConfirmTest, SeveralTabsAskBeforeTheyAreAllClosed) {
  for (const char* press : {"Cancel", "OK"}) {
    SCOPED_TRACE(press);
    // Built anew in each round, because pressing OK empties the tabs and stores an option that
    // would silence the next question.
    TestWindow window;
    window.instance->shell()->setNavigatorRoot(window.host.rootWidget());
    window.host.rootWidget()->resize(800, 600);
    window.host.rootWidget()->show();
    DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
    for (const char* key : {"a", "b"}) {
      TabInfo tab;
      tab.key = key;
      controller.add(std::move(tab));
    }
    std::optional<bool> answer;
    closeTabsOnAnswer(*window.instance, [&answer](bool yes) { answer = yes; });
    // The call returns while the question is still open, so the callback must not have run yet.
    EXPECT_FALSE(answer);
    QApplication::processEvents();
    auto* box = engine::testing::findByKeyAs<QCheckBox>(window.host.rootWidget(), "confirmClosingTabs");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    // Unchecked in both rounds, so that a difference in what is stored can come only from the
    // button pressed.
    box->setChecked(false);
    QWidget* button = engine::testing::findByText(window.host.rootWidget(), QString("T(%1)").arg(press));
    ASSERT_NE(button, nullptr);
    static_cast<QPushButton*>(button)->click();
    const bool ok = std::string(press) == "OK";
    // An optional without a value equals neither true nor false, so this also shows that the
    // callback ran.
    EXPECT_EQ(answer, ok);
    EXPECT_EQ(controller.length(), ok ? 0 : 2);
    // OK stores the box; Cancel stores nothing.
    EXPECT_EQ(window.core.localOptions.count("enable-confirm-closing-tabs"), ok ? 1u : 0u);
    if (ok) {
      EXPECT_EQ(window.core.localOptions["enable-confirm-closing-tabs"], "N");
    }
  }
  // One tab, or the question turned off: closed at once.
  TestWindow window;
  // The same "N" that OK stores for an unchecked box. No navigator root is set for this window, as
  // the answer has to come without a dialog.
  window.core.localOptions["enable-confirm-closing-tabs"] = "N";
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
  for (const char* key : {"a", "b"}) {
    TabInfo tab;
    tab.key = key;
    controller.add(std::move(tab));
  }
  bool answered = false;
  closeTabsOnAnswer(*window.instance, [&answered](bool yes) { answered = yes; });
  EXPECT_TRUE(answered);
  EXPECT_EQ(controller.length(), 0);
}

}  // namespace
}  // namespace tarnwick::app
