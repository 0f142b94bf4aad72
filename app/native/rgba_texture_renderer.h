#pragma once
// The UI side of the RGBA texture plugin: pixel-buffer textures under the core's texture keys.
#include <cstdint>

#include <QCoro/QCoroTask>

#include "app/native/gpu_texture_renderer.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace tarnwick::app {

class RgbaTextureRenderer {
 public:
  explicit RgbaTextureRenderer(engine::BinaryMessenger& messenger) : _channel(messenger, "tarnwick/rgba_texture") {}
  // The engine's texture id for a new texture under the key, -1 when none could be made.
  QCoro::Task<ChannelResult<int64_t>> createTexture(int64_t key);
  // The native pointer to hand the core for that texture, 0 when there is none.
  QCoro::Task<ChannelResult<int64_t>> texturePointer(int64_t key);
  QCoro::Task<ChannelResult<bool>> closeTexture(int64_t key);

 private:
  engine::MethodChannel _channel;
};

}  // namespace tarnwick::app
