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
#include <QRect>

#include "app/common/change_notifier.h"

namespace tarnwick::app::models {

class FFI;

class ImageModel : public ChangeNotifier {
 public:
  explicit ImageModel(std::weak_ptr<FFI> parent);

  // The image the view draws; null until the first frame and after a reset.
  const QImage* image() const { return image_ ? &*image_ : nullptr; }
  // While the listeners hear of a frame written over the shown image of its size: the part
  // of the image it changed, in image pixels (empty when the frame was the same picture).
  // None for every other notice (a new image, another path), which may change all of it.
  const std::optional<QRect>& changedArea() const { return changedArea_; }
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
  void disposeImage() { image_.reset(); }
  void setUseTextureRender(bool value);
  void updateUserTextureRender();

 private:
  std::optional<QImage> decode(std::span<const uint8_t> rgba, int width, int height);
  // Writes a frame of the shown image's size over it, pixel rows only where they differ;
  // answers the part that changed.
  QRect refresh(std::span<const uint8_t> rgba);

  std::optional<QImage> image_;
  bool useTextureRender_ = false;
  std::weak_ptr<FFI> parent_;
  std::optional<QRect> changedArea_;
};

}  // namespace tarnwick::app::models
