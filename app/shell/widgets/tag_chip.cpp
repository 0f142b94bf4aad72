/*
 * Measures and paints a tag's chip, and ties chips to a shared list of chosen tags. sizeFor adds
 * the margins around a text width and textArea takes the same margins off again when painting, so
 * a change to one needs the same change in the other. The selected state lives in the chip and
 * decides its colours, while toggleTagOnClick sets it from what the list holds.
 */
#include "app/shell/widgets/tag_chip.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

TagChip::TagChip(ShellContext&, const QString& text, QColor color, bool selected, bool dot)
    : text_(text), color_(color), selected_(selected), dot_(dot) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // The tooltip keeps the full text within reach when the chip has to cut it.
  setToolTip(text);
  setProperty("selected", selected);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The text's exact advance, rounded up: a width rounded down would cut the last letter.
int TagChip::textWidth(const QString& text) const {
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)));
}

QSize TagChip::sizeHint() const { return sizeFor(textWidth(text_)); }

// A layout may squeeze the chip down to the width of a lone ellipsis.
QSize TagChip::minimumSizeHint() const { return sizeFor(textWidth(QStringLiteral("\u2026"))); }

QColor TagChip::boxColor() const { return selected_ ? color_ : QGuiApplication::palette().color(QPalette::Button); }

QColor TagChip::textColor() const {
  return QGuiApplication::palette().color(selected_ ? QPalette::HighlightedText : QPalette::WindowText);
}

void TagChip::changeEvent(QEvent* event) {
  // Layouts keep the old size hint until they are told that it changed.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QPushButton::changeEvent(event);
}

void TagChip::setSelected(bool selected) {
  selected_ = selected;
  setProperty("selected", selected);
  update();
}

void TagChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(kOutside, kOutside, -kOutside, -kOutside);
  p.setPen(Qt::NoPen);
  p.setBrush(boxColor());
  p.drawRoundedRect(box, 4, 4);
  if (dot_) {
    p.setBrush(selected_ ? QGuiApplication::palette().color(QPalette::HighlightedText) : color_);
    p.drawEllipse(QRectF(box.left() + 6, box.center().y() - 4, 8, 8));
  }
  p.setPen(textColor());
  p.drawText(textArea(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, shownText());
}

QRectF TagChip::textArea() const {
  const QRectF box = QRectF(rect()).adjusted(kOutside, kOutside, -kOutside, -kOutside);
  // The dot takes 12 pixels: 8 for itself and 4 for the gap to the text.
  const double x = box.left() + 6 + (dot_ ? 12 : 0);
  return QRectF(x, box.top(), box.right() - 6 - x, box.height());
}

// Cut only when the chip was given less than the text needs.
QString TagChip::shownText() const {
  const double room = textArea().width();
  // The half pixel of slack keeps a rounding difference from cutting a text that fits.
  return textWidth(text_) <= room + 0.5 ? text_ : QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, room);
}

QSize TagChip::sizeFor(int textWidth) const {
  // With a dot and a text 50 wide the width is 8 + 6 + 12 + 50 + 6 = 82; textArea then runs from
  // 22 to 72, which is 50 again.
  return {2 * kOutside + 6 + (dot_ ? 12 : 0) + textWidth + 6, 2 * kOutside + fontMetrics().height() + 4};
}

void toggleTagOnClick(TagChip* chip, std::shared_ptr<std::vector<std::string>> chosen, std::string tag) {
  // The chip is also the connection's context, so the handler goes away with it, and the handler's
  // shared pointer keeps the list alive until then. One click removes one entry, so a tag should
  // be in the list at most once.
  QObject::connect(chip, &QPushButton::clicked, chip, [chip, chosen = std::move(chosen), tag = std::move(tag)] {
    auto it = std::find(chosen->begin(), chosen->end(), tag);
    const bool had = it != chosen->end();
    if (had) chosen->erase(it);
    else chosen->push_back(tag);
    chip->setSelected(!had);
  });
}

}  // namespace tarnwick::app
