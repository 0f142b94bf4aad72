#pragma once
// The line icons of the home page and the peer tabs, drawn in a colour at a size.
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

QIcon homeIcon(HomeIcon icon, std::uint32_t argb, int size);

}  // namespace tarnwick::app
