/*
 * Draws the dialog icons as pixmaps from inline SVG. The shape of an icon comes from body(), is
 * wrapped in an svg element that sets colour, opacity and stroke, and is then rendered at the
 * requested size. The shapes carry no colours of their own, so one outline serves every colour and
 * size.
 */
#include "app/common/widgets/dialog_icons.h"

#include <QPainter>
#include <QString>
#include <QSvgRenderer>

namespace tarnwick::app {

namespace {

// Shapes are drawn in a 24 by 24 box and stroked without fill. A new one has to stay about 1 unit
// inside the edges, half the stroke width, or it is clipped.
QString body(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::cancel:
      return "<circle cx='12' cy='12' r='10'/><path d='M8 8l8 8M16 8l-8 8'/>";
    case DialogIcon::hourglass:
      return "<path d='M6 2h12M6 22h12M7 2c0 6 10 6 10 10S7 16 7 22M17 2c0 6-10 6-10 10s10 4 10 10'/>";
    case DialogIcon::checkCircle:
      return "<circle cx='12' cy='12' r='10'/><path d='M7 12l3.5 3.5L17 9'/>";
    case DialogIcon::adminShield:
      return "<path d='M12 2l8 3v6c0 5-3.5 9.5-8 11-4.5-1.5-8-6-8-11V5z'/><circle cx='12' cy='10' r='2.5'/>"
             "<path d='M8 17c1-2 2.5-3 4-3s3 1 4 3'/>";
    case DialogIcon::info:
      // With a stroke 2 units wide, a circle of radius 0.6 closes up into a solid dot about 3.2
      // units across.
      return "<circle cx='12' cy='12' r='10'/><path d='M12 11v6'/><circle cx='12' cy='7.5' r='0.6'/>";
    case DialogIcon::close:
      return "<path d='M6 6l12 12M18 6L6 18'/>";
    case DialogIcon::check:
      return "<path d='M4 12l5 5L20 6'/>";
    case DialogIcon::deleteIcon:
      return "<path d='M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3'/>";
    case DialogIcon::warning:
      return "<path d='M12 3l10 18H2z'/><path d='M12 10v5'/><circle cx='12' cy='18' r='0.6'/>";
    case DialogIcon::account:
      return "<circle cx='12' cy='12' r='10'/><circle cx='12' cy='10' r='3.5'/><path d='M5.5 19c1.5-3 4-4 6.5-4s5 1 "
             "6.5 4'/>";
    case DialogIcon::password:
      return "<circle cx='8' cy='12' r='4'/><path d='M12 12h10M18 12v4M21 12v3'/>";
    case DialogIcon::addressBook:
      return "<rect x='5' y='3' width='15' height='18' rx='2'/><path d='M3 8h4M3 12h4M3 16h4'/>"
             "<circle cx='13' cy='10' r='2.5'/><path d='M9.5 17c.8-2 2-3 3.5-3s2.7 1 3.5 3'/>";
    case DialogIcon::importConfig:
      return "<path d='M12 3v12M7 10l5 5 5-5M4 17v3h16v-3'/>";
    case DialogIcon::exportConfig:
      return "<path d='M12 15V3M7 8l5-5 5 5M4 17v3h16v-3'/>";
    case DialogIcon::folder:
      return "<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z'/>";
    case DialogIcon::computer:
      return "<rect x='3' y='4' width='18' height='12' rx='1.5'/><path d='M9 20h6M12 16v4'/>";
    case DialogIcon::search:
      return "<circle cx='10.5' cy='10.5' r='6.5'/><path d='M15.5 15.5L21 21'/>";
    case DialogIcon::link:
      return "<path d='M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1'/>"
             "<path d='M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1'/>";
    case DialogIcon::copy:
      return "<rect x='9' y='9' width='11' height='11' rx='2'/><path d='M5 15H4.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5V5'/>";
  }
  // Reached for a value that is not an enumerator; the drawing is then empty and the pixmap stays
  // transparent.
  return {};
}

}  // namespace

QPixmap dialogIconPixmap(DialogIcon icon, std::uint32_t argb, int size) {
  // Keeps the low 24 bits and pads to six digits: 0xFFE04F5F gives #e04f5f, and 0xFF0000FF gives
  // #0000ff rather than #ff.
  const QString color = QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
  // Alpha travels separately because the colour above has no alpha digits: 0x80 gives 128 / 255,
  // about 0.5.
  const double opacity = ((argb >> 24) & 0xFF) / 255.0;
  const QString svg =
      QStringLiteral(
          "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
          "stroke-opacity='%2' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>%3</svg>")
          .arg(color, QString::number(opacity), body(icon));
  // The conversion to bytes matters: given a QString, QSvgRenderer would take it for a file name.
  QSvgRenderer renderer(svg.toUtf8());
  QPixmap pm(size, size);
  // A new pixmap has undefined contents, and the icon paints just its strokes.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p);
  return pm;
}

QIcon dialogIcon(DialogIcon icon, std::uint32_t argb, int size) { return QIcon(dialogIconPixmap(icon, argb, size)); }

}  // namespace tarnwick::app
