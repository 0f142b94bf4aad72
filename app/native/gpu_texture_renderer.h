#pragma once
// The UI side of the GPU texture renderer plugin: textures the core draws a display into.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace tarnwick::app {

// A failed channel call passes its error on; a missing answer is none.
template <typename T>
using ChannelResult = std::expected<std::optional<T>, engine::MethodError>;

class GpuTextureRendererPlatform {
 public:
  virtual ~GpuTextureRendererPlatform() = default;
  virtual QCoro::Task<ChannelResult<int64_t>> registerTexture() = 0;
  virtual QCoro::Task<ChannelResult<int64_t>> unregisterTexture(int64_t textureId) = 0;
  virtual QCoro::Task<ChannelResult<int64_t>> output(int64_t textureId) = 0;
};

// Talks to the plugin on the channel "gpu_texture_renderer".
class MethodChannelGpuTextureRenderer : public GpuTextureRendererPlatform {
 public:
  explicit MethodChannelGpuTextureRenderer(engine::BinaryMessenger& messenger) : _channel(messenger, "gpu_texture_renderer") {}
  QCoro::Task<ChannelResult<int64_t>> registerTexture() override;
  QCoro::Task<ChannelResult<int64_t>> unregisterTexture(int64_t textureId) override;
  QCoro::Task<ChannelResult<int64_t>> output(int64_t textureId) override;

 private:
  QCoro::Task<ChannelResult<int64_t>> call(std::string method, engine::EncodableValue arguments);
  engine::MethodChannel _channel;
};

// The facade the session's rendering uses; its platform instance can be replaced.
class GpuTextureRenderer {
 public:
  explicit GpuTextureRenderer(std::unique_ptr<GpuTextureRendererPlatform> instance) : _instance(std::move(instance)) {}
  void setInstance(std::unique_ptr<GpuTextureRendererPlatform> instance) { _instance = std::move(instance); }
  QCoro::Task<ChannelResult<int64_t>> registerTexture() { return _instance->registerTexture(); }
  QCoro::Task<ChannelResult<int64_t>> unregisterTexture(int64_t textureId) { return _instance->unregisterTexture(textureId); }
  QCoro::Task<ChannelResult<int64_t>> output(int64_t textureId) { return _instance->output(textureId); }

 private:
  std::unique_ptr<GpuTextureRendererPlatform> _instance;
};

}  // namespace tarnwick::app
