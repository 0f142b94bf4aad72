/*
 * Creates the floating bar of back, home, recent and hide buttons over a window. The factory first
 * settles the stored position against the window's size, then hands a Draggable that position, the
 * scaled size and a builder for the panel. During a drag, the panel reports pointer steps through
 * the callback that was passed to the builder.
 */
#include "app/common/widgets/mobile_actions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "app/common/widgets/draggable.h"
#include "app/common/widgets/draggable_positions.h"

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
  void mousePressEvent(QMouseEvent* e) override { last_ = e->globalPosition(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPointF now = e->globalPosition();
    // Global coordinates are used because the panel can move under the pointer, which would
    // distort local ones. Each call reports the step since the previous event, not the distance
    // from the press.
    if (onPan_) onPan_(now - last_);
    last_ = now;
  }

 private:
  std::function<void(QPointF)> onPan_;
  QPointF last_;
};

QToolButton* iconButton(const char* key, const QString& glyph, double scale, std::function<void()> action) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  b->setText(glyph);
  // At scale 1 this gives a 32 pixel button with an 18 pixel glyph; at 0.85 the size truncates to
  // 20, giving 28 and 15.
  const int size = static_cast<int>(24 * scale);
  b->setFixedSize(size + 8, size + 8);
  b->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; font-size: %1px; }").arg(size * 3 / 4));
  QObject::connect(b, &QToolButton::clicked, [action] {
    if (action) action();
  });
  return b;
}

}  // namespace

// A canvas scale of 0.5 gives 1, while 0.3 would give 0.6 and is raised to 0.85.
double mobileActionsScale(double canvasScale) { return std::max(canvasScale * 2, 0.85); }

Draggable* makeMobileActionsOverlayEntry(QWidget* window, double canvasScale,
                                         std::shared_ptr<StoredDraggablePosition> position, MobileActions actions) {
  const double scale = mobileActionsScale(canvasScale);
  const QSizeF size(window->size());
  if (position->isInvalid()) {
    // First placement: centred, with the bar's bottom 80 scaled units above the window's. In a
    // 1000 by 800 window at scale 1 the corner is (400, 675).
    position->update(QPointF((size.width() - 200 * scale) / 2, size.height() - 125 * scale));
  } else {
    position->tryAdjust(200, 45, scale, size);
  }
  DraggableParams p;
  p.position = position;
  p.width = 200 * scale;
  p.height = 45 * scale;
  p.builder = [scale, actions](std::function<void(QPointF)> onPanUpdate) -> QWidget* {
    auto* panel = new DragPanel(onPanUpdate, scale);
    panel->setFixedSize(static_cast<int>(200 * scale), static_cast<int>(45 * scale));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(iconButton("mobileBack", QStringLiteral("\u2190"), scale, actions.back));
    row->addWidget(iconButton("mobileHome", QStringLiteral("\u25CB"), scale, actions.home));
    row->addWidget(iconButton("mobileRecent", QStringLiteral("\u25A1"), scale, actions.recent));
    auto* divider = new QFrame;
    divider->setFixedSize(1, static_cast<int>(24 * scale));
    divider->setStyleSheet("background: white;");
    row->addWidget(divider);
    row->addWidget(iconButton("mobileHide", QStringLiteral("\u2304"), scale, actions.hide));
    return panel;
  };
  auto* bar = new Draggable(std::move(p), window);
  bar->show();
  bar->raise();
  return bar;
}

}  // namespace tarnwick::app
