#pragma once
// A cursor image that the core keeps, as fetched by its cursor id.
#include <cstdint>
#include <vector>

namespace tarnwick::app {

struct CursorShape {
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> colors;  // RGBA, 4 bytes a pixel

  bool operator==(const CursorShape&) const = default;
};

}  // namespace tarnwick::app
