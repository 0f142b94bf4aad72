#pragma once
// The terminal window: a tab per remote terminal, several per peer sharing one session; its
// keys, tab menu, the rules that decide which remote terminals a closing tab or window
// closes, the restore of the terminals a peer keeps, and the clipboard consent notice.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "app/pages/session/terminal_clipboard_notice.h"
#include "app/pages/session/terminal_page.h"
#include "app/window/window_context.h"

class QMenu;
class QKeyEvent;
class QWidget;

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
struct TabInfo;

struct TerminalTabKey {
  std::string peerId;
  int terminalId = 0;
};

class TerminalTabPageState : public QObject {
 public:
  // Terminals restored for one peer at most; the peer's list beyond it is ignored.
  static constexpr size_t kMaxRestoredTerminals = 16;

  TerminalTabPageState(WindowContext& window, const base::Json& params, QWidget* root);
  ~TerminalTabPageState() override;

  std::optional<TerminalTabKey> _parseTabKey(const std::string& key) const;
  void _addNewTerminal(const std::string& peerId, std::optional<int> terminalId = std::nullopt);
  void _addNewTerminalForCurrentPeer();
  QCoro::Task<void> _closeTab(std::string tabKey);
  QCoro::Task<void> _closeTerminalSessionIfNeeded(std::string tabKey, std::optional<int> peerTabCount = std::nullopt,
                                                  bool persistAll = false);
  QCoro::Task<void> _closeAllTabs();
  // The calls other windows make to this one, by method.
  WindowContext::WindowCalls windowCalls();
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<void> _closeWindowFromConnection();
  QCoro::Task<void> _restoreSessions(std::string json);
  // True when the key acted as a shortcut.
  bool _handleKeyEvent(QKeyEvent* event);
  QMenu* _tabMenuBuilder(const std::string& key, QWidget* parent);
  std::optional<int> windowId() const { return windowId_; }

  DesktopTabController& tabController() { return controller_; }
  TerminalConnectionManager& connections() { return *connections_; }
  TerminalClipboardNoticeCoordinator& noticeCoordinator() { return coordinator_; }
  QWidget* noticeForTesting() const { return notice_; }
  // The notice's buttons.
  QCoro::Task<void> _handleTerminalClipboardPositiveAction();
  QCoro::Task<void> _handleTerminalClipboardNegativeAction();
  void _handleTerminalClipboardWriteBlocked(const TerminalClipboardSource& source, const std::string& text);
  void _handleTerminalClipboardWriteSucceeded(const TerminalClipboardSource& source);
  bool _canHandleTerminalClipboardWriteRequest() const;
  bool _canWriteTerminalClipboard(const TerminalClipboardSource& source) const;

  // Waits between two restored tabs.
  std::chrono::milliseconds restoreSpacing{300};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The end-of-connection note asked for a closing tab; true when the user kept the tab.
  QCoro::Task<bool> auditNoteCancelled(std::string tabKey);
  TabInfo _createTerminalTab(const TerminalPageParams& connection, const std::string& peerId, int terminalId);
  void onRemoveId();
  bool _canConfigureTerminalClipboardPermission() const;
  void _showTerminalClipboardNotice();
  void rebuildNotice();
  void focusShownTerminal();
  void _closeTerminalClipboardNotice();
  void _handleTerminalClipboardNoticeClosed();
  void _closeTerminalClipboardNoticeForTab(const std::string& tabKey);
  std::string localOption(const std::string& key) const;
  std::string tr(const std::string& text) const;
  int tabCountOf(const std::string& peerId) const;
  void log(const std::string& line) const;

  WindowContext& window_;
  QWidget* root_;
  DesktopTabController& controller_;
  std::shared_ptr<TerminalConnectionManager> connections_;
  std::optional<int> windowId_;
  int nextTerminalId_ = 1;
  std::set<std::string> closingKeys_;
  bool windowClosing_ = false;
  std::function<void()> noticeClose_;
  TerminalClipboardNoticeCoordinator coordinator_;
  QPointer<QWidget> notice_;
  int noticeListener_ = 0;
  Lifetime lifetime_;
};

// The strip's label of a terminal tab: the peer's tab label, " #" and the terminal id.
std::string terminalTabLabel(WindowContext& instance, const std::string& key);

}  // namespace tarnwick::app
