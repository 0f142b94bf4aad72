/*
 * Builds window titles and tab labels from the app name, the window's kind and what the core
 * stores about a peer. Titles of session windows are put together from a tab label and the app
 * name, and the technician app takes its own branch in both steps. Each missing piece (no shell,
 * no core, no record) has a fallback, so a label can be asked for before the window is bound.
 */
#include "app/shell/consts.h"
#include "app/window/window_names.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "app/shell/shell_context.h"
#include "app/window/window_core.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {
namespace {


// Empty until the shell exists, so an unbound window takes the branches of the ordinary app.
std::string appNameOf(WindowContext& instance) { return instance.shell() ? instance.shell()->appName() : std::string(); }

}  // namespace

std::string displayAppName(const std::string& appName) { return appName == kTechnicianAppName ? std::string("Tarnwick Viewer") : appName; }

std::string getWindowName(WindowContext& instance, std::optional<WindowType> overrideType) {
  const std::string name = displayAppName(appNameOf(instance));
  // The override wins over the window's own kind; a window without a kind counts as main and gets
  // the bare app name.
  const WindowType type = overrideType ? *overrideType : instance.windowKind.value_or(WindowType::main);
  switch (type) {
    case WindowType::fileTransfer: return "File Transfer - " + name;
    case WindowType::viewCamera: return "View Camera - " + name;
    case WindowType::portForward: return "Port Forward - " + name;
    case WindowType::remoteDesktop: return "Remote Desktop - " + name;
    default: return name;
  }
}

std::string getWindowNameWithId(WindowContext& instance, const std::string& peer, std::optional<WindowType> overrideType) {
  if (appNameOf(instance) == kTechnicianAppName) return getDesktopTabLabel(instance, peer, "") + " - Tarnwick Viewer";
  return tablabelGetter(instance, peer) + " - " + getWindowName(instance, overrideType);
}

int monitorOfKey(const std::string& key) {
  // The character before the name must be "?" or "&" and the digits must run to "&" or the end, so
  // "id?tarnwick-monitor=2" gives 2 while "id?tarnwick-monitor=2x" gives -1.
  static const std::regex kMonitor("[?&]tarnwick-monitor=(\\d+)(?:&|$)");
  std::smatch match;
  if (!std::regex_search(key, match, kMonitor)) return -1;
  const std::string digits = match[1].str();
  // Nine digits reach 999999999 at most, which fits an int; std::stoi would throw on a longer
  // number beyond the int range.
  if (digits.size() > 9) return -1;  // no display has such a number
  return std::stoi(digits);
}

std::string getDesktopTabLabel(WindowContext& instance, const std::string& key, const std::string& fallback) {
  WindowCore* core = instance.windowCore();
  if (appNameOf(instance) == kTechnicianAppName) {
    const std::string peer = key.substr(0, key.find('?'));
    std::string name = core ? core->peerOption(peer, "tarnwick-name") : std::string();
    if (name.empty()) name = fallback.empty() ? std::string("Remote computer") : fallback;
    // The display the session shows wins over the key's. The number is compared only once
    // it is known to be there: the optimiser may test a number before the flag beside it,
    // and an empty optional's number is undefined.
    std::optional<int> current;
    if (instance.currentDisplayOf) current = instance.currentDisplayOf(key);
    const int display = current.has_value() ? *current : monitorOfKey(key);
    // Displays count from 0 and people from 1: display 1 shows as "Monitor 2". The -1 of a key
    // without a monitor adds no suffix.
    if (display >= 0) return name + " · Monitor " + std::to_string(display + 1);
    return name;
  }
  // A peer string shows only its part before "?": the rest may carry a launch link's secrets.
  std::string label = fallback.empty() ? key.substr(0, key.find('?')) : fallback;
  if (!core) return label;
  const std::string record = core->peerRecord(key);
  if (record.empty()) return label;
  auto parsed = base::parseStrict(record);
  if (!parsed) {
    instance.log("Failed to get hostname:" + parsed.error().message);
    return label;
  }
  const base::Json& j = *parsed;
  if (!j.contains("info") || !j["info"].is_object()) return label;
  const base::Json& info = j["info"];
  if (!info.contains("hostname") || !info["hostname"].is_string()) return label;
  const std::string host = info["hostname"].get<std::string>();
  // The host is added only when the label doesn't contain it already, ignoring case: "Office" with
  // host "srv-07" becomes "Office@srv-07", while "SRV-07 desk" stays as it is.
  if (!host.empty() && base::asciiLower(label).find(base::asciiLower(host)) == std::string::npos) label += "@" + host;
  return label;
}

std::string tablabelGetter(WindowContext& instance, const std::string& key) {
  WindowCore* core = instance.windowCore();
  // A peer without an alias passes an empty fallback, which makes the label start from the key's
  // part before "?".
  return getDesktopTabLabel(instance, key, core ? core->peerOption(key, "alias") : std::string());
}

}  // namespace tarnwick::app
