// The peer description: "peer_info", its cached replay, "sync_peer_info" and the platform
// additions, and the start-up steps every description runs.
#include <algorithm>
#include <charconv>

#include "app/shell/connection_text.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/window/screens.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/elevation_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/file_model.h"
#include "app/models/input_model.h"
#include "app/shell/prompts.h"
#include "app/models/session_display.h"
#include "app/window/state_global.h"
#include "app/models/terminal_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/json_numbers.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::textOr;

// The whole text must be one decimal integer: "12" gives 12, while "", "12a", "+12" and a value
// beyond an int throw. handlePeerInfo doesn't catch this, so a bad current_display ends it there.
int parseIntStrict(const std::string& s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) throw std::invalid_argument("not an integer: " + s);
  return v;
}

// A JSON member given as a JSON text: the decoded value.
base::Json decodeText(const std::string& text, bool requireObject) {
  // Displays and resolutions are decoded with requireObject off because they may be lists;
  // features and platform additions are decoded with it on.
  base::StrictJsonOptions options;
  options.requireObject = requireObject;
  auto parsed = base::parseStrict(text, options);
  // The parse error becomes an exception, so callers that can go on without the member catch it
  // and the others end with it.
  if (!parsed) throw std::invalid_argument(parsed.error().message);
  return *parsed;
}

// The peer may send the width as text or as a number, and both become text so that one strict
// parse serves them: 1920 and "1920" read the same, while 1920.5 is refused by that parse.
std::string scaledWidthText(const base::Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A member read as an int: a number whose whole part fits one; anything else ends the event
// (a float such as 1e300 has no int).
int intOf(const base::Json& object, const char* key) {
  const auto n = base::truncatedInt(object.at(key));
  if (!n) throw std::invalid_argument(std::string(key) + " is not a number that fits an int");
  return *n;
}

}  // namespace

// Absent position and size members leave the Display's own defaults. A member of the wrong type
// throws, and since neither caller catches that, one bad entry discards the whole list before it
// is stored.
Display FfiModel::evtToDisplay(const base::Json& object) {
  Display d;
  if (object.contains("x")) d.x = object["x"].get<double>();
  if (object.contains("y")) d.y = object["y"].get<double>();
  if (object.contains("width")) d.width = intOf(object, "width");
  if (object.contains("height")) d.height = intOf(object, "height");
  d.cursorEmbedded = object.contains("cursor_embedded") && object["cursor_embedded"] == 1;
  // -1 marks an original size that the peer did not give.
  d.originalWidth = object.contains("original_width") ? intOf(object, "original_width") : -1;
  d.originalHeight = object.contains("original_height") ? intOf(object, "original_height") : -1;
  d.scale = 1.0;
  if (const auto it = object.find("scaled_width"); it != object.end()) {
    const std::string value = scaledWidthText(*it);
    int s = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
    const bool parsed = ec == std::errc() && end == value.data() + value.size();
    // The width is tested too because it may be absent or zero. Text that fails the parse, or a
    // value that isn't positive, takes the logging branch and leaves the scale at 1.0.
    if (parsed && s > 0 && d.width > 0) {
      // The cast keeps the fraction: a width of 2880 with a scaled width of 1920 gives 1.5. A
      // width of 1000 with a scaled width of 2000 would give 0.5 and is raised to 1.0.
      d.scale = std::max(1.0, static_cast<double>(d.width) / s);
    } else if (auto ffi = parent_.get()) {
      ffi->log("Invalid scaled_width (" + value + ") or width (" + std::to_string(d.width) + "), using default scale 1.0");
    }
  }
  return d;
}

// Takes either a bare list or an object with the list under "resolutions". A missing text or a
// wrong shape throws inside the try, so the failure is logged here and does not stop
// handlePeerInfo.
void FfiModel::handleResolutions(const std::optional<std::string>& text) {
  auto ffi = parent_.get();
  try {
    if (!text) throw std::invalid_argument("no resolutions");
    base::Json value = decodeText(*text, false);
    if (value.is_object()) value = value.at("resolutions");
    if (!value.is_array()) throw std::invalid_argument("not a list");
    std::vector<Resolution> list;
    for (const auto& r : value) {
      if (!r.is_object()) continue;
      const auto w = r.find("width");
      const auto h = r.find("height");
      // An unusable entry is skipped rather than thrown on, so the rest of the list still counts.
      if (w == r.end() || h == r.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
      const int width = w->get<int>(), height = h->get<int>();
      if (width > 0 && height > 0) list.push_back({width, height});
    }
    // Widest first, then tallest: 1280x720, 1920x1080 and 1920x1200 end up as 1920x1200,
    // 1920x1080, 1280x720.
    std::sort(list.begin(), list.end(), [](const Resolution& a, const Resolution& b) {
      return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    // The member is written only after the whole list was read, so a failure above keeps the
    // earlier resolutions.
    peerInfo->resolutions = std::move(list);
  } catch (const std::exception& e) {
    if (ffi) ffi->log(std::string("Failed to parse resolutions:") + e.what());
  }
}

// Fills the description step by step, then runs the start-up steps for the connection's kind. The
// arguments are taken by value because they must outlive the waits. With isCache set it is a
// replay: resolutions are not read, no display restore is planned and no further monitors are
// opened at the end.
QCoro::Task<void> FfiModel::handlePeerInfo(SessionEvent event, std::string peerId, bool isCache) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  auto alive = [&] {
    auto p = weak.get();
    return p && !p->closed();
  };
  if (ffi) ffi->chatModel().voiceCallStatus.set(VoiceCallStatus::notStarted);
  // Not awaited: the query goes on by itself while the description is handled.
  queryAuditGuid(peerId);
  // The copy for later replays leaves out the resolutions, which a replay does not read.
  base::Json cached = event;
  cached.erase("resolutions");
  cachedPeerData.peerInfo = cached;
  auto* core = ffi ? ffi->core() : nullptr;
  // The window (and the binding `core` points into) may go while a step below waits.
  auto windowGone = [&] {
    // Compares with the core found at the start, so a session that had none from the beginning is
    // not taken for one whose window went away.
    auto p = weak.get();
    return !p || (core && !p->core());
  };
  if (core) core->mainLoadRecentPeers();
  if (ffi) ffi->dialogs().dismissAllButQuestions();

  // `clear` may replace the description while this waits; the steps finish on this one.
  const auto described = peerInfo;
  auto& info = *described;
  info.version = textOr(event, "version");
  if (core) {
    const auto multi = core->isSupportMultiUiSession(info.version);
    info.isSupportMultiUiSession = multi && *multi;
  }
  info.username = textOr(event, "username");
  info.hostname = textOr(event, "hostname");
  info.platform = textOr(event, "platform");
  info.sasEnabled = textOr(event, "sas_enabled") == "true";

  const int d = parseIntStrict(event.at("current_display").get<std::string>());
  // Only the first description sets the primary display, -1 meaning unset; a later one with
  // another current display leaves it alone. handleSyncPeerInfo falls back to it when the current
  // display vanishes.
  if (info.primaryDisplay == -1) info.primaryDisplay = d;
  // A replay keeps the display chosen in this view instead of the one the peer named when the
  // description was cached.
  if (isCache && isTendline && selectedDisplay) {
    info.currentDisplay = *selectedDisplay;
  } else if (core && ffi) {
    // When the core counts more than one session of this kind for the peer, the current display
    // stays as it is. A count that can't be read is treated like a single session.
    const auto count = core->peerGetSessionsCount(peerId, static_cast<int32_t>(ffi->connType));
    if (!count || *count <= 1) info.currentDisplay = d;
  } else {
    info.currentDisplay = d;
  }
  if (ffi)
    if (auto holder = CurrentDisplayState::find(ffi->shell(), peerId)) holder->set(info.currentDisplay);

  // Touch mode is decided in order: an Android peer turns it on, then a non-empty local option
  // decides, where only "Y" means on, and last the session's own option, where non-empty text
  // means on.
  if (isPeerAndroid()) {
    touchMode = true;
  } else if (core) {
    const auto local = core->mainGetLocalOption("touch-mode");
    const std::string localText = local ? *local : "";
    if (!localText.empty()) {
      touchMode = localText == "Y";
    } else {
      const std::string sid = sessionId;
      // The pointer is let go before the wait and fetched again after it, since the session or its
      // window may have closed in between.
      ffi = nullptr;
      const auto option = co_await core->sessionGetOption(sid, "touch-mode");
      ffi = weak.get();
      if (!ffi || windowGone()) co_return;
      touchMode = option && *option && !(*option)->empty();
    }
  }

  if (alive()) {
    ffi = weak.get();
    const ConnType kind = ffi->connType;
    if (kind == ConnType::fileTransfer) {
      ffi->fileModel().onReady();
    } else if (kind == ConnType::terminal) {
      // The loop runs over its own copy, so terminals added or removed during a wait do not
      // disturb the iteration.
      auto terminals = ffi->terminalModels();
      for (auto& [terminalId, terminal] : terminals) {
        ffi->dialogs().dismissAll();
        // Caught for each terminal, so one that fails to open does not keep the next from being
        // tried.
        try {
          co_await terminal->openTerminal(terminal->isOpened());
        } catch (const std::exception& e) {
          if (auto p = weak.get()) p->log(std::string("[TerminalModel] Error opening terminal: ") + e.what());
        }
      }
    } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
      std::vector<Display> displays;
      const base::Json list = decodeText(event.at("displays").get<std::string>(), false);
      for (const auto& item : list) displays.push_back(evtToDisplay(item));
      const int n = static_cast<int>(displays.size());
      info.displays.set(displays);
      info.displaysCount.set(n);
      // A current display of -1 passes this test as well; an index at or past the end of the new
      // list does not.
      if (info.currentDisplay < n) {
        const std::string sid = sessionId;
        // This replay waits for the display update before the steps below; in the other case the
        // update is started and the steps go on at once.
        if (isCache && isTendline) {
          ffi = nullptr;
          co_await updateCurDisplay(sid);
          ffi = weak.get();
          if (!ffi || windowGone()) co_return;
        } else {
          updateCurDisplay(sid);
        }
      }
      // r is the display wanted here and d the one the peer reports. With r 2 and d 0 a live
      // description plans a switch back to 2; with both 0 there is nothing to restore.
      const int r = selectedDisplay.value_or(info.currentDisplay);
      bool restore = !isCache && r != d;
      if (restore && core) {
        // Showing all displays across the local screens takes precedence over restoring a single
        // one.
        const auto all = core->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
        if (all && *all && **all == "Y") restore = false;
      }
      // Display -1 needs at least one display in the list; another value must be an index the new
      // list accepts.
      if (restore && !((r == -1 && n >= 1) || info.isIndex(r))) restore = false;
      pendingRestoreDisplay = restore ? std::optional<int>(r) : std::nullopt;
      // A timer from an earlier description is dropped first, so it can't fire for the value just
      // set. The new one holds the session weakly and does nothing once that is gone.
      pendingRestoreTimer.reset();
      if (pendingRestoreDisplay) {
        pendingRestoreTimer = ffi->shell().timers().singleShot(std::chrono::milliseconds(1500), [weak] {
          if (auto p = weak.get()) p->ffiModel().applyPendingMonitorRestoreFromTimer();
        });
      }
      // A description with displays counts as a fresh connection: the retry state starts over and
      // the view waits for its first image again. An empty list leaves all of that untouched.
      if (!list.empty()) {
        retryDelaySeconds = 1;
        offlineRetryStart.reset();
        restartTimer.reset();
        waitingForFirstImage.set(true);
        renderSwitchWait = false;
      }
      const base::Json features = decodeText(event.at("features").get<std::string>(), true);
      info.features.privacyMode = features.contains("privacy_mode") && features["privacy_mode"] == true;
      // Without the member, handleResolutions gets no text, logs that and keeps the earlier list.
      if (!isCache) handleResolutions(event.contains("resolutions") ? std::optional<std::string>(textOr(event, "resolutions")) : std::nullopt);
      ffi->elevationModel().onPeerInfo(info);
    }
    if (windowGone()) co_return;
    if (kind == ConnType::defaultConn && core) {
      const auto viewOnlyToggle = core->sessionGetToggleOptionSync(sessionId, "view-only");
      // setViewOnly compares the peer's version, so it has to run after the version was stored
      // above.
      setViewOnly(peerId, viewOnlyToggle && *viewOnlyToggle);
      const auto showMine = core->sessionGetToggleOptionSync(sessionId, "show-my-cursor");
      setShowMyCursor(showMine && *showMine);
    }
    if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
      const std::string additions = textOr(event, "platform_additions");
      if (!additions.empty()) {
        try {
          // The additions are replaced as a whole here, whereas handlePlatformAdditions merges.
          // Text that can't be decoded is logged and the earlier additions stay.
          info.platformAdditions = decodeText(additions, true);
        } catch (const std::exception& e) {
          ffi->log(std::string("Failed to decode platformAdditions ") + e.what());
        }
      }
    }
  }
  if (windowGone()) co_return;
  // Set only now, so whoever reacts to it finds the description filled in.
  info.received.set(true);
  if (auto p = weak.get()) p->stateGlobal().resetLastResolutionGroupValues(peerId);
  ffi = nullptr;
  if (weak.expired()) co_return;
  // The keyboard mode is checked, and perhaps changed, before the input model is told to update
  // its own.
  co_await checkDesktopKeyboardMode();
  if (auto p = weak.get()) {
    auto& input = p->inputModel();
    p = nullptr;
    co_await input.updateKeyboardMode();
  }
  if (!alive()) co_return;
  notifyListeners();
  if (!isCache) {
    if (isTendline) openInitialTendlineMonitors();
    else co_await tryUseAllMyDisplaysForTheRemoteSession(peerId);
  }
}

void FfiModel::applyPendingMonitorRestoreFromTimer() {
  if (auto ffi = parent_.get()) ffi->applyPendingMonitorRestore();
}

// Replays a stored description in the order a live session would deliver it. The data is a copy,
// so the writes that setConnectionType and handlePeerInfo make to the cache can't change what is
// read here.
QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, std::string peerId, bool showWaiting) {
  LifetimePtr<FFI> weak = parent_;
  if (showWaiting) {
    base::Json box = base::Json::object();
    box["type"] = "success";
    box["title"] = "Successful";
    box["text"] = "Connected, waiting for image...";
    box["link"] = "";
    handleMsgBox(box, sessionId);
  }
  updatePrivacyMode(sessionId, peerId);
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  co_await handlePeerInfo(data.peerInfo, peerId, true);
  auto ffi = weak.get();
  if (!ffi || ffi->closed()) co_return;
  // The cursor comes last, once the description is in place, and is skipped when none was ever
  // cached.
  if (!data.lastCursorId.empty()) {
    updateLastCursorId(data.lastCursorId);
    handleCursorId(data.lastCursorId);
  }
}

void FfiModel::handleSyncPeerInfo(const SessionEvent& event, const std::string& sid, const std::string& peerId) {
  auto ffi = parent_.get();
  auto& info = *peerInfo;
  if (event.contains("displays")) {
    const std::string text = event["displays"].get<std::string>();
    // Keeps the cached description in step, so that a later replay shows the present displays and
    // not those of the first connection.
    cachedPeerData.peerInfo["displays"] = text;
    std::vector<Display> displays;
    for (const auto& item : decodeText(text, false)) displays.push_back(evtToDisplay(item));
    const int n = static_cast<int>(displays.size());
    info.displays.set(displays);
    info.displaysCount.set(n);
    // Three outcomes: the current display still exists and is refreshed, it is gone but others
    // remain, or no display is left.
    if (info.currentDisplay == -1 || info.isIndex(info.currentDisplay)) {
      updateCurDisplay(sid);
    } else if (n > 0 && ffi) {
      prompts(ffi->shell()).message(ffi->dialogManager(), sid, "custom-nook-nocancel-hasclose-info", "Prompt",
                                    "display_is_plugged_out_msg");
      // The primary display is taken if the new list still has it, otherwise display 0. With
      // current display 2 unplugged and primary 1 still there, the switch goes to 1.
      const int target = info.isIndex(info.primaryDisplay) ? info.primaryDisplay : 0;
      if (auto* core = ffi->core()) core->sessionSwitchDisplay(sid, std::vector<int32_t>{target});
      if (info.isSupportMultiUiSession) switchToNewDisplay(target, sid, peerId);
    } else if (ffi) {
      prompts(ffi->shell()).message(ffi->dialogManager(), sid, "nocancel-error", "Prompt", "No Displays");
    }
  }
  // Runs for events without displays too.
  if (ffi) ffi->canvasModel().tryUpdateScrollStyle(std::chrono::milliseconds(300), std::nullopt);
  notifyListeners();
}

// Merges the event into the known additions: new keys overwrite, others stay. The two virtual
// display keys are the exception: if the event lacks them they are erased, because a plain merge
// would keep displays that no longer exist. Empty text erases just those two.
void FfiModel::handlePlatformAdditions(const SessionEvent& event) {
  const auto it = event.find("platform_additions");
  if (it == event.end()) return;
  const std::string text = it->get<std::string>();
  auto& additions = peerInfo->platformAdditions;
  if (!text.empty()) {
    try {
      const base::Json fresh = decodeText(text, true);
      for (const auto& [k, v] : fresh.items()) additions[k] = v;
      for (const char* key : {"corvexa_virtual_displays", "amyuni_virtual_displays"})
        if (!fresh.contains(key)) additions.erase(key);
    } catch (const std::exception& e) {
      if (auto ffi = parent_.get()) ffi->log(std::string("Failed to decode platformAdditions ") + e.what());
    }
  } else {
    additions.erase("corvexa_virtual_displays");
    additions.erase("amyuni_virtual_displays");
  }
  // The merged result is cached, not the event's text, since a replay replaces the additions as a
  // whole and would lose the keys this event left out.
  cachedPeerData.peerInfo["platform_additions"] = additions.dump();
}

// Makes sure the session uses a keyboard mode the peer supports. With the UI input source the
// first supported of map and legacy is set whatever the current mode; otherwise a supported
// current mode is kept.
QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() {
  auto ffi = parent_.get();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  const std::string sid = sessionId;
  auto supported = [&](const char* mode) {
    const auto ok = core->sessionIsKeyboardModeSupported(sid, mode);
    return ok && *ok;
  };
  if (isInputSourceUi(ffi->stateGlobal().getInputSource(core))) {
    ffi = nullptr;
    for (const char* mode : {"map", "legacy"})
      if (supported(mode)) {
        co_await core->sessionSetKeyboardMode(sid, mode);
        co_return;
      }
    co_return;
  }
  LifetimePtr<FFI> weak = ffi;
  ffi = nullptr;
  const auto current = co_await core->sessionGetKeyboardMode(sid);
  // The session, or only its window's binding, may be gone meanwhile.
  auto again = weak.get();
  // The same core must still be there, because the supported() check below uses the pointer taken
  // before the wait.
  if (!again || again->core() != core) co_return;
  again = nullptr;
  if (current && *current && supported((*current)->c_str())) co_return;
  // The order is the preference: if map is refused and both others are supported, translate is
  // set.
  for (const char* mode : {"map", "translate", "legacy"})
    if (supported(mode)) {
      core->sessionSetKeyboardMode(sid, mode);
      co_return;
    }
}

// Spreads the peer's displays over the local screens, one each. It needs the option at "Y",
// support for several UI sessions, and more than one display and screen.
QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(std::string peerId) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  const auto all = ffi->core()->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
  if (!all || !*all || **all != "Y" || !peerInfo->isSupportMultiUiSession || peerInfo->displays.get().size() <= 1) co_return;
  auto& window = ffi->window();
  ffi = nullptr;
  const auto screens = co_await getScreenRectList(window);
  // The aggregate may outlive its window; without the window there is no core either.
  ffi = weak.get();
  if (!ffi || !ffi->core() || screens.size() <= 1) co_return;
  // This window takes display 0 and moves to the first screen before the others are opened.
  ffi->core()->sessionSwitchDisplay(sessionId, std::vector<int32_t>{0});
  peerInfo->currentDisplay = 0;
  if (auto holder = CurrentDisplayState::find(ffi->shell(), peerId)) holder->set(0);
  ffi = nullptr;
  co_await tryMoveToScreenAndSetFullscreen(window, screens[0]);
  ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  // The shorter list decides: with three displays and two screens n is 2, so only display 1 is
  // opened, on the second screen. The loop starts at 1 because this window already shows display
  // 0.
  const size_t n = std::min(peerInfo->displays.get().size(), screens.size());
  for (size_t i = 1; i < n; ++i) openMonitorInNewTabOrWindow(*ffi, static_cast<int>(i), peerId, screens[i]);
}

void FfiModel::openInitialTendlineMonitors() {
  auto ffi = parent_.get();
  if (!isTendline || tendlineMonitorsOpened || !onTendlineMonitors || !peerInfo->isSupportMultiUiSession ||
      peerInfo->displays.get().empty() || !ffi || ffi->closed())
    return;
  // Set before the callback runs, so a call that comes back here from it does not open the
  // monitors twice.
  tendlineMonitorsOpened = true;
  onTendlineMonitors();
}

}  // namespace tarnwick::app::models
