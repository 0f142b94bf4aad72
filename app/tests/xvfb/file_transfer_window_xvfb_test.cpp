// The file-transfer window as a user sees it on a real X server (run under xvfb-run): a
// file-transfer launch link makes the main window open the window on the stand-in's peer;
// a click selects a file of this computer, "Send" copies it into the peer's folder, and its
// card in the queue finishes.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runner/tests/child_process.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;
using namespace std::chrono_literals;

using testing::kAccent;
// Fixed heights of the window: the tab strip, the pane's head tools, its column header.
constexpr int kFirstRowY = 204;
constexpr int kActionRowY = 142;

using testing::saveScreenshot;

std::string loginName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_name && *entry->pw_name ? entry->pw_name : "user";
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileTransferWindowXvfbTest, TheMainWindowOpensTheWindowAndSendCopiesAFileWhoseCardFinishes) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  const fs::path downloads = fs::path(runtime.path()) / "system" / "C" / "Users" / loginName() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "e2e-report.txt") << "sent through the file-transfer window";
  const std::map<std::string, std::optional<std::string>> environment = {
      {"TARNWICK_RUNTIME_DIR", runtime.path()},         {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
      {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},     {"HOME", runtime.path()},
      {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"}};
  auto viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {"tarnwicktechnician://file-transfer/123456789"}, environment);
  ASSERT_NE(viewer, nullptr);

  std::optional<TopWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  ASSERT_TRUE(viewer->waitForError("File manager page init success with id 123456789")) << viewer->errors();
  ASSERT_TRUE(viewer->waitForError("init remote home")) << viewer->errors();
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, x, y, width, height));
  const int paneWidth = (width - 16) * 3 / 8;

  // The only entry of this computer's Downloads is the first row; once it is selected,
  // "Send" turns to the full accent colour.
  ASSERT_TRUE(eventually([&] {
    display.click(window->id, 60, kFirstRowY);
    return eventually([&] { return display.findColour(window->id, kAccent, kFirstRowY - 10, 8, 200).has_value(); }, 2s);
  })) << viewer->errors();
  const int sendX = 4 + paneWidth - 50;
  display.click(window->id, sendX, kActionRowY);

  const fs::path copied = fs::path(runtime.path()) / "core" / "peer_files" / "C" / "Users" / "standin" / "Downloads" / "e2e-report.txt";
  ASSERT_TRUE(eventually([&] { return read(copied) == "sent through the file-transfer window"; })) << viewer->errors();
  ASSERT_TRUE(viewer->waitForError("[FileTransfer] job ")) << viewer->errors();
  EXPECT_NE(viewer->errors().find(" finished"), std::string::npos) << viewer->errors();
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  std::this_thread::sleep_for(300ms);  // the card's last frame
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/file_transfer_window_xvfb.png");

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
