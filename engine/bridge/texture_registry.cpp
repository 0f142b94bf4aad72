#include "engine/bridge/texture_registry.h"

#include <atomic>
#include <cstring>

namespace tarnwick::engine {

PixelTexture::PixelTexture() {
  _output.context = this;
  _output.present = &PixelTexture::present;
}

void PixelTexture::present(void* context, const uint8_t* rgba, int32_t width, int32_t height, int32_t stride) {
  if (!context || !rgba || width <= 0 || height <= 0) return;
  const auto rowBytes = static_cast<size_t>(width) * 4;
  const auto pitch = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
  if (pitch < rowBytes) return;
  const auto total = pitch * static_cast<size_t>(height - 1) + rowBytes;
  static_cast<PixelTexture*>(context)->update({rgba, total}, width, height, stride);
}

void PixelTexture::update(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t stride) {
  if (width <= 0 || height <= 0) return;
  const auto rowBytes = static_cast<size_t>(width) * 4;
  const auto pitch = stride > 0 ? static_cast<size_t>(stride) : rowBytes;
  const auto rows = static_cast<size_t>(height);
  if (pitch < rowBytes || rgba.size() < pitch * (rows - 1) + rowBytes) return;
  std::lock_guard lock(_mutex);
  if (_retired) return;
  _pixels.resize(rowBytes * rows);
  if (pitch == rowBytes) {
    std::memcpy(_pixels.data(), rgba.data(), rowBytes * rows);
  } else {
    for (size_t y = 0; y < rows; ++y) std::memcpy(_pixels.data() + y * rowBytes, rgba.data() + y * pitch, rowBytes);
  }
  _info.width = width;
  _info.height = height;
  ++_info.serial;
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
