/*
 * Answers questions about a peer from its display list, its current display index and the JSON of
 * platform additions, without changing any of them. The text, list and count readers treat a
 * missing key or a value of another type as no match, an empty list or zero. The display lookups
 * check an index against the list before using it. An index of -1 means all displays and is
 * outside the list, so each lookup settles for itself what it returns then.
 */
#include "app/models/peer_info.h"
#include "app/models/model_helpers.h"

#include <cmath>

namespace tarnwick::app::models {

// A scale below 1 counts as 1. An original 1280x720 at scale 1.5 matches a current size of
// 1920x1080.
bool Display::isOriginalResolution() const {
  const double s = scale > 1 ? scale : 1;
  return width == static_cast<int>(std::lround(originalWidth * s)) && height == static_cast<int>(std::lround(originalHeight * s));
}

namespace {
using model_helpers::isTrue;
bool textIs(const base::Json& additions, const char* key, const char* value) {
  const auto it = additions.find(key);
  return it != additions.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}
}  // namespace

bool PeerInfo::isWayland() const { return isTrue(platformAdditions, "is_wayland"); }
bool PeerInfo::isAmyuniIdd() const { return textIs(platformAdditions, "idd_impl", "amyuni_idd"); }
bool PeerInfo::isCorvexaIdd() const { return textIs(platformAdditions, "idd_impl", "corvexa_idd"); }

std::vector<int> PeerInfo::CorvexaVirtualDisplays() const {
  std::vector<int> out;
  const auto it = platformAdditions.find("corvexa_virtual_displays");
  if (it == platformAdditions.end() || !it->is_array()) return out;
  // Elements that are not integers are skipped and the rest keep their order: [1, "a", 3] gives 1
  // and 3.
  for (const auto& v : *it)
    if (v.is_number_integer()) out.push_back(v.get<int>());
  return out;
}

int PeerInfo::amyuniVirtualDisplayCount() const {
  const auto it = platformAdditions.find("amyuni_virtual_displays");
  return it != platformAdditions.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The addition is consulted for Windows alone; a peer of another platform counts as installed.
bool PeerInfo::isInstalled() const { return platform != "Windows" || isTrue(platformAdditions, "is_installed"); }

double PeerInfo::scaleOfDisplay(int display) const {
  if (!isIndex(display)) return 1.0;
  const double s = displays.get()[static_cast<size_t>(display)].scale;
  return s > 1 ? s : 1.0;
}

// Without an argument the current display is used, so the result is empty while that is -1.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int d = display.value_or(currentDisplay);
  if (displays.get().empty() || !isIndex(d)) return std::nullopt;
  return displays.get()[static_cast<size_t>(d)];
}

std::optional<Rect> PeerInfo::getDisplayRect(int display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  // The size is added to the origin unscaled: x 1920 and width 1280 give a right edge of 3200.
  return Rect{d->x, d->y, d->x + d->width, d->y + d->height};
}

std::vector<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == -1) return displays.get();
  if (!isIndex(currentDisplay)) return {};
  return {displays.get()[static_cast<size_t>(currentDisplay)]};
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  if (displays.get().empty()) return std::nullopt;
  // Falls back to display 0, where getCurDisplays returns nothing for an index outside the list.
  if (currentDisplay == -1 || !isIndex(currentDisplay)) return displays.get()[0];
  return displays.get()[static_cast<size_t>(currentDisplay)];
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

}  // namespace tarnwick::app::models
