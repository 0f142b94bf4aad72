// The install window as a user sees it on a real X server (run under xvfb-run): the viewer
// started with --install shows the frameless 800 x 600 install page; a click on
// "Accept and Install" hands the options and the folder to the core, and closing the
// window ends the viewer.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/tests/child_process.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;

// The filled button's colour: the accent colour of the UI.
using testing::kAccent;

nlohmann::json installRequests(const std::string& stateFile) {
  std::ifstream in(stateFile);
  const auto state = nlohmann::json::parse(in, nullptr, false);
  return state.is_object() && state.contains("installs") ? state["installs"] : nlohmann::json::array();
}

TEST(InstallWindowXvfbTest, AcceptAndInstallReachesTheCoreWithTheOptionsAndTheFolder) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  // An installation without start-menu shortcuts and with the printer, which is still there.
  std::ofstream(runtime.path() + "/core/state.json") << R"({
    "install": {"path": "C:\\Program Files\\TarnwickTechnician", "show_run_without_install": false,
                "options": {"STARTMENUSHORTCUTS": "0", "PRINTER": "1"}},
    "common": {"is-printer-installed": "true"}})";
  const std::map<std::string, std::optional<std::string>> environment = {
      {"TARNWICK_RUNTIME_DIR", runtime.path()},         {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
      {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},     {"HOME", runtime.path()},
      {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"}};
  auto viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {"--install"}, environment);
  ASSERT_NE(viewer, nullptr);

  std::optional<TopWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = display.shown("Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, x, y, width, height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // "Accept and Install" is the one filled button of the bottom row. Until the printer
  // check has answered the row is disabled and a click does nothing, so the click is
  // repeated (a second one while installing changes nothing either).
  const std::string stateFile = runtime.path() + "/core/state.json";
  ASSERT_TRUE(eventually([&] {
    const auto accept = display.findColour(window->id, kAccent, height - 120);
    if (accept) display.click(window->id, accept->first, accept->second);
    return eventually([&] { return !installRequests(stateFile).empty(); }, std::chrono::seconds(1));
  })) << viewer->errors();
  const auto requests = installRequests(stateFile);
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0], nlohmann::json({{"call", "install_install_me"},
                                         {"options", " desktopicon printer"},
                                         {"path", "C:\\Program Files\\TarnwickTechnician"}}));

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
