/*
 * Turns an argument list into an EntryDecision without touching a window or the core. A first
 * argument of "multi_window" leads to the sub-window path, which checks the id, then the start
 * object, then its type, and stops at the first failure with a problem text. Other lists always
 * yield a window kind, with main as the fallback. Both paths keep the full arguments in bootArgs.
 */
#include "app/entry/entry_dispatch.h"

#include <algorithm>
#include <charconv>

namespace tarnwick::app {

namespace {

// The default doubles as the rejection: dispatchSubWindow treats none as "not a session window".
DesktopType processKindOf(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop: return DesktopType::remote;
    case WindowType::fileTransfer: return DesktopType::fileTransfer;
    case WindowType::viewCamera: return DesktopType::viewCamera;
    case WindowType::portForward: return DesktopType::portForward;
    case WindowType::terminal: return DesktopType::terminal;
    default: return DesktopType::none;
  }
}

// The whole text must be one int: "12" gives 12, while "12a", "+3", an empty text or an
// overflowing number give nullopt.
std::optional<int> parseWindowId(const std::string& text) {
  int id = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, id);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  return id;
}

EntryDecision dispatchSubWindow(const std::vector<std::string>& arguments) {
  EntryDecision d;
  // Early failures return with this kind; only a recognised type replaces it.
  d.kind = EntryKind::nothing;
  d.windowId = arguments.size() > 1 ? parseWindowId(arguments[1]) : std::nullopt;
  if (!d.windowId) {
    d.problem = "the window id is not a number";
    return d;
  }
  const std::string text = arguments.size() > 2 ? arguments[2] : std::string();
  if (!text.empty()) {
    auto parsed = base::parseStrict(text);
    if (!parsed || !parsed->is_object()) {
      d.problem = "the start arguments are not a JSON object";
      return d;
    }
    d.start = std::move(*parsed);
  }
  const auto type = d.start.find("type");
  // A text type is tested first and returns before the numeric path, so this kind gets no windowId
  // in its start object.
  if (type != d.start.end() && type->is_string() && *type == "tarnwick-manage-users") {
    d.kind = EntryKind::manageUsers;
    const auto dark = d.start.find("dark");
    d.dark = dark != d.start.end() && dark->is_boolean() && dark->get<bool>();
    return d;
  }
  // A missing type, or one that is not an integer such as 2.0, stays -1.
  long long number = -1;
  if (type != d.start.end() && type->is_number_integer()) number = type->get<long long>();
  // The id from the arguments replaces any the start object carried.
  d.start["windowId"] = *d.windowId;
  d.windowType = windowTypeFromInt(number);
  d.processKind = processKindOf(d.windowType);
  if (d.processKind == DesktopType::none) {
    d.problem = "the start arguments name no session window";
    return d;
  }
  d.kind = EntryKind::multiWindow;
  d.appType = appTypeOf(d.windowType);
  return d;
}

}  // namespace

EntryDecision dispatchEntry(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments[0] == "multi_window") {
    EntryDecision d = dispatchSubWindow(arguments);
    d.bootArgs = arguments;
    return d;
  }
  EntryDecision d;
  d.bootArgs = arguments;
  // "--cm" counts only in first place, "--install" anywhere: {"x", "--install"} installs, {"x",
  // "--cm"} opens the main window.
  if (!arguments.empty() && arguments[0] == "--cm") {
    d.kind = EntryKind::connectionManager;
    d.processKind = DesktopType::cm;
    d.appType = "cm";
  } else if (std::find(arguments.begin(), arguments.end(), "--install") != arguments.end()) {
    d.kind = EntryKind::install;
    d.appType = "main";
  } else {
    d.kind = EntryKind::main;
    d.processKind = DesktopType::main;
    d.appType = "main";
  }
  return d;
}

}  // namespace tarnwick::app
