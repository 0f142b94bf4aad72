/*
 * Holds a window's tabs and selected index, and tells listeners of changes synchronously.
 * Selecting goes through jumpTo, which updates the state at once and leaves onSettled to a timer.
 * Closing takes tabs out of the list before their onClose runs, then drops their pages, selects a
 * remaining tab and reports onRemoved last.
 */
#include "app/models/desktop_tab_controller.h"

#include <algorithm>
#include <set>

#include <algorithm>
#include <chrono>

#include "app/shell/ui_timers.h"

namespace tarnwick::app {

bool isMainWindowType(DesktopTabType type) {
  return type == DesktopTabType::main || type == DesktopTabType::cm || type == DesktopTabType::install;
}

DesktopTabController::DesktopTabController(DesktopTabType type, UiTimers& timers) : type_(type), timers_(timers) {}

// Drops the remaining pages without running the tabs' onClose.
DesktopTabController::~DesktopTabController() {
  settle_.clear();
  for (auto& tab : state_.tabs) dropPage(tab);
}

const TabInfo* DesktopTabController::find(const std::string& key) const {
  const int index = indexOf(key);
  return index < 0 ? nullptr : &state_.tabs[index];
}

int DesktopTabController::indexOf(const std::string& key) const {
  for (size_t i = 0; i < state_.tabs.size(); ++i)
    if (state_.tabs[i].key == key) return static_cast<int>(i);
  return -1;
}

void DesktopTabController::add(TabInfo tab, bool select) {
  int index = indexOf(tab.key);
  if (index < 0) {
    state_.tabs.push_back(std::move(tab));
    index = length() - 1;
    changed();
  } else {
    dropPage(tab);  // the existing tab keeps its page
  }
  // With a known key this selects the existing tab, and the new label, icons and callbacks are
  // discarded.
  if (select) jumpTo(index, false);
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  // The index may lie past the end: removing the last remaining tab selects 0 in an empty list.
  // Hence the length check before onSelected.
  state_.selected = index;
  changed();
  // Page and strip follow a moment later, with the index given here.
  settle_.push_back(timers_.singleShot(std::chrono::milliseconds(100), [this, index] {
    if (onSettled) onSettled(index);
  }));
  if (settle_.size() > 16) settle_.erase(settle_.begin());
  if (index < length() && (callOnSelected || incomingOrOutgoingOnly) && onSelected) onSelected(state_.tabs[index].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const std::string& key, bool callOnSelected) {
  const int index = indexOf(key);
  return index >= 0 && jumpTo(index, callOnSelected);
}

void DesktopTabController::remove(int index) {
  if (index < 0 || index >= length()) return;
  const std::string key = state_.tabs[index].key;
  const int selected = state_.selected;
  const bool last = index == length() - 1;
  // Tabs to the right shift down by one, so with 2 selected, removing 1 gives 1, the same tab. The
  // max keeps 0 from becoming -1.
  const int next = (last || index < selected) ? std::max(0, selected - 1) : 0;
  TabInfo tab = std::move(state_.tabs[index]);
  state_.tabs.erase(state_.tabs.begin() + index);
  if (tab.onClose) tab.onClose();
  dropPage(tab);
  jumpTo(next);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<std::string>& key) {
  const int index = key ? indexOf(*key) : state_.selected;
  if (index < 0 || index >= length()) return;
  remove(index);
}

void DesktopTabController::closeKeys(const std::vector<std::string>& keys) {
  const std::set<std::string> closing(keys.begin(), keys.end());
  // Indexes are taken before anything is removed, so onRemoved gets positions in the old list.
  std::vector<std::pair<int, std::string>> removed;
  for (int i = 0; i < length(); ++i)
    if (closing.count(state_.tabs[i].key)) removed.emplace_back(i, state_.tabs[i].key);
  if (removed.empty()) return;
  const int oldSelected = state_.selected;
  const std::optional<std::string> selectedKey =
      oldSelected >= 0 && oldSelected < length() ? std::optional<std::string>(state_.tabs[oldSelected].key) : std::nullopt;
  std::vector<TabInfo> gone;
  std::vector<TabInfo> kept;
  int keptBefore = 0;
  for (int i = 0; i < length(); ++i) {
    if (closing.count(state_.tabs[i].key)) {
      gone.push_back(std::move(state_.tabs[i]));
    } else {
      if (i < oldSelected) ++keptBefore;
      kept.push_back(std::move(state_.tabs[i]));
    }
  }
  state_.tabs = std::move(kept);
  for (auto& tab : gone) {
    if (tab.onClose) tab.onClose();
    dropPage(tab);
  }
  int next = -1;
  if (selectedKey) next = indexOf(*selectedKey);
  // keptBefore is the new index of the first kept tab after the selection. With A B C D and C
  // selected, closing B and C leaves A D and gives 1, which is D. If none followed, the last tab
  // is taken; an empty list gives 0.
  if (next < 0) next = std::max(0, std::min(keptBefore, length() - 1));
  jumpTo(next);
  if (onRemoved)
    for (const auto& [index, key] : removed) onRemoved(index, key);
}

QWidget* DesktopTabController::pageOf(const std::string& key) const {
  const TabInfo* tab = find(key);
  return tab ? tab->page.data() : nullptr;
}

// Unlike remove, this runs neither onSelected nor onRemoved and leaves the selected index as it
// was.
void DesktopTabController::clear() {
  std::vector<TabInfo> tabs = std::move(state_.tabs);
  state_.tabs.clear();
  for (auto& tab : tabs) {
    if (tab.onClose) tab.onClose();
    dropPage(tab);
  }
  changed();
}

int DesktopTabController::listen(std::function<void()> listener) {
  listeners_.emplace_back(++lastListener_, std::move(listener));
  return lastListener_;
}

void DesktopTabController::unlisten(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// Works on a copy, so a listener removed during a round is still called in that round.
void DesktopTabController::changed() {
  auto listeners = listeners_;  // a listener may unlisten
  for (auto& [id, listener] : listeners) listener();
}

void DesktopTabController::dropPage(TabInfo& tab) {
  // deleteLater waits for the event loop, so a page can be dropped from inside its own handler.
  // The QPointer is null if the widget was already destroyed.
  if (tab.page) tab.page->deleteLater();
  tab.page = nullptr;
}

}  // namespace tarnwick::app
