#include "app/shell/widgets/turning_buttons.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

TurningIcon::TurningIcon(ShellContext& ctx, QWidget* child, QWidget* parent)
    : QWidget(parent), ctx_(ctx), child_(child) {
  setObjectName("turning-icon");
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (child_) {
    // The child is hidden while its rotated picture is drawn: it keeps its place, or the layout
    // would shrink this icon to nothing and no later paint would show the child again.
    QSizePolicy policy = child_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    child_->setSizePolicy(policy);
    l->addWidget(child_);
  }
}

void TurningIcon::addTurn() {
  ++target_;
  if (!frames_) frames_ = ctx_.timers().periodic(std::chrono::milliseconds(16), [this] { frame(); });
}

void TurningIcon::frame() {
  // One turn per 200 ms, linear, until the target is reached.
  angle_ = std::min<double>(target_, angle_ + 16.0 / kTurnMs);
  update();
  if (angle_ < target_) return;
  frames_.reset();
  if (onTurnEnded) onTurnEnded();
}

void TurningIcon::paintEvent(QPaintEvent*) {
  if (!child_ || !frames_) {
    if (child_) child_->setVisible(true);
    return;
  }
  // While turning, the child is drawn rotated in its place.
  const QPixmap picture = child_->grab();
  child_->setVisible(false);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate((angle_ - std::floor(angle_)) * 360.0);
  p.drawPixmap(QPointF(-picture.width() / 2.0, -picture.height() / 2.0), picture);
}

namespace {
TurningIcon* holdIcon(ShellContext& ctx, QWidget* self, QWidget* child) {
  auto* l = new QHBoxLayout(self);
  l->setContentsMargins(4, 4, 4, 4);
  auto* icon = new TurningIcon(ctx, child);
  l->addWidget(icon);
  return icon;
}
}  // namespace

RefreshWidget::RefreshWidget(ShellContext& ctx, std::function<void()> onPressed, QWidget* child,
                             std::shared_ptr<Reactive<bool>> spinning, QWidget* parent)
    : QWidget(parent), ctx_(ctx), onPressed_(std::move(onPressed)), spinning_(std::move(spinning)) {
  setObjectName("refresh-button");
  setCursor(Qt::PointingHandCursor);
  setContentsMargins(1, 0, 1, 0);
  icon_ = holdIcon(ctx, this, child);
  // A turn that ends while the flag is still up starts the next one.
  icon_->onTurnEnded = [this] {
    if (spinning_ && spinning_->get()) icon_->addTurn();
  };
  if (spinning_) {
    listener_ = spinning_->listen([this](const bool& on) {
      if (on) icon_->addTurn();
    });
  }
}

RefreshWidget::~RefreshWidget() {
  if (spinning_) spinning_->unlisten(listener_);
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  icon_->addTurn();
  if (onPressed_) onPressed_();
}

void RefreshWidget::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  update();
}

void RefreshWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  update();
}

void RefreshWidget::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  // The hover background sits inside the horizontal margin.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(ctx_.theme().current().background));
  p.drawRoundedRect(QRectF(contentsRect()), 6, 6);
}

AnimatedRotationWidget::AnimatedRotationWidget(ShellContext& ctx, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget* child, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)) {
  setObjectName("rotation-button");
  icon_ = holdIcon(ctx, this, child);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  icon_->addTurn();
  if (onPressed_) onPressed_();
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*) {
  if (onHover_) onHover_(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent*) {
  if (onHover_) onHover_(false);
}

}  // namespace tarnwick::app
