/*
 * Holds the table of shortcut actions that can be offered, sorted into titled groups and
 * subgroups, and derives two views from it. One flattens any set of groups into a plain list of
 * actions; the other copies the table without the actions a platform excludes. Both keep the
 * table's order and leave the table unchanged, so the filtered result can be passed on to the
 * flattening function.
 */
#include "app/models/shortcut_actions.h"

namespace tarnwick::app {

namespace {

using ActionEntry = KeyboardShortcutActionEntry;
using Subgroup = KeyboardShortcutActionSubgroup;

// The canvas reset is not offered on any desktop platform of this viewer.
constexpr const char* kNeverOffered = "reset_canvas";

// The fixed exclusion applies on top of the platform's own, so "reset_canvas" is left out even if
// the capabilities exclude nothing.
bool offered(const ActionEntry& e, const ShortcutPlatformCapabilities& c) {
  return e.actionId != kNeverOffered && !c.excludedActionIds.contains(e.actionId);
}

}  // namespace

// The IDs tie each entry to its handler: "keyboard_mode_map" here must match the name given to
// registerHandler, or the shortcut finds no action. The table is built during static
// initialization, so code that runs at that stage in another source file must not rely on it being
// filled.
const std::vector<KeyboardShortcutActionGroup> kKeyboardShortcutActionGroups = {
    {"Monitor",
     {ActionEntry{"switch_display_next", "Switch to next display"}, ActionEntry{"switch_display_prev", "Switch to previous display"},
      ActionEntry{"switch_display_all", "All monitors"}}},
    {"Control Actions",
     {ActionEntry{"send_clipboard_keystrokes", "Send clipboard keystrokes"}, ActionEntry{"reset_canvas", "Reset canvas"},
      ActionEntry{"send_ctrl_alt_del", "Insert Ctrl + Alt + Del"}, ActionEntry{"restart_remote", "Restart remote device"},
      ActionEntry{"insert_lock", "Insert Lock"}, ActionEntry{"toggle_block_input", "Block user input"},
      ActionEntry{"switch_sides", "Switch Sides"}, ActionEntry{"refresh", "Refresh"},
      ActionEntry{"toggle_recording", "Toggle session recording"}, ActionEntry{"screenshot", "Take screenshot"}}},
    {"Display",
     {Subgroup{"View Mode",
               {{"view_mode_original", "Scale original"}, {"view_mode_adaptive", "Scale adaptive"},
                {"view_mode_custom", "Scale custom"}}},
      Subgroup{"Image Quality",
               {{"image_quality_best", "Good image quality"}, {"image_quality_balanced", "Balanced"},
                {"image_quality_low", "Optimize reaction time"}}},
      Subgroup{"Codec",
               {{"codec_auto", "Auto"}, {"codec_vp8", "VP8"}, {"codec_vp9", "VP9"}, {"codec_av1", "AV1"},
                {"codec_h264", "H264"}, {"codec_h265", "H265"}}},
      Subgroup{"Virtual display", {{"plug_out_all_virtual_displays", "Plug out all"}}},
      ActionEntry{"toggle_show_remote_cursor", "Show remote cursor"}, ActionEntry{"toggle_follow_remote_cursor", "Follow remote cursor"},
      ActionEntry{"toggle_follow_remote_window", "Follow remote window focus"}, ActionEntry{"toggle_zoom_cursor", "Zoom cursor"},
      ActionEntry{"toggle_quality_monitor", "Show quality monitor"}, ActionEntry{"toggle_mute", "Mute"},
      ActionEntry{"toggle_enable_file_copy_paste", "Enable file copy and paste"},
      ActionEntry{"toggle_disable_clipboard", "Disable clipboard"},
      ActionEntry{"toggle_lock_after_session_end", "Lock after session end"}, ActionEntry{"toggle_true_color", "True color (4:4:4)"},
      Subgroup{"Privacy mode",
               {{"privacy_mode_1", "privacy_mode_impl_mag_tip"}, {"privacy_mode_2", "privacy_mode_impl_virtual_display_tip"}}}}},
    {"Keyboard",
     {Subgroup{"Keyboard mode",
               {{"keyboard_mode_legacy", "Legacy mode"}, {"keyboard_mode_map", "Map mode"},
                {"keyboard_mode_translate", "Translate mode"}}},
      ActionEntry{"toggle_view_only", "View Mode"}, ActionEntry{"toggle_show_my_cursor", "Show my cursor"},
      ActionEntry{"toggle_swap_ctrl_cmd", "Swap control-command key"}, ActionEntry{"toggle_relative_mouse_mode", "Relative mouse mode"},
      ActionEntry{"toggle_reverse_mouse_wheel", "Reverse mouse wheel"}, ActionEntry{"toggle_swap_left_right_mouse", "swap-left-right-mouse"}}},
    {"Chat", {ActionEntry{"toggle_chat", "Text chat"}, ActionEntry{"toggle_voice_call", "Voice call"}}},
    {"Other",
     {ActionEntry{"pin_toolbar", "Pin Toolbar"}, ActionEntry{"toggle_fullscreen", "Toggle fullscreen"},
      ActionEntry{"toggle_toolbar", "Toggle toolbar"}, ActionEntry{"close_tab", "Close tab"},
      ActionEntry{"switch_tab_next", "Switch to next tab"}, ActionEntry{"switch_tab_prev", "Switch to previous tab"}}},
};

// Goes through the groups in order and puts a subgroup's entries where the subgroup stands, so
// "view_mode_original" comes straight after the last action of "Control Actions". Titles are lost,
// and IDs that occur twice would be listed twice.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups) {
  std::vector<KeyboardShortcutActionEntry> out;
  for (const auto& group : groups)
    for (const auto& child : group.children) {
      if (const auto* e = std::get_if<ActionEntry>(&child)) {
        out.push_back(*e);
      } else {
        // Assumes a child is either an entry or a subgroup; with a third kind in the variant,
        // std::get would throw here.
        const auto& sub = std::get<Subgroup>(child);
        out.insert(out.end(), sub.entries.begin(), sub.entries.end());
      }
    }
  return out;
}

// Builds a new list and drops whatever ends up empty. Excluding "plug_out_all_virtual_displays"
// empties the "Virtual display" subgroup, which then disappears while "Display" stays; excluding
// both chat actions removes the whole "Chat" group.
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities) {
  std::vector<KeyboardShortcutActionGroup> out;
  for (const auto& group : kKeyboardShortcutActionGroups) {
    KeyboardShortcutActionGroup kept{group.title, {}};
    for (const auto& child : group.children) {
      if (const auto* e = std::get_if<ActionEntry>(&child)) {
        if (offered(*e, capabilities)) kept.children.push_back(*e);
        continue;
      }
      const auto& sub = std::get<Subgroup>(child);
      Subgroup keptSub{sub.title, {}};
      for (const auto& e : sub.entries)
        if (offered(e, capabilities)) keptSub.entries.push_back(e);
      // Checked after filtering, so no subgroup title is left without actions below it.
      if (!keptSub.entries.empty()) kept.children.push_back(std::move(keptSub));
    }
    if (!kept.children.empty()) out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace tarnwick::app
