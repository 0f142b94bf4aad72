// The session's status events: connection type, permissions, cursor ids, block input,
// privacy mode, view-only, texture rendering and the smaller status rows.
#include <QUrl>

#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/models/cursor_model.h"
#include "app/models/elevation_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/shell/prompts.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/utils/http_service.h"
#include "base/json/json_numbers.h"
#include "engine/plugins/file_selection.h"

namespace tarnwick::app::models {

// Stores the values three times: in the cache for a replay, in the model, and in the peer's shared
// holder if there is one. The first two are written even when the session is already gone.
void FfiModel::setConnectionType(const std::string& peerId, bool isSecure, bool isDirect, const std::string& streamType) {
  cachedPeerData.secure = isSecure;
  cachedPeerData.direct = isDirect;
  cachedPeerData.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  auto ffi = parent_.get();
  if (!ffi) return;
  if (auto holder = ConnectionTypeState::find(ffi->shell(), peerId)) {
    holder->setSecure(isSecure);
    holder->setDirect(isDirect);
    holder->setStreamType(streamType);
  }
}

// Replaces the whole set, so a permission missing from `from` is dropped; updatePermission instead
// changes just the keys its event names.
void FfiModel::setPermissions(const std::map<std::string, bool>& from) {
  const auto copy = from;  // `from` may be this very map
  permissions.clear();
  for (const auto& [k, v] : copy) permissions[k] = v;
}

// A permission the peer has not mentioned counts as granted, so the keyboard works until it is
// explicitly denied.
bool FfiModel::keyboard() const {
  const auto it = permissions.find("keyboard");
  return it == permissions.end() || it->second;
}

// Each member of the event except "name" is a permission. Only the text "true" grants it; other
// text, and values that are not text, deny it.
void FfiModel::updatePermission(const SessionEvent& event, const std::string& peerId) {
  auto ffi = parent_.get();
  // Taken before the loop, since the check further down needs to know whether the keyboard was
  // lost through this very event.
  const bool keyboardBefore = keyboard();
  for (const auto& [k, v] : event.items()) {
    if (k == "name" || k.empty()) continue;
    permissions[k] = v.is_string() && v.get<std::string>() == "true";
  }
  if (ffi && ffi->connType == ConnType::defaultConn) {
    // A default connection is expected to have its keyboard holder by now; without one the event
    // ends in an exception.
    auto holder = KeyboardEnabledState::find(ffi->shell(), peerId);
    if (!holder) throw std::runtime_error("updatePermission: no keyboard holder for the peer");
    holder->set(keyboard());
  }
  // Only the change from allowed to denied leaves relative mouse mode and shows the hint; a
  // repeated denial does nothing here.
  if (ffi && keyboardBefore && !keyboard() && ffi->inputModel().relativeMouseMode.get()) {
    leaveRelativeMouseMode();
    prompts(ffi->shell()).toast(translate(ffi->shell(), "rel-mouse-permission-lost-tip"));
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
  // The cursor the peer showed last: its image comes with the cursor data that follows.
  if (auto ffi = parent_.get()) {
    const auto it = event.find("id");
    // The id may come as text or as a number, and both become text: 7 and "7" name the same
    // cursor.
    if (it != event.end()) ffi->cursorModel().setId(it->is_string() ? it->get<std::string>() : it->dump());
  }
}

void FfiModel::handleCursorId(const SessionEvent& event) {
  // The whole event is kept, because handleCachedPeerData later hands it back both to this method
  // and to updateLastCursorId.
  cachedPeerData.lastCursorId = event;
  if (auto ffi = parent_.get()) ffi->cursorModel().updateCursorId(event);
}

QCoro::Task<void> FfiModel::handleCursorData(EventToUI::Cursor cursor) {
  // The id is wrapped in an object shaped like a cursor id event, so a replay can treat it just
  // like one stored by handleCursorId. It is cached even when the session is gone.
  base::Json last = base::Json::object();
  last["id"] = cursor.id;
  cachedPeerData.lastCursorId = last;
  auto ffi = parent_.get();
  if (!ffi) co_return;
  auto& model = ffi->cursorModel();
  ffi = nullptr;
  co_await model.updateCursorData(cursor);
}

void FfiModel::updateBlockInputState(const SessionEvent& event, const std::string& peerId) {
  notifyListeners();
  const auto it = event.find("input_state");
  // Anything but the text "on", a missing member included, means input is not blocked.
  const bool on = it != event.end() && it->is_string() && it->get<std::string>() == "on";
  if (auto ffi = parent_.get())
    if (auto holder = BlockInputState::find(ffi->shell(), peerId)) holder->set(on);
}

// The peer's holder gets the key of the privacy implementation in use, or empty text when privacy
// mode is off. The arguments are copies because the option is read across a wait, and callers do
// not wait for the result.
QCoro::Task<void> FfiModel::updatePrivacyMode(std::string sid, std::string peerId) {
  notifyListeners();
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  auto& shell = ffi->shell();
  ffi = nullptr;
  const auto on = core->sessionGetToggleOptionSync(sid, "privacy-mode");
  if (on && *on) {
    const auto key = co_await core->sessionGetOption(sid, "privacy-mode-impl-key");
    if (weak.expired()) co_return;
    // A missing key falls back to this implementation, so the holder does not end up empty, which
    // would read as off.
    const std::string impl = key && *key ? **key : std::string("privacy_mode_impl_mag");
    if (auto holder = PrivacyModeState::find(shell, peerId)) holder->set(impl);
  } else if (auto holder = PrivacyModeState::find(shell, peerId)) {
    holder->set(std::string());
  }
}

void FfiModel::setViewOnly(const std::string& peerId, bool value) {
  auto ffi = parent_.get();
  // Peers before 1.2.0 have no view-only mode.
  if (ffi && versionCmp(ffi->shell(), peerInfo->version, "1.2.0").value_or(-1) < 0) return;
  if (ffi) {
    // View-only forces the remote cursor to be shown; leaving it goes back to the stored toggle.
    // This is done even if the mode itself is unchanged, so the holder is also right after a
    // replay.
    if (auto holder = ShowRemoteCursorState::find(ffi->shell(), peerId)) {
      if (value) {
        holder->set(true);
      } else if (auto* core = ffi->core()) {
        const auto show = core->sessionGetToggleOptionSync(sessionId, "show-remote-cursor");
        holder->set(show && *show);
      }
    }
  }
  // Listeners are told only about a real change, so repeated events cause no needless updates.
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

// Brings a changed option to the part of the session that uses it. Keys other than the three below
// are ignored.
void FfiModel::_handleSyncPeerOption(const SessionEvent& event, const std::string& peerId) {
  const auto k = event.find("k");
  if (k == event.end() || !k->is_string()) return;
  auto ffi = parent_.get();
  if (!ffi) return;
  const std::string key = k->get<std::string>();
  if (key == "view-only") {
    // "v" must be a JSON boolean here; a missing or different value throws and ends the event.
    setViewOnly(peerId, event.at("v").get<bool>());
  } else if (key == "keyboard_mode") {
    ffi->inputModel().updateKeyboardMode();
  } else if (key == "input_source") {
    // Called for its effect only, as the returned input source is not used.
    ffi->stateGlobal().getInputSource(ffi->core(), true);
  }
}

void FfiModel::_handleUseTextureRender(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const auto v = event.find("v");
  ffi->imageModel().setUseTextureRender(v != event.end() && v->is_string() && v->get<std::string>() == "Y");
  // The view waits for a first image again after the switch. renderSwitchWait marks that this wait
  // came from a change of renderer and not from a new description; handlePeerInfo clears it when
  // displays arrive.
  waitingForFirstImage.set(true);
  renderSwitchWait = true;
  showConnectedWaitingForImage(ffi->dialogs(), sid, "success", "Successful", "Connected, waiting for image...");
}

void FfiModel::_handlePortableServiceRunning(const SessionEvent& event) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const auto it = event.find("running");
  ffi->elevationModel().setRunning(it != event.end() && it->is_string() && it->get<std::string>() == "true");
}

// Tries the text in a fixed order: a link with the app's own prefix, then the word "close", and
// for everything else the window is brought to the top. Surrounding spaces are trimmed first so
// they can't spoil the comparisons, and a missing url counts as empty text.
void FfiModel::onUrlSchemeReceived(const SessionEvent& event) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const auto it = event.find("url");
  const std::string url = it != event.end() && it->is_string()
                              ? QString::fromStdString(it->get<std::string>()).trimmed().toStdString()
                              : std::string();
  WindowContext& window = ffi->window();
  if (auto* core = ffi->core()) {
    const auto prefix = core->mainUriPrefixSync();
    // The empty prefix is ruled out because every text starts with it. A link that handleUriLink
    // does not accept falls through to the cases below.
    if (prefix && !prefix->empty() && url.starts_with(*prefix)) {
      UriLinkRequest request;
      request.uriString = url;
      if (handleUriLink(window, request)) return;
    }
  }
  if (url == "close") {
    ffi->log("closing all instances");
    // The window may close before the timer fires, so the token is tested before the raw pointer
    // is used.
    LifetimeToken alive = window.aliveToken();
    WindowContext* target = &window;
    auto closeAll = [](WindowContext* window, LifetimeToken alive) -> QCoro::Task<void> {
      // The sub-windows are closed first and waited for; only then is this window asked to close.
      co_await guarded(alive, window->windowManager().closeAllSubWindows());
      window->callOwnWindow("close");
    };
    // A later task: the event's own handling ends first.
    auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
    *holder = ffi->shell().timers().singleShot(std::chrono::milliseconds(0), [closeAll, target, alive, holder]() mutable {
      if (!alive.expired()) closeAll(target, alive);
      // The callback holds the holder that owns its timer, which keeps the timer until it fires.
      // Letting go here breaks that circle.
      holder.reset();
    });
    return;
  }
  window.windowManager().windowOnTop(window.windowId);
}

// Asks for a file name, then hands the path to the core, which does the saving. The core gets an
// answer even if no path was picked, unless the session or window went away during the dialog.
QCoro::Task<void> FfiModel::saveScreenshot(std::string sid) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  ShellContext& ctx = ffi->shell();
  WindowContext& window = ffi->window();
  LifetimeToken alive = window.aliveToken();
  ffi->dialogs().dismissAll();
  const std::string title = translate(ctx, "Save as") + "...";
  // The seconds since 1970 make the suggested names differ, as in screenshot_1700000000.png.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  engine::EncodableMap arguments;
  arguments[engine::EncodableValue("title")] = engine::EncodableValue(title);
  arguments[engine::EncodableValue("suggestedName")] =
      engine::EncodableValue("screenshot_" + std::to_string(seconds) + ".png");
  arguments[engine::EncodableValue("allowedExtensions")] =
      engine::EncodableValue(engine::EncodableList{engine::EncodableValue("png")});
  ffi = nullptr;
  auto channel = std::make_shared<engine::MethodChannel>(window.host().messenger(),
                                                         engine::plugins::kFileSelectionPluginChannel);
  const engine::MethodReply reply = co_await ChannelCall(*channel, "saveFile", engine::EncodableValue(std::move(arguments)));
  // The dialog may stay open for long, so the window, the session and the core are each checked
  // again before use.
  if (alive.expired()) co_return;
  auto again = weak.get();
  if (!again || !again->core()) co_return;
  auto* core = again->core();
  // Only a successful reply that holds text gives a path. The pointer looks into `reply`, which
  // therefore has to stay alive until the path is copied into the action.
  const std::string* path = reply.kind == engine::MethodReply::Kind::Success ? reply.result.getIf<std::string>() : nullptr;
  if (reply.kind == engine::MethodReply::Kind::Error)
    again->log("Failed to pick the screenshot file: " + reply.error.code + " " + reply.error.message);
  // Failed, cancelled and empty picks all end here, with the core told "2" in place of a path.
  if (!path || path->empty()) {
    core->sessionHandleScreenshot(sid, "2");
    co_return;
  }
  // The path follows the action's prefix: /tmp/a.png is sent as 0:/tmp/a.png.
  const std::string action = "0:" + *path;
  again = nullptr;
  const auto answer = co_await core->sessionHandleScreenshot(sid, action);
  auto last = weak.get();
  if (!last) co_return;
  // A call that went through may still return an error text, and empty text means success. Both
  // kinds of failure end up in one string and one message.
  const std::string error = answer ? *answer : answer.error().toString();
  if (!error.empty())
    prompts(last->shell())
        .message(last->dialogManager(), sid, "custom-nook-nocancel-hasclose-error", "Take screenshot", error);
}

void FfiModel::_handleScreenshot(const SessionEvent& event, const std::string& sid) {
  // Done before anything else, so the timer is stopped even if the session is gone or the peer
  // reports an error.
  screenshotTimer.reset();
  auto ffi = parent_.get();
  if (!ffi) return;
  OverlayDialogManager& dm = ffi->dialogManager();
  const auto it = event.find("msg");
  const std::string msg = it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  // A message from the peer is shown in place of the choice of actions, and nothing is sent to the
  // core.
  if (!msg.empty()) {
    prompts(ffi->shell()).message(dm, sid, "custom-nook-nocancel-hasclose", "Take screenshot", msg);
    return;
  }
  ffi->dialogs().dismissAll();
  LifetimePtr<FFI> weak = ffi;
  ScreenshotActions actions;
  // Both callbacks may run long after this method returned, so they hold the session weakly and a
  // copy of the id.
  actions.handle = [weak, sid](const std::string& action) {
    auto p = weak.get();
    if (!p) return;
    if (auto* core = p->core()) core->sessionHandleScreenshot(sid, action);
    p->dialogs().dismissAll();
  };
  actions.saveAs = [weak, sid] {
    // Not awaited: saveScreenshot closes the open dialogs itself and carries on alone.
    if (auto p = weak.get()) p->ffiModel().saveScreenshot(sid);
  };
  prompts(ffi->shell())
      .askScreenshotAction(dm, "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot", std::move(actions));
}

void FfiModel::_handlePrinterRequest(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const auto& idMember = event.at("id");
  // stoi refuses text beyond an int with an exception, which ends the event; so does a number.
  const auto number = idMember.is_string() ? std::optional<int>(std::stoi(idMember.get<std::string>())) : base::truncatedInt(idMember);
  if (!number) throw std::invalid_argument("the printer job's id is not a number that fits an int");
  const int id = *number;
  LifetimePtr<FFI> weak = ffi;
  prompts(ffi->shell()).askPrinter(ffi->dialogManager(),
                                   [weak, sid, id, path = event.at("path").get<std::string>()](const std::string& printer) {
                                     if (auto p = weak.get())
                                       if (auto* core = p->core()) core->sessionPrinterResponse(sid, id, path, printer);
                                   });
}

// Gives the number sent as conn_type in the audit query. Port forwarding and rdp share 2, and a
// missing session gives 0, the same as a default connection.
int FfiModel::connKindNumber() const {
  auto ffi = parent_.get();
  if (!ffi) return 0;
  switch (ffi->connType) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward:
    case ConnType::rdp: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
  }
  return 0;
}

// Starts the query and drops its task, so handlePeerInfo can call it without waiting for the
// network.
void FfiModel::queryAuditGuid(const std::string& peerId) { _queryAuditGuid(peerId); }

// Fetches the audit GUID for this connection and stores it in the core. It gives up quietly if
// accounts are disabled, no audit server is set, the note option is off or a GUID is already
// stored. Exceptions and empty answers are retried, a status other than 200 is not.
QCoro::Task<void> FfiModel::_queryAuditGuid(std::string peerId) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  ShellContext& ctx = ffi->shell();
  LifetimeToken alive = ffi->window().aliveToken();
  const std::string sid = sessionId;
  auto log = [&ctx](const std::string& line) { ctx.log(line); };
  try {
    // An answer that can't be read counts as disabled, so no request goes out in doubt.
    if (core->isDisableAccount().value_or(true)) co_return;
    if (core->sessionGetAuditServerSync(sid, "conn/active").value_or("").empty()) co_return;
    if (!mainGetLocalBoolOptionSync(ctx, "allow-ask-for-note").value_or(false)) co_return;
    if (!core->sessionGetAuditGuid(sid).value_or("").empty()) {
      log("Get cached audit GUID");
      co_return;
    }
    const std::string base = core->sessionGetAuditServerSync(sid, "conn/active").value_or("");
    if (base.empty()) co_return;
    // Remembered so that each attempt can first see whether the connection was replaced while
    // waiting; a GUID asked for with the old id would belong to the former connection.
    const std::string first = core->sessionGetConnSessionId(sid).value_or("");
    // Encodes a value for use in the query, so that "a&b" becomes "a%26b" and can't start a
    // parameter of its own.
    auto component = [](const std::string& v) { return QUrl::toPercentEncoding(QString::fromStdString(v)).toStdString(); };
    // The peer string may carry a launch link's tokens after its first "?": they stay here.
    const std::string url = base + "?id=" + component(peerIdForDisplay(peerId)) + "&session_id=" + component(first) +
                            "&conn_type=" + std::to_string(connKindNumber());
    ffi = nullptr;
    static constexpr int kAttempts = 6;
    // The wait after attempt i is kWaits[i - 1], so there is one fewer than attempts: 9 seconds in
    // all when every attempt fails.
    static constexpr int kWaits[kAttempts - 1] = {1, 1, 2, 2, 3};
    for (int i = 1; i <= kAttempts; ++i) {
      if (alive.expired() || weak.expired()) co_return;
      if (core->sessionGetConnSessionId(sid).value_or("") != first) {
        log("connSessionId changed, stopping audit GUID query");
        co_return;
      }
      std::optional<std::string> failure;
      try {
        log("Querying audit GUID, attempt " + std::to_string(i) + "/" + std::to_string(kAttempts));
        HttpHeaders headers = getHttpHeaders(ctx).value_or(HttpHeaders{});
        headers["Content-Type"] = "application/json";
        HttpService service(ctx);
        // Built apart from the co_await: GCC 12 mishandles temporaries inside co_await expressions.
        std::optional<HttpHeaders> sent = std::move(headers);
        auto request = service.sendRequest(url, HttpMethod::get, std::move(sent));
        auto response = co_await std::move(request);
        // Checked before the response is even looked at, because logging and storing below use the
        // window's context and core through a plain reference and pointer.
        if (alive.expired() || weak.expired()) co_return;
        if (!response) throw std::runtime_error(response.error());
        if (response->statusCode != 200) {
          log("Failed to query audit GUID. Status: " + std::to_string(response->statusCode) + ", Body: " +
              decode_http_response(*response));
          co_return;
        }
        base::StrictJsonOptions options;
        // The answer is expected to be a bare JSON string such as "abc", which a parse that
        // insists on an object would refuse.
        options.requireObject = false;
        const auto body = base::parseStrict(decode_http_response(*response), options);
        if (!body) throw std::runtime_error(body.error().message);
        if (!body->is_string()) throw std::runtime_error("the answer is not a JSON string");
        const std::string guid = body->get<std::string>();
        // An empty GUID is not an error: nothing is logged and the loop goes on to the next
        // attempt after its wait.
        if (!guid.empty()) {
          core->sessionSetAuditGuid(sid, guid);
          log("Successfully retrieved audit GUID");
          co_return;
        }
      } catch (const std::exception& e) {
        // Only the text is kept here, since co_await is not allowed inside a catch block and the
        // wait before the next attempt has to come after it.
        failure = e.what();
      }
      if (failure) log("Error querying audit GUID (attempt " + std::to_string(i) + "): " + *failure);
      if (i < kAttempts) {
        // A delay that reports false ends the query instead of starting another attempt.
        if (!co_await ctx.timers().delay(std::chrono::seconds(kWaits[i - 1]))) co_return;
      }
    }
    // Reached only when all attempts are used up, as the other ways out return directly.
    if (!alive.expired()) log("Failed to retrieve audit GUID after 6 attempts");
  } catch (const std::exception& e) {
    // log writes through a reference to the shell context, so it is used only while the window
    // still lives.
    if (!alive.expired()) log(std::string("Error in _queryAuditGuid: ") + e.what());
  }
}

}  // namespace tarnwick::app::models
