#pragma once
// The four addresses that tie the core to a rendezvous network, their text form for the
// clipboard, and the form's fields and error texts that the server dialog and the import and
// export buttons share.
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class ShellContext;
struct TextEditingController;

struct ServerConfig {
  std::string idServer, relayServer, apiServer, key;
  ServerConfig() = default;
  // Each value trimmed.
  ServerConfig(std::string idServer, std::string relayServer, std::string apiServer, std::string key);
  // From all options: "custom-rendezvous-server", "relay-server", "api-server", "key".
  static ServerConfig fromOptions(const std::map<std::string, std::string>& options);
  // A JSON object {"host", "relay", "api", "key"}, or its UTF-8 bytes in base64 with the
  // characters in reverse order.
  static std::optional<ServerConfig> decode(const std::string& text);
  std::string encode() const;
  bool operator==(const ServerConfig&) const = default;
};

// The dialog's four fields (ID, relay, API, key) and three error texts (ID, relay, API).
struct ServerConfigForm {
  std::array<std::shared_ptr<TextEditingController>, 4> controllers;
  std::array<Reactive<std::string>, 3> errors;
  // Bumped when the fields were written from outside (an import).
  Reactive<int> written{0};
  ServerConfigForm();
  ServerConfig fromFields() const;
};

// "Import server config" (from the clipboard) and "Export Server Config" (to it).
QWidget* serverConfigImportExportWidgets(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form);

}  // namespace tarnwick::app
