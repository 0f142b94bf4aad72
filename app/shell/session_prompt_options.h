#pragma once
// What a session's message boxes and end-of-connection note are shown with: the models fill
// these in, the shared widgets show them.
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::app {

class DialogStack;

// What reconnects a session: its dialogs, the session id and whether to force the relay.
using ReconnectAction = std::function<void(DialogStack&, const std::string& sessionId, bool forceRelay)>;

struct MsgBoxOptions {
  ReconnectAction reconnect;
  std::optional<int> reconnectTimeout;  // whole seconds
  std::function<void()> onSubmit;
  std::optional<int> submitTimeout;  // whole seconds; OK then presses itself
};

struct ConnEndAudit {
  std::optional<std::string> type;  // none: a tab or window is being closed
  std::optional<std::string> title;
  std::optional<std::string> text;
};

}  // namespace tarnwick::app
