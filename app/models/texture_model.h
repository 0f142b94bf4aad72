#pragma once
// The picture of a session on the texture path: the core draws each shown display straight
// into a texture of the engine (a pixel buffer, or a GPU texture where the core can), and each
// display's control publishes the id of the texture the image view shows.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class RgbaTextureRenderer;
class GpuTextureRenderer;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

class FFI;

// Which texture a display publishes.
class TextureControl {
 public:
  Reactive<int64_t> textureId{-1};
  int64_t rgbaTextureId = -1;
  int64_t gpuTextureId = -1;
  bool useGpu = false;

  void setRgbaTextureId(int64_t id);
  void setGpuTextureId(int64_t id);
  void setTextureType(bool gpu);
};

// A pixel-buffer texture of the RGBA texture plugin under a key of the core.
class PixelbufferTexture {
 public:
  int64_t textureKey = -1;
  int display = 0;
  std::optional<std::string> sessionId;
  bool destroying = false;
  std::optional<int64_t> textureId;
  std::string peer;  // as the log names it, kept from the creation: the session may have closed by the destroy

  QCoro::Task<void> create(int display, std::string sessionId, std::shared_ptr<FFI> ffi);
  QCoro::Task<void> destroy(bool closeSession, std::shared_ptr<FFI> ffi);
};

// A GPU texture of the GPU texture plugin; an empty record where the core cannot render so.
class GpuTexture {
 public:
  explicit GpuTexture(bool supported) : supported(supported) {}
  int64_t textureId = -1;
  std::optional<std::string> sessionId;
  const bool supported;
  bool destroying = false;
  int display = 0;
  std::optional<int64_t> registeredId;
  std::optional<int64_t> output;
  std::string peer;  // as the log names it, kept from the creation

  QCoro::Task<void> create(int display, std::string sessionId, std::shared_ptr<FFI> ffi);
  QCoro::Task<void> destroy(bool closeSession, std::shared_ptr<FFI> ffi);
};

class TextureModel {
 public:
  explicit TextureModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {}

  // Makes sure the shown displays have textures and drops those of the others (-1: all shown).
  void updateCurrentDisplay(int display);
  TextureControl& ensureControl(int display);
  void setRgbaTextureId(int display, int64_t id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int64_t id) { ensureControl(display).setGpuTextureId(id); }
  // A texture notice of the session stream: which kind the core fills for the display.
  void setTextureType(int display, bool gpu);
  // Destroys every texture of the session, one after the other.
  QCoro::Task<void> onRemotePageDispose(bool closeSession);
  QCoro::Task<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

  const std::map<int, std::shared_ptr<TextureControl>>& controls() const { return controls_; }
  // Told after every texture notice of the stream: a display's texture holds a new frame.
  ChangeNotifier framesPresented;
  const std::map<int, std::shared_ptr<PixelbufferTexture>>& pixelbufferTextures() const { return pixelbuffer_; }
  const std::map<int, std::shared_ptr<GpuTexture>>& gpuTextures() const { return gpu_; }

 private:
  void ensureTextures(int display, FFI& ffi);
  void removeTextures(int display, FFI& ffi);

  LifetimePtr<FFI> parent_;
  std::map<int, std::shared_ptr<TextureControl>> controls_;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbuffer_;
  std::map<int, std::shared_ptr<GpuTexture>> gpu_;
};

}  // namespace tarnwick::app::models
