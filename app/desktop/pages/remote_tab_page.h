#pragma once
// The remote-desktop window's tab page: a tab per remote-desktop session, each a remote page;
// the calls other windows make to it, the tab's right-click menu and connection badge, tabs
// handed to another window, the Tendline monitor tabs, and the closing rules (the last tab's
// removal closes the window, tried at most 20 times).
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/entry_dispatch.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class UiInstance;
class DesktopTabController;
class RemotePage;
namespace models {
class FFI;
}

// The shared "Insert Lock" and "Insert Ctrl + Alt + Del" entries: each sends its keys to the
// session and then closes the menu.
namespace RemoteMenuEntry {
void insertLock(QMenu& menu, UiInstance& window, const std::string& sessionId);
void insertCtrlAltDel(QMenu& menu, UiInstance& window, const std::string& sessionId);
}  // namespace RemoteMenuEntry

// Opens the other displays of a Tendline session as unselected tabs attached to the same core
// connection; the session's own tab stays selected.
void addTendlineMonitorTabs(models::FFI& session, DesktopTabController& controller, std::optional<int> windowId);

class ConnectionTabPage : public QObject {
 public:
  static constexpr int kMaxCloseTries = 20;

  ConnectionTabPage(UiInstance& window, const base::Json& params, QWidget* root);
  ~ConnectionTabPage() override;

  DesktopTabController& tabController() { return controller_; }
  RemotePage* page(const std::string& key) const;
  std::optional<int> windowId() const { return windowId_; }
  // A call of another window; the answer as the window gives it (none: no value). A failed
  // call answers an error text in `failure`.
  struct Answer {
    std::optional<engine::EncodableValue> value;
    std::optional<std::string> failure;
  };
  QCoro::Task<Answer> handleCall(std::string method, std::string argument);
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<void> loopCloseWindow();
  QCoro::Task<void> closeWithAudit(std::string key);
  // Whether a pointer-down on the tab opens its menu: a mouse, exactly the secondary button,
  // a known connection type, and a shown session whose peer description arrived.
  bool tabMenuAllowed(const std::string& key, bool mouse, int buttons) const;
  QMenu* tabMenuBuilder(const std::string& key, QWidget* parent);
  QWidget* badgeBuilder(const std::string& key, QWidget* parent);
  std::string badgeTooltip(const std::string& key) const;
  int closeTries() const { return closeTries_; }

 private:
  // False when the session id is not a UUID (no tab is made).
  bool addTab(const base::Json& params);
  void onSelected(const std::string& key);
  void onRemoveId(const std::string& key);
  void updateTabCount();
  std::optional<std::string> cachedSessionData(const std::string& argument);
  QCoro::Task<std::optional<std::string>> remoteWindowCoords();

  UiInstance& window_;
  DesktopTabController& controller_;
  std::optional<int> windowId_;
  bool fullscreen_ = false;
  std::optional<std::string> firstPeer_;
  std::optional<int> firstDisplay_;
  int closeTries_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

ConnectionTabPage* remoteWindowStateForTesting(UiInstance& instance);

}  // namespace tarnwick::app
