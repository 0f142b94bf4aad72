#pragma once
// A token that lives exactly as long as a window's shell context, for work that waits on the
// core and must not touch the context (its timers, dialogs) once the window has gone.
#include <memory>

namespace tarnwick::app {

class ShellContext;

// Expires when `ctx` is destroyed. Call it before the first wait, while `ctx` is known to live.
std::weak_ptr<const void> shellLifetime(const ShellContext& ctx);

}  // namespace tarnwick::app
