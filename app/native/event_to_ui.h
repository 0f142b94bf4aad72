#pragma once
// One item of a session's stream: an event text, a frame notice, a texture notice or a cursor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::app {

struct EventToUI {
  struct Event {
    std::string field0;  // one session event as JSON object text, or "close"
    bool operator==(const Event&) const = default;
  };
  struct Rgba {
    int64_t field0 = 0;  // display whose RGBA frame is ready
    bool operator==(const Rgba&) const = default;
  };
  struct Texture {
    int64_t field0 = 0;   // display
    bool field1 = false;  // true: GPU texture; false: pixel-buffer texture
    bool operator==(const Texture&) const = default;
  };
  struct Cursor {
    std::string id;
    int64_t hotx = 0;
    int64_t hoty = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> colors;  // RGBA, 4 bytes a pixel
    bool operator==(const Cursor&) const = default;
  };

  std::variant<Event, Rgba, Texture, Cursor> value;

  bool operator==(const EventToUI&) const = default;
  // "EventToUI.rgba(field0: 1)" and the like, as the diagnostics print them.
  std::string toString() const;
  size_t hash() const;
};

}  // namespace tarnwick::app

template <>
struct std::hash<tarnwick::app::EventToUI> {
  size_t operator()(const tarnwick::app::EventToUI& e) const noexcept { return e.hash(); }
};
