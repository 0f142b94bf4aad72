#pragma once
// The right-hand pane of the classic home page: the connect box with its autocomplete list and
// the menu of other connection kinds, the peer tabs, and the service status line.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

class QFrame;
class QLineEdit;
class QToolButton;
class QLabel;

namespace tarnwick::app {

class WindowContext;
class UiTimer;
class IDTextEditingController;
struct TextEditingController;
class AllPeersLoader;
struct Peer;

// The autocomplete list's height for `options` options: 52, 100, 146, 193, then 50 each, at
// most 200.
int autocompleteListHeight(int options);
// The text the options are matched against: the text without blanks when that is a whole
// number, else the text as typed; lower-cased.
std::string autocompleteSearchText(const std::string& typed);

// The service status line: a dot and the status, the "Start service" link while the local
// service is stopped, and the public-server hint. It polls the core every second.
class OnlineStatusWidget final : public QWidget {
 public:
  explicit OnlineStatusWidget(WindowContext& instance, std::function<void()> onSvcStatusChanged = {},
                              QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;

  // One poll of the connect status and the public-server flag.
  void updateStatus();
  QString message() const;
  std::uint32_t dotColor() const;

 private:
  void rebuild();

  WindowContext& instance_;
  std::function<void()> onSvcStatusChanged_;
  bool incomingOnly_ = false;
  bool publicServer_ = true;
  QWidget* dot_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* startService_ = nullptr;
  QWidget* setupServer_ = nullptr;
  int stopListener_ = 0, statusListener_ = 0;
  std::unique_ptr<UiTimer> first_, poll_;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

class ConnectionPage final : public QWidget {
 public:
  explicit ConnectionPage(WindowContext& instance, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // Connects to the box's id with the kind the flags name (none: a remote desktop).
  void onConnect(bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false,
                 bool isTcpTunneling = false);
  // Window events by name ("minimize", "maximize", "restore", "close", ...).
  void onWindowEvent(const std::string& event);

  IDTextEditingController& remoteId() { return *remoteId_; }
  QLineEdit* field() const { return field_; }
  AllPeersLoader& loader() { return *loader_; }
  const std::vector<Peer>& options() const { return options_; }
  QFrame* optionsList() const { return list_; }
  // Whole-window rebuilds after a restore from minimized.
  int forcedRebuilds() const { return forcedRebuilds_; }
  // The menu of other connection kinds, opened at a screen point.
  void openMenu(const QPoint& at);
  bool menuOpen() const { return menuOpen_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Shown (the window opens, or the home tab comes back), the page gives the keyboard to the
  // remote-ID field: what a user comes to the page to type.
  void showEvent(QShowEvent* event) override;

 private:
  // On the next turn, unless a text field of the window has the keyboard by then.
  void giveFieldTheKeyboard();
  QWidget* buildRemoteIDTextField();
  void onTextChanged(const QString& text);
  void onFocusChanged(bool focused);
  void recomputeOptions();
  void showOptions();
  void pick(const Peer& peer);
  void onFullScreen(bool fullscreen);

  WindowContext& instance_;
  std::shared_ptr<IDTextEditingController> remoteId_;
  std::shared_ptr<TextEditingController> fieldController_;
  std::unique_ptr<AllPeersLoader> loader_;
  std::vector<Peer> options_;
  QLineEdit* field_ = nullptr;
  QFrame* list_ = nullptr;
  // Escape put the list away; it comes back with the next change of the text.
  bool optionsDismissed_ = false;
  QToolButton* menuButton_ = nullptr;
  Reactive<bool> menuOpen_{false};
  Reactive<bool> focused_{false};
  bool minimized_ = false;
  int forcedRebuilds_ = 0;
  int windowListener_ = 0, fullscreenListener_ = 0;
  std::unique_ptr<UiTimer> lastIdTimer_;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
