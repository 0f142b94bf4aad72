#pragma once
// Key names by physical position, binding normalisation and the modifier lists of stored
// bindings. A binding is an object {"action": id, "key": key name, "mods": [...]} that may
// carry further members, which stay as they are.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/shortcut_actions.h"
#include "base/json/strict_json.h"

class QKeyEvent;

namespace tarnwick::app {

// The stored modifier names, in their stored order.
inline const std::vector<std::string> kShortcutModOrder = {"primary", "ctrl", "alt", "shift"};

// The binding objects of any decoded value that are well formed: an object whose "action"
// and "key" are texts and whose "mods" is a list of known modifier names. Order is kept.
std::vector<base::Json> shortcutBindingMapsFrom(const base::Json& value);
// True when the stored object has no "bindings" member at all.
bool shouldSeedDefaultShortcutBindings(const base::Json& stored);
// The core's default bindings that this platform keeps, never "reset_canvas".
std::vector<base::Json> filterDefaultBindingsForPlatform(const base::Json& defaults,
                                                         const ShortcutPlatformCapabilities& capabilities);
// The members of `mods` among the four modifiers, in the stored order.
std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods);
// The text members of a stored "mods" value; a value that is not a list gives none.
std::set<std::string> shortcutModSetFrom(const base::Json& mods);

// The key name of a physical key (its full HID code), or none for a key that cannot be bound.
std::optional<std::string> physicalKeyName(uint32_t physicalKey);
// The key name of a key-down event's physical key.
std::optional<std::string> shortcutKeyNameForEvent(const QKeyEvent& event);

// How a key name shows ("arrow_left" as "Left", "digit7" as "7", "f11" as "F11").
std::string shortcutKeyDisplayText(const std::string& keyName);
// How a modifier shows ("primary" and "ctrl" as "Ctrl").
std::string shortcutModDisplayText(const std::string& mod);
// The modifiers in the stored order, then the key (when given), joined with "+".
std::string shortcutCombinationText(const std::set<std::string>& mods, const std::optional<std::string>& keyName);

}  // namespace tarnwick::app
