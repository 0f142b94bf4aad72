/*
 * Opens dialogs from the network and safety tabs of the settings page and checks that each one
 * appears under the window's root widget. The fakes supply the options and record calls, so they
 * are installed before the page is built and outlive it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/testing/fake_dialog_core.h"
#include "app/pages/home/desktop_tab_page.h"
#include "app/pages/settings/desktop_setting_page.h"
#include "app/pages/settings/testing/fake_settings_core.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using testing::TestWindow;

// The settings tabs reach the shared server and security dialogs on the global dialogs.
TEST(SettingsDialogEntriesTest, TheSettingsTabsOpenTheServerAndSecurityDialogs) {
  TestWindow window;
  testing::FakeDialogCore dialogs;
  dialogs.options = R"({"custom-rendezvous-server":"rs.example.com"})";
  window.instance->shell()->dialogCore = &dialogs;
  testing::FakeSettingsEnv settings(*window.instance->shell());
  window.core.options["enable-trusted-devices"] = "Y";
  dialogs.valid2Fa = true;
  QWidget* root = window.host.rootWidget();
  // Dialogs are shown under this root and not inside the page, so the searches for them below
  // start from root.
  window.instance->shell()->setNavigatorRoot(root);
  QWidget* page = buildSettingsPage(*window.instance, "network");
  page->setParent(root);
  root->resize(1000, 700);
  engine::testing::showWindow(root);
  // Handling one event can post others, such as layout or deferred work, so several rounds are
  // run.
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  auto* settingsPage = dynamic_cast<DesktopSettingPage*>(findByKey(page, "DesktopSettingPage"));
  ASSERT_TRUE(settingsPage);
  engine::testing::tap(findByKey(settingsPage->pageOf(SettingsTabKey::network), "serverTile"));
  settle();
  ASSERT_TRUE(findByKey(root, "idServer")) << ::testing::PrintToString(dialogs.calls);
  window.instance->shell()->globalFFI().dialogManager().dismissAll();
  settle();
  engine::testing::tap(findByKey(settingsPage, "tab:safety"));
  settle();
  QWidget* safety = settingsPage->pageOf(SettingsTabKey::safety);
  ASSERT_TRUE(safety);
  // Every one of these controls must open a dialog of its own.
  for (const char* key : {"whitelist", "id-whitelist", "changeIdButton", "enable2fa", "manageTrustedDevices"}) {
    QWidget* control = findByKey(safety, key);
    ASSERT_TRUE(control) << key;
    // Push buttons are clicked directly; other widgets get a simulated tap.
    if (auto* b = qobject_cast<QPushButton*>(control)) b->click();
    else engine::testing::tap(control);
    settle();
    EXPECT_TRUE(findByKey(root, "dialogFrame")) << key;
    // The dialog has to be gone before the next round, or its frame would be found again and pass
    // for the next control's dialog.
    window.instance->shell()->globalFFI().dialogManager().dismissAll();
    settle();
  }
  delete page;  // before the fakes it reads
}

}  // namespace
}  // namespace tarnwick::app
