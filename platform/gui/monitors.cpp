/*
 * Lists the screens in device pixels and finds the one for a point or a rectangle. The lookups
 * take a fresh list from monitors(), which answers the test's list when one is set and asks Qt
 * otherwise. A handle is a position in that list plus one, so it can mean another screen once the
 * list changes. MonitorWatch reports changes from Qt's screen signals and, through the shared set
 * of live callbacks, from setMonitorsForTesting.
 */
#include "platform/gui/monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <climits>
#include <set>
#include <cmath>

namespace tarnwick::platform::gui {
namespace {

std::optional<std::vector<MonitorInfo>> testMonitors;

std::set<std::function<void()>*>& liveWatches() {
  static std::set<std::function<void()>*> watches;
  return watches;
}

// Right and bottom are exclusive, so they come from x + width; QRect::right() would be one less.
Rect toRect(const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Half-open on both axes, so side-by-side monitors do not share a column: with an edge at x = 0,
// the point x = 0 belongs to the right one.
bool contains(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The + 1 counts to the last pixel inside, as right and bottom are exclusive: with right = 2560, x
// = 2560 is 1 away, not 0.
int64_t distanceSquared(const Rect& r, Point p) {
  int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Width and height are checked apart, since two negative ones would multiply to a positive area.
int64_t overlap(const Rect& a, const Rect& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

MonitorHandle primaryOf(const std::vector<MonitorInfo>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].primary) return MonitorHandle{static_cast<uint32_t>(i + 1)};
  // Without a monitor marked primary the first one stands in; an empty list gives the none handle.
  return list.empty() ? MonitorHandle{} : MonitorHandle{1};
}

MonitorHandle nearestTo(const std::vector<MonitorInfo>& list, Point p) {
  MonitorHandle best;
  int64_t bestDistance = LLONG_MAX;
  for (size_t i = 0; i < list.size(); ++i) {
    auto d = distanceSquared(list[i].bounds, p);
    // Strictly less, so of two equally near monitors the earlier in the list wins.
    if (d < bestDistance) bestDistance = d, best = MonitorHandle{static_cast<uint32_t>(i + 1)};
  }
  return best;
}

}  // namespace

std::vector<MonitorInfo> monitors() {
  if (testMonitors) return *testMonitors;
  std::vector<MonitorInfo> list;
  if (!QGuiApplication::instance()) return list;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens()) {
    MonitorInfo info;
    // Qt reports screens in device-independent pixels; windows here are placed in
    // device pixels, as the DPI-aware window code expects.
    const double ratio = screen->devicePixelRatio();
    auto scale = [ratio](const QRect& r) {
      return QRect(static_cast<int>(r.x() * ratio), static_cast<int>(r.y() * ratio), static_cast<int>(r.width() * ratio),
                   static_cast<int>(r.height() * ratio));
    };
    info.bounds = toRect(scale(screen->geometry()));
    info.workArea = toRect(scale(screen->availableGeometry()));
    // Scaled like the areas: 96 logical DPI at a ratio of 1.5 gives 144.
    info.dpi = static_cast<uint32_t>(std::lround(screen->logicalDotsPerInch() * ratio));
    info.primary = screen == primary;
    list.push_back(info);
  }
  return list;
}

void setMonitorsForTesting(std::optional<std::vector<MonitorInfo>> list) {
  testMonitors = std::move(list);
  // Iterates over a copy, because a callback may create or destroy watches; the check against the
  // live set skips one that an earlier callback destroyed.
  const auto watches = liveWatches();
  for (auto* changed : watches)
    if (liveWatches().contains(changed)) (*changed)();
}

class MonitorWatch::Impl final : public QObject {
 public:
  explicit Impl(std::function<void()> changed) : changed_(std::move(changed)) {
    // The address of `changed_` is the key, so it must stay put until the destructor erases it;
    // the Impl lives on the heap and is not moved.
    liveWatches().insert(&changed_);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without an application there are no screen signals, but setMonitorsForTesting still reaches
    // this watch.
    if (!app) return;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      follow(screen);
      changed_();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { changed_(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { changed_(); });
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  }
  ~Impl() override { liveWatches().erase(&changed_); }

 private:
  void follow(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { changed_(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { changed_(); });
  }
  std::function<void()> changed_;
};

MonitorWatch::MonitorWatch(std::function<void()> changed) : impl_(std::make_unique<Impl>(std::move(changed))) {}
// Defaulted here, where Impl is complete, as unique_ptr needs for deleting it.
MonitorWatch::~MonitorWatch() = default;

MonitorHandle monitorFromPoint(Point point, MonitorFallback fallback) {
  auto list = monitors();
  for (size_t i = 0; i < list.size(); ++i)
    if (contains(list[i].bounds, point)) return MonitorHandle{static_cast<uint32_t>(i + 1)};
  switch (fallback) {
    case MonitorFallback::Primary: return primaryOf(list);
    case MonitorFallback::Nearest: return nearestTo(list, point);
    case MonitorFallback::None: break;
  }
  return {};
}

MonitorHandle monitorFromRect(const Rect& rect, MonitorFallback fallback) {
  auto list = monitors();
  MonitorHandle best;
  int64_t bestArea = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    auto area = overlap(list[i].bounds, rect);
    // Strictly more, so a tie keeps the earlier monitor and a touching edge, with area 0, selects
    // none.
    if (area > bestArea) bestArea = area, best = MonitorHandle{static_cast<uint32_t>(i + 1)};
  }
  if (best) return best;
  // An empty rectangle intersects nothing; it belongs to the monitor holding its corner.
  if (rect.width() <= 0 || rect.height() <= 0) {
    if (auto m = monitorFromPoint(Point{rect.left, rect.top}, MonitorFallback::None)) return m;
  }
  switch (fallback) {
    case MonitorFallback::Primary: return primaryOf(list);
    case MonitorFallback::Nearest: return nearestTo(list, Point{rect.left, rect.top});
    case MonitorFallback::None: break;
  }
  return {};
}

std::optional<MonitorInfo> monitorInfo(MonitorHandle monitor) {
  auto list = monitors();
  // Handles reach from 1 to the list's size; one kept from a longer list may now lie past the end.
  if (!monitor || monitor.value > list.size()) return std::nullopt;
  return list[monitor.value - 1];
}

}  // namespace tarnwick::platform::gui
