#pragma once
// The line icons of the home page and the peer tabs, drawn in a colour at a size from the
// module's shipped assets/<name>.svg (see moduleAssetsRoot); empty when the file is missing.
#include <QIcon>
#include <cstdint>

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

}  // namespace tarnwick::app
