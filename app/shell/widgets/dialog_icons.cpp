#include "app/shell/widgets/dialog_icons.h"

#include "app/shell/images.h"
#include "app/shell/themed_icon.h"

namespace tarnwick::app {

// A name of its own where the shared icons already hold another drawing under the plain one.
const char* dialogIconAsset(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::cancel: return "cancel";
    case DialogIcon::hourglass: return "dialog_hourglass";
    case DialogIcon::checkCircle: return "dialog_check_circle";
    case DialogIcon::adminShield: return "admin_shield";
    case DialogIcon::info: return "dialog_info";
    case DialogIcon::close: return "dialog_close";
    case DialogIcon::check: return "dialog_check";
    case DialogIcon::deleteIcon: return "dialog_delete";
    case DialogIcon::warning: return "dialog_warning";
    case DialogIcon::account: return "account";
    case DialogIcon::password: return "password";
    case DialogIcon::addressBook: return "address_book";
    case DialogIcon::importConfig: return "import_config";
    case DialogIcon::exportConfig: return "export_config";
    case DialogIcon::folder: return "folder_outline";
    case DialogIcon::computer: return "computer";
    case DialogIcon::search: return "dialog_search";
    case DialogIcon::link: return "link";
    case DialogIcon::copy: return "dialog_copy";
    case DialogIcon::next: return "dialog_next";
    case DialogIcon::edit: return "edit";
  }
  return "";
}

QPixmap dialogIconPixmap(DialogIcon icon, std::uint32_t argb, int size) {
  return moduleIconPixmap(dialogIconAsset(icon), argb, size);
}

QIcon dialogIcon(DialogIcon icon, std::uint32_t argb, int) {
  // Drawn when painted, at the size it is painted at, and dimmed while its button is disabled.
  return themedAssetIcon(dialogIconAsset(icon), IconInk::fixedColour(QColor::fromRgba(argb)));
}

QIcon dialogIcon(DialogIcon icon) { return themedAssetIcon(dialogIconAsset(icon)); }

}  // namespace tarnwick::app
