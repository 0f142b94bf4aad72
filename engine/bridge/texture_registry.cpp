#include "engine/bridge/texture_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/pixels/pixel_bands.h"

namespace tarnwick::engine {

PixelTexture::PixelTexture() {
  _output.context = this;
  _output.present = &PixelTexture::present;
}

void PixelTexture::present(void* context, const uint8_t* rgba, size_t length, int32_t width, int32_t height,
                           int32_t stride) noexcept {
  // The core's thread must not see an exception: whatever update refuses is only dropped.
  if (!context || !rgba) return;
  (void)static_cast<PixelTexture*>(context)->update({rgba, length}, width, height, stride);
}

namespace {

// The bytes [first, last) where two rows differ, widened to whole pixels; first == last == n
// when the rows are the same. A row that did not change costs one comparison of it.
std::pair<size_t, size_t> differingPixels(const uint8_t* a, const uint8_t* b, size_t n) {
  if (std::memcmp(a, b, n) == 0) return {n, n};
  constexpr size_t kChunk = 64;
  size_t first = 0;
  while (first + kChunk <= n && std::memcmp(a + first, b + first, kChunk) == 0) first += kChunk;
  while (first < n && a[first] == b[first]) ++first;
  size_t last = n;
  while (last >= first + kChunk && std::memcmp(a + last - kChunk, b + last - kChunk, kChunk) == 0) last -= kChunk;
  while (last > first && a[last - 1] == b[last - 1]) --last;
  return {first / 4 * 4, (last + 3) / 4 * 4};
}

PixelTexture::Area unite(const PixelTexture::Area& a, const PixelTexture::Area& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int32_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int32_t right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

bool PixelTexture::update(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide ||
      int64_t{width} * height > kMaxFramePixels)
    return false;
  const auto rowBytes = static_cast<size_t>(width) * 4;
  const auto pitch = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
  const auto rows = static_cast<size_t>(height);
  // Both factors are bounded above (a side by kMaxFrameSide, a pitch by int32), so the
  // length the frame needs cannot wrap.
  if (pitch < rowBytes || rgba.size() < pitch * (rows - 1) + rowBytes) return false;
  std::lock_guard lock(_mutex);
  if (_retired) return false;
  if (_info.width != width || _info.height != height) {
    // A new size (or the first frame): all of it is new.
    try {
      _pixels.resize(rowBytes * rows);
    } catch (const std::bad_alloc&) {
      return false;  // the last frame stays as it was
    }
    if (pitch == rowBytes) {
      std::memcpy(_pixels.data(), rgba.data(), rowBytes * rows);
    } else {
      for (size_t y = 0; y < rows; ++y) std::memcpy(_pixels.data() + y * rowBytes, rgba.data() + y * pitch, rowBytes);
    }
    _changed = {0, 0, width, height};
  } else {
    // Only the pixels that differ are written, and where they lie is kept: a picture that
    // changes in part is then drawn again only in that part. A large frame is compared in
    // bands of rows side by side; each band finds its own rows' changed span, and the spans
    // are united once every band is done. The workers touch only their own rows of _pixels
    // while this thread holds the lock and waits for them, so no reader sees a half frame.
    const uint8_t* frame = rgba.data();
    uint8_t* pixels = _pixels.data();
    const base::ChangedBox box = base::changedBoxInBands(rows, base::minimumRowsPerPixelBand(rowBytes), [&](size_t y) {
      const uint8_t* from = frame + y * pitch;
      uint8_t* to = pixels + y * rowBytes;
      const auto [first, last] = differingPixels(from, to, rowBytes);
      if (first < last) std::memcpy(to + first, from + first, last - first);
      return std::pair{first, last};
    });
    if (!box.empty())
      _changed = unite(_changed, {static_cast<int32_t>(box.left / 4), static_cast<int32_t>(box.top),
                                  static_cast<int32_t>((box.right - box.left) / 4), static_cast<int32_t>(box.bottom - box.top)});
  }
  _info.width = width;
  _info.height = height;
  ++_info.serial;
  return true;
}

PixelTexture::Area PixelTexture::changedSinceRead() const {
  std::lock_guard lock(_mutex);
  return _changed;
}

void PixelTexture::readFrame(const std::function<bool(const uint8_t*, int32_t, int32_t, Area)>& read) {
  std::lock_guard lock(_mutex);
  if (_retired || _pixels.empty() || _info.width <= 0 || _info.height <= 0) return;
  if (read(_pixels.data(), _info.width, _info.height, _changed)) _changed = {};
}

PixelTexture::FrameInfo PixelTexture::frameInfo() const {
  std::lock_guard lock(_mutex);
  return _info;
}

void PixelTexture::withFrame(const std::function<void(const uint8_t*, int32_t, int32_t)>& read) const {
  std::lock_guard lock(_mutex);
  if (_retired || _pixels.empty() || _info.width <= 0 || _info.height <= 0) return;
  read(_pixels.data(), _info.width, _info.height);
}

std::vector<uint8_t> PixelTexture::pixelsCopy() const {
  std::lock_guard lock(_mutex);
  return _pixels;
}

void PixelTexture::retire() {
  std::lock_guard lock(_mutex);
  _retired = true;
  std::vector<uint8_t>().swap(_pixels);
}

namespace {

std::atomic<int64_t> nextTextureId{1};

// Retired textures whose output address the core may still hold. Each has dropped its
// pixels, so what stays is a few dozen bytes a texture.
void keepRetired(std::shared_ptr<PixelTexture> texture) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<PixelTexture>> retired;
  texture->retire();
  std::lock_guard lock(mutex);
  retired.push_back(std::move(texture));
}

}  // namespace

TextureRegistry::~TextureRegistry() {
  std::lock_guard lock(_mutex);
  for (auto& [id, texture] : _textures) keepRetired(std::move(texture));
  _textures.clear();
}

int64_t TextureRegistry::registerTexture() {
  const auto id = nextTextureId.fetch_add(1);
  std::lock_guard lock(_mutex);
  _textures.emplace(id, std::make_shared<PixelTexture>());
  return id;
}

bool TextureRegistry::unregisterTexture(int64_t id) {
  std::lock_guard lock(_mutex);
  auto it = _textures.find(id);
  if (it == _textures.end()) return false;
  keepRetired(std::move(it->second));
  _textures.erase(it);
  return true;
}

std::shared_ptr<PixelTexture> TextureRegistry::find(int64_t id) const {
  std::lock_guard lock(_mutex);
  auto it = _textures.find(id);
  return it == _textures.end() ? nullptr : it->second;
}

size_t TextureRegistry::sizeForTesting() const {
  std::lock_guard lock(_mutex);
  return _textures.size();
}

uintptr_t TextureRegistry::outputAddress(int64_t id) const {
  auto texture = find(id);
  return texture ? reinterpret_cast<uintptr_t>(texture->output()) : 0;
}

}  // namespace tarnwick::engine
