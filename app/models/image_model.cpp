#include "app/models/image_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/pixels/pixel_bands.h"
#include "app/models/pixel_simd.h"

#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/model_helpers.h"
#include "app/models/rgba_pixels.h"

namespace tarnwick::app::models {

namespace {
using base::changedBoxInBands;
using base::forEachPixelBand;
using base::minimumRowsPerPixelBand;
using model_helpers::sessionIdOf;

#ifdef TARNWICK_FRAME_AVX2
// The same into two places at once, the frame read once. With `stream`, `also` is written past
// the caches (from its first 32-byte boundary on): a picture's worth of pixels is read again
// only at the next frame, by when it would have left them anyway; the caller fences.
__attribute__((target("avx2"))) size_t copyRgbaToRgb32TwiceAvx2(const uint8_t* from, uint8_t* to, uint8_t* also, size_t pixels,
                                                                bool stream) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  size_t i = 0;
  const auto misaligned = [](const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 31) != 0; };
  if (stream && (reinterpret_cast<uintptr_t>(also) & 3) == 0) {
    for (; i < pixels && misaligned(also + i * 4); ++i) {
      const uint8_t* s = from + i * 4;
      const uint32_t word = 0xff000000u | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
      std::memcpy(to + i * 4, &word, 4);
      std::memcpy(also + i * 4, &word, 4);
    }
    for (; i + 8 <= pixels; i += 8) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
      const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(p, order), opaque);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), out);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(also + i * 4), out);
    }
    return i;
  }
  for (; i + 8 <= pixels; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
    const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(p, order), opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(also + i * 4), out);
  }
  return i;
}
#endif

void copyRgbaToRgb32Twice(const uint8_t* from, uint8_t* to, uint8_t* also, size_t pixels, bool stream) {
  size_t i = 0;
#ifdef TARNWICK_FRAME_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = copyRgbaToRgb32TwiceAvx2(from, to, also, pixels, stream);
#else
  (void)stream;
#endif
  if (i == pixels) return;
  copyRgbaToRgb32(from + i * 4, to + i * 4, pixels - i);
  std::memcpy(also + i * 4, to + i * 4, (pixels - i) * 4);
}

// A pixel of the core's frame as the image stores it.
inline uint32_t rgb32Of(const uint8_t* s) { return 0xff000000u | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2]; }

// The pixels [first, last) of a row that a frame changed; first == last when none did.
struct RowChange {
  size_t first = 0, last = 0;
};

// Where a row of the frame differs from the same row of the image: from each end in blocks
// of `block` pixels while `same` finds a block unchanged, then pixel by pixel.
#define TARNWICK_FIND_ROW_CHANGE(block, same)                                                       \
  size_t first = 0;                                                                                \
  while (first + (block) <= width && same(from + first * 4, to + first)) first += (block);         \
  while (first < width && rgb32Of(from + first * 4) == to[first]) ++first;                         \
  if (first == width) return {width, width};                                                       \
  size_t last = width;                                                                             \
  while (last >= first + (block) && same(from + (last - (block)) * 4, to + last - (block))) last -= (block); \
  while (last > first && rgb32Of(from + (last - 1) * 4) == to[last - 1]) --last;                   \
  return {first, last};

#ifdef TARNWICK_FRAME_AVX2
__attribute__((target("avx2"))) inline bool sameBlockAvx2(const uint8_t* from, const uint32_t* to) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  const __m256i frame = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), order), opaque);
  const __m256i shown = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(frame, shown)) == -1;
}

// Four blocks (32 pixels) with one branch: a row that did not change is read at the speed of
// its loads, not of one test and jump per eight pixels.
__attribute__((target("avx2"))) inline bool sameWideBlockAvx2(const uint8_t* from, const uint32_t* to) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  __m256i any = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const __m256i frame =
        _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k * 32)), order), opaque);
    any = _mm256_or_si256(any, _mm256_xor_si256(frame, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + k * 8))));
  }
  return _mm256_testz_si256(any, any) != 0;
}

__attribute__((target("avx2"))) RowChange findRowChangeAvx2(const uint8_t* from, const uint32_t* to, size_t width) {
  size_t first = 0;
  while (first + 32 <= width && sameWideBlockAvx2(from + first * 4, to + first)) first += 32;
  while (first + 8 <= width && sameBlockAvx2(from + first * 4, to + first)) first += 8;
  while (first < width && rgb32Of(from + first * 4) == to[first]) ++first;
  if (first == width) return {width, width};
  size_t last = width;
  while (last >= first + 32 && sameWideBlockAvx2(from + (last - 32) * 4, to + last - 32)) last -= 32;
  while (last >= first + 8 && sameBlockAvx2(from + (last - 8) * 4, to + last - 8)) last -= 8;
  while (last > first && rgb32Of(from + (last - 1) * 4) == to[last - 1]) --last;
  return {first, last};
}
#endif

#ifdef TARNWICK_FRAME_SSE2
inline bool sameBlockSse2(const uint8_t* from, const uint32_t* to) {
  const __m128i green = _mm_set1_epi32(static_cast<int>(0x0000ff00u));
  const __m128i redBlue = _mm_set1_epi32(0x00ff00ff);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i rb = _mm_and_si128(p, redBlue);
  const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
  const __m128i frame = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), _mm_and_si128(swapped, redBlue)), opaque);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(frame, _mm_loadu_si128(reinterpret_cast<const __m128i*>(to)))) == 0xffff;
}
#endif

RowChange findRowChangePortable(const uint8_t* from, const uint32_t* to, size_t width) {
#ifdef TARNWICK_FRAME_SSE2
  TARNWICK_FIND_ROW_CHANGE(4, sameBlockSse2)
#else
  auto same = [](const uint8_t* f, const uint32_t* t) { return rgb32Of(f) == *t; };
  TARNWICK_FIND_ROW_CHANGE(1, same)
#endif
}
#undef TARNWICK_FIND_ROW_CHANGE

RowChange findRowChangeOf(const uint8_t* from, const uint32_t* to, size_t width) {
#ifdef TARNWICK_FRAME_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return findRowChangeAvx2(from, to, width);
#endif
  return findRowChangePortable(from, to, width);
}

}  // namespace

ImageModel::ImageModel(LifetimePtr<FFI> parent) : sessionId(sessionIdOf(parent)), parent_(std::move(parent)) {}

QCoro::Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> rgba) {
  LifetimePtr<FFI> weak = parent_;
  try {
    co_await decodeAndUpdate(display, rgba);
  } catch (const std::exception& e) {
    if (auto p = weak.get()) p->log(std::string("onRgba error: ") + e.what());
  }
  // The frame goes back to the core of the window, unless the window (and its binding) went
  // while the picture was being laid out.
  if (auto p = weak.get(); p && p->core()) p->platform().nextRgba(sessionId, static_cast<uintptr_t>(display));
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, std::span<const uint8_t> rgba) {
  auto parent = parent_.get();
  const std::string id = parent ? parent->id : std::string();
  int width = 0, height = 0;
  if (parent) {
    if (auto rect = parent->ffiModel().peerInfo->getDisplayRect(display)) {
      width = static_cast<int>(rect->width());
      height = static_cast<int>(rect->height());
    }
  }
  if (width > 0 && height > 0 && image_ && image_->width() == width && image_->height() == height &&
      image_->format() == QImage::Format_RGB32 && rgba.size() >= static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    // A frame of the shown size is written over the shown image, and only the part that
    // changed is painted again. While the listeners hear of it the frame stays lent, so that
    // a paint of that part at once takes its pixels from the core's buffer, written into the
    // image on the way; what no paint took is written after. The frame goes back to the core
    // only once nothing can read it any more.
    changedArea_ = compare(rgba);
    lent_ = rgba;
    lentSize_ = image_->size();
    pending_ = QRegion(*changedArea_);
    struct Done {
      ImageModel& model;
      ~Done() {
        model.writePending();
        model.lent_ = {};
        model.changedArea_.reset();
      }
    } done{*this};
    notifyListeners();
    co_return;
  }
  auto decoded = decode(rgba, width, height);
  parent = nullptr;
  // A frame that cannot be decoded leaves the shown picture as it is.
  if (!decoded) co_return;
  auto now = parent_.get();
  if (now && now->id == id) co_await update(std::move(decoded));
}

std::optional<QImage> ImageModel::decode(std::span<const uint8_t> rgba, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (rgba.size() < bytes) return std::nullopt;
  // The window's own opaque format, which the painter draws without converting a pixel.
  QImage out(width, height, QImage::Format_RGB32);
  if (out.isNull()) return std::nullopt;
  // The one copy of the frame's pixels on this side: from the core's buffer into the image.
  if (out.bytesPerLine() == width * 4) {
    copyRgbaToRgb32(rgba.data(), out.bits(), static_cast<size_t>(width) * height);
  } else {
    for (int y = 0; y < height; ++y)
      copyRgbaToRgb32(rgba.data() + static_cast<size_t>(y) * width * 4, out.scanLine(y), static_cast<size_t>(width));
  }
  return out;
}

QRect ImageModel::compare(std::span<const uint8_t> rgba) {
  const QImage& image = *image_;
  const auto width = static_cast<size_t>(image.width());
  const auto height = static_cast<size_t>(image.height());
  const uchar* bits = image.constBits();
  const auto stride = static_cast<size_t>(image.bytesPerLine());
  rows_.assign(height, {width, width});
  const base::ChangedBox box = changedBoxInBands(height, minimumRowsPerPixelBand(width * 4), [&](size_t y) {
    const RowChange change = findRowChangeOf(rgba.data() + y * width * 4, reinterpret_cast<const uint32_t*>(bits + y * stride), width);
    if (change.first != change.last) rows_[y] = {change.first, change.last};
    return std::pair{change.first, change.last};
  });
  if (box.empty()) return QRect();
  return QRect(static_cast<int>(box.left), static_cast<int>(box.top), static_cast<int>(box.right - box.left),
               static_cast<int>(box.bottom - box.top));
}

const QImage* ImageModel::image() const {
  if (!image_) return nullptr;
  // Whoever reads the picture while a frame is heard of sees all of that frame.
  if (!pending_.isEmpty()) const_cast<ImageModel*>(this)->writePending();
  return &*image_;
}

void ImageModel::writePending() {
  if (pending_.isEmpty() || lent_.empty() || !image_ || image_->size() != lentSize_) {
    pending_ = QRegion();
    return;
  }
  QImage& image = *image_;
  const auto width = static_cast<size_t>(image.width());
  // Detached first: someone else may hold this picture.
  uint8_t* bits = image.bits();
  const auto stride = static_cast<size_t>(image.bytesPerLine());
  for (const QRect& r : pending_) {
    const auto left = static_cast<size_t>(r.left()), right = static_cast<size_t>(r.right()) + 1;
    const auto top = static_cast<size_t>(r.top());
    forEachPixelBand(static_cast<size_t>(r.height()), minimumRowsPerPixelBand((right - left) * 4), [&](size_t, size_t first, size_t last) {
      for (size_t y = top + first; y < top + last; ++y) {
        const auto [changedFirst, changedLast] = rows_[y];
        const size_t from = std::max(changedFirst, left), to = std::min(changedLast, right);
        if (from >= to) continue;
        copyRgbaToRgb32(lent_.data() + (y * width + from) * 4, bits + y * stride + from * 4, to - from);
      }
    });
  }
  pending_ = QRegion();
}

bool ImageModel::writeLentFrame(const QRect& area, uint8_t* to, qsizetype stride) {
  if (lent_.empty() || !image_ || image_->size() != lentSize_) return false;
  QImage& image = *image_;
  if (area.isEmpty()) return true;
  if (!image.rect().contains(area)) return false;
  const auto width = static_cast<size_t>(image.width());
  uint8_t* bits = image.bits();
  const auto imageStride = static_cast<size_t>(image.bytesPerLine());
  const auto pixels = static_cast<size_t>(area.width());
  // A megabyte and more (most of a new picture) goes into the image past the caches.
  const bool stream = pixels * static_cast<size_t>(area.height()) * 4 >= (size_t{1} << 20);
  // Rows outside the changed ones get the pixels they hold already: the frame is the truth
  // wherever it is written from.
  const auto left = static_cast<size_t>(area.left()), top = static_cast<size_t>(area.top());
  forEachPixelBand(static_cast<size_t>(area.height()), minimumRowsPerPixelBand(pixels * 4), [&](size_t, size_t first, size_t last) {
    for (size_t y = first; y < last; ++y) {
      const size_t row = top + y;
      copyRgbaToRgb32Twice(lent_.data() + (row * width + left) * 4, to + static_cast<qsizetype>(y) * stride,
                           bits + row * imageStride + left * 4, pixels, stream);
    }
#ifdef TARNWICK_FRAME_AVX2
    // Each band's streamed writes are done before the band is.
    if (stream) _mm_sfence();
#endif
  });
  pending_ -= area;
  return true;
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
  // This model lives as long as its aggregate; keep that alive across the waits.
  auto* parent = parent_.get();
  std::shared_ptr<FFI> keep = parent ? parent->shared_from_this() : nullptr;
  if (!image_ && image) {
    // The first picture of the session (or the first after a reset) lays the view out first.
    if (keep) {
      co_await keep->canvasModel().updateViewStyle();
      co_await keep->canvasModel().updateScrollStyle();
      co_await keep->canvasModel().initializeEdgeScrollEdgeThickness();
      co_await keep->canvasModel().initializeCursorAndCanvas();
    }
  }
  // A picture replaced while a frame is heard of no longer takes that frame.
  lent_ = {};
  pending_ = QRegion();
  image_ = std::move(image);
  if (image_) notifyListeners();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  notifyListeners();
}

void ImageModel::updateUserTextureRender() {
  auto p = parent_.get();
  if (!p || !p->core()) return;
  const auto value = p->core()->mainGetUseTextureRender();
  const bool on = value && *value;
  if (on == useTextureRender_) return;
  useTextureRender_ = on;
  notifyListeners();
}

}  // namespace tarnwick::app::models
