/*
 * Holds the state of the peer tabs and of the multi-selection in the current tab. The constructor
 * reads the enabled flags and stored choices from the core; later changes to visibility and order
 * are written back as JSON lists. A tab is shown only when it is both visible and enabled, and the
 * positions that reorder takes count shown tabs alone. Selection works on the cached peers of the
 * current tab, so setCurrentTabCachedPeers must have delivered the list before a Shift range or
 * selectAll can use it.
 */
#include "app/models/peer_tab_model.h"

#include <algorithm>

#include "app/shell/async_errors.h"
#include "app/shell/ui_timers.h"
#include "app/models/peer_core.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

namespace {

// Accepts an optional sign and at most 18 digits, which fit a long long, so stoll cannot overflow.
// Each character is checked first because stoll itself would accept " 1" or "1x".
std::optional<long long> parseDecimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i >= text.size() || text.size() - i > 18) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  return std::stoll(text);
}

std::expected<base::Json, std::string> parseStored(const std::string& text) {
  base::StrictJsonOptions options;
  options.maxBytes = 4096;
  options.requireObject = false;
  auto parsed = base::parseStrict(text, options);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_array()) return std::unexpected(std::string("the stored value is not a list"));
  return std::move(*parsed);
}

}  // namespace

PeerUiType peerUiTypeOfOption(const std::string& stored) {
  const auto n = parseDecimal(stored);
  if (!n) return PeerUiType::grid;
  if (*n == 0) return PeerUiType::grid;
  if (*n == 1) return PeerUiType::tile;
  // Negative numbers end here too: "-1" and "7" both give the list layout.
  return PeerUiType::list;
}

// The order matters: the flags, visibility and tab order must be in place before the last step
// checks whether the stored current tab is shown.
PeerTabModel::PeerTabModel(std::shared_ptr<PeerCore> core, UiTimers* timers, Log log, Translate translate)
    : core_(std::move(core)), timers_(timers), log_(std::move(log)), translate_(std::move(translate)) {
  if (!core_) return;
  // A query that fails counts as "not disabled", so the tab stays enabled.
  auto flag = [](const CoreResult<bool>& r) { return r.value_or(false); };
  isEnabled[2] = core_->mainGetLocalOption("disable-discovery-panel").value_or("") != "Y";
  const bool noAccount = flag(core_->isDisableAccount());
  isEnabled[3] = !(flag(core_->isDisableAb()) || noAccount);
  isEnabled[4] = !(flag(core_->isDisableGroupPanel()) || noAccount);
  readStoredVisible();
  readStoredOrder();
  readStoredIndex();
  applyCurrentTabRule();
}

PeerTabModel::~PeerTabModel() = default;

std::expected<std::array<bool, kPeerTabCount>, std::string> peerTabVisibleOfOption(const std::string& stored,
                                                                                  std::array<bool, kPeerTabCount> visible) {
  auto list = parseStored(stored);
  if (!list) return std::unexpected(list.error());
  // A list of another length is no error: the visibility passed in comes back unchanged.
  if (list->size() != kPeerTabCount) return visible;
  // An element that is not a boolean keeps the value passed in: [true, 0, false, true, true]
  // leaves tab 1 as it was.
  for (int i = 0; i < kPeerTabCount; ++i)
    if ((*list)[i].is_boolean()) visible[i] = (*list)[i].get<bool>();
  return visible;
}

// An error means the text is not a JSON list; an empty optional means a list that is not a valid
// order.
std::expected<std::optional<std::array<int, kPeerTabCount>>, std::string> peerTabOrderOfOption(const std::string& stored) {
  auto list = parseStored(stored);
  if (!list) return std::unexpected(list.error());
  if (list->size() != kPeerTabCount) return std::nullopt;
  std::array<int, kPeerTabCount> order{};
  for (int i = 0; i < kPeerTabCount; ++i) {
    if (!(*list)[i].is_number_integer()) return std::nullopt;
    order[i] = (*list)[i].get<int>();
  }
  // The sorted copy must read 0 to 4, which proves that each tab occurs exactly once. [0, 1, 1, 3,
  // 4] fails at position 2. Other methods index the flag arrays with these values, so none may be
  // out of range.
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kPeerTabCount; ++i)
    if (sorted[i] != i) return std::nullopt;
  return order;
}

void PeerTabModel::readStoredVisible() {
  const std::string stored = core_->getLocalUiOption("peer-tab-visible").value_or("");
  if (stored.empty()) return;
  auto visible = peerTabVisibleOfOption(stored, isVisible);
  if (!visible) {
    if (log_) log_("failed to get peer tab visible list:" + visible.error());
    return;
  }
  isVisible = *visible;
}

void PeerTabModel::readStoredOrder() {
  const std::string stored = core_->getLocalUiOption("peer-tab-order").value_or("");
  if (stored.empty()) return;
  auto order = peerTabOrderOfOption(stored);
  if (!order) {
    if (log_) log_("failed to get peer tab order list: " + order.error());
    return;
  }
  // A list that is no valid order is passed over without a log entry, and the present order stays.
  if (*order) tabOrder = **order;
}

void PeerTabModel::readStoredIndex() {
  const auto n = parseDecimal(core_->getLocalUiOption("peer-tab-index").value_or(""));
  // The stored number is a tab index, not a position in the tab order; anything outside 0 to 4
  // becomes 0.
  currentTab = n && *n >= 0 && *n < kPeerTabCount ? static_cast<int>(*n) : 0;
}

std::array<bool, kPeerTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kPeerTabCount> out{};
  for (int i = 0; i < kPeerTabCount; ++i) out[i] = isVisible[i] && isEnabled[i];
  return out;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const auto shown = isVisibleEnabled();
  std::vector<int> out;
  for (int tab : tabOrder)
    if (shown[tab]) out.push_back(tab);
  return out;
}

// Moves to the first shown tab when the current one is not shown. With no tab shown, the current
// index stays as it is.
void PeerTabModel::applyCurrentTabRule() {
  const auto shown = visibleEnabledOrderedIndexs();
  if (!shown.empty() && std::find(shown.begin(), shown.end(), currentTab) == shown.end()) currentTab = shown.front();
}

std::string PeerTabModel::tabTooltip(int index) const {
  if (index < 0 || index >= kPeerTabCount) return std::to_string(index);
  return translate_ ? translate_(kPeerTabNames[index]) : std::string(kPeerTabNames[index]);
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab) return;
  currentTab = index;
  notifyListeners();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kPeerTabCount || isVisible[index] == visible) return;
  isVisible[index] = visible;
  if (!visible && index == currentTab) {
    applyCurrentTabRule();
  } else if (visible) {
    const auto shown = visibleEnabledOrderedIndexs();
    // When this is the only shown tab, the current index may still point at a hidden one. The
    // comparison with index matters because a tab made visible can still be disabled.
    if (shown.size() == 1 && shown.front() == index) currentTab = index;
  }
  if (core_) {
    const std::string key = "peer-tab-visible";
    const std::string value = base::Json(isVisible).dump();
    auto writing = core_->setLocalUiOption(key, value);  // a failure to store is of no consequence here
    (void)writing;
  }
  notifyListeners();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const auto shown = visibleEnabledOrderedIndexs();
  const int count = static_cast<int>(shown.size());
  if (oldIndex < 0 || oldIndex >= count) return;
  // The target was counted with the moved tab still in place, so a move to the right loses one
  // position.
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= count) return;
  const int moved = shown[oldIndex], target = shown[newIndex];
  std::vector<int> order(tabOrder.begin(), tabOrder.end());
  const auto from = std::find(order.begin(), order.end(), moved) - order.begin();
  // Both positions are taken before the erase, so a tab moved right lands after its target and one
  // moved left lands before it. With order 0,1,2,3,4 and tab 1 hidden, reorder(0, 2) has target
  // tab 2 and gives 1,2,0,3,4; the hidden tab keeps its place among the others.
  const auto to = std::find(order.begin(), order.end(), target) - order.begin();
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, moved);
  std::copy(order.begin(), order.end(), tabOrder.begin());
  if (core_) {
    const std::string key = "peer-tab-order";
    const std::string value = base::Json(tabOrder).dump();
    runDetached(core_->setLocalUiOption(key, value));
  }
  notifyListeners();
}

void PeerTabModel::setCurrentTabCachedPeers(std::vector<Peer> peers) {
  auto apply = [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = currentTabCachedPeers.empty();
    currentTabCachedPeers = std::move(peers);
    // Listeners hear only of a change between empty and filled; swapping one filled list for
    // another is silent.
    if (wasEmpty != currentTabCachedPeers.empty()) notifyListeners();
  };
  if (!timers_) {
    apply();
    return;
  }
  cachedPeersTimer_ = timers_->singleShot(std::chrono::milliseconds(0), std::move(apply));
}

// Leaving the mode also clears the anchor, so a Shift click in the next selection cannot start
// from an old peer.
void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode = on;
  if (!on) {
    selectedPeers.clear();
    lastId.clear();
  }
  notifyListeners();
}

// Compares ids alone, so a peer stays selected when its other fields change.
bool PeerTabModel::isPeerSelected(const std::string& id) const {
  return std::any_of(selectedPeers.begin(), selectedPeers.end(), [&](const Peer& p) { return p.id == id; });
}

void PeerTabModel::select(const Peer& peer) {
  if (!multiSelectionMode) return;
  std::vector<std::string> ids;
  for (const auto& p : currentTabCachedPeers) ids.push_back(p.id);
  const auto clicked = std::find(ids.begin(), ids.end(), peer.id);
  const auto anchor = std::find(ids.begin(), ids.end(), lastId);
  auto removeId = [this](const std::string& id) { std::erase_if(selectedPeers, [&](const Peer& p) { return p.id == id; }); };
  // A range needs both ends in the cached list. If the anchor is empty or no longer listed, the
  // click toggles just the one peer.
  if (isShiftDown && clicked != ids.end() && anchor != ids.end()) {
    // The clicked peer's state, read before the loop changes it, decides for the whole range. With
    // peers A, B, C, D, anchor D selected and B not, a Shift click on B adds B and C and leaves D
    // selected once.
    const bool wasSelected = isPeerSelected(peer.id);
    const auto lo = std::min(clicked - ids.begin(), anchor - ids.begin());
    const auto hi = std::max(clicked - ids.begin(), anchor - ids.begin());
    for (auto i = lo; i <= hi; ++i) {
      if (wasSelected) {
        removeId(ids[i]);
      } else if (!isPeerSelected(ids[i])) {
        selectedPeers.push_back(currentTabCachedPeers[i]);
      }
    }
  } else if (isPeerSelected(peer.id)) {
    removeId(peer.id);
  } else {
    selectedPeers.push_back(peer);
  }
  // The anchor moves on Shift clicks as well, so the next range starts at this peer.
  lastId = peer.id;
  notifyListeners();
}

void PeerTabModel::selectAll() {
  selectedPeers = currentTabCachedPeers;
  notifyListeners();
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftDown) return;
  isShiftDown = down;
  // The key state is kept in either mode, but listeners need it only while a selection is running.
  if (multiSelectionMode) notifyListeners();
}

}  // namespace tarnwick::app::models
