#pragma once
// One end of an engine's channel messenger.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::engine {

// Gets the reply bytes, or a null pointer when no handler took the message.
using BinaryReply = std::function<void(const uint8_t* data, size_t size)>;
// Answers a message once, possibly later.
using BinaryMessageHandler = std::function<void(const uint8_t* data, size_t size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  // Delivers to the other end's handler on the UI thread's next turn.
  virtual void send(const std::string& channel, const uint8_t* data, size_t size, BinaryReply reply = {}) const = 0;
  // An empty handler removes the one in place.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace tarnwick::engine
