#include "app/native/custom_cursor.h"

#include <sstream>

namespace tarnwick::app {

namespace {

std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

MouseCursor _shownCursor(const CursorModelAccess& model) {
  if (auto key = model.lastShownKey()) return ImageCursor{*key};
  return DeferCursor{};
}

MouseCursor buildCursorOfCache(CursorModelAccess& model, CustomCursorPlugin& plugin, CursorData* data, double scale,
                               const std::function<void(const std::string&)>& debug) {
  if (!data) return _shownCursor(model);
  const auto key = model.nativeKey(*data, scale);
  if (!model.isRegistered(key)) {
    if (data->image.empty()) {
      // Released after an earlier registration: the shown cursor stays until the pixels are back.
      model.fetchPixelsAgain(*data);
      return _shownCursor(model);
    }
    if (debug) debug("Register custom cursor with key " + key + " (" + number(data->hotx) + "," + number(data->hoty) + ")");
    plugin.registerCursor(key, data->image, data->width, data->height, data->hotx, data->hoty);
    model.markRegistered(key, *data);
  }
  model.markShown(key);
  return ImageCursor{key};
}

}  // namespace tarnwick::app
