#pragma once
// Native mouse cursors made from remote cursor images: registered once per key, then reused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::app {

// A remote cursor image of a session, at the scale in use.
struct CursorData {
  std::string id;
  std::vector<uint8_t> image;  // PNG; empty once released after registration
  int32_t width = 0;
  int32_t height = 0;
  double hotx = 0;
  double hoty = 0;
};

// What the session's cursor model offers the cursor builder.
class CursorModelAccess {
 public:
  virtual ~CursorModelAccess() = default;
  // The native key of the data at this scale; brings the data's image, size and hot spot to it.
  virtual std::string nativeKey(CursorData& data, double scale) = 0;
  virtual bool isRegistered(const std::string& key) const = 0;
  // Asks the core for the cursor's pixels again (asynchronous).
  virtual void fetchPixelsAgain(const CursorData& data) = 0;
  // The key is registered and the data's pixels may be released.
  virtual void markRegistered(const std::string& key, CursorData& data) = 0;
  // The key is the cursor shown now (ignored for the cursor id "-2").
  virtual void markShown(const std::string& key) = 0;
  virtual std::optional<std::string> lastShownKey() const = 0;
};

// The custom-cursor plugin: image cursors under keys.
class CustomCursorPlugin {
 public:
  virtual ~CustomCursorPlugin() = default;
  virtual void registerCursor(const std::string& key, const std::vector<uint8_t>& png, int32_t width, int32_t height,
                              double hotx, double hoty) = 0;
};

struct DeferCursor {
  bool operator==(const DeferCursor&) const = default;
};
struct ImageCursor {
  std::string key;
  bool operator==(const ImageCursor&) const = default;
};
// Either the plugin's image cursor for a key, or the cursor of the view underneath.
using MouseCursor = std::variant<DeferCursor, ImageCursor>;

MouseCursor buildCursorOfCache(CursorModelAccess& model, CustomCursorPlugin& plugin, CursorData* data, double scale,
                               const std::function<void(const std::string&)>& debug = {});
MouseCursor _shownCursor(const CursorModelAccess& model);

}  // namespace tarnwick::app
