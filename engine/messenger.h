#pragma once
// The two-ended messenger of one engine: the platform end (runner and plugins) and
// the UI end (the UI module). Deliveries and replies are posted to the UI thread's
// loop, so a handler never runs inside the sender's call. A destroyed messenger drops
// what is still queued, and each call it carried that is still unanswered is answered
// with no answer (as a channel without a handler is) on a later turn of the
// application's loop: the caller's wait ends after the engine has gone, not inside it.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine/binary_messenger.h"

class QObject;

namespace tarnwick::engine {

class Messenger {
 public:
  enum class End { Platform = 0, Ui = 1 };

  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  BinaryMessenger& platformEnd();
  BinaryMessenger& uiEnd();

 private:
  class EndImpl;
  void deliver(End to, const std::string& channel, std::vector<uint8_t> bytes, BinaryReply reply);

  std::unique_ptr<QObject> context_;
  std::map<std::string, BinaryMessageHandler> handlers_[2];
  std::unique_ptr<EndImpl> ends_[2];
  // The replies of the calls carried and not yet answered, by call.
  std::unordered_map<std::uint64_t, BinaryReply> unanswered_;
  std::uint64_t nextCall_ = 0;
};

}  // namespace tarnwick::engine
