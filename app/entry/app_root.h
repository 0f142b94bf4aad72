#pragma once
// What the root of every window does beyond its page: it carries the window's rebuild
// (which redraws it in the window's theme whenever that changes), follows the system's light or dark look while the preference is
// "system", and, in the main window, asks the core once for an update.
#include <memory>

#include <QObject>

#include "app/native/lifetime.h"

class QKeyEvent;

namespace tarnwick::app {

class WindowContext;
class RefreshWrapper;

class AppRoot final : public QObject {
 public:
  // `mainProcess`: the main window, which also tells the core the new mode.
  AppRoot(WindowContext& instance, bool mainProcess);
  ~AppRoot() override;

  // The system's look changed (the desktop's palette): switch when the preference is "system".
  void onPlatformBrightnessChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onKey(QObject* watched, QKeyEvent* key);

  WindowContext& instance_;
  bool mainProcess_;
  std::unique_ptr<RefreshWrapper> wrapper_;
  LifetimeToken alive_;
};

// Whether a key's native scan code is the right Shift key's (the peer selection follows the left one).
bool isRightShift(quint32 nativeScanCode);

// The first update lookup: the core answers with "check_software_update_finish", whose
// "url" becomes the window's update address. Nothing for a custom client.
void checkUpdate(WindowContext& instance);

}  // namespace tarnwick::app
