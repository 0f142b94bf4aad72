/*
 * Runs terminal tabs that share one reference-counted session per peer. A page takes a reference
 * when it is built, registers its own terminal model with the session under its terminal id, and
 * puts a view on that model. Resize reports from the view drive the padding and unlock the
 * keyboard focus, which goes to the page of the selected tab. The page's destructor undoes these
 * steps and gives the reference back; the last one closes the session.
 */
#include "app/pages/session/terminal_page.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/links.h"
#include "app/models/ffi.h"
#include "app/models/terminal/terminal_clipboard.h"
#include "app/models/terminal/terminal_mouse_interaction.h"
#include "app/models/terminal_model.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

// Each call takes one reference, to be matched by one releaseConnection. When an open session is
// reused, the password, relay and token arguments have no effect: they matter for the call that
// starts it. An entry whose session has closed counts as absent and is replaced.
std::shared_ptr<models::FFI> TerminalConnectionManager::getConnection(const std::string& peerId,
                                                                      const std::optional<std::string>& password,
                                                                      std::optional<bool> isSharedPassword,
                                                                      std::optional<bool> forceRelay,
                                                                      const std::optional<std::string>& connToken) {
  if (auto it = _connections.find(peerId); it != _connections.end() && !it->second->ffi()->closed()) {
    const int count = ++_connectionRefCount[peerId];
    window_.log("[TerminalConnectionManager] Reusing existing connection for peer " + models::peerIdForDisplay(peerId) +
                ". Reference count: " + std::to_string(count));
    return it->second->ffi();
  }
  window_.log("[TerminalConnectionManager] Creating new terminal connection for peer " + models::peerIdForDisplay(peerId));
  auto session = std::make_unique<SessionHandle>(window_, window_.shell(), window_.aliveToken(), peerId, SessionRole::terminal);
  std::shared_ptr<models::FFI> ffi = session->open();
  models::StartOptions options;
  options.isTerminal = true;
  options.password = password;
  options.isSharedPassword = isSharedPassword;
  options.forceRelay = forceRelay;
  options.connToken = connToken;
  ffi->start(peerId, options);
  // A connection the peer closed goes with its handle, after the new one took its entry.
  _connections[peerId] = std::move(session);
  _connectionRefCount[peerId] = 1;
  window_.log("[TerminalConnectionManager] New connection created. Total connections: " + std::to_string(_connections.size()));
  return ffi;
}

// Unlike hasConnection, this does not test for a closed session, so the result may be one that has
// already ended.
std::shared_ptr<models::FFI> TerminalConnectionManager::getExistingConnection(const std::string& peerId) const {
  const auto it = _connections.find(peerId);
  return it == _connections.end() ? nullptr : it->second->ffi();
}

bool TerminalConnectionManager::hasConnection(const std::string& peerId) const {
  const auto it = _connections.find(peerId);
  return it != _connections.end() && !it->second->ffi()->closed();
}

int TerminalConnectionManager::getTerminalCount(const std::string& peerId) const {
  const auto it = _connectionRefCount.find(peerId);
  return it == _connectionRefCount.end() ? 0 : it->second;
}

// With three tabs on a peer the count goes 3, 2, 1, and the next release closes the session. An
// unknown peer counts as 0 and returns at the lookup below.
void TerminalConnectionManager::releaseConnection(const std::string& peerId) {
  const int count = getTerminalCount(peerId);
  window_.log("[TerminalConnectionManager] Releasing connection for peer " + models::peerIdForDisplay(peerId) +
              ". Current ref count: " + std::to_string(count));
  if (count > 1) {
    _connectionRefCount[peerId] = count - 1;
    window_.log("[TerminalConnectionManager] Connection still in use. New ref count: " + std::to_string(count - 1));
    return;
  }
  const auto it = _connections.find(peerId);
  if (it == _connections.end()) return;
  window_.log("[TerminalConnectionManager] Closing connection for peer " + models::peerIdForDisplay(peerId) + " (last reference)");
  // The handle closes the session (not waited for) and removes its entry.
  auto session = std::move(it->second);
  // Both entries go before the handle is destroyed, so a lookup during its teardown finds no
  // connection and a count of 0.
  _connections.erase(it);
  _connectionRefCount.erase(peerId);
  session.reset();
}

// Splits the height left over by whole rows evenly between top and bottom. A height of 600 with
// lines of 17 fits 35 rows (595), leaving 5, so 2.5 on each side. An unknown, non-finite or
// non-positive measure, or a height below one line, gives the fixed padding.
TerminalPadding _calculatePadding(double height, std::optional<double> lineHeight) {
  const TerminalPadding fallback{5, 2, 5, 2};
  if (!std::isfinite(height) || height <= 0 || !lineHeight || !std::isfinite(*lineHeight) || *lineHeight <= 0) return fallback;
  const double rows = std::floor(height / *lineHeight);
  if (rows < 1) return fallback;
  const double remainder = height - rows * *lineHeight;
  if (!std::isfinite(remainder) || remainder < 0) return fallback;
  return {5, remainder / 2, 5, remainder / 2};
}

TerminalPage::TerminalPage(WindowContext& window, DesktopTabController& tabController,
                           std::shared_ptr<TerminalConnectionManager> connections, TerminalPageParams params, QWidget* parent)
    : QWidget(parent), window_(window), tabController_(tabController), connections_(std::move(connections)),
      windowAlive_(window.aliveToken()), params_(std::move(params)) {
  setObjectName(QString::fromStdString("terminal:" + params_.tabKey));
  setAutoFillBackground(true);
  tabListener_ = tabController_.listen([this] { _onTabStateChanged(); });
  // Takes the reference that the destructor releases; the model below needs the session to exist
  // first.
  _ffi = connections_->getConnection(params_.id, params_.password, params_.isSharedPassword, params_.forceRelay, params_.connToken);
  _terminalModel = std::make_shared<models::TerminalModel>(_ffi->weakRef(), params_.terminalId);
  _terminalModel->onClipboardWriteBlocked = params_.onClipboardWriteBlocked;
  _terminalModel->onClipboardWriteSucceeded = params_.onClipboardWriteSucceeded;
  window_.log("[TerminalPage] Terminal model created for terminal " + std::to_string(params_.terminalId));
  // Focus is held back until the view first reports a grid with at least one column and row. The
  // callback is set before the view is built, hence the test of view_.
  _terminalModel->onViewResized = [this](int columns, int rows, int, int cellHeight) {
    lineHeight_ = cellHeight;
    if (!focusAllowed_ && columns > 0 && rows > 0) {
      focusAllowed_ = true;
      if (view_) view_->view()->setFocusPolicy(Qt::StrongFocus);
      _requestFocusIfSelected();
    }
    LifetimeToken alive = lifetime_.token();
    // Deferred to the event loop, so that the padding does not change from within the view's own
    // resize report.
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired()) applyPadding();
    });
  };
  // "Connecting..." held the keyboard while it was shown: once the terminal is open, the
  // selected tab's view takes it back.
  modelListener_ = _terminalModel->addListener([this] {
    if (_terminalModel->isOpened()) _requestFocusIfSelected();
  });
  _ffi->registerTerminalModel(params_.terminalId, _terminalModel);
  _terminalModel->onTerminalClosed = [this, alive = lifetime_.token()] {
    if (alive.expired()) return;
    // The queued call runs on the application object and may outlive this page, so it carries a
    // copy of the key and the window's token instead of the page.
    const std::string key = params_.tabKey;
    // After the current event: the model that reports the exit belongs to the page being removed.
    QMetaObject::invokeMethod(
        qApp, [controller = &tabController_, key, window = window_.aliveToken()] {
          if (!window.expired()) controller->closeBy(key);
        },
        Qt::QueuedConnection);
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The margins equal the fallback of _calculatePadding, and hold until a line height is known.
  view_ = new TerminalMouseInteraction(_terminalModel->terminal(), _terminalModel->terminalController(), QMargins(5, 2, 5, 2),
                                       [this](CellOffset) { secondaryAction(); }, this);
  layout->addWidget(view_);
  QTimer::singleShot(0, this, [this, alive = lifetime_.token()] {
    if (!alive.expired()) afterFirstFrame();
  });
}

TerminalPage::~TerminalPage() {
  // Comes first so that the waiting zero-delay callbacks and the model's close callback find the
  // token expired and do nothing.
  lifetime_.expire();
  // The view uses the model's emulator: it goes first.
  delete view_;
  view_ = nullptr;
  // The listener captures this page, while the model is shared and may be held elsewhere, so it
  // must be detached here.
  _terminalModel->removeListener(modelListener_);
  // A window that is already gone took its sessions and controller with it.
  if (windowAlive_.expired()) {
    _terminalModel->dispose();
    return;
  }
  tabController_.unlisten(tabListener_);
  // The model leaves the session before it is disposed, and the reference is released last because
  // that may close the session.
  _ffi->unregisterTerminalModel(params_.terminalId);
  _terminalModel->dispose();
  connections_->releaseConnection(params_.id);
}

// The count already includes this page, so above 1 means another tab holds the same session and
// the terminal can be opened at once. With a count of 1 the page shows the loading dialog instead,
// and cancelling that closes the connection.
void TerminalPage::afterFirstFrame() {
  if (tabController_.onSelected) tabController_.onSelected(params_.tabKey);
  if (connections_->hasConnection(params_.id) && connections_->getTerminalCount(params_.id) > 1) {
    _terminalModel->openTerminal();
    return;
  }
  ShellContext* shell = window_.shell();
  const std::string text = shell ? translate(*shell, "Connecting...") : "Connecting...";
  // The dialog's callback captures the window and not the page, so it does not depend on the page
  // still existing.
  WindowContext* window = &window_;
  _ffi->dialogManager().showLoading(text, [window] { closeConnection(*window); });
}

// Copies the selection if there is one, otherwise pastes the clipboard. Clearing the selection
// after the copy lets the next secondary click paste.
void TerminalPage::secondaryAction() {
  auto& terminal = _terminalModel->terminal();
  auto& controller = _terminalModel->terminalController();
  const auto selected = controller.selectedText(terminal);
  if (!selected.empty()) {
    writeTerminalClipboardPlatform(selected);
    controller.clearSelection();
    if (view_) view_->view()->update();
    return;
  }
  const auto text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) terminal.paste(text.toStdString());
}

void TerminalPage::applyPadding() {
  if (!view_) return;
  const auto p = _calculatePadding(height(), lineHeight_);
  // Rounding top down and bottom up keeps whole pixels without losing any: 2.5 and 2.5 become 2
  // and 3, still 5 in total.
  view_->setPadding(QMargins(static_cast<int>(p.left), static_cast<int>(std::floor(p.top)), static_cast<int>(p.right),
                             static_cast<int>(std::ceil(p.bottom))));
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The height can change without the grid reporting a new size, so the leftover is split again
  // here.
  applyPadding();
}

// Everything is tested again when the delayed call runs, since by then the page may be going, the
// selection may have moved to another tab, or the view may already have the focus.
void TerminalPage::_requestFocusIfSelected() {
  if (!focusAllowed_) return;
  QTimer::singleShot(0, this, [this, alive = lifetime_.token()] {
    if (alive.expired() || !focusAllowed_ || !view_ || view_->view()->hasFocus()) return;
    const auto& state = tabController_.state();
    if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return;
    if (state.tabs[static_cast<size_t>(state.selected)].key == params_.tabKey) view_->view()->setFocus(Qt::OtherFocusReason);
  });
}

void TerminalPage::_onTabStateChanged() {
  const auto& state = tabController_.state();
  // Covers an empty tab list and a selected index that is out of range, either of which would make
  // the access below invalid.
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return;
  if (state.tabs[static_cast<size_t>(state.selected)].key == params_.tabKey) _requestFocusIfSelected();
}

}  // namespace tarnwick::app
