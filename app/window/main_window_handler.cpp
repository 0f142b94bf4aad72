/*
 * Answers what the other windows ask of the main window and starts the viewer's shutdown.
 * listenAsMainWindow builds a table from method name to handler, lays the caller's own entries
 * over it and installs it on the window context. Handlers whose reply needs a value that takes
 * time pass the reply object to a coroutine; the rest reply before they return. Show and hide
 * calls change the window manager's active set, the manager then runs the listener added here, and
 * an empty set begins the shutdown.
 */
#include "app/window/main_window_handler.h"

#include <memory>

#include <charconv>
#include <QWidget>
#include <optional>

#include "app/shell/shell_context.h"
#include "app/shell/refresh_wrapper.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/window/screens.h"
#include "app/window/window_calls.h"
#include "app/window/window_position.h"
#include "app/native/rd_platform_channel.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {
namespace {
using encodable_helpers::key;

// The whole text must be a decimal int. from_chars stops at the first foreign character, so "12a"
// leaves end short of the text and gives nullopt, as do empty text, a leading space and a value
// beyond int's range.
std::optional<int> parseInt(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Inverse of windowTypeName over the listed types. A name outside them gives nullopt, while the
// name of WindowType::unknown is a match; moveTabToNewWindow then turns that type away.
std::optional<WindowType> windowTypeNamed(const std::string& name) {
  for (WindowType t : {WindowType::main, WindowType::remoteDesktop, WindowType::fileTransfer, WindowType::viewCamera,
                       WindowType::portForward, WindowType::terminal, WindowType::unknown})
    if (windowTypeName(t) == name) return t;
  return std::nullopt;
}

std::string activeSetText(const std::vector<int>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "}";
}

// Reads the options leniently: a missing key or a value of another type counts as not given, so
// flags become false and optionals stay empty instead of the request being refused.
ConnectOptions connectOptionsOf(const base::Json& j) {
  auto flag = [&j](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
  ConnectOptions o;
  o.forceRelay = flag("forceRelay");
  o.isFileTransfer = flag("isFileTransfer");
  o.isViewCamera = flag("isViewCamera");
  o.isTerminal = flag("isTerminal");
  o.isTcpTunneling = flag("isTcpTunneling");
  o.isRDP = flag("isRDP");
  if (j.contains("password") && j["password"].is_string()) o.password = j["password"].get<std::string>();
  if (j.contains("connToken") && j["connToken"].is_string()) o.connToken = j["connToken"].get<std::string>();
  if (j.contains("isSharedPassword") && j["isSharedPassword"].is_boolean()) o.isSharedPassword = j["isSharedPassword"].get<bool>();
  return o;
}

QCoro::Task<void> answerScreenList(WindowContext& instance, std::shared_ptr<engine::MethodResult> result) {
  result->success(engine::EncodableValue(co_await screenListForSubWindows(instance)));
}

// The reply is one text holding a JSON array of texts, the form that
// getOtherRemoteWindowCoordsFromMain parses on the asking side.
QCoro::Task<void> answerCoords(WindowContext& instance, int id, std::shared_ptr<engine::MethodResult> result) {
  const std::vector<std::string> coords = co_await instance.windowManager().getOtherRemoteWindowCoords(id);
  result->success(engine::EncodableValue(base::Json(coords).dump()));
}

// The request is taken by value so that it lives across the wait. Missing or non-integer numbers
// fall back to window 0, display 0, one display and remote desktop; without a peer id nothing
// opens.
QCoro::Task<void> openMonitor(WindowContext& instance, base::Json request) {
  auto number = [&request](const char* k, int otherwise) {
    return request.contains(k) && request[k].is_number_integer() ? request[k].get<int>() : otherwise;
  };
  const std::string peer = request.contains("peer_id") && request["peer_id"].is_string() ? request["peer_id"].get<std::string>() : "";
  if (peer.empty()) co_return;
  co_await instance.windowManager().openMonitorSession(number("window_id", 0), peer, number("display", 0),
                                                       number("display_count", 1), parseParamScreenRect(request),
                                                       number("window_type", windowTypeIndex(WindowType::remoteDesktop)));
}

// Reads one offset from a map or from JSON text. nullopt means absent or not an integer, which
// keeps it apart from a real offset of 0.
std::optional<int32_t> offsetOf(const engine::EncodableValue& value, const char* name) {
  if (const auto* map = value.getIf<engine::EncodableMap>()) {
    auto it = map->find(key(name));
    if (it == map->end()) return std::nullopt;
    if (const auto* v = it->second.getIf<int64_t>()) return static_cast<int32_t>(*v);
    if (const auto* v = it->second.getIf<int32_t>()) return *v;
    return std::nullopt;
  }
  auto parsed = base::parseStrict(textOf(value));
  if (!parsed || !parsed->contains(name) || !(*parsed)[name].is_number_integer()) return std::nullopt;
  return (*parsed)[name].get<int32_t>();
}

// Moves the local pointer through the runner's host channel; false when it could not.
QCoro::Task<void> bump(RdPlatformChannel& host, engine::EncodableValue value, std::shared_ptr<engine::MethodResult> result) {
  // Both offsets are needed before the pointer is moved. With one missing the reply is still sent,
  // as false, so the caller is not left waiting.
  const auto dx = offsetOf(value, "dx"), dy = offsetOf(value, "dy");
  bool moved = false;
  if (dx && dy) moved = co_await host.bumpMouse(*dx, *dy);
  result->success(engine::EncodableValue(moved));
}

// No window shown any more: the sub-windows close and the viewer ends.
QCoro::Task<void> onActiveWindowChanged(WindowContext& instance) {
  CorvexaMultiWindowManager& manager = instance.windowManager();
  instance.log("[MultiWindowHandler] active window changed: " + activeSetText(manager.activeWindows()));
  if (!manager.activeWindows().empty()) co_return;
  // The window can be torn down while the sub-windows close and the frames are saved.
  const LifetimeToken alive = instance.aliveToken();
  // closeWindows takes ids out of the active set without notifying, so this wait does not call the
  // listener again for the windows it closes.
  co_await guarded(alive, manager.closeAllSubWindows());
  // The frames saved while closing would otherwise wait for a debouncer that never fires.
  co_await guarded(alive, instance.positions().flushPending());
  instance.log("Start closing Corvexa...");
  // Close prevention has to come off first, or the close call that follows would be held back.
  instance.callOwnWindow("setPreventClose", {{key("preventClose"), engine::EncodableValue(false)}});
  instance.callOwnWindow("close");
}

}  // namespace

WindowContext::WindowCalls mainWindowCalls(WindowContext& instance) {
  using engine::EncodableValue;
  using Result = std::unique_ptr<engine::MethodResult>;
  auto host = std::make_shared<RdPlatformChannel>(instance.host().messenger());
  WindowContext* window = &instance;
  // Most calls are answered with nothing once they ran; each is written to the debug output.
  auto then = [window](std::function<void(const std::string& argument)> run) -> WindowContext::WindowCall {
    return [window, run](const EncodableValue& value, int, Result result) {
      window->log("[Main] window event received");
      run(textOf(value));
      result->success();
    };
  };
  WindowContext::WindowCalls calls;
  auto& on = calls.byMethod;
  on["main_window_on_top"] = then([window](const std::string&) { window->windowManager().windowOnTop(std::nullopt); });
  on["refresh_current_user"] = then([window](const std::string&) {
    if (window->refreshCurrentUser) window->refreshCurrentUser();
  });
  on["get_screen_list"] = [window](const EncodableValue&, int, Result result) {
    window->log("[Main] window event received");
    answerScreenList(*window, std::shared_ptr<engine::MethodResult>(std::move(result)));
  };
  on["rebuild"] = then([window](const std::string&) {
    if (ShellContext* shell = window->shell()) reloadCurrentWindow(*shell);
  });
  for (const char* method : {"show", "hide"}) {
    const bool show = std::string_view(method) == "show";
    on[method] = [window, show](const EncodableValue& value, int, Result result) {
      window->log("[Main] window event received");
      const std::optional<int> id = idArgument(value);
      if (!id) return result->error("BAD_ARGS", "no window id");
      if (show) window->windowManager().registerActiveWindow(*id);
      else window->windowManager().unregisterActiveWindow(*id);
      result->success();
    };
  }
  on["connect"] = [window](const EncodableValue& value, int, Result result) {
    window->log("[Main] window event received");
    auto parsed = base::parseStrict(textOf(value));
    if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_string()) return result->error("BAD_ARGS", "no peer id");
    // Started, not awaited: success tells the caller that the request was well formed, and a
    // failure to connect does not travel back on this reply.
    connectMainDesktop(*window, (*parsed)["id"].get<std::string>(), connectOptionsOf(*parsed));
    result->success();
  };
  // Not written out: the pointer moves many times a second.
  on["bump_mouse"] = [host](const EncodableValue& value, int, Result result) {
    bump(*host, value, std::shared_ptr<engine::MethodResult>(std::move(result)));
  };
  on["move_tab_to_new_window"] = then([window](const std::string& argument) {
    // Splits "window,peer,session,type" at the commas. For "5,abc,s1,x" from goes 0, 2, 6, 9, and
    // the tail after the last comma becomes the fourth field. The size bound ends the loop at 8
    // fields, leaving the remainder in a ninth.
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma; (comma = argument.find(',', from)) != std::string::npos && fields.size() < 8; from = comma + 1)
      fields.push_back(argument.substr(from, comma - from));
    fields.push_back(argument.substr(from));
    const std::optional<int> id = fields.size() > 0 ? parseInt(fields[0]) : std::nullopt;
    if (!id) window->log("Invalid window id");
    const std::optional<WindowType> type = fields.size() > 3 ? windowTypeNamed(fields[3]) : std::nullopt;
    if (!type) window->log("Invalid window type");
    // A type is found only with four or more fields, so fields[1] and fields[2] exist here. A bad
    // id or type moves nothing, yet the caller still gets the plain success reply.
    if (id && type) window->windowManager().moveTabToNewWindow(*id, fields[1], fields[2], *type);
  });
  on["open_monitor_session"] = then([window](const std::string& argument) {
    auto parsed = base::parseStrict(argument);
    if (parsed) openMonitor(*window, std::move(*parsed));
  });
  on["remote_window_coords"] = [window](const EncodableValue& value, int, Result result) {
    window->log("[Main] window event received");
    // The argument is the asking window's id as plain text, so that the manager can leave that
    // window out. Anything else gets a reply with no value.
    if (const std::optional<int> id = parseInt(textOf(value))) {
      answerCoords(*window, *id, std::shared_ptr<engine::MethodResult>(std::move(result)));
      return;
    }
    result->success();
  };
  // A method without an entry is logged and answered with an empty success, not an error.
  calls.otherwise = [nothing = then([](const std::string&) {})](const std::string&, const EncodableValue& value, int from,
                                                               Result result) { nothing(value, from, std::move(result)); };
  return calls;
}

void listenAsMainWindow(WindowContext& instance, WindowContext::WindowCalls productCalls) {
  // The listener hands its task back, so the manager waits for the whole shutdown before it runs
  // the next listener.
  instance.windowManager().activityListeners.push_back([&instance]() { return onActiveWindowChanged(instance); });
  WindowContext::WindowCalls calls = mainWindowCalls(instance);
  // The product's own calls come first where both answer a method.
  for (auto& [method, call] : productCalls.byMethod) calls.byMethod.insert_or_assign(method, std::move(call));
  instance.setWindowCalls(std::move(calls));
}

}  // namespace tarnwick::app
