/*
 * Paints the small symbol of a settings tab from plain shapes, scaled to the box it is given. The
 * painter is saved on entry and restored at the end, so a case may change pen, brush or transform
 * freely. A common pen and brush come first, and the switch then overrides them where an outlined
 * and a filled icon differ: a detail that lies on a filled shape turns white so that it still
 * shows.
 */
#include "app/pages/settings/settings_icons.h"

#include <QPainterPath>
#include <cmath>

namespace tarnwick::app {
namespace {

// A gear: a ring with eight teeth around a hole.
QPainterPath gear(const QRectF& b) {
  QPainterPath path;
  const QPointF c = b.center();
  // A width of 18 gives a radius of 6.12 and a tooth measure of 2.52; the tooth centres then lie
  // 7.632 from the middle, outside the ring's edge.
  const double r = b.width() * 0.34, tooth = b.width() * 0.14;
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    QPointF t(c.x() + std::cos(a) * (r + tooth * 0.6), c.y() + std::sin(a) * (r + tooth * 0.6));
    path.addEllipse(t, tooth * 0.7, tooth * 0.7);
  }
  path.addEllipse(c, r, r);
  // Merges the nine overlapping circles into one outline; left apart, their inner arcs would be
  // stroked and the odd-even fill would leave gaps where they overlap.
  return path.simplified();
}

}  // namespace

void paintSettingsIcon(QPainter& p, SettingsTabKey key, const QRectF& box, const QColor& color, bool filled) {
  p.save();
  QPen pen(color, 1.6);
  p.setPen(pen);
  p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
  const QRectF b = box.adjusted(1, 1, -1, -1);
  const double w = b.width(), h = b.height();
  switch (key) {
    case SettingsTabKey::general: {
      p.drawPath(gear(b));
      p.setBrush(filled ? QBrush(Qt::white) : Qt::NoBrush);
      p.drawEllipse(b.center(), w * 0.13, w * 0.13);
      break;
    }
    case SettingsTabKey::safety: {
      p.setBrush(Qt::NoBrush);
      // Arc angles count in sixteenths of a degree: 180 degrees from 0 is the upper half of the
      // ellipse.
      p.drawArc(QRectF(b.left() + w * 0.25, b.top(), w * 0.5, h * 0.6), 0, 180 * 16);
      p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
      const QRectF body(b.left() + w * 0.12, b.top() + h * 0.38, w * 0.76, h * 0.6);
      p.drawRoundedRect(body, 2, 2);
      p.setPen(QPen(filled ? QColor(Qt::white) : color, 1.6));
      p.drawLine(QPointF(body.center().x() - w * 0.14, body.center().y()),
                 QPointF(body.center().x() + w * 0.14, body.center().y()));
      p.drawLine(QPointF(body.center().x(), body.center().y() - h * 0.14),
                 QPointF(body.center().x(), body.center().y() + h * 0.14));
      break;
    }
    case SettingsTabKey::network: {
      p.setBrush(Qt::NoBrush);
      // The links are not filled in either form, so the filled icon shows by its thicker stroke.
      // With the origin at the middle, the two bars overlap by a tenth of the width and are turned
      // together.
      p.setPen(QPen(color, filled ? 2.6 : 1.6));
      p.translate(b.center());
      p.rotate(-45);
      p.drawRoundedRect(QRectF(-w * 0.5, -h * 0.18, w * 0.55, h * 0.36), h * 0.18, h * 0.18);
      p.drawRoundedRect(QRectF(-w * 0.05, -h * 0.18, w * 0.55, h * 0.36), h * 0.18, h * 0.18);
      break;
    }
    case SettingsTabKey::display: {
      p.drawRoundedRect(QRectF(b.left(), b.top() + h * 0.05, w, h * 0.66), 2, 2);
      p.drawLine(QPointF(b.center().x(), b.top() + h * 0.71), QPointF(b.center().x(), b.bottom() - h * 0.08));
      p.drawLine(QPointF(b.left() + w * 0.28, b.bottom()), QPointF(b.right() - w * 0.28, b.bottom()));
      break;
    }
    case SettingsTabKey::account: {
      p.drawEllipse(QPointF(b.center().x(), b.top() + h * 0.28), w * 0.22, h * 0.22);
      QPainterPath body;
      body.moveTo(b.left() + w * 0.1, b.bottom());
      body.cubicTo(b.left() + w * 0.1, b.top() + h * 0.5, b.right() - w * 0.1, b.top() + h * 0.5, b.right() - w * 0.1,
                   b.bottom());
      body.closeSubpath();
      p.drawPath(body);
      break;
    }
    case SettingsTabKey::printer: {
      p.drawRect(QRectF(b.left() + w * 0.22, b.top(), w * 0.56, h * 0.3));
      p.drawRoundedRect(QRectF(b.left(), b.top() + h * 0.3, w, h * 0.45), 2, 2);
      p.setBrush(filled ? QBrush(Qt::white) : Qt::NoBrush);
      p.drawRect(QRectF(b.left() + w * 0.22, b.top() + h * 0.6, w * 0.56, h * 0.38));
      break;
    }
    case SettingsTabKey::about: {
      p.drawEllipse(b);
      p.setPen(QPen(filled ? QColor(Qt::white) : color, 2));
      p.drawPoint(QPointF(b.center().x(), b.top() + h * 0.28));
      p.drawLine(QPointF(b.center().x(), b.top() + h * 0.45), QPointF(b.center().x(), b.bottom() - h * 0.22));
      break;
    }
  }
  p.restore();
}

}  // namespace tarnwick::app
