#pragma once
// The remote-desktop window's tab page: a tab per remote-desktop session, each a remote page;
// the calls other windows make to it, the tab's right-click menu and connection badge, tabs
// handed to another window, the Tendline monitor tabs, and the closing rules (the last tab's
// removal closes the window, tried at most 20 times).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/pages/session/session_tab_window.h"
#include "app/window/window_kinds.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
class RemotePage;
namespace models {
class FFI;
}

// The shared "Insert Lock" and "Insert Ctrl + Alt + Del" entries: each sends its keys to the
// session and then closes the menu.
namespace remote_menu_entry {
void insertLock(QMenu& menu, WindowContext& window, const std::string& sessionId);
void insertCtrlAltDel(QMenu& menu, WindowContext& window, const std::string& sessionId);
}  // namespace remote_menu_entry

// Opens the other displays of a Tendline session as unselected tabs attached to the same core
// connection; the session's own tab stays selected.
void addTendlineMonitorTabs(models::FFI& session, DesktopTabController& controller, std::optional<int> windowId);

class ConnectionTabPage : public SessionTabWindow {
 public:
  ConnectionTabPage(WindowContext& window, const base::Json& params, QWidget* root);
  ~ConnectionTabPage() override;

  RemotePage* page(const std::string& key) const;
  // A call of another window; the answer as the window gives it (none: no value). A failed
  // call answers an error text in `failure`.
  QCoro::Task<Answer> handleCall(std::string method, std::string argument);
  // Whether a pointer-down on the tab opens its menu: a mouse, exactly the secondary button,
  // a known connection type, and a shown session whose peer description arrived.
  bool tabMenuAllowed(const std::string& key, bool mouse, int buttons) const;
  QMenu* tabMenuBuilder(const std::string& key, QWidget* parent) override;

 protected:
  std::shared_ptr<models::FFI> sessionOf(const std::string& key) const override;
  std::string sessionIdOf(const std::string& key) const override;
  std::map<std::string, bool>& keptSessions(ShellContext& shell) override;
  QCoro::Task<Answer> answerCall(std::string method, std::string argument) override;
  void forgetTab(const std::string& key) override;

 private:
  // False when the session id is not a UUID (no tab is made).
  bool addTab(const base::Json& params);
  void onSelected(const std::string& key);
};


}  // namespace tarnwick::app
