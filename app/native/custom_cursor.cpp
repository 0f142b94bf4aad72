/*
 * Turns a cursor shape into the native cursor to show, registering it with the plugin when its key
 * is new and reusing that registration afterwards. Without a shape, or with its pixels released,
 * it falls back on the cursor last shown.
 */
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
  // Comes before the raster fields are read, since it brings pixels, size and hot spot to this
  // scale.
  const auto key = model.nativeKey(*data, scale);
  if (!model.isRegistered(key)) {
    if (data->pixels.empty()) {
      // Released after an earlier registration: the shown cursor stays until the pixels are back.
      model.restorePixelsOf(data->id);
      return _shownCursor(model);
    }
    if (debug)
      debug("Register custom cursor with key " + key + " (" + number(data->scaledHotx) + "," + number(data->scaledHoty) + ")");
    plugin.registerCursor(key, data->pixels, data->rasterWidth, data->rasterHeight, data->scaledHotx, data->scaledHoty);
    model.addKey(key);
    // Follows registerCursor because the model may release the pixels here.
    model.registered(*data);
  }
  model.shown(*data, key);
  return ImageCursor{key};
}

}  // namespace tarnwick::app
