#pragma once
// The picture of a session on the image path: each frame notice's pixels, read in place from
// the core's buffer, become the image the image view draws; the flag that tells the view which
// path to paint; the callbacks run at the session's first frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>

#include "app/common/change_notifier.h"

namespace tarnwick::app::models {

class FFI;

class ImageModel : public ChangeNotifier {
 public:
  explicit ImageModel(std::weak_ptr<FFI> parent);

  // The image the view draws; null until the first frame and after a reset.
  const QImage* image() const { return image_ ? &*image_ : nullptr; }
  const std::string sessionId;
  bool useTextureRender() const { return useTextureRender_; }
  // Called with the peer id at the session's first frame, in order.
  std::vector<std::function<void(const std::string& peerId)>> callbacksOnFirstImage;
  void addCallbackOnFirstImage(std::function<void(const std::string&)> cb) { callbacksOnFirstImage.push_back(std::move(cb)); }

  // Decodes and shows one frame, then hands the frame back to the core whatever happened.
  QCoro::Task<void> onRgba(int display, std::span<const uint8_t> rgba);
  // The decoding step of onRgba.
  QCoro::Task<void> decodeAndUpdate(int display, std::span<const uint8_t> rgba);
  // Shows the image (none: the shown one goes and nobody is told).
  QCoro::Task<void> update(std::optional<QImage> image);
  void disposeImage() {
    image_.reset();
    spare_.reset();
  }
  void setUseTextureRender(bool value);
  void updateUserTextureRender();

 private:
  std::optional<QImage> decode(std::span<const uint8_t> rgba, int width, int height);

  std::optional<QImage> image_;
  bool useTextureRender_ = false;
  std::weak_ptr<FFI> parent_;
  // The buffer of the image shown before the current one, written again by the next frame of
  // the same size so that a frame costs one copy of its pixels and no allocation.
  std::optional<QImage> spare_;
};

}  // namespace tarnwick::app::models
