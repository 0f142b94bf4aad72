#pragma once
// The line icons of the dialogs, drawn in a colour at a size from the module's shipped
// assets/<name>.svg (see moduleAssetsRoot); empty when the file is missing.
#include <QIcon>
#include <QPixmap>
#include <cstdint>

namespace tarnwick::app {

enum class DialogIcon {
  cancel,  // crossed circle
  hourglass,
  checkCircle,
  adminShield,
  info,
  close,  // a cross
  check,
  deleteIcon,
  warning,
  account,
  password,
  addressBook,
  importConfig,
  exportConfig,
  folder,
  computer,
  search,
  link,
  copy,
  next,  // a chevron before a bar
  edit,  // a pencil
};

// The file name (without .svg) an icon is drawn from.
const char* dialogIconAsset(DialogIcon icon);
QPixmap dialogIconPixmap(DialogIcon icon, std::uint32_t argb, int size);
QIcon dialogIcon(DialogIcon icon, std::uint32_t argb, int size = 18);
// The icon in the palette's text ink when painted (see themed_icon.h).
QIcon dialogIcon(DialogIcon icon);

}  // namespace tarnwick::app
