// The install page: its start state from the core's install options, the printer check
// and its time limit, the options text and folder handed to the core, the folder picker,
// and the buttons that run the program or close the window; pictures in both themes.
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/entry/app_root.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/install/install_page.h"
#include "app/models/desktop_tab_controller.h"
#include "app/pages/install/tests/fake_install_core.h"
#include "app/models/ffi.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/plugins/window_management.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::findByKeyAs;
using engine::testing::findByText;
using engine::testing::tap;
using testing::FakeInstallCore;
using testing::TestWindow;

// Fixture that puts an InstallPage over the fake core into a test window. Log lines and opened
// addresses are gathered in logged and launched, so a test can check them without side effects.
// The core's answers have to be set before open(), because the tests expect the page's start state
// as soon as it returns.
struct InstallPageTest : ::testing::Test {
  InstallPageTest() {
    window.instance->shell()->logSink = [this](const std::string& line) { logged.push_back(line); };
    window.instance->shell()->launchUrl = [this](const std::string& url) { launched.push_back(url); };
  }
  // Can be called again after the test deletes the page. The root keeps its layout from the first
  // call, and a QWidget takes no second one, so the existing layout is reused.
  InstallPage& open() {
    QWidget* root = window.host.rootWidget();
    auto* layout = qobject_cast<QVBoxLayout*>(root->layout());
    if (!layout) layout = new QVBoxLayout(root);
    page = new InstallPage(*window.instance, core, root);
    layout->addWidget(page);
    root->resize(800, 600);
    root->show();
    window.instance->shell()->setNavigatorRoot(root);
    return *page;
  }
  // Gives null when no widget has the key. A hidden widget is still found, as the checks on the
  // progress bar's visibility show.
  QWidget* find(const char* key) { return findByKey(window.host.rootWidget(), key); }
  // The key must name an existing check box, since the result is dereferenced at once.
  bool box(const char* key) { return findByKeyAs<QCheckBox>(window.host.rootWidget(), key)->isChecked(); }
  bool loggedLine(const std::string& line) const { return std::find(logged.begin(), logged.end(), line) != logged.end(); }

  // Declared before window, so destroyed after it: the page's body sits under the window's root
  // and keeps a reference to this core.
  FakeInstallCore core;
  TestWindow window;
  // The root widget owns the page as its child. Deleting it by hand takes it out of the root and
  // its layout, but leaves this pointer stale until the next open().
  InstallPage* page = nullptr;
  std::vector<std::string> logged, launched;
};

// Each word brings its own leading blank, so no choice gives an empty string and a skipped option
// leaves no double blank: start menu and printer without the desktop icon give " startmenu
// printer".
TEST(InstallOptionsTextTest, NamesEachChosenOptionAfterOneBlankInItsOrder) {
  EXPECT_EQ(installOptionsText(false, false, false), "");
  EXPECT_EQ(installOptionsText(false, false, true), " printer");
  EXPECT_EQ(installOptionsText(true, false, true), " startmenu printer");
  EXPECT_EQ(installOptionsText(true, true, true), " startmenu desktopicon printer");
}

TEST_F(InstallPageTest, StartsFromTheCoresOptionsWithMissingMembersCountingAsPresent) {
  // Only the start menu's member is given. The desktop icon then starts set, while the printer
  // starts clear and so causes no query to the core.
  core.options = R"({"STARTMENUSHORTCUTS": "0"})";
  InstallPageBody& body = open().body();
  EXPECT_FALSE(body.startMenu());
  EXPECT_TRUE(body.desktopIcon());
  EXPECT_FALSE(body.printer());
  EXPECT_FALSE(box("startMenuShortcuts"));
  EXPECT_TRUE(box("desktopIcon"));
  EXPECT_FALSE(box("installPrinter"));
  EXPECT_EQ(core.printerQueries, 0);
  EXPECT_EQ(findByKeyAs<QLineEdit>(window.host.rootWidget(), "installPath")->text().toStdString(), core.path);
  EXPECT_TRUE(findByKeyAs<QLineEdit>(window.host.rootWidget(), "installPath")->isReadOnly());
  EXPECT_TRUE(body.buttonsEnabled());
  EXPECT_FALSE(find("installProgress")->isVisible());
  EXPECT_NE(findByText(window.host.rootWidget(), "T(Install {TarnwickTechnician} Printer)"), nullptr);
  // The agreement's link names the privacy statement and opens it.
  auto* link = findByKeyAs<QLabel>(window.host.rootWidget(), "licenseLink");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->toolTip().startsWith("https://"));
  // The signal is emitted directly, standing in for a click. Its argument "privacy" is not what
  // gets opened: the launched address has to equal the tool tip.
  emit link->linkActivated("privacy");
  EXPECT_EQ(launched, std::vector<std::string>{link->toolTip().toStdString()});
  // Unreadable options leave every default in place.
  core.options = "not json";
  // The first page has to go before the next open(), or the key lookups could find its widgets
  // instead of the new ones.
  delete page;
  InstallPageBody& again = open().body();
  EXPECT_TRUE(again.startMenu());
  EXPECT_TRUE(again.desktopIcon());
  EXPECT_FALSE(again.printer());
}

TEST_F(InstallPageTest, APrinterNoLongerInstalledLeavesItsBoxClearAfterTheCheck) {
  core.options = R"({"PRINTER": "1"})";
  // With no answer set, the fake waits on printerPending, which keeps the check open until the
  // test completes it.
  core.printerAnswer.reset();
  InstallPageBody& body = open().body();
  // While the core is asked, nothing can be changed and the progress shows.
  EXPECT_EQ(core.printerQueries, 1);
  EXPECT_FALSE(body.buttonsEnabled());
  EXPECT_TRUE(find("installProgress")->isVisible());
  tap(find("installPrinter"));
  tap(find("startMenuShortcuts"));
  tap(find("acceptAndInstall"));
  EXPECT_TRUE(body.printer());
  EXPECT_TRUE(body.startMenu());
  EXPECT_TRUE(core.installs.empty());
  // The checks follow with no event loop turn between, so the page's waiting coroutine has to
  // resume and finish within this call.
  core.printerPending.complete("false");
  EXPECT_FALSE(body.printer());
  EXPECT_FALSE(box("installPrinter"));
  EXPECT_TRUE(body.buttonsEnabled());
  EXPECT_FALSE(find("installProgress")->isVisible());
  // "false" is a regular answer, so it clears the option without a log line.
  EXPECT_TRUE(logged.empty());
}

TEST_F(InstallPageTest, ThePrinterCheckGivesUpAfterFiveSecondsOrOnAnUnexpectedAnswer) {
  core.options = R"({"PRINTER": "1"})";
  core.printerAnswer.reset();
  InstallPageBody& body = open().body();
  // The test's clock is moved by hand: 4900 ms is still inside the limit, and the further 100 ms
  // reach 5000 ms, where the check gives up.
  window.host.clock().advance(std::chrono::milliseconds(4900));
  EXPECT_FALSE(body.buttonsEnabled());
  EXPECT_TRUE(body.printer());
  window.host.clock().advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(body.printer());
  EXPECT_TRUE(body.buttonsEnabled());
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(logged[0].rfind("Failed to check printer installation status: ", 0), 0u) << logged[0];
  core.printerPending.complete("true");  // too late: the answer changes nothing
  EXPECT_FALSE(body.printer());

  // An empty log stands for a check that writes no line. Both an unknown word and a core error
  // clear the printer option, and the log line ends with that word or error.
  struct Case {
    CoreResult<std::string> answer;
    bool printer;
    std::string log;
  } cases[] = {
      {std::string("true"), true, ""},
      {std::string("maybe"), false, "Failed to check printer installation status: maybe"},
      {std::unexpected(std::string("no core")), false, "Failed to check printer installation status: no core"},
  };
  for (const auto& c : cases) {
    logged.clear();
    // A set answer is returned by the fake without waiting, so the check is already over when
    // open() returns.
    core.printerAnswer = c.answer;
    delete page;
    InstallPageBody& checked = open().body();
    EXPECT_EQ(checked.printer(), c.printer) << c.log;
    EXPECT_TRUE(checked.buttonsEnabled());
    EXPECT_EQ(logged, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
  }
}

TEST_F(InstallPageTest, AcceptHandsTheOptionsAndFolderToTheCoreAndDisablesEverything) {
  // The fake answers "true" by default, so the printer option survives the check and the buttons
  // are enabled again before the first tap.
  core.options = R"({"PRINTER": "1"})";
  core.hideRunWithoutInstall = false;
  InstallPageBody& body = open().body();
  ASSERT_TRUE(body.printer());
  tap(find("desktopIcon"));  // the row's label flips the option too
  EXPECT_FALSE(body.desktopIcon());
  tap(find("acceptAndInstall"));
  ASSERT_EQ(core.installs.size(), 1u);
  // All three options start set; the tap cleared the desktop icon, which leaves " startmenu
  // printer".
  EXPECT_EQ(core.installs[0], std::make_pair(std::string(" startmenu printer"), core.path));
  EXPECT_FALSE(body.buttonsEnabled());
  EXPECT_FALSE(body.cancelEnabled());
  EXPECT_TRUE(find("installProgress")->isVisible());
  // Installing has no way back: nothing responds any more.
  tap(find("startMenuShortcuts"));
  tap(find("acceptAndInstall"));
  tap(find("runWithoutInstall"));
  tap(find("cancel"));
  // Called directly to get past the disabled button: install() itself has to refuse a second run.
  body.install();
  EXPECT_TRUE(body.startMenu());
  EXPECT_EQ(core.installs.size(), 1u);
  EXPECT_EQ(core.runsWithoutInstall, 0);
  EXPECT_TRUE(window.callsOf("close").empty());
  EXPECT_TRUE(window.callsOf("getDirectory").empty());
}

TEST_F(InstallPageTest, TheChosenFolderGetsTheAppNameAndACancelledPickerKeepsThePath) {
  engine::EncodableValue picked;
  // The lambda holds picked by reference, so each later assignment changes the picker's next
  // answer. Its default value is null, which stands for a cancelled picker.
  window.host.recorder().answers["getDirectory"] = [&picked](const engine::EncodableValue&) { return picked; };
  InstallPageBody& body = open().body();
  tap(find("changePath"));  // cancelled: the picker answers null
  EXPECT_EQ(body.path(), core.path);
  picked = engine::EncodableValue(std::string("C:\\Tools"));
  tap(find("changePath"));
  EXPECT_EQ(body.path(), "C:\\Tools\\TarnwickTechnician");
  EXPECT_EQ(findByKeyAs<QLineEdit>(window.host.rootWidget(), "installPath")->text(), "C:\\Tools\\TarnwickTechnician");
  // This folder already ends in a separator, so the join adds none, whereas "C:\Tools" above gains
  // one.
  picked = engine::EncodableValue(std::string("D:\\"));
  tap(find("changePath"));
  EXPECT_EQ(body.path(), "D:\\TarnwickTechnician");
  // The cancelled pick counts too: one call for each of the three taps.
  ASSERT_EQ(window.callsOf("getDirectory").size(), 3u);
  tap(find("acceptAndInstall"));
  EXPECT_EQ(core.installs.at(0).second, "D:\\TarnwickTechnician");
}

TEST_F(InstallPageTest, RunWithoutInstallIsOfferedOnlyWhenTheCoreDoesNotHideIt) {
  // A true answer from installShowRunWithoutInstall hides the button. Since find() also returns
  // hidden widgets, the null below means that the button is not there at all.
  core.hideRunWithoutInstall = true;
  open();
  EXPECT_EQ(find("runWithoutInstall"), nullptr);
  delete page;
  core.hideRunWithoutInstall = false;
  open();
  ASSERT_NE(find("runWithoutInstall"), nullptr);
  tap(find("runWithoutInstall"));
  EXPECT_EQ(core.runsWithoutInstall, 1);
  EXPECT_TRUE(core.installs.empty());
}

TEST_F(InstallPageTest, CancelAndTheWindowsCloseLetTheWindowGoAfterTheGlobalAggregateCloses) {
  open();
  // The page's strip holds the window's one tab, in the window's registry while it lives.
  ASSERT_NE(window.instance->tabController(), nullptr);
  EXPECT_EQ(window.instance->tabController()->type(), DesktopTabType::install);
  ASSERT_EQ(window.instance->tabController()->length(), 1);
  EXPECT_EQ(window.instance->tabController()->state().tabs[0].key, "install");
  EXPECT_FALSE(window.instance->tabController()->state().tabs[0].closable);

  // Cancel only asks the window to close; the global aggregate stays open until the window's close
  // event arrives.
  tap(find("cancel"));
  ASSERT_EQ(window.callsOf("close").size(), 1u);

  auto* global = dynamic_cast<models::FFI*>(&window.instance->shell()->globalFFI());
  ASSERT_NE(global, nullptr);
  EXPECT_FALSE(global->closed());
  // Delivers the close event over the plugin's channel, the way the page's window listener
  // receives it.
  window.deliver(engine::plugins::kWindowManagementPluginChannel, engine::plugins::kWindowEventMethod,
                 engine::EncodableValue(engine::EncodableMap{{engine::EncodableValue("event"), engine::EncodableValue("close")}}));
  EXPECT_TRUE(global->closed());
  const auto prevent = window.callsOf("setPreventClose");
  ASSERT_EQ(prevent.size(), 1u);
  // getIf gives null if the value is no bool, so the pointer is checked before it is read. The
  // flag has to be false, or the close request that follows would be held back again.
  const bool* preventClose = prevent[0].arguments.getIf<engine::EncodableMap>()->at(engine::EncodableValue("preventClose")).getIf<bool>();
  ASSERT_NE(preventClose, nullptr);
  EXPECT_FALSE(*preventClose);
  // One close came from the cancel button, the second from the handling of the close event.
  EXPECT_EQ(window.callsOf("close").size(), 2u);

  // The page registers its tab controller with the window only for its own lifetime, so deleting
  // it has to clear the entry.
  delete page;
  EXPECT_EQ(window.instance->tabController(), nullptr);
}

// Runs once per theme with its own core and window, since the fixture above takes no parameter.
struct InstallScreenshotsTest : ::testing::TestWithParam<ThemeMode> {};

TEST_P(InstallScreenshotsTest, InstallPage) {
  FakeInstallCore core;
  TestWindow window;
  core.options = R"({"PRINTER": "1"})";
  core.hideRunWithoutInstall = false;
  window.instance->shell()->assetsRoot = TARNWICK_ASSETS_DIR;
  // The theme is set before any widget is made, so the whole page is built in it.
  window.instance->shell()->theme().mode().set(GetParam());
  AppRoot root(*window.instance, true);
  QWidget* host = window.host.rootWidget();
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new InstallPage(*window.instance, core, host));
  host->resize(800, 600);
  host->show();
  // The suffix keeps the two runs from writing over each other's picture.
  const std::string suffix = GetParam() == ThemeMode::dark ? "_dark" : "_light";
  EXPECT_TRUE(engine::testing::savePng(host, QString(TARNWICK_SCREENSHOT_DIR) + "/install_page" + QString::fromStdString(suffix) + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Themes, InstallScreenshotsTest, ::testing::Values(ThemeMode::light, ThemeMode::dark));

}  // namespace
}  // namespace tarnwick::app
