#pragma once
// The peer tabs of the home page: which tabs exist, which the user shows and in which order,
// which one is current, and the multi-selection of peers in the current tab with its Shift
// range. The stored forms of these choices are local UI options.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/change_notifier.h"
#include "app/shell/peer.h"

namespace tarnwick::app {
class PeerCore;
class UiTimers;
class UiTimer;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

// The five tabs, in index order.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
// The card layout of every peer view, in index order.
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

inline constexpr int kPeerTabCount = 5;
// The tab names (before translation), by index.
inline constexpr const char* kPeerTabNames[kPeerTabCount] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                                             "Accessible devices"};

// The stored "peer-card-ui-type": 0 grid, 1 tile, any other number list; empty or no number
// keeps grid.
PeerUiType peerUiTypeOfOption(const std::string& stored);

class PeerTabModel : public ChangeNotifier {
 public:
  using Log = std::function<void(const std::string&)>;
  using Translate = std::function<std::string(const std::string&)>;

  // Reads the stored choices through `core`; without one every tab is enabled and shown in
  // index order. `timers` runs the deferred update of the cached peers (directly without).
  PeerTabModel(std::shared_ptr<PeerCore> core = nullptr, UiTimers* timers = nullptr, Log log = {}, Translate translate = {});
  ~PeerTabModel() override;

  int currentTab = 0;
  std::array<bool, kPeerTabCount> isEnabled{true, true, true, true, true};
  std::array<bool, kPeerTabCount> isVisible{true, true, true, true, true};
  std::array<int, kPeerTabCount> tabOrder{0, 1, 2, 3, 4};
  std::vector<Peer> selectedPeers;
  bool multiSelectionMode = false;
  // The peers that the current tab's view shows, in display order.
  std::vector<Peer> currentTabCachedPeers;
  bool isShiftDown = false;
  // The peer last clicked in multi-selection mode: the anchor of a Shift range.
  std::string lastId;

  std::array<bool, kPeerTabCount> isVisibleEnabled() const;
  // The tabs the page shows, in display order.
  std::vector<int> visibleEnabledOrderedIndexs() const;

  // The translated tab name; an index outside the tabs as decimal text.
  std::string tabTooltip(int index) const;
  void setCurrentTab(int index);
  void setTabVisible(int index, bool visible);
  // Moves the tab at `oldIndex` of the visible order to `newIndex` (counted before the moved
  // tab is taken out, as a drag-and-drop list reports it).
  void reorder(int oldIndex, int newIndex);
  // Takes the list on the next turn of the loop (never during the caller's build).
  void setCurrentTabCachedPeers(std::vector<Peer> peers);
  void setMultiSelectionMode(bool on);
  void select(const Peer& peer);
  bool isPeerSelected(const std::string& id) const;
  void selectAll();
  void setShiftDown(bool down);

 private:
  void applyCurrentTabRule();
  void readStoredVisible();
  void readStoredOrder();
  void readStoredIndex();

  std::shared_ptr<PeerCore> core_;
  UiTimers* timers_ = nullptr;
  Log log_;
  Translate translate_;
  std::unique_ptr<UiTimer> cachedPeersTimer_;
};

}  // namespace tarnwick::app::models
