#pragma once
// One tab of the terminal window: it takes the peer's shared session from the window's
// connection manager, makes and registers the tab's terminal model, shows the emulator view
// with a padding that fits whole rows, and shows "Connecting..." until the session is ready.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/pages/session/session_handle.h"

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
class TerminalMouseInteraction;
namespace models {
class FFI;
class TerminalModel;
}  // namespace models

// The sessions of the window's terminals: one per peer, shared by its tabs and closed after
// the last of them.
class TerminalConnectionManager {
 public:
  explicit TerminalConnectionManager(WindowContext& window) : window_(window) {}

  std::shared_ptr<models::FFI> getConnection(const std::string& peerId, const std::optional<std::string>& password,
                                             std::optional<bool> isSharedPassword, std::optional<bool> forceRelay,
                                             const std::optional<std::string>& connToken);
  std::shared_ptr<models::FFI> getExistingConnection(const std::string& peerId) const;
  bool hasConnection(const std::string& peerId) const;
  int getTerminalCount(const std::string& peerId) const;
  void releaseConnection(const std::string& peerId);

 private:
  WindowContext& window_;
  std::map<std::string, std::unique_ptr<SessionHandle>> _connections;
  std::map<std::string, int> _connectionRefCount;
};

struct TerminalPageParams {
  std::string id;
  std::optional<std::string> password;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
  std::optional<std::string> connToken;
  std::function<void(const std::string&)> onClipboardWriteBlocked;  // optional
  std::function<void(const std::string&)> onClipboardWriteSucceeded;
  int terminalId = 1;
  std::string tabKey;
};

struct TerminalPadding {
  double left, top, right, bottom;
  bool operator==(const TerminalPadding&) const = default;
};
// 5 px left and right; the rest of the height that whole rows leave, split at top and bottom.
TerminalPadding _calculatePadding(double availableHeight, std::optional<double> lineHeight);

class TerminalPage : public QWidget {
 public:
  TerminalPage(WindowContext& window, DesktopTabController& tabController, std::shared_ptr<TerminalConnectionManager> connections,
               TerminalPageParams params, QWidget* parent = nullptr);
  ~TerminalPage() override;

  const TerminalPageParams& params() const { return params_; }
  std::shared_ptr<models::FFI> ffi() const { return _ffi; }
  std::shared_ptr<models::TerminalModel> model() const { return _terminalModel; }
  TerminalMouseInteraction* view() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void _requestFocusIfSelected();
  void _onTabStateChanged();
  void afterFirstFrame();
  void secondaryAction();
  void applyPadding();

  WindowContext& window_;
  DesktopTabController& tabController_;
  std::shared_ptr<TerminalConnectionManager> connections_;  // shared: the window's state may go first
  LifetimeToken windowAlive_;
  TerminalPageParams params_;
  std::shared_ptr<models::FFI> _ffi;
  std::shared_ptr<models::TerminalModel> _terminalModel;
  std::optional<double> lineHeight_;
  bool focusAllowed_ = false;
  int tabListener_ = 0;
  int modelListener_ = 0;
  TerminalMouseInteraction* view_ = nullptr;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
