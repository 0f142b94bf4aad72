#pragma once
// The tabs of one window's strip: their list, the selection, and the operations that
// add, select, remove and clear them. The strip view reads the state and calls these.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class UiTimers;
class UiTimer;

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };
// The main window, the incoming-connection manager and the install page are the
// process's own window; every other strip is a sub-window's.
bool isMainWindowType(DesktopTabType type);

struct TabInfo {
  std::string key;
  std::string label;
  std::optional<QIcon> selectedIcon;
  std::optional<QIcon> unselectedIcon;
  bool closable = true;
  std::function<void()> onTabCloseButton;  // runs instead of plain removal
  std::function<void()> onClose;           // release hook when the tab goes
  std::function<void()> onTap;             // after a tap selected the tab
  QPointer<QWidget> page;                  // the strip takes it over
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selected = 0;
};

class DesktopTabController {
 public:
  DesktopTabController(DesktopTabType type, UiTimers& timers);
  ~DesktopTabController();
  DesktopTabController(const DesktopTabController&) = delete;
  DesktopTabController& operator=(const DesktopTabController&) = delete;

  DesktopTabType type() const { return type_; }
  const DesktopTabState& state() const { return state_; }
  int length() const { return static_cast<int>(state_.tabs.size()); }
  const TabInfo* find(const std::string& key) const;
  int indexOf(const std::string& key) const;  // -1 when absent

  // Adds the tab unless one with its key exists (then its page is dropped); selects it.
  void add(TabInfo tab, bool select = true);
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const std::string& key, bool callOnSelected = true);
  void remove(int index);
  // Removes the tab with the key, or the selected tab without one.
  void closeBy(const std::optional<std::string>& key = std::nullopt);
  void clear();
  // Closes every tab whose key is listed, at once; the selection stays on its tab, or
  // moves to the tab that followed it.
  void closeKeys(const std::vector<std::string>& keys);
  QWidget* pageOf(const std::string& key) const;

  std::function<void(int index, const std::string& key)> onRemoved;
  std::function<void(const std::string& key)> onSelected;
  // Builds in which a selection by the program also runs onSelected.
  bool incomingOrOutgoingOnly = false;

  // Told after every change of the list or the selection.
  int listen(std::function<void()> listener);
  void unlisten(int id);

  // The delayed part of a selection (page and scroll follow 100 ms later).
  std::function<void(int index)> onSettled;

 private:
  void changed();
  void dropPage(TabInfo& tab);

  DesktopTabType type_;
  UiTimers& timers_;
  DesktopTabState state_;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int lastListener_ = 0;
  std::vector<std::unique_ptr<UiTimer>> settle_;
};

}  // namespace tarnwick::app
