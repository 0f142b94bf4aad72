#pragma once
// The text chats of one session aggregate and its voice-call status. In a session window it holds
// the one conversation with the controlled peer (client mode, shown in the floating chat window);
// in the connection manager one conversation per incoming peer (shown in the side page).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

class QWidget;

namespace tarnwick::app {
class BlockableOverlayState;
class ShellContext;
class UiTimer;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// One conversation. Keys of one peer are equal whatever their connection id, as long as both
// are client-mode keys or both are not: a peer that reconnects keeps its conversation.
struct MessageKey {
  std::string peerId;
  int connId = 0;
  bool isOut() const;
  bool operator==(const MessageKey& other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};

struct ChatUser {
  std::string id;  // the local user's is a random UUID; a peer's is its id
  std::string firstName;
};

struct ChatMessage {
  std::string text;
  ChatUser author;
  QDateTime createdAt;
};

// One conversation's peer and its messages, newest first.
struct MessageBody {
  ChatUser chatUser;
  std::vector<ChatMessage> messages;
  void insert(ChatMessage m) { messages.insert(messages.begin(), std::move(m)); }
  void clear() { messages.clear(); }
};

class ChatModel;

// The floating chat window as the window's chat view builds it, registered in the window's
// registry (under no tag) by the window's owner.
struct ChatWindowFactory {
  std::function<QWidget*(ShellContext& ctx, ChatModel& model, QWidget* overlay, QPointF position)> build;
};

class ChatModel final : public ChangeNotifier {
 public:
  explicit ChatModel(LifetimePtr<FFI> parent);
  ~ChatModel() override;

  // The connection id of the session's own conversation.
  static constexpr int clientModeID = -1;

  Reactive<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  Reactive<bool> chatWindowFocused{true};
  MessageKey selectedKey{"", -2};
  ChatUser localUser;
  bool inConnectionManager = false;
  QPointF chatWindowPosition{20, 80};
  // The chat input's text (the view keeps its field in step).
  std::string inputText;

  // Conversations in insertion order.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  const MessageBody* conversation(const MessageKey& key) const;
  // The peer of the selected conversation, or none.
  std::optional<ChatUser> currentUser() const;

  QCoro::Task<void> receive(int id, std::string text);
  void send(ChatMessage message);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void updateConnIdOfKey(const MessageKey& key);
  void changeCurrentKey(MessageKey key);
  void resetClientMode();
  void close();

  // The Enter handling of the chat input; true when the key is taken.
  bool onInputKey(bool enterDown, bool leftShiftDown);

  // Connection-manager side page.
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  QCoro::Task<void> showChatPage(MessageKey key);
  QCoro::Task<void> toggleCMChatPage(MessageKey key);
  QCoro::Task<bool> toggleCMFilePage();
  QCoro::Task<bool> toggleCMSidePage();
  // Gives the chat input the focus 100 ms later, through `focusInput` (set by the view).
  void requestChatInputFocus();
  std::function<void()> focusInput;
  // Whether the chat input has the focus (set by the view).
  std::function<bool()> inputHasFocus;

  // Floating chat window of a session.
  void setOverlayState(std::shared_ptr<BlockableOverlayState> state);
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void hideChatWindowOverlay();
  // A press into the floating window: it has the attention again and blocks the page under it.
  void focusChatWindow();
  bool chatWindowShown() const { return chatWindow_ != nullptr; }
  // Expires with the model; views that listen to it check it before they let go.
  LifetimeToken aliveToken() const { return lifetime_.token(); }
  QWidget* chatWindow() const { return chatWindow_; }
  void setChatWindowPosition(QPointF position);
  // Where the floating chat window goes when the window has no blockable overlay (the session view).
  QPointer<QWidget> chatHost;
  // Builds the floating chat window; by default the one the window's ChatWindowFactory builds.
  std::function<QWidget*(ChatModel& model, QWidget* overlay, QPointF position)> chatWindowBuilder;
  // Replaces the overlay toggle (tests of the shortcut actions).
  std::function<void()> overlayToggler;

  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (inConnectionManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }

 private:
  MessageBody* find(const MessageKey& key);
  void log(const std::string& line);

  LifetimePtr<FFI> parent_;
  std::string sessionId_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  bool isShowCMSidePage_ = false;
  bool togglingSidePage_ = false;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  int overlayListener_ = 0;
  QPointer<QWidget> chatWindow_;
  std::unique_ptr<UiTimer> focusTimer_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
