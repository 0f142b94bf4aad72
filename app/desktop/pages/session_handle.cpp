#include "app/desktop/pages/session_handle.h"

#include "app/common/shared_state.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/models/ffi.h"

namespace tarnwick::app {

SessionHandle::SessionHandle(UiInstance& window, ShellContext* shell, LifetimeToken windowAlive, std::string peerId)
    : window_(window), shell_(shell), peerId_(std::move(peerId)), windowAlive_(std::move(windowAlive)) {
  if (shell_) initSharedStates(*shell_, peerId_);
}

SessionHandle::~SessionHandle() {
  if (windowAlive_.expired()) return;
  ShellContext* shell = shell_;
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
  if (shell_) shell_->registry.put<FFI>(peerId_, ffi_);
  return ffi_;
}

void SessionHandle::releaseUnopened() {
  if (ffi_ || released_) return;
  released_ = true;
  if (windowAlive_.expired()) return;
  if (shell_) removeSharedStates(*shell_, peerId_);
}

}  // namespace tarnwick::app
