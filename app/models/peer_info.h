#pragma once
// The peer description of a session: version, user, host, platform, displays with their
// geometry and scale, the resolutions offered, features and platform additions.
#include <optional>
#include <string>
#include <vector>

#include "app/shell/change_notifier.h"
#include "app/shell/reactive.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;
  int originalWidth = -1;
  int originalHeight = -1;
  double scale = 1.0;

  // Geometry and the embedded cursor only; the original size and the scale take no part.
  bool operator==(const Display& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
  }
  // Its size is the original size times the scale (at least 1), rounded.
  bool isOriginalResolution() const;
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
  std::string toString() const { return "Resolution(" + std::to_string(width) + "," + std::to_string(height) + ")"; }
};

struct Features {
  bool privacyMode = false;
};

// A rectangle of the peer's coordinates, left/top to right/bottom.
struct Rect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The peer's displays; every set replaces and notifies (display equality leaves out the
// original size and the scale, which still matter to the views).
class DisplayList : public ChangeNotifier {
 public:
  const std::vector<Display>& get() const { return value_; }
  void set(std::vector<Display> value) {
    value_ = std::move(value);
    notifyListeners();
  }

 private:
  std::vector<Display> value_;
};

class PeerInfo : public ChangeNotifier {
 public:
  std::string version;
  std::string username;
  std::string hostname;
  std::string platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;  // -1: every display at once
  int primaryDisplay = -1;
  DisplayList displays;
  Features features;
  std::vector<Resolution> resolutions;
  base::Json platformAdditions = base::Json::object();
  Reactive<int> displaysCount{0};
  Reactive<bool> received{false};

  bool isWayland() const;
  bool isAmyuniIdd() const;
  bool isCorvexaIdd() const;
  std::vector<int> CorvexaVirtualDisplays() const;
  int amyuniVirtualDisplayCount() const;
  bool isInstalled() const;
  // The display's scale when above 1, else 1.
  double scaleOfDisplay(int display) const;
  // The display (by default the current one) when it is an index of the list; never for -1.
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::optional<Rect> getDisplayRect(int display) const;
  // Every display while all are shown, none for an invalid index, else the current one.
  std::vector<Display> getCurDisplays() const;
  // The current display, display 0 when all are shown or the index is out of range.
  std::optional<Display> tryGetDisplay() const;
  bool cursorEmbedded() const;
  bool isIndex(int display) const { return display >= 0 && display < static_cast<int>(displays.get().size()); }
};

}  // namespace tarnwick::app::models
