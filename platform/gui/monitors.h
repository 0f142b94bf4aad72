#pragma once
// Monitors with their work areas and per-monitor DPI.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/geometry.h"

namespace tarnwick::platform::gui {

struct MonitorHandle {
  uint32_t value = 0;  // 1-based index into the monitor list; 0 is none
  explicit operator bool() const { return value != 0; }
};

struct MonitorInfo {
  Rect bounds;
  Rect workArea;
  uint32_t dpi = 96;
  bool primary = false;
};

enum class MonitorFallback { None, Primary, Nearest };

MonitorHandle monitorFromPoint(Point point, MonitorFallback fallback);
MonitorHandle monitorFromRect(const Rect& rect, MonitorFallback fallback);
std::optional<MonitorInfo> monitorInfo(MonitorHandle monitor);

// The monitors as the desktop reports them (Qt screens), or the test's list.
std::vector<MonitorInfo> monitors();
// Replaces the desktop's monitors; an empty optional restores them. Live watches
// are told.
void setMonitorsForTesting(std::optional<std::vector<MonitorInfo>> list);

// Calls `changed` on the UI thread whenever a monitor comes, goes or changes its
// area, for as long as the watch lives.
class MonitorWatch {
 public:
  explicit MonitorWatch(std::function<void()> changed);
  ~MonitorWatch();
  MonitorWatch(const MonitorWatch&) = delete;
  MonitorWatch& operator=(const MonitorWatch&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::platform::gui
