/*
 * Hands a connection request to the connector registered under the empty tag.
 */
#include "app/shell/peer_connect.h"

#include "app/shell/shell_context.h"

namespace tarnwick::app {

QCoro::Task<void> connect(ShellContext& ctx, std::string id, ConnectRequest request) {
  if (id.empty()) co_return;
  // This shared pointer keeps the connector alive while the coroutine is suspended in its connect.
  std::shared_ptr<PeerConnector> connector = ctx.registry.find<PeerConnector>("");
  if (!connector) {
    ctx.log("No connection can be started from this window");
    co_return;
  }
  co_await connector->connect(std::move(id), std::move(request));
}

}  // namespace tarnwick::app
