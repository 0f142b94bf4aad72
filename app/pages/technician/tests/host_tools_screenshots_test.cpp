// Pictures of the WAN address and Wake PC dialogs, the helper chooser and the dynamic-DNS
// panel, opened from the console for seeded computers of the demo service, in both
// themes (written under the build's screenshots folder for people to look at).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::host_tools_screenshots_test {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString hostToolsShot(const char* theme, const char* name) { return screenshotPath("host-tools", theme, name); }

TEST(HostToolsScreenshots, DialogsInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    // Each theme gets its own service and console, so what one pass saves, such as the chosen
    // helpers, does not show in the other's pictures.
    ConsoleFixture f(12);
    QWidget* root = dressInTheme(f.window, mode);
    TarnwickTechnicianPage::Options options;
    options.openBrowser = [](const QUrl&) { return true; };
    auto& page = f.open(options);
    ASSERT_TRUE(f.signIn());
    // The lambda is called where it is defined and gives the first computer that is not online, or
    // a null value when there is none.
    auto offline = [&] {
      for (const auto& d : page.devices())
        if (!jsonTrue(d, "online")) return d;
      return base::Json();
    }();

    {
      // The action is a task that lasts as long as its dialog. It is held here while the picture
      // is taken; waiting for it before the OK button is tapped would hang.
      auto action = page.deviceAction("wan-ip", page.devices().at(1));
      ASSERT_TRUE(waitUntil([&] { return findByKey(root, "wan-ip-address") != nullptr; }));
      ASSERT_TRUE(engine::testing::savePng(root, hostToolsShot(theme, "wan-ip")));
      tap(findByKey(root, "wan-ip-ok"));
      QCoro::waitFor(std::move(action));
    }
    {
      auto action = page.deviceAction("wake", offline);
      // The button exists before it can be used, so the wait is for the enabled state and not just
      // for the widget.
      ASSERT_TRUE(waitUntil([&] {
        auto* b = qobject_cast<QPushButton*>(findByKey(root, "wake-attempt-helper"));
        return b && b->isEnabled();
      }));
      tap(findByKey(root, "wake-attempt-helper"));
      ASSERT_TRUE(waitUntil([&] { return findByKey(root, "wake-status-helper") != nullptr; }));
      // The dialog asks for the options again on the window's clock every 3 seconds, and the new
      // status text comes with that answer.
      f.window.host.clock().advance(std::chrono::seconds(3));
      ASSERT_TRUE(waitUntil([&] {
        auto* l = qobject_cast<QLabel*>(findByKey(root, "wake-status-helper"));
        return l && l->text().startsWith("Wake packets are being");
      }));
      ASSERT_TRUE(engine::testing::savePng(root, hostToolsShot(theme, "wake")));
      tap(findByKey(root, "wake-manual"));
      ASSERT_TRUE(waitUntil([&] { return findByKey(root, "wake-helper-search") != nullptr; }));
      int ticked = 0;
      // At most one box is ticked in a round, and the boxes are looked up afresh each time because
      // a tick can redraw the list. If round 0 ticks nothing, ticked stays 0 and round 1 ticks
      // nothing either, so the check after the loop fails.
      for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* box : root->findChildren<QCheckBox*>())
          if (box->objectName().startsWith("wake-helper-") && box->isEnabled() && !box->isChecked() && ticked == round) {
            box->setChecked(true);
            ++ticked;
            break;
          }
      }
      ASSERT_GT(ticked, 0);
      ASSERT_TRUE(engine::testing::savePng(root, hostToolsShot(theme, "wake-chooser")));
      tap(findByKey(root, "wake-helper-save"));
      // A closed chooser can stay in the widget tree until its deferred deletion is delivered, so
      // the events are sent before each look.
      ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return findByKey(root, "wake-helper-search") == nullptr;
      }));
      ASSERT_TRUE(engine::testing::savePng(root, hostToolsShot(theme, "wake-manual")));
      tap(findByKey(root, "wake-close"));
      QCoro::waitFor(std::move(action));
    }
    {
      auto action = page.deviceAction("modules", page.devices().at(1));
      ASSERT_TRUE(waitUntil([&] { return findByKey(root, "module-ddns-vexmoor") != nullptr; }));
      tap(findByKey(root, "module-ddns-vexmoor"));
      ASSERT_TRUE(waitUntil([&] { return findByKey(root, "ddns-switch") != nullptr; }));
      qobject_cast<QCheckBox*>(findByKey(root, "ddns-switch"))->setChecked(true);
      // The underscore makes this name invalid. The panel refuses it without calling the service,
      // so the picture can be taken straight after the tap and shows the message.
      qobject_cast<QLineEdit*>(findByKey(root, "ddns-hostname"))->setText("front_desk");
      tap(findByKey(root, "ddns-save"));
      ASSERT_TRUE(engine::testing::savePng(root, hostToolsShot(theme, "ddns-panel")));
      tap(findByKey(root, "modules-close"));
      QCoro::waitFor(std::move(action));
    }
    f.close();
  }
}

}  // namespace
}  // namespace tarnwick::app::host_tools_screenshots_test
