#pragma once
// The registry of a window's session sub-windows: which exist, which are shown, and
// which window of a kind gets a new session (a tab of it, a hidden window reused, or
// a new window). Only the main window's manager fills it; a sub-window's manager
// addresses the main window, which is always window 0.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/window/screens.h"
#include "app/window/window_kinds.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {

class WindowContext;

// A window's answer as its handler gave it; empty when the call reached no window.
using MultiWindowCallResult = std::optional<engine::EncodableValue>;

// How a request to open a session ended: the answer of the window that took it (or
// the new window's id), or why it failed.
struct SessionOpening {
  MultiWindowCallResult result;
  int windowId = 0;
  std::optional<std::string> failure;
  explicit operator bool() const { return !failure; }
  const std::string& error() const { return *failure; }
  static SessionOpening failed(std::string why) {
    SessionOpening o;
    o.failure = std::move(why);
    return o;
  }
};

class CorvexaMultiWindowManager {
 public:
  explicit CorvexaMultiWindowManager(WindowContext& instance);

  QCoro::Task<MultiWindowCallResult> call(WindowType type, std::string method, std::string argument);
  QCoro::Task<void> registerActiveWindow(int id);
  QCoro::Task<void> unregisterActiveWindow(int id);
  std::vector<int> findWindowsByType(WindowType type) const;

  QCoro::Task<SessionOpening> newSessionWindow(WindowType type, std::string peer, std::string start,
                                                                bool withScreen);
  struct SessionOptions {
    std::optional<bool> forceRelay;
    std::optional<bool> isSharedPassword;
    std::optional<std::string> password;
    std::optional<std::string> connToken;
    std::optional<bool> isRDP;
    bool tendline = false;
    std::optional<std::string> switchUuid;
  };
  // Start objects, keys in the order the windows expect them.
  static base::Json sessionStart(WindowType type, const std::string& peer, const SessionOptions& options);
  static base::Json terminalStart(const std::string& peer, const SessionOptions& options);

  QCoro::Task<SessionOpening> newSession(WindowType type, std::string method,
                                                                            std::string peer, SessionOptions options);
  QCoro::Task<SessionOpening> newRemoteDesktop(std::string peer, SessionOptions options);
  QCoro::Task<SessionOpening> newFileTransfer(std::string peer, SessionOptions options);
  QCoro::Task<SessionOpening> newViewCamera(std::string peer, SessionOptions options);
  QCoro::Task<SessionOpening> newPortForward(std::string peer, SessionOptions options);
  QCoro::Task<SessionOpening> newTerminal(std::string peer, SessionOptions options);
  QCoro::Task<bool> activateTarnwickDesktop(std::string digits);
  // One display of a peer (all with -1) in a window of its own; with several windows of
  // the kind, a window that shows that display already takes it.
  QCoro::Task<void> openMonitorSession(int askingWindowId, std::string peer, int display, int displayCount,
                                       std::optional<ScreenRect> screen, int windowTypeIndex);
  // The coordinates other shown remote-desktop windows answer, as their JSON texts.
  QCoro::Task<std::vector<std::string>> getOtherRemoteWindowCoords(int askingWindowId);
  // From a session window: the main window's answer to getOtherRemoteWindowCoords for this
  // window, as JSON texts; none when the answer is not a list of texts.
  QCoro::Task<std::optional<std::vector<std::string>>> getOtherRemoteWindowCoordsFromMain();
  // Dropped files go to a hidden or new file-transfer window, never a tab of a shown one.
  QCoro::Task<SessionOpening> newFileDrop(std::string peer, std::optional<std::string> password,
                                          std::vector<std::string> paths);
  // A session shown as a tab of one window opens in a window of its own.
  QCoro::Task<void> moveTabToNewWindow(int windowId, std::string peer, std::string sessionId, WindowType type);
  QCoro::Task<void> closeAllSubWindows();
  QCoro::Task<void> windowOnTop(std::optional<int> id);
  void clearWindowType(WindowType type);

  // A named method of the window with that id, with a text argument.
  QCoro::Task<MultiWindowCallResult> invoke(int id, std::string method, std::string argument);
  const std::vector<int>& activeWindows() const { return active_; }
  const std::vector<int>& inactiveWindows() const { return inactive_; }
  // Run in order, each awaited, after every change of the active windows.
  std::vector<std::function<QCoro::Task<void>()>> activityListeners;
  // The refusal of a session to this computer's own Host in the technician app;
  // an error text refuses. Filled by the managed-computer support.
  std::function<QCoro::Task<std::optional<std::string>>(const std::string& peer)> ownHostRefusal;
  // The peer digits of a managed computer's peer string, else the empty text; set by the
  // technician console. Without it no tab counts as a managed computer's.
  std::function<std::string(const std::string& peer)> managedPeerId;

 private:
  QCoro::Task<SessionOpening> routeSession(bool inTabs, WindowType type, std::string method, std::string peer,
                                          std::string start, std::optional<ScreenRect> screen = std::nullopt);
  QCoro::Task<void> closeWindows(WindowType type);
  bool opensInTabs() const;
  QCoro::Task<void> notifyActiveWindow();
  std::vector<int>* idsOf(WindowType type);

  WindowContext& instance_;
  std::vector<int> inactive_;
  std::vector<int> active_;
  std::vector<int> remoteDesktop_, fileTransfer_, viewCamera_, portForward_, terminal_;
};

// True when the answer is exactly the value true.
bool answeredTrue(const MultiWindowCallResult& result);

}  // namespace tarnwick::app
