// The viewer as a user starts it, on a real X server (run under xvfb-run): a launch
// link opens a session window instead of the main window, a second start with another
// link adds a tab there, and closing every window ends the viewer.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/tests/child_process.h"

// Last: Xlib's macros (None, Bool, Status) would otherwise rename parts of the above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnwick::app {
namespace {

using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using namespace std::chrono_literals;

struct TopWindow {
  Window id;
  std::string title;
  bool viewable;
};

// The top-level windows of the display with their titles.
class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) {}
  ~Display() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  std::vector<TopWindow> windows() {
    std::vector<TopWindow> out;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      const std::string title = titleOf(children[i]);
      if (title.empty()) continue;
      out.push_back({children[i], title, attributes.map_state == IsViewable});
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<TopWindow> shown(const std::string& title) {
    for (const auto& w : windows())
      if (w.title == title && w.viewable) return w;
    return std::nullopt;
  }

  // What the window manager sends when the user clicks the window's close button.
  void requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::string titleOf(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False), utf8 = XInternAtom(display_, "UTF8_STRING", False);
    std::string title;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success && data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return title;
  }

  ::Display* display_;
};

std::string describe(const std::vector<TopWindow>& windows) {
  std::string out;
  for (const auto& w : windows) out += "\"" + w.title + "\"" + (w.viewable ? " shown" : " hidden") + "\n";
  return out;
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class SessionWindowsXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display) << "run under xvfb-run";
    ::mkdir((runtime.path() + "/xdg").c_str(), 0700);
    ::mkdir((runtime.path() + "/system").c_str(), 0700);
    // The core keeps its stores here; the user has turned the question before closing
    // several tabs off.
    ::mkdir((runtime.path() + "/core").c_str(), 0700);
    std::ofstream(runtime.path() + "/core/state.json") << R"({"local": {"enable-confirm-closing-tabs": "N"}})";
    environment = {{"TARNWICK_RUNTIME_DIR", runtime.path()},
                   {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
                   {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},
                   {"HOME", runtime.path()},
                   {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"},
                   {"QT_QPA_PLATFORM", "xcb"}};
  }
  std::unique_ptr<ChildProcess> start(const std::string& link) {
    return ChildProcess::start(TARNWICK_RUNNER_PATH, {link}, environment);
  }

  TempFolder runtime;
  Display display;
  std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(SessionWindowsXvfbTest, LaunchLinksOpenSessionTabsAndClosingEveryWindowEndsTheViewer) {
  auto viewer = start("tarnwicktechnician://123456789");
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(viewer->waitForError("[ui] session window 1: tab 123456789")) << viewer->errors();
  std::optional<TopWindow> session;
  ASSERT_TRUE(eventually([&] { return (session = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  // The entry names the launch link without its text (it may carry a password).
  EXPECT_NE(viewer->errors().find("[ui] entry: <link>\n"), std::string::npos) << viewer->errors();
  EXPECT_EQ(viewer->errors().find("tarnwicktechnician://123456789"), std::string::npos) << viewer->errors();
  // The session window is what the user sees; the main window stays hidden.
  EXPECT_FALSE(display.shown("Tarnwick Viewer"));

  // A second start hands its link to the running viewer and ends as a second instance does.
  auto second = start("tarnwicktechnician://987654321");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitForExit(), 1) << second->errors();
  EXPECT_TRUE(viewer->waitForError("[ui] session window 1: tab 987654321")) << viewer->errors();
  EXPECT_FALSE(display.shown("Tarnwick Viewer"));

  display.requestClose(session->id);
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

TEST_F(SessionWindowsXvfbTest, WithoutALinkTheMainWindowShowsAndClosingItEndsTheViewer) {
  auto viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {}, environment);
  ASSERT_NE(viewer, nullptr);
  std::optional<TopWindow> main;
  ASSERT_TRUE(eventually([&] { return (main = display.shown("Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
