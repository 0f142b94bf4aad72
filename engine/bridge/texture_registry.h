#pragma once
// Textures that the texture plugins hand out and that the core draws frames into.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "bridge/posted_object.h"

namespace tarnwick::engine {

// The largest frame a texture takes: a side beyond any display the viewer shows, and a total
// that keeps one texture's buffer at 256 MiB. The peer chooses the size, so a larger frame is
// dropped rather than allocated.
inline constexpr int32_t kMaxFrameSide = 16384;
inline constexpr int64_t kMaxFramePixels = int64_t{8192} * 8192;

// One texture: the latest frame, kept in a buffer that is reused while the size holds.
class PixelTexture {
 public:
  PixelTexture();
  PixelTexture(const PixelTexture&) = delete;
  PixelTexture& operator=(const PixelTexture&) = delete;

  // The address handed to the core; stays valid as long as the texture lives.
  const tw_texture_output* output() const { return &_output; }

  // Copies one RGBA frame in (`stride` bytes a row; 0 means tightly packed). This is the one
  // copy of a frame's pixels that the UI side makes, and it writes only the pixels that differ
  // from the last frame, keeping where they lie for readFrame. Safe from any thread. False,
  // with nothing changed, for a frame `rgba` does not hold, one beyond kMaxFrameSide or
  // kMaxFramePixels, or one whose buffer cannot be had.
  bool update(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t stride = 0);

  struct FrameInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t serial = 0;  // number of frames received so far
  };
  // A rectangle of the picture, in its pixels.
  struct Area {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
  };
  FrameInfo frameInfo() const;
  // Runs `read` with the current frame's tightly packed RGBA pixels while no new frame can
  // land; not at all before the first frame or once retired. `read` must not keep the pointer.
  void withFrame(const std::function<void(const uint8_t* rgba, int32_t width, int32_t height)>& read) const;
  // The part of the picture that frames changed since `read` of readFrame last answered true:
  // all of it before that and after a change of size; empty when the frames since were the same.
  Area changedSinceRead() const;
  // As withFrame, with the part changedSinceRead gives; when `read` answers true (it drew that
  // part), that part is forgotten.
  void readFrame(const std::function<bool(const uint8_t* rgba, int32_t width, int32_t height, Area changed)>& read);
  // A copy of the current pixels, for tests and snapshots; not for the frame path.
  std::vector<uint8_t> pixelsCopy() const;
  // Drops the pixels and ignores every later frame. The core may still hold output()
  // after the UI lets a texture go, so the object itself must outlive that.
  void retire();

 private:
  static void present(void* context, const uint8_t* rgba, size_t length, int32_t width, int32_t height, int32_t stride) noexcept;

  tw_texture_output _output{};
  mutable std::mutex _mutex;
  std::vector<uint8_t> _pixels;
  FrameInfo _info;
  Area _changed;  // since the last read that drew it
  bool _retired = false;
};

// The textures of one engine instance, shared by that engine's texture plugins. Ids are
// unique in the process, so an id of another window is simply unknown here.
class TextureRegistry {
 public:
  TextureRegistry() = default;
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;
  // Retires every texture still registered: the engine's window has gone.
  ~TextureRegistry();

  int64_t registerTexture();
  // False when the id is not one of this registry's. The texture is retired, not freed:
  // its output address stays valid (and inert) for the life of the process.
  bool unregisterTexture(int64_t id);
  std::shared_ptr<PixelTexture> find(int64_t id) const;
  // The native address of the texture's output, 0 when the id is unknown.
  uintptr_t outputAddress(int64_t id) const;
  size_t sizeForTesting() const;

 private:
  mutable std::mutex _mutex;
  std::unordered_map<int64_t, std::shared_ptr<PixelTexture>> _textures;
};

}  // namespace tarnwick::engine
