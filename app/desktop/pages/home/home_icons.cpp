/*
 * Turns an icon name, a colour and a size into a QIcon by drawing line art at run time. homeIcon
 * prepares a transparent pixmap, a painter scaled so that the 24-unit grid fills it and one
 * round-capped pen, then hands the painter to draw, whose switch holds the shapes. The shapes
 * depend on that painter state: they set neither pen nor brush, so closed figures stay outlines in
 * the one colour.
 */
#include "app/desktop/pages/home/home_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace tarnwick::app {
namespace {

// Draws on a 24 × 24 grid, scaled to the size.
void draw(QPainter& p, HomeIcon icon) {
  // There is no default branch, so a new enumerator without a case of its own leaves the pixmap
  // transparent.
  switch (icon) {
    case HomeIcon::settings: {
      p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
      for (int i = 0; i < 8; ++i) {
        // The eight spokes stand 45 degrees apart. With i = 2 the angle is a quarter turn and the
        // spoke runs from (12, 18) to (12, 21.5), downwards, because y grows down.
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                   QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
      }
      // The ring's radius of 6.5 lies just outside the spokes' inner ends at 6, so spokes and ring
      // join without a gap.
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      break;
    }
    case HomeIcon::more:
      for (int y : {6, 12, 18}) p.drawEllipse(QPointF(12, y), 1.2, 1.2);
      break;
    case HomeIcon::refresh: {
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
      // runs from 30 to 330 degrees, and the arrow head sits by its start, at the upper right.
      p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 300 * 16);
      p.drawLine(QPointF(18, 4), QPointF(18.5, 9));
      p.drawLine(QPointF(18.5, 9), QPointF(14, 9));
      break;
    }
    case HomeIcon::edit:
      p.drawLine(QPointF(5, 19), QPointF(17, 7));
      p.drawLine(QPointF(17, 7), QPointF(19, 9));
      p.drawLine(QPointF(19, 9), QPointF(7, 21));
      p.drawLine(QPointF(5, 19), QPointF(4, 22));
      break;
    case HomeIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case HomeIcon::search:
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case HomeIcon::sort:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawLine(QPointF(4, 12), QPointF(15, 12));
      p.drawLine(QPointF(4, 17), QPointF(10, 17));
      break;
    case HomeIcon::grid:
      for (int x : {4, 13})
        for (int y : {4, 13}) p.drawRect(QRectF(x, y, 7, 7));
      break;
    case HomeIcon::tile:
      for (int y : {4, 10, 16}) p.drawRect(QRectF(4, y, 16, 4));
      break;
    case HomeIcon::list:
      for (int y : {6, 12, 18}) {
        p.drawEllipse(QPointF(5, y), 1, 1);
        p.drawLine(QPointF(9, y), QPointF(20, y));
      }
      break;
    case HomeIcon::clock:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(12, 12), QPointF(12, 7));
      p.drawLine(QPointF(12, 12), QPointF(16, 14));
      break;
    case HomeIcon::star: {
      QPainterPath path;
      for (int i = 0; i < 10; ++i) {
        // The star starts at the top and steps 36 degrees: i = 0 with radius 9 gives (12, 3.5).
        // Odd points use radius 4 and form the notches.
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 ? 4 : 9;
        const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        // The first point has to be a move, as a line on an empty path would start from the grid's
        // origin.
        if (i == 0)
          path.moveTo(pt);
        else
          path.lineTo(pt);
      }
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case HomeIcon::compass: {
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      QPainterPath path;
      path.moveTo(15, 9);
      path.lineTo(13.5, 13.5);
      path.lineTo(9, 15);
      path.lineTo(10.5, 10.5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case HomeIcon::addressBook:
      p.drawRect(QRectF(6, 3, 13, 18));
      p.drawEllipse(QPointF(12.5, 10), 2.5, 2.5);
      p.drawLine(QPointF(9, 16), QPointF(16, 16));
      p.drawLine(QPointF(4, 7), QPointF(7, 7));
      p.drawLine(QPointF(4, 12), QPointF(7, 12));
      break;
    case HomeIcon::deviceGroup:
      p.drawRect(QRectF(3, 5, 11, 8));
      // With no brush set, the second box does not cover the first, and both outlines show where
      // they overlap.
      p.drawRect(QRectF(10, 11, 11, 8));
      break;
    case HomeIcon::tag: {
      QPainterPath path;
      path.moveTo(4, 4);
      path.lineTo(12, 4);
      path.lineTo(20, 12);
      path.lineTo(12, 20);
      path.lineTo(4, 12);
      path.closeSubpath();
      p.drawPath(path);
      p.drawEllipse(QPointF(8, 8), 1.3, 1.3);
      break;
    }
    case HomeIcon::checkbox:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      break;
    case HomeIcon::selectAll:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      p.drawLine(QPointF(8, 12), QPointF(11, 15));
      p.drawLine(QPointF(11, 15), QPointF(16, 9));
      break;
    case HomeIcon::bin:
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawRect(QRectF(6, 6, 12, 14));
      p.drawLine(QPointF(10, 3), QPointF(14, 3));
      break;
    case HomeIcon::arrowDown: {
      QPainterPath path;
      path.moveTo(7, 10);
      path.lineTo(12, 15);
      path.lineTo(17, 10);
      // The path is left open, which keeps this a chevron and not a triangle.
      p.drawPath(path);
      break;
    }
    case HomeIcon::help:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      // The half circle over the top begins at (15, 10), exactly where the next line continues the
      // stroke.
      p.drawArc(QRectF(9, 7, 6, 6), 0, 180 * 16);
      p.drawLine(QPointF(15, 10), QPointF(12, 13));
      p.drawLine(QPointF(12, 13), QPointF(12, 15));
      p.drawPoint(QPointF(12, 17.5));
      break;
  }
}

}  // namespace

QIcon homeIcon(HomeIcon icon, std::uint32_t argb, int size) {
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap has undefined content, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // For size 24 the factor is 48 / 24 = 2. It applies to the pen as well, so the 1.8 wide line
  // becomes 3.6 pixels.
  p.scale(size * 2 / 24.0, size * 2 / 24.0);
  QPen pen{QColor::fromRgba(argb)};
  pen.setWidthF(1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  draw(p, icon);
  p.end();
  // The ratio is set after drawing: set earlier, the painter would apply it on top of the scale
  // above. A 48 pixel pixmap then shows as 24 logical pixels.
  pixmap.setDevicePixelRatio(2.0);
  return QIcon(pixmap);
}

}  // namespace tarnwick::app
