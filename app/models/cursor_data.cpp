/*
 * Turns a cursor picture into a CursorData and fits its pixels to a requested scale.
 * makeCursorData stores the RGBA source beside the BGRA pixels; checkUpdateScale later resamples
 * from that source, not from the last raster, so repeated scaling does not add up blur.
 * updateGetKey applies a scale first and then builds a name from the scale that was kept. The two
 * built-in cursors are painted, encoded as PNG and decoded again by PredefinedCursor, after which
 * they take the same way through makeCursorData.
 */
#include "app/models/cursor_data.h"
#include "app/models/model_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::app::models {

namespace {
using model_helpers::number;

// Format_ARGB32 keeps alpha unpremultiplied. Copying row by row gives tightly packed output
// without relying on the image's own line stride.
std::vector<uint8_t> bgraOf(const QImage& rgba) {
  const QImage argb = rgba.convertToFormat(QImage::Format_ARGB32);  // BGRA in memory on little-endian
  std::vector<uint8_t> out(static_cast<size_t>(argb.width()) * argb.height() * 4);
  const size_t row = static_cast<size_t>(argb.width()) * 4;
  for (int y = 0; y < argb.height(); ++y) std::memcpy(out.data() + y * row, argb.constScanLine(y), row);
  return out;
}

QImage imageOf(const CursorData& data) {
  // This image only wraps sourceRgba; copy() gives the result memory of its own, independent of
  // data.
  QImage image(data.sourceRgba.data(), data.width, data.height, data.width * 4, QImage::Format_RGBA8888);
  return image.copy();
}

std::string encodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// The built-in shapes, drawn once and kept as PNG like any shipped picture.
std::string defaultCursorPng() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x20, 0x20, 0x20, 0xE0), 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(16, 16), 11, 11);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x20, 0x20, 0xE0));
  p.drawEllipse(QPointF(16, 16), 3, 3);
  p.end();
  return encodePng(image);
}

std::string forbiddenCursorPng() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor red(0xD8, 0x1E, 0x06);
  QPainterPath arrow;
  arrow.moveTo(0, 0);
  arrow.lineTo(0, 16);
  arrow.lineTo(4, 12);
  arrow.lineTo(11, 11);
  arrow.closeSubpath();
  p.fillPath(arrow, red);
  p.setPen(QPen(red, 3));
  p.drawEllipse(QPointF(21, 21), 8, 8);
  // Half the stroke is 5.5 * sqrt(2), about 7.8 long, so it ends just inside the circle's radius
  // of 8.
  p.drawLine(QPointF(15.5, 26.5), QPointF(26.5, 15.5));
  p.end();
  // A palette picture, as the shipped one is.
  return encodePng(image.convertToFormat(QImage::Format_Indexed8));
}

}  // namespace

std::unique_ptr<CursorData> makeCursorData(const std::string& peerId, const std::string& key, const QImage& rgba,
                                           double hotx, double hoty) {
  auto data = std::make_unique<CursorData>();
  const QImage source = rgba.convertToFormat(QImage::Format_RGBA8888);
  data->peerId = peerId;
  data->id = key;
  data->width = data->rasterWidth = source.width();
  data->height = data->rasterHeight = source.height();
  data->sourceRgba.resize(static_cast<size_t>(source.width()) * source.height() * 4);
  const size_t row = static_cast<size_t>(source.width()) * 4;
  for (int y = 0; y < source.height(); ++y) std::memcpy(data->sourceRgba.data() + y * row, source.constScanLine(y), row);
  data->pixels = bgraOf(source);
  data->hotx = data->scaledHotx = hotx;
  data->hoty = data->scaledHoty = hoty;
  return data;
}

double checkUpdateScale(CursorData& data, double scale, const CursorLog& log) {
  // At least 1, so the divisions by side hold for an empty shape too.
  const int side = std::max({data.width, data.height, 1});
  // A usable scale is capped so that the larger side stays within the limit: 32x32 at 20 becomes
  // 512 / 32 = 16. Zero, negative, infinite or NaN falls back to the scale in use. Either way
  // result differs from scale, which counts as rejected below.
  double result = std::isfinite(scale) && scale > 0 ? std::min(scale, double(kMaxCursorRasterSide) / side) : data.scale;
  if (result != scale) {
    if (!data.rejectedScaleWarned && log)
      log("Cursor " + data.id + ": rejected scale " + number(scale) + " for " + std::to_string(data.width) + "x" +
          std::to_string(data.height) + "; using " + number(result) + " (maximum raster side " +
          std::to_string(kMaxCursorRasterSide) + ").");
    data.rejectedScaleWarned = true;
  } else {
    data.rejectedScaleWarned = false;
  }
  // Comes after the rejection test, so a raise to the minimum is not reported: 32x32 at 0.25
  // becomes 12 / 32 = 0.375. Exactly 1.0 is exempt, which leaves an 8x8 shape at its own size.
  if (result != 1.0) result = std::max(result, double(kMinCursorRasterSide) / side);
  // Compared as whole pixels: 32 at 1.3 (41.6) and at 1.31 (41.92) both give 42, so going from one
  // to the other resamples nothing but still stores the new scale.
  const int rw = static_cast<int>(std::ceil(data.width * result));
  const int rh = static_cast<int>(std::ceil(data.height * result));
  if (rw != data.rasterWidth || rh != data.rasterHeight) {
    // With no source to resample, the function leaves before scale, raster size and scaled hot
    // spot are written; those still describe the last raster.
    if (data.sourceRgba.empty()) {
      data.pixels.clear();
      return result;
    }
    const QImage scaled = imageOf(data).scaled(rw, rh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    data.pixels = bgraOf(scaled);
    data.rasterWidth = rw;
    data.rasterHeight = rh;
  }
  data.scale = result;
  // Follows the real raster ratio, since rounding up stretched the shape: hotx 16 of 32 at 1.3
  // gives 16 * 42 / 32 = 21, not 20.8.
  if (data.width > 0 && data.height > 0) {
    data.scaledHotx = data.hotx * data.rasterWidth / data.width;
    data.scaledHoty = data.hoty * data.rasterHeight / data.height;
  }
  return result;
}

std::string updateGetKey(CursorData& data, double scale, const CursorLog& log) {
  checkUpdateScale(data, scale, log);
  // At 1.3 the name of a 32x32 shape ends in _416000000_416000000_42_42; the long numbers keep 1.3
  // and 1.31 apart although their rasters are equally large.
  const double w = data.width * data.scale, h = data.height * data.scale;
  const auto fixed = [](double v) { return std::to_string(static_cast<long long>(std::llround(v * 10000000))); };
  const auto up = [](double v) { return std::to_string(static_cast<long long>(std::ceil(v))); };
  return data.peerId + "_" + data.id + "_" + fixed(w) + "_" + fixed(h) + "_" + up(w) + "_" + up(h);
}

PredefinedCursor::PredefinedCursor(std::string key, std::string png, std::function<QPointF(int, int)> hotspot)
    : key_(std::move(key)), png_(std::move(png)), hotspot_(std::move(hotspot)) {
  init();
}

void PredefinedCursor::init() {
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(png_));
  QImage decoded = QImage::fromData(bytes, "PNG");
  // On a failed decode image_ stays null and data_ empty, so data() returns null.
  if (decoded.isNull()) return;
  image_ = decoded.convertToFormat(QImage::Format_RGBA8888);
  const QPointF hot = hotspot_ ? hotspot_(image_.width(), image_.height()) : QPointF(0, 0);
  data_ = makeCursorData("", key_, image_, hot.x(), hot.y());
}

PredefinedCursor& PredefinedCursor::defaultCursor() {
  static PredefinedCursor cursor("-1", defaultCursorPng(), [](int w, int h) { return QPointF(w / 2.0, h / 2.0); });
  return cursor;
}

PredefinedCursor& PredefinedCursor::forbiddenCursor() {
  // The empty hotspot function makes init use (0, 0), the arrow's tip in the picture.
  static PredefinedCursor cursor("-2", forbiddenCursorPng(), {});
  return cursor;
}

}  // namespace tarnwick::app::models
