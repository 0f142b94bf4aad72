/*
 * Holds the two small pieces behind the session pages: a single-slot callback registry for pointer
 * enter and leave, and the cancellable connecting dialog.
 */
#include "app/desktop/pages/session_page_parts.h"

#include <memory>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/desktop/windows/links.h"
#include "app/desktop/windows/ui_instance.h"

namespace tarnwick::app {

void EnterLeaveRegistration::add(const std::string& key, std::function<void(bool)> callback) {
  key_ = key;
  callback_ = std::move(callback);
}

// An empty slot differs from every key, so it returns early too. If B registers before A removes
// itself, A's late removal leaves B's callback in place.
void EnterLeaveRegistration::remove(const std::string& key) {
  if (key_ != key) return;
  key_.reset();
  callback_ = nullptr;
}

void EnterLeaveRegistration::notify(bool entered) const {
  if (!callback_) return;
  try {
    callback_(entered);
  } catch (...) {
    // The toolbar's errors do not concern the page.
  }
}

void showConnectingDialog(UiInstance& window, OverlayDialogManager& dialogs, const std::string& peerId) {
  ShellContext* shell = window.shell();
  const std::string text = shell ? translate(*shell, "Connecting...") : std::string("Connecting...");
  UiInstance* w = &window;
  std::weak_ptr<bool> windowAlive = window.aliveToken();
  dialogs.showLoading(text, [w, windowAlive, peerId] {
    // The token is tested first because w is a raw pointer and the dialog may outlast the window.
    if (!windowAlive.expired()) closeConnection(*w, peerId);
  });
}

}  // namespace tarnwick::app
