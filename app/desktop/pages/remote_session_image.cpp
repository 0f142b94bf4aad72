// The image view a remote page shows: the session's frame where the canvas places it, the
// remote cursor as the native cursor over it, and the layout watcher that tells the canvas
// and input models the view's size once per frame.
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "app/desktop/pages/remote_page.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/native/custom_cursor.h"

namespace tarnwick::app {

namespace {

class SessionImageView final : public QWidget {
 public:
  SessionImageView(std::weak_ptr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
    setObjectName("remote-image");
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto session = ffi_.lock();
    if (!session) return;
    // The aggregate outlives this view while it closes: its listeners check the view first.
    QPointer<SessionImageView> self(this);
    session->imageModel().addListener([self] {
      if (self) self->update();
    });
    session->canvasModel().addListener([self] {
      if (self) self->update();
    });
    session->cursorModel().addListener([self] {
      if (self) self->showRemoteCursor();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    auto session = ffi_.lock();
    const QImage* image = session ? session->imageModel().image() : nullptr;
    if (!image || image->isNull()) return;
    const auto& canvas = session->canvasModel();
    // The canvas is placed in window coordinates; this view may sit anywhere in the window.
    const QWidget* root = window();
    const QPointF offset = root ? QPointF(mapTo(root, QPoint(0, 0))) : QPointF();
    const QPointF origin(canvas.leftToEdge() + canvas.x - offset.x(), canvas.topToEdge() + canvas.y - offset.y());
    const double scale = canvas.scale;
    if (std::abs(scale - 1.0) > 0.001) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin, QSizeF(image->width() * scale, image->height() * scale)), *image);
  }

  void resizeEvent(QResizeEvent*) override {
    // Every size change of one frame makes one update, after the frame.
    if (pending_) return;
    pending_ = true;
    QPointer<SessionImageView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->pending_ = false;
      auto session = self->ffi_.lock();
      if (!session || session->closed) return;
      auto updating = session->canvasModel().updateViewStyle();
      (void)updating;
      session->inputModel().updateImageViewSize(QSizeF(self->size()));
    });
  }

 private:
  void showRemoteCursor() {
    auto session = ffi_.lock();
    if (!session || session->closed) return;
    auto& cursor = session->cursorModel();
    CustomCursorPlugin* plugin = cursor.customCursors();
    if (!plugin) return;
    CursorData* data = cursor.currentData();
    if (!data && !cursor.image()) data = models::PredefinedCursor::defaultCursor().data();
    std::weak_ptr<models::FFI> weak = session;
    const MouseCursor shown = buildCursorOfCache(cursor, *plugin, data, session->canvasModel().scale, [weak](const std::string& line) {
      if (auto s = weak.lock()) s->log(line);
    });
    const auto* image = std::get_if<ImageCursor>(&shown);
    if (image && image->key != shownCursor_) {
      shownCursor_ = image->key;
      plugin->showCursor(image->key);
    }
  }

  std::weak_ptr<models::FFI> ffi_;
  bool pending_ = false;
  std::string shownCursor_;
};

}  // namespace

QWidget* buildSessionImageView(std::weak_ptr<models::FFI> ffi, QWidget* parent) { return new SessionImageView(std::move(ffi), parent); }

}  // namespace tarnwick::app
