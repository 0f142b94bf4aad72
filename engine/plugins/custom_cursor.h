#pragma once
// Mouse cursors made from images, registered under keys and shown over the engine's
// view, one set per engine (window).
//
// Channel "tarnwick/custom_cursor":
//   "registerCursor" {"key": text, "buffer": bytes, "width", "height", "hotX", "hotY"}
//        -> null. The buffer holds BGRA pixels, four bytes a pixel, rows packed
//           (width × height × 4 bytes), or an encoded image (PNG). Sides are 1 to
//           kMaxCursorSide; the hot spot lies inside the image. A key registered again
//           is replaced.
//   "setCursor" {"key"}    -> null; fails "NO_SUCH_CURSOR" for a key never registered
//   "unsetCursor"          -> null; the view's own cursor again
//   "deleteCursor" {"key"} -> bool, whether it was registered; deleting the shown
//                             cursor unsets it
#include <cstddef>
#include <optional>
#include <string>

#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kCustomCursorPluginName = "CustomCursorPlugin";
inline constexpr const char* kCustomCursorPluginChannel = "tarnwick/custom_cursor";
inline constexpr int kMaxCursorSide = 512;
inline constexpr size_t kMaxCursorKey = 1024;
// Cursors one engine keeps at once; more fail with "CURSOR_CACHE_FULL".
inline constexpr size_t kMaxCursors = 4096;
}  // namespace tarnwick::engine::plugins

namespace tarnwick::engine {
class Engine;
namespace plugins {
// The key of the cursor shown over the engine's view, if any.
std::optional<std::string> shownCursorKeyForTesting(Engine& engine);
size_t registeredCursorCountForTesting(Engine& engine);
}  // namespace plugins
}  // namespace tarnwick::engine

extern "C" UI_ENGINE_EXPORT void RegisterCustomCursorPlugin(UiEnginePluginRegistrarRef registrar);
