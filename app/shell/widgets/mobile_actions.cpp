/*
 * Builds a floating bar of four icon buttons that can be dragged over a window. The stored
 * position is settled first, then a Draggable receives a builder that makes the panel around the
 * pan callback passed to it. Mouse moves on the panel reach that callback as steps, while clicks
 * on the buttons run the caller's actions. Bar, icons and default position all derive from one
 * scale.
 */
#include "app/shell/widgets/mobile_actions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <algorithm>

#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/draggable_positions.h"

namespace tarnwick::app {

namespace {

// The whole bar is the drag handle.
class DragPanel : public QFrame {
 public:
  DragPanel(std::function<void(QPointF)> onPan, double scale) : onPan_(std::move(onPan)) {
    setObjectName("mobileActions");
    setStyleSheet(QStringLiteral("QFrame#mobileActions { background: rgba(0, 113, 255, 102); border-radius: %1px; }")
                      .arg(static_cast<int>(15 * scale)));
  }

 protected:
  // Global coordinates are used because the panel moves under the pointer during a drag, which
  // would shift local ones. The press sets the starting point for the first step.
  void mousePressEvent(QMouseEvent* e) override { last_ = e->globalPosition(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPointF now = e->globalPosition();
    // Reports the step since the last event, not the whole distance: 100, 103, 107 gives 3 and
    // then 4.
    if (onPan_) onPan_(now - last_);
    last_ = now;
  }

 private:
  std::function<void(QPointF)> onPan_;
  QPointF last_;
};

// A drawing of the assets, white, `size` pixels square; empty when it cannot be read.
QIcon whiteIcon(const std::string& assetsRoot, const char* asset, int size) {
  if (assetsRoot.empty()) return {};
  QSvgRenderer renderer(QString::fromStdString(assetsRoot + "/assets/" + asset));
  if (!renderer.isValid()) return {};
  // Twice the pixels at a ratio of 2: an icon of 24 is a 48-pixel pixmap, still painted in
  // coordinates from 0 to 24.
  QPixmap out(size * 2, size * 2);
  out.setDevicePixelRatio(2);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, size, size));
  // SourceIn takes the new colour but keeps the alpha already painted, so the drawing turns white
  // and its transparent surroundings stay transparent. The fill must therefore follow the render.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), Qt::white);
  return QIcon(out);
}

QToolButton* iconButton(const char* key, const QIcon& icon, double scale, std::function<void()> action) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  const int size = static_cast<int>(24 * scale);
  b->setIcon(icon);
  b->setIconSize(QSize(size, size));
  // Leaves 4 pixels around the icon at any scale: 24 becomes 32, and at scale 0.85 the icon is cut
  // to 20 and the button is 28.
  b->setFixedSize(size + 8, size + 8);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet("QToolButton { border: none; background: transparent; }"
                   "QToolButton:hover { background: rgba(255, 255, 255, 40); border-radius: 4px; }");
  QObject::connect(b, &QToolButton::clicked, [action] {
    if (action) action();
  });
  return b;
}

}  // namespace

// A canvas scale of 0.5 gives 1, while 0.3 gives 0.6 and is lifted to 0.85.
double mobileActionsScale(double canvasScale) { return std::max(canvasScale * 2, 0.85); }

Draggable* makeMobileActionsOverlayEntry(QWidget* window, double canvasScale,
                                         std::shared_ptr<StoredDraggablePosition> position, MobileActions actions,
                                         const std::string& assetsRoot) {
  const double scale = mobileActionsScale(canvasScale);
  const QSizeF size(window->size());
  if (position->isInvalid()) {
    // In a window of 1000 × 800 at scale 1 this is (400, 675), which leaves 80 below a bar 45
    // high.
    position->update(QPointF((size.width() - 200 * scale) / 2, size.height() - 125 * scale));
  } else {
    // Takes the unscaled size with the scale beside it, unlike the width and height set below,
    // which are already multiplied.
    position->tryAdjust(200, 45, scale, size);
  }
  DraggableParams p;
  p.position = position;
  p.width = 200 * scale;
  p.height = 45 * scale;
  // Captures by value, so the builder does not depend on this function's arguments still existing
  // when it runs.
  p.builder = [scale, actions, assetsRoot](std::function<void(QPointF)> onPanUpdate) -> QWidget* {
    const int iconSize = static_cast<int>(24 * scale);
    auto* panel = new DragPanel(onPanUpdate, scale);
    panel->setFixedSize(static_cast<int>(200 * scale), static_cast<int>(45 * scale));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(iconButton("mobileBack", whiteIcon(assetsRoot, "mobile_back.svg", iconSize), scale, actions.back));
    row->addWidget(iconButton("mobileHome", whiteIcon(assetsRoot, "mobile_home.svg", iconSize), scale, actions.home));
    row->addWidget(iconButton("mobileRecent", whiteIcon(assetsRoot, "mobile_recent.svg", iconSize), scale, actions.recent));
    auto* divider = new QFrame;
    divider->setFixedSize(1, static_cast<int>(24 * scale));
    divider->setStyleSheet("background: white;");
    row->addWidget(divider);
    row->addWidget(iconButton("mobileHide", whiteIcon(assetsRoot, "mobile_hide.svg", iconSize), scale, actions.hide));
    return panel;
  };
  auto* bar = new Draggable(std::move(p), window);
  bar->show();
  // Puts the bar above the sibling widgets it overlaps, so that they do not cover it.
  bar->raise();
  return bar;
}

}  // namespace tarnwick::app
