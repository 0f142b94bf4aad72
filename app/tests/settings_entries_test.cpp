#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/testing/fake_dialog_core.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/pages/settings/testing/fake_settings_core.h"
#include "app/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using testing::TestWindow;

TEST(SettingsDialogEntriesTest, TheSettingsPlaceholderOpensTheServerAndSecurityDialogs) {
  TestWindow window;
  testing::FakeDialogCore dialogs;
  dialogs.options = R"({"custom-rendezvous-server":"rs.example.com"})";
  window.instance->shell()->dialogCore = &dialogs;
  testing::FakeSettingsEnv settings(*window.instance->shell());
  QWidget* root = window.host.rootWidget();
  // The dialogs are looked up under root, so the navigator has to point there before the first
  // click.
  window.instance->shell()->setNavigatorRoot(root);
  QWidget* page = buildSettingsPage(*window.instance, "safety");
  page->setParent(root);
  root->resize(1000, 700);
  engine::testing::showWindow(root);
  auto* open = qobject_cast<QPushButton*>(findByKey(page, "openServerSettings"));
  ASSERT_TRUE(open);
  open->click();
  QApplication::processEvents();
  ASSERT_TRUE(findByKey(root, "idServer"));
  window.instance->shell()->globalFFI().dialogManager().dismissAll();
  for (const char* key :
       {"openIpWhitelist", "openIdWhitelist", "openChangeId", "openTwoFactor", "openTrustedDevices", "openSetPin"}) {
    auto* b = qobject_cast<QPushButton*>(findByKey(page, key));
    ASSERT_TRUE(b) << key;
    b->click();
    QApplication::processEvents();
    EXPECT_TRUE(findByKey(root, "dialogFrame")) << key;
    // A dialog left open would satisfy the "dialogFrame" check of the next key even if that button
    // opened nothing.
    window.instance->shell()->globalFFI().dialogManager().dismissAll();
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace tarnwick::app
