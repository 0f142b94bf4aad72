#pragma once
// Launch links and command-line style arguments turned into one connection request.
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// The connection arguments of a link: none when the link asks for nothing this viewer
// opens, an empty list when it only asks to show the viewer.
std::optional<std::vector<std::string>> urlLinkToCmdArgs(const std::string& link);

struct ConnectionRequest {
  UriLinkType type = UriLinkType::remoteDesktop;
  std::string peer;
  std::optional<std::string> password;
  std::optional<std::string> switchUuid;
  std::optional<bool> forceRelay;
  bool terminalAdmin = false;
};

// Reads connection arguments; none without an action or a peer. `terminalAdmin`, when
// given, tells whether "--terminal-admin" was read as an action, whole request or not.
std::optional<ConnectionRequest> readConnectionArguments(const std::vector<std::string>& arguments,
                                                         bool* terminalAdmin = nullptr);

}  // namespace tarnwick::app
