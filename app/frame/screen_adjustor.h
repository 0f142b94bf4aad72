#pragma once
// Fits a remote-desktop window to the remote display at the current canvas scale, kept inside
// the work area of the window's screen; the display menu offers it as "Adjust Window".
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QSizeF>

#include "app/native/lifetime.h"

class QWidget;

namespace tarnwick::app {

class ShellContext;
namespace models {
class FFI;
}

// The screen that holds the window, in physical pixels.
struct AdjustorScreen {
  QRectF frame;
  QRectF visibleFrame;  // the work area
  double scaleFactor = 1;
};

class ScreenAdjustor {
 public:
  static constexpr double kMinimumSide = 300;

  ScreenAdjustor(std::shared_ptr<models::FFI> ffi, std::function<void()> exitFullscreen);
  ~ScreenAdjustor();

  // The menu section: an "Adjust Window" entry and a divider once a fit is possible; empty
  // until then and when none is.
  QWidget* adjustWindow(ShellContext& ctx, QWidget* context);
  // The view is `context`'s window view, or the window's own view without one.
  QCoro::Task<bool> isWindowCanBeAdjusted(QWidget* context);
  QCoro::Task<void> doAdjustWindow(QWidget* context);
  // None when the query fails.
  QCoro::Task<std::optional<bool>> isWindowMaximized();
  QCoro::Task<void> updateScreen();
  const std::optional<AdjustorScreen>& currentScreen() const { return screen_; }
  // The frame (left, top, width, height in physical pixels) that fits the displays, or none.
  QCoro::Task<std::optional<QRectF>> _getAdjustedWindowFrame(QSizeF viewSize, bool forMenu);

 private:
  QWidget* viewOf(QWidget* context) const;

  std::shared_ptr<models::FFI> ffi_;
  std::function<void()> exitFullscreen_;
  std::optional<AdjustorScreen> screen_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
