#pragma once
// The key and pointer events a session view hands to its input model, as the engine reports
// them: keys by USB HID usage with their meaning in the layout, the keyboard's lock states and
// held keys, pointers with device kind, buttons, scroll and trackpad pan and zoom.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/models/canvas_model.h"

namespace tarnwick::app::models {

enum class KeyKind { down, repeat, up };

// The key's meaning in the current layout, as far as the input model tells keys apart.
enum class LogicalKey { other, altLeft, altRight, controlLeft, controlRight, shiftLeft, shiftRight, metaLeft, metaRight, superKey, altGraph };

struct KeyEvent {
  KeyKind kind = KeyKind::down;
  uint32_t physicalKey = 0;  // full USB HID usage, 0x700E0 the left Control key
  LogicalKey logicalKey = LogicalKey::other;
  std::optional<std::string> character;
  std::chrono::milliseconds timestamp{0};
};

// What the local keyboard reports at the moment of asking.
struct KeyboardState {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
  std::set<uint32_t> held;  // physical keys held down
  bool altGraphHeld = false;
};

enum class PointerDevice { mouse, touch, stylus, trackpad };

struct PointerEvent {
  PointerDevice device = PointerDevice::mouse;
  Vec2 position;       // window coordinates
  Vec2 localPosition;  // coordinates inside the image region
  int buttons = 0;     // 1 left, 2 right, 4 wheel, 8 back, 16 forward
  Vec2 scrollDelta;    // wheel signals
  Vec2 panDelta;       // trackpad pan-and-zoom updates
  double scale = 1.0;  // trackpad zoom factor of the gesture so far
  std::chrono::microseconds timestamp{0};
};

}  // namespace tarnwick::app::models
