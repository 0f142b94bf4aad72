#pragma once
// What a test sees of an icon: a button or label that shows a picture rather than a symbol
// character, judged on the widget as it is drawn.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QString>

namespace tarnwick::app::testing {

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

// True when the label shows a picture with some opaque ink, and no symbol text.
inline bool showsPicture(const QLabel* label) {
  if (!label || !holdsNoSymbol(label->text())) return false;
  const QImage picture = label->pixmap().toImage();
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qAlpha(picture.pixel(x, y)) > 128) return true;
  return false;
}

}  // namespace tarnwick::app::testing
