// The viewer's settings read back from its stored options, which another program of the
// user's may have written: the keyboard shortcuts (as the viewer applies them and as their
// page changes them), the theme (the stored preference and the event that tells other
// windows of a change), and the peer tabs' visibility and order. The first byte picks the
// reader; the rest is the stored text.
#include <algorithm>
#include <string>

#include "app/models/peer_tab_model.h"
#include "app/models/shortcut_model.h"
#include "app/models/shortcut_utils.h"
#include "app/shell/theme.h"
#include "app/views/keyboard_shortcuts/shortcuts_page.h"
#include "fuzz/fuzz_input.h"

namespace {

void shortcuts(const std::string& text) {
  const auto config = tarnwick::app::models::ShortcutConfig::parse(text);
  const auto kept = config.forPlatform(tarnwick::app::models::ShortcutModel::currentPlatformCapabilities());
  (void)kept.match("A", {"primary"});
  for (const auto& b : config.bindings())
    tarnwick::fuzz::check(b.is_object() && b.contains("action") && b["action"].is_string(), "every binding names its action");
  // The page edits bindings by their action and writes the object back.
  auto object = tarnwick::app::shortcutsPageObjectOfOption(text);
  tarnwick::fuzz::check(object.is_object() && !object["bindings"].is_null() && !object["enabled"].is_null(),
                        "the page's settings have bindings and a switch");
  for (const auto& b : tarnwick::app::shortcutBindingMapsFrom(object["bindings"]))
    tarnwick::fuzz::check(b.contains("action") && b["action"].is_string(), "every binding the page keeps names its action");
  (void)object.dump();
}

void theme(const std::string& text) {
  (void)tarnwick::app::themeModeOfEvent(text);
  (void)tarnwick::app::themeModeOfOption(text);
}

void peerTabs(const std::string& text) {
  using tarnwick::app::models::kPeerTabCount;
  (void)tarnwick::app::models::peerTabVisibleOfOption(text, {true, true, true, true, true});
  auto order = tarnwick::app::models::peerTabOrderOfOption(text);
  if (!order || !*order) return;
  auto sorted = **order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kPeerTabCount; ++i) tarnwick::fuzz::check(sorted[i] == i, "a tab order names every tab once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte() % 3;
  const std::string text(in.rest());
  if (which == 0) shortcuts(text);
  else if (which == 1) theme(text);
  else peerTabs(text);
  return 0;
}
