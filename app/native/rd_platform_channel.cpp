/*
 * Asks the host channel to move the cursor and folds an error, a missing handler and a non-boolean
 * answer alike into false.
 */
#include "app/native/rd_platform_channel.h"

#include "app/native/channel_call.h"

namespace tarnwick::app {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

QCoro::Task<bool> RdPlatformChannel::bumpMouse(int32_t dx, int32_t dy) {
  EncodableValue arguments = EncodableMap{{EncodableValue("dx"), EncodableValue(dx)}, {EncodableValue("dy"), EncodableValue(dy)}};
  auto reply = co_await ChannelCall(_channel, "bumpMouse", std::move(arguments));
  if (reply.kind != MethodReply::Kind::Success) co_return false;
  auto* moved = reply.result.getIf<bool>();
  // getIf gives null for a success without a boolean, so test before reading.
  co_return moved && *moved;
}

}  // namespace tarnwick::app
