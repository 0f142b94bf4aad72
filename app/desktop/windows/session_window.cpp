#include "app/desktop/windows/session_window.h"

#include <functional>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/shell_context.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/close_confirm_dialog.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/window_calls.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "app/desktop/windows/screens.h"
#include "app/desktop/windows/window_names.h"
#include "app/desktop/windows/window_position.h"
#include "app/models/state_global.h"
#include "app/ui_instance.h"
#include "engine/plugins/multi_window.h"

namespace tarnwick::app {
namespace {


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
  // Only the id: a peer string may carry a server's key after it.
  instance.log("[ui] session window " + std::to_string(instance.windowId.value_or(0)) + ": tab " +
               peer.substr(0, peer.find_first_of("/?@")));
  TabInfo tab;
  tab.key = peer;
  tab.label = peer;
  tab.page = sessionPage(peer);
  controller.add(std::move(tab));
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
  // Terminals take new sessions only from their start; the other kinds offer a new connection.
  if (decision.windowType != WindowType::terminal) options.tabAction = makeAddButton(instance);
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  // The window's close clears its tabs; the window hides and is reused later.
  options.onWindowCloseButton = [&instance](std::function<void(bool)> answer) { closeTabsOnAnswer(instance, std::move(answer)); };
  layout->addWidget(new DesktopTab(instance, controller, std::move(options), root));
  if (const auto peer = decision.start.find("id"); peer != decision.start.end() && peer->is_string()) {
    addPeerTab(instance, controller, peer->get<std::string>());
    setNewConnectWindowFrame(instance, peer->get<std::string>(), 0, parseParamScreenRect(decision.start));
  }

  const std::string newMethod = newMethodOf(decision.windowType);
  instance.setWindowCallHandler([&instance, &controller, newMethod](const std::string& method, const engine::EncodableValue& value,
                                                                    int, std::unique_ptr<engine::MethodResult> result) {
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

}  // namespace tarnwick::app
