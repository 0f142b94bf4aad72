#pragma once
// The chat of a session (its own conversation in client mode) and its voice call.
#include <memory>
#include <string>

#include "app/common/reactive.h"

namespace tarnwick::app::models {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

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

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
