#pragma once
// The UI side of the runner's host channel "org.corvexa.corvexa/host".
#include <cstdint>

#include <QCoro/QCoroTask>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace tarnwick::app {

// Only the main window's engine serves the channel; each UI instance holds its own.
class RdPlatformChannel {
 public:
  explicit RdPlatformChannel(engine::BinaryMessenger& messenger) : _channel(messenger, "org.corvexa.corvexa/host") {}
  // Moves the system cursor by the offset; false when nobody answered or it could not.
  QCoro::Task<bool> bumpMouse(int32_t dx, int32_t dy);

 private:
  engine::MethodChannel _channel;
};

}  // namespace tarnwick::app
