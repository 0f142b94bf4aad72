#include "app/pages/session/session_handle.h"

#include "app/shell/async_errors.h"
#include "app/shell/shared_state.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/ffi.h"

namespace tarnwick::app {

namespace {

bool withSharedStates(SessionRole role) { return role == SessionRole::remote; }

// Closes the aggregate after the work it waits for; what its dialogs raised meanwhile goes
// with it. The aggregate is held until the close is done.
QCoro::Task<void> closeInOrder(std::shared_ptr<models::FFI> ffi, bool endCoreSession,
                               std::function<QCoro::Task<void>(models::FFI&)> beforeClose, LifetimeToken windowAlive,
                               bool withDialogs) {
  if (beforeClose) {
    co_await guarded(windowAlive, beforeClose(*ffi));
  }
  co_await ffi->close(endCoreSession);
  if (withDialogs && !windowAlive.expired()) ffi->dialogManager().dismissAll();
}

}  // namespace

SessionHandle::SessionHandle(WindowContext& window, ShellContext* shell, LifetimeToken windowAlive, std::string peerId,
                             SessionRole role)
    : window_(window), shell_(shell), peerId_(std::move(peerId)), role_(role), windowAlive_(std::move(windowAlive)) {
  if (shell_ && withSharedStates(role_)) initSharedStates(*shell_, peerId_);
}

SessionHandle::~SessionHandle() {
  if (windowAlive_.expired()) return;
  if (ffi_) {
    runDetached(closeInOrder(ffi_, !keepCoreSession_, std::move(beforeClose_), windowAlive_, shell_ != nullptr));
    if (shell_) {
      ffi_->dialogManager().dismissAll();
      unregisterAggregate();
    }
  }
  if (shell_ && withSharedStates(role_) && !released_) removeSharedStates(*shell_, peerId_);
}

std::string SessionHandle::registryTag() const {
  switch (role_) {
    case SessionRole::remote: return peerId_;
    case SessionRole::fileTransfer: return "ft_" + peerId_;
    case SessionRole::portForward: return "pf_" + peerId_;
    case SessionRole::terminal: return "terminal_" + peerId_;
  }
  return peerId_;
}

// A remote session is found under the interface's type, as the window's readers of a session
// (the close-tab shortcut) look it up; the others under the aggregate's own.
void SessionHandle::registerAggregate() {
  if (role_ == SessionRole::remote) shell_->registry.put<ShellSession>(registryTag(), ffi_);
  else shell_->registry.put<models::FFI>(registryTag(), ffi_);
}

// Only this handle's entry: a later page of the same peer may have registered its own.
void SessionHandle::unregisterAggregate() {
  const std::string tag = registryTag();
  if (role_ == SessionRole::remote) {
    if (shell_->registry.find<ShellSession>(tag) == ffi_) shell_->registry.remove<ShellSession>(tag);
  } else if (shell_->registry.find<models::FFI>(tag) == ffi_) {
    shell_->registry.remove<models::FFI>(tag);
  }
}

const std::shared_ptr<models::FFI>& SessionHandle::open(std::optional<std::string> sessionId) {
  if (ffi_) return ffi_;
  ffi_ = models::FFI::create(window_, std::move(sessionId));
  if (shell_) registerAggregate();
  return ffi_;
}

void SessionHandle::releaseUnopened() {
  if (ffi_ || released_) return;
  released_ = true;
  if (windowAlive_.expired()) return;
  if (shell_ && withSharedStates(role_)) removeSharedStates(*shell_, peerId_);
}

}  // namespace tarnwick::app
