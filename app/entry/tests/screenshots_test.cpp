// The windows as people see them, in both themes, saved as pictures to look at:
// the main window with Home alone and with Settings, a session window with more tabs
// than fit and its drop-down of hidden tabs open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/entry/app_root.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/home/desktop_tab_page.h"
#include "app/pages/settings/testing/fake_settings_core.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/kinds/remote_desktop_window.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::savePng;
using testing::TestWindow;

QString shot(const std::string& name) { return QString(TARNWICK_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png"; }

// Each test runs once per theme, and the theme's suffix in the file name keeps the two sets of
// pictures from overwriting each other.
struct ScreenshotsTest : ::testing::TestWithParam<ThemeMode> {
  std::string suffix() const { return GetParam() == ThemeMode::dark ? "_dark" : "_light"; }
  // Call this before building any page: it sets the assets folder and the theme first, then
  // creates the AppRoot, so that widgets made afterwards start with the right look.
  void dress(TestWindow& window, int width, int height) {
    window.instance->shell()->assetsRoot = TARNWICK_ASSETS_DIR;
    window.instance->shell()->theme().mode().set(GetParam());
    root = std::make_unique<AppRoot>(*window.instance, true);
    window.host.rootWidget()->resize(width, height);
    window.host.rootWidget()->show();
  }
  // Refers to a TestWindow that is local to the test body, while this fixture lives longer. Each
  // test therefore resets it as its last step, before that window is destroyed.
  std::unique_ptr<AppRoot> root;
};

TEST_P(ScreenshotsTest, MainWindow) {
  TestWindow window;
  testing::FakeSettingsEnv settings(*window.instance->shell());
  dress(window, 1360, 900);
  auto* layout = new QVBoxLayout(window.host.rootWidget());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new DesktopTabPage(*window.instance, window.host.rootWidget());
  layout->addWidget(page);
  EXPECT_TRUE(savePng(window.host.rootWidget(), shot("main_home" + suffix())));
  page->onAddSetting();
  // Time in the window stands still unless advanced, so this gives the newly opened tab 200 ms
  // before its picture is taken.
  window.host.clock().advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(savePng(window.host.rootWidget(), shot("main_settings" + suffix())));
  root.reset();
}

TEST_P(ScreenshotsTest, SessionWindowWithItsDropDown) {
  TestWindow window(1);
  window.instance->windowKind = WindowType::remoteDesktop;
  window.windowCore.peerOptions["123456789|tarnwick-name"] = "Front Desk";
  dress(window, 900, 560);
  EntryDecision decision;
  decision.kind = EntryKind::multiWindow;
  // Matches the id the TestWindow was built with, as the decision and the window describe the same
  // sub-window.
  decision.windowId = 1;
  decision.windowType = WindowType::remoteDesktop;
  decision.start = base::Json::parse(R"({"type": 0})");
  buildRemoteDesktopWindow(*window.root, decision);
  DesktopTabController& controller = *window.instance->tabController();
  // Seven different keys for a window 900 wide. The first two belong to the same peer but differ
  // as text, so they get separate tabs.
  for (const char* peer : {"123456789", "123456789?tarnwick-monitor=1", "200300400", "300400500", "400500600", "500600700", "600700800"}) {
    TabInfo tab;
    tab.key = peer;
    tab.label = peer;
    tab.page = new QWidget;
    controller.add(std::move(tab));
  }
  window.host.clock().advance(std::chrono::milliseconds(200));
  // Lets pending layout work finish first, because which tabs count as hidden depends on where
  // they ended up.
  QApplication::processEvents();
  auto* strip = findByKey(window.host.rootWidget(), "DesktopTab");
  ASSERT_NE(strip, nullptr);
  static_cast<DesktopTab*>(strip)->updateVisibility();
  EXPECT_TRUE(savePng(window.host.rootWidget(), shot("session_tabs" + suffix())));
  QWidget* dropDown = findByKey(window.host.rootWidget(), "dropDown");
  ASSERT_NE(dropDown, nullptr) << "more tabs than fit show the drop-down";
  // The drop-down is a popup menu: picture it beside the window while it is open.
  bool pictured = false;
  // Must be queued before the click: the open menu keeps the click from returning, and this
  // callback runs from the menu's event loop. If it never ran during the click, pictured would
  // still be false below.
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QPixmap picture(window.host.rootWidget()->size());
      window.host.rootWidget()->render(&picture);
      QPainter painter(&picture);
      const QPoint at = dropDown->mapTo(window.host.rootWidget(), QPoint(0, dropDown->height()));
      // Moves the menu left when it would stick out: in a picture 900 wide, a menu 200 wide starts
      // at 700 at most.
      menu->render(&painter, QPoint(std::min(at.x(), picture.width() - menu->width()), at.y()));
      // Painting has to end before the picture is saved.
      painter.end();
      pictured = picture.save(shot("session_dropdown" + suffix()), "PNG");
      // Closing the menu lets the click below return.
      menu->close();
    }
  });
  static_cast<ActionIcon*>(dropDown)->click();
  EXPECT_TRUE(pictured);
  root.reset();
}

// The generator names the two runs Light and Dark instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotsTest, ::testing::Values(ThemeMode::light, ThemeMode::dark),
                         [](const auto& info) { return info.param == ThemeMode::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace tarnwick::app
