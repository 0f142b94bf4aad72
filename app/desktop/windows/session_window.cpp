#include "app/desktop/windows/session_window.h"

#include <functional>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/shell_context.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/links.h"
#include "app/desktop/windows/multi_window_manager.h"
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

void addPeerTab(DesktopTabController& controller, const std::string& peer) {
  if (peer.empty()) return;
  TabInfo tab;
  tab.key = peer;
  tab.label = peer;
  tab.page = sessionPage(peer);
  controller.add(std::move(tab));
}

std::string textArgument(const engine::EncodableMap& call) {
  auto it = call.find(key("arguments"));
  if (it == call.end()) return {};
  const std::string* text = it->second.getIf<std::string>();
  return text ? *text : std::string();
}

std::string methodOf(const engine::EncodableMap& call) {
  auto it = call.find(key("method"));
  const std::string* text = it == call.end() ? nullptr : it->second.getIf<std::string>();
  return text ? *text : std::string();
}

// Hands the calls other windows make to this one to `handler` as their method and text
// argument; anything else on the channel is not ours.
void onWindowCalls(UiInstance& instance,
                   std::function<void(const std::string&, const std::string&, std::unique_ptr<engine::MethodResult>)> handler) {
  instance.multiWindow().setMethodCallHandler(
      [handler = std::move(handler)](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        const auto* map = call.arguments.getIf<engine::EncodableMap>();
        if (call.method != engine::plugins::kWindowCallMethod || !map) {
          result->notImplemented();
          return;
        }
        handler(methodOf(*map), textArgument(*map), std::move(result));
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
  // Closing hides the window and tells the main window; the window is reused later.
  options.onWindowCloseButton = [&instance, &controller](std::function<void(bool)> answer) {
    controller.clear();
    instance.callOwnWindow("hide");
    base::Json id = {{"id", instance.windowId.value_or(0)}};
    engine::EncodableMap call{{key("windowId"), engine::EncodableValue(int64_t(0))},
                              {key("method"), engine::EncodableValue("hide")},
                              {key("arguments"), engine::EncodableValue(base::dumpCompact(id))}};
    instance.multiWindow().invokeMethod("invoke", engine::EncodableValue(std::move(call)));
    answer(false);
  };
  layout->addWidget(new DesktopTab(instance, controller, std::move(options), root));
  if (const auto peer = decision.start.find("id"); peer != decision.start.end() && peer->is_string())
    addPeerTab(controller, peer->get<std::string>());

  const std::string newMethod = newMethodOf(decision.windowType);
  onWindowCalls(instance, [&instance, &controller, newMethod](const std::string& method, const std::string& argument,
                                                              std::unique_ptr<engine::MethodResult> result) {
    if (!newMethod.empty() && method == newMethod) {
      auto start = base::parseStrict(argument);
      if (!start || !start->is_object() || !start->contains("id") || !(*start)["id"].is_string()) {
        result->error("BAD_ARGS", "the start arguments name no peer");
        return;
      }
      addPeerTab(controller, (*start)["id"].get<std::string>());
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
      instance.callOwnWindow("setFullScreen", {{key("isFullScreen"), engine::EncodableValue(argument == "Y")}});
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
    instance.callOwnWindow("setPreventClose", {{key("preventClose"), engine::EncodableValue(false)}});
    instance.callOwnWindow("close");
  });
  onWindowCalls(instance, [&instance](const std::string& method, const std::string& argument,
                                      std::unique_ptr<engine::MethodResult> result) {
    CorvexaMultiWindowManager& manager = instance.windowManager();
    if (method == "hide" || method == "show") {
      auto parsed = base::parseStrict(argument);
      if (!parsed || !parsed->is_object() || !parsed->contains("id") || !(*parsed)["id"].is_number_integer()) {
        result->error("BAD_ARGS", "no window id");
        return;
      }
      const int id = (*parsed)["id"].get<int>();
      if (method == "hide") manager.unregisterActiveWindow(id);
      else manager.registerActiveWindow(id);
      result->success();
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
