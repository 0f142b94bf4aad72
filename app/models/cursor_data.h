#pragma once
// Cursor shapes at a scale for native registration, and the two built-in cursors.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "app/native/custom_cursor.h"

namespace tarnwick::app::models {

inline constexpr int kMaxCursorRasterSide = 512;
inline constexpr int kMinCursorRasterSide = 12;

using CursorLog = std::function<void(const std::string&)>;

// A shape made of RGBA bytes: BGRA pixels at scale 1 and the hot spot.
std::unique_ptr<CursorData> makeCursorData(const std::string& peerId, const std::string& key, const QImage& rgba,
                                           double hotx, double hoty);
// Limits and applies a requested scale (at most 512 on the larger side, at least 12 unless it is
// 1.0); a rejected scale keeps the current one and warns once until one is accepted. Without
// the source image a new raster drops the pixels, for the caller to restore.
double checkUpdateScale(CursorData& data, double scale, const CursorLog& log);
// peer id, key and the raster size at the scale, for naming the native cursor.
std::string updateGetKey(CursorData& data, double scale, const CursorLog& log);

class PredefinedCursor {
 public:
  // Key "-1": a dark ring with a dot, hot spot in its centre; shown when a shape has no image.
  static PredefinedCursor& defaultCursor();
  // Key "-2": a red slashed circle beside an arrow, hot spot (0, 0); shown where input is not allowed.
  static PredefinedCursor& forbiddenCursor();

  const std::string& key() const { return key_; }
  const QImage& image() const { return image_; }
  CursorData* data() { return data_.get(); }
  const std::string& pngBase64() const { return png_; }

 private:
  PredefinedCursor(std::string key, std::string png, std::function<QPointF(int, int)> hotspot);
  void init();
  std::string key_;
  std::string png_;
  std::function<QPointF(int, int)> hotspot_;
  QImage image_;
  std::unique_ptr<CursorData> data_;
};

}  // namespace tarnwick::app::models
