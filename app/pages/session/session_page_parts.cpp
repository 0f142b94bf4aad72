/*
 * Holds a page's single keyed enter/leave callback, which notify calls with its exceptions
 * swallowed, and raises the cancellable connecting dialog.
 */
#include "app/pages/session/session_page_parts.h"

#include <memory>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/window/links.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

void EnterLeaveRegistration::add(const std::string& key, std::function<void(bool)> callback) {
  key_ = key;
  callback_ = std::move(callback);
}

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

void showConnectingDialog(WindowContext& window, OverlayDialogManager& dialogs, const std::string& peerId) {
  ShellContext* shell = window.shell();
  const std::string text = shell ? translate(*shell, "Connecting...") : std::string("Connecting...");
  WindowContext* w = &window;
  // Cancelling can come after the window has gone, when w would dangle, so the token is tested
  // before the pointer is used. The peer id is copied for the same late call.
  LifetimeToken windowAlive = window.aliveToken();
  dialogs.showLoading(text, [w, windowAlive, peerId] {
    if (!windowAlive.expired()) closeConnection(*w, peerId);
  });
}

}  // namespace tarnwick::app
