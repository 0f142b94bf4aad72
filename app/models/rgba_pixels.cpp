#include "app/models/rgba_pixels.h"

#include <cstring>

#include <QRgb>

#include "app/models/pixel_simd.h"

namespace tarnwick::app::models {

namespace {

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

inline uint32_t premultipliedOf(const uint8_t* s) { return qPremultiply(qRgba(s[0], s[1], s[2], s[3])); }

#ifdef TARNWICK_FRAME_AVX2
// Eight pixels a step: an opaque step is only shuffled, any other is premultiplied pixel by
// pixel; returns the pixels done.
__attribute__((target("avx2"))) size_t copyRgbaToPremultipliedAvx2(const uint8_t* from, uint8_t* to, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, alpha), alpha)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), _mm256_shuffle_epi8(p, order));
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      const uint32_t word = premultipliedOf(from + k * 4);
      std::memcpy(to + k * 4, &word, 4);
    }
  }
  return i;
}
#endif

}  // namespace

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

void copyRgbaToPremultiplied(const uint8_t* from, uint8_t* to, size_t pixels) {
  size_t i = 0;
#ifdef TARNWICK_FRAME_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = copyRgbaToPremultipliedAvx2(from, to, pixels);
#endif
  for (; i < pixels; ++i) {
    const uint32_t word = premultipliedOf(from + i * 4);
    std::memcpy(to + i * 4, &word, 4);
  }
}

}  // namespace tarnwick::app::models
