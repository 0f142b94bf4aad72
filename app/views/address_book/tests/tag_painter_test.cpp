#include "app/views/address_book/tag_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tarnwick::app {
namespace {

TEST(TagPainter, OneColourIsOneFullDotLeftOfTheOrigin) {
  TagPainter one({0xFFFF0000}, 4);
  ASSERT_EQ(one.count(), 1);
  const QRectF box = one.dotPath(0).boundingRect();
  EXPECT_NEAR(box.center().x(), -5, 1e-9);  // -(r + 1)
  EXPECT_NEAR(box.center().y(), 4, 1e-9);   // r
  EXPECT_NEAR(box.width(), 8, 1e-9);
  EXPECT_TRUE(one.dotPath(0).contains(QPointF(-5 - 3, 4)));  // whole: its left side too
  EXPECT_EQ(TagPainter({}, 3).count(), 0);
}

TEST(TagPainter, SeveralColoursAreDrawnLastFirstWithBittenDotsAndAWholeLeftmostOne) {
  const std::uint32_t c0 = 0xFFFF0000, c1 = 0xFF00FF00, c2 = 0xFF0000FF;
  TagPainter three({c0, c1, c2}, 4);
  EXPECT_EQ(three.colorAt(0).rgba(), c2);  // rightmost
  EXPECT_EQ(three.colorAt(1).rgba(), c1);
  EXPECT_EQ(three.colorAt(2).rgba(), c0);  // leftmost, whole
  const double r = 4;
  for (int i = 0; i < 2; ++i) {
    const double cx = -(i + 1) * (r + 1);
    const QPainterPath crescent = three.dotPath(i);
    EXPECT_TRUE(crescent.contains(QPointF(cx + 0.5 * r, r))) << i;   // its right side stays
    EXPECT_TRUE(crescent.contains(QPointF(cx, r - 0.9 * r))) << i;   // near its top, inside the bite's rim
    EXPECT_FALSE(crescent.contains(QPointF(cx - 0.3 * r, r))) << i;  // the bite out of its left side
    EXPECT_FALSE(crescent.contains(QPointF(cx - 0.7 * r, r))) << i;
  }
  EXPECT_TRUE(three.dotPath(2).contains(QPointF(-3 * (r + 1) - 0.5 * r, r)));

  // Painted: each centre in its own colour, the bites showing the dot to the left.
  QImage image(40, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.translate(40, 0);
  three.paint(painter);
  painter.end();
  auto at = [&](double x, double y) { return image.pixel(static_cast<int>(40 + x), static_cast<int>(y)); };
  EXPECT_EQ(at(-5 + 1, 4), c2);
  EXPECT_EQ(at(-10 + 1, 4), c1);
  EXPECT_EQ(at(-15, 4), c0);
  EXPECT_EQ(qAlpha(at(-1, 11)), 0);  // below the row: nothing
}

}  // namespace
}  // namespace tarnwick::app
