#pragma once
// The core's RGBA pixels into the 32-bit words the window's pixels and the session's images
// hold (0xAARRGGBB), in one pass.
#include <cstddef>
#include <cstdint>

namespace tarnwick::app::models {

// Opaque words: red and blue change places and the alpha byte is set. For frames, which the
// peer's screen makes opaque whatever their alpha bytes say.
void copyRgbaToRgb32(const uint8_t* from, uint8_t* to, size_t pixels);
// Premultiplied words, the value a raster paint of an RGBA image writes into a 32-bit opaque
// or premultiplied picture when it replaces what lies under it. For textures, whose alpha
// counts.
void copyRgbaToPremultiplied(const uint8_t* from, uint8_t* to, size_t pixels);

}  // namespace tarnwick::app::models
