/*
 * Ties a C++ object to a native top-level window and shares one window class and icon among such
 * objects. Launch registers the class on first use and passes the object's pointer along with the
 * creation; the NonClientCreate message stores it in the window, and RouteWindowMessage reads it
 * back to hand later messages to HandleMessage. Destruction can begin in Teardown or with a
 * Destroy message, and each path leads through Teardown. The shared state has no lock, so the
 * windows belong on one thread.
 */
#include "runner/win32_window.h"

#include <cmath>
#include <filesystem>
#include <optional>

#include "engine/ui_engine.h"
#include "platform/fs/host_files.h"
#include "platform/gui/environment.h"
#include "platform/gui/foreground.h"
#include "platform/gui/monitors.h"
#include "platform/gui/taskbar_list.h"
#include "platform/gui/ui_thread.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"

namespace tarnwick::runner {


namespace {
// Counts objects, not native windows: an object that was never launched, or whose window is
// closed, still keeps the class registered.
int liveWindows = 0;
bool classRegistered = false;
std::optional<std::string> cachedIcon;
}  // namespace

// Only a found icon is cached; after a failure the next call looks again. The path comes from the
// running executable, so the working directory does not matter.
std::string LoadAppIcon() {
  if (cachedIcon) return *cachedIcon;
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto path = program.parent_path() / "data" / "ui_assets" / "assets" / "icon.ico";
  auto info = platform::fs::lstatPath(path.string(), "icon.ico");
  if (!info || !info->isRegular()) return {};
  cachedIcon = path.string();
  return *cachedIcon;
}

Win32Window::Win32Window() { ++liveWindows; }

Win32Window::~Win32Window() {
  // The count drops before Teardown, which drops the class only at zero. The derived part is
  // already gone here, so OnWindowDestroyed runs the base's empty version; a derived class that
  // needs its own cleanup must call Teardown earlier.
  --liveWindows;
  Teardown();
}

int Win32Window::liveWindowsForTesting() { return liveWindows; }

bool Win32Window::Launch(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height, bool showInTaskbar) {
  Teardown();
  if (!classRegistered) {
    classRegistered = platform::gui::registerWindowClass(platform::gui::WindowClass{WindowClassName(), &RouteWindowMessage, LoadAppIcon()});
  }
  auto monitor = platform::gui::monitorFromPoint(platform::gui::Point{x, y}, platform::gui::MonitorFallback::Nearest);
  const double scale = UiEngineGetDpiForMonitor(monitor.value) / 96.0;
  // Origin and size are scaled and truncated separately: at 120 DPI the scale is 1.25, so x 10
  // becomes 12, width 800 becomes 1000, and the right edge is 1012.
  auto scaled = [scale](int32_t v) { return static_cast<int32_t>(std::trunc(v * scale)); };
  platform::gui::CreateWindowParams params;
  params.className = WindowClassName();
  params.title = title;
  params.frame = platform::gui::Rect{scaled(x), scaled(y), scaled(x) + scaled(width), scaled(y) + scaled(height)};
  params.visible = false;
  // RouteWindowMessage gets the object back from this parameter during creation. That is what sets
  // window_, which the taskbar step and OnWindowCreated below depend on.
  params.createParam = this;
  if (!platform::gui::createWindow(params)) return false;
  if (!showInTaskbar) {
    auto taskbar = platform::gui::TaskbarList::create();
    if (!taskbar) return false;
    taskbar->deleteTab(window_);
  }
  return OnWindowCreated();
}

void Win32Window::Teardown() {
  // Runs even when there is no window, and again when a Destroy message re-enters Teardown, so
  // overrides must tolerate repeated calls.
  OnWindowDestroyed();
  if (window_) {
    auto window = window_;
    // Cleared before the destroy call because the Destroy handler calls Teardown again, which must
    // not find a handle to destroy a second time.
    window_ = {};
    platform::gui::destroyWindow(window);
  }
  if (liveWindows == 0 && classRegistered) {
    platform::gui::unregisterWindowClass(WindowClassName());
    classRegistered = false;
    cachedIcon.reset();
  }
}

platform::gui::Rect Win32Window::ClientBounds() const { return platform::gui::clientRect(window_).value_or(platform::gui::Rect{}); }

void Win32Window::AttachContent(platform::gui::WindowHandle child) {
  child_ = child;
  platform::gui::setParent(child, window_);
  platform::gui::moveWindow(child, ClientBounds(), true);
  platform::gui::setFocus(child);
}

void Win32Window::OnNonClientCreate(Win32Window* self, platform::gui::WindowHandle window) {
  platform::gui::setWindowUserData(window, self);
  self->window_ = window;
  // Only exactly "1" asks for the foreground, and only once: the variable goes
  // so that child processes do not inherit the request.
  if (platform::gui::environmentVariable("SET_FOREGROUND_WINDOW") == "1") {
    platform::gui::putEnvironment("SET_FOREGROUND_WINDOW=");
    platform::gui::setForegroundWindow(window);
  }
}

intptr_t Win32Window::RouteWindowMessage(platform::gui::WindowHandle window, const platform::gui::Message& message) {
  if (message.kind == platform::gui::MessageKind::NonClientCreate) {
    if (auto* self = static_cast<Win32Window*>(message.createParam)) OnNonClientCreate(self, window);
    return platform::gui::defaultWindowProcedure(window, message);
  }
  // Messages that arrive before NonClientCreate has stored the object find no user data and get
  // the default handling.
  if (auto* self = static_cast<Win32Window*>(platform::gui::windowUserData(window))) return self->HandleMessage(window, message);
  return platform::gui::defaultWindowProcedure(window, message);
}

intptr_t Win32Window::HandleMessage(platform::gui::WindowHandle window, const platform::gui::Message& message) {
  switch (message.kind) {
    case platform::gui::MessageKind::Destroy:
      window_ = {};
      Teardown();
      if (quitOnClose_) platform::gui::postQuitMessage(0);
      return 0;
    case platform::gui::MessageKind::DpiChanged:
      platform::gui::moveWindow(window, message.rect, true);
      return 0;
    case platform::gui::MessageKind::Size:
      if (child_) platform::gui::moveWindow(child_, ClientBounds(), true);
      return 0;
    case platform::gui::MessageKind::Activate:
      if (child_) platform::gui::setFocus(child_);
      return 0;
    default:
      return platform::gui::defaultWindowProcedure(window, message);
  }
}

}  // namespace tarnwick::runner
