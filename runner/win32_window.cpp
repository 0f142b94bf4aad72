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

namespace gui = platform::gui;

namespace {
int liveWindows = 0;
bool classRegistered = false;
std::optional<std::string> cachedIcon;
}  // namespace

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
  --liveWindows;
  Teardown();
}

int Win32Window::liveWindowsForTesting() { return liveWindows; }

bool Win32Window::Launch(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height, bool showInTaskbar) {
  Teardown();
  if (!classRegistered) {
    classRegistered = gui::registerWindowClass(gui::WindowClass{WindowClassName(), &RouteWindowMessage, LoadAppIcon()});
  }
  auto monitor = gui::monitorFromPoint(gui::Point{x, y}, gui::MonitorFallback::Nearest);
  const double scale = UiEngineGetDpiForMonitor(monitor.value) / 96.0;
  auto scaled = [scale](int32_t v) { return static_cast<int32_t>(std::trunc(v * scale)); };
  gui::CreateWindowParams params;
  params.className = WindowClassName();
  params.title = title;
  params.frame = gui::Rect{scaled(x), scaled(y), scaled(x) + scaled(width), scaled(y) + scaled(height)};
  params.visible = false;
  params.createParam = this;
  if (!gui::createWindow(params)) return false;
  if (!showInTaskbar) {
    auto taskbar = gui::TaskbarList::create();
    if (!taskbar) return false;
    taskbar->deleteTab(window_);
  }
  return OnWindowCreated();
}

void Win32Window::Teardown() {
  OnWindowDestroyed();
  if (window_) {
    auto window = window_;
    window_ = {};
    gui::destroyWindow(window);
  }
  if (liveWindows == 0 && classRegistered) {
    gui::unregisterWindowClass(WindowClassName());
    classRegistered = false;
    cachedIcon.reset();
  }
}

gui::Rect Win32Window::ClientBounds() const { return gui::clientRect(window_).value_or(gui::Rect{}); }

void Win32Window::AttachContent(gui::WindowHandle child) {
  child_ = child;
  gui::setParent(child, window_);
  gui::moveWindow(child, ClientBounds(), true);
  gui::setFocus(child);
}

void Win32Window::OnNonClientCreate(Win32Window* self, gui::WindowHandle window) {
  gui::setWindowUserData(window, self);
  self->window_ = window;
  // Only exactly "1" asks for the foreground, and only once: the variable goes
  // so that child processes do not inherit the request.
  if (gui::environmentVariable("SET_FOREGROUND_WINDOW") == "1") {
    gui::putEnvironment("SET_FOREGROUND_WINDOW=");
    gui::setForegroundWindow(window);
  }
}

intptr_t Win32Window::RouteWindowMessage(gui::WindowHandle window, const gui::Message& message) {
  if (message.kind == gui::MessageKind::NonClientCreate) {
    if (auto* self = static_cast<Win32Window*>(message.createParam)) OnNonClientCreate(self, window);
    return gui::defaultWindowProcedure(window, message);
  }
  if (auto* self = static_cast<Win32Window*>(gui::windowUserData(window))) return self->HandleMessage(window, message);
  return gui::defaultWindowProcedure(window, message);
}

intptr_t Win32Window::HandleMessage(gui::WindowHandle window, const gui::Message& message) {
  switch (message.kind) {
    case gui::MessageKind::Destroy:
      window_ = {};
      Teardown();
      if (quitOnClose_) gui::postQuitMessage(0);
      return 0;
    case gui::MessageKind::DpiChanged:
      gui::moveWindow(window, message.rect, true);
      return 0;
    case gui::MessageKind::Size:
      if (child_) gui::moveWindow(child_, ClientBounds(), true);
      return 0;
    case gui::MessageKind::Activate:
      if (child_) gui::setFocus(child_);
      return 0;
    default:
      return gui::defaultWindowProcedure(window, message);
  }
}

}  // namespace tarnwick::runner
