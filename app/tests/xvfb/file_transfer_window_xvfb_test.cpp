// The file-transfer window as a user sees it on a real X server (run under xvfb-run): a
// file-transfer launch link makes the main window open the window on the stand-in's peer;
// a click selects a file of this computer, "Send" copies it into the peer's folder, and its
// card in the queue finishes.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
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

using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;

using testing::kAccent;
// Fixed heights of the window: the tab strip, the pane's head tools, its column header.
constexpr int kFirstRowY = 204;
constexpr int kActionRowY = 142;

using testing::saveScreenshot;

std::string loginName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_name && *entry->pw_name ? entry->pw_name : "user";
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileTransferWindowXvfbTest, TheMainWindowOpensTheWindowAndSendCopiesAFileWhoseCardFinishes) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  const std::filesystem::path downloads = std::filesystem::path(runtime.path()) / "system" / "C" / "Users" / loginName() / "Downloads";
  std::filesystem::create_directories(downloads);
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
  const int sendX = 4 + paneWidth - 50;

  // With nothing selected "Send" stands on a paler accent, and can still be read there: its
  // ink against the button's ground at least 4.5:1.
  auto labelContrast = [&] {
    int w = 0, h = 0;
    const auto pixels = display.pixels(window->id, w, h);
    std::map<unsigned, int> counts;
    for (int py = kActionRowY - 7; py <= kActionRowY + 7; ++py)
      for (int px = sendX - 40; px <= sendX + 40; ++px)
        if (px >= 0 && py >= 0 && px < w && py < h) ++counts[pixels[static_cast<size_t>(py) * w + px] & 0xFFFFFF];
    if (counts.empty()) return 0.0;
    auto luminance = [](unsigned rgb) {
      auto channel = [](unsigned v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
    };
    const unsigned ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto& [colour, n] : counts) {
      const double a = luminance(colour), b = luminance(ground);
      best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    return best;
  };
  double contrast = 0;
  EXPECT_TRUE(eventually([&] { return (contrast = labelContrast()) >= 4.5; }, std::chrono::seconds(5))) << "Send reads at " << contrast << ":1";

  // The only entry of this computer's Downloads is the first row; once it is selected,
  // "Send" turns to the full accent colour.
  ASSERT_TRUE(eventually([&] {
    display.click(window->id, 60, kFirstRowY);
    return eventually([&] { return display.findColour(window->id, kAccent, kFirstRowY - 10, 8, 200).has_value(); }, std::chrono::seconds(2));
  })) << viewer->errors();
  display.click(window->id, sendX, kActionRowY);

  const std::filesystem::path copied = std::filesystem::path(runtime.path()) / "core" / "peer_files" / "C" / "Users" / "standin" / "Downloads" / "e2e-report.txt";
  ASSERT_TRUE(eventually([&] { return read(copied) == "sent through the file-transfer window"; })) << viewer->errors();
  ASSERT_TRUE(viewer->waitForError("[FileTransfer] job ")) << viewer->errors();
  EXPECT_NE(viewer->errors().find(" finished"), std::string::npos) << viewer->errors();
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the card's last frame
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/file_transfer_window_xvfb.png");

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
