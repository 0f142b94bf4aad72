/*
 * Creates and removes the per-peer holders that a window's views share through its registry. The
 * connection type and the remote tab count stand apart from the two bulk functions and need their
 * own `init` calls.
 */
#include "app/shell/shared_state.h"

#include "app/shell/peer_bool_option.h"

namespace tarnwick::app {

// May run again for the same peer: an unread count of 3 goes back to 0 and its listeners are told,
// while the privacy mode keeps its text.
void initSharedStates(ShellContext& ctx, const std::string& peerId) {
  PrivacyModeState::init(ctx, peerId);
  BlockInputState::init(ctx, peerId);
  CurrentDisplayState::init(ctx, peerId);
  KeyboardEnabledState::init(ctx, peerId);
  ShowRemoteCursorState::init(ctx, peerId);
  ShowRemoteCursorLockState::init(ctx, peerId);
  RemoteCursorMovedState::init(ctx, peerId);
  FingerprintState::init(ctx, peerId);
  PeerBoolOption::init(ctx, peerId, false);
  UnreadChatCountState::init(ctx, peerId);
}

// A view that still owns a holder's pointer can go on using it, but a later `init` registers a new
// one that this view does not follow.
void removeSharedStates(ShellContext& ctx, const std::string& peerId) {
  PrivacyModeState::remove(ctx, peerId);
  BlockInputState::remove(ctx, peerId);
  CurrentDisplayState::remove(ctx, peerId);
  ShowRemoteCursorState::remove(ctx, peerId);
  ShowRemoteCursorLockState::remove(ctx, peerId);
  KeyboardEnabledState::remove(ctx, peerId);
  RemoteCursorMovedState::remove(ctx, peerId);
  FingerprintState::remove(ctx, peerId);
  PeerBoolOption::remove(ctx, peerId);
  UnreadChatCountState::remove(ctx, peerId);
}

void ConnectionTypeState::init(ShellContext& ctx, const std::string& peerId) {
  if (!ctx.registry.isRegistered<ConnectionType>(tag(peerId))) ctx.registry.put(tag(peerId), std::make_shared<ConnectionType>());
}

std::shared_ptr<ConnectionType> ConnectionTypeState::find(ShellContext& ctx, const std::string& peerId) {
  return ctx.registry.find<ConnectionType>(tag(peerId));
}

void ConnectionTypeState::remove(ShellContext& ctx, const std::string& peerId) { ctx.registry.remove<ConnectionType>(tag(peerId)); }

void RemoteCountState::init(ShellContext& ctx) {
  // Setting the existing holder keeps its listeners; they hear of it only if the count was not 1
  // already.
  if (auto count = find(ctx)) {
    count->set(1);
    return;
  }
  ctx.registry.put(tag, std::make_shared<Reactive<int>>(1));
}

std::shared_ptr<Reactive<int>> RemoteCountState::find(ShellContext& ctx) { return ctx.registry.find<Reactive<int>>(tag); }

}  // namespace tarnwick::app
