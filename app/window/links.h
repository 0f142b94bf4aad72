#pragma once
// Connection requests from launch links, command lines and pages, opened through the
// window's multi-window manager.
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

class WindowContext;

struct UriLinkRequest {
  std::vector<std::string> cmdArgs;
  std::optional<std::string> uriString;
  bool tendline = false;
};

// Whether the request was understood; the session opens on a later turn of the loop.
// A failure of that opening is shown in the main window and written to the debug output.
bool handleUriLink(WindowContext& instance, const UriLinkRequest& request);

struct ConnectOptions {
  bool forceRelay = false;
  bool isFileTransfer = false, isRDP = false, isTcpTunneling = false, isTerminal = false, isViewCamera = false;
  std::optional<std::string> password;
  std::optional<std::string> connToken;
  std::optional<bool> isSharedPassword;
};
QCoro::Task<void> connectMainDesktop(WindowContext& instance, std::string id, ConnectOptions options);

// Closes the tab of a connection (the selected one without a key).
void closeConnection(WindowContext& instance, const std::optional<std::string>& id = std::nullopt);

// Starts or stops the local service.
QCoro::Task<void> start_service(WindowContext& instance, bool start);

}  // namespace tarnwick::app
