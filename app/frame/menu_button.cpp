/*
 * Draws a rounded icon button with an optional label, and runs its action when a left press is
 * released inside it. The action's presence drives the look: without one the box keeps its plain
 * colour under the mouse and the cursor is an arrow. Enter and leave events keep the hover state
 * and a single-shot timer, which shows the tooltip.
 */
#include "app/frame/menu_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

namespace tarnwick::app {

namespace {
constexpr int kBox = 28;
constexpr int kIcon = 16;
constexpr int kTextGap = 6;
}  // namespace

MenuButton::MenuButton(const QString& tooltip, QIcon icon, QColor color, QColor hoverColor,
                       std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), tooltip_(tooltip), icon_(std::move(icon)), color_(color), hover_(hoverColor),
      onPressed_(std::move(onPressed)) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setFixedHeight(kBox);
  setMinimumWidth(kBox);
  tooltipTimer_ = new QTimer(this);
  tooltipTimer_->setSingleShot(true);
  tooltipTimer_->setInterval(kTooltipDelayMs);
  connect(tooltipTimer_, &QTimer::timeout, this, [this] {
    // The text is read when the timer fires, so one changed during the delay is shown in its new
    // form; an empty one shows nothing.
    if (hovered_ && !tooltip_.isEmpty()) QToolTip::showText(QCursor::pos(), tooltip_, this);
  });
  setCursor(onPressed_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

MenuButton::~MenuButton() = default;

void MenuButton::setAction(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setCursor(onPressed_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void MenuButton::setIcon(QIcon icon) {
  icon_ = std::move(icon);
  update();
}

void MenuButton::setColors(QColor color, QColor hoverColor) {
  color_ = color;
  hover_ = hoverColor;
  update();
}

void MenuButton::setTooltipText(const QString& tooltip) { tooltip_ = tooltip; }

void MenuButton::setText(const QString& text, bool textFirst, QColor textColor) {
  text_ = text;
  textFirst_ = textFirst;
  textColor_ = textColor;
  // The size hint depends on the label, so the layout must ask for it again.
  updateGeometry();
  update();
}

QSize MenuButton::sizeHint() const {
  if (text_.isEmpty()) return {kBox, kBox};
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text_);
  // The extra 20 leaves 10 pixels on each side of the centred content: a 50-pixel label gives 16 +
  // 6 + 50 + 20 = 92.
  return {kIcon + kTextGap + textWidth + 20, kBox};
}

void MenuButton::click() {
  if (onPressed_) {
    auto action = onPressed_;  // the action may replace itself
    action();
  }
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hovered_ && onPressed_ ? hover_ : color_);
  p.drawRoundedRect(rect(), 8, 8);
  // Without an action the icon fades; a labelled button is given the colours that say so by
  // its owner, and its label stays readable on them.
  if (!onPressed_ && text_.isEmpty()) p.setOpacity(kDisabledOpacity);
  if (text_.isEmpty()) {
    icon_.paint(&p, QRect((width() - kIcon) / 2, (height() - kIcon) / 2, kIcon, kIcon));
    return;
  }
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text_);
  const int total = kIcon + kTextGap + textWidth;
  // Icon, gap and label are centred as one block. At width 92 with a 50-pixel label the block is
  // 72 and x is 10: the icon lies at 10 and the label at 32, or with the text first the label at
  // 10 and the icon at 66.
  int x = (width() - total) / 2;
  const QRect iconRect(textFirst_ ? x + textWidth + kTextGap : x, (height() - kIcon) / 2, kIcon, kIcon);
  const QRect textRect(textFirst_ ? x : x + kIcon + kTextGap, 0, textWidth, height());
  icon_.paint(&p, iconRect);
  p.setPen(textColor_);
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text_);
}

void MenuButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  tooltipTimer_->start();
  update();
}

void MenuButton::leaveEvent(QEvent*) {
  hovered_ = false;
  // A press does not survive a leave event; a release after it runs nothing.
  pressed_ = false;
  tooltipTimer_->stop();
  QToolTip::hideText();
  update();
}

void MenuButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  // Recorded before the release runs the action, so the action can read where to open its menu.
  lastPress_ = event->globalPosition().toPoint();
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  // Cleared before the action runs, so an action that spins its own event loop does not leave a
  // press pending. The release of any button ends the press, but only the left one clicks.
  pressed_ = false;
  if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint())) click();
}

}  // namespace tarnwick::app
