/*
 * Keeps one shared flag per peer in the context's registry, under a tag made from the peer id.
 */
#include "app/common/peer_bool_option.h"

#include "app/common/shell_context.h"

namespace tarnwick::app {

std::string PeerBoolOption::tag(const std::string& peerId) { return "peer_{zoom-cursor}_" + peerId; }

void PeerBoolOption::init(ShellContext& ctx, const std::string& peerId, bool initial) {
  // operator[] adds an empty slot for a new peer. An existing flag is set rather than replaced, so
  // those already holding it see the new value.
  auto& slot = ctx.boolRegistry[tag(peerId)];
  if (slot) {
    slot->set(initial);
  } else {
    slot = std::make_shared<Reactive<bool>>(initial);
  }
}

std::shared_ptr<Reactive<bool>> PeerBoolOption::find(ShellContext& ctx, const std::string& peerId) {
  const auto it = ctx.boolRegistry.find(tag(peerId));
  return it == ctx.boolRegistry.end() ? nullptr : it->second;
}

void PeerBoolOption::remove(ShellContext& ctx, const std::string& peerId) { ctx.boolRegistry.erase(tag(peerId)); }

}  // namespace tarnwick::app
