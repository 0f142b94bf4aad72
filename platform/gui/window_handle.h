#pragma once
// An opaque window handle. Handles are never reused within a process, so a stale
// handle is recognised as invalid instead of addressing another window.
#include <compare>
#include <cstdint>

namespace tarnwick::platform::gui {

struct WindowHandle {
  uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend auto operator<=>(const WindowHandle&, const WindowHandle&) = default;
};

}  // namespace tarnwick::platform::gui
