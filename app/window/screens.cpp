/*
 * Turns monitor descriptions into ScreenRect edges and places a session window on one of them.
 * getScreenRectList picks the source: the core's display text, or under Wayland the window
 * service, which a sub-window reaches by asking window 0. The text that screenListForSubWindows
 * writes is what getScreenListWayland reads back, so the two must agree on keys and number types.
 * Placement starts in setNewConnectWindowFrame, which hands a given screen to
 * tryMoveToScreenAndSetFullscreen or else restores a saved position.
 */
#include "app/window/screens.h"

#include <chrono>

#include "app/shell/ui_timers.h"
#include "app/window/window_core.h"
#include "app/window/window_position.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {
namespace {
using encodable_helpers::key;

// Adds the id of the window to act on; without a windowId this is 0, the main window.
engine::EncodableValue forOwnWindow(WindowContext& instance, engine::EncodableMap arguments = {}) {
  arguments[key("windowId")] = engine::EncodableValue(static_cast<int64_t>(instance.windowId.value_or(0)));
  return engine::EncodableValue(std::move(arguments));
}

// The envelope of a call to window 0; the question carries no data, so its argument is an empty
// text.
engine::EncodableValue askMain(const std::string& method) {
  engine::EncodableMap m;
  m[key("windowId")] = engine::EncodableValue(int64_t(0));
  m[key("method")] = engine::EncodableValue(method);
  m[key("arguments")] = engine::EncodableValue(std::string());
  return engine::EncodableValue(std::move(m));
}

// The casts cut fractions off toward zero, so a left of 30.7 is sent as 30.
engine::EncodableMap frameOf(double left, double top, double width, double height) {
  engine::EncodableMap m;
  m[key("left")] = engine::EncodableValue(static_cast<int64_t>(left));
  m[key("top")] = engine::EncodableValue(static_cast<int64_t>(top));
  m[key("width")] = engine::EncodableValue(static_cast<int64_t>(width));
  m[key("height")] = engine::EncodableValue(static_cast<int64_t>(height));
  return m;
}

}  // namespace

std::vector<ScreenRect> getScreenListNotWayland(const std::string& displays, std::string* log) {
  std::vector<ScreenRect> screens;
  if (displays.empty()) return screens;
  base::StrictJsonOptions options;
  options.requireObject = false;
  auto parsed = base::parseStrict(displays, options);
  // Returns a copy of the rectangles collected so far: a bad third display still leaves the first
  // two to the caller, with the reason in `log`.
  auto fail = [&](const std::string& why) {
    if (log) *log = "Failed to parse displays: " + why;
    return screens;
  };
  if (!parsed) return fail(parsed.error().message);
  if (!parsed->is_array()) return fail("not a list");
  for (const auto& d : *parsed) {
    if (!d.is_object()) return fail("a display is not an object");
    for (const char* k : {"x", "y", "w", "h"})
      if (!d.contains(k) || !d[k].is_number()) return fail(std::string("no number \"") + k + "\"");
    // Position and size become edges: x 1920, y 0, w 1280, h 720 gives left 1920, top 0, right
    // 3200, bottom 720.
    const double x = d["x"].get<double>(), y = d["y"].get<double>();
    screens.push_back({x, y, x + d["w"].get<double>(), y + d["h"].get<double>()});
  }
  return screens;
}

QCoro::Task<std::vector<ScreenRect>> getScreenListWayland(WindowContext& instance) {
  std::vector<ScreenRect> screens;
  // The main window has no windowId and reads the monitors itself; the call further down is for
  // sub-windows.
  if (!instance.windowId) {
    for (const auto& s : co_await readScreens(instance))
      screens.push_back({s.frame.left(), s.frame.top(), s.frame.left() + s.frame.width(), s.frame.top() + s.frame.height()});
    co_return screens;
  }
  const engine::MethodReply reply = co_await ChannelCall(instance.multiWindow(), "invoke", askMain("get_screen_list"));
  const std::string* text = reply.result.getIf<std::string>();
  // A failed call, a non-text answer or an empty text yields an empty list without a log line;
  // text that does not parse is logged.
  if (reply.kind != engine::MethodReply::Kind::Success || !text || text->empty()) co_return screens;
  base::StrictJsonOptions options;
  options.requireObject = false;
  auto parsed = base::parseStrict(*text, options);
  if (!parsed || !parsed->is_array()) {
    instance.log("Failed to parse screenList: " + (parsed ? std::string("not a list") : parsed.error().message));
    co_return screens;
  }
  for (const auto& entry : *parsed) {
    const bool ok = entry.is_object() && entry.contains("frame") && entry["frame"].is_object();
    // Starting from `ok` makes the loop's && stop before it indexes a frame that is absent or not
    // an object.
    bool numbers = ok;
    for (const char* k : {"l", "t", "r", "b"})
      numbers = numbers && entry["frame"].contains(k) && entry["frame"][k].is_number_float();
    if (!numbers) {
      instance.log("Failed to parse screenList: a frame is not four floating-point numbers");
      // The frames read before the bad one are still returned.
      co_return screens;
    }
    const auto& f = entry["frame"];
    screens.push_back({f["l"].get<double>(), f["t"].get<double>(), f["r"].get<double>(), f["b"].get<double>()});
  }
  co_return screens;
}

QCoro::Task<std::vector<ScreenRect>> getScreenRectList(WindowContext& instance) {
  WindowCore* core = instance.windowCore();
  // Without a core the window counts as not running under Wayland, and the empty display text then
  // gives an empty list with nothing logged.
  if (core && core->currentIsWayland()) co_return co_await getScreenListWayland(instance);
  std::string problem;
  std::vector<ScreenRect> screens = getScreenListNotWayland(core ? core->displays() : std::string(), &problem);
  if (!problem.empty()) instance.log(problem);
  co_return screens;
}

QCoro::Task<std::string> screenListForSubWindows(WindowContext& instance) {
  base::Json list = base::Json::array();
  for (const auto& s : co_await readScreens(instance)) {
    base::Json frame = base::Json::object();
    // The double casts keep whole coordinates floating-point in the JSON, 0.0 rather than 0;
    // getScreenListWayland refuses a frame that holds an integer.
    frame["l"] = double(s.frame.left());
    frame["t"] = double(s.frame.top());
    frame["r"] = double(s.frame.left() + s.frame.width());
    frame["b"] = double(s.frame.top() + s.frame.height());
    base::Json entry = base::Json::object();
    entry["frame"] = frame;
    list.push_back(entry);
  }
  co_return list.dump();
}

std::optional<ScreenRect> parseParamScreenRect(const base::Json& params) {
  if (!params.is_object() || !params.contains("screen_rect")) return std::nullopt;
  const base::Json& r = params["screen_rect"];
  if (!r.is_object()) return std::nullopt;
  // Whole numbers pass here, unlike in getScreenListWayland, so {"l": 0, "t": 0, "r": 1920, "b":
  // 1080} is accepted. One missing or non-numeric edge discards the whole rectangle.
  for (const char* k : {"l", "t", "r", "b"})
    if (!r.contains(k) || !r[k].is_number()) return std::nullopt;
  return ScreenRect{r["l"].get<double>(), r["t"].get<double>(), r["r"].get<double>(), r["b"].get<double>()};
}

void setNewConnectWindowFrame(WindowContext& instance, const std::string& peer, int tabsBefore,
                              std::optional<ScreenRect> screen, std::optional<int> display) {
  // A given screen wins even when the window already has tabs. The task is not awaited, so this
  // returns before the window is in full screen.
  if (screen) {
    tryMoveToScreenAndSetFullscreen(instance, screen);
    return;
  }
  // Only the first tab brings back a saved position, so later tabs leave the window where it is.
  // Kind and id must both be known to look the position up.
  if (tabsBefore > 0 || !instance.windowKind || !instance.windowId) return;
  instance.positions().restoreWindowPosition(*instance.windowKind, instance.windowId, peer, display);
}

QCoro::Task<void> tryMoveToScreenAndSetFullscreen(WindowContext& instance, std::optional<ScreenRect> screen) {
  if (!screen || !instance.windowId) co_return;
  // Taken before the first await, because the window can close during each one; `instance` may be
  // used again only after the token has been checked.
  const LifetimeToken alive = instance.aliveToken();
  const engine::MethodReply reply = co_await ChannelCall(instance.multiWindow(), "getFrame", forOwnWindow(instance));
  if (alive.expired()) co_return;
  // For a screen whose left and top are 1920 and 0, the window goes to 1950, 30 and reaches to
  // 2550, 430.
  const double left = screen->left + 30, top = screen->top + 30, width = 600, height = 400;
  if (const auto* frame = reply.result.getIf<engine::EncodableMap>(); frame && instance.stateGlobal().fullscreen.get()) {
    auto l = numberAt(*frame, "left"), t = numberAt(*frame, "top"), w = numberAt(*frame, "width"), h = numberAt(*frame, "height");
    if (l && t && w && h && *l <= left && *t <= top && *w >= width && *h >= height) co_return;
  }
  // The move is sent before full screen is turned on, and its reply is not awaited; the pause
  // gives it time to take effect.
  instance.multiWindow().invokeMethod("setFrame", forOwnWindow(instance, frameOf(left, top, width, height)));
  co_await instance.timers().delay(std::chrono::milliseconds(300));
  // The pause is a second chance for the window to close, so the earlier check does not cover this
  // use of `instance`.
  if (alive.expired()) co_return;
  instance.stateGlobal().setFullscreen(true);
}

}  // namespace tarnwick::app
