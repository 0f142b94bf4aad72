#include "app/models/image_model.h"

#include <cstring>

#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"

namespace tarnwick::app::models {

namespace {
std::string sessionIdOf(const std::weak_ptr<FFI>& parent) {
  auto p = parent.lock();
  return p ? p->sessionId() : std::string();
}
}  // namespace

ImageModel::ImageModel(std::weak_ptr<FFI> parent) : sessionId(sessionIdOf(parent)), parent_(std::move(parent)) {}

QCoro::Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> rgba) {
  std::weak_ptr<FFI> weak = parent_;
  try {
    co_await decodeAndUpdate(display, rgba);
  } catch (const std::exception& e) {
    if (auto p = weak.lock()) p->log(std::string("onRgba error: ") + e.what());
  }
  // The frame goes back to the core of the window, unless the window (and its binding) went
  // while the picture was being laid out.
  if (auto p = weak.lock(); p && p->core()) p->platform().nextRgba(sessionId, static_cast<uintptr_t>(display));
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, std::span<const uint8_t> rgba) {
  auto parent = parent_.lock();
  const std::string id = parent ? parent->id : std::string();
  int width = 0, height = 0;
  if (parent) {
    if (auto rect = parent->ffiModel().peerInfo->getDisplayRect(display)) {
      width = static_cast<int>(rect->width());
      height = static_cast<int>(rect->height());
    }
  }
  auto decoded = decode(rgba, width, height);
  parent.reset();
  // A frame that cannot be decoded leaves the shown picture as it is.
  if (!decoded) co_return;
  auto now = parent_.lock();
  if (now && now->id == id) co_await update(std::move(decoded));
}

std::optional<QImage> ImageModel::decode(std::span<const uint8_t> rgba, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (rgba.size() < bytes) return std::nullopt;
  QImage out;
  if (spare_ && spare_->width() == width && spare_->height() == height && spare_->isDetached()) {
    out = std::move(*spare_);
    spare_.reset();
  } else {
    spare_.reset();
    out = QImage(width, height, QImage::Format_RGBA8888);
    if (out.isNull()) return std::nullopt;
  }
  // The one copy of the frame's pixels on this side: from the core's buffer into the image.
  if (out.bytesPerLine() == width * 4) {
    std::memcpy(out.bits(), rgba.data(), bytes);
  } else {
    for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), rgba.data() + static_cast<size_t>(y) * width * 4, width * 4);
  }
  return out;
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
  // This model lives as long as its aggregate; keep that alive across the waits.
  auto keep = parent_.lock();
  if (!image_ && image) {
    // The first picture of the session (or the first after a reset) lays the view out first.
    if (keep) {
      co_await keep->canvasModel().updateViewStyle();
      co_await keep->canvasModel().updateScrollStyle();
      co_await keep->canvasModel().initializeEdgeScrollEdgeThickness();
      co_await keep->canvasModel().initializeCursorAndCanvas();
    }
  }
  if (image_ && image) spare_ = std::move(image_);
  if (!image) spare_.reset();
  image_ = std::move(image);
  if (image_) notifyListeners();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  notifyListeners();
}

void ImageModel::updateUserTextureRender() {
  auto p = parent_.lock();
  if (!p || !p->core()) return;
  const auto value = p->core()->mainGetUseTextureRender();
  const bool on = value && *value;
  if (on == useTextureRender_) return;
  useTextureRender_ = on;
  notifyListeners();
}

}  // namespace tarnwick::app::models
