#pragma once
// Keys by physical position for UI tests: a key down or up of the key with a HID usage,
// carrying its native scan code as a real keyboard's event would.
#include <cstdint>

#include <QWidget>

namespace tarnwick::engine::testing {

// To `w` or the focused widget: the key with this HID usage (full code 0x700XX or the bare
// usage), with its Qt key on a US layout; `qtKey` overrides that (Qt::Key_AltGr on the
// right Alt key, for one).
void keyDownUsage(QWidget* w, uint32_t usage, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false,
                  int qtKey = 0);
void keyUpUsage(QWidget* w, uint32_t usage, Qt::KeyboardModifiers mods = Qt::NoModifier, int qtKey = 0);

}  // namespace tarnwick::engine::testing
