#include "app/models/image_model.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_FRAME_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARNWICK_FRAME_AVX2 1
#endif

#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::sessionIdOf;

// The core's RGBA bytes into the image's opaque 0xffRRGGBB words: red and blue change places
// and the alpha byte is set, in the same pass as the copy.
#ifdef TARNWICK_FRAME_AVX2
// Eight pixels a step with one byte shuffle, on processors that have it; returns the pixels done.
__attribute__((target("avx2"))) size_t copyRgbaToRgb32Avx2(const uint8_t* from, uint8_t* to, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), _mm256_or_si256(_mm256_shuffle_epi8(p, order), opaque));
  }
  return i;
}
#endif

void copyRgbaToRgb32(const uint8_t* from, uint8_t* to, size_t pixels) {
  size_t i = 0;
#ifdef TARNWICK_FRAME_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = copyRgbaToRgb32Avx2(from, to, pixels);
#endif
#ifdef TARNWICK_FRAME_SSE2
  const __m128i green = _mm_set1_epi32(static_cast<int>(0x0000ff00u));
  const __m128i redBlue = _mm_set1_epi32(0x00ff00ff);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; i + 4 <= pixels; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
    const __m128i rb = _mm_and_si128(p, redBlue);
    const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), _mm_and_si128(swapped, redBlue)), opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), out);
  }
#endif
  for (; i < pixels; ++i) {
    const uint8_t* s = from + i * 4;
    const uint32_t word = 0xff000000u | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    std::memcpy(to + i * 4, &word, 4);
  }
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
    // The window's own opaque format, which the painter draws without converting a pixel.
    out = QImage(width, height, QImage::Format_RGB32);
    if (out.isNull()) return std::nullopt;
  }
  // The one copy of the frame's pixels on this side: from the core's buffer into the image.
  if (out.bytesPerLine() == width * 4) {
    copyRgbaToRgb32(rgba.data(), out.bits(), static_cast<size_t>(width) * height);
  } else {
    for (int y = 0; y < height; ++y)
      copyRgbaToRgb32(rgba.data() + static_cast<size_t>(y) * width * 4, out.scanLine(y), static_cast<size_t>(width));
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
