/*
 * Docks a session's toolbar to one edge of its view, at a fraction of the free room along that
 * edge. syncDockingOptions works out the edge and fraction from the session's options or the
 * cached record and sets them as reactive values. Their listeners queue a relayout, which keeps
 * the bar hidden until the toolbar state and the docking are ready, rebuilds the buttons when
 * needed, places the bar and measures it. A drag holds back both syncing and measuring. Work
 * queued for later carries a lifetime token and checks it before touching the toolbar.
 */
#include "app/frame/remote_toolbar.h"

#include <charconv>
#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/frame/remote_toolbar_menus.h"
#include "app/frame/toolbar_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/session_shortcut_actions.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

constexpr std::chrono::seconds kAutoHideDelay{5};
constexpr const char* kDockingTag = "toolbar_docking_options_by_session";

using DockingTable = std::map<std::string, ToolbarDockingOptions>;

// Created on first use and put in the registry as permanent, so a record can outlive the toolbar
// that wrote it. The returned reference stays valid only because the registry holds the table too.
DockingTable& dockingTable(ShellContext& ctx) {
  auto table = ctx.registry.find<DockingTable>(kDockingTag);
  if (!table) {
    table = std::make_shared<DockingTable>();
    ctx.registry.put(kDockingTag, table, /*permanent=*/true);
  }
  return *table;
}

// The bar's body: a frame with a 1-pixel border and corners of radius 4.
class ToolbarBody final : public QWidget {
 public:
  ToolbarBody(ShellContext* ctx, QWidget* parent = nullptr) : QWidget(parent), ctx_(ctx) {
    setObjectName("remote_toolbar_body");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(toolbar::ToolbarTheme::borderColor(ctx_), 1));
    p.setBrush(toolbar::ToolbarTheme::menuBarBackground(ctx_));
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke inside:
    // a body 100 wide is outlined from 0.5 to 99.5 and painted from 0 to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }

 private:
  ShellContext* ctx_;
};

// Where a drag would put the toolbar; it never takes pointer input.
class DragPreview final : public QWidget {
 public:
  DragPreview(QColor primary, QWidget* parent) : QWidget(parent), primary_(primary) {
    setObjectName("remote_toolbar_preview");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = primary_, border = primary_;
    fill.setAlphaF(0.10f);
    border.setAlphaF(0.55f);
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    // The inset is half of the 1.5 pen, so the border is not clipped at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }

 private:
  QColor primary_;
};

}  // namespace

void cacheToolbarDockingOptions(ShellContext& ctx, const std::string& sessionId, ToolbarEdge edge, double fraction,
                                bool anyEdge) {
  auto& entry = dockingTable(ctx)[sessionId];
  entry.edge = edge;
  entry.fraction = fraction;
  // The setting the record was made under. Comparing it with the present one tells whether the
  // record still holds.
  entry.anyEdge = anyEdge;
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(ShellContext& ctx, const std::string& sessionId) {
  auto& table = dockingTable(ctx);
  auto it = table.find(sessionId);
  if (it == table.end()) return std::nullopt;
  // A copy, so the caller's value does not change when the table does.
  return it->second;
}

// Maps a fraction of 0 to 1 onto an alignment of -1 to 1 along the edge and pins the other axis to
// the edge: right with 0.25 gives (1, -0.5), and 0.5 gives the centre, 0.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  const double a = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::right:
      return {1, a};
    case ToolbarEdge::bottom:
      return {a, 1};
    case ToolbarEdge::left:
      return {-1, a};
    case ToolbarEdge::top:
      break;
  }
  return {a, -1};
}

// Turns a size measured on one edge to fit another by putting the longer side along the edge: 300
// by 40 becomes 40 by 300 for the left or right. Before the first measurement a bar of 360 by 40
// is assumed.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size) {
  const bool horizontal = isHorizontalEdge(edge);
  if (!size) return horizontal ? QSizeF(360, 40) : QSizeF(40, 360);
  const double longer = std::max(size->width(), size->height());
  const double shorter = std::min(size->width(), size->height());
  return horizontal ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

// The stored left and right bounds limit only the top and bottom edges; along the sides the bar
// may use the full length.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  if (isHorizontalEdge(edge)) return {left, right};
  return {0.0, 1.0};
}

// Without any-edge docking only dragX counts. With it, frac comes first, and an empty frac falls
// back to dragX at the top but to the middle elsewhere: an empty frac and dragX "0.3" give "0.3"
// for top and "0.5" for right.
std::string toolbarRawFraction(ToolbarEdge edge, const std::string& dragX, bool anyEdge, const std::string& frac) {
  if (anyEdge) {
    if (!frac.empty()) return frac;
    if (edge != ToolbarEdge::top) return "0.5";
  }
  return dragX.empty() ? std::string("0.5") : dragX;
}

// The fraction is of the free room, not of the view's length: a bar of 200 in a view of 1000
// starts at 400 for 0.5 and at 800 for 1, flush with the end. A bar longer than the view gives a
// negative offset, which placeBar raises to 0.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF view, QSizeF bar, double f) {
  const double W = view.width(), H = view.height(), w = bar.width(), h = bar.height();
  switch (edge) {
    case ToolbarEdge::right:
      return {W - w, (H - h) * f};
    case ToolbarEdge::bottom:
      return {(W - w) * f, H - h};
    case ToolbarEdge::left:
      return {0, (H - h) * f};
    case ToolbarEdge::top:
      break;
  }
  return {(W - w) * f, 0};
}

// Inverse of toolbarOffsetForEdge along the edge, where grab is the pointer's distance from the
// bar's start. Pointer 500, grab 100, view 1000 and bar 200 give 400 / 800 = 0.5. With no free
// room the middle is taken, which also avoids dividing by zero.
double fractionForAlignedDrag(double pointer, double grab, double lower, double viewLength, double upper,
                              double barLength) {
  const double room = viewLength - barLength;
  double f = room > 0 ? (pointer - grab) / room : 0.5;
  // Two separate tests also give a defined result for crossed bounds, where upper wins; std::clamp
  // requires them in order.
  if (f < lower) f = lower;
  if (f > upper) f = upper;
  return f;
}

ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF view, bool anyEdge, ToolbarEdge docked, ToolbarEdge preview) {
  if (!anyEdge) return docked;
  const ToolbarEdge order[] = {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left};
  const double distances[] = {p.y(), view.width() - p.x(), view.height() - p.y(), p.x()};
  ToolbarEdge best = ToolbarEdge::top;
  double bestDistance = 0;
  for (int i = 0; i < 4; ++i) {
    // The edge already previewed gets a lead of 50 pixels, so the preview does not flicker near a
    // corner. At 60 from the top and 90 from the left with left previewed, left counts as 40 and
    // stays.
    const double d = distances[i] - (order[i] == preview ? 50 : 0);
    // The first edge seeds the search. The strict comparison gives a tie to the earlier edge in
    // the order top, right, bottom, left.
    if (i == 0 || d < bestDistance) {
      best = order[i];
      bestDistance = d;
    }
  }
  return best;
}

// std::to_chars ignores the locale, so the decimal sign is a point everywhere and parseFraction
// can read the text back.
std::string fractionText(double fraction) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, fraction);
  if (ec != std::errc()) return "0.5";
  // The shortest text that reads back as the same number: 0.5, 1, 0.30000000000000004.
  return std::string(buffer, end);
}

// The whole trimmed text must be one finite number: " +0.5 " gives 0.5, while a blank text,
// "0.5x", "inf" and "nan" give none, leaving the caller to choose the default.
std::optional<double> parseFraction(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed = text.substr(first, last - first + 1);
  double value = 0;
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  // std::from_chars accepts a minus sign but no leading plus.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// ---- the toolbar ----

RemoteToolbar::RemoteToolbar(std::string peerId, std::shared_ptr<models::FFI> ffi, std::shared_ptr<ToolbarState> state,
                             EnterLeaveSetter setOnEnterOrLeaveImage, EnterLeaveCleaner removeOnEnterOrLeaveImage,
                             QWidget* view)
    : QWidget(view), peerId_(std::move(peerId)), ffi_(std::move(ffi)), state_(std::move(state)),
      removeOnEnterOrLeaveImage_(std::move(removeOnEnterOrLeaveImage)), view_(view) {
  // Each toolbar gets its own key, so the destructor's removal by key does not hit the enter and
  // leave callback of another toolbar.
  static int lastKey = 0;
  key_ = std::to_string(++lastKey);
  setObjectName("remote_toolbar_root");
  setAttribute(Qt::WA_TranslucentBackground);
  if (view_) view_->installEventFilter(this);
  LifetimeToken alive = lifetime_.token();

  // A record of this session shows the bar at once, unless it was made with any-edge docking
  // that has been turned off since.
  ShellContext* ctx = shell();
  std::optional<ToolbarDockingOptions> cached;
  bool allowAnyEdge = false;
  if (ctx) {
    cached = cachedToolbarDockingOptions(*ctx, sessionId());
    allowAnyEdge = mainGetLocalBoolOptionSync(*ctx, "allow-multi-edge-toolbar-dock").value_or(false);
  }
  const bool cacheOutdated = cached && cached->anyEdge && !allowAnyEdge;
  if (cached && !cacheOutdated) {
    edge.set(cached->edge);
    fraction.set(cached->fraction);
    anyEdge.set(allowAnyEdge);
    dockingReady.set(true);
  }
  // Forcing makes the sync read the options even if the any-edge setting looks unchanged. With a
  // usable record and the same setting the sync ends early and the bar keeps the place set above.
  const bool force = !cached || cacheOutdated;
  QTimer::singleShot(0, this, [this, alive, force] {
    if (alive.expired()) return;
    runDetached(syncDockingOptions(force));
    if (ffi_) {
      auto init = state_->init(ffi_->sessionId());
      (void)init;
    }
  });
  // Without a shell there is no debouncer, so the bar does not collapse by itself; triggerAutoHide
  // then does nothing.
  if (ffi_ && ffi_->window().shell()) {
    debouncerHide_ = std::make_unique<Debouncer<int>>(ffi_->window().timers(), kAutoHideDelay, 0, [this, alive](const int&) {
      if (!alive.expired()) debouncerHideProc();
    });
  }
  if (setOnEnterOrLeaveImage) {
    // Entering the image restarts the wait. The flag is read only when the wait ends, so a pointer
    // that has left by then does not collapse the bar.
    setOnEnterOrLeaveImage(key_, [this, alive](bool entered) {
      if (alive.expired()) return;
      if (entered) {
        triggerAutoHide();
        pointerOverImage_ = true;
      } else {
        pointerOverImage_ = false;
      }
    });
  }

  // What the layout reads: any change lays the bar out again.
  auto relayoutOn = [this](auto& reactive) {
    const int id = reactive.listen([this](const auto&) { scheduleRelayout(); });
    // Each undo refers to its reactive value by reference. The destructor runs them in its body,
    // while the members and the shared state still exist.
    unlisten_.push_back([&reactive, id] { reactive.unlisten(id); });
  };
  relayoutOn(edge);
  relayoutOn(fraction);
  relayoutOn(dragging);
  relayoutOn(previewEdge);
  relayoutOn(previewFraction);
  relayoutOn(dockingReady);
  relayoutOn(state_->initialized);
  relayoutOn(state_->hide);
  relayoutOn(state_->collapse);
  if (ffi_) {
    auto peer = ffi_->ffiModel().peerInfo;
    const int displays = peer->displaysCount.listen([this](const int&) {
      // The number of displays decides which buttons exist, and relayout would otherwise keep the
      // present ones while edge and collapse stay the same.
      built_ = false;
      scheduleRelayout();
    });
    // A sync with no record gives up until the peer info has been received, so its arrival has to
    // start another.
    const int received = peer->received.listen([this](const bool&) { parentUpdated(); });
    unlisten_.push_back([peer, displays, received] {
      peer->displaysCount.unlisten(displays);
      peer->received.unlisten(received);
    });
    if (ctx) {
      if (auto privacy = PrivacyModeState::find(*ctx, peerId_)) {
        const int id = privacy->listen([this](const std::string&) {
          // Privacy mode can forbid switching displays, which adds or removes buttons, so the
          // content must be rebuilt.
          built_ = false;
          scheduleRelayout();
        });
        unlisten_.push_back([privacy, id] { privacy->unlisten(id); });
      }
    }
  }
  relayout();
}

RemoteToolbar::~RemoteToolbar() {
  // Expired first, so that timers and a waiting sync that still hold a token stop instead of using
  // a destroyed toolbar.
  lifetime_.expire();
  for (auto& undo : unlisten_) undo();
  if (debouncerHide_) debouncerHide_->cancel();
  if (removeOnEnterOrLeaveImage_) removeOnEnterOrLeaveImage_(key_);
  if (view_) view_->removeEventFilter(this);
  // The preview is a child of the view, not of the toolbar, so it would stay behind if it were not
  // deleted here.
  delete preview_.data();
}

std::string RemoteToolbar::sessionId() const { return ffi_ ? ffi_->sessionId() : std::string(); }

ShellContext* RemoteToolbar::shell() const { return ffi_ ? ffi_->window().shell() : nullptr; }

CorvexaImpl* RemoteToolbar::core() const { return ffi_ ? ffi_->core() : nullptr; }

void RemoteToolbar::parentUpdated() {
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    runDetached(syncDockingOptions(false));
  });
}

void RemoteToolbar::triggerAutoHide() {
  // The number itself means nothing and the callback ignores it; adding one only makes each
  // trigger a new value.
  if (debouncerHide_) debouncerHide_->setValue(debouncerHide_->value() + 1);
}

// Runs when the wait ends. A pinned bar, a drag or a pointer off the image leaves the bar open,
// and nothing is retried until the next trigger.
void RemoteToolbar::debouncerHideProc() {
  if (state_->pin.get()) return;
  if (!state_->collapse.get() && pointerOverImage_ && !dragging.get()) state_->collapse.set(true);
}

// During a drag only the flag is set; the sync itself has to be started by
// syncDockingOptionsAfterDragIfNeeded once the drag is over.
void RemoteToolbar::deferDockingOptionsSync() {
  syncPending_ = true;
  if (!dragging.get()) syncDockingOptionsAfterDragIfNeeded();
}

// The flag is not cleared here but by a sync that completes or finds nothing to do, so one that is
// cut short remains pending.
void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  if (!syncPending_) return;
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    runDetached(syncDockingOptions(false));
  });
}

// Reads the stored position, chooses edge and fraction, clamps the fraction, then publishes and
// caches both. It suspends at each option read, and during that time a newer sync may start, a
// drag may happen or the toolbar may be destroyed; each case is checked before anything is
// published.
QCoro::Task<void> RemoteToolbar::syncDockingOptions(bool force) {
  // Makes the token of any earlier sync stale, so that run stops after its current read and only
  // the newest can publish.
  sync_.renew();
  const LifetimeToken thisSync = sync_.token();
  if (dragging.get()) {
    deferDockingOptionsSync();
    co_return;
  }
  // Compared again after the reads: dragging alone would miss a drag that began and ended while
  // the sync was suspended.
  const int epoch = dragEpoch_;
  ShellContext* ctx = shell();
  CorvexaImpl* core = this->core();
  if (!ctx || !core || !ffi_) co_return;
  const std::string session = ffi_->sessionId();
  const bool allow = mainGetLocalBoolOptionSync(*ctx, "allow-multi-edge-toolbar-dock").value_or(false);
  const auto cached = cachedToolbarDockingOptions(*ctx, session);
  // With neither a record nor peer info there is nothing to go by yet; the listener on received
  // tries again.
  if (!cached && !ffi_->ffiModel().peerInfo->received.get()) co_return;
  // The setting the present position was made under: from the record, or else the one last
  // applied.
  const bool previous = cached ? cached->anyEdge : anyEdge.get();
  if (!force && cached && allow == previous) {
    syncPending_ = false;
    co_return;
  }
  LifetimeToken alive = lifetime_.token();
  // Must be tested after each co_await before a member is touched, as the toolbar may be gone by
  // then.
  auto stillCurrent = [&] { return !alive.expired() && thisSync.alive(); };
  auto fracRead = core->sessionGetOption(session, "remote-menubar-frac");
  auto fracAnswer = co_await std::move(fracRead);
  if (!stillCurrent()) co_return;
  auto dragXRead = core->sessionGetOption(session, "remote-menubar-drag-x");
  auto dragXAnswer = co_await std::move(dragXRead);
  if (!stillCurrent()) co_return;
  // A failed read and an option that is not set both count as empty text, which toolbarRawFraction
  // replaces with a default.
  std::string frac = fracAnswer ? fracAnswer->value_or("") : std::string();
  const std::string dragX = dragXAnswer ? dragXAnswer->value_or("") : std::string();

  ToolbarEdge chosen = ToolbarEdge::top;
  bool fromCache = false;
  // The stored edge is read on a forced sync, without a record, or if any-edge docking was already
  // on. If it has just been turned on, the branch below keeps the bar where the record has it.
  // With the setting off, the edge stays top.
  if (allow && (force || previous || !cached)) {
    auto edgeRead = core->sessionGetOption(session, "remote-menubar-edge");
    auto edgeAnswer = co_await std::move(edgeRead);
    if (!stillCurrent()) co_return;
    chosen = parseToolbarEdge(edgeAnswer ? edgeAnswer->value_or("") : std::string());
  } else if (allow) {
    chosen = cached->edge;
    frac = fractionText(cached->fraction);
    fromCache = true;
  }
  const std::string raw = toolbarRawFraction(chosen, dragX, allow, frac);
  const double left = parseFraction(core->mainGetLocalOption("remote-menubar-drag-left").value_or("")).value_or(0.0);
  const double right = parseFraction(core->mainGetLocalOption("remote-menubar-drag-right").value_or("")).value_or(1.0);
  const auto [lower, upper] = fractionBoundsForEdge(chosen, left, right);
  // Bounds stored the wrong way round (never written so here) count as the full edge.
  const double lo = lower <= upper ? lower : 0.0, hi = lower <= upper ? upper : 1.0;
  // std::clamp needs its bounds in order, which the line above ensures. A stored 0.95 with bounds
  // 0.2 and 0.8 gives 0.8, and text that is no number gives 0.5 before clamping.
  const double value = std::clamp(parseFraction(raw).value_or(0.5), lo, hi);

  if (!stillCurrent()) co_return;
  // A position the user has just dragged the bar to must not be overwritten by older stored
  // values, so the result is dropped and the sync put off.
  if (dragging.get() || dragEpoch_ != epoch) {
    deferDockingOptionsSync();
    co_return;
  }
  // The listeners only queue a relayout and queued ones merge, so the bar is laid out once with
  // all the new values.
  edge.set(chosen);
  fraction.set(value);
  anyEdge.set(allow);
  dockingReady.set(true);
  cacheToolbarDockingOptions(*ctx, session, chosen, value, allow);
  syncPending_ = false;
  // A forced top edge or a position taken from the record may differ from the stored options, so
  // it is written back. An edge that was just read from them is not.
  if (!allow || fromCache) {
    runDetached(core->sessionPeerOption(session, "remote-menubar-edge", toolbarEdgeName(chosen)));
    runDetached(core->sessionPeerOption(session, "remote-menubar-frac", fractionText(value)));
  }
}

void RemoteToolbar::setFullscreen(bool on) {
  if (ffi_) ffi_->window().stateGlobal().setFullscreen(on);
}

void RemoteToolbar::minimize() {
  if (ffi_) ffi_->window().callOwnWindow("minimize");
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  // A resized view changes the free room and so needs a relayout, while a changed button row needs
  // only a refit, with no rebuild. Neither event is consumed here.
  if (watched == view_ && event->type() == QEvent::Resize) scheduleRelayout();
  if (watched == buttonRow_ && event->type() == QEvent::LayoutRequest) scheduleRefit();
  return QWidget::eventFilter(watched, event);
}

void RemoteToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar's own layout settles its size after the row asked for one (a button narrower or
  // gone): it is placed by the size it has, so it is placed again once that size is known.
  if (isVisible() && !dragging.get()) scheduleRefit();
}

void RemoteToolbar::scheduleRefit() {
  if (refitQueued_) return;
  refitQueued_ = true;
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    // Cleared before placeBar, so a resize caused by the placing can queue another refit.
    refitQueued_ = false;
    if (!isVisible() || dragging.get()) return;
    placeBar();
    measureAfterFrame();
  });
}

void RemoteToolbar::scheduleRelayout() {
  if (relayoutQueued_) return;
  // Several changes before the event loop runs again give a single relayout.
  relayoutQueued_ = true;
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    relayoutQueued_ = false;
    relayout();
  });
}

// Brings the bar in line with the state: hidden until everything is ready, otherwise rebuilt if
// needed, placed, shown and measured. It can run at any time, as it reads the current values and
// not what changed.
void RemoteToolbar::relayout() {
  const bool shown = state_->initialized.get() && dockingReady.get() && !state_->hide.get() && view_;
  if (!shown) {
    hide();
    if (preview_) preview_->hide();
    return;
  }
  const bool collapsed = state_->collapse.get();
  // A rebuild deletes the buttons and makes new ones, so it is limited to a change of edge or
  // collapse and to a cleared built_; a new fraction only moves the bar.
  if (!built_ || builtEdge_ != edge.get() || builtCollapsed_ != collapsed) rebuildContent();
  placeBar();
  placePreview();
  show();
  raise();
  // The bar and the preview are both children of the view, so raising the bar would leave it
  // covering the preview.
  if (preview_ && preview_->isVisible()) preview_->raise();
  // Every rebuild of the expanded bar's handle restarts the wait for the automatic collapse.
  if (!collapsed && !dragging.get()) triggerAutoHide();
  measureAfterFrame();
}

void RemoteToolbar::rebuildContent() {
  const ToolbarEdge docked = edge.get();
  const bool collapsed = state_->collapse.get();
  const bool wasDragging = dragging.get();
  // The handle survives a rebuild during a drag: it holds the pointer.
  if (!wasDragging || !handle_) {
    delete handle_;
    handle_ = nullptr;
  }
  delete body_;
  body_ = nullptr;
  // A widget takes a new layout only after the old one is deleted. That does not delete the
  // widgets in it, so a handle kept through a drag can join the new layout.
  delete layout();
  const bool horizontal = isHorizontalEdge(docked);
  auto* box = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // Ties the bar to its size hint, so it shrinks to the handle when collapsed and grows again when
  // opened.
  box->setSizeConstraint(QLayout::SetFixedSize);
  if (!collapsed) body_ = buildToolbar();
  if (!handle_) handle_ = new DraggableShowHide(*this, this);
  handle_->anyEdge_ = anyEdge.get();
  // The handle lies on the bar's inner side.
  const bool handleFirst = docked == ToolbarEdge::bottom || docked == ToolbarEdge::right;
  auto* handleRow = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  handleRow->setContentsMargins(0, 0, 0, 0);
  handleRow->addStretch(1);
  handleRow->addWidget(handle_);
  handleRow->addStretch(1);
  if (handleFirst) box->addLayout(handleRow);
  if (body_) box->addWidget(body_, 0, horizontal ? Qt::AlignHCenter : Qt::AlignVCenter);
  if (!handleFirst) box->addLayout(handleRow);
  built_ = true;
  builtEdge_ = docked;
  builtCollapsed_ = collapsed;
}

namespace {

// The bar's scroller: a bar longer than the view scrolls along itself with any wheel, the
// common vertical one included, not only with a horizontal wheel.
class ToolbarScroll final : public QScrollArea {
 public:
  explicit ToolbarScroll(bool horizontal) : horizontal_(horizontal) {}

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* along = horizontal_ ? horizontalScrollBar() : verticalScrollBar();
    // Exact pixel distances, as touchpads report them, are preferred to wheel angles.
    const QPoint d = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    const int delta = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    // With nothing to scroll or no movement, the event gets the default handling.
    if (along->maximum() <= 0 || delta == 0) {
      QScrollArea::wheelEvent(event);
      return;
    }
    // Angle steps are halved, so a usual wheel notch of 120 scrolls 60 pixels, while pixel
    // distances apply unchanged. A positive delta moves towards the start of the bar.
    along->setValue(along->value() - (event->pixelDelta().isNull() ? delta / 2 : delta));
    event->accept();
  }

 private:
  bool horizontal_;
};

}  // namespace

// Builds the frame, the scroller and the row of buttons for the docked edge. Deleting the returned
// body destroys them all, as each is owned by the one around it. Which buttons appear depends on
// displays, privacy mode and connection type, so a change in these needs a rebuild.
QWidget* RemoteToolbar::buildToolbar() {
  ShellContext* ctx = shell();
  const ToolbarEdge docked = edge.get();
  const bool horizontal = isHorizontalEdge(docked);
  auto* body = new ToolbarBody(ctx, this);
  auto* bodyBox = new QBoxLayout(QBoxLayout::TopToBottom, body);
  bodyBox->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new ToolbarScroll(horizontal);
  scroll->setObjectName("remote_toolbar_scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);
  // The scroll bars are hidden but still hold the range and position that ToolbarScroll moves with
  // the wheel.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  auto* row = new QWidget;
  row->setObjectName("remote_toolbar_buttons");
  row->setAttribute(Qt::WA_TranslucentBackground);
  auto* buttons = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, row);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  buttons->addSpacing(4);

  auto add = [&](QWidget* w) {
    if (w) buttons->addWidget(w);
  };
  std::shared_ptr<models::FFI> ffi = ffi_;
  add(new toolbar::PinMenu(ctx, state_, row));
  const auto& peer = *ffi->ffiModel().peerInfo;
  const int displays = peer.displaysCount.get();
  // Stays true without a shell, without a privacy state or with an empty one. Both the monitor
  // switch and the monitor menu depend on it.
  bool privacyAllowsSwitch = true;
  if (ctx) {
    if (auto privacy = PrivacyModeState::find(*ctx, peerId_); privacy && !privacy->get().empty())
      privacyAllowsSwitch = models::allowDisplaySwitchInPrivacyMode(peer, privacy->get());
  }
  if (ctx && displays > 1 && privacyAllowsSwitch &&
      mainGetLocalBoolOptionSync(*ctx, "allow-monitor-switch-main-toolbar").value_or(false))
    add(new toolbar::MainMonitorSwitchButton(peerId_, ffi, row));
  add(new toolbar::MobileActionMenu(ffi, row));
  if (displays >= 2 && privacyAllowsSwitch) add(new toolbar::MonitorMenu(peerId_, ffi, docked, row));
  add(new toolbar::ControlMenu(peerId_, ffi, row));
  LifetimeToken alive = lifetime_.token();
  add(new toolbar::DisplayMenu(peerId_, ffi, [this, alive](bool on) {
    if (!alive.expired()) setFullscreen(on);
  }, row));
  if (ffi->connType == models::ConnType::defaultConn) add(new toolbar::KeyboardMenu(peerId_, ffi, row));
  add(new toolbar::ChatMenu(ffi, row));
  add(new toolbar::VoiceCallMenu(ffi, row));
  add(new toolbar::RecordMenu(ffi, row));
  add(new toolbar::CloseMenu(peerId_, ffi, row));
  buttons->addSpacing(4);
  // The buttons carry no meta-object of their own, so findChildren<IconSubmenuButton*> would
  // match every widget: pick the submenu buttons out by their type.
  for (QWidget* w : row->findChildren<QWidget*>())
    if (auto* b = dynamic_cast<toolbar::IconSubmenuButton*>(w)) b->setDockedEdge(docked);
  // The scroller does not resize its widget, so the row has to take its own size.
  row->adjustSize();
  // A button whose label changes or one that comes or goes asks the row for a new layout.
  row->installEventFilter(this);
  buttonRow_ = row;
  scroll->setWidget(row);
  bodyBox->addWidget(scroll);
  return body;
}

// Fits the row to the view, settles the bar's size and only then moves it, as the position depends
// on that size.
void RemoteToolbar::placeBar() {
  if (!view_) return;
  const QSizeF viewSize = view_->size();
  // A bar longer than the view is cut to it and its buttons scroll.
  if (body_) {
    auto* scroll = body_->findChild<QScrollArea*>("remote_toolbar_scroll");
    QWidget* row = scroll ? scroll->widget() : nullptr;
    if (row) {
      row->adjustSize();
      const QSize full = row->size();
      const bool horizontal = isHorizontalEdge(edge.get());
      const int handleRoom = handle_ ? (horizontal ? handle_->sizeHint().height() : handle_->sizeHint().width()) : 0;
      QSize shown = full;
      // The bar is cut to the view but not below 40: a row of 600 shows 500 in a view of 500 and
      // 40 in a view of 20, while a row of 30 stays 30.
      if (horizontal) shown.setWidth(std::min(full.width(), std::max(40, int(viewSize.width()))));
      else shown.setHeight(std::min(full.height(), std::max(40, int(viewSize.height()))));
      (void)handleRoom;
      scroll->setFixedSize(shown);
    }
  }
  adjustSize();
  const QPointF at = toolbarOffsetForEdge(edge.get(), viewSize, QSizeF(size()), fraction.get());
  // When the bar is longer than its view the offset is negative; 0 keeps its start visible.
  move(std::max(0, int(std::lround(at.x()))), std::max(0, int(std::lround(at.y()))));
}

void RemoteToolbar::placePreview() {
  const bool showPreview = dragging.get() && previewEdge.get() && previewFraction.get() && view_;
  if (!showPreview) {
    if (preview_) preview_->hide();
    return;
  }
  if (!preview_) {
    QColor primary(0x2C, 0x8C, 0xFF);
    if (ShellContext* ctx = shell()) primary = QColor::fromRgba(ctx->theme().current().primary);
    preview_ = new DragPreview(primary, view_);
  }
  const ToolbarEdge e = *previewEdge.get();
  // The size measured before the drag is turned to the previewed edge, so the outline has the
  // right shape before the bar itself is rebuilt there.
  const QSizeF size = toolbarSizeForEdge(e, measuredSize.get());
  const QPointF at = toolbarOffsetForEdge(e, view_->size(), size, *previewFraction.get());
  preview_->setGeometry(QRectF(at, size).toRect());
  preview_->show();
  preview_->raise();
}

// Repeats until the size settles: a new size is stored and the bar placed again, and if that
// changes the size another round is queued. An unchanged size ends it, and a drag or a hidden bar
// skips it.
void RemoteToolbar::measureAfterFrame() {
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || dragging.get() || !isVisible()) return;
    const QSizeF now(size());
    if (measuredSize.get() && *measuredSize.get() == now) return;
    measuredSize.set(now);
    // The buttons settle their sizes once they are shown and polished, after the bar was
    // placed: place it again for the size it has now.
    placeBar();
    if (QSizeF(size()) != now) measureAfterFrame();
  });
}

}  // namespace tarnwick::app
