/*
 * Turns a connect request raised in one window into either an opened session or a message to the
 * main window. The id is trimmed and then offered to the peer core, and only after both steps does
 * the path split by whether the window has an id of its own. The connector holds a plain reference
 * to its window and pairs it with a lifetime token, because the window may go away while the
 * coroutine is suspended.
 */
#include "app/entry/peer_connector.h"

#include "app/shell/formatter/id_formatter.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/models/peer_core.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

class WindowPeerConnector final : public PeerConnector {
 public:
  explicit WindowPeerConnector(WindowContext& instance) : instance_(instance), alive_(instance.aliveToken()) {}

  QCoro::Task<void> connect(std::string id, ConnectRequest r) override {
    // The token is tested before the reference is used, since an expired token means that
    // instance_ no longer refers to a live window.
    if (alive_.expired() || id.empty()) co_return;
    ShellContext* ctx = instance_.shell();
    if (!ctx) co_return;
    const bool mainWindow = !instance_.windowId;
    if (mainWindow) {
      const std::string shown = formatID(id);
      if (auto box = ctx->registry.find<IDTextEditingController>("")) box->text.set(shown);
      if (auto field = ctx->registry.find<TextEditingController>("")) field->text = QString::fromStdString(shown);
    }
    // Every window cleans the id the same way before anything opens: no blanks, and the
    // relay marker taken off into the relay choice.
    id = trimID(id);
    // Without a registered core the id stays as trimmed and forceRelay as requested. If
    // "123456789/r" comes back as "123456789", the difference from the asked id is what turns the
    // relay on.
    if (std::shared_ptr<PeerCore> core = ctx->registry.find<PeerCore>("")) {
      const std::string asked = id;
      auto resolved = co_await core->mainHandleRelayId(asked);
      // The window may have closed during the wait, and both paths below use instance_.
      if (alive_.expired()) co_return;
      if (resolved && *resolved != id) {
        id = *resolved;
        r.forceRelay = true;
      }
    }
    if (!mainWindow) {
      co_await handToMainWindow(std::move(id), std::move(r));
      co_return;
    }
    ConnectOptions o;
    o.forceRelay = r.forceRelay;
    o.isFileTransfer = r.isFileTransfer;
    o.isViewCamera = r.isViewCamera;
    o.isTerminal = r.isTerminal;
    o.isTcpTunneling = r.isTcpTunneling;
    o.isRDP = r.isRDP;
    o.password = r.password;
    o.connToken = r.connToken;
    o.isSharedPassword = r.isSharedPassword;
    co_await connectMainDesktop(instance_, id, o);
  }

 private:
  // Both parameters are taken by value so that they live in the coroutine frame until the call is
  // done. An unset password or connToken is written as null, so the message has the same keys for
  // each request.
  QCoro::Task<void> handToMainWindow(std::string id, ConnectRequest r) {
    auto orNull = [](const auto& value) { return value ? base::Json(*value) : base::Json(nullptr); };
    base::Json j = base::Json::object();
    j["id"] = id;
    j["isFileTransfer"] = r.isFileTransfer;
    j["isViewCamera"] = r.isViewCamera;
    j["isTerminal"] = r.isTerminal;
    j["isTcpTunneling"] = r.isTcpTunneling;
    j["isRDP"] = r.isRDP;
    j["password"] = orNull(r.password);
    j["isSharedPassword"] = r.isSharedPassword;
    j["forceRelay"] = r.forceRelay;
    j["connToken"] = orNull(r.connToken);
    co_await instance_.windowManager().call(WindowType::main, "connect", base::dumpCompact(j));
  }

  WindowContext& instance_;
  LifetimeToken alive_;
};

}  // namespace

std::shared_ptr<PeerConnector> makeWindowPeerConnector(WindowContext& instance) {
  return std::make_shared<WindowPeerConnector>(instance);
}

}  // namespace tarnwick::app
