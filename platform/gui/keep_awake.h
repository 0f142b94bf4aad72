#pragma once
// Keeping the computer awake (no screen saver, no sleep) while the viewer shows a session.
#include <memory>
#include <string>

class QDBusConnection;

namespace tarnwick::platform::gui {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Switches the hold on or off; the same state twice in a row changes nothing.
  virtual void setAwake(bool awake) = 0;
};

// The desktop session's inhibit service (org.freedesktop.ScreenSaver on the session bus),
// named by `application` with `reason`. Without a session bus the hold does nothing.
std::unique_ptr<KeepAwake> makeDesktopKeepAwake(std::string application, std::string reason);
// The same over a given bus connection (tests bring a private bus).
std::unique_ptr<KeepAwake> makeDesktopKeepAwake(const QDBusConnection& bus, std::string application,
                                                std::string reason);

}  // namespace tarnwick::platform::gui
