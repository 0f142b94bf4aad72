#pragma once
// The line pictures of the file-transfer window, drawn in a caller's colour from the module's
// shipped assets/<name>.svg (see moduleAssetsRoot); empty when the file is missing.
#include <optional>
#include <string>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace tarnwick::app {

class ShellContext;
struct ThemeData;

enum class FileGlyph {
  arrow,         // pointing right; turned for back (left) and parent (up)
  search,
  close,
  refresh,
  home,
  createFolder,  // a folder with a plus
  trash,
  more,          // three dots
  dropDown,      // a downward chevron
  chevronRight,
  computer,
  folder,
  fileCopy,      // the tab's picture
  fileCopyOutline,
  deleteOutline,
  fileMove,
  transfer,      // the empty queue's picture
};

// The ink of an icon given no colour of its own in `theme` (near-black on the light ground,
// white on the dark one), and of a disabled one.
QColor themeIconColour(const ThemeData& theme);
QColor themeDisabledColour(const ThemeData& theme);

// The file name (without .svg) a picture is drawn from.
const char* fileGlyphAsset(FileGlyph glyph);
// The picture at size × size, turned clockwise by `quarterTurns` quarters.
QPixmap fileGlyphPixmap(FileGlyph glyph, QColor color, int size, int quarterTurns = 0);
QIcon fileGlyphIcon(FileGlyph glyph, QColor color, int size = 18, int quarterTurns = 0);
// The shell's hard-drive picture at size × size, its shape in `ink` so that it reads on either
// ground.
QImage hardDrivePicture(ShellContext& ctx, QColor ink, int size);

// The module's picture "assets/<name>" at size × size, tinted with `tint` when one is given;
// the line picture `fallback` when the file cannot be read.
QPixmap assetPicture(ShellContext& ctx, const std::string& name, int size, std::optional<QColor> tint,
                     FileGlyph fallback);

}  // namespace tarnwick::app
