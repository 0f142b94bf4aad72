/*
 * Matches each session's keys against the configured combinations. takeBoundKey takes every key,
 * tracks held modifiers and fired keys per session, and reads the configuration only at the first
 * key down that needs it. A match pushes an event to the session and keeps the key from the peer.
 * All of it rests on one static state with no lock of its own, so calls must not overlap.
 */
#include "outside/libcorvexa/key_bindings.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick::standin {

namespace {

// Modifier bits of a combination; "primary" is the Control key on this platform.
enum : unsigned { kControl = 1, kAlt = 2, kShift = 4 };

struct Binding {
  std::string action;
  std::string key;
  unsigned mods = 0;
};

// Both sets are kept up even while no binding is active, so a modifier already held when the
// configuration changes still counts.
struct SessionKeys {
  std::set<int> heldModifiers;  // usages 0xE0..0xE7
  std::set<int> fired;          // keys whose down raised an action and whose release is due
};

struct BindingState {
  bool loaded = false;
  bool active = false;
  std::vector<Binding> bindings;
  std::map<std::string, SessionKeys> sessions;
};

BindingState& bindingState() {
  static BindingState state;
  return state;
}

// Gives the name a binding's "key" must equal. The digits start at 1 and end with 0: usage 30 is
// "digit1", 38 is "digit9" and 39 is "digit0".
std::optional<std::string> keyName(int usage) {
  if (usage >= 4 && usage <= 29) return std::string(1, static_cast<char>('a' + (usage - 4)));
  if (usage >= 30 && usage <= 38) return "digit" + std::to_string(usage - 29);
  if (usage == 39) return std::string("digit0");
  if (usage >= 58 && usage <= 69) return "f" + std::to_string(usage - 57);
  // Usage 88 is the keypad's Enter; sharing the name lets one binding cover both keys.
  static const std::map<int, const char*> names = {
      {40, "enter"},  {88, "enter"},       {42, "backspace"},  {43, "tab"},         {44, "space"},
      {73, "insert"}, {74, "home"},        {75, "page_up"},    {76, "delete"},      {77, "end"},
      {78, "page_down"}, {79, "arrow_right"}, {80, "arrow_left"}, {81, "arrow_down"}, {82, "arrow_up"}};
  const auto it = names.find(usage);
  if (it == names.end()) return std::nullopt;
  return std::string(it->second);
}

// Left and right keys share a bit. Meta has none and gives 0 like an ordinary key, so takeBoundKey
// tests 0xE3 and 0xE7 itself.
unsigned modifierBit(int usage) {
  switch (usage) {
    case 0xE0: case 0xE4: return kControl;
    case 0xE1: case 0xE5: return kShift;
    case 0xE2: case 0xE6: return kAlt;
    default: return 0;
  }
}

void loadKeyBindings(Core& core) {
  auto& state = bindingState();
  // Set before parsing, so a missing or broken configuration is not parsed again at every key.
  state.loaded = true;
  state.active = false;
  state.bindings.clear();
  // With exceptions turned off, broken text gives a value that is not an object and leaves the
  // bindings inactive.
  const Json config = Json::parse(core.get("local", "keyboard-shortcuts"), nullptr, false);
  if (!config.is_object()) return;
  const auto flag = [&config](const char* name) {
    const auto it = config.find(name);
    return it != config.end() && it->is_boolean() && it->get<bool>();
  };
  state.active = flag("enabled") && !flag("pass_through");
  const auto list = config.find("bindings");
  if (list == config.end() || !list->is_array()) return;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto action = entry.find("action");
    const auto key = entry.find("key");
    if (action == entry.end() || !action->is_string() || key == entry.end() || !key->is_string()) continue;
    Binding b{action->get<std::string>(), key->get<std::string>(), 0};
    if (const auto mods = entry.find("mods"); mods != entry.end() && mods->is_array())
      for (const auto& m : *mods) {
        if (!m.is_string()) continue;
        const auto name = m.get<std::string>();
        if (name == "primary" || name == "ctrl") b.mods |= kControl;
        else if (name == "alt") b.mods |= kAlt;
        else if (name == "shift") b.mods |= kShift;
      }
    // A key alone is typing, never a combination.
    if (b.mods) state.bindings.push_back(std::move(b));
  }
}

}  // namespace

bool takeBoundKey(Core& core, const std::string& sessionId, int usage, bool down) {
  auto& state = bindingState();
  auto& keys = state.sessions[sessionId];
  // Modifiers are recorded but still go to the peer, since nobody knows yet whether a combination
  // follows.
  if (const unsigned bit = modifierBit(usage); bit || usage == 0xE3 || usage == 0xE7) {
    if (down) keys.heldModifiers.insert(usage);
    else keys.heldModifiers.erase(usage);
    return false;
  }
  // Decided by the fired set alone, so the release is held back even if the modifiers were let go
  // first or the bindings were reloaded in between.
  if (!down) return keys.fired.erase(usage) > 0;
  if (keys.fired.contains(usage)) return true;  // a repeat of a key that fired
  if (!state.loaded) loadKeyBindings(core);
  if (!state.active) return false;
  const auto name = keyName(usage);
  if (!name) return false;
  unsigned held = 0;
  bool meta = false;
  for (int m : keys.heldModifiers) {
    held |= modifierBit(m);
    meta = meta || m == 0xE3 || m == 0xE7;
  }
  // A binding cannot ask for Meta, so nothing matches while it is held.
  if (meta) return false;
  for (const auto& b : state.bindings) {
    // The modifiers must be equal, not just included: with Control and Shift held, held is 5 and a
    // Control binding with mods 1 does not fire. The first match in configuration order wins.
    if (b.key != *name || b.mods != held) continue;
    keys.fired.insert(usage);
    core.peer().pushEvent(sessionId, Json{{"name", "shortcut_triggered"}, {"action", b.action}}.dump());
    return true;
  }
  return false;
}

// The sessions stay, so keys held or fired across a reload are still tracked.
void reloadKeyBindings() { bindingState().loaded = false; }

void clearKeyBindings() {
  auto& state = bindingState();
  state.loaded = false;
  state.active = false;
  state.bindings.clear();
  state.sessions.clear();
}

}  // namespace tarnwick::standin
