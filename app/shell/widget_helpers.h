#pragma once
// Small widgets that many of the viewer's pages build the same way. A source takes them into its
// anonymous namespace with a using-declaration (using widget_helpers::wrapped;), like text_helpers.h.
#include <cstdint>

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QString>

#include "app/shell/consts.h"

namespace tarnwick::app::widget_helpers {

// A colour from its 0xAARRGGBB value.
inline QColor argb(std::uint32_t value) { return QColor::fromRgba(value); }
// "#rrggbb", for style sheets.
inline QString hexRgb(std::uint32_t value) { return QStringLiteral("#%1").arg(value & 0xFFFFFF, 6, 16, QLatin1Char('0')); }
// "#aarrggbb", for style sheets.
inline QString hexArgb(std::uint32_t value) { return QColor::fromRgba(value).name(QColor::HexArgb); }

// A colour as a style sheet writes it, "rgba(r,g,b,a)" with the alpha from 0 to 1, from its 0xAARRGGBB value.
inline QString cssRgba(std::uint32_t argb) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg((argb >> 16) & 0xFF)
      .arg((argb >> 8) & 0xFF)
      .arg(argb & 0xFF)
      .arg(((argb >> 24) & 0xFF) / 255.0);
}
inline QString cssRgba(const QColor& c) { return cssRgba(static_cast<std::uint32_t>(c.rgba())); }

// The accent colour of the whole UI.
inline const QColor kAccent = QColor::fromRgba(kAccentColor);

// A plain-text label that wraps, optionally named for tests, bold or in the small size.
inline QLabel* wrapped(const QString& s, const char* key = nullptr, bool bold = false, bool small = false) {
  auto* l = new QLabel(s);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  if (key) l->setObjectName(key);
  if (bold || small) {
    QFont f = l->font();
    f.setBold(bold);
    if (small) f.setPixelSize(12);
    l->setFont(f);
  }
  return l;
}

// Puts a text on the system clipboard; false when there is none or it did not take the text.
inline bool systemClipboard(const QString& value) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(value);
  return clipboard->text() == value;
}

}  // namespace tarnwick::app::widget_helpers
