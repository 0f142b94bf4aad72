/*
 * Keeps the text conversations of one session aggregate, keyed by peer, and carries messages
 * between the chat view and the core. Incoming text enters through receive, which opens the chat
 * page, works out the author and stores the message; typed text goes from onInputKey to send,
 * which stores it and passes it to the core. Both paths end in insertMessage, and selectedKey
 * decides which conversation a sent message belongs to. Coroutines here can outlive the model, so
 * after a suspension they check a lifetime token taken beforehand and only then touch members. The
 * floating window and the side page are two separate ways of showing the same conversations.
 */
#include "app/models/chat_model.h"

#include <QUuid>
#include <QWidget>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/blockable_overlay_state.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/cm_window.h"
#include "app/window/multi_window_manager.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/peer_info.h"
#include "app/models/server_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

namespace tarnwick::app::models {

namespace {

// The global aggregate's chat model: the connection manager's side page belongs to it.
ChatModel* globalChatModel(FFI& ffi) {
  // Null when the window has no shell or when the shell's global aggregate is not this FFI type;
  // toggleCMChatPage then falls back to its own model.
  if (!ffi.window().shell()) return nullptr;
  auto* global = dynamic_cast<FFI*>(&ffi.window().shell()->globalFFI());
  return global ? &global->chatModel() : nullptr;
}

CmWindow* cmWindow(FFI& ffi) { return ffi.window().shell() ? cmWindowOf(*ffi.window().shell()) : nullptr; }

}  // namespace

// Only the id -1 counts as client mode. The initial selection has id -2, so it is not an outgoing
// conversation.
bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

ChatModel::ChatModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {
  localUser.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  localUser.firstName = "Me";
  if (auto ffi = parent_.get()) {
    sessionId_ = ffi->sessionId();
    if (ffi->window().shell()) localUser.firstName = translate(*ffi->window().shell(), "Me");
  }
}

// The token expires first, so pending callbacks and coroutines see a dead model before the
// listener and the window are let go.
ChatModel::~ChatModel() {
  lifetime_.expire();
  if (overlayState_ && overlayListener_) overlayState_->removeMiddleBlockedListener(overlayListener_);
  if (chatWindow_) chatWindow_->deleteLater();
}

void ChatModel::log(const std::string& line) {
  if (auto ffi = parent_.get()) ffi->log(line);
}

// Matches by peer and mode, not by connection id. The pointer goes stale as soon as messages_
// gains or loses an entry.
MessageBody* ChatModel::find(const MessageKey& key) {
  for (auto& [k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

const MessageBody* ChatModel::conversation(const MessageKey& key) const {
  for (const auto& [k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const MessageBody* body = conversation(selectedKey)) return body->chatUser;
  return std::nullopt;
}

// Moves a returning peer's conversation to its new connection id. With {"p", 3} stored and {"p",
// 7} given, the two keys are equal but the ids differ, so the messages are stored again under 7,
// at the end of the list.
void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (it->first == key && it->first.connId != key.connId) {
      MessageBody body = std::move(it->second);
      // The erase invalidates the loop's iterator, so the loop must end right after the entry is
      // added again.
      messages_.erase(it);
      messages_.emplace_back(key, std::move(body));
      break;
    }
  }
  // Equality ignores the connection id, so this assignment also refreshes the id that send uses.
  // An empty selection takes the first key that comes along.
  if (selectedKey == key || selectedKey.peerId.empty()) selectedKey = key;
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  MessageBody* body = find(key);
  if (!body) {
    messages_.emplace_back(key, MessageBody{message.author, {}});
    body = &messages_.back().second;
  }
  body->insert(std::move(message));
}

// Selects a conversation, creating it if needed, and refreshes the peer's display name: from the
// peer info for the session's own conversation, from the client list for an incoming one.
void ChatModel::changeCurrentKey(MessageKey key) {
  updateConnIdOfKey(key);
  std::optional<std::string> name;
  if (auto ffi = parent_.get()) {
    if (key.isOut()) {
      name = ffi->ffiModel().peerInfo->username;
    } else {
      for (const auto& c : ffi->serverModel().clients)
        if (c->peerId == key.peerId) {
          name = c->name;
          break;
        }
    }
  }
  if (MessageBody* body = find(key)) {
    // An unknown or empty name leaves the stored one in place, so a peer that has left the client
    // list keeps its name.
    if (name && !name->empty()) body->chatUser.firstName = *name;
  } else {
    messages_.emplace_back(key, MessageBody{ChatUser{key.peerId, name.value_or("")}, {}});
  }
  selectedKey = std::move(key);
  notifyListeners();
}

// Drops the messages but keeps the entry and its peer, so the selection still finds its
// conversation.
void ChatModel::resetClientMode() {
  for (auto& [key, body] : messages_)
    if (key.isOut()) body.clear();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  notifyListeners();
}

// Enter on an empty input is taken without sending, with or without Shift. With text, Shift+Enter
// is left to the input field, and plain Enter sends and clears the text.
bool ChatModel::onInputKey(bool enterDown, bool leftShiftDown) {
  if (enterDown && inputText.empty()) return true;
  if (!enterDown || leftShiftDown) return false;
  send(ChatMessage{inputText, localUser, QDateTime::currentDateTime()});
  inputText.clear();
  return true;
}

void ChatModel::send(ChatMessage message) {
  // Text of blanks alone is dropped here; what is stored and sent is the trimmed form.
  const std::string text(base::asciiTrim(message.text));
  if (text.empty()) return;
  message.text = text;
  // Stored before the core is asked, so the message shows up locally even when there is no core to
  // send it.
  insertMessage(selectedKey, std::move(message));
  auto ffi = parent_.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  if (core) {
    // Incoming peers are addressed by connection id, the session's own conversation by session id.
    if (!selectedKey.isOut() || !ffi) {
      runDetached(core->cmSendChat(selectedKey.connId, text));
    } else {
      runDetached(core->sessionSendChat(sessionId_, text));
    }
  }
  notifyListeners();
  if (focusInput) focusInput();
}

QCoro::Task<void> ChatModel::receive(int id, std::string text) {
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  if (!ffi) {
    co_return;  // the aggregate is gone; nobody to tell
  }
  if (text.empty()) co_return;
  const bool cm = ffi->window().shell() && ffi->window().shell()->desktopType == DesktopType::cm;
  if (cm)
    if (CmWindow* window = cmWindow(*ffi)) window->show();
  std::string peerId;
  if (id == clientModeID) {
    peerId = ffi->id;
  } else if (auto client = ffi->serverModel().clientById(id)) {
    peerId = client->peerId;
  } else {
    ffi->log("Failed to receive msg, peerId is null");
    co_return;
  }
  const MessageKey key{peerId, id};
  // These copies live in the coroutine's frame. The model and the aggregate may both go while the
  // page opens, so the pointer is read again from here and not from parent_.
  LifetimePtr<FFI> weak = ffi;
  ffi = nullptr;
  co_await showChatPage(key);
  ffi = weak.get();
  if (alive.expired() || !ffi || !ffi->core()) co_return;  // no core: the window has gone
  ChatUser author;
  if (id == clientModeID) {
    author = ChatUser{peerId, ffi->ffiModel().peerInfo->username};
    if (DesktopTabController* tabs = ffi->window().tabController()) {
      const int index = tabs->indexOf(ffi->id);
      // A negative index means the session has no tab here, which must not count as an unselected
      // tab.
      const bool unselected = index >= 0 && tabs->state().selected != index;
      // A minimized window is brought up and switched to this session's tab; in a window that is
      // not minimized the tab stays as it is and its unread count goes up by one.
      if (ffi->window().stateGlobal().minimized) {
        runDetached(ffi->window().windowManager().windowOnTop(ffi->window().windowId));
        if (unselected) tabs->jumpTo(index);
      } else if (unselected && ffi->window().shell()) {
        if (auto unread = UnreadChatCountState::find(*ffi->window().shell(), ffi->id)) unread->set(unread->get() + 1);
      }
    }
  } else {
    auto& server = ffi->serverModel();
    // Looked up again because the client may have disconnected while the page was opening.
    auto client = server.clientById(id);
    if (!client) {
      ffi->log("Failed to receive msg, client is null");
      co_return;
    }
    if (CmWindow* window = cmWindow(*ffi)) window->onTop();
    const auto& tabs = server.tabController().state();
    const bool selected = tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.tabs.size()) &&
                          tabs.tabs[tabs.selected].key == std::to_string(id);
    const bool typing = inputHasFocus && inputHasFocus();
    // The view jumps to the sender unless the user is typing to someone else; then only the
    // sender's unread count grows, and the half-written message stays with its conversation.
    if (selected || !typing) server.jumpTo(id);
    else client->unreadChatMessageCount.set(client->unreadChatMessageCount.get() + 1);
    author = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, author, QDateTime::currentDateTime()});
  // In the connection manager a selection made for another peer is left alone here.
  if (id == clientModeID || selectedKey.peerId.empty()) selectedKey = key;
  notifyListeners();
}

// Only ever opens: the toggles below would close a page that is already showing.
QCoro::Task<void> ChatModel::showChatPage(MessageKey key) {
  if (inConnectionManager) {
    if (!isShowCMSidePage_) co_await toggleCMChatPage(std::move(key));
  } else if (!chatWindowShown()) {
    toggleChatOverlay();
  }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key) {
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  ChatModel* global = ffi ? globalChatModel(*ffi) : nullptr;
  if (!global) global = this;
  ffi = nullptr;
  // Key equality ignores the connection id, so it is compared separately; a reconnected peer would
  // otherwise keep its old id in the selection.
  if (!(global->selectedKey == key) || global->selectedKey.connId != key.connId) global->changeCurrentKey(key);
  co_await toggleCMSidePage();
}

QCoro::Task<bool> ChatModel::toggleCMFilePage() { co_return co_await toggleCMSidePage(); }

// Shows or hides the side page and resizes the window to match. The flag spans the resize, so a
// second call in the meantime returns false and changes nothing.
QCoro::Task<bool> ChatModel::toggleCMSidePage() {
  if (togglingSidePage_) co_return false;
  togglingSidePage_ = true;
  LifetimeToken alive = lifetime_.token();
  auto ffi = parent_.get();
  CmWindow* window = ffi ? cmWindow(*ffi) : nullptr;
  if (isShowCMSidePage_) {
    // Hiding clears the state before the window shrinks; showing sets it only after the window has
    // widened, so the page is not announced at the narrow width.
    isShowCMSidePage_ = false;
    ffi = nullptr;
    notifyListeners();
    if (window) co_await window->resize(CmWindow::kWidth, CmWindow::kHeight);
  } else {
    if (ffi) {
      // Opening the page counts as reading the selected client's messages, so its unread count
      // returns to zero.
      auto& server = ffi->serverModel();
      const auto& tabs = server.tabController().state();
      if (tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.tabs.size()))
        for (const auto& c : server.clients)
          if (std::to_string(c->id) == tabs.tabs[tabs.selected].key) c->unreadChatMessageCount.set(0);
    }
    ffi = nullptr;
    requestChatInputFocus();
    if (window) co_await window->resize(CmWindow::kWidthWithSidePage, CmWindow::kHeight);
    if (alive.expired()) co_return false;
    isShowCMSidePage_ = true;
    notifyListeners();
  }
  if (alive.expired()) co_return false;
  togglingSidePage_ = false;
  co_return true;
}

void ChatModel::requestChatInputFocus() {
  auto ffi = parent_.get();
  if (!ffi) return;
  LifetimeToken alive = lifetime_.token();
  // focusInput is read when the timer fires, so a view that sets it within the 100 ms still gets
  // the focus.
  focusTimer_ = ffi->window().timers().singleShot(std::chrono::milliseconds(100), [this, alive] {
    if (!alive.expired() && focusInput) focusInput();
  });
}

// The listener is removed from the old state before the new one is taken; a listener id of 0 means
// none is registered.
void ChatModel::setOverlayState(std::shared_ptr<BlockableOverlayState> state) {
  if (overlayState_ && overlayListener_) overlayState_->removeMiddleBlockedListener(overlayListener_);
  overlayState_ = std::move(state);
  overlayListener_ = 0;
  if (!overlayState_) return;
  LifetimeToken alive = lifetime_.token();
  overlayListener_ = overlayState_->addMiddleBlockedListener([this, alive](bool blocked) {
    // Once the page under the chat window is unblocked, the chat window no longer has the
    // attention.
    if (!alive.expired() && !blocked) chatWindowFocused.set(false);
  });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (overlayToggler) {
    overlayToggler();
    return;
  }
  if (chatWindowShown()) hideChatWindowOverlay();
  else showChatWindowOverlay(chatInitPos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindowShown()) return;
  chatWindowFocused.set(true);
  if (overlayState_) overlayState_->setMiddleBlocked(true);
  // The overlay is preferred as parent; chatHost serves windows without one.
  QWidget* host = overlayState_ && overlayState_->overlay() ? overlayState_->overlay() : chatHost.data();
  if (!host) return;
  // Without a given position the window opens where setChatWindowPosition last put it, at first
  // (20, 80).
  const QPointF at = chatInitPos.value_or(chatWindowPosition);
  if (chatWindowBuilder) {
    chatWindow_ = chatWindowBuilder(*this, host, at);
  } else {
    auto ffi = parent_.get();
    ShellContext* shell = ffi ? ffi->window().shell() : nullptr;
    // The factory is registered under the empty tag and used only when no builder was set on the
    // model.
    const auto factory = shell ? shell->registry.find<ChatWindowFactory>("") : nullptr;
    if (!factory || !factory->build) return;
    chatWindow_ = factory->build(*shell, *this, host, at);
  }
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatWindowShown()) return;
  if (overlayState_) overlayState_->setMiddleBlocked(false);
  QWidget* window = chatWindow_;
  // Cleared before hiding, so code that runs during the hide already sees the window as closed.
  // Deletion waits for the event loop, because the call may come from a handler inside the window.
  chatWindow_ = nullptr;
  window->hide();
  window->deleteLater();
}

void ChatModel::focusChatWindow() {
  if (chatWindowFocused.get()) return;
  chatWindowFocused.set(true);
  if (overlayState_) overlayState_->setMiddleBlocked(true);
}

void ChatModel::setChatWindowPosition(QPointF position) {
  chatWindowPosition = position;
  notifyListeners();
}

}  // namespace tarnwick::app::models
