#include "app/shell/widgets/info_tooltip_icon.h"

#include <QPainter>
#include <QToolTip>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

InfoTooltipIcon::InfoTooltipIcon(ShellContext& ctx, const std::string& tipKey, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      tip_(QString::fromStdString(translate(ctx, tipKey))) {
  setObjectName("info-tooltip");
  setFixedSize(16 + 12, 16);
  setAttribute(Qt::WA_Hover);
}

void InfoTooltipIcon::showTip() {
  shown_ = true;
  QToolTip::showText(mapToGlobal(QPoint(width() / 2, 0)), tip_, this, {}, kShowMs);
  hide_ = ctx_.timers().singleShot(std::chrono::milliseconds(kShowMs), [this] { shown_ = false; });
}

void InfoTooltipIcon::mouseReleaseEvent(QMouseEvent*) { showTip(); }

void InfoTooltipIcon::enterEvent(QEnterEvent*) {
  hover_ = ctx_.timers().singleShot(std::chrono::milliseconds(kHoverDelayMs), [this] { showTip(); });
}

void InfoTooltipIcon::leaveEvent(QEvent*) { hover_.reset(); }

void InfoTooltipIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A quiet ink from the palette when painted (so it follows a switch of theme) that still
  // stands out 3:1 from the ground, which the theme's hint grey does not on a light one.
  QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  ink.setAlphaF(ink.alphaF() * 0.7);
  p.setPen(QPen(ink, 1.5));
  const QRectF circle(6 + 1, 1, 14, 14);
  p.drawEllipse(circle);
  p.drawText(circle, Qt::AlignCenter, "?");
}

}  // namespace tarnwick::app
