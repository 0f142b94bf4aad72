#pragma once
// The connection-manager window (the process started with `--cm`): one tab per incoming
// connection, each a card with the peer, its permissions and the buttons that accept, govern
// and end it, and a side page with the chat or the file log.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QWidget>

#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

class QLabel;
class QVBoxLayout;

namespace tarnwick::app {

class WindowContext;
class ShellContext;
class DesktopTab;
class UiTimer;
namespace models {
class FFI;
struct Client;
}  // namespace models

// The local option "allow-remote-cm-modification": off unless "Y". Off, the window guards
// itself against input the controlling peer causes.
bool allowRemoteCMModification(ShellContext& ctx);
// Runs `action` unless the core saw the remote side click within 120 ms of this click (always at
// once when remote changes are allowed); `action` uses the connection id it was built with.
void checkClickTime(WindowContext& instance, int connId, std::function<void()> action);

class ConnectionManager;

// The root page: the global aggregate's models, the tab controller's removal hook (no tab left
// closes the window) and the window's close, which closes every connection first.
class DesktopServerPage final : public QWidget {
 public:
  DesktopServerPage(WindowContext& instance, const std::shared_ptr<models::FFI>& global, QWidget* parent = nullptr);
  ~DesktopServerPage() override;
  ConnectionManager* manager() const { return manager_; }

 private:
  void onWindowClose();

  WindowContext& instance_;
  models::FFI* ffi_;  // the window's global aggregate
  ConnectionManager* manager_ = nullptr;
  int windowListener_ = 0;
  bool closing_ = false;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

class ConnectionManager final : public QWidget {
 public:
  ConnectionManager(WindowContext& instance, const std::shared_ptr<models::FFI>& global, QWidget* parent = nullptr);
  ~ConnectionManager() override;

  // The tab strip's close button: answers whether the window closes.
  void handleWindowCloseButton(std::function<void(bool)> answer);
  // The selection hook for a tab key.
  void onSelected(const std::string& key);
  DesktopTab* tabs() const { return tabs_; }
  void addCardRefresher(QWidget* card, std::function<void()> refresh) { cardRefreshers_[card] = std::move(refresh); }
  void removeCardRefresher(QWidget* card) { cardRefreshers_.erase(card); }
  LifetimeToken aliveToken() const { return lifetime_.token(); }
  std::shared_ptr<Reactive<bool>> pageViewBlocked = std::make_shared<Reactive<bool>>(false);
  std::shared_ptr<Reactive<bool>> sidePageBlocked = std::make_shared<Reactive<bool>>(false);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  QWidget* buildTitleBar();

  WindowContext& instance_;
  models::FFI* ffi_;  // the window's global aggregate
  LifetimeToken windowAlive_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* waiting_ = nullptr;
  DesktopTab* tabs_ = nullptr;
  int serverListener_ = 0;
  std::map<QWidget*, std::function<void()>> cardRefreshers_;
  std::unique_ptr<UiTimer> pendingUnread_;
  Lifetime lifetime_;
};

// The page of one client's tab: the side page (chat or file log) left of the card column.
QWidget* buildConnectionCard(WindowContext& instance, ConnectionManager& manager, std::shared_ptr<models::Client> client);

}  // namespace tarnwick::app
