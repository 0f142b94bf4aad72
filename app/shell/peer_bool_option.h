#pragma once
// One reactive truth value per peer for a per-peer toggle of the session views.
#include <memory>
#include <string>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class ShellContext;

// The per-peer reactive "zoom-cursor" toggle, in the window's registry.
class PeerBoolOption {
 public:
  static std::string tag(const std::string& peerId);
  static void init(ShellContext& ctx, const std::string& peerId, bool initial);
  // The registered value, or null when none is.
  static std::shared_ptr<Reactive<bool>> find(ShellContext& ctx, const std::string& peerId);
  static void remove(ShellContext& ctx, const std::string& peerId);  // `delete`
};

}  // namespace tarnwick::app
