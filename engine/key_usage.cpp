/*
 * Translates between the names of a physical key, its HID usage, its native scan code and its Qt
 * key, by searching one constant table row by row. Scan codes are moved by the X11 offset on the
 * way in and out, because the table holds Linux input codes. The two lookups that start from a
 * usage share rowOfUsage and so accept the same forms of it. A result of 0 means that no row
 * matched, and no state is kept between calls.
 */
#include "engine/key_usage.h"

#include <array>

#include <QKeyEvent>

namespace tarnwick::engine {

namespace {

// One physical key under its three names; a lookup matches on one column and reads another.
struct KeyRow {
  uint16_t usage;      // page 7
  uint16_t inputCode;  // the Linux input code of the key
  int qtKey;
};

// X11 numbers keys from 8 upwards: its key code is the input code plus 8.
constexpr uint32_t kX11KeyCodeOffset = 8;

// Usages and input codes must each stay unique, since a search stops at its first match and a
// second row would never be reached. Qt keys do repeat: 0x1E and 0x59, the digit row and the
// keypad, both give Qt::Key_1. A usage without a row, such as 0x32, finds nothing.
constexpr std::array kKeys = {
    KeyRow{0x04, 30, Qt::Key_A},  KeyRow{0x05, 48, Qt::Key_B},  KeyRow{0x06, 46, Qt::Key_C},
    KeyRow{0x07, 32, Qt::Key_D},  KeyRow{0x08, 18, Qt::Key_E},  KeyRow{0x09, 33, Qt::Key_F},
    KeyRow{0x0A, 34, Qt::Key_G},  KeyRow{0x0B, 35, Qt::Key_H},  KeyRow{0x0C, 23, Qt::Key_I},
    KeyRow{0x0D, 36, Qt::Key_J},  KeyRow{0x0E, 37, Qt::Key_K},  KeyRow{0x0F, 38, Qt::Key_L},
    KeyRow{0x10, 50, Qt::Key_M},  KeyRow{0x11, 49, Qt::Key_N},  KeyRow{0x12, 24, Qt::Key_O},
    KeyRow{0x13, 25, Qt::Key_P},  KeyRow{0x14, 16, Qt::Key_Q},  KeyRow{0x15, 19, Qt::Key_R},
    KeyRow{0x16, 31, Qt::Key_S},  KeyRow{0x17, 20, Qt::Key_T},  KeyRow{0x18, 22, Qt::Key_U},
    KeyRow{0x19, 47, Qt::Key_V},  KeyRow{0x1A, 17, Qt::Key_W},  KeyRow{0x1B, 45, Qt::Key_X},
    KeyRow{0x1C, 21, Qt::Key_Y},  KeyRow{0x1D, 44, Qt::Key_Z},  KeyRow{0x1E, 2, Qt::Key_1},
    KeyRow{0x1F, 3, Qt::Key_2},   KeyRow{0x20, 4, Qt::Key_3},   KeyRow{0x21, 5, Qt::Key_4},
    KeyRow{0x22, 6, Qt::Key_5},   KeyRow{0x23, 7, Qt::Key_6},   KeyRow{0x24, 8, Qt::Key_7},
    KeyRow{0x25, 9, Qt::Key_8},   KeyRow{0x26, 10, Qt::Key_9},  KeyRow{0x27, 11, Qt::Key_0},
    KeyRow{0x28, 28, Qt::Key_Return},  KeyRow{0x29, 1, Qt::Key_Escape},  KeyRow{0x2A, 14, Qt::Key_Backspace},
    KeyRow{0x2B, 15, Qt::Key_Tab},     KeyRow{0x2C, 57, Qt::Key_Space},  KeyRow{0x2D, 12, Qt::Key_Minus},
    KeyRow{0x2E, 13, Qt::Key_Equal},   KeyRow{0x2F, 26, Qt::Key_BracketLeft},
    KeyRow{0x30, 27, Qt::Key_BracketRight},  KeyRow{0x31, 43, Qt::Key_Backslash},
    KeyRow{0x33, 39, Qt::Key_Semicolon},     KeyRow{0x34, 40, Qt::Key_Apostrophe},
    KeyRow{0x35, 41, Qt::Key_QuoteLeft},     KeyRow{0x36, 51, Qt::Key_Comma},
    KeyRow{0x37, 52, Qt::Key_Period},        KeyRow{0x38, 53, Qt::Key_Slash},
    KeyRow{0x39, 58, Qt::Key_CapsLock},
    KeyRow{0x3A, 59, Qt::Key_F1},  KeyRow{0x3B, 60, Qt::Key_F2},  KeyRow{0x3C, 61, Qt::Key_F3},
    KeyRow{0x3D, 62, Qt::Key_F4},  KeyRow{0x3E, 63, Qt::Key_F5},  KeyRow{0x3F, 64, Qt::Key_F6},
    KeyRow{0x40, 65, Qt::Key_F7},  KeyRow{0x41, 66, Qt::Key_F8},  KeyRow{0x42, 67, Qt::Key_F9},
    KeyRow{0x43, 68, Qt::Key_F10}, KeyRow{0x44, 87, Qt::Key_F11}, KeyRow{0x45, 88, Qt::Key_F12},
    KeyRow{0x46, 99, Qt::Key_Print},   KeyRow{0x47, 70, Qt::Key_ScrollLock},  KeyRow{0x48, 119, Qt::Key_Pause},
    KeyRow{0x49, 110, Qt::Key_Insert}, KeyRow{0x4A, 102, Qt::Key_Home},       KeyRow{0x4B, 104, Qt::Key_PageUp},
    KeyRow{0x4C, 111, Qt::Key_Delete}, KeyRow{0x4D, 107, Qt::Key_End},        KeyRow{0x4E, 109, Qt::Key_PageDown},
    KeyRow{0x4F, 106, Qt::Key_Right},  KeyRow{0x50, 105, Qt::Key_Left},       KeyRow{0x51, 108, Qt::Key_Down},
    KeyRow{0x52, 103, Qt::Key_Up},     KeyRow{0x53, 69, Qt::Key_NumLock},
    KeyRow{0x54, 98, Qt::Key_Slash},   KeyRow{0x55, 55, Qt::Key_Asterisk},    KeyRow{0x56, 74, Qt::Key_Minus},
    KeyRow{0x57, 78, Qt::Key_Plus},    KeyRow{0x58, 96, Qt::Key_Enter},
    KeyRow{0x59, 79, Qt::Key_1},  KeyRow{0x5A, 80, Qt::Key_2},  KeyRow{0x5B, 81, Qt::Key_3},
    KeyRow{0x5C, 75, Qt::Key_4},  KeyRow{0x5D, 76, Qt::Key_5},  KeyRow{0x5E, 77, Qt::Key_6},
    KeyRow{0x5F, 71, Qt::Key_7},  KeyRow{0x60, 72, Qt::Key_8},  KeyRow{0x61, 73, Qt::Key_9},
    KeyRow{0x62, 82, Qt::Key_0},  KeyRow{0x63, 83, Qt::Key_Period},
    KeyRow{0x64, 86, Qt::Key_Less},  KeyRow{0x65, 127, Qt::Key_Menu},
    KeyRow{0x68, 183, Qt::Key_F13}, KeyRow{0x69, 184, Qt::Key_F14}, KeyRow{0x6A, 185, Qt::Key_F15},
    KeyRow{0x6B, 186, Qt::Key_F16}, KeyRow{0x6C, 187, Qt::Key_F17}, KeyRow{0x6D, 188, Qt::Key_F18},
    KeyRow{0x6E, 189, Qt::Key_F19}, KeyRow{0x6F, 190, Qt::Key_F20}, KeyRow{0x70, 191, Qt::Key_F21},
    KeyRow{0x71, 192, Qt::Key_F22}, KeyRow{0x72, 193, Qt::Key_F23}, KeyRow{0x73, 194, Qt::Key_F24},
    KeyRow{0xE0, 29, Qt::Key_Control},  KeyRow{0xE1, 42, Qt::Key_Shift},   KeyRow{0xE2, 56, Qt::Key_Alt},
    KeyRow{0xE3, 125, Qt::Key_Meta},    KeyRow{0xE4, 97, Qt::Key_Control}, KeyRow{0xE5, 54, Qt::Key_Shift},
    KeyRow{0xE6, 100, Qt::Key_Alt},     KeyRow{0xE7, 126, Qt::Key_Meta},
};

const KeyRow* rowOfUsage(uint32_t usage) {
  // The high half must be zero (a bare usage) or the keyboard page. Thus 0x04 and 0x70004 reach
  // the same row, while 0xC0004 is refused instead of being cut down to 0x04 by the mask below.
  if ((usage & 0xFFFF0000u) != 0 && (usage & 0xFFFF0000u) != kHidKeyboardPage) return nullptr;
  const uint32_t bare = usage & 0xFFFFu;
  for (const auto& row : kKeys)
    if (row.usage == bare) return &row;
  return nullptr;
}

}  // namespace

uint32_t hidUsageForNativeScanCode(uint32_t nativeScanCode) {
  // The subtraction is unsigned, so a code below 8 would wrap round to a huge number.
  if (nativeScanCode < kX11KeyCodeOffset) return 0;
  const uint32_t code = nativeScanCode - kX11KeyCodeOffset;
  // Native code 38 becomes input code 30, whose row has usage 0x04, and the result is 0x70004.
  for (const auto& row : kKeys)
    if (row.inputCode == code) return kHidKeyboardPage | row.usage;
  return 0;
}

uint32_t nativeScanCodeForHidUsage(uint32_t usage) {
  const auto* row = rowOfUsage(usage);
  // Undoes the shift above: 0x70004 finds input code 30 and returns 38. The offset keeps a found
  // key's result above 0, so 0 can only mean no row.
  return row ? row->inputCode + kX11KeyCodeOffset : 0;
}

// This can't be turned back into a usage, as left and right modifiers share a Qt key: 0xE0 and
// 0xE4 both give Qt::Key_Control.
int qtKeyForHidUsage(uint32_t usage) {
  const auto* row = rowOfUsage(usage);
  return row ? row->qtKey : 0;
}

// Qt reports scan code 0 for an event that carries no native one; that lies below the offset and
// so gives 0.
uint32_t hidUsageOf(const QKeyEvent& event) { return hidUsageForNativeScanCode(event.nativeScanCode()); }

}  // namespace tarnwick::engine
