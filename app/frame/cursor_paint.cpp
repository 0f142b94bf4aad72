/*
 * Paints the peer's cursor image over the picture and repaints when the cursor, the canvas or the
 * zoom toggle changes. Each paint computes the placement afresh from the models, so no position is
 * stored here.
 */
#include "app/frame/cursor_paint.h"

#include <QPainter>

#include "app/frame/image_paint.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"

namespace tarnwick::app {

CursorPaint::CursorPaint(std::shared_ptr<models::FFI> ffi, std::shared_ptr<Reactive<bool>> zoomCursor, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), zoomCursor_(std::move(zoomCursor)) {
  setObjectName("cursor-paint");
  // Clicks and moves pass through to the widget below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (!ffi_) return;
  cursorListener_ = ffi_->cursorModel().addListener([this] { update(); });
  canvasListener_ = ffi_->canvasModel().addListener([this] { update(); });
  if (zoomCursor_) zoomListener_ = zoomCursor_->listen([this](const bool&) { update(); });
}

CursorPaint::~CursorPaint() {
  if (!ffi_) return;
  // The shared pointer has kept the models alive until now, so the listeners, which capture this
  // widget, can still be taken off.
  ffi_->cursorModel().removeListener(cursorListener_);
  ffi_->canvasModel().removeListener(canvasListener_);
  if (zoomCursor_) zoomCursor_->unlisten(zoomListener_);
}

std::optional<CursorPaint::Placement> CursorPaint::placement() const {
  if (!ffi_) return std::nullopt;
  auto& cursor = ffi_->cursorModel();
  auto& canvas = ffi_->canvasModel();
  double hx = cursor.hotx, hy = cursor.hoty;
  const QImage& fallback = models::PredefinedCursor::defaultCursor().image();
  const QImage* image = cursor.image();
  if (!image && !fallback.isNull()) {
    // The fallback image points with its centre: one of 32 by 32 gets the hot spot 16, 16.
    hx = fallback.width() / 2.0;
    hy = fallback.height() / 2.0;
  }
  double cx = canvas.x, cy = canvas.y;
  const double s = canvas.scale;
  const std::string& style = canvas.lastViewStyle.style;
  if (style == "original" && canvas.scrollStyle == models::ScrollStyle::scrollbar) {
    const auto& rect = ffi_->ffiModel().rect;
    if (!rect) {
      ffi_->log("unreachable! The displays rect is null.");
      return std::nullopt;
    }
    // In the scrollbar style a negative offset is replaced by the scroll position's: a width of
    // 2000 at scale 1 and scrollX 0.25 gives -500.
    if (cx < 0) cx = -(rect->width() * s) * canvas.scrollX;
    if (cy < 0) cy = -(rect->height() * s) * canvas.scrollY;
  }
  const double mx = cursor.x, my = cursor.y;
  const bool zoom = zoomCursor_ && zoomCursor_->get();
  // The first form is in unscaled units, the second in widget pixels. With mx 100, hx 10, cx 20
  // and s 2 they give 100 at scale 2 and 200 at scale 1.
  if (zoom || style == "original") return Placement{mx - hx + cx / s, my - hy + cy / s, s};
  return Placement{(mx - hx) * s + cx, (my - hy) * s + cy, 1};
}

void CursorPaint::paintEvent(QPaintEvent*) {
  const auto at = placement();
  if (!at) return;
  const QImage* image = ffi_->cursorModel().image();
  // This must be the same fallback that placement took the hot spot from.
  if (!image) image = &models::PredefinedCursor::defaultCursor().image();
  QPainter painter(this);
  ImagePainter(image, at->x, at->y, at->scale).paint(painter);
}

}  // namespace tarnwick::app
