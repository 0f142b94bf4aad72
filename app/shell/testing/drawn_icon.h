#pragma once
// What a test sees of an icon: a button or label that shows a picture rather than a symbol
// character, judged on the widget as it is drawn.
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>

namespace tarnwick::app::testing {

// How an icon image is drawn in its ink: the pixels it covers at all, and the well-covered
// ones whose colour is not the ink's.
struct InkCoverage {
  int covered = 0;
  int offInk = 0;
};
inline InkCoverage inkCoverage(const QImage& image, QRgb ink) {
  InkCoverage out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      if (qAlpha(px) == 0) continue;
      ++out.covered;
      if (qAlpha(px) >= 128 && (std::abs(qRed(px) - qRed(ink)) > 3 || std::abs(qGreen(px) - qGreen(ink)) > 3 ||
                                std::abs(qBlue(px) - qBlue(ink)) > 3))
        ++out.offInk;
    }
  return out;
}

// The pixels of `area` in a grabbed window that show `ink` (within a small tolerance).
inline int inkedPixels(const QImage& shot, const QRect& area, const QColor& ink) {
  int inked = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor px = shot.pixelColor(x, y);
      if (std::abs(px.red() - ink.red()) + std::abs(px.green() - ink.green()) + std::abs(px.blue() - ink.blue()) < 24)
        ++inked;
    }
  return inked;
}

// True when `text` holds no arrow, dingbat, geometric shape or pictograph: the characters
// that stand in for icons.
inline bool holdsNoSymbol(const QString& text) {
  for (char32_t c : text.toUcs4())
    if ((c >= 0x2190 && c <= 0x2BFF) || c >= 0x1F000) return false;
  return true;
}

// True when the button draws an icon: what it shows changes when the icon is taken away,
// and its text holds no symbol standing in for one.
inline bool drawsIcon(QAbstractButton* button) {
  if (!button || button->icon().isNull() || !holdsNoSymbol(button->text())) return false;
  const QImage with = button->grab().toImage();
  const QIcon icon = button->icon();
  button->setIcon(QIcon());
  const QImage without = button->grab().toImage();
  button->setIcon(icon);
  return with != without;
}

// The contrast (1 to 21) of two colours as the eye weighs them (relative luminance).
inline double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well what is drawn in `area` of a grabbed window reads: the strongest contrast of its
// pixels against the area's most common colour, the ground they lie on (1 when nothing shows).
inline double drawnContrast(const QImage& shot, const QRect& area) {
  const QRect inside = area.intersected(shot.rect());
  std::map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
  if (counts.empty()) return 1;
  const QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  double best = 1;
  for (const auto& [colour, n] : counts) best = std::max(best, contrastRatio(QColor(colour), QColor(ground)));
  return best;
}

// The contrast (1 to 21) between a button's icon ink and the ground the button draws beside
// it, near its left edge; 0 without an icon.
inline double iconContrast(QAbstractButton* button) {
  const QImage icon = button ? button->icon().pixmap(button->iconSize()).toImage() : QImage();
  QColor ink;
  int best = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      if (qAlpha(icon.pixel(x, y)) > best) best = qAlpha(icon.pixel(x, y)), ink = QColor::fromRgba(icon.pixel(x, y));
  if (!best) return 0;
  return contrastRatio(ink, button->grab().toImage().pixelColor(3, button->height() / 2));
}

// True when the label shows a picture with some opaque ink, and no symbol text.
// A label that paints its icon itself (a themed icon) is judged on what it paints.
inline bool showsPicture(const QLabel* label) {
  if (!label || !holdsNoSymbol(label->text())) return false;
  QImage picture = label->pixmap().toImage();
  if (picture.isNull() && label->width() > 0 && label->height() > 0) {
    picture = QImage(label->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    const_cast<QLabel*>(label)->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qAlpha(picture.pixel(x, y)) > 128) return true;
  return false;
}

}  // namespace tarnwick::app::testing
