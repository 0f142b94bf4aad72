#pragma once
// Physical keys by their USB HID usage (keyboard page 7). A key event names its key by the
// platform's native scan code; this table turns that code into the full HID code
// (0x70000 | usage: 0x70004 is the key "a" of a US layout, 0x700E0 the left Control key)
// and back, so the UI can bind and forward keys by position whatever the layout.
// On this platform the native scan code is the X11 key code, the Linux input code plus 8.
#include <cstdint>

class QKeyEvent;

namespace tarnwick::engine {

// The keyboard usage page in the high bits of a full HID code.
inline constexpr uint32_t kHidKeyboardPage = 0x70000;

// The full HID code of the key a native scan code names; 0 for a code the table lacks.
uint32_t hidUsageForNativeScanCode(uint32_t nativeScanCode);
// The native scan code of a full HID code (or a bare usage of page 7); 0 when none.
uint32_t nativeScanCodeForHidUsage(uint32_t usage);
// The Qt key that a US layout reports for the key without Shift; 0 when none.
int qtKeyForHidUsage(uint32_t usage);
// The full HID code of the physical key of a key event; 0 when unknown.
uint32_t hidUsageOf(const QKeyEvent& event);
// Left and right Control, Shift, Alt and the system key: 0x700E0 to 0x700E7.
constexpr bool isHidModifierUsage(uint32_t usage) { return usage >= 0x700E0 && usage <= 0x700E7; }

}  // namespace tarnwick::engine
