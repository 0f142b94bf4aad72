#include "app/desktop/pages/session_handle.h"

#include "app/common/shared_state.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/models/ffi.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

SessionHandle::SessionHandle(UiInstance& window, std::string peerId)
    : window_(window), peerId_(std::move(peerId)), windowAlive_(window.aliveToken()) {
  if (ShellContext* shell = window_.shell()) initSharedStates(*shell, peerId_);
}

SessionHandle::~SessionHandle() {
  if (windowAlive_.expired()) return;
  ShellContext* shell = window_.shell();
  if (ffi_) {
    auto closing = ffi_->close(!keepCoreSession_);
    (void)closing;  // runs on by itself; the aggregate keeps itself while it closes
    if (shell) {
      ffi_->dialogManager().dismissAll();
      shell->registry.remove<FFI>(peerId_);
    }
  }
  if (shell && !released_) removeSharedStates(*shell, peerId_);
}

const std::shared_ptr<models::FFI>& SessionHandle::open(std::optional<std::string> sessionId) {
  if (ffi_) return ffi_;
  ffi_ = models::FFI::create(window_, std::move(sessionId));
  // Under the interface's type, as the window's readers of a session look it up.
  if (ShellContext* shell = window_.shell()) shell->registry.put<FFI>(peerId_, ffi_);
  return ffi_;
}

void SessionHandle::releaseUnopened() {
  if (ffi_ || released_) return;
  released_ = true;
  if (windowAlive_.expired()) return;
  if (ShellContext* shell = window_.shell()) removeSharedStates(*shell, peerId_);
}

}  // namespace tarnwick::app
