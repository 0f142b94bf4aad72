// The stored shortcut configuration on the stand-in core: parsing and normalising, the
// platform filter, the writes with their reload, seeding from the core's defaults, and the
// display texts; the catalogue and key names beside them.
#include <gtest/gtest.h>

#include "app/views/keyboard_shortcuts/display.h"
#include "app/models/shortcut_actions.h"
#include "app/models/shortcut_utils.h"
#include "app/models/shortcut_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Exercises the shortcut configuration from its stored text to the text a menu shows. The fixture
// plants a text in the core's local option, lets the settings or the model read or change it, and
// then looks at the option again and at the order of the core calls. Parsing, the platform filter,
// the catalogue and the key names are tested as plain functions without a window. Tests that count
// calls rely on store() to clear the record, since it makes a write of its own.
struct Shortcuts : SessionWindow {
  ShortcutSettings& settings() { return ShortcutSettings::of(shell()); }
  // Writes past the model, so a test can plant texts the model would not produce. The ASSERT
  // leaves just this helper when it fails, not the calling test.
  void store(const std::string& text) {
    auto written = QCoro::waitFor(shell().core().mainSetLocalOption("keyboard-shortcuts", text));
    ASSERT_TRUE(written);
    callsOf("");  // forget the calls so far
    taken.clear();
  }
  // A failed read gives "<failed>", which cannot be mistaken for the empty text of an option that
  // was not set.
  std::string stored() { return shell().core().mainGetLocalOption("keyboard-shortcuts").value_or("<failed>"); }
  // Keeps the order of the calls and skips writes to other options, so comparing with {"write",
  // "reload"} checks both how often and in which order they happened.
  std::vector<std::string> writesAndReloads() {
    std::vector<std::string> out;
    for (auto& c : env.control().calls()) {
      const auto name = c["call"].get<std::string>();
      if (name == "main_set_local_option" && c["args"]["key"] == "keyboard-shortcuts") out.push_back("write");
      if (name == "main_reload_keyboard_shortcuts") out.push_back("reload");
    }
    return out;
  }
};

// Lists the action names in binding order, so a comparison also notices a changed order.
std::vector<std::string> actionsOf(const ShortcutConfig& c) {
  std::vector<std::string> out;
  for (const auto& b : c.bindings()) out.push_back(b["action"].get<std::string>());
  return out;
}

// A text that is no object reads as wholly off, while a wrong field costs just itself:
// "enabled":"true" is no boolean and counts as false, and an object in place of the binding list
// leaves both flags on with no bindings. A binding needs a text action, a text key and a list of
// known modifiers. One unknown modifier, such as "Ctrl" with a capital or "meta", drops the whole
// binding, but an empty list is accepted. Of the nine entries in the last row two remain.
TEST(ShortcutConfigTest, UnusableTextsAndMalformedBindingsReadAsOffOrDropped) {
  struct Row {
    const char* text;
    bool enabled;
    bool passThrough;
    std::vector<std::string> actions;
  } rows[] = {
      {"", false, false, {}},
      {"not json", false, false, {}},
      {"[]", false, false, {}},
      {R"({"enabled":"true","pass_through":1})", false, false, {}},
      {R"({"enabled":true,"enabled":true})", false, false, {}},  // duplicate members: unusable
      {R"({"enabled":true,"pass_through":true,"bindings":{}})", true, true, {}},
      {R"({"enabled":true,"bindings":[
          {"action":"no_mods","key":"a"},
          {"action":"mods_text","key":"a","mods":"primary"},
          {"action":"capital","key":"a","mods":["Ctrl"]},
          {"action":"meta","key":"a","mods":["primary","meta"]},
          {"action":"key_number","key":4,"mods":["alt"]},
          {"action":7,"key":"a","mods":["alt"]},
          "not an object",
          {"action":"empty_mods","key":"a","mods":[]},
          {"action":"kept","key":"f5","mods":["shift","primary"],"note":"mine"}]})",
       true, false, {"empty_mods", "kept"}},
  };
  for (const auto& r : rows) {
    const auto c = ShortcutConfig::parse(r.text);
    EXPECT_EQ(c.enabled, r.enabled) << r.text;
    EXPECT_EQ(c.passThrough, r.passThrough) << r.text;
    EXPECT_EQ(actionsOf(c), r.actions) << r.text;
  }
  // The surviving binding is at index 1, behind "empty_mods". It keeps the unknown member "note"
  // and the written order of its modifiers, so a later save does not lose them.
  const auto c = ShortcutConfig::parse(rows[6].text);
  EXPECT_EQ(c.bindings()[1].dump(), R"({"action":"kept","key":"f5","mods":["shift","primary"],"note":"mine"})");
}

TEST(ShortcutConfigTest, ThePlatformFilterDropsOnlyTheCanvasResetAndKeepsUnknownActions) {
  const auto whole = ShortcutConfig::parse(R"({"enabled":true,"bindings":[
      {"action":"reset_canvas","key":"r","mods":["alt"]},
      {"action":"from_a_newer_core","key":"n","mods":["alt"]},
      {"action":"close_tab","key":"w","mods":["primary","alt"]}]})");
  // The filter returns a new configuration and leaves the whole one as it was, which the checks on
  // both below depend on.
  const auto active = whole.forPlatform(ShortcutModel::currentPlatformCapabilities());
  EXPECT_EQ(actionsOf(whole), (std::vector<std::string>{"reset_canvas", "from_a_newer_core", "close_tab"}));
  EXPECT_EQ(actionsOf(active), (std::vector<std::string>{"from_a_newer_core", "close_tab"}));
  EXPECT_TRUE(active.enabled);
  EXPECT_EQ(active.match("w", {"primary", "alt"}), "close_tab");
  // The modifiers must match exactly: "w" with primary alone does not reach the binding that also
  // asks for alt.
  EXPECT_EQ(active.match("w", {"primary"}), std::nullopt);
  EXPECT_EQ(whole.match("r", {"alt"}), "reset_canvas");
  EXPECT_EQ(active.match("r", {"alt"}), std::nullopt);
  // An excluded action of another platform goes from the catalogue and the bindings.
  const auto narrower = whole.forPlatform({{"close_tab"}});
  // The argument names just close_tab, yet reset_canvas is gone too, so the filter drops that
  // action without being told. The unknown action passes both times.
  EXPECT_EQ(actionsOf(narrower), std::vector<std::string>{"from_a_newer_core"});
}

TEST(ShortcutConfigTest, TheCatalogueHoldsItsActionsInOrderAndTheFilterKeepsTheShape) {
  const auto all = allActionEntries(kKeyboardShortcutActionGroups);
  // Stops the test on a wrong size, because the lines below index into the list. The fixed
  // positions also mean that an entry inserted in the middle shifts the later ones and has to be
  // followed here.
  ASSERT_EQ(all.size(), 55u);
  EXPECT_EQ(all.front().actionId, "switch_display_next");
  EXPECT_EQ(all[13].actionId, "view_mode_original");
  EXPECT_EQ(all[26].actionId, "toggle_show_remote_cursor");
  EXPECT_EQ(all[36].actionId, "privacy_mode_1");
  EXPECT_EQ(all[38].actionId, "keyboard_mode_legacy");
  EXPECT_EQ(all.back().actionId, "switch_tab_prev");
  std::vector<std::string> titles;
  for (const auto& g : kKeyboardShortcutActionGroups) titles.push_back(g.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));

  const auto windows = filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities());
  const auto kept = allActionEntries(windows);
  // 55 entries less reset_canvas.
  EXPECT_EQ(kept.size(), 54u);
  for (const auto& e : kept) EXPECT_NE(e.actionId, "reset_canvas");
  // A subgroup whose entries all go, goes; so does a group left empty.
  const auto without = filterKeyboardShortcutActionGroupsForPlatform({{"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call"}});
  for (const auto& g : without) EXPECT_NE(g.title, "Chat");
  // Display has further entries besides the excluded one, so it is still there to be found.
  const auto& display = *std::find_if(without.begin(), without.end(), [](const auto& g) { return g.title == "Display"; });
  // A child is either a single entry or a subgroup; get_if gives null for an entry, which is then
  // passed over.
  for (const auto& child : display.children)
    if (const auto* sub = std::get_if<KeyboardShortcutActionSubgroup>(&child)) {
      EXPECT_NE(sub->title, "Virtual display");
    }
}

// Two usages may share one name, as 0x70028 and 0x70058 both read as "enter". The rows without a
// name are keys that no binding can use. 0x90004 ends like the usage of "a" but has no name, so
// the upper digits count as well.
TEST(ShortcutConfigTest, KeyNamesFollowThePhysicalKeyAndShowAsTheirTexts) {
  struct Row {
    uint32_t usage;
    std::optional<std::string> name;
    std::string shown;
  } rows[] = {{0x70004, "a", "A"},           {0x7001D, "z", "Z"},         {0x7001E, "digit1", "1"},
              {0x70027, "digit0", "0"},      {0x70028, "enter", "Enter"}, {0x70058, "enter", "Enter"},
              {0x7003A, "f1", "F1"},         {0x70045, "f12", "F12"},     {0x7004C, "delete", "Del"},
              {0x7004B, "page_up", "PgUp"},  {0x70050, "arrow_left", "Left"},
              {0x70029, std::nullopt, ""},   {0x70068, std::nullopt, ""}, {0x700E0, std::nullopt, ""},
              {0x70036, std::nullopt, ""},   {0x70059, std::nullopt, ""}, {0x90004, std::nullopt, ""}};
  for (const auto& r : rows) {
    EXPECT_EQ(physicalKeyName(r.usage), r.name) << std::hex << r.usage;
    // A usage without a name has nothing to dereference and no text to show.
    if (r.name) {
      EXPECT_EQ(shortcutKeyDisplayText(*r.name), r.shown);
    }
  }
  // Saving puts modifiers into one fixed order whatever order they came in, and "meta" is left out
  // because it is not a known modifier.
  EXPECT_EQ(canonicalShortcutModsForSave({"shift", "meta", "primary", "alt", "ctrl"}),
            (std::vector<std::string>{"primary", "ctrl", "alt", "shift"}));
  // A bare text is not taken as a list of one; it gives the empty set.
  EXPECT_EQ(shortcutModSetFrom(base::Json("primary")), std::set<std::string>{});
  // "primary" is shown as Ctrl. The order of the text does not follow the order of the arguments:
  // alt is given first but stands second.
  EXPECT_EQ(shortcutCombinationText({"alt", "primary"}, "arrow_left"), "Ctrl+Alt+Left");
  EXPECT_EQ(shortcutCombinationText({"shift"}, "digit3"), "Shift+3");
}

TEST(ShortcutConfigTest, AReadParsesOnlyWhenTheStoredTextChanged) {
  Shortcuts s;
  s.store(R"({"enabled":true,"bindings":[{"action":"reset_canvas","key":"r","mods":["alt"]}]})");
  const auto first = s.settings().config();
  const auto again = s.settings().config();
  // Comparing addresses, not contents, shows that both reads share one list; a second parse would
  // have made a new one.
  EXPECT_EQ(&first.bindings(), &again.bindings());  // the same parse
  // With true the settings return the bindings filtered for this platform. The single stored one
  // is reset_canvas, so none is left.
  EXPECT_TRUE(s.settings().config(true).bindings().empty());
  EXPECT_TRUE(ShortcutModel::isEnabled(s.shell()));
  s.store(R"({"enabled":false})");
  // The text was changed behind the model's back; the next read notices because the stored text
  // differs from the one last parsed.
  EXPECT_FALSE(ShortcutModel::isEnabled(s.shell()));
  EXPECT_TRUE(ShortcutModel::config(s.shell()).bindings().empty());
}

TEST(ShortcutConfigTest, EnablingSeedsTheCoresDefaultsOnlyWithoutBindings) {
  Shortcuts s;
  // Nothing is stored yet, so there is no binding list and the core's defaults are put in.
  ASSERT_TRUE(QCoro::waitFor(ShortcutModel::setEnabled(s.shell(), true)));
  EXPECT_EQ(s.writesAndReloads(), (std::vector<std::string>{"write", "reload"}));
  auto stored = base::Json::parse(s.stored());
  // Members keep the order in which they were added, not an alphabetical one, which would put
  // "bindings" first.
  EXPECT_EQ(stored.begin().key(), "enabled");
  EXPECT_TRUE(stored["enabled"].get<bool>());
  ASSERT_TRUE(stored["bindings"].is_array());
  EXPECT_FALSE(stored["bindings"].empty());
  // The defaults go through the platform filter before they are written.
  for (const auto& b : stored["bindings"]) EXPECT_NE(b["action"], "reset_canvas");

  // An empty list is never reseeded; a disabling keeps the bindings and drops malformed ones.
  s.store(R"({"bindings":[],"other":1})");
  ASSERT_TRUE(QCoro::waitFor(ShortcutModel::setEnabled(s.shell(), true)));
  // The presence of the list decides, not its length, so a user who removed every shortcut does
  // not get the defaults back. The foreign member "other" stays, and "enabled" is added at the
  // end.
  EXPECT_EQ(s.stored(), R"({"bindings":[],"other":1,"enabled":true})");
  s.store(R"({"enabled":true,"bindings":[{"action":"a","key":"k","mods":["alt"]},{"action":"b"}]})");
  ASSERT_TRUE(QCoro::waitFor(ShortcutModel::setEnabled(s.shell(), false)));
  // The second binding has no key and no modifiers, so this save drops it.
  EXPECT_EQ(s.stored(), R"({"enabled":false,"bindings":[{"action":"a","key":"k","mods":["alt"]}]})");
  // The store just before cleared the record, so this pair belongs to the disabling alone.
  EXPECT_EQ(s.writesAndReloads(), (std::vector<std::string>{"write", "reload"}));
}

TEST(ShortcutConfigTest, PassThroughAndUnusableTextsStartFromAnEmptyObject) {
  Shortcuts s;
  ASSERT_TRUE(QCoro::waitFor(ShortcutModel::setPassThrough(s.shell(), true)));
  // Switching pass-through writes that one member; it neither enables shortcuts nor seeds
  // bindings.
  EXPECT_EQ(s.stored(), R"({"pass_through":true})");
  s.store("[1,2]");
  ASSERT_TRUE(QCoro::waitFor(ShortcutModel::setPassThrough(s.shell(), false)));
  // "[1,2]" is valid JSON but no object, so it is replaced as a whole, not merged into.
  EXPECT_EQ(s.stored(), R"({"pass_through":false})");
  EXPECT_EQ(s.writesAndReloads(), (std::vector<std::string>{"write", "reload"}));
}

TEST(ShortcutConfigTest, ABadDefaultTableOrAFailedStoreEndsTheWriteBeforeTheReload) {
  Shortcuts s;
  // Two kinds of bad table: one that does not parse, and one that parses to an object where a list
  // is needed.
  for (const char* table : {"not json", R"({"action":"close_tab"})"}) {
    s.env.control().answer("main_get_default_keyboard_shortcuts", {{"value", table}});
    auto result = QCoro::waitFor(ShortcutModel::setEnabled(s.shell(), true));
    EXPECT_FALSE(result) << table;
    // The defaults are checked before anything is written, so the option stays unset and shortcuts
    // do not end up enabled without bindings.
    EXPECT_EQ(s.stored(), "");
    EXPECT_TRUE(s.writesAndReloads().empty());
  }
  s.env.control().answer("main_set_local_option", {{"error", {{"code", "disk"}, {"message", "disk full"}, {"details", ""}}}});
  EXPECT_FALSE(QCoro::waitFor(ShortcutModel::setPassThrough(s.shell(), true)));
  // Here the write was tried and refused, so the call is on record but no reload follows: there is
  // no new text for the core to read.
  EXPECT_EQ(s.writesAndReloads(), std::vector<std::string>{"write"});
}

TEST(ShortcutConfigTest, BindingTextsShowWhileInForceUnlessTheRowsAskForThem) {
  Shortcuts s;
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab"), std::nullopt);
  s.store(R"({"enabled":true,"bindings":[{"action":"switch_display_prev","key":"arrow_left","mods":["alt","primary"]},
             {"action":"switch_display_prev","key":"x","mods":["shift"]}, {"action":"close_tab","key":"digit3","mods":["shift"]}]})");
  // Of two bindings for one action the first in the list gives the text, so the one with "x" is
  // not shown.
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "switch_display_prev"), "Ctrl+Alt+Left");
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab"), "Shift+3");
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "toggle_chat"), std::nullopt);
  s.store(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"close_tab","key":"w","mods":["primary"]}]})");
  // With pass-through on, the shortcut is stored but not in force, so by default no text is given.
  // The false in the next call asks for the text all the same, and the disabled configuration
  // below behaves alike.
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab"), std::nullopt);
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab", false), "Ctrl+W");
  s.store(R"({"enabled":false,"bindings":[{"action":"close_tab","key":"w","mods":["primary"]}]})");
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab"), std::nullopt);
  EXPECT_EQ(ShortcutDisplay::formatFor(s.shell(), "close_tab", false), "Ctrl+W");
}

}  // namespace
}  // namespace tarnwick::app::models
