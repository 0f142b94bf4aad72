#pragma once
// The catalogue of the session actions that can be bound to a key combination, in the order
// the settings page lists them, and its filter for the running platform.
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::app {

// What the running platform offers: the action ids it cannot run.
struct ShortcutPlatformCapabilities {
  std::set<std::string> excludedActionIds;
};

struct KeyboardShortcutActionEntry {
  std::string actionId;
  std::string label;  // an English text or a translation key, shown through translate
  bool operator==(const KeyboardShortcutActionEntry&) const = default;
};

// A titled run of entries inside a group (no nesting below it).
struct KeyboardShortcutActionSubgroup {
  std::string title;
  std::vector<KeyboardShortcutActionEntry> entries;
};

// A plain entry or a subgroup.
using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;

struct KeyboardShortcutActionGroup {
  std::string title;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

// The 55 actions in their 6 groups.
extern const std::vector<KeyboardShortcutActionGroup> kKeyboardShortcutActionGroups;

// Every entry of `groups` in order, the entries of a subgroup in its place.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups);

// The catalogue without the platform's excluded actions and without "reset_canvas"; a
// subgroup or group left empty goes too.
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);

}  // namespace tarnwick::app
