// The console's and the Host page's own controls open the real dialogs: Settings, the
// viewer's and the Host's update checks (the real update program and agent beside the
// tests, with no service to answer them) and the phone set-up.
#include <gtest/gtest.h>

#include <filesystem>

#include <QByteArray>

#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::findByText;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::ConsoleTempFolder;
using testing::waitUntil;

// The programs' system and runtime folders under a temporary folder of the test.
struct IsolatedPrograms {
  IsolatedPrograms() {
    qputenv("TARNWICK_SYSTEM_ROOT", QByteArray::fromStdString((folder.path() / "system").string()));
    qputenv("TARNWICK_RUNTIME_DIR", QByteArray::fromStdString((folder.path() / "run").string()));
    std::filesystem::create_directories(folder.path() / "run");
  }
  ConsoleTempFolder folder;
};

// A widget of that key that is shown (a closed dialog's widgets go only on a later turn
// of the event loop).
QWidget* shownByKey(QWidget* root, const char* key) {
  for (QWidget* w : root->findChildren<QWidget*>(key))
    if (w->isVisibleTo(root)) return w;
  return nullptr;
}

// Presses the dialog's OK and waits until its title has gone.
bool dismiss(QWidget* root, const char* title) {
  QWidget* dialog = findByText(root, title);
  if (!dialog) return false;
  while (dialog->parentWidget() && dialog->parentWidget() != root) dialog = dialog->parentWidget();
  tap(findByText(dialog, "OK"));
  return waitUntil([&] { return findByText(root, title) == nullptr; });
}

TEST(ConsoleEntriesTest, TheSettingsButtonAndTheVersionLabelOpenTheirDialogs) {
  IsolatedPrograms programs;
  ConsoleFixture f;
  f.realUpdateChecks = true;
  QWidget* root = f.window.host.rootWidget();
  f.window.instance->shell()->setNavigatorRoot(root);
  f.open();
  ASSERT_TRUE(f.signIn());

  tap(f.find("console-settings"));
  ASSERT_TRUE(waitUntil([&] { return shownByKey(root, "tarnwick-settings") != nullptr; }));
  EXPECT_NE(shownByKey(root, "settings-tab-admin"), nullptr);  // the administrator's fourth tab
  tap(shownByKey(root, "settings-ok"));
  ASSERT_TRUE(waitUntil([&] { return shownByKey(root, "tarnwick-settings") == nullptr; }));

  // The start-up check is quiet; a press while it still runs is ignored, so press until
  // the manual check answers. The update program finds no service and fails.
  ASSERT_TRUE(waitUntil([&] {
    if (findByText(root, "Update could not finish")) return true;
    if (!findByText(root, "Checking for updates…")) tap(f.find("version"));
    return false;
  }));
  EXPECT_TRUE(dismiss(root, "Update could not finish"));
}

// The Host page with its own set-up dialog and update checker; the agent's status comes
// from a script that reports this computer enrolled once the set-up dialog has closed.
TEST(ConsoleEntriesTest, TheHostPageOpensPhoneSetUpAndTheHostUpdateCheck) {
  IsolatedPrograms programs;
  testing::TestWindow window;
  QWidget* root = window.host.rootWidget();
  window.instance->shell()->setNavigatorRoot(root);
  auto enrolled = std::make_shared<bool>(false);
  TarnwickHostPage::Options options;
  options.agent = [enrolled](std::chrono::milliseconds) -> QCoro::Task<std::optional<TarnwickAgentRun>> {
    co_return TarnwickAgentRun{0, *enrolled ? R"({"enrolled":true})" : R"({"enrolled":false})"};
  };
  auto* page = new TarnwickHostPage(*window.instance, std::move(options), root);
  page->resize(800, 600);
  page->show();

  ASSERT_TRUE(waitUntil([&] { return findByKey(page, "host-set-up") && findByKey(page, "host-set-up")->isEnabled(); }));
  tap(findByKey(page, "host-set-up"));
  ASSERT_TRUE(waitUntil([&] { return shownByKey(root, "tarnwick-phone-setup") != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return shownByKey(root, "host-pair-cancel") && shownByKey(root, "host-pair-cancel")->isEnabled(); }));
  *enrolled = true;
  tap(shownByKey(root, "host-pair-cancel"));
  ASSERT_TRUE(waitUntil([&] { return shownByKey(root, "tarnwick-phone-setup") == nullptr; }));

  // The refresh after the dialog finds the computer enrolled, which starts the quiet
  // start-up check; the button's manual check, once that has ended, fails in the real
  // agent without its service.
  ASSERT_TRUE(waitUntil([&] { return findByKey(page, "host-updates")->isVisibleTo(page); }));
  ASSERT_TRUE(waitUntil([&] {
    if (findByText(root, "Update could not finish")) return true;
    if (!findByText(root, "Checking for updates…")) tap(findByKey(page, "host-updates"));
    return false;
  }));
  EXPECT_TRUE(dismiss(root, "Update could not finish"));
  delete page;
}

}  // namespace
}  // namespace tarnwick::app
