/*
 * Draws the file manager's icons as square pixmaps, either from small built-in SVG shapes or from
 * picture files in the assets folder. A built-in shape is coloured by putting the colour into its
 * SVG text before rendering; a file is rendered first and tinted afterwards. When a file cannot be
 * loaded, a built-in shape takes its place, so callers get a picture in both cases.
 */
#include "app/desktop/pages/file_manager_icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include "app/common/shell_context.h"

namespace tarnwick::app {

namespace {

// The 24 × 24 body of each picture; "C" stands for the colour.
const char* bodyOf(FileGlyph glyph) {
  // Each body is placed inside an svg element with a 24 by 24 view box, so coordinates must stay
  // in that range. Colours have to be written exactly as 'C' in single quotes, or they will not be
  // replaced.
  switch (glyph) {
    case FileGlyph::arrow: return "<path d='M4 12h15M13 6l6 6-6 6' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::search: return "<circle cx='10.5' cy='10.5' r='6.5' stroke='C' stroke-width='2' fill='none'/><path d='M15.5 15.5L21 21' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case FileGlyph::close: return "<path d='M6 6l12 12M18 6L6 18' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case FileGlyph::refresh: return "<path d='M19 12a7 7 0 1 1-2.05-4.95' stroke='C' stroke-width='2' fill='none' stroke-linecap='round'/><path d='M19 4v4h-4' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::home: return "<path d='M4 11l8-7 8 7v9h-5v-6H9v6H4z' stroke='C' stroke-width='2' fill='none' stroke-linejoin='round'/>";
    case FileGlyph::createFolder: return "<path d='M3 6h6l2 2h10v11H3z' stroke='C' stroke-width='2' fill='none' stroke-linejoin='round'/><path d='M12 11v6M9 14h6' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case FileGlyph::trash: return "<path d='M5 7h14M10 4h4M7 7l1 13h8l1-13' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::more: return "<circle cx='12' cy='5' r='1.8' fill='C'/><circle cx='12' cy='12' r='1.8' fill='C'/><circle cx='12' cy='19' r='1.8' fill='C'/>";
    case FileGlyph::dropDown: return "<path d='M6 9l6 6 6-6' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::chevronRight: return "<path d='M9 6l6 6-6 6' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::computer: return "<rect x='3' y='4' width='18' height='12' rx='1.5' stroke='C' stroke-width='2' fill='none'/><path d='M8 20h8M12 16v4' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case FileGlyph::folder: return "<path d='M3 6h6l2 2h10v11H3z' stroke='C' stroke-width='2' fill='none' stroke-linejoin='round'/>";
    case FileGlyph::fileCopy: return "<path d='M8 3h8l4 4v11H8z' fill='C'/><path d='M4 7v14h11' stroke='C' stroke-width='2' fill='none' stroke-linejoin='round'/>";
    case FileGlyph::fileCopyOutline: return "<path d='M8 3h8l4 4v11H8z' stroke='C' stroke-width='1.6' fill='none' stroke-linejoin='round'/><path d='M4 7v14h11' stroke='C' stroke-width='1.6' fill='none' stroke-linejoin='round'/>";
    case FileGlyph::deleteOutline: return "<path d='M5 7h14M10 4h4M7 7l1 13h8l1-13M10 11v5M14 11v5' stroke='C' stroke-width='1.8' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::fileMove: return "<path d='M6 3h8l4 4v14H6z' stroke='C' stroke-width='1.8' fill='none' stroke-linejoin='round'/><path d='M9 14h6M13 11l3 3-3 3' stroke='C' stroke-width='1.8' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
    case FileGlyph::transfer: return "<path d='M4 8h14M14 4l4 4-4 4M20 16H6M10 12l-4 4 4 4' stroke='C' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>";
  }
  // Reached only by a value outside the cases; the result is then a fully transparent pixmap.
  return "";
}

}  // namespace

QPixmap fileGlyphPixmap(FileGlyph glyph, QColor color, int size, int quarterTurns) {
  QString body = QString::fromLatin1(bodyOf(glyph));
  // The quotes are part of the search text, so a letter C elsewhere in the markup is left alone.
  // The name carries no alpha: QColor(255, 0, 0, 128) becomes '#ff0000', and its transparency is
  // applied through the painter's opacity, 128 / 255, about 0.5.
  body.replace("'C'", "'" + color.name(QColor::HexRgb) + "'");
  const QByteArray svg = ("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" + body + "</svg>").toUtf8();
  QSvgRenderer renderer(svg);
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents, so it must be cleared before anything is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(color.alphaF());
  // Turns go clockwise about the centre: one turn makes the right-pointing arrow point down, and
  // -1 makes it point up. Multiples of 4 change nothing and are skipped. The first shift moves the
  // origin to the middle and the second moves it back, without which the picture would swing out
  // of the pixmap.
  if (quarterTurns % 4 != 0) {
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(90.0 * quarterTurns);
    painter.translate(-size / 2.0, -size / 2.0);
  }
  renderer.render(&painter);
  return pixmap;
}

QPixmap assetPicture(ShellContext& ctx, const std::string& name, int size, std::optional<QColor> tint,
                     FileGlyph fallback) {
  QSvgRenderer renderer(QString::fromStdString(ctx.assetsRoot + "/assets/" + name));
  // The fallback uses the tint if there is one and a mid grey if not.
  if (!renderer.isValid()) return fileGlyphPixmap(fallback, tint.value_or(QColor(0x60, 0x60, 0x60)), size);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  if (tint) {
    // SourceIn keeps the coverage of what is already drawn and replaces its colour, so it has to
    // follow the render. With an opaque tint, a half-transparent edge pixel becomes the tint at
    // half strength, and empty areas stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), *tint);
  }
  return pixmap;
}

QIcon fileGlyphIcon(FileGlyph glyph, QColor color, int size, int quarterTurns) {
  // The icon holds this one pixmap, so it should be asked for at the size at which it will be
  // shown.
  return QIcon(fileGlyphPixmap(glyph, color, size, quarterTurns));
}

}  // namespace tarnwick::app
