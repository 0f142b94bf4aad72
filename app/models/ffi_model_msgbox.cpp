// The session's message boxes and connection dialogs.
#include "app/common/widgets/connection_dialogs.h"
#include "app/common/widgets/msg_box.h"
#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/toast.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

namespace {
std::string textOr(const SessionEvent& event, const char* key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

void FfiModel::handleMsgBox(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  msgBox(sid, textOr(event, "type"), textOr(event, "title"), textOr(event, "text"), textOr(event, "link"), ffi->dialogManager());
}

void FfiModel::handleToast(const SessionEvent& event) {
  if (auto ffi = parent_.lock()) showToast(ffi->shell(), textOr(event, "text"));
}

void FfiModel::handleMultipleWindowsSession(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  showWindowsSessionsDialog(translate(ffi->shell(), "Multiple Windows sessions found"),
                            translate(ffi->shell(), "Please select the session you want to connect to"), ffi->dialogManager(), sid,
                            textOr(event, "windows_sessions"));
}

void FfiModel::cancelMsgBox(const SessionEvent& event, const std::string& sid) {
  if (auto ffi = parent_.lock()) ffi->dialogManager().dismissByTag(sid + "-" + textOr(event, "tag"));
}

void FfiModel::resetRestartReconnectState() { restartTimer.reset(); }

void FfiModel::cancelPendingRestoreTimer() {
  pendingRestoreTimer.reset();
  pendingRestoreDisplay.reset();
}

void FfiModel::reconnect(OverlayDialogManager& dialogManager, const std::string& sid, bool forceRelay) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  cancelPendingRestoreTimer();
  if (auto* core = ffi->core()) core->sessionReconnect(sid, forceRelay);
  clearPermissions();
  dialogManager.dismissAll();
  std::weak_ptr<FFI> weak = ffi;
  dialogManager.showLoading("Connecting...", [weak] {
    if (auto p = weak.lock())
      if (p->shell().closeConnection) p->shell().closeConnection(std::nullopt);
  });
}

}  // namespace tarnwick::app::models
