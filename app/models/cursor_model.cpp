/*
 * Tracks the peer's cursor for one session: its position, its shapes by id, and which of them is
 * shown. Arriving shapes are decoded into data_ (for native cursors) and images_ (for painting),
 * and _updateCurData then selects the current id from both; an id with neither is fetched again by
 * restorePixels. Both stores are bounded by dropping what was used longest ago. The rest maps
 * window points to the peer's coordinates through the canvas offset, the scale and the display
 * origin, and sends the resulting positions through InputModel. Coroutines that use the model
 * after a wait first check that the session still exists.
 */
#include "app/models/cursor_model.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/shell/images.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "engine/method_channel.h"
#include "engine/plugins/custom_cursor.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::within;

// Every cursor model of the process takes the next number, so native names never coincide.
int nextInstanceNumber() {
  static int counter = 0;
  return ++counter;
}

// Accepts a string that is a finite number from end to end. A JSON number is refused, "12px" is
// refused because stod stops after 2 of 4 characters, and the finite test catches "nan" and "inf",
// which stod reads. Empty or out-of-range text makes stod throw, which also ends as no value.
std::optional<double> decimalOf(const base::Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  try {
    size_t used = 0;
    const std::string text = it->get<std::string>();
    const double v = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The window's custom-cursor plugin, over its channel.
class ChannelCustomCursors final : public CustomCursorPlugin {
 public:
  explicit ChannelCustomCursors(engine::BinaryMessenger& messenger)
      : channel_(messenger, engine::plugins::kCustomCursorPluginChannel) {}
  // The name sent as "key" is what deleteCursor and showCursor later refer to, so a cursor is
  // registered under its name before it is shown.
  void registerCursor(const std::string& name, const std::vector<uint8_t>& bgra, int32_t width, int32_t height,
                      double hotx, double hoty) override {
    engine::EncodableMap m;
    m[engine::EncodableValue("key")] = engine::EncodableValue(name);
    m[engine::EncodableValue("buffer")] = engine::EncodableValue(bgra);
    m[engine::EncodableValue("width")] = engine::EncodableValue(width);
    m[engine::EncodableValue("height")] = engine::EncodableValue(height);
    m[engine::EncodableValue("hotX")] = engine::EncodableValue(hotx);
    m[engine::EncodableValue("hotY")] = engine::EncodableValue(hoty);
    channel_.invokeMethod("registerCursor", engine::EncodableValue(std::move(m)));
  }
  void deleteCursor(const std::string& name) override {
    engine::EncodableMap m;
    m[engine::EncodableValue("key")] = engine::EncodableValue(name);
    channel_.invokeMethod("deleteCursor", engine::EncodableValue(std::move(m)));
  }
  void showCursor(const std::string& name) override {
    engine::EncodableMap m;
    m[engine::EncodableValue("key")] = engine::EncodableValue(name);
    channel_.invokeMethod("setCursor", engine::EncodableValue(std::move(m)));
  }

 private:
  engine::MethodChannel channel_;
};

}  // namespace

std::unique_ptr<CustomCursorPlugin> makeCustomCursorPlugin(engine::BinaryMessenger& messenger) {
  return std::make_unique<ChannelCustomCursors>(messenger);
}

CursorModel::CursorModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)), instance_(nextInstanceNumber()) {
  // Far enough in the past that isPeerControlProtected() is false until the peer really moves its
  // mouse; a start value of now() would protect the first second.
  lastPeerMouse = now() - std::chrono::seconds(3000);
  // Both built-in cursors exist before any view asks for them.
  PredefinedCursor::defaultCursor();
  PredefinedCursor::forbiddenCursor();
}

CursorModel::~CursorModel() = default;

// Reads the window's loop clock, or gives 0 when the session or its shell is gone, so times taken
// then cannot be compared with earlier ones.
std::chrono::milliseconds CursorModel::now() const {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return std::chrono::milliseconds(0);
  return ffi->shell().timers().now();
}

void CursorModel::debug(const std::string& line) const {
  if (auto ffi = session()) ffi->log(line);
}

CustomCursorPlugin* CursorModel::customCursors() {
  auto ffi = session();
  // The window's engine goes before an aggregate that is still closing.
  if (!ffi || !ffi->core()) return nullptr;
  // Created at the first use and then kept; callers have to handle the null returned above.
  if (!plugin_) plugin_ = makeCustomCursorPlugin(ffi->window().host().messenger());
  return plugin_.get();
}

void CursorModel::setId(const std::string& key) {
  // The unavailable mark belongs to one id. Dropping it on a change means an id that failed before
  // is tried again when the peer returns to it.
  if (key != id_) unavailable_.reset();
  id_ = key;
}

std::list<CursorModel::CachedImage>::iterator CursorModel::findImage(const std::string& key) {
  return std::find_if(images_.begin(), images_.end(), [&](const CachedImage& c) { return c.key == key; });
}

const QImage* CursorModel::image() {
  // The picture may have been evicted while its data stayed. The fetch runs on by itself and ends
  // in notifyListeners; inFlight_ stops repeated calls from fetching the same key twice. Until
  // then the previously selected picture is returned, or null if there is none.
  if (findImage(id_) == images_.end() && data_.contains(id_)) restorePixels(id_);
  if (!currentImageKey_) return nullptr;
  auto it = findImage(*currentImageKey_);
  return it == images_.end() ? nullptr : &it->image;
}

bool CursorModel::showsRemoteCursor() const {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return false;
  auto holder = ShowRemoteCursorState::find(ffi->shell(), peerId);
  return holder && holder->get();
}

// Back to the state before the first shape. Native cursors are deleted while nativeKeys_ still
// lists them, and with an empty list the plugin is not even created. Listeners are not told.
void CursorModel::clear() {
  x = -10000;
  y = -10000;
  currentImageKey_.reset();
  firstPositionTime_.reset();
  disposeImages();
  if (!nativeKeys_.empty())
    if (CustomCursorPlugin* plugin = customCursors())
      for (const auto& name : nativeKeys_) {
        debug("deleting cursor with key " + name);
        plugin->deleteCursor(name);
      }
  nativeKeys_.clear();
  lastShown_.reset();
  current_.reset();
  data_.clear();
  registeredIds_.clear();
  keptIds_.clear();
  unavailable_.reset();
  // Tokens taken before this expire, so a fetch still under way cannot put an old shape back into
  // the emptied stores.
  cursors_.renew();
}

void CursorModel::disposeImages() {
  images_.clear();
  currentImageKey_.reset();
}

// The first call after a clear() starts the period and is itself inside it. Seconds are truncated,
// so 1999 ms counts as 1 and is still inside, while 2000 ms is not.
bool CursorModel::isConnIn2Secs() {
  const auto t = now();
  if (!firstPositionTime_) {
    firstPositionTime_ = t;
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(t - *firstPositionTime_).count() < 2;
}

void CursorModel::updateCursorPosition(const base::Json& event, const std::string& forPeer) {
  auto ffi = session();
  if (!ffi) return;
  // Reports from the first two seconds do not count as the peer using its mouse, so they neither
  // start the protection of isPeerControlProtected() nor reset takenBack.
  if (!isConnIn2Secs()) {
    lastPeerMouse = now();
    takenBack = false;
  }
  const auto px = decimalOf(event, "x"), py = decimalOf(event, "y");
  // Both coordinates must be readable before either is stored, so the position cannot mix a new x
  // with an old y.
  if (!px || !py) return;
  x = *px;
  y = *py;
  if (ffi->window().shell())
    if (auto moved = RemoteCursorMovedState::find(ffi->shell(), forPeer)) moved->set(true);
  notifyListeners();
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos) {
  displayOriginX = originX;
  displayOriginY = originY;
  auto ffi = session();
  // For an origin of (1920, 0) the stored position becomes (1921, 1), one unit inside the display,
  // while the peer is sent (1920, 0).
  if (updateCursorPos) {
    x = originX + 1;
    y = originY + 1;
    if (ffi) ffi->inputModel().moveMouse(originX, originY);
  }
  if (ffi) ffi->canvasModel().resetOffset();
  notifyListeners();
}

// Puts the cursor at the remote point under the window's top left corner, without sending it to
// the peer.
void CursorModel::moveLocal() {
  const Vec2 p = _getNewPos(0, 0, 0);
  x = p.x;
  y = p.y;
  notifyListeners();
}

QCoro::Task<void> CursorModel::updateCursorData(const EventToUI::Cursor& cursor) {
  std::vector<uint8_t> bytes(cursor.colors.begin(), cursor.colors.end());
  co_await updateCursorData(cursor.id, cursor.hotx, cursor.hoty, cursor.width, cursor.height, std::move(bytes));
}

QCoro::Task<void> CursorModel::updateCursorData(std::string key, double hx, double hy, int width, int height,
                                                std::vector<uint8_t> rgba) {
  const LifetimeToken cursors = cursors_.token();
  // New bytes give a shape marked unavailable another chance; if they cannot be decoded and it is
  // still the current id, it is marked again.
  if (unavailable_ && *unavailable_ == key) unavailable_.reset();
  const std::optional<QImage> image =
      decodeImageFromPixels(std::string_view(reinterpret_cast<const char*>(rgba.data()), rgba.size()), width, height,
                            [this](const std::string& line) { debug(line); });
  if (!image) {
    _markUnavailable(cursors, key);
    co_return;
  }
  const QImage& decoded = *image;
  // Native names and their debug lines carry the peer id only: a peer string may hold a launch
  // link's key and password after its first "?".
  std::shared_ptr<CursorData> data = makeCursorData(peerIdForDisplay(peerId), key, decoded, hx, hy);
  if (cursors.expired()) co_return;
  data_[key] = std::move(data);
  // Removing the earlier picture first keeps one entry per key in images_. Pushing at the end
  // makes this one the most recently used.
  auto earlier = findImage(key);
  if (earlier != images_.end()) images_.erase(earlier);
  images_.push_back(CachedImage{key, decoded, hx, hy});
  _updateCurData();
  // A shape that arrives for another id than the current one is booked as already left, so its
  // pixels count against the limit of kept ids.
  if (key != id_) _switchedAway(key);
}

void CursorModel::updateCursorId(const base::Json& event) {
  const auto it = event.find("id");
  if (it == event.end()) return;
  // A numeric id is turned into its text, so 12 and "12" name the same shape.
  setId(it->is_string() ? it->get<std::string>() : it->dump());
  if (!_updateCurData()) restorePixels(id_);
}

// Selects id_ in both stores and returns whether either had it. When neither has it and it is not
// marked unavailable, current_ and currentImageKey_ stay as they were, so the earlier shape
// remains visible while the new one is fetched.
bool CursorModel::_updateCurData() {
  const auto data = data_.find(id_);
  const bool found = data != data_.end();
  if (found || (unavailable_ && *unavailable_ == id_)) {
    std::shared_ptr<CursorData> previous = current_;
    current_ = found ? data->second : nullptr;
    if (previous && previous != current_) _switchedAway(previous->id);
  }
  auto image = findImage(id_);
  const bool imageFound = image != images_.end();
  if (imageFound) {
    // Moves the node to the end without copying the picture, which keeps images_ ordered from
    // least to most recently used; back() below is therefore this image.
    images_.splice(images_.end(), images_, image);
    currentImageKey_ = id_;
    hotx = images_.back().hotx;
    hoty = images_.back().hoty;
  } else if (unavailable_ && *unavailable_ == id_) {
    currentImageKey_.reset();
  }
  // Runs after the selection, because eviction spares id_ and currentImageKey_.
  evictImages();
  // The selection is complete by now, so an exception from a listener is logged and does not stop
  // the caller.
  try {
    notifyListeners();
  } catch (const std::exception& e) {
    debug("WARNING: updateCursorId " + id_ + ", without notifyListeners(). " + e.what());
  }
  return found || imageFound;
}

// Several pictures are kept only while the remote cursor is shown, otherwise one. The search
// starts at the least recently used and skips both the wanted and the displayed key; these differ
// during a fetch, so two can remain under a limit of 1, and the break then ends the loop.
void CursorModel::evictImages() {
  const size_t limit = showsRemoteCursor() ? kMaxImages : 1;
  while (images_.size() > limit) {
    auto victim = std::find_if(images_.begin(), images_.end(), [&](const CachedImage& c) {
      return c.key != id_ && (!currentImageKey_ || c.key != *currentImageKey_);
    });
    if (victim == images_.end()) break;
    images_.erase(victim);
  }
}

void CursorModel::_switchedAway(const std::string& key) {
  // Removing the key before it may be appended again keeps it in the list once and makes it the
  // newest.
  keptIds_.remove(key);
  const auto data = data_.find(key);
  // A registered shape has its native cursor already, so its pixels can go at once. Others may
  // still have to be registered and wait in keptIds_.
  if (registeredIds_.contains(key)) {
    if (data != data_.end()) data->second->releasePixels();
    return;
  }
  keptIds_.push_back(key);
  while (keptIds_.size() > kMaxKeptIds) {
    const std::string oldest = keptIds_.front();
    keptIds_.pop_front();
    // The current shape may be the oldest entry after the peer returned to it; it leaves the list
    // but keeps its pixels.
    if (oldest == id_) continue;
    if (auto it = data_.find(oldest); it != data_.end()) it->second->releasePixels();
  }
}

// Ignores a late failure: one from before a clear(), or for an id the peer has left. For the
// current id, _updateCurData then drops the old selection, so a stale shape is not shown in its
// place.
void CursorModel::_markUnavailable(const LifetimeToken& cursors, const std::string& key) {
  if (cursors.expired() || key != id_) return;
  unavailable_ = key;
  _updateCurData();
}

QCoro::Task<void> CursorModel::restorePixels(std::string key) {
  // Fetches just the current id, not one known to be unavailable, and one request per key at a
  // time.
  if (key != id_ || (unavailable_ && *unavailable_ == key) || inFlight_.contains(key)) co_return;
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  CorvexaImpl* core = ffi->core();
  const std::string sid = ffi->sessionId();
  // Dropped before the wait, so nothing after it relies on an old handle; weak tells afterwards
  // whether the aggregate is still there.
  ffi = nullptr;
  // If clear() runs during the fetch this token expires: the answer is then ignored, but the key
  // still leaves inFlight_ so that it can be asked for again.
  const LifetimeToken cursors = cursors_.token();
  inFlight_.insert(key);
  auto shape = co_await core->sessionGetCursorShape(sid, key);
  if (weak.expired()) co_return;
  if (!shape) {
    _markUnavailable(cursors, key);
    debug("Failed to fetch cursor " + key + ": " + shape.error().toString());
  } else if (cursors.alive()) {
    // The call succeeded but holds no shape, unlike the error above; both end with the id marked
    // unavailable.
    if (!*shape) {
      _markUnavailable(cursors, key);
      debug("Cursor " + key + " is not kept by the core");
    } else {
      const CursorShape& s = **shape;
      co_await updateCursorData(key, s.hotx, s.hoty, s.width, s.height, s.colors);
      if (weak.expired()) co_return;
    }
  }
  inFlight_.erase(key);
}

// Applies the scale to data as a side effect, then puts the instance number in front of the name.
// A name not yet in nativeKeys_ means this size has no native cursor, so the registered mark is
// taken back; otherwise _switchedAway would release pixels that are still needed. registered()
// sets the mark again.
std::string CursorModel::nativeKey(CursorData& data, double scale) {
  const std::string name = std::to_string(instance_) + "_" + updateGetKey(data, scale, [this](const std::string& l) { debug(l); });
  if (!nativeKeys_.contains(name)) registeredIds_.erase(data.id);
  return name;
}

void CursorModel::registered(CursorData& data) {
  registeredIds_.insert(data.id);
  keptIds_.remove(data.id);
  const auto stored = data_.find(data.id);
  // Releases pixels only for a shape that is not current and is the very object stored under its
  // id; one replaced by newer bytes in the meantime is left alone.
  if (data.id != id_ && stored != data_.end() && stored->second.get() == &data) data.releasePixels();
}

void CursorModel::shown(const CursorData& data, const std::string& nativeName) {
  // "-2" is the forbidden cursor. Leaving it out keeps lastShown_ at the cursor that was shown
  // before it.
  if (data.id != "-2") lastShown_ = nativeName;
}

// ---- Mapping of window points to the peer's coordinates.

double CursorModel::scale() const {
  auto ffi = session();
  return ffi ? ffi->canvasModel().scale : 1.0;
}

double CursorModel::devicePixelRatio() const {
  auto ffi = session();
  return ffi ? ffi->canvasModel().devicePixelRatio : 1.0;
}

// Takes off the canvas offset, undoes the scale and adds the display origin. With canvas x 100,
// scale 0.5 and origin 1920, window x 300 becomes (300 - 100) / 0.5 + 1920 = 2320. adjust shifts y
// alone, in window units.
Vec2 CursorModel::_getNewPos(double localX, double localY, double adjust) const {
  auto ffi = session();
  const double cx = ffi ? ffi->canvasModel().x : 0, cy = ffi ? ffi->canvasModel().y : 0;
  const double s = scale();
  return {(localX - cx) / s + displayOriginX, (localY - cy - adjust) / s + displayOriginY};
}

Rect CursorModel::getVisibleRect() const {
  auto ffi = session();
  QSizeF size;
  double cx = 0, cy = 0;
  if (ffi) {
    size = ffi->canvasModel().getSize();
    cx = ffi->canvasModel().x;
    cy = ffi->canvasModel().y;
  }
  // The same mapping applied to the window's corners: with canvas x -200, scale 2, origin 0 and a
  // width of 800, the visible part runs from 100 to 500.
  const double s = scale();
  const double left = displayOriginX - cx / s, top = displayOriginY - cy / s;
  return Rect{left, top, left + size.width() / s, top + size.height() / s};
}

std::optional<Vec2> CursorModel::getRemotePosInRect(Vec2 local) const {
  const double adjust = session() ? session()->canvasModel().getAdjustY() : 0;
  const Vec2 p = _getNewPos(local.x, local.y, adjust);
  const Rect visible = getVisibleRect();
  // Being visible is not enough: a canvas smaller than the window leaves a border that lies in the
  // visible area but outside the displays' rectangle, tested below. Without a known rectangle this
  // first test decides alone.
  if (!within(p.x, visible.left, visible.right) || !within(p.y, visible.top, visible.bottom)) return std::nullopt;
  auto ffi = session();
  if (!ffi || !ffi->ffiModel().rect) return p;
  const Rect& r = *ffi->ffiModel().rect;
  if (within(p.x, r.left, r.right) && within(p.y, r.top, r.bottom)) return p;
  return std::nullopt;
}

bool CursorModel::_moveLocalIfInRemoteRect(double localX, double localY) {
  const auto p = getRemotePosInRect({localX, localY});
  if (!p) return false;
  x = p->x;
  y = p->y;
  notifyListeners();
  return true;
}

// Returns true once the position has been sent, and false when the point is blocked or off the
// remote picture; lastIsBlocked tells the two apart. No member is touched after the wait, so no
// check of the session follows it.
QCoro::Task<bool> CursorModel::move(double localX, double localY) {
  if (shouldBlock(localX, localY)) {
    lastIsBlocked = true;
    co_return false;
  }
  lastIsBlocked = false;
  if (!_moveLocalIfInRemoteRect(localX, localY)) co_return false;
  auto ffi = session();
  if (!ffi) co_return false;
  auto& input = ffi->inputModel();
  ffi = nullptr;
  co_await input.moveMouse(x, y);
  co_return true;
}

// Works in window coordinates, before any mapping. The key bar's rectangle counts only in touch
// mode with the keyboard shown.
bool CursorModel::shouldBlock(double localX, double localY) const {
  if (blockAll) return true;
  for (const auto& r : blockingRects)
    if (within(localX, r.left, r.right) && within(localY, r.top, r.bottom)) return true;
  auto ffi = session();
  const bool touchMode = ffi && ffi->ffiModel().touchMode;
  if (touchMode && keyboardShown && keyBarRect && within(localX, keyBarRect->left, keyBarRect->right) &&
      within(localY, keyBarRect->top, keyBarRect->bottom))
    return true;
  return false;
}

QCoro::Task<void> CursorModel::updatePan(Vec2 delta, Vec2 localPosition, bool touchMode) {
  if (touchMode) {
    co_await _handleTouchMode(delta, localPosition);
    co_return;
  }
  auto ffi = session();
  if (!ffi || ffi->ffiModel().waitingForFirstImage.get()) co_return;
  const double s = scale();
  const double dx = delta.x / s, dy = delta.y / s;
  const Rect r = getVisibleRect();
  const double cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const std::optional<Rect> R = ffi->ffiModel().rect;
  const double displaysWidth = R ? R->width() : 1280, displaysHeight = R ? R->height() : 720;

  // Per axis, the cursor first travels to the centre of the view; from there the canvas pans under
  // it while the displays extend further. With a view from 0 to 800, displays 1920 wide, x 390 and
  // dx 20, 410 passes the centre 400 and room is 1120, so the canvas moves. With no room left, the
  // cursor goes on alone up to the edge of the view.
  bool moveX = false, moveY = false;
  double ndx = 0, ndy = 0;
  if (dx > 0) {
    // Rounding keeps a fraction from counting as room: a right edge at 1919.6 of 1920 leaves 0.
    const double room = displayOriginX + displaysWidth - std::round(r.right);
    moveX = x + dx > cx && room > 0;
    ndx = moveX ? std::min(dx, room) : std::min(dx, r.right - x);
  } else if (dx < 0) {
    // Towards the left room is negative, so max picks the shorter step: dx -20 with room -5 gives
    // -5.
    const double room = displayOriginX - std::round(r.left);
    moveX = x + dx < cx && room < 0;
    ndx = moveX ? std::max(dx, room) : std::max(dx, r.left - x);
  }
  if (dy > 0) {
    const double room = displayOriginY + displaysHeight - std::round(r.bottom);
    moveY = y + dy > cy && room > 0;
    ndy = moveY ? std::min(dy, room) : std::min(dy, r.bottom - y);
  } else if (dy < 0) {
    const double room = displayOriginY - std::round(r.top);
    moveY = y + dy < cy && room < 0;
    ndy = moveY ? std::max(dy, room) : std::max(dy, r.top - y);
  }
  // Without a displays' rectangle nothing moves, so the 1280x720 above does not reach the peer.
  if ((ndx == 0 && ndy == 0) || !R) co_return;
  const auto p = InputModel::getPointInRemoteRect(false, ffi->ffiModel().peerInfo->platform, "mouse", "", *R, 1, x + ndx,
                                                  y + ndy);
  if (!p) co_return;
  const double oldX = x, oldY = y;
  x = p->x;
  y = p->y;
  auto& canvas = ffi->canvasModel();
  // Pans by the distance really covered, since the returned point can differ from the one asked
  // for. The sign is opposite to the cursor's, and s turns remote units back into window units.
  if (moveX && x != oldX) canvas.panX(-(x - oldX) * s);
  if (moveY && y != oldY) canvas.panY(-(y - oldY) * s);
  ffi->inputModel().moveMouse(x, y);
  notifyListeners();
}

QCoro::Task<void> CursorModel::_handleTouchMode(Vec2 delta, Vec2 local) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi) co_return;
  auto& input = ffi->inputModel();
  // The finger has left this window, so the point is mapped with the canvas of the window found
  // under it. With local x 900, offset 1600, ratio 2, scale 0.5 and cursor offset 1920 the result
  // is (900 - 800) / 0.5 + 1920 = 2120. This model's own x and y stay unchanged.
  if (!remoteWindowCoords.empty() && windowRect && !_isInCurrentWindow(local.x, local.y)) {
    const double d = devicePixelRatio();
    if (const auto c = InputModel::findRemoteCoords(remoteWindowCoords, local.x, local.y, d)) {
      const double rx = (local.x - c->relativeOffset.x / d) / c->canvas.scale + c->cursor.offset.x;
      const double ry = (local.y - c->relativeOffset.y / d) / c->canvas.scale + c->cursor.offset.y;
      ffi = nullptr;
      co_await input.moveMouse(rx, ry);
      if (weak.expired()) co_return;
      notifyListeners();
      co_return;
    }
  }
  const std::optional<Rect> R = ffi->ffiModel().rect;
  if (!R) co_return;
  const double s = scale();
  double nx = x + delta.x / s, ny = y + delta.y / s;
  // Refuses a point only when both axes are outside; otherwise the one outside is clamped. In
  // 1920x1080, (2000, 500) becomes (1920, 500), while (2000, 1200) is refused. It changes nx and
  // ny, so the visible area is tested with the values already limited to the displays.
  const auto bound = [&](const Rect& b) {
    if (!within(nx, b.left, b.right) && !within(ny, b.top, b.bottom)) return false;
    nx = std::clamp(nx, b.left, b.right);
    ny = std::clamp(ny, b.top, b.bottom);
    return true;
  };
  if (!bound(*R) || !bound(getVisibleRect())) co_return;
  // Stored before the wait, so a further pan in the meantime adds to the new position.
  x = nx;
  y = ny;
  ffi = nullptr;
  co_await input.moveMouse(x, y);
  if (weak.expired()) co_return;
  notifyListeners();
}

// local is relative to the window, so only the size of windowRect matters. Dividing by the pixel
// ratio brings it to the same units: 1600 at ratio 2 gives 800.
bool CursorModel::_isInCurrentWindow(double localX, double localY) const {
  if (!windowRect) return false;
  const double d = devicePixelRatio();
  return localX >= 0 && localX <= windowRect->width() / d && localY >= 0 && localY <= windowRect->height() / d;
}

// Collects the other windows' coordinates on the next turn of the loop. The entries are appended,
// so clearRemoteWindowCoords has to empty the list before a new collection.
void CursorModel::trySetRemoteWindowCoords() {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  LifetimePtr<FFI> weak = parent_;
  coordsTimer_ = ffi->shell().timers().singleShot(std::chrono::milliseconds(0), [this, weak] {
    auto ffi = weak.get();
    if (!ffi) return;
    // The coroutine captures nothing and takes all it needs as parameters: those are kept in its
    // frame, while captures would go with the timer's callback during the wait.
    [](CursorModel* self, LifetimePtr<FFI> weak, WindowContext& window) -> QCoro::Task<void> {
      auto fetched = co_await InputModel::fillRemoteCoordsAndGetCurFrame(window);
      if (weak.expired() || !fetched) co_return;
      for (auto& c : fetched->others) self->remoteWindowCoords.push_back(std::move(c));
      self->windowRect = fetched->frame;
    }(this, weak, ffi->window());
  });
}

void CursorModel::clearRemoteWindowCoords() {
  coordsTimer_.reset();
  windowRect.reset();
  remoteWindowCoords.clear();
}

// True for less than a second after the peer's last mouse report: at 999 ms still, at 1000 ms no
// longer.
bool CursorModel::isPeerControlProtected() const { return now() - lastPeerMouse < std::chrono::milliseconds(1000); }

}  // namespace tarnwick::app::models
