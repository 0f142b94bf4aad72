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
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QRect>
#include <QRegion>

#include "app/shell/change_notifier.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

class ImageModel : public ChangeNotifier {
 public:
  explicit ImageModel(LifetimePtr<FFI> parent);

  // The image the view draws; null until the first frame and after a reset. While the
  // listeners hear of a frame, the part of it that no paint took yet is written first.
  const QImage* image() const;
  // The size of that image (empty without one) and whether it is opaque, its pixels untouched.
  QSize imageSize() const { return image_ ? image_->size() : QSize(); }
  bool imageIsOpaque() const { return image_ && !image_->hasAlphaChannel(); }
  // While the listeners hear of a frame written over the shown image of its size: the part
  // of the image it changed, in image pixels (empty when the frame was the same picture).
  // None for every other notice (a new image, another path), which may change all of it.
  const std::optional<QRect>& changedArea() const { return changedArea_; }
  // While the listeners hear of a frame written over the shown image of its size, and only
  // then: writes the frame's pixels of `imageArea` (in image pixels, inside the image) at `to`
  // (the first pixel of a 32-bit opaque image with `stride` bytes a row) and into the shown
  // image in the same pass, straight from the core's buffer. False when there is no such
  // frame (the image is then current) or the area is not inside the image.
  bool writeLentFrame(const QRect& imageArea, uint8_t* to, qsizetype stride);
  bool hasLentFrame() const { return !lent_.empty(); }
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
    lent_ = {};
    pending_ = QRegion();
    image_.reset();
  }
  void setUseTextureRender(bool value);
  void updateUserTextureRender();

 private:
  std::optional<QImage> decode(std::span<const uint8_t> rgba, int width, int height);
  // Where a frame of the shown image's size differs from it, row by row (kept in rows_);
  // answers the part that changed.
  QRect compare(std::span<const uint8_t> rgba);
  // Writes the rows' changed pixels of the lent frame that no paint took yet into the image.
  void writePending();

  std::optional<QImage> image_;
  bool useTextureRender_ = false;
  LifetimePtr<FFI> parent_;
  std::optional<QRect> changedArea_;
  // The frame the core lends while the listeners hear of it, the pixels of each row that
  // differ from the image, and the part of the image not yet brought up to the frame.
  std::span<const uint8_t> lent_;
  QSize lentSize_;
  std::vector<std::pair<size_t, size_t>> rows_;  // [first, last) pixels of each row
  QRegion pending_;
};

}  // namespace tarnwick::app::models
