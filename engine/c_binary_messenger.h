#pragma once
// A BinaryMessenger over the C interface's messenger, for code that holds only the
// C handles (the runner).
#include <map>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/ui_engine.h"

namespace tarnwick::engine {

class CBinaryMessenger final : public BinaryMessenger {
 public:
  explicit CBinaryMessenger(UiEngineMessengerRef messenger) : messenger_(messenger) {}
  ~CBinaryMessenger() override;
  CBinaryMessenger(const CBinaryMessenger&) = delete;
  CBinaryMessenger& operator=(const CBinaryMessenger&) = delete;

  void send(const std::string& channel, const uint8_t* data, size_t size, BinaryReply reply = {}) const override;
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  UiEngineMessengerRef messenger_;
  std::map<std::string, std::unique_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace tarnwick::engine
