#pragma once
// Native mouse cursors made from remote cursor shapes: registered once per key and scale,
// then reused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::app {

// One cursor shape of a session, ready for native registration at some scale.
struct CursorData {
  std::string peerId;
  std::string id;  // the cursor key
  // The shape as it came, 8-bit RGBA at scale 1; empty once released.
  std::vector<uint8_t> sourceRgba;
  double scale = 1.0;
  // The raster at the current scale, BGRA, four bytes a pixel; empty once released.
  std::vector<uint8_t> pixels;
  double hotx = 0;
  double hoty = 0;
  double scaledHotx = 0;
  double scaledHoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rasterWidth = 0;
  int32_t rasterHeight = 0;
  bool rejectedScaleWarned = false;

  void releasePixels() {
    sourceRgba.clear();
    sourceRgba.shrink_to_fit();
    pixels.clear();
    pixels.shrink_to_fit();
  }
};

// What the session's cursor model offers the cursor builder.
class CursorModelAccess {
 public:
  virtual ~CursorModelAccess() = default;
  // The native name of the data at this scale; brings the data's raster and hot spot to it.
  virtual std::string nativeKey(CursorData& data, double scale) = 0;
  virtual bool isRegistered(const std::string& nativeName) const = 0;
  virtual void addKey(const std::string& nativeName) = 0;
  // The data's native cursor is registered: its pixels may go.
  virtual void registered(CursorData& data) = 0;
  // The native cursor shown now (never recorded for the cursor key "-2").
  virtual void shown(const CursorData& data, const std::string& nativeName) = 0;
  // Asks the core for the shape's pixels again (asynchronous).
  virtual void restorePixelsOf(const std::string& key) = 0;
  virtual std::optional<std::string> lastShownKey() const = 0;
};

// The custom-cursor plugin: image cursors under names.
class CustomCursorPlugin {
 public:
  virtual ~CustomCursorPlugin() = default;
  virtual void registerCursor(const std::string& name, const std::vector<uint8_t>& bgra, int32_t width, int32_t height,
                              double hotx, double hoty) = 0;
  virtual void deleteCursor(const std::string& name) = 0;
  // Shows the cursor registered under the name over the window's view.
  virtual void showCursor(const std::string& name) = 0;
};

struct DeferCursor {
  bool operator==(const DeferCursor&) const = default;
};
struct ImageCursor {
  std::string key;
  bool operator==(const ImageCursor&) const = default;
};
// Either the plugin's image cursor for a name, or the cursor of the view underneath.
using MouseCursor = std::variant<DeferCursor, ImageCursor>;

MouseCursor buildCursorOfCache(CursorModelAccess& model, CustomCursorPlugin& plugin, CursorData* data, double scale,
                               const std::function<void(const std::string&)>& debug = {});
MouseCursor _shownCursor(const CursorModelAccess& model);

}  // namespace tarnwick::app
