/*
 * Keeps the process's window classes in a map keyed by name and sets the application icon.
 * Registration stores a copy and lookup returns one, so a class already looked up stays usable
 * after it is unregistered.
 */
#include "platform/gui/window_class.h"

#include <QGuiApplication>
#include <QIcon>

#include <map>

namespace tarnwick::platform::gui {
namespace {
// Built on first use, so registration also works during static initialisation elsewhere.
std::map<std::string, WindowClass>& classes() {
  static std::map<std::string, WindowClass> registered;
  return registered;
}
}  // namespace

bool registerWindowClass(const WindowClass& windowClass) {
  if (windowClass.name.empty() || !windowClass.procedure) return false;
  // emplace leaves an existing entry as it is, so a duplicate name keeps the first registration
  // and gives false.
  return classes().emplace(windowClass.name, windowClass).second;
}

bool unregisterWindowClass(const std::string& name) { return classes().erase(name) == 1; }

std::optional<WindowClass> findWindowClass(const std::string& name) {
  auto it = classes().find(name);
  if (it == classes().end()) return std::nullopt;
  return it->second;
}

void setProgramIcon(const std::string& iconPath) {
  // qGuiApp is null until the application object exists.
  if (iconPath.empty() || !qGuiApp) return;
  const QIcon icon(QString::fromStdString(iconPath));
  if (!icon.isNull()) QGuiApplication::setWindowIcon(icon);
}

}  // namespace tarnwick::platform::gui
