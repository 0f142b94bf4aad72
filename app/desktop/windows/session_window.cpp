#include "app/desktop/windows/session_window.h"

#include <functional>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/shell_context.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/links.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "app/desktop/windows/screens.h"
#include "app/desktop/windows/window_names.h"
#include "app/desktop/windows/window_position.h"
#include "app/models/state_global.h"
#include "app/ui_instance.h"
#include "engine/plugins/multi_window.h"

namespace tarnwick::app {
namespace {

engine::EncodableValue key(const char* k) { return engine::EncodableValue(k); }

DesktopTabType stripTypeOf(WindowType type) {
  switch (type) {
    case WindowType::fileTransfer: return DesktopTabType::fileTransfer;
    case WindowType::viewCamera: return DesktopTabType::viewCamera;
    case WindowType::portForward: return DesktopTabType::portForward;
    case WindowType::terminal: return DesktopTabType::terminal;
    default: return DesktopTabType::remoteScreen;
  }
}

const char* newMethodOf(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop: return "new_remote_desktop";
    case WindowType::fileTransfer: return "new_file_transfer";
    case WindowType::viewCamera: return "new_view_camera";
    case WindowType::portForward: return "new_port_forward";
    default: return "";
  }
}

// The page of one peer until the session pages exist.
QWidget* sessionPage(const std::string& peer) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromStdString("session:" + peer));
  auto* column = new QVBoxLayout(page);
  auto* label = new QLabel(QString::fromStdString(peer), page);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color: #C0C0C0;");
  column->addWidget(label);
  return page;
}

void addPeerTab(UiInstance& instance, DesktopTabController& controller, const std::string& peer) {
  if (peer.empty()) return;
  instance.log("[ui] session window " + std::to_string(instance.windowId.value_or(0)) + ": tab " + peer);
  TabInfo tab;
  tab.key = peer;
  tab.label = peer;
  tab.page = sessionPage(peer);
  controller.add(std::move(tab));
}

// A text argument as sent; empty for anything else.
std::string textOf(const engine::EncodableValue& argument) {
  const std::string* text = argument.getIf<std::string>();
  return text ? *text : std::string();
}

// The window id that "hide" and "show" name: a map with an integer "id" as the sub-windows
// send it, or the same as JSON text.
std::optional<int> idArgument(const engine::EncodableValue& argument) {
  if (const auto* map = argument.getIf<engine::EncodableMap>()) {
    auto it = map->find(key("id"));
    if (it == map->end()) return std::nullopt;
    if (const auto* id = it->second.getIf<int64_t>()) return static_cast<int>(*id);
    if (const auto* id = it->second.getIf<int32_t>()) return *id;
    return std::nullopt;
  }
  auto parsed = base::parseStrict(textOf(argument));
  if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_number_integer()) return std::nullopt;
  return (*parsed)["id"].get<int>();
}

using CallHandler = std::function<void(const std::string&, const engine::EncodableValue&, std::unique_ptr<engine::MethodResult>)>;

// Hands the calls other windows make to this one to `handler`.
void onWindowCalls(UiInstance& instance, CallHandler handler) {
  instance.setWindowCallHandler([handler = std::move(handler)](const std::string& method, const engine::EncodableValue& argument,
                                                               int, std::unique_ptr<engine::MethodResult> result) {
    handler(method, argument, std::move(result));
  });
}

}  // namespace

void buildSessionWindow(UiInstance& instance, const EntryDecision& decision) {
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  DesktopTabController& controller = instance.makeTabController(stripTypeOf(decision.windowType));
  DesktopTab::Options options;
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return tablabelGetter(instance, key); };
  // The window's close clears its tabs; the window hides and is reused later.
  options.onWindowCloseButton = [&controller](std::function<void(bool)> answer) {
    controller.clear();
    answer(true);
  };
  layout->addWidget(new DesktopTab(instance, controller, std::move(options), root));
  if (const auto peer = decision.start.find("id"); peer != decision.start.end() && peer->is_string()) {
    addPeerTab(instance, controller, peer->get<std::string>());
    setNewConnectWindowFrame(instance, peer->get<std::string>(), 0, parseParamScreenRect(decision.start));
  }

  const std::string newMethod = newMethodOf(decision.windowType);
  onWindowCalls(instance, [&instance, &controller, newMethod](const std::string& method, const engine::EncodableValue& value,
                                                              std::unique_ptr<engine::MethodResult> result) {
    const std::string argument = textOf(value);
    if (!newMethod.empty() && method == newMethod) {
      auto start = base::parseStrict(argument);
      if (!start || !start->is_object() || !start->contains("id") || !(*start)["id"].is_string()) {
        result->error("BAD_ARGS", "the start arguments name no peer");
        return;
      }
      const int before = controller.length();
      const std::string peer = (*start)["id"].get<std::string>();
      addPeerTab(instance, controller, peer);
      setNewConnectWindowFrame(instance, peer, before, parseParamScreenRect(*start));
      instance.callOwnWindow("show");
      instance.callOwnWindow("focus");
      result->success();
    } else if (method == "active_session") {
      const bool found = controller.jumpToByKey(argument);
      if (found) {
        instance.callOwnWindow("show");
        instance.callOwnWindow("focus");
      }
      result->success(engine::EncodableValue(found));
    } else if (method == "get_remote_list") {
      std::string keys;
      for (const auto& tab : controller.state().tabs) keys += (keys.empty() ? "" : ",") + tab.key;
      result->success(engine::EncodableValue(keys));
    } else if (method == "rebuild") {
      if (QWidget* root = instance.host().rootWidget()) root->update();
      result->success();
    } else if (method == "set_fullscreen") {
      instance.stateGlobal().setFullscreen(argument == "true");
      result->success();
    } else {
      result->notImplemented();
    }
  });
}

void listenAsMainWindow(UiInstance& instance) {
  CorvexaMultiWindowManager& manager = instance.windowManager();
  // No window shown any more: the sub-windows close and the viewer ends.
  manager.activityListeners.push_back([&instance]() -> QCoro::Task<void> {
    CorvexaMultiWindowManager& m = instance.windowManager();
    if (!m.activeWindows().empty()) co_return;
    co_await m.closeAllSubWindows();
    // The frames saved while closing would otherwise wait for a debouncer that never fires.
    co_await instance.positions().flushPending();
    instance.callOwnWindow("setPreventClose", {{key("preventClose"), engine::EncodableValue(false)}});
    instance.callOwnWindow("close");
  });
  onWindowCalls(instance, [&instance](const std::string& method, const engine::EncodableValue& value,
                                      std::unique_ptr<engine::MethodResult> result) {
    CorvexaMultiWindowManager& manager = instance.windowManager();
    const std::string argument = textOf(value);
    if (method == "hide" || method == "show") {
      const std::optional<int> given = idArgument(value);
      if (!given) {
        result->error("BAD_ARGS", "no window id");
        return;
      }
      const int id = *given;
      if (method == "hide") manager.unregisterActiveWindow(id);
      else manager.registerActiveWindow(id);
      result->success();
    } else if (method == "get_screen_list") {
      auto answer = [](UiInstance& ui, std::shared_ptr<engine::MethodResult> reply) -> QCoro::Task<void> {
        reply->success(engine::EncodableValue(co_await screenListForSubWindows(ui)));
      };
      answer(instance, std::shared_ptr<engine::MethodResult>(std::move(result)));
    } else if (method == "main_window_on_top") {
      manager.windowOnTop(std::nullopt);
      result->success();
    } else if (method == "connect") {
      auto parsed = base::parseStrict(argument);
      if (!parsed || !parsed->is_object() || !parsed->contains("id") || !(*parsed)["id"].is_string()) {
        result->error("BAD_ARGS", "no peer id");
        return;
      }
      const base::Json& j = *parsed;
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
      connectMainDesktop(instance, j["id"].get<std::string>(), o);
      result->success();
    } else {
      result->notImplemented();
    }
  });
}

}  // namespace tarnwick::app
