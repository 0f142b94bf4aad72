#pragma once
// The line icons of the home page and the peer tabs, drawn in a colour at a size from the
// module's shipped assets/<name>.svg (see moduleAssetsRoot); empty when the file is missing.
#include <QIcon>
#include <cstdint>

#include "app/shell/themed_icon.h"

namespace tarnwick::app {

enum class HomeIcon {
  settings,
  more,
  refresh,
  edit,
  close,
  search,
  sort,
  grid,
  tile,
  list,
  clock,
  star,
  compass,
  addressBook,
  deviceGroup,
  tag,
  checkbox,
  selectAll,
  bin,
  arrowDown,
  help
};

// The file name (without .svg) an icon is drawn from.
const char* homeIconAsset(HomeIcon icon);
QIcon homeIcon(HomeIcon icon, std::uint32_t argb, int size);

// The ink of the page's secondary glyphs (tabs not current, the peer tabs' actions, the help
// mark, the connect box's arrow): the theme's text, dimmed, read from the palette when painted.
IconInk homeActionInk();
// The icon tinted from the palette each time it is painted, so it follows a theme switch.
QIcon themedHomeIcon(HomeIcon icon, IconInk ink = homeActionInk());
// `icon` turned upside down (two quarter turns) in a box of `size`, still tinted when painted.
QIcon halfTurned(QIcon icon, int size);

}  // namespace tarnwick::app
