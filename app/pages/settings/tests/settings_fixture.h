#pragma once
// A settings page in a test window over the fake settings core.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "app/shell/testing/shell_test_env.h"
#include "app/pages/settings/desktop_setting_page.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/testing/fake_settings_core.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app::testing {

struct SettingsFixture {
  ShellTestEnv shell;
  FakeSettingsEnv settings{shell.ctx};
  FakeShellCore& options = shell.core;
  FakeSettingsCore& core = settings.core;

  SettingsFixture() { shell.ctx.dialogCore = &shell.dialogs; }
  // The pages go before the fakes they read.
  ~SettingsFixture() { shell.window.reset(); }

  // Lets queued work and pending coroutines run.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void advance(std::chrono::milliseconds d) {
    shell.clock.advance(d);
    settle();
  }
  // A page on `tab`, shown in the window.
  DesktopSettingPage* open(SettingsTabKey tab = SettingsTabKey::general) {
    QWidget* root = shell.window ? shell.window.get() : shell.makeWindow(1100, 800);
    auto* page = new DesktopSettingPage(shell.ctx, tab, root);
    page->resize(root->size());
    page->show();
    settle();
    return page;
  }
  QWidget* find(QWidget* root, const QString& key) { return engine::testing::findByKey(root, key); }
  settings::OptionCheckBox* box(QWidget* root, const QString& key) {
    return dynamic_cast<settings::OptionCheckBox*>(find(root, key));
  }
};

}  // namespace tarnwick::app::testing
