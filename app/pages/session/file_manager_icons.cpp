/*
 * Turns glyph values and SVG files into pixmaps, icons and images in a colour the caller picks. A
 * glyph becomes an asset name, then a pixmap, and is then turned if asked. The two functions that
 * take fuller pictures recolour them by composition: the ink replaces the colour, and the
 * picture's own alpha keeps the shape.
 */
#include "app/pages/session/file_manager_icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

QColor themeIconColour(const ThemeData& theme) {
  // The alpha comes first: 0xDD is 221 of 255, so the black ink is about 87% opaque. fromRgba
  // keeps that alpha, where fromRgb would drop it.
  return QColor::fromRgba(theme.brightness == Brightness::dark ? 0xFFFFFFFFu : 0xDD000000u);
}

QColor themeDisabledColour(const ThemeData& theme) {
  return QColor::fromRgba(theme.brightness == Brightness::dark ? 0x62FFFFFFu : 0x61000000u);
}

// A name of its own where the shared icons hold another drawing under the plain one.
const char* fileGlyphAsset(FileGlyph glyph) {
  switch (glyph) {
    case FileGlyph::arrow: return "files_arrow";
    case FileGlyph::search: return "dialog_search";
    case FileGlyph::close: return "dialog_close";
    case FileGlyph::refresh: return "files_refresh";
    case FileGlyph::home: return "files_home";
    case FileGlyph::createFolder: return "files_create_folder";
    case FileGlyph::trash: return "files_trash";
    case FileGlyph::more: return "files_more";
    case FileGlyph::dropDown: return "files_drop_down";
    case FileGlyph::chevronRight: return "files_chevron_right";
    case FileGlyph::computer: return "files_computer";
    case FileGlyph::folder: return "files_folder";
    case FileGlyph::fileCopy: return "files_copy";
    case FileGlyph::fileCopyOutline: return "files_copy_outline";
    case FileGlyph::deleteOutline: return "files_delete_outline";
    case FileGlyph::fileMove: return "files_move";
    case FileGlyph::transfer: return "transfer";
  }
  return "";
}

QPixmap fileGlyphPixmap(FileGlyph glyph, QColor color, int size, int quarterTurns) {
  const QPixmap upright = moduleIconPixmap(fileGlyphAsset(glyph), color.rgba(), size);
  // A null pixmap goes back as it is, and so does one turned by whole circles (0, 4, -4).
  if (upright.isNull() || quarterTurns % 4 == 0) return upright;
  return upright.transformed(QTransform().rotate(90.0 * quarterTurns));
}

QPixmap assetPicture(ShellContext& ctx, const std::string& name, int size, std::optional<QColor> tint,
                     FileGlyph fallback) {
  QSvgRenderer renderer(QString::fromStdString(ctx.assetsRoot + "/assets/" + name));
  // A caller without a tint still needs a colour for the line picture, so mid grey stands in.
  if (!renderer.isValid()) return fileGlyphPixmap(fallback, tint.value_or(QColor(0x60, 0x60, 0x60)), size);
  QPixmap pixmap(size, size);
  // A new pixmap holds undefined pixels; the SourceIn step below needs alpha zero outside the
  // shape.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  if (tint) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), *tint);
  }
  return pixmap;
}

QIcon fileGlyphIcon(FileGlyph glyph, QColor color, int size, int quarterTurns) {
  return QIcon(fileGlyphPixmap(glyph, color, size, quarterTurns));
}

QImage hardDrivePicture(ShellContext& ctx, QColor ink, int size) {
  // The ratio is kept, so a 2:1 picture asked for at 20 comes out 20 × 10.
  QImage drive = iconHardDrive(ctx).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter tint(&drive);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(drive.rect(), ink);
  return drive;
}

}  // namespace tarnwick::app
