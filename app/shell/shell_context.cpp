/*
 * Holds what one window's code shares: cached answers from the core, the locale name, the global
 * session, the theme and the log. Each value is obtained on first use and then kept, apart from a
 * registered session, which is looked up at every call.
 */
#include "app/shell/shell_context.h"

#include <QDebug>
#include <QLocale>

#include "app/shell/ffi.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

ShellContext::ShellContext(ShellCore& core, UiTimers& timers) : core_(core), timers_(timers) {}
ShellContext::~ShellContext() = default;

// Both are kept only once the core has answered; a failed call is asked again next time.
const std::string& ShellContext::appName() {
  if (!appName_.empty()) return appName_;
  if (auto name = core_.mainGetAppNameSync())
    appName_ = std::move(*name);
  else
    log("app name unavailable: " + name.error());
  return appName_;
}

// The cache is an optional, so an answer of false is remembered too. A failed call also returns
// false but stores nothing.
bool ShellContext::isCustomClient() {
  if (customClient_) return *customClient_;
  auto custom = core_.isCustomClient();
  if (!custom) {
    log("custom-client flag unavailable: " + custom.error());
    return false;
  }
  customClient_ = *custom;
  return *custom;
}

// Read from the system once; a later change of the system locale is not seen through this context.
const std::string& ShellContext::localeName() {
  if (!locale_) locale_ = QLocale::system().name().toStdString();
  return *locale_;
}

ShellSession& ShellContext::globalFFI() {
  // Asked first every time, so a session registered later takes over from the fallback. The local
  // pointer ends with this statement, so another owner must keep the session alive while the
  // reference is in use.
  if (auto global = registry.find<ShellSession>("")) return *global;
  if (!globalFFI_) globalFFI_ = std::make_unique<GlobalFFI>(*this);
  return *globalFFI_;
}

MyTheme& ShellContext::theme() {
  if (!theme_) theme_ = std::make_unique<MyTheme>(*this);
  return *theme_;
}

void ShellContext::log(const std::string& line) {
  // The window's sink writes the line itself: written here as well, every line showed twice.
  if (logSink) {
    logSink(line);
    return;
  }
  // Without `noquote` Qt would put the line in quotes and escape it.
  qDebug().noquote() << QString::fromStdString(line);
}

std::string enumName(DesktopType v) {
  switch (v) {
    case DesktopType::none: return "DesktopType.none";
    case DesktopType::main: return "DesktopType.main";
    case DesktopType::cm: return "DesktopType.cm";
    case DesktopType::remote: return "DesktopType.remote";
    case DesktopType::fileTransfer: return "DesktopType.fileTransfer";
    case DesktopType::viewCamera: return "DesktopType.viewCamera";
    case DesktopType::portForward: return "DesktopType.portForward";
    case DesktopType::terminal: return "DesktopType.terminal";
  }
  // Reached only by a value outside the enumerators; a new one needs its own case or it is
  // reported as none.
  return "DesktopType.none";
}

}  // namespace tarnwick::app
