/*
 * Keeps one shared reactive bool per peer in the window's registry, with the tag built in one
 * place for all lookups.
 */
#include "app/shell/peer_bool_option.h"

#include "app/shell/shell_context.h"

namespace tarnwick::app {

std::string PeerBoolOption::tag(const std::string& peerId) { return "peer_{zoom-cursor}_" + peerId; }

void PeerBoolOption::init(ShellContext& ctx, const std::string& peerId, bool initial) {
  // An existing holder is updated in place, since replacing it would leave earlier callers of find
  // with a detached object.
  if (auto existing = ctx.registry.find<Reactive<bool>>(tag(peerId))) {
    existing->set(initial);
    return;
  }
  ctx.registry.put(tag(peerId), std::make_shared<Reactive<bool>>(initial));
}

std::shared_ptr<Reactive<bool>> PeerBoolOption::find(ShellContext& ctx, const std::string& peerId) {
  return ctx.registry.find<Reactive<bool>>(tag(peerId));
}

void PeerBoolOption::remove(ShellContext& ctx, const std::string& peerId) { ctx.registry.remove<Reactive<bool>>(tag(peerId)); }

}  // namespace tarnwick::app
