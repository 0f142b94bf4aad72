#pragma once
// What one window of the viewer holds for the shell: its core binding, its
// timers, its kind and id, the values it reads once from the core, its theme and
// its navigator root. Each window's WindowContext owns one; nothing here is static.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/native/lifetime.h"
#include "app/shell/object_registry.h"
#include "app/shell/reactive.h"
#include "app/shell/shell_core.h"
#include "app/shell/ui_timers.h"

#include <QImage>

class QWidget;

namespace tarnwick::app {

class MyTheme;
class RefreshWrapper;
class DialogCore;
class ShellSession;

// The kind of the running window's process, set once by the UI entry.
enum class DesktopType { none, main, cm, remote, fileTransfer, viewCamera, portForward, terminal };
// "DesktopType.<value>".
std::string enumName(DesktopType v);

class ShellContext {
 public:
  ShellContext(ShellCore& core, UiTimers& timers);
  ~ShellContext();
  ShellContext(const ShellContext&) = delete;
  ShellContext& operator=(const ShellContext&) = delete;

  ShellCore& core() { return core_; }
  UiTimers& timers() { return timers_; }
  // Expires when the context goes, for work that waits on the core and must not touch the
  // context (its timers, dialogs) once the window has gone.
  LifetimeToken lifetime() const { return lifetime_.token(); }

  DesktopType desktopType = DesktopType::main;
  std::optional<int> windowId;  // unset in the main window

  // The app name, kept after the first non-empty answer; empty while the core cannot say.
  const std::string& appName();
  // The custom-client flag, kept once the core answered; false while it cannot say.
  bool isCustomClient();
  // The operating system's locale name (for example en_US), read once.
  const std::string& localeName();
  void setLocaleNameForTesting(std::string name) { locale_ = std::move(name); }

  MyTheme& theme();

  // The window's navigator root (`globalKey`): the widget over which toasts and,
  // by default, dialogs are shown. Null until the window's first view exists.
  QWidget* navigatorRoot() const { return navigatorRoot_; }
  void setNavigatorRoot(QWidget* w) { navigatorRoot_ = w; }

  RefreshWrapper* refreshWrapper() const { return refreshWrapper_; }
  void setRefreshWrapper(RefreshWrapper* w) { refreshWrapper_ = w; }

  // The multi-window plugin as the rebuild of all windows uses it.
  std::function<std::vector<int>()> subWindowIds;
  std::function<void(int id, const std::string& method)> invokeSubWindow;

  // Pictures made once per window, by name.
  std::map<std::string, QImage> imageCache;

  // The window's registry of live objects by type and tag (aggregates, per-peer holders).
  ObjectRegistry registry;

  // The folder that the module's "assets/..." names resolve in (the project's assets).
  std::string assetsRoot;
  // The Windows build number that the window binding stored (0 until bound).
  std::int64_t windowsBuildNumber = 0;

  // The core calls of the shared dialogs, set with the window's binding (a fake in tests).
  DialogCore* dialogCore = nullptr;
  // The window's global session aggregate (the dialogs of the settings and peer lists): the
  // one registered permanently without a tag, else a bare one of the shell's own.
  ShellSession& globalFFI();
  // Closes a session tab, the current one without an id; set by the window.
  std::function<void(const std::optional<std::string>& id)> closeConnection;
  // Opens a web address with the system's handler; set by the window.
  std::function<void(const std::string& url)> launchUrl;

  // Debug output; tests may capture it.
  void log(const std::string& line);
  std::function<void(const std::string&)> logSink;

 private:
  ShellCore& core_;
  UiTimers& timers_;
  std::string appName_;
  std::optional<bool> customClient_;
  std::optional<std::string> locale_;
  std::unique_ptr<MyTheme> theme_;
  std::unique_ptr<ShellSession> globalFFI_;
  QWidget* navigatorRoot_ = nullptr;
  RefreshWrapper* refreshWrapper_ = nullptr;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
