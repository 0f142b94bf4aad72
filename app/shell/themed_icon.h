#pragma once
// The one icon of the viewer's shipped line SVGs. An icon holds the file and an ink role,
// never a colour: it is tinted from the application's palette each time it is painted, so a
// button or label made before a theme switch draws in the new theme without being told.
// A disabled widget paints it in the palette's disabled ink.
#include <functional>
#include <string>

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>

class QPainter;

namespace tarnwick::app {

// Where an icon's ink comes from: a palette role (the usual case), or a colour that is the
// same in every theme (a brand or warning accent that a design fixes).
struct IconInk {
  QPalette::ColorRole role = QPalette::WindowText;
  QColor fixed;  // when valid, wins over the role
  // The share of the ink's strength it keeps: a role's colour dimmed for a secondary glyph,
  // which still reads on the theme's grounds (the theme's own faint hint grey does not).
  qreal share = 1;
  static IconInk of(QPalette::ColorRole r) { return IconInk{r, QColor()}; }
  static IconInk fixedColour(QColor c) { return IconInk{QPalette::WindowText, c}; }
  static IconInk dimmed(QPalette::ColorRole r, qreal share) { return IconInk{r, QColor(), share}; }
};

// The ink `ink` resolves to in the application's palette now, in `mode`.
QColor iconInkColour(const IconInk& ink, QIcon::Mode mode = QIcon::Normal);

// An icon of the SVG file at `path` tinted at paint time; a null icon when the file cannot be read.
QIcon themedIcon(const QString& path, IconInk ink = {});
// The shipped line icon assets/<name>.svg under the module's folder.
QIcon themedAssetIcon(const std::string& name, IconInk ink = {});

// An icon drawn by code rather than from a file: `draw` paints it in a box of `design` logical
// pixels with the ink it is given, each time the icon is painted.
using GlyphPainter = std::function<void(QPainter& painter, const QColor& ink)>;
QIcon paintedIcon(GlyphPainter draw, QSizeF design, IconInk ink = {});

// A label that shows a themed icon at a fixed size, greyed while disabled.
class ThemedIconLabel final : public QLabel {
 public:
  ThemedIconLabel(const QIcon& icon, int size, QWidget* parent = nullptr);
  void setIcon(const QIcon& icon);
  const QIcon& icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  int size_;
};

}  // namespace tarnwick::app
