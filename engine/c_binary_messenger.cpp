/*
 * Carries channel messages between C++ callables and the C messenger's callbacks, which take a
 * plain function and a user pointer. A reply is a heap object freed by the callback that runs it,
 * while a handler lives in handlers_ and its address is lent to the C side.
 */
#include "engine/c_binary_messenger.h"

namespace tarnwick::engine {

CBinaryMessenger::~CBinaryMessenger() {
  for (auto& [channel, handler] : handlers_) UiEngineMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
}

void CBinaryMessenger::send(const std::string& channel, const uint8_t* data, size_t size, BinaryReply reply) const {
  if (!reply) {
    UiEngineMessengerSend(messenger_, channel.c_str(), data, size, nullptr, nullptr);
    return;
  }
  auto* owned = new BinaryReply(std::move(reply));
  UiEngineMessengerSend(
      messenger_, channel.c_str(), data, size,
      [](const uint8_t* bytes, size_t n, void* user) {
        std::unique_ptr<BinaryReply> callback(static_cast<BinaryReply*>(user));
        (*callback)(bytes, n);
      },
      owned);
}

void CBinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (!handler) {
    // Unset first, since the C side still holds the address of the handler that the erase frees.
    UiEngineMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    handlers_.erase(channel);
    return;
  }
  auto& slot = handlers_[channel];
  slot = std::make_unique<BinaryMessageHandler>(std::move(handler));
  UiEngineMessengerSetCallback(
      messenger_, channel.c_str(),
      [](UiEngineMessengerRef messenger, const UiEngineMessage* message, void* user) {
        auto* handler = static_cast<BinaryMessageHandler*>(user);
        // Taken out of the message so that a reply sent later does not read the message struct.
        const UiEngineResponseHandle* response = message->response_handle;
        (*handler)(message->message, message->message_size, [messenger, response](const uint8_t* data, size_t size) {
          UiEngineMessengerSendResponse(messenger, response, data, size);
        });
      },
      slot.get());
}

}  // namespace tarnwick::engine
