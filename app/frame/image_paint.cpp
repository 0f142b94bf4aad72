/*
 * Shows the picture of a session in a Qt widget, taken either from a single image or from one
 * texture per display, and picks the mouse cursor shown over it. Model listeners start the work: a
 * canvas change runs rebuild, which lays out the element plainly or inside scrollbars, while a new
 * frame only marks the changed part for painting. Painting then copies pixels straight into the
 * window's buffer when picture and window match one to one, and otherwise goes through QPainter.
 * The code that computes dirty areas, opaque areas and drawn positions repeats the same scaling
 * and truncation, so these have to change together. Cursor choice, view style updates and scroll
 * positions also meet here, tied to the widget's life by a lifetime token.
 */
#include "app/frame/image_paint.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/native/soft_assert.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/peer_info.h"
#include "app/models/rgba_pixels.h"
#include "app/models/texture_model.h"
#include "app/window/window_context.h"
#include "engine/bridge/texture_registry.h"
#include "engine/host_textures.h"
#include "engine/method_channel.h"
#include "engine/plugins/custom_cursor.h"

namespace tarnwick::app {

ImagePainter::Filter ImagePainter::filterFor(double scale) {
  if (std::abs(scale - 1) <= 0.001) return Filter::none;
  return scale > 10 ? Filter::high : Filter::medium;
}

// The position is in image pixels, since the painter is scaled before drawing. Truncation
// therefore happens before scaling: with scale 2 and a canvas offset of 5 the caller passes 2.5,
// which becomes 2 and lands at surface pixel 4. A NaN position draws nothing.
void ImagePainter::paint(QPainter& painter) const {
  if (!image_ || image_->isNull() || std::isnan(x_) || std::isnan(y_)) return;
  painter.save();
  painter.scale(scale_, scale_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filterFor(scale_) != Filter::none);
  painter.drawImage(QPointF(std::trunc(x_), std::trunc(y_)), *image_);
  painter.restore();
}

// The painted element: draws what its view chooses; pointer events pass on to the wrapper.
class ImagePaintSurface final : public QWidget {
 public:
  explicit ImagePaintSurface(ImagePaint* owner) : QWidget(owner), owner_(owner) {
    setObjectName("image-paint");
    // Qt no longer erases the background under this attribute, so paintEvent has to write each
    // pixel of the region itself, either with the picture or with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and the display under a
    // hovering cursor would go unnoticed.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Kept for paintTextures, which compares what a frame changed with the region this paint
    // covers. It must be set before paintSurface runs.
    owner_->paintRegion_ = event->region();
    QPainter painter(this);
    // Black only where no opaque picture lies: the picture covers the rest.
    const QRect picture = owner_->opaquePictureRect();
    if (picture.isEmpty()) painter.fillRect(rect(), Qt::black);
    else
      for (const QRect& around : QRegion(rect()).subtracted(picture)) painter.fillRect(around, Qt::black);
    owner_->paintSurface(painter, size());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    owner_->trackCursorDisplay(event->position());
    event->ignore();
  }
  void enterEvent(QEnterEvent* event) override {
    owner_->trackCursorDisplay(event->position());
    QWidget::enterEvent(event);
  }

 private:
  ImagePaint* owner_;
};

namespace {

bool peerIsLinux(const models::FFI& ffi) { return ffi.ffiModel().peerInfo->platform == "Linux"; }
const std::string& canvasViewStyle(models::FFI& ffi) { return ffi.canvasModel().lastViewStyle.style; }

}  // namespace

// Builds the element and its optional wrapper first, then subscribes to the models, and calls
// rebuild last so that the first layout finds the widgets in place. Without a session it stops
// after the widgets.
ImagePaint::ImagePaint(ImagePaintParams params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setObjectName("image-view");
  // When the caller passes no hover flag, the widget makes one and drives it from its own enter
  // and leave events. A flag from the caller is only listened to here.
  if (!params_.cursorOverImage) {
    params_.cursorOverImage = std::make_shared<Reactive<bool>>(false);
    ownsCursorOverImage_ = true;
  }
  surface_ = new ImagePaintSurface(this);
  // The builder may put the element inside a widget of its own; a null result falls back to the
  // bare element. From here on wrapper_ is what gets laid out and surface_ is what gets painted.
  wrapper_ = params_.listenerBuilder ? params_.listenerBuilder(surface_) : surface_;
  if (!wrapper_) wrapper_ = surface_;
  if (wrapper_ != surface_) {
    wrapper_->setParent(this);
    // The builder is free not to adopt the element, so it is placed in the wrapper here if it is
    // not already somewhere below it.
    if (!wrapper_->isAncestorOf(surface_)) surface_->setParent(wrapper_);
    surface_->show();
    // The element covers the wrapper wherever the layouts move and size it.
    wrapper_->installEventFilter(this);
  }
  wrapper_->show();
  if (!params_.ffi) return;
  auto& ffi = *params_.ffi;
  // The listeners capture a raw pointer to this widget. Each checks the token first, so a
  // notification arriving once the destructor has begun does nothing.
  LifetimeToken alive = lifetime_.token();
  // A frame changes only what is painted; the layout follows the canvas.
  const int image = ffi.imageModel().addListener([this, alive] {
    if (alive.expired() || !surface_) return;
    // A frame over the picture of its size repaints only what it changed.
    if (const auto& area = params_.ffi->imageModel().changedArea()) {
      if (area->isEmpty()) return;
      // At 1:1 the frame is painted now, while the core still lends it: its pixels go into
      // the window once, with no copy of the picture first.
      if (paintsFramesAtOnce()) surface_->repaint(surfaceAreaOf(*area));
      else surface_->update(surfaceAreaOf(*area));
      return;
    }
    surface_->update();
  });
  const int canvas = ffi.canvasModel().addListener([this, alive] {
    if (!alive.expired()) rebuild();
  });
  const int frames = ffi.textureModel().framesPresented.addListener([this, alive] {
    // Only what the frames changed is painted again.
    if (!alive.expired() && surface_) surface_->update(changedTextureRegion());
  });
  // The undo closure holds its own reference to the session, so the models it unregisters from
  // still exist when it runs.
  std::shared_ptr<models::FFI> keep = params_.ffi;
  unlisten_.push_back([keep, image, canvas, frames] {
    keep->imageModel().removeListener(image);
    keep->canvasModel().removeListener(canvas);
    keep->textureModel().framesPresented.removeListener(frames);
  });
  const int over = params_.cursorOverImage->listen([this, alive](const bool&) {
    if (alive.expired()) return;
    updateCursor();
  });
  unlisten_.push_back([value = params_.cursorOverImage, over] { value->unlisten(over); });
  // updateCursor returns at once for a camera view, so the sources that feed only the cursor are
  // not watched there.
  if (!params_.cameraView) {
    auto watch = [this, alive](const std::shared_ptr<Reactive<bool>>& value) {
      // These flags are optional; a missing one is skipped here and gets its default in
      // updateCursor.
      if (!value) return;
      const int id = value->listen([this, alive](const bool&) {
        if (!alive.expired()) updateCursor();
      });
      unlisten_.push_back([value, id] { value->unlisten(id); });
    };
    watch(params_.zoomCursor);
    watch(params_.keyboardEnabled);
    watch(params_.remoteCursorMoved);
    const int relative = ffi.inputModel().relativeMouseMode.listen([this, alive](const bool&) {
      if (!alive.expired()) updateCursor();
    });
    const int cursor = ffi.cursorModel().addListener([this, alive] {
      if (!alive.expired()) updateCursor();
    });
    unlisten_.push_back([keep, relative, cursor] {
      keep->inputModel().relativeMouseMode.unlisten(relative);
      keep->cursorModel().removeListener(cursor);
    });
    // This value belongs to the widget itself and ends with it, so no undo is recorded.
    trackedDisplayScale_.listen([this, alive](const double&) {
      if (!alive.expired()) updateCursor();
    });
  }
  rebuild();
}

// The token expires first, so that anything notified while the undo list runs finds the widget
// gone. The view cursor is reset last, and only if the final choice was one that uses it.
ImagePaint::~ImagePaint() {
  lifetime_.expire();
  for (auto& undo : unlisten_) undo();
  // The shared view cursor is the session's only while it shows over this picture.
  if (params_.ffi && (cursorChoice_ == CursorChoice::custom || cursorChoice_ == CursorChoice::forbidden)) unsetViewCursor();
}

QWidget* ImagePaint::paintedElement() const { return surface_; }

// A current display of -1 stands for the view of all displays at once, which is drawn from
// textures even when texture rendering is off.
bool ImagePaint::usesTextures() const {
  if (!params_.ffi) return false;
  return params_.ffi->imageModel().useTextureRender() || params_.ffi->ffiModel().peerInfo->currentDisplay == -1;
}

// Divisor for the drawn size of a display, which differs from 1 only for a Linux peer. A display
// scale of 2 gives 2, while 0.5 is raised to 1, so the picture is never enlarged by it.
double ImagePaint::displayScaleFactor(double displayScale) const {
  if (params_.cameraView || !params_.ffi || !peerIsLinux(*params_.ffi)) return 1.0;
  return std::max(1.0, displayScale);
}

// Needs a session; callers check for one first. For a Linux peer the canvas scale is divided by
// that of the first current display, so a canvas at 1.5 showing a display of scale 1.5 yields 1.0,
// which opens the way to painting one to one.
double ImagePaint::imageScale() const {
  const double s = params_.ffi->canvasModel().scale;
  if (params_.cameraView || !peerIsLinux(*params_.ffi)) return s;
  const auto displays = params_.ffi->ffiModel().peerInfo->getCurDisplays();
  return displays.empty() ? s : s / std::max(1.0, displays.front().scale);
}

// Scrollbars are used only when the image overflows and the scroll style is not the automatic one.
// The method can run repeatedly: scrollbars are created or deleted only when the layout needs it,
// while geometry and cursor are refreshed on each call.
void ImagePaint::rebuild() {
  if (!params_.ffi) return;
  auto& canvas = params_.ffi->canvasModel();
  const Layout next =
      canvas.imageOverflow.get() && canvas.scrollStyle != models::ScrollStyle::scrollauto ? Layout::scrollbar : Layout::scrollAuto;
  if (next == Layout::scrollAuto) {
    if (scrollbars_) {
      // The wrapper is taken out before the scrollbars are deleted, because a Qt parent deletes
      // its children and would take the wrapper and the painted element along. Changing the parent
      // also hides a widget, which the setVisible below makes up for.
      wrapper_->setParent(this);
      delete scrollbars_;
      scrollbars_ = nullptr;
    }
    wrapper_->setGeometry(rect());
    wrapper_->setVisible(width() > 0 && height() > 0);
  } else {
    if (!scrollbars_) {
      scrollbars_ = new CrossScrollbars(params_.ffi, params_.cursorOverImage, this);
      scrollbars_->setGeometry(rect());
      scrollbars_->show();
    }
    const double s = canvas.scale;
    // The content gets the full scaled size of the display, for instance 1920 x 1080 at scale 1.5
    // as 2880 x 1620, and the scrollbars move it as a whole.
    scrollbars_->setContent(wrapper_, QSizeF(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s));
    wrapper_->show();
  }
  if (wrapper_ != surface_) surface_->setGeometry(wrapper_->rect());
  // The paint and area methods read layout_ to decide whether the canvas offset applies, so it is
  // set before the repaint is asked for.
  layout_ = next;
  surface_->update();
  updateCursor();
}

// Tries the cheapest way that fits: textures if they are in use, then a direct copy of the lent
// frame at scale 1, then the stored image through ImagePainter.
void ImagePaint::paintSurface(QPainter& painter, QSize area) {
  if (!params_.ffi || area.isEmpty()) return;
  auto& canvas = params_.ffi->canvasModel();
  const bool scrollAuto = layout_ == Layout::scrollAuto;
  // Under scrollbars the element itself is moved, so adding the canvas offset here would shift the
  // picture twice.
  const QPointF offset = scrollAuto ? QPointF(canvas.x, canvas.y) : QPointF();
  if (usesTextures()) {
    paintTextures(painter, offset, canvas.scale);
    return;
  }
  const double s = imageScale();
  if (s == 1.0 && !std::isnan(offset.x()) && !std::isnan(offset.y()) &&
      paintLentFrame(painter, QPoint(static_cast<int>(std::trunc(offset.x())), static_cast<int>(std::trunc(offset.y())))))
    return;
  // The offset is divided by the scale because ImagePainter positions the image in its own pixels.
  const ImagePainter painterOfImage(params_.ffi->imageModel().image(), offset.x() / s, offset.y() / s, s);
  painterOfImage.paint(painter);
}

// Holds the conditions under which paintSurface will try paintLentFrame, so the two have to stay
// in step. It does not promise success: if the paint device turns out unsuitable, the same paint
// falls back to the stored image.
bool ImagePaint::paintsFramesAtOnce() const {
  if (!params_.ffi || usesTextures() || !surface_->isVisible() || imageScale() != 1.0) return false;
  auto& canvas = params_.ffi->canvasModel();
  return !std::isnan(canvas.x) && !std::isnan(canvas.y);
}

// Writes the lent frame directly into the QImage behind the painter. The checks return false
// before any pixel is written; if a write fails midway, the caller draws the picture again through
// ImagePainter, which covers what was already written.
bool ImagePaint::paintLentFrame(QPainter& painter, QPoint at) {
  auto& model = params_.ffi->imageModel();
  if (!model.hasLentFrame() || !model.imageIsOpaque()) return false;
  QPaintEngine* engine = painter.paintEngine();
  // Direct writes bypass the painter, so any state that would have altered the result, such as a
  // clip, opacity or another blend mode, rules this path out.
  if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(device);
  // Formats whose opaque pixels are the image's own 0xffRRGGBB words.
  const QImage::Format format = target->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
    return false;
  // With another pixel ratio one surface unit would no longer be one device pixel, and the copy
  // would land in the wrong place and size.
  if (target->devicePixelRatio() != 1.0) return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::trunc(t.dx()) || t.dy() != std::trunc(t.dy())) return false;
  // The transform shifts surface coordinates to device ones. A picture at (10, 5) with a shift of
  // (200, 40) starts at device pixel (210, 45).
  const QPoint origin = at + QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  // Cutting the picture to the target's bounds keeps the writes inside the buffer, also when the
  // canvas offset is negative and part of the picture lies outside.
  const QRect picture = QRect(origin, model.imageSize()).intersected(target->rect());
  // The system clip, in the device's pixels, is where this paint may draw; none means all of it.
  const QRegion clip = engine->systemClip();
  const QRegion region = clip.isEmpty() ? QRegion(picture) : clip.intersected(picture);
  uchar* bits = target->bits();
  const qsizetype stride = target->bytesPerLine();
  for (const QRect& r : region) {
    // The source area is relative to the picture, the destination to the device. With the origin
    // at (210, 45), a rectangle at (250, 60) reads from image pixel (40, 15) and, with a stride of
    // 4000 bytes, writes from byte 60 * 4000 + 250 * 4 = 241000.
    if (!model.writeLentFrame(r.translated(-origin), bits + r.y() * stride + qsizetype{r.x()} * 4, stride)) return false;
  }
  return true;
}

namespace {

// The whole pixels inside a drawn rectangle: a pixel that the picture covers only in part is
// filled first.
QRect wholePixelsOf(const QRectF& drawn) {
  // The bottom right corner of a QRect is inclusive, hence the -1. A span from 1.5 to 11.5 keeps
  // pixels 2 to 10, leaving out the half covered pixels 1 and 11.
  return QRect(QPoint(static_cast<int>(std::ceil(drawn.left())), static_cast<int>(std::ceil(drawn.top()))),
               QPoint(static_cast<int>(std::floor(drawn.right())) - 1, static_cast<int>(std::floor(drawn.bottom())) - 1));
}

}  // namespace

// Tells paintEvent which pixels it may leave unfilled. An empty result is the cautious answer and
// makes the whole surface black first. Claiming more than paintSurface then draws would leave old
// pixels on screen, so the position is computed the same way as there.
QRect ImagePaint::opaquePictureRect() const {
  if (!params_.ffi) return QRect();
  if (usesTextures()) {
    // The texture is drawn over whatever lies under it (see paintTextures): with one display, a
    // texture with a frame writes every whole pixel of its rectangle.
    const auto rects = textureRectsForTesting();
    // With several displays there may be gaps between their rectangles, which a single rectangle
    // cannot express.
    if (rects.size() != 1 || std::isnan(rects.front().x()) || std::isnan(rects.front().y())) return QRect();
    auto& ffi = *params_.ffi;
    const auto& pi = *ffi.ffiModel().peerInfo;
    const auto& controls = ffi.textureModel().controls();
    // In the view of all displays the controls are keyed by position in the list, and with exactly
    // one rectangle that position is 0, the same key shownTextures uses.
    const auto control = controls.find(pi.currentDisplay == -1 ? 0 : pi.currentDisplay);
    const engine::TextureRegistry* registry = engine::textureRegistryOf(ffi.window().host());
    if (control == controls.end() || !control->second || !registry) return QRect();
    const int64_t id = control->second->textureId.get();
    const auto texture = id >= 0 ? registry->find(id) : nullptr;
    if (!texture || texture->frameInfo().width <= 0) return QRect();
    return wholePixelsOf(rects.front()).intersected(surface_->rect());
  }
  const auto& model = params_.ffi->imageModel();
  const QSize size = model.imageSize();
  if (size.isEmpty() || !model.imageIsOpaque()) return QRect();
  auto& canvas = params_.ffi->canvasModel();
  const QPointF offset = layout_ == Layout::scrollAuto ? QPointF(canvas.x, canvas.y) : QPointF();
  const double s = imageScale();
  const double x = offset.x() / s, y = offset.y() / s;
  // Written as a negation so that a NaN scale is refused along with zero and negative ones.
  if (std::isnan(x) || std::isnan(y) || !(s > 0)) return QRect();
  // Truncates in image pixels and then scales, as ImagePainter does; scaling first would place the
  // rectangle up to a scaled pixel off.
  const QRectF drawn(std::trunc(x) * s, std::trunc(y) * s, size.width() * s, size.height() * s);
  return wholePixelsOf(drawn).intersected(surface_->rect());
}

// Maps a changed part of the image to the surface pixels to repaint, falling back to the whole
// surface when the position is unknown. An area at (10, 10) of 4 x 4 at scale 1.5 with no offset
// becomes (15, 15) of 6 x 6, and the filter margin of 3 widens it to (12, 12) of 12 x 12.
QRect ImagePaint::surfaceAreaOf(const QRect& imageArea) const {
  if (!params_.ffi || usesTextures()) return surface_->rect();
  auto& canvas = params_.ffi->canvasModel();
  const QPointF offset = layout_ == Layout::scrollAuto ? QPointF(canvas.x, canvas.y) : QPointF();
  const double s = imageScale();
  const double x = offset.x() / s, y = offset.y() / s;
  if (std::isnan(x) || std::isnan(y) || !(s > 0)) return surface_->rect();
  QRect area = QRectF((std::trunc(x) + imageArea.x()) * s, (std::trunc(y) + imageArea.y()) * s, imageArea.width() * s,
                      imageArea.height() * s)
                   .toAlignedRect();
  // A filtered picture blends each pixel into its neighbours on the screen.
  if (ImagePainter::filterFor(s) != ImagePainter::Filter::none) {
    const int reach = static_cast<int>(std::ceil(s)) + 1;
    area.adjust(-reach, -reach, reach, reach);
  }
  return area.intersected(surface_->rect());
}

// Pairs each current display with its place on the surface and its texture, which is null when
// there is no registry or no valid id. The rectangles follow the formula in
// textureRectsForTesting, and opaquePictureRect relies on the two agreeing.
std::vector<ImagePaint::ShownTexture> ImagePaint::shownTextures(QPointF offset, double s) {
  std::vector<ShownTexture> out;
  auto& ffi = *params_.ffi;
  const auto& rect = ffi.ffiModel().rect;
  if (!rect) return out;
  const auto& pi = *ffi.ffiModel().peerInfo;
  const engine::TextureRegistry* registry = engine::textureRegistryOf(ffi.window().host());
  const auto displays = pi.getCurDisplays();
  for (size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    // The key is the position in the list when all displays are shown, and the number of the
    // selected display otherwise.
    const int key = pi.currentDisplay == -1 ? static_cast<int>(i) : pi.currentDisplay;
    const int64_t id = ffi.textureModel().ensureControl(key).textureId.get();
    // Positions use s but sizes use e. For a Linux peer with a display 3840 wide at scale 2 and s
    // = 0.5, e is 0.25 and the display is drawn 960 wide; a neighbour at x = 1920 then starts at
    // 960, right beside it.
    const double e = s / displayScaleFactor(d.scale);
    const QRectF target((d.x - rect->left) * s + offset.x(), (d.y - rect->top) * s + offset.y(), d.width * e, d.height * e);
    out.push_back({target, registry && id >= 0 ? registry->find(id) : nullptr});
  }
  return out;
}

// Maps a changed part of a frame to surface pixels. With a frame 1920 wide drawn 960 wide, a
// change at x = 100 of width 10 covers 50 to 54, and the margin of 2 makes it 48 to 56.
QRect ImagePaint::textureAreaOf(const QRectF& target, QSize frame, const engine::PixelTexture::Area& changed) const {
  if (changed.empty() || frame.isEmpty()) return QRect();
  const double sx = target.width() / frame.width(), sy = target.height() / frame.height();
  QRect area = QRectF(target.x() + changed.x * sx, target.y() + changed.y * sy, changed.width * sx, changed.height * sy).toAlignedRect();
  // A filtered texture blends each pixel into its neighbours on the screen.
  const bool exact = std::abs(sx - 1) <= 0.001 && std::abs(sy - 1) <= 0.001 && target.x() == std::trunc(target.x()) &&
                     target.y() == std::trunc(target.y());
  if (!exact) {
    const int reach = static_cast<int>(std::ceil(std::max(sx, sy))) + 1;
    area.adjust(-reach, -reach, reach, reach);
  }
  return area.intersected(surface_->rect());
}

// Collects what the textures changed since they were last read. Whenever the last paint cannot
// serve as a base, because a texture is missing, replaced or at an unknown place, it returns the
// whole surface.
QRegion ImagePaint::changedTextureRegion() {
  if (!params_.ffi || !usesTextures()) return surface_->rect();
  auto& canvas = params_.ffi->canvasModel();
  const QPointF offset = layout_ == Layout::scrollAuto ? QPointF(canvas.x, canvas.y) : QPointF();
  if (std::isnan(offset.x()) || std::isnan(offset.y())) return surface_->rect();
  QRegion region;
  const auto shown = shownTextures(offset, canvas.scale);
  // Another texture in a display's place (the core switched kinds) is all new to the window.
  if (shown.size() != paintedTextures_.size()) return surface_->rect();
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i].texture != paintedTextures_[i].lock()) return surface_->rect();
  for (const auto& [target, texture] : shown) {
    if (!texture) return surface_->rect();
    const auto info = texture->frameInfo();
    region += textureAreaOf(target, QSize(info.width, info.height), texture->changedSinceRead());
  }
  return region;
}

// Draws each display's texture inside the readFrame callback, where the frame's memory is at hand,
// and paints black for a display without a frame.
void ImagePaint::paintTextures(QPainter& painter, QPointF offset, double s) {
  const bool smooth = canvasViewStyle(*params_.ffi) != "original";
  const auto shown = shownTextures(offset, s);
  paintedTextures_.clear();
  // Recorded before drawing, so that the next changedTextureRegion can tell whether the same
  // textures are still shown in the same order.
  for (const auto& [target, texture] : shown) paintedTextures_.push_back(texture);
  for (const auto& [target, texture] : shown) {
    bool drawn = false;
    if (texture)
      texture->readFrame([&](const uint8_t* rgba, int32_t w, int32_t h, engine::PixelTexture::Area changed) {
        drawn = true;
        if (!paintTextureAtOnce(painter, target, rgba, w, h)) {
          // This QImage only wraps the frame's memory without copying it, so it must not outlive
          // the callback.
          const QImage frame(rgba, w, h, w * 4, QImage::Format_RGBA8888);
          painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
          // Written over what lies under it rather than blended: the window shows the colours a
          // blend over black gives, and the area under the texture needs no black of its own.
          painter.setCompositionMode(QPainter::CompositionMode_Source);
          painter.drawImage(target, frame);
          painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        // A frame that landed after its notice asked for this paint changed more than it
        // covers: the rest follows at once, so the picture is whole again by the next flush.
        const QRegion rest = QRegion(textureAreaOf(target, QSize(w, h), changed)).subtracted(paintRegion_);
        if (!rest.isEmpty()) surface_->update(rest);
        return true;
      });
    // A texture that lost its frame since the paint began leaves no stale pixels.
    if (!drawn) painter.fillRect(target, Qt::black);
  }
}

// Copies a frame into the window's buffer if each of its pixels falls on exactly one window pixel,
// which needs equal size and whole positions. A false result comes before any write, leaving the
// caller to draw the frame through the painter.
bool ImagePaint::paintTextureAtOnce(QPainter& painter, const QRectF& target, const uint8_t* rgba, int32_t w, int32_t h) {
  if (target.width() != w || target.height() != h || target.x() != std::trunc(target.x()) || target.y() != std::trunc(target.y()))
    return false;
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() != 1.0) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  // The formats whose words a replacing paint fills with premultiplied pixels.
  if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) return false;
  if (image->devicePixelRatio() != 1.0) return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::trunc(t.dx()) || t.dy() != std::trunc(t.dy())) return false;
  const QPoint origin = target.topLeft().toPoint() + QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  const QRect picture = QRect(origin, QSize(w, h)).intersected(image->rect());
  const QRegion clip = engine->systemClip();
  const QRegion region = clip.isEmpty() ? QRegion(picture) : clip.intersected(picture);
  uchar* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  for (const QRect& r : region)
    for (int y = r.top(); y <= r.bottom(); ++y)
      models::copyRgbaToPremultiplied(rgba + (static_cast<size_t>(y - origin.y()) * w + static_cast<size_t>(r.left() - origin.x())) * 4,
                                      bits + y * stride + qsizetype{r.left()} * 4, static_cast<size_t>(r.width()));
  return true;
}

// Despite its name this also serves painting and cursor tracking: opaquePictureRect and
// trackCursorDisplay both use it. Unlike shownTextures it touches no texture controls, which lets
// it be const.
std::vector<QRectF> ImagePaint::textureRectsForTesting() const {
  std::vector<QRectF> out;
  if (!params_.ffi || !params_.ffi->ffiModel().rect) return out;
  auto& ffi = *params_.ffi;
  const auto& rect = *ffi.ffiModel().rect;
  const double s = ffi.canvasModel().scale;
  const QPointF o = layout_ == Layout::scrollAuto ? QPointF(ffi.canvasModel().x, ffi.canvasModel().y) : QPointF();
  for (const auto& d : ffi.ffiModel().peerInfo->getCurDisplays()) {
    const double e = s / displayScaleFactor(d.scale);
    out.emplace_back((d.x - rect.left) * s + o.x(), (d.y - rect.top) * s + o.y(), d.width * e, d.height * e);
  }
  return out;
}

// Remembers the scale of the display under the cursor for cursorScale. Only the view of all
// displays of a Linux peer needs it, as its displays may differ in scale. Between displays the
// last value stays; where rectangles overlap, the first in the list wins.
void ImagePaint::trackCursorDisplay(QPointF at) {
  if (params_.cameraView || !params_.ffi || !peerIsLinux(*params_.ffi)) return;
  const auto& pi = *params_.ffi->ffiModel().peerInfo;
  if (pi.currentDisplay != -1) return;
  const auto rects = textureRectsForTesting();
  const auto displays = pi.getCurDisplays();
  // Both lengths are checked because the rectangles are empty while the session has no overall
  // display rectangle, even if displays are listed.
  for (size_t i = 0; i < rects.size() && i < displays.size(); ++i)
    if (rects[i].contains(at)) {
      trackedDisplayScale_.set(std::max(1.0, displays[i].scale));
      return;
    }
}

// Combines canvas scale, window pixel ratio and display scale into the factor for the cursor
// image. The order of the cases matters: the two platform rules at the end come before the general
// zoom rule and would otherwise be overtaken by it.
double ImagePaint::cursorScale() const {
  if (params_.cameraView || !params_.ffi) return 1.0;
  auto& ffi = *params_.ffi;
  const auto& pi = *ffi.ffiModel().peerInfo;
  auto& canvas = ffi.canvasModel();
  const bool zoom = params_.zoomCursor && params_.zoomCursor->get();
  const std::string style = canvasViewStyle(ffi);
  const double s = canvas.scale;
  const double r = canvas.windowDevicePixelRatio();
  const double t = trackedDisplayScale_.get();
  const bool allDisplays = pi.currentDisplay == -1;
  // Applies the scale of the first current display, in opposite directions by platform. With a
  // value of 0.5 and a display scale of 2, a Mac OS peer gives 1.0, a Linux peer 0.25 and others
  // 0.5. With all displays shown the value passes unchanged.
  const auto forDisplay = [&](double v) {
    const auto displays = pi.getCurDisplays();
    if (allDisplays || displays.empty()) return v;
    const double f = std::max(1.0, displays.front().scale);
    if (pi.platform == "Mac OS") return v * f;
    if (pi.platform == "Linux") return v / f;
    return v;
  };
  if (pi.platform == "Mac OS" && !zoom && (style == "adaptive" || style == "custom")) return r;
  // Uses the scale tracked under the cursor. With s = 1, t = 2 and r = 1.5 a zooming cursor gets
  // 0.75 and a fixed one 0.5.
  if (pi.platform == "Linux" && allDisplays) return zoom && style != "original" ? s / t * r : 1 / t;
  if (zoom && style != "original") return forDisplay(s) * r;
  return forDisplay(1);
}

// Chooses the cursor from the current flags and applies it. It may run on any of many
// notifications, so the last choice and the last shown key are kept to avoid repeating work.
void ImagePaint::updateCursor() {
  if (params_.cameraView || !params_.ffi) return;
  auto& ffi = *params_.ffi;
  const bool keyboard = !params_.keyboardEnabled || params_.keyboardEnabled->get();
  const bool moved = params_.remoteCursorMoved && params_.remoteCursorMoved->get();
  CursorChoice next = CursorChoice::forbidden;
  // The order is the priority: away from the picture nothing is shown, then come the reasons to
  // hide the cursor, then the session's own cursor. Forbidden remains when the keyboard flag is
  // present and off.
  if (!params_.cursorOverImage->get()) next = CursorChoice::none;
  else if (ffi.canvasModel().cursorEmbedded()) next = CursorChoice::hidden;
  else if (ffi.inputModel().relativeMouseMode.get()) next = CursorChoice::hidden;
  else if (keyboard && moved) next = CursorChoice::hidden;
  else if (keyboard) next = CursorChoice::custom;
  const CursorChoice before = cursorChoice_;
  cursorChoice_ = next;
  CustomCursorPlugin* plugin = ffi.closed() ? nullptr : ffi.cursorModel().customCursors();
  if (next == CursorChoice::none || next == CursorChoice::hidden) {
    if (next == CursorChoice::hidden) setCursor(Qt::BlankCursor);
    else unsetCursor();
    if (before == CursorChoice::custom || before == CursorChoice::forbidden) unsetViewCursor();
    // Forgetting the key makes the next visible choice call showCursor again, even if its image is
    // the same as before.
    shownCursor_.clear();
    return;
  }
  // Removes the blank cursor that an earlier hidden choice may have left on the widget.
  unsetCursor();
  if (!plugin) return;
  auto& cursor = ffi.cursorModel();
  CursorData* data = next == CursorChoice::forbidden ? models::PredefinedCursor::forbiddenCursor().data() : cursor.currentData();
  if (!data) data = models::PredefinedCursor::defaultCursor().data();
  const MouseCursor shown = buildCursorOfCache(cursor, *plugin, data, cursorScale(), [&ffi](const std::string& line) { ffi.log(line); });
  const auto* image = std::get_if<ImageCursor>(&shown);
  // Many notifications leave the image and its scale as they were; comparing keys spares the
  // plugin those calls.
  if (image && image->key != shownCursor_) {
    shownCursor_ = image->key;
    plugin->showCursor(image->key);
  }
}

// Expects a session to be present, which both callers have checked.
void ImagePaint::unsetViewCursor() {
  auto& ffi = *params_.ffi;
  // The window's engine goes before an aggregate that is still closing.
  if (ffi.closed() || !ffi.core()) return;
  engine::MethodChannel channel(ffi.window().host().messenger(), engine::plugins::kCustomCursorPluginChannel);
  channel.invokeMethod("unsetCursor", engine::EncodableValue());
}

void ImagePaint::resizeEvent(QResizeEvent*) {
  // Done before rebuild, whose layout of the content measures the scrollbar widget and would
  // otherwise use the old size.
  if (scrollbars_) scrollbars_->setGeometry(rect());
  rebuild();
  scheduleViewStyleUpdate();
}

void ImagePaint::changeEvent(QEvent* event) {
  // A move to a screen of another pixel density reaches the watcher as a font or style change.
  if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::StyleChange) scheduleViewStyleUpdate();
  QWidget::changeEvent(event);
}

bool ImagePaint::eventFilter(QObject* watched, QEvent* event) {
  // Only a wrapper that differs from the element has this filter installed. The event is then
  // passed on, so the wrapper still handles its own resize.
  if (watched == wrapper_ && event->type() == QEvent::Resize && surface_) surface_->setGeometry(wrapper_->rect());
  return QWidget::eventFilter(watched, event);
}

void ImagePaint::enterEvent(QEnterEvent* event) {
  // Setting the flag notifies the listener from the constructor, which runs updateCursor.
  if (ownsCursorOverImage_) params_.cursorOverImage->set(true);
  QWidget::enterEvent(event);
}

void ImagePaint::leaveEvent(QEvent* event) {
  if (ownsCursorOverImage_) params_.cursorOverImage->set(false);
  QWidget::leaveEvent(event);
}

// Gathers bursts of size and density changes into one update. Resizing to 800 x 600 and then 900 x
// 600 before the timer fires leads to a single update with 900 x 600, because the newest size is
// stored before the pending check.
void ImagePaint::scheduleViewStyleUpdate() {
  if (!params_.ffi || params_.ffi->closed()) return;
  const QSizeF size(width(), height());
  const double ratio = params_.ffi->canvasModel().windowDevicePixelRatio();
  if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
  if (lastSize_ == size && lastRatio_ == ratio) return;
  lastSize_ = size;
  lastRatio_ = ratio;
  if (updatePending_) return;
  ShellContext* shell = params_.ffi->window().shell();
  TARNWICK_ASSERT(shell, return);
  updatePending_ = true;
  LifetimeToken alive = lifetime_.token();
  // A zero timer runs from the event loop, so the models are updated after the current resize or
  // change event is finished and not in the middle of it.
  viewStyleTimer_ = shell->timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
    if (alive.expired()) return;
    updatePending_ = false;
    // The session may have closed between scheduling and firing, so its state is checked again.
    if (!lastSize_ || !params_.ffi || params_.ffi->closed()) return;
    runDetached(params_.ffi->canvasModel().updateViewStyle());
    params_.ffi->inputModel().updateImageViewSize(*lastSize_);
  });
}

CrossScrollbars::CrossScrollbars(std::shared_ptr<models::FFI> ffi, std::shared_ptr<Reactive<bool>> cursorOverImage, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), cursorOverImage_(std::move(cursorOverImage)) {
  setObjectName("cross-scrollbars");
  const char* look =
      "QScrollBar { background: transparent; margin: 0; }"
      "QScrollBar:horizontal { height: 12px; } QScrollBar:vertical { width: 12px; }"
      "QScrollBar::handle { background: rgba(128, 128, 128, 170); border-radius: 5px; min-width: 20px; min-height: 20px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";
  horizontal_ = new QScrollBar(Qt::Horizontal, this);
  vertical_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {horizontal_, vertical_}) {
    bar->setStyleSheet(look);
    bar->hide();
  }
  // The path of a user's scroll: the bar's new value is stored in the controller, relayout moves
  // the content by it, and only then does the canvas work out its fractions from the new position.
  auto moved = [this](models::ScrollController& controller, int value) {
    if (controller.position) controller.position->offset = value;
    relayout();
    // A scroll notification: the canvas keeps the fractions of both views.
    ffi_->canvasModel().updateScrollPercent();
  };
  connect(horizontal_, &QScrollBar::valueChanged, this, [this, moved](int v) { moved(ffi_->canvasModel().horizontal, v); });
  connect(vertical_, &QScrollBar::valueChanged, this, [this, moved](int v) { moved(ffi_->canvasModel().vertical, v); });
}

// The jump callbacks stored in the canvas hold raw pointers to the bars, and the canvas can
// outlive this widget, so they are cleared here.
CrossScrollbars::~CrossScrollbars() { detachControllers(); }

void CrossScrollbars::detachControllers() {
  auto& canvas = ffi_->canvasModel();
  for (auto* controller : {&canvas.horizontal, &canvas.vertical}) {
    controller->position.reset();
    controller->onJump = nullptr;
  }
}

// The parent changes only for new content, while the size is taken and laid out on each call.
// Lowering the content keeps the bars visible above it.
void CrossScrollbars::setContent(QWidget* content, QSizeF paintSize) {
  if (content_ != content) {
    content_ = content;
    content->setParent(this);
    content->lower();
    content->show();
  }
  paint_ = paintSize;
  relayout();
}

// Centres content that fits, separately for each axis: a layout of 1000 and a paint width of 601
// give 199. On an axis that overflows the spacer is 0 and the scroll offset places the content
// instead.
QPoint CrossScrollbars::spacers() const {
  const QSizeF l = size();
  return QPoint(l.width() >= paint_.width() ? static_cast<int>((l.width() - paint_.width()) / 2) : 0,
                l.height() >= paint_.height() ? static_cast<int>((l.height() - paint_.height()) / 2) : 0);
}

// Brings scroll positions, bars and content into line with the current size. It runs after a
// resize, new content or a scroll.
void CrossScrollbars::relayout() {
  if (!content_) return;
  auto& canvas = ffi_->canvasModel();
  const QSizeF l = size();
  const bool overflowW = l.width() < paint_.width();
  const bool overflowH = l.height() < paint_.height();
  // Handles one axis and returns its scroll offset. If the content fits, the controller is
  // emptied, so the canvas finds no position or jump callback on that axis.
  auto bind = [](models::ScrollController& controller, QScrollBar* bar, bool overflow, double layout, double paint) {
    if (!overflow) {
      controller.position.reset();
      controller.onJump = nullptr;
      bar->hide();
      return 0.0;
    }
    const double maximum = paint - layout;
    models::ScrollPosition p = controller.position.value_or(models::ScrollPosition{});
    // An earlier offset is kept but cut to the new limit. With content of 1920 and an offset of
    // 1000, growing the view from 800 to 1200 lowers the limit to 720 and the offset with it.
    p.offset = std::clamp(p.offset, 0.0, maximum);
    p.maxOffset = maximum;
    p.viewport = layout;
    controller.position = p;
    // A jump from the canvas goes through the bar, so it takes the same path as a user's scroll:
    // valueChanged, then the stored offset, then the layout.
    controller.onJump = [bar](double offset) { bar->setValue(static_cast<int>(std::lround(offset))); };
    // Without the blocker, setting range and value here would emit valueChanged and run relayout
    // again from within itself.
    const QSignalBlocker quiet(bar);
    // The bar counts whole pixels, so the limit is rounded up to keep a last partial pixel in
    // reach: 1120.5 gives a range up to 1121.
    bar->setRange(0, static_cast<int>(std::ceil(maximum)));
    bar->setPageStep(static_cast<int>(layout));
    bar->setValue(static_cast<int>(std::lround(p.offset)));
    bar->show();
    bar->raise();
    return p.offset;
  };
  const double h = bind(canvas.horizontal, horizontal_, overflowW, l.width(), paint_.width());
  const double v = bind(canvas.vertical, vertical_, overflowH, l.height(), paint_.height());
  const QPoint spacer = spacers();
  // On each axis at most one of spacer and offset is not zero. An offset of 120 puts the content
  // at -120, so its left part is scrolled out of view.
  content_->setGeometry(QRect(QPoint(static_cast<int>(spacer.x() - h), static_cast<int>(spacer.y() - v)),
                              QSize(static_cast<int>(std::ceil(paint_.width())), static_cast<int>(std::ceil(paint_.height())))));
  // The 12 matches the bar thickness in the style sheet. When both bars show, the horizontal one
  // stops 12 pixels short so they do not overlap in the corner.
  horizontal_->setGeometry(0, height() - 12, width() - (overflowH ? 12 : 0), 12);
  vertical_->setGeometry(width() - 12, 0, 12, height());
}

void CrossScrollbars::resizeEvent(QResizeEvent*) { relayout(); }

void CrossScrollbars::wheelEvent(QWheelEvent* event) {
  // Over the picture the wheel belongs to the session: the views move only through the canvas.
  if (cursorOverImage_ && cursorOverImage_->get()) {
    event->ignore();
    return;
  }
  const QPoint delta = event->angleDelta();
  // Half the angle delta is used as pixels, so a common wheel step of 120 scrolls by 60, and a
  // positive delta moves towards the top. Horizontal movement counts only if the vertical branch
  // did not apply; the bar itself limits the value to its range.
  if (delta.y() != 0 && vertical_->isVisible()) vertical_->setValue(vertical_->value() - delta.y() / 2);
  else if (delta.x() != 0 && horizontal_->isVisible()) horizontal_->setValue(horizontal_->value() - delta.x() / 2);
  event->accept();
}

}  // namespace tarnwick::app
