/*
 * Turns a peer's tag colours into a right-to-left row of overlapping dots. The constructor stores
 * the colours reversed, so index 0 is the last one given; paint then fills each dotPath in its
 * colour.
 */
#include "app/views/address_book/tag_painter.h"

#include <QPainter>

namespace tarnwick::app {

TagPainter::TagPainter(const std::vector<std::uint32_t>& argbColors, double radius) : radius_(radius) {
  for (auto it = argbColors.rbegin(); it != argbColors.rend(); ++it) colors_.push_back(QColor::fromRgba(*it));
}

QPainterPath TagPainter::dotPath(int i) const {
  const double r = radius_;
  // With radius 3 the centres lie at x = -4, -8, -12.
  const QPointF centre(-(i + 1) * (r + 1), r);
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  if (i == count() - 1) {
    path.addEllipse(centre, r, r);
    return path;
  }
  // Angles run clockwise from the right on the screen; Qt counts them the other way.
  const QRectF own(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  path.arcMoveTo(own, -240);
  path.arcTo(own, -240, -240);
  path.closeSubpath();
  // The odd-even fill removes this cap from the arc above; both chords lie half a radius left of
  // the centre.
  const QRectF left = own.translated(-r, 0);
  path.arcMoveTo(left, -300);
  path.arcTo(left, -300, -120);
  path.closeSubpath();
  return path;
}

void TagPainter::paint(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < count(); ++i) painter.fillPath(dotPath(i), colors_[i]);
  painter.restore();
}

}  // namespace tarnwick::app
