/*
 * Paints a rounded button by hand and turns a left click into a call of onTap. The constructor
 * translates the label, picks a font size that fits and fixes the widget's size, so none of this
 * follows a later change of language or font. Mouse events set two flags and ask for a repaint,
 * and paintEvent takes its colours from those flags.
 */
#include "app/shell/widgets/fixed_width_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/shell/common.h"
#include "app/shell/consts.h"

namespace tarnwick::app {

namespace {
// fromRgba keeps the alpha byte, which the QColor(QRgb) constructor ignores; the unpressed fill
// 0x00000000 would otherwise paint solid black.
QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }
}  // namespace

FixedWidthButton::FixedWidthButton(ShellContext& ctx, std::string label, std::function<void()> onTap,
                                   QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), text_(QString::fromStdString(translate(ctx, label))) {
  setObjectName(QString::fromStdString("fixed-width-" + label));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  fitLabel();
  QFont f = font();
  f.setPointSize(kMaxFont);
  // The height is measured at the largest font, so buttons stay equally high when their labels
  // shrink.
  setFixedSize(kWidth, QFontMetrics(f).height() + 2 * kPadding);
}

void FixedWidthButton::fitLabel() {
  // Shrinks in steps of one point until the label fits on one line.
  const int room = kWidth - 2 * kPadding - 2 * kLabelSideSpace;
  QFont f = font();
  // The room is 150 - 16 - 24 = 110. When 13 points is still too wide, the loop ends at 12 without
  // measuring it.
  for (fontSize_ = kMaxFont; fontSize_ > kMinFont; --fontSize_) {
    f.setPointSize(fontSize_);
    if (QFontMetrics(f).horizontalAdvance(text_) <= room) break;
  }
}

std::uint32_t FixedWidthButton::borderColor() const {
  if (pressed_) return kAccentColor;
  if (hovered_) return 0xFF999999;
  return 0xFFFFFFFF;
}

std::uint32_t FixedWidthButton::fillColor() const { return pressed_ ? kAccentColor : 0x00000000; }

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset keeps the 1-wide outline, centred on the path, inside the widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(path, argb(fillColor()));
  p.setPen(QPen(argb(borderColor()), 1));
  p.drawPath(path);
  QFont f = font();
  f.setPointSize(fontSize_);
  p.setFont(f);
  p.setPen(Qt::white);
  const QRect textBox = rect().adjusted(kPadding + kLabelSideSpace, kPadding, -kPadding - kLabelSideSpace, -kPadding);
  p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, text_);
}

void FixedWidthButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void FixedWidthButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void FixedWidthButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  // Releasing outside the button cancels the tap.
  if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

}  // namespace tarnwick::app
