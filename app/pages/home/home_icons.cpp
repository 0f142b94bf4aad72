#include "app/pages/home/home_icons.h"

#include <QPainter>

#include "app/shell/images.h"

namespace tarnwick::app {

// A name of its own where the shared icons already hold another drawing under the plain one.
const char* homeIconAsset(HomeIcon icon) {
  switch (icon) {
    case HomeIcon::settings: return "home_settings";
    case HomeIcon::more: return "more";
    case HomeIcon::refresh: return "home_refresh";
    case HomeIcon::edit: return "home_edit";
    case HomeIcon::close: return "home_close";
    case HomeIcon::search: return "home_search";
    case HomeIcon::sort: return "sort_lines";
    case HomeIcon::grid: return "view_grid";
    case HomeIcon::tile: return "view_tile";
    case HomeIcon::list: return "view_list";
    case HomeIcon::clock: return "clock";
    case HomeIcon::star: return "home_star";
    case HomeIcon::compass: return "explore";
    case HomeIcon::addressBook: return "home_address_book";
    case HomeIcon::deviceGroup: return "home_device_group";
    case HomeIcon::tag: return "tag";
    case HomeIcon::checkbox: return "checkbox";
    case HomeIcon::selectAll: return "select_all";
    case HomeIcon::bin: return "bin";
    case HomeIcon::arrowDown: return "expand_more";
    case HomeIcon::help: return "home_help";
  }
  return "";
}

QIcon homeIcon(HomeIcon icon, std::uint32_t argb, int size) {
  // Drawn at twice the size, so that it stays sharp on a screen of two pixels a point.
  const QPixmap pm = moduleIconPixmap(homeIconAsset(icon), argb, size, 2.0);
  return pm.isNull() ? QIcon() : QIcon(pm);
}

// Dim enough to stay secondary, strong enough to read at 3:1 on the hovered grounds of both themes.
IconInk homeActionInk() { return IconInk::dimmed(QPalette::WindowText, 0.7); }

QIcon themedHomeIcon(HomeIcon icon, IconInk ink) { return themedAssetIcon(homeIconAsset(icon), std::move(ink)); }

QIcon halfTurned(QIcon icon, int size) {
  return paintedIcon(
      [icon, size](QPainter& p, const QColor&) {
        p.translate(size, size);
        p.rotate(180);
        icon.paint(&p, QRect(0, 0, size, size));
      },
      QSizeF(size, size));
}

}  // namespace tarnwick::app
