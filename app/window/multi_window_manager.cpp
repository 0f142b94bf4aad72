/*
 * Opens, finds, shows and closes the sub-windows that carry sessions, and keeps the id lists
 * behind that: one per session type, plus the shown (active) and hidden (inactive) windows. The
 * session methods build a JSON start text, which goes to an existing window or to one that
 * newSessionWindow creates; routeSession makes that choice for all but terminals. Windows are
 * called through invoke, whose empty result means the call did not succeed. Methods suspend while
 * they wait for a window, so their loops walk copies of the lists. registerActiveWindow and
 * unregisterActiveWindow announce their changes to the listeners.
 */
#include "app/window/multi_window_manager.h"

#include <algorithm>
#include <regex>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/native/channel_call.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {
namespace {
using encodable_helpers::key;
using encodable_helpers::forWindow;
using encodable_helpers::invokeArguments;

template <class T>
base::Json orNull(const std::optional<T>& v) {
  return v ? base::Json(*v) : base::Json(nullptr);
}

// A sub-window's arguments: the given ones and its id.
engine::EncodableValue createArguments(const std::string& start) {
  engine::EncodableMap m;
  m[key("arguments")] = engine::EncodableValue(start);
  return engine::EncodableValue(std::move(m));
}

// A new session window: black until its page draws, 1280 + 20 × id by 720 + 20 × id in the
// middle of the screen unless it places itself on a screen, titled for its peer.
void dressNewWindow(engine::MethodChannel& multiWindow, int id, const std::string& title, bool withScreen) {
  // The value is opaque black, with alpha in the top byte. 0xFF000000 is 4278190080, above the
  // signed 32-bit limit, hence the 64-bit integer.
  engine::EncodableMap color;
  color[key("color")] = engine::EncodableValue(int64_t(0xFF000000));
  multiWindow.invokeMethod("setBackgroundColor", forWindow(id, std::move(color)));
  // For id 3 the frame is 1340 by 780. It is set before centring because the middle position
  // depends on the size; a window placed on a given screen skips both.
  if (!withScreen) {
    engine::EncodableMap frame;
    frame[key("left")] = engine::EncodableValue(int64_t(0));
    frame[key("top")] = engine::EncodableValue(int64_t(0));
    frame[key("width")] = engine::EncodableValue(int64_t(1280 + 20 * id));
    frame[key("height")] = engine::EncodableValue(int64_t(720 + 20 * id));
    multiWindow.invokeMethod("setFrame", forWindow(id, std::move(frame)));
    multiWindow.invokeMethod("center", forWindow(id));
  }
  engine::EncodableMap titled;
  titled[key("title")] = engine::EncodableValue(title);
  multiWindow.invokeMethod("setTitle", forWindow(id, std::move(titled)));
}

engine::EncodableValue closePrevention(int id, bool prevent) {
  engine::EncodableMap m;
  m[key("preventClose")] = engine::EncodableValue(prevent);
  return forWindow(id, std::move(m));
}

}  // namespace

// True needs a successful call that returned the bool true. No answer, another type and false
// count alike, so a search through the windows simply moves on.
bool answeredTrue(const MultiWindowCallResult& result) {
  if (!result) return false;
  const bool* value = result->getIf<bool>();
  return value && *value;
}

CorvexaMultiWindowManager::CorvexaMultiWindowManager(WindowContext& instance) : instance_(instance) {}

// Gives the member list itself, for callers that add to it or clear it. The main window and
// unknown types have no list, hence the null that callers test for.
std::vector<int>* CorvexaMultiWindowManager::idsOf(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop: return &remoteDesktop_;
    case WindowType::fileTransfer: return &fileTransfer_;
    case WindowType::viewCamera: return &viewCamera_;
    case WindowType::portForward: return &portForward_;
    case WindowType::terminal: return &terminal_;
    default: return nullptr;
  }
}

std::vector<int> CorvexaMultiWindowManager::findWindowsByType(WindowType type) const {
  if (type == WindowType::main) return {0};
  // The cast serves to reuse idsOf; the list is read and returned as a copy, which stays valid
  // when windows open or close while the caller is suspended.
  auto* self = const_cast<CorvexaMultiWindowManager*>(this);
  const std::vector<int>* ids = self->idsOf(type);
  return ids ? *ids : std::vector<int>{};
}

void CorvexaMultiWindowManager::clearWindowType(WindowType type) {
  if (auto* ids = idsOf(type)) ids->clear();
}

// nullopt means the call did not end in success; a success without a value still gives a non-empty
// optional. The strings come by value because the coroutine may outlive its caller's temporaries.
QCoro::Task<MultiWindowCallResult> CorvexaMultiWindowManager::invoke(int id, std::string method, std::string argument) {
  const engine::EncodableValue args = invokeArguments(id, method, argument);
  const engine::MethodReply reply = co_await ChannelCall(instance_.multiWindow(), "invoke", args);
  if (reply.kind != engine::MethodReply::Kind::Success) co_return std::nullopt;
  co_return reply.result;
}

QCoro::Task<MultiWindowCallResult> CorvexaMultiWindowManager::call(WindowType type, std::string method, std::string argument) {
  const std::vector<int> ids = findWindowsByType(type);
  if (ids.empty()) co_return std::nullopt;
  // Prefers the first shown window of the type and falls back to the first in the list: with ids 2
  // and 5 and 5 active, 5 is called; with neither active, 2 is.
  int target = ids.front();
  for (int id : ids) {
    if (std::find(active_.begin(), active_.end(), id) != active_.end()) {
      target = id;
      break;
    }
  }
  co_return co_await invoke(target, std::move(method), std::move(argument));
}

QCoro::Task<void> CorvexaMultiWindowManager::notifyActiveWindow() {
  // The copy keeps the loop's iterators valid if a listener is added while another is awaited.
  // They run one after another, so a slow listener delays the rest.
  auto listeners = activityListeners;
  for (auto& listener : listeners) co_await listener();
}

QCoro::Task<void> CorvexaMultiWindowManager::registerActiveWindow(int id) {
  // An id is in at most one of the two sets: entering one takes it out of the other. Listeners are
  // told even if the id was already active.
  if (std::find(active_.begin(), active_.end(), id) == active_.end()) active_.push_back(id);
  std::erase(inactive_, id);
  co_await notifyActiveWindow();
}

QCoro::Task<void> CorvexaMultiWindowManager::unregisterActiveWindow(int id) {
  std::erase(active_, id);
  // The main window, id 0, is kept out of the inactive list, which routeSession searches for
  // hidden session windows to use again.
  if (id != 0 && std::find(inactive_.begin(), inactive_.end(), id) == inactive_.end()) inactive_.push_back(id);
  co_await notifyActiveWindow();
}

base::Json CorvexaMultiWindowManager::sessionStart(WindowType type, const std::string& peer, const SessionOptions& o) {
  // password and forceRelay are written even when unset, as null. The options from switch_uuid
  // down appear only when given, so their absence shows as a missing key.
  base::Json start = base::Json::object();
  start["tendline"] = o.tendline;
  start["type"] = windowTypeIndex(type);
  start["id"] = peer;
  start["password"] = orNull(o.password);
  start["forceRelay"] = orNull(o.forceRelay);
  if (o.switchUuid) start["switch_uuid"] = *o.switchUuid;
  if (o.isRDP) start["isRDP"] = *o.isRDP;
  if (o.isSharedPassword) start["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) start["connToken"] = *o.connToken;
  return start;
}

base::Json CorvexaMultiWindowManager::terminalStart(const std::string& peer, const SessionOptions& o) {
  // Unlike in sessionStart, all four options are written here, as null when unset, and there is no
  // tendline, isRDP or switch_uuid key.
  base::Json start = base::Json::object();
  start["type"] = windowTypeIndex(WindowType::terminal);
  start["id"] = peer;
  start["password"] = orNull(o.password);
  start["forceRelay"] = orNull(o.forceRelay);
  start["isSharedPassword"] = orNull(o.isSharedPassword);
  start["connToken"] = orNull(o.connToken);
  return start;
}

namespace {

// The display a session window's start arguments name, when they name one.
std::optional<int> startDisplay(const std::string& start) {
  auto parsed = base::parseStrict(start);
  if (!parsed || !parsed->is_object() || !parsed->contains("display") || !(*parsed)["display"].is_number_integer())
    return std::nullopt;
  // Read as 64 bits and range-checked before narrowing, so a huge number cannot wrap into a valid
  // display. 0 to 64 pass.
  const auto display = (*parsed)["display"].get<int64_t>();
  if (display < 0 || display > 64) return std::nullopt;  // -1: every display, no shift of its own
  return static_cast<int>(display);
}

}  // namespace

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newSessionWindow(WindowType type, std::string peer,
                                                                                         std::string start, bool withScreen) {
  const engine::EncodableValue args = createArguments(start);
  const engine::MethodReply created = co_await ChannelCall(instance_.multiWindow(), "createWindow", args);
  const int64_t* id = created.result.getIf<int64_t>();
  if (created.kind != engine::MethodReply::Kind::Success || !id)
    co_return SessionOpening::failed("the session window could not be created: " + created.error.message);
  const int windowId = static_cast<int>(*id);
  instance_.positions().noteWindowDisplay(windowId, startDisplay(start));
  const std::string title = getWindowNameWithId(instance_, peer, type);
  dressNewWindow(instance_.multiWindow(), windowId, title, withScreen);
  // The task is not awaited. QCoro starts a task at once, so the id is in the active set before
  // the next line runs, while the listeners may finish later.
  registerActiveWindow(windowId);
  if (auto* ids = idsOf(type)) ids->push_back(windowId);
  SessionOpening opened;
  opened.windowId = windowId;
  co_return opened;
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newSession(WindowType type,
                                                                                                    std::string method,
                                                                                                    std::string peer,
                                                                                                    SessionOptions options) {
  const std::string start = base::dumpCompact(sessionStart(type, peer, options));
  // The user's tab setting governs remote desktop; the other types that come through here use tabs
  // regardless.
  const bool inTabs = type != WindowType::remoteDesktop || opensInTabs();
  const std::vector<int> ids = findWindowsByType(type);
  // Windows are asked whether they already have this peer when there are several or tabs are off.
  // With tabs on and a single window the question is skipped, since routeSession hands the start
  // text to that same window.
  if (ids.size() > 1 || !inTabs) {
    for (int id : ids) {
      if (answeredTrue(co_await invoke(id, "active_session", peer))) co_return SessionOpening();
    }
  }
  co_return co_await routeSession(inTabs, type, std::move(method), std::move(peer), start);
}

// With tabs, an existing window of the type takes the session and its answer goes back in result;
// a new window is made if there is none. Without tabs, the first hidden window of the type is used
// again and shown windows are left alone. With ids 2 and 4 and 4 hidden, 4 gets the start text;
// with neither hidden, a third window is created.
QCoro::Task<SessionOpening> CorvexaMultiWindowManager::routeSession(bool inTabs, WindowType type, std::string method,
                                                                   std::string peer, std::string start,
                                                                   std::optional<ScreenRect> screen) {
  const std::vector<int> ids = findWindowsByType(type);
  if (inTabs) {
    if (!ids.empty()) {
      SessionOpening handed;
      handed.result = co_await call(type, method, start);
      co_return handed;
    }
    auto created = co_await newSessionWindow(type, peer, start, false);
    if (!created) co_return created;
    co_return SessionOpening();
  }
  for (int id : ids) {
    if (std::find(inactive_.begin(), inactive_.end(), id) == inactive_.end()) continue;
    instance_.positions().noteWindowDisplay(id, startDisplay(start));
    // A caller that names a screen wants that placement, so the stored position is not restored
    // over it.
    if (!screen) co_await instance_.positions().restoreWindowPosition(type, id, peer);
    co_await invoke(id, method, start);
    if (method != "new_remote_desktop") instance_.multiWindow().invokeMethod("show", forWindow(id));
    registerActiveWindow(id);
    co_return SessionOpening();
  }
  auto created = co_await newSessionWindow(type, peer, start, screen.has_value());
  if (!created) co_return created;
  co_return SessionOpening();
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newRemoteDesktop(std::string peer,
                                                                                                          SessionOptions options) {
  // The refusal check runs under one app name and only if a check is installed. Its text becomes
  // the failure, and it comes before any window is touched.
  if (instance_.shell() && instance_.shell()->appName() == "TarnwickTechnician" && ownHostRefusal) {
    if (auto refused = co_await ownHostRefusal(peer)) co_return SessionOpening::failed(*refused);
  }
  co_return co_await newSession(WindowType::remoteDesktop, "new_remote_desktop", std::move(peer), std::move(options));
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newFileTransfer(std::string peer,
                                                                                                         SessionOptions options) {
  if (instance_.shell() && instance_.shell()->appName() == "TarnwickTechnician" && ownHostRefusal) {
    if (auto refused = co_await ownHostRefusal(peer)) co_return SessionOpening::failed(*refused);
  }
  // Cleared so that the start text has no switch_uuid and a false tendline, whatever the caller
  // passed.
  options.switchUuid.reset();
  options.tendline = false;
  co_return co_await newSession(WindowType::fileTransfer, "new_file_transfer", std::move(peer), std::move(options));
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newViewCamera(std::string peer,
                                                                                                       SessionOptions options) {
  options.switchUuid.reset();
  options.tendline = false;
  co_return co_await newSession(WindowType::viewCamera, "new_view_camera", std::move(peer), std::move(options));
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newPortForward(std::string peer,
                                                                                                        SessionOptions options) {
  options.switchUuid.reset();
  options.tendline = false;
  // sessionStart leaves out an unset isRDP, so false is filled in here to make the key appear in
  // the start text.
  if (!options.isRDP) options.isRDP = false;
  co_return co_await newSession(WindowType::portForward, "new_port_forward", std::move(peer), std::move(options));
}

QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newTerminal(std::string peer,
                                                                                                     SessionOptions options) {
  const std::vector<int> ids = terminal_;
  // The newest terminal window is asked first, and the first that confirms the peer ends the
  // search. Otherwise a new window is made: hidden terminal windows are not used again, as
  // routeSession is not involved.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (answeredTrue(co_await invoke(*it, "active_session", peer))) co_return SessionOpening();
  }
  auto created = co_await newSessionWindow(WindowType::terminal, peer, base::dumpCompact(terminalStart(peer, options)), false);
  if (!created) co_return created;
  co_return SessionOpening();
}

// New remote-desktop sessions open as tabs unless the user turned that off.
bool CorvexaMultiWindowManager::opensInTabs() const {
  ShellContext* shell = instance_.shell();
  if (!shell) return true;
  const std::string key = "enable-open-new-connections-in-tabs";
  return option2bool(key, shell->core().mainGetLocalOption(key).value_or(""));
}

// Looks for a managed computer's tab by its number and asks the window to activate it. The number
// must be 6 to 16 digits and nothing else, and managedPeerId must be set; otherwise no window is
// asked.
QCoro::Task<bool> CorvexaMultiWindowManager::activateTarnwickDesktop(std::string digits) {
  static const std::regex kDigits("^[0-9]{6,16}$");
  if (!std::regex_match(digits, kDigits) || !managedPeerId) co_return false;
  const std::vector<int> ids = remoteDesktop_;
  for (int id : ids) {
    const MultiWindowCallResult list = co_await invoke(id, "get_remote_list", "");
    const std::string* text = list ? list->getIf<std::string>() : nullptr;
    if (!text) continue;
    size_t from = 0;
    // Walks the comma-separated keys. For "a,b" from is 0, then 2, and the missing second comma
    // ends the loop. After a trailing comma from equals the size, where substr still gives an
    // empty key.
    while (from <= text->size()) {
      const size_t comma = text->find(',', from);
      const std::string tabKey = text->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      // Only a tab of a managed computer counts: its peer string names the service's rendezvous.
      const bool managed = managedPeerId(tabKey) == digits;
      if (managed) {
        // A matching tab whose window does not confirm does not end the search; later tabs and
        // windows are still tried.
        const MultiWindowCallResult shown = co_await invoke(id, "active_session", tabKey);
        if (answeredTrue(shown)) co_return true;
      }
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  co_return false;
}

// Asks the main window, whose handler runs getOtherRemoteWindowCoords with this window's id left
// out. nullopt means no usable answer, while an empty vector means there was nothing to report;
// one element that is not text voids the whole answer.
QCoro::Task<std::optional<std::vector<std::string>>> CorvexaMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  const std::string self = std::to_string(instance_.windowId.value_or(0));
  const MultiWindowCallResult answer = co_await invoke(0, "remote_window_coords", self);
  const std::string* text = answer ? answer->getIf<std::string>() : nullptr;
  if (!text) co_return std::nullopt;
  base::StrictJsonOptions options;
  options.requireObject = false;
  const auto parsed = base::parseStrict(*text, options);
  if (!parsed || !parsed->is_array()) co_return std::nullopt;
  std::vector<std::string> coords;
  for (const auto& item : *parsed) {
    if (!item.is_string()) co_return std::nullopt;
    coords.push_back(item.get<std::string>());
  }
  co_return coords;
}

namespace {

std::string displaySessionQuery(const std::string& peer, int display) {
  base::Json q = base::Json::object();
  q["id"] = peer;
  q["display"] = display;
  return base::dumpCompact(q);
}

std::string monitorStart(int typeIndex, const std::string& peer, int askingWindowId, int display, int displayCount,
                         const std::optional<ScreenRect>& screen) {
  base::Json displays = base::Json::array();
  // -1 stands for every display: with a count of 3 the list is [0, 1, 2], while display 2 gives
  // [2]. The clamp turns a negative count into an empty list and stops at 64 entries.
  if (display == -1) {
    for (int i = 0; i < std::clamp(displayCount, 0, 64); ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  base::Json start = base::Json::object();
  start["type"] = typeIndex;
  start["id"] = peer;
  start["tab_window_id"] = askingWindowId;
  start["display"] = display;
  start["displays"] = displays;
  if (screen) {
    base::Json rect = base::Json::object();
    rect["l"] = screen->left;
    rect["t"] = screen->top;
    rect["r"] = screen->right;
    rect["b"] = screen->bottom;
    start["screen_rect"] = rect;
  }
  return base::dumpCompact(start);
}

std::string fileDropStart(const std::string& peer, const std::optional<std::string>& password,
                          const std::vector<std::string>& paths) {
  base::Json start = base::Json::object();
  start["type"] = windowTypeIndex(WindowType::fileTransfer);
  start["id"] = peer;
  start["password"] = password ? base::Json(*password) : base::Json(nullptr);
  start["initialDroppedFiles"] = paths;
  return base::dumpCompact(start);
}

std::string movedTabStart(WindowType type, const std::string& peer, int windowId, const std::string& sessionId) {
  base::Json start = base::Json::object();
  start["type"] = windowTypeIndex(type);
  start["id"] = peer;
  start["tab_window_id"] = windowId;
  start["session_id"] = sessionId;
  return base::dumpCompact(start);
}

}  // namespace

QCoro::Task<void> CorvexaMultiWindowManager::openMonitorSession(int askingWindowId, std::string peer, int display,
                                                                int displayCount, std::optional<ScreenRect> screen,
                                                                int windowTypeIndex) {
  // Index 3 selects the camera view and any other is routed as remote desktop; the start text
  // carries the index as it was given.
  const WindowType type = windowTypeIndex == 3 ? WindowType::viewCamera : WindowType::remoteDesktop;
  const std::vector<int> ids = findWindowsByType(type);
  if (ids.size() > 1) {
    const std::string query = displaySessionQuery(peer, display);
    for (int id : ids)
      if (answeredTrue(co_await invoke(id, "active_display_session", query))) co_return;
  }
  const std::string start = monitorStart(windowTypeIndex, peer, askingWindowId, display, displayCount, screen);
  const char* method = type == WindowType::viewCamera ? "new_view_camera" : "new_remote_desktop";
  co_await routeSession(false, type, method, std::move(peer), start, screen);
}

QCoro::Task<std::vector<std::string>> CorvexaMultiWindowManager::getOtherRemoteWindowCoords(int askingWindowId) {
  std::vector<std::string> coords;
  const std::vector<int> ids = remoteDesktop_;
  for (int id : ids) {
    // Hidden windows and the asking one are left out. The active set is read afresh on each turn,
    // since it can change while a reply is awaited.
    if (id == askingWindowId || std::find(active_.begin(), active_.end(), id) == active_.end()) continue;
    const MultiWindowCallResult answer = co_await invoke(id, "remote_window_coords", "");
    if (const std::string* text = answer ? answer->getIf<std::string>() : nullptr) coords.push_back(*text);
  }
  co_return coords;
}

// The refusal check here does not depend on the app name. With tabs off, the files go to a hidden
// or new transfer window, not into one that is shown.
QCoro::Task<SessionOpening> CorvexaMultiWindowManager::newFileDrop(std::string peer, std::optional<std::string> password,
                                                                   std::vector<std::string> paths) {
  if (ownHostRefusal) {
    if (auto refused = co_await ownHostRefusal(peer)) co_return SessionOpening::failed(*refused);
  }
  const std::string start = fileDropStart(peer, password, paths);
  co_return co_await routeSession(false, WindowType::fileTransfer, "new_file_transfer", std::move(peer), start);
}

QCoro::Task<void> CorvexaMultiWindowManager::moveTabToNewWindow(int windowId, std::string peer, std::string sessionId,
                                                                WindowType type) {
  if (type != WindowType::remoteDesktop && type != WindowType::viewCamera) co_return;
  const std::string start = movedTabStart(type, peer, windowId, sessionId);
  const char* method = type == WindowType::viewCamera ? "new_view_camera" : "new_remote_desktop";
  co_await routeSession(false, type, method, std::move(peer), start);
}

QCoro::Task<void> CorvexaMultiWindowManager::closeWindows(WindowType type) {
  std::vector<int>* ids = idsOf(type);
  if (!ids || ids->empty()) co_return;
  const std::vector<int> list = *ids;
  for (size_t i = 0; i < list.size(); ++i) {
    const int id = list[i];
    // Of several terminal windows only the last one's frame is kept.
    if (type != WindowType::terminal || i + 1 == list.size()) {
      instance_.log("closing multi window, type: WindowType." + windowTypeName(type) + " id: " + std::to_string(id));
      co_await instance_.positions().saveWindowPosition(type, id);
    }
    // The position is saved while the window still exists, then close prevention is lifted, then
    // the window closes. A failed step is logged and ends the run, so this type's remaining
    // windows are not closed.
    const engine::EncodableValue unprevent = closePrevention(id, false);
    const engine::EncodableValue target = forWindow(id);
    engine::MethodReply closed = co_await ChannelCall(instance_.multiWindow(), "setPreventClose", unprevent);
    if (closed.kind == engine::MethodReply::Kind::Success) closed = co_await ChannelCall(instance_.multiWindow(), "close", target);
    if (closed.kind != engine::MethodReply::Kind::Success) {
      instance_.log("Failed to close window " + std::to_string(id) + ", " + closed.error.code + " " + closed.error.message);
      co_return;
    }
    // Taken out directly and not through unregisterActiveWindow, so the listeners do not fire in
    // the middle of closing.
    std::erase(active_, id);
  }
  clearWindowType(type);
}

QCoro::Task<void> CorvexaMultiWindowManager::closeAllSubWindows() {
  co_await instance_.closeManageUsersWindow();
  // The kinds close side by side; each closes its own windows in order.
  std::vector<QCoro::Task<void>> closing;
  for (WindowType type : {WindowType::remoteDesktop, WindowType::fileTransfer, WindowType::viewCamera,
                          WindowType::portForward, WindowType::terminal})
    closing.push_back(closeWindows(type));
  // QCoro tasks start when called, so the runs for all five types are already under way; this loop
  // waits until the last has finished.
  for (auto& kind : closing) co_await std::move(kind);
}

QCoro::Task<void> CorvexaMultiWindowManager::windowOnTop(std::optional<int> id) {
  instance_.log("Bring window '" + (id ? std::to_string(*id) : std::string("null")) + "' on top");
  // Without an id this window raises itself: it is restored if reported minimized, then shown and
  // focused, and id 0 is entered as active.
  if (!id) {
    const engine::MethodReply minimized = co_await ChannelCall(instance_.windowManagement(), "isMinimized", engine::EncodableValue());
    const bool* isMinimized = minimized.result.getIf<bool>();
    if (isMinimized && *isMinimized) instance_.callOwnWindow("restore");
    instance_.callOwnWindow("show");
    instance_.callOwnWindow("focus");
    co_await registerActiveWindow(0);
    co_return;
  }
  const engine::EncodableValue target = forWindow(*id);
  instance_.multiWindow().invokeMethod("focus", target);
  instance_.multiWindow().invokeMethod("show", target);
  // The main window, known by its missing windowId, updates its active set directly. A sub-window
  // sends a show call to window 0 instead, whose handler registers the id there.
  if (!instance_.windowId) {
    co_await registerActiveWindow(*id);  // this is the main window
    co_return;
  }
  base::Json show = base::Json::object();
  show["id"] = *id;
  co_await invoke(0, "show", base::dumpCompact(show));
}

}  // namespace tarnwick::app
