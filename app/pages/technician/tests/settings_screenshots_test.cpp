// Pictures of the Settings dialog's tabs, the Host update rollouts (Hosts and results) and
// the console's Windows marks with their badges, in both themes, against the demo service.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/admin/tarnwick_host_rollouts.h"
#include "app/pages/technician/tarnwick_settings.h"
#include "app/pages/technician/tarnwick_windows_icon.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::settings_screenshots_test {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString settingsShot(const char* theme, const char* name) { return screenshotPath("settings", theme, name); }

TEST(SettingsScreenshots, DialogsInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    ConsoleFixture f(12);
    QWidget* root = dressInTheme(f.window, mode);
    ShellContext& shell = *f.window.instance->shell();
    // Saved before the dialog opens, so that the General and File tabs are pictured with chosen
    // values instead of defaults only.
    f.window.core.localOptions["tarnwick-mac-command-key"] = "windows";
    f.window.core.localOptions["tarnwick-file-remote-folder"] = "Desktop";
    auto& page = f.open();
    ASSERT_TRUE(f.signIn());
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "console-windows-marks")));

    tap(findByKey(root, "console-settings"));
    // Waits for the admin tab, so the account signed in above has to be one that gets it; the
    // later steps need that tab.
    ASSERT_TRUE(waitUntil([&] { return findByKey(root, "settings-tab-admin") != nullptr; }));
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "settings-general")));
    tap(findByKey(root, "settings-tab-file"));
    // Save is disabled while the Downloads folder is being resolved, so once it is enabled the
    // local folder field is ready for the picture.
    ASSERT_TRUE(waitUntil([&] { return findByKey(root, "file-settings-save")->isEnabled(); }));
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "settings-file")));
    tap(findByKey(root, "settings-tab-invites"));
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "settings-invites")));
    tap(findByKey(root, "settings-tab-admin"));
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "settings-admin")));
    tap(findByKey(root, "settings-update-hosts"));
    // The dialog loads its Hosts after it opens. The cast is unchecked and relies on the key
    // belonging to this type; a null result stays null and just keeps the wait going.
    ASSERT_TRUE(waitUntil([&] {
      auto* d = static_cast<TarnwickHostRollouts*>(findByKey(root, "tarnwick-host-rollouts"));
      return d && !d->busy() && !d->devices().empty();
    }));
    auto* rollouts = static_cast<TarnwickHostRollouts*>(findByKey(root, "tarnwick-host-rollouts"));
    // Takes whichever group is listed first, so the demo fleet needs at least one group.
    rollouts->setGroupFilter(rollouts->groupList().front().first);
    rollouts->selectGroup();
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "rollouts-hosts")));
    // Kept as a task and not awaited yet: it pauses at the confirm question, and awaiting it here
    // would block before the button below could be tapped.
    auto started = rollouts->start();
    ASSERT_TRUE(waitUntil([&] {
      // More than one widget may carry this name, so the one on view is looked for, here and again
      // for the tap.
      for (QWidget* w : root->findChildren<QWidget*>("rollout-confirm-start"))
        if (w->isVisibleTo(root)) return true;
      return false;
    }));
    for (QWidget* w : root->findChildren<QWidget*>("rollout-confirm-start"))
      if (w->isVisibleTo(root)) tap(w);
    QCoro::waitFor(std::move(started));
    QCoro::waitFor(rollouts->refresh());
    QCoro::waitFor(rollouts->refresh());
    ASSERT_TRUE(engine::testing::savePng(root, settingsShot(theme, "rollouts-results")));
    QCoro::waitFor(rollouts->stop());
    // The rollouts dialog was opened from Settings, so it is closed first and Settings after it.
    tap(findByKey(root, "rollout-close"));
    tap(findByKey(root, "settings-ok"));

    // The marks alone, large enough to see the badges.
    auto* marks = new QWidget(root);
    marks->setObjectName("marks");
    // The selector names this one widget, so the background is not passed on to the marks inside
    // it.
    marks->setStyleSheet(QStringLiteral("QWidget#marks { background: %1; }").arg(widget_helpers::cssRgba(shell.theme().current().cardColor)));
    auto* row = new QHBoxLayout(marks);
    // The last, empty version and "server" show the mark without a badge beside the badged ones.
    for (const char* v : {"7", "8", "8.1", "10", "11", "server", ""})
      row->addWidget(new TarnwickWindowsIcon(v, QColor::fromRgba(shell.theme().current().cardColor)));
    marks->resize(320, 60);
    marks->show();
    ASSERT_TRUE(engine::testing::savePng(marks, settingsShot(theme, "windows-badges")));
    // It is a child of the themed root, so it is removed before the console is closed.
    delete marks;
    (void)page;
    f.close();
  }
}

}  // namespace
}  // namespace tarnwick::app::settings_screenshots_test
