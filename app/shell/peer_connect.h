#pragma once
// Starting a connection to a peer from any page of a window: the kind of session, the
// password to use and the relay wish. The window carries it out (the main window opens the
// session's window, another window hands the request to the main window); the window's
// implementation registers itself in the shell registry when the window is made.
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tarnwick::app {

class ShellContext;

struct ConnectRequest {
  std::optional<std::string> password;
  bool isSharedPassword = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool forceRelay = false;
  std::optional<std::string> connToken;
};

class PeerConnector {
 public:
  virtual ~PeerConnector() = default;
  virtual QCoro::Task<void> connect(std::string id, ConnectRequest request) = 0;
};

// Connects through the window's connector; an empty id, or a window without one, starts nothing.
QCoro::Task<void> connect(ShellContext& ctx, std::string id, ConnectRequest request);

}  // namespace tarnwick::app
