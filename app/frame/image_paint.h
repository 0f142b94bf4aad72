#pragma once
// The picture of one session: the frame image or the per-display textures, placed where the
// canvas puts them, either moved by the canvas's offsets or inside cross scroll views, with
// the local pointer's cursor over it chosen from the session's state. The camera view uses a
// reduced form without a cursor of its own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/native/lifetime.h"
#include "engine/bridge/texture_registry.h"

class QPainter;
class QScrollBar;

namespace tarnwick::app {

namespace models {
class FFI;
}

// Draws one image at (x, y) in coordinates scaled by `scale`; filtering follows the scale.
class ImagePainter {
 public:
  enum class Filter { none, medium, high };
  ImagePainter(const QImage* image, double x, double y, double scale) : image_(image), x_(x), y_(y), scale_(scale) {}
  // None within 0.001 of 1, high above 10, medium otherwise.
  static Filter filterFor(double scale);
  // Nothing without an image or with an offset that is not a number.
  void paint(QPainter& painter) const;
  bool shouldRepaint(const ImagePainter* old) const { return old != this; }

 private:
  const QImage* image_;
  double x_, y_, scale_;
};

struct ImagePaintParams {
  std::shared_ptr<models::FFI> ffi;
  // The peer's zoom-cursor toggle; none reads as off.
  std::shared_ptr<Reactive<bool>> zoomCursor;
  // True while the local pointer is over the picture; the page keeps it. None: made here and
  // kept by the view's own enter and leave.
  std::shared_ptr<Reactive<bool>> cursorOverImage;
  // The peer's keyboard-enabled state; none reads as enabled.
  std::shared_ptr<Reactive<bool>> keyboardEnabled;
  // The peer's remote-cursor-moved state; none reads as false.
  std::shared_ptr<Reactive<bool>> remoteCursorMoved;
  // Wraps the painted element in the session's input regions and returns the wrapper, which
  // must lay the element over its whole area. Called once; none shows the element as it is.
  std::function<QWidget*(QWidget* painted)> listenerBuilder;
  // The camera view's form: no Linux size correction, no display tracking, no cursor.
  bool cameraView = false;
};

class CrossScrollbars;

class ImagePaint final : public QWidget {
 public:
  enum class Layout { scrollAuto, scrollbar };
  // The cursor over the picture: the view's own (none), hidden, the remote cursor, forbidden.
  enum class CursorChoice { none, hidden, custom, forbidden };

  explicit ImagePaint(ImagePaintParams params, QWidget* parent = nullptr);
  ~ImagePaint() override;

  Layout layout() const { return layout_; }
  bool usesTextures() const;
  CursorChoice cursorChoice() const { return cursorChoice_; }
  // The scale the cursor image is drawn at; 1 for the camera view.
  double cursorScale() const;
  // The scale of the display under the pointer (Linux peers showing all displays), at least 1.
  double trackedDisplayScale() const { return trackedDisplayScale_.get(); }
  const std::shared_ptr<Reactive<bool>>& cursorOverImage() const { return params_.cursorOverImage; }
  // The element that paints the picture, inside the input wrapper.
  QWidget* paintedElement() const;
  CrossScrollbars* crossScrollbars() const { return scrollbars_; }
  // Where a display's texture lies in the painted element: left, top, width, height.
  std::vector<QRectF> textureRectsForTesting() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ImagePaintSurface;
  void rebuild();
  void updateCursor();
  // Gives the window's view back its own cursor.
  void unsetViewCursor();
  void paintSurface(QPainter& painter, QSize area);
  // Where the picture writes every pixel of the painted element, so that nothing need be painted
  // under it: the frame image's opaque pixels, or the one display's texture once it has a
  // frame; empty when there is no such place (no image, an image with alpha, several textures).
  QRect opaquePictureRect() const;
  // The painted element's pixels that show the given pixels of the frame image.
  QRect surfaceAreaOf(const QRect& imageArea) const;
  void paintTextures(QPainter& painter, QPointF offset, double scale);
  // Each shown display's place in the painted element and its texture (none while it has none).
  struct ShownTexture {
    QRectF target;
    std::shared_ptr<engine::PixelTexture> texture;
  };
  std::vector<ShownTexture> shownTextures(QPointF offset, double scale);
  // The painted element's pixels that show the given part of a texture placed at `target`.
  QRect textureAreaOf(const QRectF& target, QSize frame, const engine::PixelTexture::Area& changed) const;
  // What the textures' frames changed since they were last drawn, in the painted element.
  QRegion changedTextureRegion();
  // Writes a texture shown at its own size straight into the window's pixels where this paint
  // may draw; false where it cannot (another paint device, format, pixel ratio, transformation,
  // clipping or size), and the texture is then drawn through the painter.
  bool paintTextureAtOnce(QPainter& painter, const QRectF& target, const uint8_t* rgba, int32_t width, int32_t height);
  // Whether a frame is painted at once when it comes, straight from the core's buffer: the
  // picture shown at 1:1 on a view that is shown.
  bool paintsFramesAtOnce() const;
  // Writes the frame the core still lends into the window's own pixels where this paint may
  // draw, the picture's top-left corner at `at`; false where it cannot (no lent frame, another
  // paint device, format, pixel ratio, transformation or clipping), and the picture is then
  // drawn from the image.
  bool paintLentFrame(QPainter& painter, QPoint at);
  // s': the canvas scale, less a Linux peer's first display scale.
  double imageScale() const;
  double displayScaleFactor(double displayScale) const;
  void trackCursorDisplay(QPointF at);
  void scheduleViewStyleUpdate();

  ImagePaintParams params_;
  Reactive<double> trackedDisplayScale_{1.0};
  Layout layout_ = Layout::scrollAuto;
  CursorChoice cursorChoice_ = CursorChoice::none;
  std::string shownCursor_;
  bool ownsCursorOverImage_ = false;
  QWidget* surface_ = nullptr;
  QWidget* wrapper_ = nullptr;
  CrossScrollbars* scrollbars_ = nullptr;
  std::vector<std::function<void()>> unlisten_;
  // The layout watcher: the last size and pixel ratio, and whether an update is queued.
  std::optional<QSizeF> lastSize_;
  std::optional<double> lastRatio_;
  bool updatePending_ = false;
  // The part of the painted element that its paint under way draws.
  QRegion paintRegion_;
  // The textures the last paint drew, display by display.
  std::vector<std::weak_ptr<engine::PixelTexture>> paintedTextures_;
  std::unique_ptr<UiTimer> viewStyleTimer_;
  Lifetime lifetime_;
};

// The scroll views of the scrollbar layout: the content centred by spacers on an axis where it
// fits, scrolled by the canvas's controller on an axis where it does not, with a thin scrollbar
// there. While the pointer is over the picture, wheel gestures leave the views alone.
class CrossScrollbars final : public QWidget {
 public:
  CrossScrollbars(std::shared_ptr<models::FFI> ffi, std::shared_ptr<Reactive<bool>> cursorOverImage, QWidget* parent);
  ~CrossScrollbars() override;
  // Lays `content` out for a paint size P inside this view's size.
  void setContent(QWidget* content, QSizeF paintSize);
  // The spacer before the content on each axis (0 where it overflows).
  QPoint spacers() const;
  QScrollBar* horizontalBar() const { return horizontal_; }
  QScrollBar* verticalBar() const { return vertical_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void relayout();
  void detachControllers();
  std::shared_ptr<models::FFI> ffi_;
  std::shared_ptr<Reactive<bool>> cursorOverImage_;
  QPointer<QWidget> content_;
  QSizeF paint_;
  QScrollBar* horizontal_ = nullptr;
  QScrollBar* vertical_ = nullptr;
};

}  // namespace tarnwick::app
