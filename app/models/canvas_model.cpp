#include "app/models/canvas_model.h"

#include "app/models/ffi.h"
#include "app/native/corvexa_impl.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

void CanvasModel::clear() {
  x = 0;
  y = 0;
  scale = 1.0;
}

QCoro::Task<void> CanvasModel::updateViewStyle(bool) { co_return; }
QCoro::Task<void> CanvasModel::updateScrollStyle() { co_return; }
QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() { co_return; }
QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds, std::optional<std::string>) { co_return; }
QCoro::Task<void> CanvasModel::initializeCursorAndCanvas() { co_return; }

QCoro::Task<void> setCanvasConfig(FFI& ffi, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale) {
  auto* core = ffi.core();
  if (!core) co_return;
  base::Json view = base::Json::object();
  view["xCursor"] = xCursor;
  view["yCursor"] = yCursor;
  view["xCanvas"] = xCanvas;
  view["yCanvas"] = yCanvas;
  view["scale"] = scale;
  view["currentDisplay"] = currentDisplay;
  const std::string text = view.dump();
  const std::string sessionId = ffi.sessionId();
  co_await core->sessionSetUiOption(sessionId, "canvas", text);
}

}  // namespace tarnwick::app::models
