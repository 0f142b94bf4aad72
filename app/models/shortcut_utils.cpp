/*
 * Turns key events and stored JSON into the names that shortcuts are compared by, and those names
 * into display text. Bindings pass through one check of their form, which the filter for the
 * defaults uses too, so code that receives them can read "action", "key" and "mods" without
 * testing again. Modifiers are gathered as a set, which removes duplicates, and then listed by
 * walking kShortcutModOrder, so saved, matched and displayed combinations share one order.
 */
#include "app/models/shortcut_utils.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/key_usage.h"

namespace tarnwick::app {

namespace {

bool knownMod(const std::string& m) {
  return std::find(kShortcutModOrder.begin(), kShortcutModOrder.end(), m) != kShortcutModOrder.end();
}

bool wellFormed(const base::Json& b) {
  if (!b.is_object()) return false;
  const auto action = b.find("action");
  const auto key = b.find("key");
  const auto mods = b.find("mods");
  if (action == b.end() || !action->is_string() || key == b.end() || !key->is_string()) return false;
  if (mods == b.end() || !mods->is_array()) return false;
  // One unknown or non-text modifier rejects the whole binding. An empty list passes.
  return std::all_of(mods->begin(), mods->end(), [](const base::Json& m) { return m.is_string() && knownMod(m.get<std::string>()); });
}

// Maps HID usages, which name key positions and not the characters of a layout. The ranges are
// computed: 0x04 gives "a" and 0x1D "z", 0x1E gives "digit1" and 0x26 "digit9", 0x3A gives "f1"
// and 0x45 "f12".
const std::map<uint32_t, std::string>& keyNames() {
  static const std::map<uint32_t, std::string> names = [] {
    std::map<uint32_t, std::string> n;
    for (uint32_t u = 0x04; u <= 0x1D; ++u) n[u] = std::string(1, static_cast<char>('a' + (u - 0x04)));
    for (uint32_t u = 0x1E; u <= 0x26; ++u) n[u] = "digit" + std::to_string(u - 0x1E + 1);
    // Zero comes after nine in the usage order, so the loop above cannot produce it.
    n[0x27] = "digit0";
    n[0x28] = "enter";
    // A second usage with the same name, so a binding on "enter" answers to both keys.
    n[0x58] = "enter";
    n[0x2A] = "backspace";
    n[0x2B] = "tab";
    n[0x2C] = "space";
    for (uint32_t u = 0x3A; u <= 0x45; ++u) n[u] = "f" + std::to_string(u - 0x3A + 1);
    n[0x49] = "insert";
    n[0x4A] = "home";
    n[0x4B] = "page_up";
    n[0x4C] = "delete";
    n[0x4D] = "end";
    n[0x4E] = "page_down";
    n[0x4F] = "arrow_right";
    n[0x50] = "arrow_left";
    n[0x51] = "arrow_down";
    n[0x52] = "arrow_up";
    return n;
  }();
  return names;
}

}  // namespace

std::vector<base::Json> shortcutBindingMapsFrom(const base::Json& value) {
  std::vector<base::Json> out;
  if (!value.is_array()) return out;
  for (const auto& b : value) {
    if (!wellFormed(b)) continue;
    base::Json copy = base::Json::object();
    for (auto it = b.begin(); it != b.end(); ++it) copy[it.key()] = it.value();
    if (!copy.empty()) out.push_back(std::move(copy));
  }
  return out;
}

bool shouldSeedDefaultShortcutBindings(const base::Json& stored) {
  // An empty "bindings" list counts as present, so only a missing member asks for the defaults.
  return !stored.is_object() || !stored.contains("bindings");
}

std::vector<base::Json> filterDefaultBindingsForPlatform(const base::Json& defaults,
                                                         const ShortcutPlatformCapabilities& capabilities) {
  std::vector<base::Json> out;
  for (auto& b : shortcutBindingMapsFrom(defaults)) {
    const auto action = b["action"].get<std::string>();
    if (action == "reset_canvas" || capabilities.excludedActionIds.contains(action)) continue;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods) {
  std::vector<std::string> out;
  // Walks the fixed order because the set iterates alphabetically: {"alt","primary"} comes out as
  // "primary", "alt". Names outside the four are dropped here.
  for (const auto& m : kShortcutModOrder)
    if (mods.contains(m)) out.push_back(m);
  return out;
}

std::set<std::string> shortcutModSetFrom(const base::Json& mods) {
  std::set<std::string> out;
  if (!mods.is_array()) return out;
  for (const auto& m : mods)
    if (m.is_string()) out.insert(m.get<std::string>());
  return out;
}

std::optional<std::string> physicalKeyName(uint32_t physicalKey) {
  // The upper 16 bits hold the HID page and the lower 16 the usage. Without the page check, a
  // usage of another page with the same low bits would pass for a keyboard key.
  if ((physicalKey & 0xFFFF0000u) != engine::kHidKeyboardPage) return std::nullopt;
  const auto& names = keyNames();
  const auto it = names.find(physicalKey & 0xFFFFu);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> shortcutKeyNameForEvent(const QKeyEvent& event) {
  return physicalKeyName(engine::hidUsageOf(event));
}

std::string shortcutKeyDisplayText(const std::string& keyName) {
  static const std::map<std::string, std::string> shown = {
      {"delete", "Del"},     {"backspace", "Backspace"}, {"enter", "Enter"},   {"tab", "Tab"},     {"space", "Space"},
      {"arrow_left", "Left"}, {"arrow_right", "Right"},   {"arrow_up", "Up"},   {"arrow_down", "Down"},
      {"home", "Home"},      {"end", "End"},             {"page_up", "PgUp"}, {"page_down", "PgDn"}, {"insert", "Ins"}};
  if (const auto it = shown.find(keyName); it != shown.end()) return it->second;
  // Drops the five letters of "digit", so "digit7" shows as "7". Names that reach the end are put
  // in upper case, as "f11" to "F11".
  if (keyName.starts_with("digit")) return keyName.substr(5);
  std::string upper = keyName;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::string shortcutModDisplayText(const std::string& mod) {
  if (mod == "primary" || mod == "ctrl") return "Ctrl";
  if (mod == "alt") return "Alt";
  if (mod == "shift") return "Shift";
  return mod;
}

// The set {"shift","primary"} with "arrow_left" gives "Ctrl+Shift+Left"; without a key it gives
// "Ctrl+Shift".
std::string shortcutCombinationText(const std::set<std::string>& mods, const std::optional<std::string>& keyName) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += "+";
    out += part;
  };
  for (const auto& m : kShortcutModOrder)
    if (mods.contains(m)) add(shortcutModDisplayText(m));
  if (keyName) add(shortcutKeyDisplayText(*keyName));
  return out;
}

}  // namespace tarnwick::app
