/*
 * Saves window frames to the core's stores and puts windows back where they were. Saving asks the
 * window plugin for state and frame, keeps the result in last_, and writes it after a one-second
 * debounce or at once on a flush. Restoring picks the peer's record or the kind's, checks it
 * against the screens, shifts it by window id and display, and sends it to the plugin. Saving
 * takes the same shifts off again, so a window's display must be in displays_ before its frame is
 * saved. Every step after an await checks the window's lifetime token before it touches members.
 */
#include "app/window/window_position.h"

#include <algorithm>
#include <chrono>

#include "app/shell/ui_timers.h"
#include "app/window/window_core.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

// Numbers may arrive as int32, int64 or double, so all three are tried. A missing key and a value
// of another type both give none.
std::optional<double> numberAt(const engine::EncodableMap& map, const char* name) {
  auto it = map.find(engine::EncodableValue(name));
  if (it == map.end()) return std::nullopt;
  if (const auto* i = it->second.getIf<int64_t>()) return static_cast<double>(*i);
  if (const auto* i = it->second.getIf<int32_t>()) return static_cast<double>(*i);
  if (const auto* d = it->second.getIf<double>()) return *d;
  return std::nullopt;
}

namespace {
using encodable_helpers::key;
using encodable_helpers::invokeArguments;

// Sizes outside kMinSize to kMaxSize fall back to the default; positions beyond kMaxOffset in
// either direction are not saved. kOverlap is how much of a window must show on a screen, and
// kBlindScreen stands in for the screen's extent when no screen list is available.
constexpr double kMinSize = 1, kMaxSize = 6480, kMaxOffset = 10000, kOverlap = 10, kBlindScreen = 3840;
constexpr double kDefaultWidth = 1280, kDefaultHeight = 720;
constexpr const char* kNoWindowId = "Error: windowId cannot be null when saving positions for sub window";

// These two kinds keep a record for each peer besides the kind's own and open shifted by window id
// and display; the other kinds share one unshifted record.
bool perPeer(WindowType type) { return type == WindowType::remoteDesktop || type == WindowType::viewCamera; }

// Numbers the way the records write them: always with a fractional part.
std::string positionNumber(std::optional<double> v) { return v ? base::Json(*v).dump() : std::string("null"); }
std::string positionFlag(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

// All four sides must be readable; a partial map gives no rectangle rather than one with zeros in
// it.
std::optional<QRectF> rectOf(const engine::EncodableValue& value) {
  const auto* map = value.getIf<engine::EncodableMap>();
  if (!map) return std::nullopt;
  auto l = numberAt(*map, "left"), t = numberAt(*map, "top"), w = numberAt(*map, "width"), h = numberAt(*map, "height");
  if (!l || !t || !w || !h) return std::nullopt;
  return QRectF(*l, *t, *w, *h);
}

// The casts cut fractions towards zero, so 100.9 is sent as 100 and -0.5 as 0.
engine::EncodableMap frameArguments(QPointF at, QSizeF size) {
  engine::EncodableMap m;
  m[key("left")] = engine::EncodableValue(static_cast<int64_t>(at.x()));
  m[key("top")] = engine::EncodableValue(static_cast<int64_t>(at.y()));
  m[key("width")] = engine::EncodableValue(static_cast<int64_t>(size.width()));
  m[key("height")] = engine::EncodableValue(static_cast<int64_t>(size.height()));
  return m;
}

// A call on the main window (no id: window management) or a sub-window by its id.
ChannelCall windowCall(WindowContext& instance, std::optional<int> id, const char* method, engine::EncodableMap args = {}) {
  // A main-window call without arguments sends a null value, not an empty map. A sub-window call
  // carries at least its windowId.
  if (!id) return ChannelCall(instance.windowManagement(), method, args.empty() ? engine::EncodableValue() : engine::EncodableValue(std::move(args)));
  args[key("windowId")] = engine::EncodableValue(static_cast<int64_t>(*id));
  return ChannelCall(instance.multiWindow(), method, engine::EncodableValue(std::move(args)));
}

// Takes the same route as windowCall but waits for no reply, for commands whose outcome doesn't
// change the next step.
void windowSend(WindowContext& instance, std::optional<int> id, const char* method, engine::EncodableMap args = {}) {
  if (!id) {
    instance.windowManagement().invokeMethod(method, args.empty() ? engine::EncodableValue() : engine::EncodableValue(std::move(args)));
    return;
  }
  args[key("windowId")] = engine::EncodableValue(static_cast<int64_t>(*id));
  instance.multiWindow().invokeMethod(method, engine::EncodableValue(std::move(args)));
}

// A failed call or a reply that isn't a bool reads as false, so a window that can't answer
// "isMaximized" is taken as not maximised.
bool isTrue(const engine::MethodReply& reply) {
  const bool* b = reply.result.getIf<bool>();
  return reply.kind == engine::MethodReply::Kind::Success && b && *b;
}

// False for a value of another type (numbers written as integers included: records
// write every number with a fractional part); a missing key or null reads as none.
bool readNumber(const base::Json& j, const char* name, std::optional<double>& into) {
  into.reset();
  if (!j.contains(name) || j[name].is_null()) return true;
  if (!j[name].is_number_float()) return false;
  into = j[name].get<double>();
  return true;
}

// Moves both offsets by the same amount, and a negative amount undoes an earlier shift. An offset
// that isn't set stays unset.
void shiftRecord(LastWindowPosition& record, double by) {
  if (record.offsetWidth) *record.offsetWidth += by;
  if (record.offsetHeight) *record.offsetHeight += by;
}

// A window shifted from a saved frame stays inside the visible area of the screen that
// frame lies on (the one it overlaps most); larger than that area, it keeps its top-left
// corner there.
QPointF keepOnScreenOf(const QRectF& from, QPointF at, const std::vector<ScreenFrames>& screens) {
  const ScreenFrames* best = nullptr;
  double most = 0;
  for (const auto& screen : screens) {
    const QRectF overlap = from.intersected(screen.visibleFrame);
    const double area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
    // The strict comparison lets the first of two equally covered screens win. With no overlap at
    // all best stays null and the position is returned unchanged.
    if (area > most) most = area, best = &screen;
  }
  if (!best) return at;
  const QRectF area = best->visibleFrame;
  // The right limit is applied first and the left one last, so the left edge wins when both can't
  // hold. On an area from 0 to 1920, a window 1280 wide asked for at 700 lands at 640; one 2500
  // wide gets -580 from the first step and 0 from the second.
  const double x = std::max(area.left(), std::min(at.x(), area.left() + area.width() - from.width()));
  const double y = std::max(area.top(), std::min(at.y(), area.top() + area.height() - from.height()));
  return QPointF(x, y);
}

// Follows readNumber: a missing key or null is accepted as none, and another type returns false so
// that the caller rejects the record.
bool readBool(const base::Json& j, const char* name, std::optional<bool>& into) {
  into.reset();
  if (!j.contains(name) || j[name].is_null()) return true;
  if (!j[name].is_boolean()) return false;
  into = j[name].get<bool>();
  return true;
}

}  // namespace

// Unset fields are written as null, which the readers take as none, so a record survives a round
// trip. Numbers go in as doubles because readNumber refuses integers.
std::string LastWindowPosition::toJson() const {
  auto num = [](std::optional<double> v) { return v ? base::Json(*v) : base::Json(nullptr); };
  auto boolean = [](std::optional<bool> v) { return v ? base::Json(*v) : base::Json(nullptr); };
  base::Json j = base::Json::object();
  j["width"] = num(width);
  j["height"] = num(height);
  j["offsetWidth"] = num(offsetWidth);
  j["offsetHeight"] = num(offsetHeight);
  j["isMaximized"] = boolean(isMaximized);
  j["isFullscreen"] = boolean(isFullscreen);
  return j.dump();
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const std::string& text, std::string* error) {
  // Text never written is no error: it gives none and leaves error untouched, so callers log only
  // records that are damaged.
  if (text.empty()) return std::nullopt;
  auto fail = [&](const std::string& why) -> std::optional<LastWindowPosition> {
    if (error) *error = "Failed to load LastWindowPosition \"" + text + "\" " + why;
    return std::nullopt;
  };
  auto parsed = base::parseStrict(text);
  if (!parsed) return fail(parsed.error().message);
  LastWindowPosition p;
  struct NumberField { const char* name; std::optional<double>* into; };
  // The first bad field rejects the whole record, so a frame is never put together from the
  // readable half of a damaged one. Missing fields are fine and stay unset.
  for (NumberField f : {NumberField{"width", &p.width}, NumberField{"height", &p.height},
                        NumberField{"offsetWidth", &p.offsetWidth}, NumberField{"offsetHeight", &p.offsetHeight}}) {
    if (!readNumber(*parsed, f.name, *f.into)) return fail(std::string("\"") + f.name + "\" is not a floating-point number");
  }
  if (!readBool(*parsed, "isMaximized", p.isMaximized)) return fail("\"isMaximized\" is not a bool");
  if (!readBool(*parsed, "isFullscreen", p.isFullscreen)) return fail("\"isFullscreen\" is not a bool");
  return p;
}

// These names become part of the storage keys, so changing one cuts the link to the frames saved
// under it.
std::string windowTypeName(WindowType type) {
  switch (type) {
    case WindowType::main: return "Main";
    case WindowType::remoteDesktop: return "RemoteDesktop";
    case WindowType::fileTransfer: return "FileTransfer";
    case WindowType::viewCamera: return "ViewCamera";
    case WindowType::portForward: return "PortForward";
    case WindowType::terminal: return "Terminal";
    default: return "Unknown";
  }
}

// Cuts at whichever of "/" and "?" comes first, so "abc/x?y" and "abc" name the same peer record.
// Without either, find_first_of gives npos and the whole text is kept.
std::string peerIdOfPeerString(const std::string& peer) { return peer.substr(0, peer.find_first_of("/?")); }

// Incoming is tested first and wins if both flags are set. Builds of different direction thus keep
// their frames under separate keys.
std::string windowFramePrefix(bool incomingOnly, bool outgoingOnly) {
  return std::string("wm_") + (incomingOnly ? "incoming_" : outgoingOnly ? "outgoing_" : "");
}

// An outgoing-only build keeps its file transfer frame under "wm_outgoing_FileTransfer"; with
// neither flag the key is "wm_FileTransfer".
std::string windowFrameKey(WindowType type, bool incomingOnly, bool outgoingOnly) {
  return windowFramePrefix(incomingOnly, outgoingOnly) + windowTypeName(type);
}

// Width and height are judged separately: a saved 8000 by 900 comes back as 1280 by 900.
QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height) {
  double w = width.value_or(kDefaultWidth), h = height.value_or(kDefaultHeight);
  if (w < kMinSize || w > kMaxSize) w = kDefaultWidth;
  if (h < kMinSize || h > kMaxSize) h = kDefaultHeight;
  return QSizeF(w, h);
}

// None means that the position can't be used, and restoreWindowPosition then centres the window. A
// usable position is returned unchanged, not moved to fit.
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> x, std::optional<double> y, double width,
                                                     double height, const std::vector<ScreenFrames>& screens) {
  if (!x || !y) return std::nullopt;
  if (screens.empty()) {
    // Without a screen list the position is tested against an assumed extent. A left edge at 3835
    // fails because 3835 + 10 is over 3840, and a window 1280 wide at -1275 fails because only 5
    // of it would show. The top may not be negative at all.
    if (*x + kOverlap > kBlindScreen || *y + kOverlap > kBlindScreen || *x + width - kOverlap < 0 || *y < 0)
      return std::nullopt;
    return QPointF(*x, *y);
  }
  const QRectF window(*x, *y, width, height);
  for (const auto& screen : screens) {
    const QRectF overlap = window.intersected(screen.visibleFrame);
    // One screen with a 10 by 10 overlap is enough. On a screen ending at 1920, a left edge at
    // 1915 shows only 5 and doesn't count.
    if (overlap.width() >= kOverlap && overlap.height() >= kOverlap) return QPointF(*x, *y);
  }
  return std::nullopt;
}

QRectF fitFrameOnScreen(const QRectF& frame, const std::vector<ScreenFrames>& screens) {
  if (screens.empty()) return frame;
  // The first screen stands in when the frame's top-left corner lies on none of them.
  const ScreenFrames* on = &screens.front();
  for (const auto& screen : screens)
    if (screen.frame.contains(frame.topLeft())) {
      on = &screen;
      break;
    }
  // The corner is looked up in the full frame, but fitting uses the visible area; an empty visible
  // area falls back to the full frame.
  const QRectF area = on->visibleFrame.isEmpty() ? on->frame : on->visibleFrame;
  // Shrinking must come before clamping: std::clamp needs its upper bound not to be below its
  // lower one. A frame 2500 wide on an area from 0 to 1920 becomes 1920 wide, which leaves 0 as
  // its only left edge.
  const double width = std::min(frame.width(), area.width()), height = std::min(frame.height(), area.height());
  const double left = std::clamp(frame.left(), area.left(), area.right() - width);
  const double top = std::clamp(frame.top(), area.top(), area.bottom() - height);
  return QRectF(left, top, width, height);
}

// A failed call or a reply of the wrong type gives an empty list, which the placement functions
// take as screens unknown. After the await only locals are used, so checking that the window still
// lives is left to the caller.
QCoro::Task<std::vector<ScreenFrames>> readScreens(WindowContext& instance) {
  const engine::MethodReply reply = co_await ChannelCall(instance.windowSize(), "getScreenList", engine::EncodableValue());
  std::vector<ScreenFrames> screens;
  const auto* list = reply.result.getIf<engine::EncodableList>();
  if (reply.kind != engine::MethodReply::Kind::Success || !list) co_return screens;
  for (const auto& item : *list) {
    const auto* map = item.getIf<engine::EncodableMap>();
    if (!map) continue;
    auto frame = map->find(key("frame")), visible = map->find(key("visibleFrame"));
    if (frame == map->end()) continue;
    auto f = rectOf(frame->second);
    if (!f) continue;
    // A screen without a readable visibleFrame counts as visible in full, while one without a
    // readable frame is skipped.
    auto v = visible == map->end() ? f : rectOf(visible->second);
    screens.push_back({*f, v.value_or(*f)});
  }
  co_return screens;
}

WindowPositions::WindowPositions(WindowContext& instance) : instance_(instance) {}
WindowPositions::~WindowPositions() = default;

// True while a debounced save is scheduled and hasn't run yet.
bool WindowPositions::pending() const { return debounce_ && debounce_->isActive(); }

// Passing none forgets the window's display, and its shift is 0 from then on.
void WindowPositions::noteWindowDisplay(int windowId, std::optional<int> display) {
  if (display) displays_[windowId] = *display;
  else displays_.erase(windowId);
}

// Looks up without inserting. Display 2 shifts by twice kNewWindowOffset, display 0 or an unknown
// window by nothing.
double WindowPositions::displayShift(int windowId) const {
  auto it = displays_.find(windowId);
  return it == displays_.end() ? 0.0 : it->second * kNewWindowOffset;
}

// Without a core neither direction is assumed, so the key has no direction part.
std::string WindowPositions::keyOf(WindowType type) {
  WindowCore* core = instance_.windowCore();
  return windowFrameKey(type, core && core->isIncomingOnly(), core && core->isOutgoingOnly());
}

// Reads the kind's shared record, not a peer's. A damaged record is logged and then treated like
// one never saved.
std::optional<LastWindowPosition> WindowPositions::stored(WindowType type) {
  WindowCore* core = instance_.windowCore();
  if (!core) return std::nullopt;
  std::string error;
  auto record = LastWindowPosition::loadFromString(core->getLocalUiOption(keyOf(type)), &error);
  if (!error.empty()) instance_.log(error);
  return record;
}

QCoro::Task<void> WindowPositions::saveWindowPosition(WindowType type, std::optional<int> windowId, bool flush) {
  // A sub-window can only be addressed by its id. This check is also what lets the code below
  // dereference windowId for every kind but main.
  if (type != WindowType::main && !windowId) {
    instance_.log(kNoWindowId);
    co_return;
  }
  WindowCore* core = instance_.windowCore();
  if (!core) co_return;
  // The token is taken before the first await, because this object may be gone when a reply
  // arrives; asking instance_ for it then would be too late.
  const LifetimeToken alive = instance_.aliveToken();
  const bool fullscreen = instance_.stateGlobal().fullscreen.get();
  const std::optional<int> target = type == WindowType::main ? std::nullopt : windowId;
  bool maximized = false;
  // An incoming-only main window isn't asked and is saved as not maximised.
  if (type != WindowType::main || !core->isIncomingOnly()) {
    const engine::MethodReply answer = co_await windowCall(instance_, target, "isMaximized");
    if (alive.expired()) co_return;
    maximized = isTrue(answer);
  }
  std::optional<QPointF> position;
  std::optional<QSizeF> size;
  // The shifts are added back here because saveWindowPositionActual takes them off again. For
  // window 2 on display 1, a stored left of 100 becomes 100 plus three steps, and the kind's
  // record ends up at 100 once more. Without this, each save while maximised would move the record
  // by the shift.
  if (fullscreen || maximized) {
    // The frame before maximising, as it was saved.
    if (auto record = stored(type)) {
      // The kind's record holds the frame without this window's opening shift.
      if (perPeer(type)) shiftRecord(*record, *windowId * kNewWindowOffset + displayShift(*windowId));
      if (record->offsetWidth && record->offsetHeight) position = QPointF(*record->offsetWidth, *record->offsetHeight);
      if (record->width && record->height) size = QSizeF(*record->width, *record->height);
    }
  } else {
    const engine::MethodReply answer = co_await windowCall(instance_, target, "getFrame");
    if (alive.expired()) co_return;
    auto frame = answer.kind == engine::MethodReply::Kind::Success ? rectOf(answer.result) : std::nullopt;
    // A sub-window without a readable frame is not saved, so its last good record stays.
    if (!frame) {
      if (type != WindowType::main) {
        instance_.log("Failed to get frame of window " + std::to_string(*windowId) + ", it may be hidden");
        co_return;
      }
    } else {
      position = frame->topLeft();
      size = frame->size();
    }
  }
  // Returning before last_ is set leaves both the stored record and the change check as they were.
  // A position such as -32000, where Windows puts minimised windows, ends here.
  if (position && (position->x() < -kMaxOffset || position->x() > kMaxOffset || position->y() < -kMaxOffset ||
                   position->y() > kMaxOffset)) {
    instance_.log("Invalid position: Offset(" + positionNumber(position->x()) + ", " + positionNumber(position->y()) +
                  "), ignore saving position");
    co_return;
  }
  LastWindowPosition record;
  if (size) {
    record.width = size->width();
    record.height = size->height();
  }
  if (position) {
    record.offsetWidth = position->x();
    record.offsetHeight = position->y();
  }
  record.isMaximized = maximized;
  record.isFullscreen = fullscreen;

  const bool changed = !last_ || !(*last_ == record);
  // An unchanged record is skipped only when no write is waiting. With one waiting, a flush still
  // has to bring it forward, while a plain save leaves the running timer alone.
  if (!changed && !pending()) co_return;  // saved already
  last_ = record;
  // The timer is dropped first so that the same record isn't written a second time after the
  // flush.
  if (flush) {
    debounce_.reset();
    co_await saveWindowPositionActual(type, windowId);
    co_return;
  }
  // Each change replaces the timer, so the second counts from the last change and a drag ends in
  // one write. The type and id are kept beside it for flushPending, which has no arguments.
  if (changed) {
    pendingType_ = type;
    pendingId_ = windowId;
    debounce_ = instance_.timers().singleShot(std::chrono::seconds(1), [this, type, windowId, alive] {
      // The token is captured by value and tested before this object is touched, in case the timer
      // outlives the window.
      if (alive.expired()) return;
      // The returned task isn't awaited; a QCoro task starts at once and runs on by itself. It
      // writes last_ as it stands when the timer fires.
      saveWindowPositionActual(type, windowId);
    });
  }
}

// Writes a waiting save now, for callers that can't wait out the debounce. With nothing scheduled
// it does nothing, since the last record has been written or there was none.
QCoro::Task<void> WindowPositions::flushPending() {
  if (!pending()) co_return;
  debounce_.reset();
  co_await saveWindowPositionActual(pendingType_, pendingId_);
}

QCoro::Task<void> WindowPositions::saveWindowPositionActual(WindowType type, std::optional<int> windowId) {
  if (!last_) co_return;
  WindowCore* core = instance_.windowCore();
  if (!core) co_return;
  // Works on a copy, because another save may replace last_ while this one waits for the core.
  const LastWindowPosition record = *last_;
  instance_.log("Saving frame: " + (windowId ? std::to_string(*windowId) : std::string("null")) + ": " +
                positionNumber(record.width) + "/" + positionNumber(record.height) + ", offset:" + positionNumber(record.offsetWidth) + "/" +
                positionNumber(record.offsetHeight) + ", isMaximized:" + positionFlag(record.isMaximized) +
                ", isFullscreen:" + positionFlag(record.isFullscreen));
  const LifetimeToken alive = instance_.aliveToken();
  // Kinds without peer records, and calls without an id, write the one shared record with its
  // frame as it is.
  if (!perPeer(type) || !windowId) {
    co_await core->setLocalUiOption(keyOf(type), record.toJson());
    co_return;
  }
  // Both records keep the frame this window would open at without its shifts: a peer's own
  // without the display's, the kind's without the window id's too. Saved as they are, the
  // next window would be shifted again from an already shifted frame.
  LastWindowPosition peers = record, kinds = record;
  // For window 2 on display 1 with its left edge at 400, the peer's record gets 400 less one step
  // and the kind's 400 less three. restoreWindowPosition adds back exactly these amounts.
  shiftRecord(peers, -displayShift(*windowId));
  shiftRecord(kinds, -displayShift(*windowId) - *windowId * kNewWindowOffset);
  co_await core->setLocalUiOption(keyOf(type), kinds.toJson());
  if (alive.expired()) co_return;
  co_await saveSessionWindowPosition(type, *windowId, record.isMaximized.value_or(false),
                                     record.isFullscreen.value_or(false), peers);
}

QCoro::Task<void> WindowPositions::saveSessionWindowPosition(WindowType type, int windowId, bool maximized,
                                                             bool fullscreen, LastWindowPosition record) {
  const LifetimeToken alive = instance_.aliveToken();
  // The window itself knows which peers its tabs show, so it is asked for them as a
  // comma-separated list.
  const engine::EncodableValue ask = invokeArguments(windowId, "get_remote_list", "");
  const engine::MethodReply answer = co_await ChannelCall(instance_.multiWindow(), "invoke", ask);
  if (alive.expired()) co_return;
  const std::string* list = answer.result.getIf<std::string>();
  WindowCore* core = instance_.windowCore();
  // Without a list no peer record is touched; the kind's record has been written by then.
  if (answer.kind != engine::MethodReply::Kind::Success || !list || !core) co_return;
  const std::string k = keyOf(type);
  std::vector<std::string> done;
  size_t from = 0;
  // The <= lets an empty list or a trailing comma run one more round with an empty peer, which is
  // skipped. The list "a?tarnwick-monitor=0,a?tarnwick-monitor=1,b" writes the record of "a" once
  // and that of "b" once.
  while (from <= list->size()) {
    const size_t comma = list->find(',', from);
    const std::string peer =
        peerIdOfPeerString(list->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    const bool again = std::find(done.begin(), done.end(), peer) != done.end();
    if (peer.empty() || again) {
      // Tabs of one computer (its monitors) share its record; an empty key names no peer.
    } else if (!maximized && !fullscreen) {
      core->setPeerUiOption(peer, k, record.toJson());
    } else {
      // The peer keeps its own frame; only the state flags follow the window.
      LastWindowPosition mixed = LastWindowPosition::loadFromString(core->peerUiOption(peer, k)).value_or(LastWindowPosition{});
      // The window's frame fills in only what the peer's record lacks, so a peer last seen at 1000
      // wide keeps that width while the window is maximised.
      if (!mixed.width) mixed.width = record.width;
      if (!mixed.height) mixed.height = record.height;
      if (!mixed.offsetWidth) mixed.offsetWidth = record.offsetWidth;
      if (!mixed.offsetHeight) mixed.offsetHeight = record.offsetHeight;
      mixed.isMaximized = maximized;
      mixed.isFullscreen = fullscreen;
      core->setPeerUiOption(peer, k, mixed.toJson());
    }
    done.push_back(peer);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

// The result is no success flag: a sub-window placed from its record returns false, while a main
// window, or a window without a record, returns true.
QCoro::Task<bool> WindowPositions::restoreWindowPosition(WindowType type, std::optional<int> windowId,
                                                         std::optional<std::string> peerId, std::optional<int> display) {
  WindowCore* core = instance_.windowCore();
  if (!core) co_return false;
  // Any non-empty value turns restoring off, whatever the text says.
  if (!core->env("DISABLE_CORVEXA_RESTORE_WINDOW_POSITION").empty()) co_return false;
  if (type != WindowType::main && !windowId) {
    instance_.log(kNoWindowId);
    co_return false;
  }
  const std::string k = keyOf(type);
  bool peersOwn = false;
  std::string text;
  // Remembered before any await or early return on a missing record, so that later saves can take
  // the display's shift off again.
  if (perPeer(type) && windowId && display) displays_[*windowId] = *display;
  // The peer's own record comes first and the kind's is the fallback. Which one was found matters
  // below, since the two were saved with different shifts removed.
  if (perPeer(type) && windowId && peerId && !peerIdOfPeerString(*peerId).empty()) {
    text = core->peerUiOption(peerIdOfPeerString(*peerId), k);
    peersOwn = !text.empty();
  }
  if (text.empty()) text = core->getLocalUiOption(k);
  std::string error;
  std::optional<LastWindowPosition> record = LastWindowPosition::loadFromString(text, &error);
  if (!error.empty()) instance_.log(error);
  const std::optional<int> target = type == WindowType::main ? std::nullopt : windowId;
  if (!record) {
    instance_.log("No window position saved, trying to center the window.");
    // Only the main window is centred here; a sub-window without a record stays where it opened.
    if (type == WindowType::main) windowSend(instance_, target, "center");
    co_return true;
  }
  // The size is settled before the position, because whether a position is usable depends on how
  // far the window reaches.
  const QSizeF size = adjustRestoreMainWindowSize(record->width, record->height);
  const LifetimeToken alive = instance_.aliveToken();
  const std::vector<ScreenFrames> screens = co_await readScreens(instance_);
  if (alive.expired()) co_return false;
  const std::optional<QPointF> saved =
      adjustRestoreMainWindowOffset(record->offsetWidth, record->offsetHeight, size.width(), size.height(), screens);
  double by = 0;
  // A peer's record still contains the window id's shift, so only the display's is added; the
  // kind's record needs both. Window 2 on display 1 moves by one step from the peer's record and
  // by three from the kind's.
  if (perPeer(type)) {
    if (!peersOwn && windowId) by += *windowId * kNewWindowOffset;
    if (display) by += *display * kNewWindowOffset;
  }
  std::optional<QPointF> position = saved;
  // The unshifted frame decides which screen the window belongs to, so a shift can't push it onto
  // a neighbour. With no screens known, keepOnScreenOf changes nothing and the shifted position is
  // tested once more, which may leave none.
  if (saved && by != 0) {
    position = keepOnScreenOf(QRectF(*saved, size), *saved + QPointF(by, by), screens);
    if (screens.empty())
      position = adjustRestoreMainWindowOffset(position->x(), position->y(), size.width(), size.height(), screens);
  }
  const bool maximized = record->isMaximized.value_or(false), fullscreen = record->isFullscreen.value_or(false);
  instance_.log("restore lpos: " + positionNumber(size.width()) + "/" + positionNumber(size.height()) + ", offset:" +
                (position ? positionNumber(position->x()) : "null") + "/" + (position ? positionNumber(position->y()) : "null") +
                ", isMaximized: " + positionFlag(maximized) + ", isFullscreen: " + positionFlag(fullscreen));

  if (type != WindowType::main) {
    if (position) {
      windowSend(instance_, target, "setFrame", frameArguments(*position, size));
    } else {
      // The frame call sets size and place together, so the size goes out with a placeholder
      // corner and the centring follows. In the reverse order the frame call would move the window
      // back to 0, 0.
      windowSend(instance_, target, "setFrame", frameArguments(QPointF(0, 0), size));
      windowSend(instance_, target, "center");
    }
    if (fullscreen || maximized) {
      const int id = *windowId;
      // The frame is sent first and the state follows 300 ms later. Full screen wins when both
      // flags are set, and the timer handle is kept in restoreState_.
      restoreState_.push_back(instance_.timers().singleShot(std::chrono::milliseconds(300), [this, id, fullscreen, alive] {
        if (alive.expired()) return;
        if (fullscreen) {
          // This window's own state is set directly; another window is asked over the multi-window
          // channel to change its own.
          if (instance_.windowId == id) instance_.stateGlobal().setFullscreen(true);
          else instance_.multiWindow().invokeMethod("invoke", invokeArguments(id, "set_fullscreen", "true"));
        } else {
          windowSend(instance_, id, "maximize");
        }
      }));
    }
    co_return false;
  }

  const bool incoming = core->isIncomingOnly(), outgoing = core->isOutgoingOnly();
  if (maximized || (incoming && !outgoing)) {
    // Only moved: the size stays (a maximised window takes the screen's anyway).
    if (position) {
      const engine::MethodReply current = co_await windowCall(instance_, target, "getFrame");
      if (alive.expired()) co_return true;
      // If the current frame can't be read, the saved size is used, so the move still goes out.
      const QSizeF keep = rectOf(current.result).value_or(QRectF(QPointF(), size)).size();
      windowSend(instance_, target, "setFrame", frameArguments(*position, keep));
    } else {
      windowSend(instance_, target, "center");
    }
    // Builds limited to one direction are moved but not maximised, even when the record says so.
    if (maximized && !incoming && !outgoing) windowSend(instance_, target, "maximize");
    co_return true;
  }
  // An ordinary main window takes both size and position from the record, and is centred at the
  // saved size when the position is unusable.
  if (position) {
    windowSend(instance_, target, "setFrame", frameArguments(*position, size));
  } else {
    windowSend(instance_, target, "setFrame", frameArguments(QPointF(0, 0), size));
    windowSend(instance_, target, "center");
  }
  co_return true;
}

}  // namespace tarnwick::app
