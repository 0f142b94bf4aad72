// The session's status events: connection type, permissions, cursor ids, block input,
// privacy mode, view-only, texture rendering and the smaller status rows.
#include "app/common/shared_state.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/state_global.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

void FfiModel::setConnectionType(const std::string& peerId, bool isSecure, bool isDirect, const std::string& streamType) {
  cachedPeerData.secure = isSecure;
  cachedPeerData.direct = isDirect;
  cachedPeerData.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  auto ffi = parent_.lock();
  if (!ffi) return;
  if (auto holder = ConnectionTypeState::find(ffi->shell(), peerId)) {
    holder->setSecure(isSecure);
    holder->setDirect(isDirect);
    holder->setStreamType(streamType);
  }
}

void FfiModel::setPermissions(const std::map<std::string, bool>& from) {
  const auto copy = from;  // `from` may be this very map
  permissions.clear();
  for (const auto& [k, v] : copy) permissions[k] = v;
}

bool FfiModel::keyboard() const {
  const auto it = permissions.find("keyboard");
  return it == permissions.end() || it->second;
}

void FfiModel::updatePermission(const SessionEvent& event, const std::string& peerId) {
  auto ffi = parent_.lock();
  for (const auto& [k, v] : event.items()) {
    if (k == "name" || k.empty()) continue;
    permissions[k] = v.is_string() && v.get<std::string>() == "true";
  }
  if (ffi && ffi->connType == ConnType::defaultConn) {
    auto holder = KeyboardEnabledState::find(ffi->shell(), peerId);
    if (!holder) throw std::runtime_error("updatePermission: no keyboard holder for the peer");
    holder->set(keyboard());
  }
  if (ffi) {
    std::string line = "updatePermission: {";
    bool first = true;
    for (const auto& [k, v] : permissions) {
      line += (first ? "" : ", ") + k + ": " + (v ? "true" : "false");
      first = false;
    }
    ffi->log(line + "}");
  }
  notifyListeners();
}

void FfiModel::updateLastCursorId(const SessionEvent& event) {
  if (auto ffi = parent_.lock())
    if (event.contains("id")) ffi->cursorModel().peerId = ffi->cursorModel().peerId;
}

void FfiModel::handleCursorId(const SessionEvent& event) {
  cachedPeerData.lastCursorId = event;
  if (auto ffi = parent_.lock()) ffi->cursorModel().updateCursorId(event);
}

QCoro::Task<void> FfiModel::handleCursorData(EventToUI::Cursor cursor) {
  base::Json last = base::Json::object();
  last["id"] = cursor.id;
  cachedPeerData.lastCursorId = last;
  auto ffi = parent_.lock();
  if (!ffi) co_return;
  auto& model = ffi->cursorModel();
  ffi.reset();
  co_await model.updateCursorData(cursor);
}

void FfiModel::updateBlockInputState(const SessionEvent& event, const std::string& peerId) {
  notifyListeners();
  const auto it = event.find("input_state");
  const bool on = it != event.end() && it->is_string() && it->get<std::string>() == "on";
  if (auto ffi = parent_.lock())
    if (auto holder = BlockInputState::find(ffi->shell(), peerId)) holder->set(on);
}

QCoro::Task<void> FfiModel::updatePrivacyMode(std::string sid, std::string peerId) {
  notifyListeners();
  std::weak_ptr<FFI> weak = parent_;
  auto ffi = weak.lock();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  auto& shell = ffi->shell();
  ffi.reset();
  const auto on = core->sessionGetToggleOptionSync(sid, "privacy-mode");
  if (on && *on) {
    const auto key = co_await core->sessionGetOption(sid, "privacy-mode-impl-key");
    if (weak.expired()) co_return;
    const std::string impl = key && *key ? **key : std::string("privacy_mode_impl_mag");
    if (auto holder = PrivacyModeState::find(shell, peerId)) holder->set(impl);
  } else if (auto holder = PrivacyModeState::find(shell, peerId)) {
    holder->set(std::string());
  }
}

void FfiModel::setViewOnly(const std::string& peerId, bool value) {
  auto ffi = parent_.lock();
  if (ffi) {
    if (auto holder = ShowRemoteCursorState::find(ffi->shell(), peerId)) {
      if (value) {
        holder->set(true);
      } else if (auto* core = ffi->core()) {
        const auto show = core->sessionGetToggleOptionSync(sessionId, "show-remote-cursor");
        holder->set(show && *show);
      }
    }
  }
  if (value != viewOnly) {
    viewOnly = value;
    notifyListeners();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  notifyListeners();
}

void FfiModel::_handleSyncPeerOption(const SessionEvent& event, const std::string& peerId) {
  const auto k = event.find("k");
  if (k == event.end() || !k->is_string()) return;
  auto ffi = parent_.lock();
  if (!ffi) return;
  const std::string key = k->get<std::string>();
  if (key == "view-only") {
    setViewOnly(peerId, event.at("v").get<bool>());
  } else if (key == "keyboard_mode") {
    ffi->inputModel().updateKeyboardMode();
  } else if (key == "input_source") {
    ffi->stateGlobal().getInputSource(ffi->core(), true);
  }
}

void FfiModel::_handleUseTextureRender(const SessionEvent& event, const std::string&) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  const auto v = event.find("v");
  ffi->imageModel().setUseTextureRender(v != event.end() && v->is_string() && v->get<std::string>() == "Y");
  waitingForFirstImage.set(true);
  renderSwitchWait = true;
}

// The rows below are shown by the session's dialogs and status views.
void FfiModel::_handlePortableServiceRunning(const SessionEvent&) {}
void FfiModel::onUrlSchemeReceived(const SessionEvent&) {}
void FfiModel::_handlePrinterRequest(const SessionEvent&, const std::string&) {}
void FfiModel::_handleScreenshot(const SessionEvent&, const std::string&) { screenshotTimer.reset(); }
void FfiModel::queryAuditGuid(const std::string&) {}

}  // namespace tarnwick::app::models
