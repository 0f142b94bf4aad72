// The modules dialog opened from the console for a seeded computer of the demo service, in
// both themes: the overview as the service reports it, then the settings form with a folder
// search the simulated Host runs to its end, and the folder picker. The pictures go under the
// build's screenshots folder for people to look at.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_folder_picker.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::modules_screenshots_test {
namespace {

using engine::testing::findByKey;
using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::labelText;
using testing::screenshotPath;
using testing::themeName;

QString modulesShot(const char* theme, const char* name) { return screenshotPath("modules", theme, name); }

TEST(ModulesScreenshots, OverviewSettingsAndPickerOfASeededComputerInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    ConsoleFixture f(6);
    QWidget* root = dressInTheme(f.window, mode);
    ShellContext& shell = *f.window.instance->shell();
    // The action poll's waits open when the test says, so that each step follows the reply before it.
    std::vector<Completer<bool>> gates;
    TarnwickTechnicianPage::Options options;
    options.wait = [&gates](std::chrono::milliseconds) -> QCoro::Task<bool> {
      Completer<bool> gate;
      gates.push_back(gate);
      Future<bool> opened = gate.future();
      std::optional<bool> answer = co_await opened;
      co_return answer.value_or(false);
    };
    auto& page = f.open(std::move(options));
    root->resize(1200, 860);
    root->show();
    ASSERT_TRUE(f.signIn());
    base::Json record;
    for (const auto& d : page.devices())
      if (d.value("dunmereEnabled", false) && d.value("siteName", "") == "Front Desk") record = d;
    ASSERT_TRUE(record.is_object());

    page.deviceAction("modules", record);
    ASSERT_TRUE(waitUntil([&] { return labelText(root, "dunmere-headline") == "Backups located"; }))
        << labelText(root, "dunmere-headline").toStdString();
    f.window.host.clock().flush();
    EXPECT_EQ(labelText(root, "metric-entrapass"), "SE 8.10");
    EXPECT_EQ(labelText(root, "metric-cloud-sets"), "3");
    EXPECT_EQ(labelText(root, "metric-local-sets"), "4");
    EXPECT_TRUE(findByKey(root, "dunmere-download-5a6b7c8d-0000-4000-8000-000000000002"));
    ASSERT_TRUE(engine::testing::savePng(root, modulesShot(theme, "overview")));

    // The settings-only form searches for the backup folder as soon as it has loaded.
    const std::string actions = "/api/devices/" + record["id"].get<std::string>() + "/modules/dunmere/actions";
    auto polls = [&] {
      std::size_t n = 0;
      for (const auto& r : f.service.fixture().requests())
        if (r.method == "GET" && r.path.starts_with(actions + "/")) ++n;
      return n;
    };
    engine::testing::tap(findByKey(root, "dunmere-settings"));
    ASSERT_TRUE(waitUntil([&] { return f.requestsTo(actions) == 1; }));
    for (std::size_t step = 1; step <= 4; ++step) {
      ASSERT_TRUE(waitUntil([&] { return gates.size() == step; })) << step;
      gates[step - 1].complete(true);
      ASSERT_TRUE(waitUntil([&] { return polls() == step; })) << step;
    }
    ASSERT_TRUE(waitUntil([&] { return labelText(root, "dunmere-location-status") == "Backup folder search complete"; }))
        << labelText(root, "dunmere-location-status").toStdString();
    f.window.host.clock().flush();
    EXPECT_EQ(labelText(root, "dunmere-location-detail"), "960 directories checked · 1 candidate folder found.");
    ASSERT_TRUE(engine::testing::savePng(root, modulesShot(theme, "settings")));

    // The folder picker over a listing like the Host's.
    TarnwickListFolders list = [](std::string) -> QCoro::Task<TarnwickResult<base::Json>> {
      co_return base::Json{{"folders", {"D:\\EntraPass\\Backup", "D:\\EntraPass\\Logs"}}, {"error", ""}};
    };
    Future<std::string> picked = showDunmereFolderPicker(shell, list);
    f.window.host.clock().flush();
    ASSERT_TRUE(engine::testing::savePng(root, modulesShot(theme, "picker")));
    shell.globalFFI().dialogManager().dismissAll();
    f.window.host.clock().flush();
  }
}

}  // namespace
}  // namespace tarnwick::app::modules_screenshots_test
