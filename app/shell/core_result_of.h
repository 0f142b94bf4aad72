#pragma once
// A bridge answer as the shell's core answer: the value as it is, a failure as the
// bridge's error text.
#include <type_traits>
#include <utility>

#include "app/shell/shell_core.h"
#include "app/native/bridge_error.h"

namespace tarnwick::app {

template <class T>
CoreResult<T> coreResultOf(BridgeResult<T>&& result) {
  if (!result) return std::unexpected(result.error().toString());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace tarnwick::app
