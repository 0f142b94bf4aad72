#pragma once
// What the peer tab page and the peer views share in one window: the search text and its
// field's text, the sort name, the card layout and whether the address book's tag panel is
// hidden. Made on first use and kept in the window's registry for its life.
#include <memory>
#include <string>

#include "app/shell/reactive.h"
#include "app/shell/shell_context.h"
#include "app/models/peer_core.h"
#include "app/models/peer_tab_model.h"

namespace tarnwick::app::models {

// The sort names, in the order the sort chooser shows them.
inline constexpr const char* kPeerSortTypes[] = {"Remote ID", "Remote Host", "Username", "Status"};
inline bool isPeerSortType(const std::string& name) {
  for (const char* t : kPeerSortTypes)
    if (name == t) return true;
  return false;
}

struct PeerViewState {
  Reactive<std::string> peerSearchText{std::string()};
  // The search field's text (made with the search text of its time).
  Reactive<std::string> peerSearchTextController{std::string()};
  Reactive<std::string> peerSort{std::string()};
  Reactive<PeerUiType> peerCardUiType{PeerUiType::grid};
  Reactive<bool> hideAbTagsPanel{false};
  // The views listen here for a change of the search text or the sort name.
  Reactive<int> obslist{0};
};

// The window's view state; the sort name starts as the stored local UI option "peer-sorting".
inline PeerViewState& peerViewState(ShellContext& ctx) {
  if (auto found = ctx.registry.find<PeerViewState>("")) return *found;
  auto state = std::make_shared<PeerViewState>();
  if (auto core = ctx.registry.find<PeerCore>("")) state->peerSort.set(core->getLocalUiOption("peer-sorting").value_or(""));
  PeerViewState* raw = state.get();
  state->peerSearchText.listen([raw](const std::string&) { raw->obslist.set(raw->obslist.get() + 1); });
  state->peerSort.listen([raw](const std::string&) { raw->obslist.set(raw->obslist.get() + 1); });
  ctx.registry.put<PeerViewState>("", state, /*permanent=*/true);
  return *state;
}

}  // namespace tarnwick::app::models
