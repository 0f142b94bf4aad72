#pragma once
// The view geometry of a session: the image's offset and scale in the view, its view and
// scroll styles and edge scrolling.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/common/change_notifier.h"

namespace tarnwick::app::models {

class FFI;

class CanvasModel : public ChangeNotifier {
 public:
  explicit CanvasModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  std::string id;  // peer id, set by the aggregate's start
  double x = 0;
  double y = 0;
  double scale = 1.0;

  // Back to the start values (offset 0, scale 1).
  void clear();
  // Re-reads the session's view style and lays the image out again.
  QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<void> updateScrollStyle();
  QCoro::Task<void> initializeEdgeScrollEdgeThickness();
  // For the view styles "original" and "custom": resets the scroll position and applies the
  // scroll style again after `delay`.
  QCoro::Task<void> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<std::string> viewStyle);
  // Puts back the cursor and canvas saved when the session last closed.
  QCoro::Task<void> initializeCursorAndCanvas();

 private:
  std::weak_ptr<FFI> parent_;
};

// Stores the view of a session that closes (the session UI option "canvas").
QCoro::Task<void> setCanvasConfig(FFI& ffi, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale);

}  // namespace tarnwick::app::models
