#pragma once
// Pieces the session pages (remote desktop, camera view) share: what starts a tab's page, the
// one enter/leave callback the floating toolbar registers, and the "Connecting..." dialog.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

class OverlayDialogManager;
class WindowContext;

// What a start or a "new_..." call gives a tab's page: the peer, a session id handed over by
// another window (kept in lower case), the window and displays it came from, and how to connect.
struct TabStart {
  std::string id;
  std::optional<std::string> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int32_t>> displays;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
};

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
void showConnectingDialog(WindowContext& window, OverlayDialogManager& dialogs, const std::string& peerId);

}  // namespace tarnwick::app
