#pragma once
// The window's session aggregate and its core, which the home pages reach from their window.
// A source takes them into its anonymous namespace with a using-declaration, like text_helpers.h.
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/window/window_context.h"

namespace tarnwick::app::home_helpers {

// The aggregate of the window's shell; none while the window has no shell.
inline models::FFI* globalAggregate(WindowContext& instance) {
  ShellContext* shell = instance.shell();
  return shell ? dynamic_cast<models::FFI*>(&shell->globalFFI()) : nullptr;
}

// The core the aggregate is bound to; none while the window has no shell or the aggregate no core.
inline CorvexaImpl* coreOf(WindowContext& instance) {
  models::FFI* ffi = globalAggregate(instance);
  return ffi ? ffi->core() : nullptr;
}

}  // namespace tarnwick::app::home_helpers
