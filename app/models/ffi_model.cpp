/*
 * Runs each session event through a table keyed by its "name" member and turns it into an effect
 * on this model, a sibling model of the same session, or the shell. A handler made by
 * startEventListener finds the model through a weak session handle and awaits dispatch, which
 * reads the name, awaits runRow and logs whatever exception comes out. Session state here is
 * reached through that handle, so an event that arrives after the session has gone is dropped.
 * Branches that wait clear their raw session pointer first and ask the weak handle again before
 * touching the session afterwards.
 */
#include "app/models/ffi_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include <charconv>

#include "app/shell/async_errors.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/models/ab_model.h"
#include "app/models/chat_model.h"
#include "app/models/cm_file_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/models/input_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/recording_model.h"
#include "app/models/server_model.h"
#include "app/models/shortcut_model.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/window/window_context.h"
#include "app/window/window_kinds.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::sessionIdOf;
using model_helpers::textOr;

// A member that must be a string; any other type ends the event's handling.
const std::string& eventText(const SessionEvent& event, const char* key) { return event.at(key).get_ref<const std::string&>(); }

// Accepts only a whole decimal number: "45" gives 45 and "-1" gives -1, while "", " 45", "+45",
// "45%" and a value too large for int give nullopt. The end check is what rejects trailing
// characters, since from_chars stops at the first one it cannot use and still reports success.
std::optional<int> parseInt(const std::string& s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Members initialise in the order the class declares them, not the order written here.
// cachedPeerData must stay declared before permissions, which refers to its map, and sessionId
// before parent_, because parent_ moves from the handle that sessionIdOf reads.
FfiModel::FfiModel(LifetimePtr<FFI> parent)
    : permissions(cachedPeerData.permissions), sessionId(sessionIdOf(parent)), parent_(std::move(parent)) {
  clear();
}

FFI* FfiModel::parent() const { return parent_.get(); }

// Also run by the constructor, so it must work on a model with no timers yet. peerInfo gets a new
// object instead of being emptied, so anyone still holding the old pointer keeps the old
// description. Clearing the permissions empties cachedPeerData's map too, as they are one object.
// The rect, the retry delay and the offline retry start are left as they are.
void FfiModel::clear() {
  fileClipboardState.set(std::string());
  fileClipboardPercent.set(-1);
  peerInfo = std::make_shared<PeerInfo>();
  selectedDisplay.reset();
  cancelPendingRestoreTimer();
  secure.reset();
  direct.reset();
  retryTimer.reset();
  resetRestartReconnectState();
  clearPermissions();
  waitingForImageTimer.reset();
  screenshotTimer.reset();
}

// The handler captures a weak handle and copies of both ids, so holding it does not rely on this
// model or the caller's strings staying alive.
SessionEventHandler FfiModel::startEventListener(const std::string& forSession, const std::string& peerId) {
  LifetimePtr<FFI> weak = parent_;
  return [weak, forSession, peerId](const SessionEvent& event) -> QCoro::Task<void> {
    auto ffi = weak.get();
    if (!ffi) co_return;
    auto& model = ffi->ffiModel();
    ffi = nullptr;
    // dispatch takes its arguments by value, so the event and the ids are copied into its own
    // frame before it can suspend, and a long-running event does not depend on the caller's
    // object.
    co_await model.dispatch(event, forSession, peerId);
  };
}

// With the session gone this returns early and leaves whichever callback was installed before in
// place.
void FfiModel::updateEventListener(const std::string& forSession, const std::string& peerId) {
  auto ffi = parent_.get();
  if (!ffi) return;
  ffi->platform().setEventCallback(startEventListener(forSession, peerId));
}

// Owns the copies that runRow refers to, and awaits runRow, so those references hold across its
// waits. The weak handle is copied into the frame as well, which lets the catch block log without
// touching this model, since the model may have gone during a wait.
QCoro::Task<void> FfiModel::dispatch(SessionEvent event, std::string forSession, std::string peerId) {
  LifetimePtr<FFI> weak = parent_;
  std::string name;
  {
    // A missing name or one that is not a string leaves it empty; the event then matches no branch
    // and ends in the log line at the bottom of the table.
    const auto it = event.find("name");
    if (it != event.end() && it->is_string()) name = it->get<std::string>();
  }
  try {
    co_await runRow(event, name, forSession, peerId);
  } catch (const std::exception& e) {
    // A member of the wrong type ends this event only.
    if (auto ffi = weak.get()) ffi->log("Failed to handle the session event " + name + ": " + e.what());
  }
}

// ffi is fetched once and may be null, so branches that use it test it. A branch throws to reject
// a malformed event, and dispatch logs the reason; a plain co_return drops the event silently.
QCoro::Task<void> FfiModel::runRow(const SessionEvent& event, const std::string& name, const std::string& sid,
                                   const std::string& peerId) {
  auto ffi = parent_.get();
  auto log = [&](const std::string& line) {
    if (ffi) ffi->log(line);
  };
  if (name == "tarnwick_recovery") {
    if (recoveryListener) recoveryListener(event);
  } else if (name == "msgbox") {
    // A filter that returns true has consumed the event: no box opens, and the pending retry and
    // restart timers are given up so they do not reconnect behind the filter's back.
    if (msgboxFilter && msgboxFilter(event)) {
      retryTimer.reset();
      resetRestartReconnectState();
    } else {
      handleMsgBox(event, sid);
    }
  } else if (name == "toast") {
    handleToast(event);
  } else if (name == "set_multiple_windows_session") {
    handleMultipleWindowsSession(event, sid);
  } else if (name == "peer_info") {
    ffi = nullptr;
    co_await handlePeerInfo(event, peerId, false);
  } else if (name == "sync_peer_info") {
    handleSyncPeerInfo(event, sid, peerId);
  } else if (name == "sync_platform_additions") {
    handlePlatformAdditions(event);
  } else if (name == "connection_ready") {
    fileClipboardState.set(std::string());
    fileClipboardPercent.set(-1);
    // Only the exact text "true" counts as secure or direct; any other text is false.
    setConnectionType(peerId, textOr(event, "secure") == "true", textOr(event, "direct") == "true", textOr(event, "stream_type"));
    // A "restarting" box schedules a second reconnect for the end of its window. The connection is
    // up now, so that reconnect must not go ahead and cut it off.
    restartTimer.reset();
  } else if (name == "switch_display") {
    handleSwitchDisplay(event, sid, peerId);
  } else if (name == "cursor_id") {
    updateLastCursorId(event);
    handleCursorId(event);
  } else if (name == "cursor_position") {
    if (ffi) ffi->cursorModel().updateCursorPosition(event, peerId);
  } else if (name == "tarnwick_file_clipboard") {
    const std::string state = textOr(event, "state");
    // While a cancel is under way, late progress reports are ignored until "cancelled" arrives;
    // otherwise they would overwrite the state and make the transfer look active again.
    if (fileClipboardState.get() == "cancelling" && state != "cancelled") co_return;
    fileClipboardState.set(state);
    const auto percent = event.find("percent");
    std::optional<int> value;
    // The percentage has to arrive as text: "45" gives 45, while a missing member, a JSON number
    // or "45%" gives -1, the same value clear() uses.
    if (percent != event.end() && percent->is_string()) value = parseInt(percent->get<std::string>());
    fileClipboardPercent.set(value.value_or(-1));
  } else if (name == "clipboard") {
    // A missing or non-text content throws here, before the clipboard is touched, so its present
    // contents survive a malformed event.
    const std::string content = eventText(event, "content");
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(content));
  } else if (name == "permission") {
    updatePermission(event, peerId);
  } else if (name == "chat_client_mode") {
    if (ffi) {
      runDetached(ffi->chatModel().receive(ChatModel::clientModeID, textOr(event, "text")));
    }
  } else if (name == "chat_server_mode") {
    const auto chatId = parseInt(eventText(event, "id"));
    if (!chatId) throw std::invalid_argument("chat_server_mode: id is not a number");
    if (ffi) {
      runDetached(ffi->chatModel().receive(*chatId, textOr(event, "text")));
    }
  } else if (name == "terminal_response") {
    if (ffi) ffi->routeTerminalResponse(event);
  } else if (name == "file_dir") {
    if (ffi) ffi->fileModel().receiveFileDir(event);
  } else if (name == "empty_dirs") {
    if (ffi) ffi->fileModel().receiveEmptyDirs(event);
  } else if (name == "job_progress") {
    if (ffi) ffi->fileModel().jobController().tryUpdateJobProgress(event);
  } else if (name == "job_done") {
    if (ffi) {
      LifetimePtr<FFI> weak = ffi;
      auto& jobs = ffi->fileModel().jobController();
      ffi = nullptr;
      const bool refresh = co_await jobs.jobDone(event);
      // The session may have closed while jobDone was waiting, so the file model is reached
      // through the weak handle again, not through the earlier reference.
      if (auto again = weak.get(); again && refresh) again->fileModel().refreshAll();
    }
  } else if (name == "job_error") {
    if (ffi) ffi->fileModel().handleJobError(event);
  } else if (name == "override_file_confirm") {
    if (ffi) ffi->fileModel().postOverrideFileConfirm(event);
  } else if (name == "load_last_job") {
    if (ffi) {
      auto& jobs = ffi->fileModel().jobController();
      ffi = nullptr;
      co_await jobs.loadLastJob(event);
    }
  } else if (name == "update_folder_files") {
    if (ffi) ffi->fileModel().jobController().updateFolderFiles(event);
  } else if (name == "add_connection") {
    if (ffi) ffi->serverModel().addConnection(event);
  } else if (name == "on_client_remove") {
    if (ffi) ffi->serverModel().onClientRemove(event);
  } else if (name == "update_quality_status") {
    if (ffi) ffi->qualityMonitorModel().updateQualityStatus(event);
  } else if (name == "update_block_input_state") {
    updateBlockInputState(event, peerId);
  } else if (name == "update_privacy_mode") {
    ffi = nullptr;
    co_await updatePrivacyMode(sid, peerId);
  } else if (name == "show_elevation") {
    if (ffi) ffi->serverModel().setShowElevation(textOr(event, "show") == "true");
  } else if (name == "cancel_msgbox") {
    cancelMsgBox(event, sid);
  } else if (name == "switch_back") {
    const std::string peer = eventText(event, "peer_id");
    if (ffi && ffi->core()) {
      auto* core = ffi->core();
      auto& shell = ffi->shell();
      LifetimePtr<FFI> weak = ffi;
      ffi = nullptr;
      co_await core->sessionSwitchSides(sid);
      // shell was taken as a reference before the wait, so the expiry test has to come first in
      // this condition.
      if (!weak.expired() && shell.closeConnection) shell.closeConnection(peer);
    }
  } else if (name == "portable_service_running") {
    _handlePortableServiceRunning(event);
  } else if (name == "on_url_scheme_received") {
    onUrlSchemeReceived(event);
  } else if (name == "on_voice_call_waiting") {
    if (ffi) ffi->chatModel().onVoiceCallWaiting();
  } else if (name == "on_voice_call_started") {
    if (ffi) ffi->chatModel().onVoiceCallStarted();
  } else if (name == "on_voice_call_closed") {
    if (ffi) ffi->chatModel().onVoiceCallClosed();
  } else if (name == "on_voice_call_incoming") {
    if (ffi) ffi->chatModel().onVoiceCallIncoming();
  } else if (name == "update_voice_call_state") {
    if (ffi) ffi->serverModel().updateVoiceCallState(event);
  } else if (name == "fingerprint") {
    if (!ffi) co_return;
    auto holder = FingerprintState::find(ffi->shell(), peerId);
    if (!holder) throw std::runtime_error("fingerprint: no holder for the peer");
    holder->set(textOr(event, "fingerprint"));
  } else if (name == "sync_peer_hash_password_to_personal_ab") {
    // Only the main window acts on this event; in other windows it is dropped.
    if (!ffi || ffi->shell().desktopType != DesktopType::main) co_return;
    const auto idIt = event.find("id");
    const auto hashIt = event.find("hash");
    if (idIt == event.end() || hashIt == event.end()) co_return;
    // The cast is on a pointer so that a global object of another type gives null and skips the
    // update, where a reference cast would throw.
    auto* global = dynamic_cast<FFI*>(&ffi->shell().globalFFI());
    if (global && global->window().account()) {
      runDetached(global->abModelOf().changePersonalHashPassword(textOr(event, "id"), textOr(event, "hash")));
    }
  } else if (name == "cm_file_transfer_log") {
    if (!ffi) co_return;
    if (auto* global = dynamic_cast<FFI*>(&ffi->shell().globalFFI())) global->cmFileModel().onFileTransferLog(event);
  } else if (name == "sync_peer_option") {
    _handleSyncPeerOption(event, peerId);
  } else if (name == "follow_current_display") {
    handleFollowCurrentDisplay(event, sid, peerId);
  } else if (name == "use_texture_render") {
    _handleUseTextureRender(event, sid);
  } else if (name == "selected_files" || name == "send_emptry_dirs") {
    // Recognised; nothing to do in these windows.
  } else if (name == "record_status") {
    if (!ffi) co_return;
    const auto kind = ffi->shell().desktopType;
    // Recording status matters only to remote and camera windows; other kinds ignore it.
    if (kind != DesktopType::remote && kind != DesktopType::viewCamera) co_return;
    ffi->recordingModel().updateStatus(textOr(event, "start") == "true");
  } else if (name == "printer_request") {
    _handlePrinterRequest(event, sid);
  } else if (name == "screenshot") {
    _handleScreenshot(event, sid);
  } else if (name == "exit_relative_mouse_mode") {
    if (ffi) ffi->inputModel().exitRelativeMouseModeWithKeyRelease();
  } else if (name == "shortcut_triggered") {
    const auto action = event.find("action");
    // A bad action is ignored without a log entry, unlike the branches that read through eventText
    // and throw.
    if (!ffi || action == event.end() || !action->is_string()) co_return;
    ffi->shortcutModel().onTriggered(action->get<std::string>());
  } else {
    log("Event is not handled in the fixed branch: " + name);
  }
}

}  // namespace tarnwick::app::models
