#pragma once
// What the session windows' tab pages (remote desktop, camera view) share: the window's tab
// controller and tab counter, the calls of other windows both answer alike, the tab's
// connection badge with the fingerprint and its unread-chat badge, the tab menu's common
// entries, the close with the end-of-connection note, the window close button's rules and
// the closing of the window once its last tab went (tried at most 20 times).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/native/lifetime.h"
#include "app/pages/session/session_page_parts.h"
#include "app/frame/desktop_tab.h"
#include "app/window/window_kinds.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class ShellContext;
class WindowContext;
class DesktopTabController;
enum class DesktopTabType;
namespace models {
class FFI;
}

// The fingerprint as the tab's tooltip shows it: past 40 characters, the first 39, a line
// break, and the rest from the 41st on (the 40th is dropped).
std::string fingerprintForTooltip(const std::string& fingerprint);

// An integer member of a start or call argument; none when absent or of another type.
std::optional<int> intOfJson(const base::Json& json, const char* key);


class SessionTabWindow : public QObject {
 public:
  // Tries of the window's close after its last tab went.
  static constexpr int kMaxCloseTries = 20;

  // A call's answer: a value, none, or (a refused call) an error text.
  struct Answer {
    std::optional<engine::EncodableValue> value;
    std::optional<std::string> failure;
  };

  SessionTabWindow(WindowContext& window, DesktopTabType tabType, const base::Json& params, QWidget* root);
  // A derived window calls expire() first thing in its own destructor.
  ~SessionTabWindow() override;

  DesktopTabController& tabController() { return controller_; }
  std::optional<int> windowId() const { return windowId_; }
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<void> loopCloseWindow();
  // The close button of a tab and the menu's "Close": asks for the end-of-connection note.
  QCoro::Task<void> closeWithAudit(std::string key);
  virtual QMenu* tabMenuBuilder(const std::string& key, QWidget* parent) = 0;
  // The tab label's connection badge: the connection kind's icon, its text and the fingerprint.
  QWidget* badgeBuilder(const std::string& key, QWidget* parent);
  std::string badgeTooltip(const std::string& key) const;
  int closeTries() const { return closeTries_; }
  // The tab strip as both windows set it up: labels, the add button, the tab menu, the
  // connection and unread-chat badges and the window close button's rules.
  DesktopTab::Options tabStripOptions();

 protected:
  // The session of a tab's page; none without a page or before its session exists.
  virtual std::shared_ptr<models::FFI> sessionOf(const std::string& key) const = 0;
  virtual std::string sessionIdOf(const std::string& key) const = 0;
  // The window's map of peers whose core session stays open when their page goes.
  virtual std::map<std::string, bool>& keptSessions(ShellContext& shell) = 0;
  // A window call; `answer` is the reply once it has run.
  virtual QCoro::Task<Answer> answerCall(std::string method, std::string argument) = 0;
  // What a window forgets of a removed tab beyond the shared per-peer state.
  virtual void forgetTab(const std::string&) {}

  // The calls both windows answer alike; none for another method.
  QCoro::Task<std::optional<Answer>> sharedCall(std::string method, std::string argument);
  // A new connection's tab: leaves full screen, places the window for it and brings it to
  // the front, after a zero delay.
  void placeForNewConnection(const std::string& id, int tabsBefore, std::optional<int> display,
                             const base::Json& start);
  // The window's first position (none when it opens full screen), after a zero delay.
  void restorePositionLater(WindowType type);
  // Tells the core the shown session, names the window after the tab and clears its unread count.
  void selected(const std::string& key, models::FFI* session);
  // The tab menu's "Move tab to new window", only with more than one tab.
  void addMoveTabEntry(QMenu& menu, const std::string& key, const std::string& sessionId, const char* windowKind);
  // The tab menu's end: a divider, "Copy Fingerprint" and "Close".
  void addFingerprintAndCloseEntries(QMenu& menu, const std::string& key);
  void onRemoveId(const std::string& key);
  void updateTabCount();
  // A new tab's start; none (logged) when it names no peer or a session id that is no UUID.
  std::optional<TabStart> readTabStart(const base::Json& params);

  WindowContext& window_;
  DesktopTabController& controller_;
  std::optional<int> windowId_;
  bool fullscreen_ = false;
  std::optional<std::string> firstPeer_;
  std::optional<int> firstDisplay_;
  // Expires before anything of the window goes: a derived window's destructor calls
  // expire() first, so that no wait resumes into its half-destroyed state.
  Lifetime lifetime_;
  void expire() { lifetime_.expire(); }

 private:
  std::optional<std::string> cachedSessionData(const std::string& argument);
  QCoro::Task<std::optional<std::string>> remoteWindowCoords();

  int closeTries_ = 0;
};

}  // namespace tarnwick::app
