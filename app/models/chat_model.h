#pragma once
// The chat of a session (its own conversation in client mode) and its voice call.
#include <functional>
#include <memory>
#include <string>

#include "app/common/reactive.h"

namespace tarnwick::app::models {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// One conversation: a peer and the connection id (clientModeID for a session's own chat).
struct MessageKey {
  std::string peerId;
  int connId = 0;
  bool operator==(const MessageKey&) const = default;
};

class ChatModel {
 public:
  explicit ChatModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  // The conversation id of the session's own chat.
  static constexpr int clientModeID = -1;
  Reactive<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};

  void receive(int id, const std::string& text);
  // Empties the messages of the client-mode chat.
  void resetClientMode();
  // Hides the chat window and tells its listeners.
  void close();
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() { voiceCallStatus.set(VoiceCallStatus::incoming); }

  // The conversation the chat window shows.
  MessageKey currentKey;
  void changeCurrentKey(MessageKey key) { currentKey = std::move(key); }
  // Shows or hides the floating chat window, the way the chat window sets in `overlayToggler`.
  void toggleChatOverlay() {
    if (overlayToggler) overlayToggler();
  }
  std::function<void()> overlayToggler;

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
