// Which of the peer's displays the session shows, the rectangle the view is laid out on, and
// the sizes reported back to the core.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/shell/shared_state.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

namespace {

// Treats a missing member and one of another type alike, so a JSON number is not accepted where
// the event should carry text.
std::optional<std::string> displayMember(const SessionEvent& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Succeeds only when the whole text is a number of type T. Text such as "1920.5" parses as double
// but gives nullopt as int, because the ".5" is left over.
template <class T>
std::optional<T> parseNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

}  // namespace

// Replaces one entry in the peer's display list with the geometry from the event, then refreshes
// the view if that entry is being shown. A display number that does not parse or is not in the
// list throws, and dispatch logs it.
void FfiModel::handleSwitchDisplay(const SessionEvent& event, const std::string& sid, const std::string& peerId) {
  auto ffi = parent_.get();
  auto& info = *peerInfo;
  const auto index = parseNumber<int>(displayMember(event, "display"));
  if (!index) throw std::invalid_argument("switch_display: display is not a number");
  const int i = *index;
  // A current display of -1 stands for all displays at once, so a switch to a single display must
  // not replace it; the entry's geometry is still updated below.
  if (info.currentDisplay != -1) {
    std::optional<uint64_t> sessions;
    if (ffi && ffi->core()) {
      const auto count = ffi->core()->peerGetSessionsCount(peerId, static_cast<int32_t>(ffi->connType));
      if (count) sessions = *count;
    }
    // With several sessions open on one peer, a switch to another display may belong to one of the
    // others, so this session ignores it. An unknown count does not block the switch.
    if (sessions && *sessions > 1 && i != info.currentDisplay) return;
    if (!info.isSupportMultiUiSession) info.currentDisplay = i;
  }
  if (!info.isIndex(i)) throw std::out_of_range("switch_display: display " + std::to_string(i) + " is not in the list");
  Display d;
  d.x = parseNumber<double>(displayMember(event, "x")).value_or(0);
  d.y = parseNumber<double>(displayMember(event, "y")).value_or(0);
  d.width = parseNumber<int>(displayMember(event, "width")).value_or(1080);
  d.height = parseNumber<int>(displayMember(event, "height")).value_or(720);
  // Comparing an optional with 1 is false when it is empty, so a missing or unreadable flag means
  // not embedded.
  d.cursorEmbedded = parseNumber<int>(displayMember(event, "cursor_embedded")) == 1;
  d.originalWidth = parseNumber<int>(displayMember(event, "original_width")).value_or(-1);
  d.originalHeight = parseNumber<int>(displayMember(event, "original_height")).value_or(-1);
  // The scale is not read from the event; it is looked up for this index before the new entry is
  // stored.
  d.scale = info.scaleOfDisplay(i);
  // The list is copied, edited and put back whole, so that the change goes through the Reactive's
  // set.
  auto displays = info.displays.get();
  displays[static_cast<size_t>(i)] = d;
  info.displays.set(displays);
  // The task is not awaited, but a QCoro task runs at once up to its first wait, so rect already
  // holds the new geometry when the listeners are notified below.
  if (!info.isSupportMultiUiSession || i == info.currentDisplay) updateCurDisplay(sid);
  if (!info.isSupportMultiUiSession && ffi)
    if (auto holder = CurrentDisplayState::find(ffi->shell(), peerId)) holder->set(i);
  if (!info.isSupportMultiUiSession || info.currentDisplay == i) handleResolutions(displayMember(event, "resolutions"));
  notifyListeners();
}

void FfiModel::handleFollowCurrentDisplay(const SessionEvent& event, const std::string& sid, const std::string& peerId) {
  const auto text = displayMember(event, "display_idx");
  if (!text) {
    notifyListeners();
    return;
  }
  // A session showing all displays has no single display to follow with, so it stays as it is.
  if (peerInfo->currentDisplay == -1) return;
  const auto index = parseNumber<int>(text);
  if (!index) throw std::invalid_argument("follow_current_display: display_idx is not a number");
  peerInfo->currentDisplay = *index;
  auto ffi = parent_.get();
  if (ffi) {
    if (auto holder = CurrentDisplayState::find(ffi->shell(), peerId)) holder->set(*index);
    if (auto* core = ffi->core()) core->sessionSwitchDisplay(sid, std::vector<int32_t>{*index});
  }
  notifyListeners();
}

void FfiModel::switchToNewDisplay(int display, const std::string& sid, const std::string& peerId, bool updateCursorPos) {
  // This must come before updateCurDisplay, which works out the rectangle from the displays that
  // are current at that moment.
  peerInfo->currentDisplay = display;
  updateCurDisplay(sid, updateCursorPos);
  if (auto ffi = parent_.get())
    if (auto holder = CurrentDisplayState::find(ffi->shell(), peerId)) holder->set(display);
}

// Returns the smallest rectangle that encloses the displays. Scaling shrinks sizes but not
// positions: 1920x1080 at (0,0) beside 2560x1440 at (1920,0) with scale 2 gives 3200x1080 scaled,
// since the second counts as 1280x720, and 4480x1440 unscaled. Linux peers are measured scaled
// whatever the caller asks for.
std::optional<Rect> FfiModel::rectOf(const std::vector<Display>& displays, bool useScaled) const {
  if (displays.empty()) return std::nullopt;
  if (isPeerLinux()) useScaled = true;
  // The edges start inside out, so the first display replaces all four.
  Rect r{1e300, 1e300, -1e300, -1e300};
  for (const auto& d : displays) {
    double w = d.width, h = d.height;
    if (useScaled) {
      // Scales of 1 or less count as 1, which also keeps an unset scale of 0 from dividing by
      // zero.
      const double s = d.scale > 1 ? d.scale : 1;
      w = std::trunc(d.width / s);
      h = std::trunc(d.height / s);
    }
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + w);
    r.bottom = std::max(r.bottom, d.y + h);
  }
  return r;
}

std::optional<Rect> FfiModel::displaysRect() const { return rectOf(peerInfo->getCurDisplays(), false); }
std::optional<Rect> FfiModel::globalDisplaysRect() const { return rectOf(peerInfo->displays.get(), true); }

QCoro::Task<void> FfiModel::updateCurDisplay(std::string sid, bool updateCursorPos) {
  LifetimePtr<FFI> weak = parent_;
  const auto r = displaysRect();
  if (!r) co_return;
  // An unchanged rectangle ends the update here, so neither the canvas nor the core is troubled by
  // repeated events.
  if (rect && *rect == *r) co_return;
  auto ffi = weak.get();
  // The cursor origin follows only a moved top-left corner; a display that merely grows from 1920
  // to 2560 wide skips this but still gets a new view style.
  if (!rect || rect->left != r->left || rect->top != r->top)
    if (ffi) ffi->cursorModel().updateDisplayOrigin(r->left, r->top, updateCursorPos);
  rect = r;
  if (ffi) {
    auto& canvas = ffi->canvasModel();
    ffi = nullptr;
    co_await canvas.updateViewStyle(updateCursorPos);
  }
  ffi = weak.get();
  if (!ffi || ffi->closed()) co_return;
  auto& input = ffi->inputModel();
  ffi = nullptr;
  co_await _updateSessionWidthHeight(sid);
  // input belongs to the session, which may have closed during the wait, so it must not be read
  // before this test.
  if (weak.expired()) co_return;
  if (input.relativeMouseMode.get()) co_await input.updatePointerLockCenter();
}

// Reports the unscaled pixel sizes to the core, unlike rect, which is scaled for Linux peers. A
// rectangle with no area is logged and not sent.
QCoro::Task<void> FfiModel::_updateSessionWidthHeight(std::string sid) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!rect || !ffi) co_return;
  if (rect->width() <= 0 || rect->height() <= 0) {
    ffi->log("invalid display size (" + std::to_string(rect->width()) + "," + std::to_string(rect->height()) + ")");
    co_return;
  }
  auto* core = ffi->core();
  if (!core) co_return;
  const auto current = peerInfo->getCurDisplays();
  if (current.size() == 1) {
    // With one display shown, its own number is sent, so display 2 goes out as 2 although it is
    // entry 0 of the current list; -1 falls back to 0.
    const int display = peerInfo->currentDisplay == -1 ? 0 : peerInfo->currentDisplay;
    co_await core->sessionSetSize(sid, static_cast<uintptr_t>(display), static_cast<uintptr_t>(current[0].width),
                                  static_cast<uintptr_t>(current[0].height));
    co_return;
  }
  ffi = nullptr;
  // The loop reads only locals after a wait, because this model may be gone by then. Each position
  // in the list serves as the display number.
  for (size_t i = 0; i < current.size(); ++i) {
    // The aggregate may outlive its window: the core is asked for anew before each size.
    auto live = weak.get();
    if (!live || !(core = live->core())) co_return;
    live = nullptr;
    co_await core->sessionSetSize(sid, i, static_cast<uintptr_t>(current[i].width), static_cast<uintptr_t>(current[i].height));
  }
}

bool FfiModel::isOriginalResolution() const {
  const auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

// A switch event without the original size stores -1, so -1 in either dimension means that it is
// not known.
bool FfiModel::isOriginalResolutionSet() const {
  const auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

// An original size of 0x0 marks a virtual display; it still counts as set, because only -1 means
// unknown.
bool FfiModel::isVirtualDisplayResolution() const {
  const auto d = peerInfo->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

}  // namespace tarnwick::app::models
