#pragma once
// Pieces the session pages (remote desktop, camera view) share: the one enter/leave
// callback the floating toolbar registers, and the "Connecting..." dialog.
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::app {

class OverlayDialogManager;
class UiInstance;

// The toolbar's enter/leave callback: a new registration replaces the old one; a removal
// clears it only when the key matches.
class EnterLeaveRegistration {
 public:
  void add(const std::string& key, std::function<void(bool)> callback);
  void remove(const std::string& key);
  // Tells the callback, if any, that the pointer entered (true) or left the picture; its
  // errors do not concern the page.
  void notify(bool entered) const;

 private:
  std::optional<std::string> key_;
  std::function<void(bool)> callback_;
};

// The session's "Connecting..." until its first picture; cancelling it closes the connection
// of the tab `peerId`, whichever tab is selected by then, while the window lives.
void showConnectingDialog(UiInstance& window, OverlayDialogManager& dialogs, const std::string& peerId);

}  // namespace tarnwick::app
