/*
 * Runs a window of camera tabs, one per peer. buildViewCameraWindow lays out the window and makes
 * the ViewCameraTabPageState, which adds the first tab from the start parameters and answers
 * window calls through handleCall. Removed tabs arrive at onRemoveId by way of the tab controller;
 * it refreshes the shared tab count and starts closing the window when no tab is left. Several
 * steps wait for other windows, timers or dialogs, so the state's coroutines keep a weak pointer
 * to alive_ and test it after a wait before using members again.
 */
#include "app/desktop/pages/view_camera_tab_page.h"

#include <map>

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "app/common.h"
#include "app/common/connection_text.h"
#include "app/common/future.h"
#include "app/common/shared_state.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/draggable_positions.h"
#include "app/common/ui_timers.h"
#include "app/common/widgets/audit_note_dialog.h"
#include "app/common/widgets/toast.h"
#include "app/desktop/pages/view_camera_page.h"
#include "app/desktop/tab/close_confirm_dialog.h"
#include "app/common/widgets/unread_badge.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "app/desktop/windows/screens.h"
#include "app/desktop/windows/window_calls.h"
#include "app/desktop/windows/window_names.h"
#include "app/desktop/windows/window_position.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/remote_window_coords.h"
#include "app/models/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

namespace {

// Holds pointers it does not own: the state's constructor enters itself under its window and its
// destructor takes the entry out.
std::map<UiInstance*, ViewCameraTabPageState*>& states() {
  static std::map<UiInstance*, ViewCameraTabPageState*> all;  // looked up by tests only
  return all;
}

// Only a JSON integer is accepted: 3 gives 3, while "3", 3.5 or a missing key gives nothing.
std::optional<int> intOf(const base::Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

QIcon cameraIcon(bool selected) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, 1.4));
  if (selected) p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 3.5, 15, 9.5), 1.5, 1.5);  // a desktop window
  p.drawLine(QPointF(6, 15.5), QPointF(12, 15.5));
  return QIcon(pixmap);
}

// A padlock, open for an insecure connection, with a dot when the connection is relayed.
QPixmap connectionPixmap(bool secure, bool relayed) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = secure ? QColor(0x2E, 0x7D, 0x32) : QColor(0xE6, 0x51, 0x00);
  p.setPen(QPen(colour, 1.6));
  p.setBrush(Qt::NoBrush);
  // Qt measures arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
  // ellipse. The closed shackle is centred over the body at x = 9; the open one sits 3 to the
  // right and 1 higher.
  if (secure) p.drawArc(QRectF(5, 2, 8, 9), 0, 180 * 16);
  else p.drawArc(QRectF(8, 1, 8, 9), 0, 180 * 16);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(3.5, 7.5, 11, 8), 1.5, 1.5);
  if (relayed) {
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9, 11.5), 1.8, 1.8);
  }
  return pixmap;
}

// The connection badge of a tab: follows the peer's connection kind and fingerprint.
class ConnectionBadge final : public QLabel {
 public:
  // Finds the peer's connection and fingerprint records once and listens to each value that
  // changes the picture or the tooltip. The records have to exist by now, because one created
  // later is not picked up; the badge then stays hidden.
  ConnectionBadge(ViewCameraTabPageState& state, ShellContext& ctx, std::string key, QWidget* parent)
      : QLabel(parent), state_(state), key_(std::move(key)) {
    setObjectName("connection-badge");
    type_ = ConnectionTypeState::find(ctx, key_);
    fingerprint_ = FingerprintState::find(ctx, key_);
    auto follow = [this](const std::string&) { refresh(); };
    if (type_) {
      listeners_.push_back({&type_->secure, type_->secure.listen(follow)});
      listeners_.push_back({&type_->direct, type_->direct.listen(follow)});
      listeners_.push_back({&type_->streamType, type_->streamType.listen(follow)});
    }
    if (fingerprint_) listeners_.push_back({fingerprint_.get(), fingerprint_->listen(follow)});
    refresh();
  }
  ~ConnectionBadge() override {
    // The listeners capture this, and the records are shared and may live longer than the badge.
    // The shared pointers held as members keep the raw pointers in the list valid until the loop
    // has finished.
    for (auto& [reactive, id] : listeners_) reactive->unlisten(id);
  }

 private:
  void refresh() {
    const bool valid = type_ && type_->isValid();
    setVisible(valid);
    if (!valid) return;
    // A non-empty direct value is what draws the relay dot; badgeTooltip reads the same value the
    // other way round, with empty meaning direct.
    setPixmap(connectionPixmap(type_->secure.get() == "secure", !type_->direct.get().empty()));
    setToolTip(QString::fromStdString(state_.badgeTooltip(key_)));
  }

  ViewCameraTabPageState& state_;
  std::string key_;
  std::shared_ptr<ConnectionType> type_;
  std::shared_ptr<Reactive<std::string>> fingerprint_;
  std::vector<std::pair<Reactive<std::string>*, int>> listeners_;
};

engine::EncodableMap titleArguments(const std::string& title) {
  engine::EncodableMap arguments;
  arguments.emplace(engine::EncodableValue("title"), engine::EncodableValue(title));
  return arguments;
}

}  // namespace

// Splits a long fingerprint over two lines by putting a line break in place of the character at
// index 39. A text of 79 characters becomes two lines of 39; one of 40 or fewer is returned
// unchanged.
std::string fingerprintForTooltip(const std::string& fingerprint) {
  if (fingerprint.size() <= 40) return fingerprint;
  return fingerprint.substr(0, 39) + "\n" + fingerprint.substr(40);
}

ViewCameraTabPageState* viewCameraWindowStateForTesting(UiInstance& instance) {
  const auto it = states().find(&instance);
  return it == states().end() ? nullptr : it->second;
}

// The order matters: the shared tab count is set up before updateTabCount looks for it, and
// onSelected is in place before the first tab is added. The state is a child of root, which
// deletes it.
ViewCameraTabPageState::ViewCameraTabPageState(UiInstance& window, const base::Json& params, QWidget* root)
    : QObject(root), window_(window), controller_(window.makeTabController(DesktopTabType::viewCamera)) {
  states()[&window_] = this;
  ShellContext* shell = window_.shell();
  if (shell) RemoteCountState::init(*shell);
  windowId_ = intOf(params, "windowId");
  const auto screen = parseParamScreenRect(params);
  // A screen in the start parameters decides the window's place, so the stored position is not
  // restored further down.
  fullscreen_ = screen.has_value();
  firstDisplay_ = intOf(params, "display");
  auto moved = tryMoveToScreenAndSetFullscreen(window_, screen);
  (void)moved;
  // Makes the selected tab current everywhere: the core learns which session is in use, the window
  // title names the peer, and the peer's unread chat count drops to 0. The core is told only if
  // the page exists and has one; the title changes in any case.
  controller_.onSelected = [this](const std::string& key) {
    if (ViewCameraPage* p = page(key))
      if (CorvexaImpl* core = p->ffi()->core()) {
        auto told = core->setCurSessionId(p->sessionId());
        (void)told;
      }
    window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, key)));
    if (ShellContext* s = window_.shell())
      if (auto unread = UnreadChatCountState::find(*s, key)) unread->set(0);
  };
  if (const auto id = base::optionalString(params, "id")) {
    firstPeer_ = *id;
    // Done before addTab, so the record is there for a badge that looks it up. The same order is
    // kept for later tabs in handleCall.
    if (shell) ConnectionTypeState::init(*shell, *id);
    addTab(params);
    updateTabCount();
  }
  controller_.onRemoved = [this](int, const std::string& key) { onRemoveId(key); };

  window_.setWindowCallHandler([this](const std::string& method, const engine::EncodableValue& value, int,
                                      std::unique_ptr<engine::MethodResult> result) {
    // The lambda takes everything as parameters because they are copied into the coroutine frame,
    // while captures would vanish with the closure. The shared pointer keeps the result object
    // until the answer is ready.
    auto run = [](ViewCameraTabPageState* self, std::weak_ptr<bool> alive, std::string m, std::string argument,
                  std::shared_ptr<engine::MethodResult> answer) -> QCoro::Task<void> {
      auto value = co_await self->handleCall(std::move(m), std::move(argument));
      // When the state has gone during the wait, no answer is sent.
      if (alive.expired()) co_return;
      if (value) answer->success(*value);
      else answer->success();
    };
    run(this, alive_, method, app::textOf(value), std::shared_ptr<engine::MethodResult>(std::move(result)));
  });
  if (!fullscreen_) {
    auto restore = [](UiInstance* w, std::optional<int> id, std::optional<std::string> peer,
                      std::optional<int> display) -> QCoro::Task<void> {
      co_await w->positions().restoreWindowPosition(WindowType::viewCamera, id, peer, display);
    };
    // Waits for the event loop, so the restore starts only after the window has been built. Using
    // this as the context drops the timer if the state is destroyed first.
    QTimer::singleShot(0, this, [this, restore] { restore(&window_, windowId_, firstPeer_, firstDisplay_); });
  }
}

ViewCameraTabPageState::~ViewCameraTabPageState() {
  // Expires the token, which tells coroutines still waiting not to touch this object when they
  // resume.
  alive_.reset();
  states().erase(&window_);
}

ViewCameraPage* ViewCameraTabPageState::page(const std::string& peerId) const {
  return dynamic_cast<ViewCameraPage*>(controller_.pageOf(peerId));
}

// Returns true when the peer has a tab afterwards, whether new or already there, and false without
// making one when the id is missing or the session id is not a UUID. A missing session id is
// accepted and left unset.
bool ViewCameraTabPageState::addTab(const base::Json& params) {
  ViewCameraPageParams page;
  page.id = base::optionalString(params, "id").value_or("");
  if (page.id.empty()) return false;
  if (const auto session = base::optionalString(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(QString::fromStdString(*session));
    if (uuid.isNull()) {
      window_.log("Invalid session id: the tab of " + models::peerIdForDisplay(page.id) + " is not made");
      return false;
    }
    // Writes the id one way whatever form it came in: lower case and without braces.
    page.sessionId = uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
  }
  page.tabWindowId = intOf(params, "tab_window_id");
  page.display = intOf(params, "display");
  // Entries that are not integers are skipped, so [0, "x", 2] gives 0 and 2. An empty array still
  // sets the field to an empty list, whereas a missing one leaves it unset.
  if (const auto it = params.find("displays"); it != params.end() && it->is_array()) {
    std::vector<int32_t> displays;
    for (const auto& d : *it)
      if (d.is_number_integer()) displays.push_back(d.get<int32_t>());
    page.displays = std::move(displays);
  }
  page.password = base::optionalString(params, "password");
  page.isSharedPassword = base::optionalBool(params, "isSharedPassword");
  page.forceRelay = base::optionalBool(params, "forceRelay");
  page.connToken = base::optionalString(params, "connToken");
  const std::string key = page.id;
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = cameraIcon(true);
  tab.unselectedIcon = cameraIcon(false);
  tab.closable = true;
  tab.onTabCloseButton = [this, key] { closeWithAudit(key); };
  // A second tab for a peer only selects the first: the new page is never made.
  if (controller_.find(key)) {
    controller_.jumpToByKey(key);
    return true;
  }
  tab.page = new ViewCameraPage(window_, &controller_, std::move(page));
  controller_.add(std::move(tab));
  return true;
}

void ViewCameraTabPageState::updateTabCount() {
  if (ShellContext* shell = window_.shell())
    if (auto count = RemoteCountState::find(*shell)) count->set(controller_.length());
}

// Expects the tab to be out of the controller already, since a length of 0 is taken to mean that
// the last one was removed. Closing runs on by itself while the peer's connection record and the
// count are updated.
void ViewCameraTabPageState::onRemoveId(const std::string& key) {
  if (controller_.length() == 0) {
    auto closing = loopCloseWindow();
    (void)closing;
  }
  if (ShellContext* shell = window_.shell()) ConnectionTypeState::remove(*shell, key);
  updateTabCount();
}

// Asks the window to close again and again until it reports itself hidden, a tab appears, the
// state is destroyed or kMaxCloseTries is reached. One request is not relied on; there are 100
// milliseconds between two tries. A missing or non-boolean answer counts as not hidden, so the
// close request is still sent.
QCoro::Task<void> ViewCameraTabPageState::loopCloseWindow() {
  std::weak_ptr<bool> alive = alive_;
  closeTries_ = 0;
  for (int attempt = 0; attempt < kMaxCloseTries; ++attempt) {
    if (controller_.length() > 0) co_return;
    auto hidden = std::make_shared<Completer<bool>>();
    window_.callOwnWindow("isHidden", {}, [hidden](const engine::MethodReply& reply) {
      const bool* value = reply.result.getIf<bool>();
      hidden->complete(value && *value);
    });
    auto answer = hidden->future();
    const auto isHidden = co_await answer;
    if (alive.expired() || isHidden.value_or(false)) co_return;
    // Checked a second time because a tab may have been added while the window was answering, and
    // closing would take it away.
    if (controller_.length() > 0) co_return;
    ++closeTries_;
    window_.callOwnWindow("close");
    auto pause = window_.timers().delay(std::chrono::milliseconds(100));
    co_await pause;
    if (alive.expired()) co_return;
  }
}

// Closes one tab unless the user cancels in the audit dialog. The key is taken by value since the
// coroutine can outlast the caller's string. Without a shell there is no dialog and the tab closes
// at once.
QCoro::Task<void> ViewCameraTabPageState::closeWithAudit(std::string key) {
  std::weak_ptr<bool> alive = alive_;
  ShellContext* shell = window_.shell();
  bool cancelled = false;
  if (shell) {
    // Looks the page up at the time of the call, so a tab that has closed meanwhile gives null and
    // not a dangling pointer.
    std::function<FFI*(const std::string&)> ffiOfTab = [this](const std::string& k) -> FFI* {
      ViewCameraPage* p = page(k);
      return p ? p->ffi().get() : nullptr;
    };
    cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab));
  }
  if (alive.expired() || cancelled) co_return;
  controller_.closeBy(key);
}

// Answers whether the window may close, and clears the tabs when it may. A single tab goes through
// the audit dialog, several through the confirmation. The length is read again after the audit: if
// a second tab came in during the wait, the code goes on to the confirmation instead of dropping
// both.
QCoro::Task<bool> ViewCameraTabPageState::handleWindowCloseButton() {
  std::weak_ptr<bool> alive = alive_;
  ShellContext* shell = window_.shell();
  if (controller_.length() == 1 && shell) {
    const std::string key = controller_.state().tabs[0].key;
    std::function<FFI*(const std::string&)> ffiOfTab = [this](const std::string& k) -> FFI* {
      ViewCameraPage* p = page(k);
      return p ? p->ffi().get() : nullptr;
    };
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab));
    if (alive.expired() || cancelled) co_return false;
  }
  if (controller_.length() < 2) {
    controller_.clear();
    updateTabCount();
    co_return true;
  }
  // An unset option counts as true, so the question is asked unless it has been switched off. A
  // dialog that ends without an answer counts as no.
  if (shell && mainGetLocalBoolOptionSync(*shell, "enable-confirm-closing-tabs").value_or(true)) {
    auto question = closeConfirmDialog(window_);
    auto answer = co_await question;
    if (alive.expired() || !answer.value_or(false)) co_return false;
  }
  controller_.clear();
  updateTabCount();
  co_return true;
}

// Gives the peer's cached data as text and, when the request has "close" set to true, gives the
// tab up as well. Nothing is returned when the request cannot be read or no tab matches, and then
// no tab is closed.
std::optional<std::string> ViewCameraTabPageState::cachedSessionData(const std::string& argument) {
  auto request = base::parseStrict(argument);
  if (!request || !request->is_object() || !base::optionalString(*request, "id")) {
    window_.log("Failed to get cached session data: the request names no peer");
    return std::nullopt;
  }
  const std::string id = *base::optionalString(*request, "id");
  ViewCameraPage* p = page(id);
  if (!p) {
    window_.log("Failed to get cached session data: no tab for " + models::peerIdForDisplay(id));
    return std::nullopt;
  }
  // Copied before the tab is closed, because the page and its model may not survive closeBy.
  std::string data = p->ffi()->ffiModel().cachedPeerData.toString();
  if (base::optionalBool(*request, "close").value_or(false)) {
    // The window taking the tab over keeps the core session.
    if (ShellContext* shell = window_.shell()) closeSessionOnDispose(*shell)[id] = false;
    controller_.closeBy(id);
  }
  return data;
}

// Describes the selected tab's window frame, canvas, cursor and remote display area as one JSON
// text. Gives nothing when no valid tab is selected, the displays are unknown, the frame cannot be
// read, or the window or session ends during the wait.
QCoro::Task<std::optional<std::string>> ViewCameraTabPageState::remoteWindowCoords() {
  const auto& state = controller_.state();
  if (state.tabs.empty() || state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) co_return std::nullopt;
  ViewCameraPage* p = page(state.tabs[static_cast<size_t>(state.selected)].key);
  if (!p) co_return std::nullopt;
  const auto remote = p->ffi()->ffiModel().displaysRect();
  if (!remote) co_return std::nullopt;
  std::weak_ptr<bool> alive = alive_;
  // Held weakly so that waiting for the frame does not keep a closed session alive; it is locked
  // again after the wait.
  std::weak_ptr<models::FFI> ffi = p->ffi();
  auto frame = std::make_shared<Completer<engine::MethodReply>>();
  window_.callOwnWindow("getFrame", {}, [frame](const engine::MethodReply& reply) { frame->complete(reply); });
  auto answer = frame->future();
  const auto reply = co_await answer;
  auto session = ffi.lock();
  if (alive.expired() || !session) co_return std::nullopt;
  const auto* map = reply ? reply->result.getIf<engine::EncodableMap>() : nullptr;
  if (!map) {
    window_.log("Failed to get frame of window " + std::to_string(windowId_.value_or(0)) + ", it may be hidden");
    co_return std::nullopt;
  }
  // The frame's numbers may arrive as 64-bit integers, 32-bit integers or doubles, so all three
  // are tried; a missing key or another type counts as 0. The map points into reply, which has to
  // stay in scope while this is used.
  auto number = [map](const char* key) {
    const auto it = map->find(engine::EncodableValue(key));
    if (it == map->end()) return 0.0;
    if (const auto* i = it->second.getIf<int64_t>()) return static_cast<double>(*i);
    if (const auto* i = it->second.getIf<int32_t>()) return static_cast<double>(*i);
    if (const auto* d = it->second.getIf<double>()) return *d;
    return 0.0;
  };
  const double left = number("left"), top = number("top");
  session->cursorModel().moveLocal();
  models::RemoteWindowCoords coords;
  // The frame comes as position and size but the rectangle takes edges: left 100, top 50, width
  // 800 and height 600 become 100, 50, 900, 650.
  coords.windowRect = models::Rect{left, top, left + number("width"), top + number("height")};
  coords.canvas = models::CanvasCoords::fromCanvasModel(session->canvasModel());
  coords.cursor = models::CursorCoords::fromCursorModel(session->cursorModel());
  coords.remoteRect = *remote;
  co_return base::dumpCompact(coords.toJson());
}

// Dispatches a window call by name. An empty result is still reported as success, just without a
// value, and the same goes for names not listed here. The queries that return early leave the tab
// count alone; the other branches reach updateTabCount at the end.
QCoro::Task<std::optional<engine::EncodableValue>> ViewCameraTabPageState::handleCall(std::string method, std::string argument) {
  window_.log("[View Camera Page] window event received");
  std::weak_ptr<bool> alive = alive_;
  std::optional<engine::EncodableValue> answer;
  if (method == "new_view_camera") {
    auto start = base::parseStrict(argument);
    if (start && start->is_object() && base::optionalString(*start, "id")) {
      const std::string id = *base::optionalString(*start, "id");
      // Taken before addTab, since the deferred step needs the count as it was when the call came
      // in.
      const int before = controller_.length();
      const auto screen = parseParamScreenRect(*start);
      const auto display = intOf(*start, "display");
      // Runs once control is back in the event loop, and so after the addTab below. Everything it
      // needs from the request is copied, because start is gone by then.
      QTimer::singleShot(0, this, [this, alive, id, before, screen, display] {
        if (alive.expired()) return;
        // Full screen is left before the new frame is set, both in the window itself and in the
        // shared state.
        if (window_.stateGlobal().fullscreen.get()) {
          window_.callOwnWindow("setFullScreen", {{engine::EncodableValue("isFullScreen"), engine::EncodableValue(false)}});
          window_.stateGlobal().setFullscreen(false, false);
        }
        setNewConnectWindowFrame(window_, id, before, screen, display);
        // The window is raised only 100 milliseconds later, by which time the state may be gone,
        // hence another check of the token.
        QTimer::singleShot(100, this, [this, alive] {
          if (alive.expired()) return;
          auto top = window_.windowManager().windowOnTop(windowId_);
          (void)top;
        });
      });
      if (ShellContext* shell = window_.shell()) ConnectionTypeState::init(*shell, id);
      addTab(*start);
    }
  } else if (method == "disable_grab_keyboard") {
  } else if (method == "onDestroy") {
    controller_.clear();
  } else if (method == "rebuild") {
    if (QWidget* root = window_.host().rootWidget()) root->update();
  } else if (method == "active_session") {
    const bool found = controller_.jumpToByKey(argument);
    if (found) {
      auto top = window_.windowManager().windowOnTop(windowId_);
      (void)top;
    }
    co_return engine::EncodableValue(found);
  } else if (method == "active_display_session") {
    auto request = base::parseStrict(argument);
    bool found = false;
    if (request && request->is_object() && base::optionalString(*request, "id") && intOf(*request, "display")) {
      const std::string id = *base::optionalString(*request, "id");
      ViewCameraPage* p = page(id);
      // The tab is selected only if it currently shows the requested display; a tab for the same
      // peer on another display answers false and the selection stays as it is.
      if (p && p->ffi()->ffiModel().peerInfo->currentDisplay == *intOf(*request, "display")) found = controller_.jumpToByKey(id);
    }
    if (found) {
      auto top = window_.windowManager().windowOnTop(windowId_);
      (void)top;
    }
    co_return engine::EncodableValue(found);
  } else if (method == "get_remote_list") {
    std::string keys;
    // Tabs "a" and "b" give "a,b"; with no tabs the text is empty.
    for (const auto& tab : controller_.state().tabs) keys += (keys.empty() ? "" : ",") + tab.key;
    co_return engine::EncodableValue(keys);
  } else if (method == "get_session_id_list") {
    std::string list;
    for (const auto& tab : controller_.state().tabs) {
      ViewCameraPage* p = page(tab.key);
      // Pairs are split by semicolons and each key from its session by a comma, as in "a,s1;b,s2".
      // A tab whose page is not a camera page keeps its place with an empty session.
      list += (list.empty() ? "" : ";") + tab.key + "," + (p ? p->sessionId() : std::string());
    }
    co_return engine::EncodableValue(list);
  } else if (method == "get_cached_session_data") {
    if (auto data = cachedSessionData(argument)) answer = engine::EncodableValue(*data);
  } else if (method == "remote_window_coords") {
    auto coords = co_await remoteWindowCoords();
    // The wait may have outlived the state, and updateTabCount below uses its members.
    if (alive.expired()) co_return std::nullopt;
    if (coords) answer = engine::EncodableValue(*coords);
  } else if (method == "set_fullscreen") {
    window_.stateGlobal().setFullscreen(argument == "true");
  }
  updateTabCount();
  co_return answer;
}

// Builds the connection text, then the fingerprint on lines of its own, with "N/A" when none is
// known. It is empty without a shell or a valid connection record, the same condition under which
// the badge is hidden.
std::string ViewCameraTabPageState::badgeTooltip(const std::string& key) const {
  ShellContext* shell = window_.shell();
  if (!shell) return {};
  auto type = ConnectionTypeState::find(*shell, key);
  if (!type || !type->isValid()) return {};
  auto fingerprint = FingerprintState::find(*shell, key);
  const std::string shown = fingerprint && !fingerprint->get().empty() ? fingerprintForTooltip(fingerprint->get()) : "N/A";
  return getConnectionText(*shell, type->secure.get() == "secure", type->direct.get().empty(), type->streamType.get()) + "\n" +
         translate(*shell, "Fingerprint") + ":\n" + shown;
}

QWidget* ViewCameraTabPageState::badgeBuilder(const std::string& key, QWidget* parent) {
  ShellContext* shell = window_.shell();
  if (!shell) return nullptr;
  return new ConnectionBadge(*this, *shell, key, parent);
}

QMenu* ViewCameraTabPageState::tabMenuBuilder(const std::string& key, QWidget* parent) {
  ViewCameraPage* p = page(key);
  ShellContext* shell = window_.shell();
  // The menu waits for the peer's description.
  if (!p || !shell || !p->ffi()->ffiModel().peerInfo->received.get()) return nullptr;
  auto* menu = new QMenu(parent);
  menu->setObjectName("view-camera-tab-menu");
  // Read when the menu is built, so the label shows the state at that moment; the action itself
  // toggles.
  const bool hidden = p->toolbarState().hide.get();
  menu->addAction(QString::fromStdString(translate(*shell, hidden ? "Show Toolbar" : "Hide Toolbar")), [this, key] {
    // The menu's actions look the page up again by key, because the tab can close while the menu
    // is open.
    if (ViewCameraPage* page = this->page(key)) page->toolbarState().switchHide(page->ffi()->core(), page->sessionId());
  });
  // Moving is offered only when another tab would stay behind.
  if (controller_.length() > 1) {
    menu->addAction(QString::fromStdString(translate(*shell, "Move tab to new window")), [this, key] {
      ViewCameraPage* page = this->page(key);
      if (!page) return;
      // The receiver gets four comma-separated fields: window 3 with peer "a" and session "s1"
      // sends "3,a,s1,ViewCamera". An unknown window id is sent as 0.
      const std::string text = std::to_string(windowId_.value_or(0)) + "," + key + "," + page->sessionId() + ",ViewCamera";
      auto sent = window_.windowManager().invoke(0, "move_tab_to_new_window", text);
      (void)sent;
    });
  }
  menu->addSeparator();
  menu->addAction(QString::fromStdString(translate(*shell, "Copy Fingerprint")), [this, key] {
    ShellContext* s = window_.shell();
    if (!s) return;
    auto fingerprint = FingerprintState::find(*s, key);
    onCopyFingerprint(*s, fingerprint ? fingerprint->get() : std::string());
  });
  menu->addAction(QString::fromStdString(translate(*shell, "Close")), [this, key] {
    auto closing = closeWithAudit(key);
    (void)closing;
  });
  return menu;
}

// Wires the state to the tab widget. Both are children of root, and the option callbacks hold the
// state by raw pointer, so they must not be called after root has been destroyed. Nothing is built
// when the host has no root widget.
void buildViewCameraWindow(UiInstance& instance, const EntryDecision& decision) {
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The floating panels' stored places come back with the window.
  if (ShellContext* shell = instance.shell()) DraggablePositions::of(*shell);
  auto* state = new ViewCameraTabPageState(instance, decision.start, root);
  DesktopTab::Options options;
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return tablabelGetter(instance, key); };
  options.tabAction = makeAddButton(instance);
  options.tabMenuBuilder = [state](const std::string& key, QWidget* parent) { return state->tabMenuBuilder(key, parent); };
  options.badgeBuilder = [state](const std::string& key, QWidget* parent) { return state->badgeBuilder(key, parent); };
  options.trailBuilder = [&instance](const std::string& key, QWidget* parent) -> QWidget* {
    ShellContext* shell = instance.shell();
    return shell ? peerUnreadChatBadge(*shell, key, parent) : nullptr;
  };
  options.onWindowCloseButton = [state](std::function<void(bool)> answer) {
    // The callback is a parameter so that it stays in the coroutine frame while a dialog is open.
    // It is called on refusal as well, with false.
    auto run = [](ViewCameraTabPageState* s, std::function<void(bool)> a) -> QCoro::Task<void> {
      a(co_await s->handleWindowCloseButton());
    };
    run(state, std::move(answer));
  };
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  layout->addWidget(new DesktopTab(instance, state->tabController(), std::move(options), root));
}

}  // namespace tarnwick::app
