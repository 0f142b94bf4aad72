/*
 * Builds a window with a tab per peer and answers the calls that reach it. buildSessionWindow
 * makes the tab controller and strip, adds the first tab from the start arguments and then
 * installs the call handler, which adds, selects or lists tabs and reports the selected session's
 * coordinates. Both ways of opening a tab go through addPeerTab, which chooses between a running
 * SessionPicture and a plain labelled page by window type. The handlers hold the instance and the
 * controller by reference, so both must outlive them.
 */
#include "app/desktop/windows/session_window.h"

#include <functional>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/widgets/refresh_wrapper.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/draggable_positions.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/close_confirm_dialog.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/window_calls.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "app/desktop/windows/screens.h"
#include "app/desktop/widgets/relative_mouse_mode_hint.h"
#include "app/desktop/windows/session_picture.h"
#include "app/desktop/windows/window_names.h"
#include "app/desktop/windows/window_position.h"
#include "app/models/cursor_model.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/remote_window_coords.h"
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
    // Remote desktop and any type not listed use the remote-screen strip.
    default: return DesktopTabType::remoteScreen;
  }
}

const char* newMethodOf(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop: return "new_remote_desktop";
    case WindowType::fileTransfer: return "new_file_transfer";
    case WindowType::viewCamera: return "new_view_camera";
    case WindowType::portForward: return "new_port_forward";
    // Terminal windows, and any type not listed, get an empty name, which switches off the new-tab
    // branch of the call handler.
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

// The record "remote_window_coords" answers for the selected tab's session: its frame, canvas,
// the remote point under the canvas's corner and its displays; nothing without one of them.
QCoro::Task<void> answerWindowCoords(UiInstance& instance, DesktopTabController& controller,
                                     std::shared_ptr<engine::MethodResult> result) {
  // The tab state is read only before the wait below, since tabs may change during it. Each way
  // out answers the result once, and an empty success stands for no record.
  const auto& state = controller.state();
  SessionPicture* picture = nullptr;
  if (state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size()))
    picture = dynamic_cast<SessionPicture*>(controller.pageOf(state.tabs[state.selected].key));
  // A page that is not a SessionPicture fails the cast and leaves no session, and a picture built
  // without a shell has none either.
  std::shared_ptr<models::FFI> ffi = picture ? picture->ffi() : nullptr;
  if (!ffi || !ffi->ffiModel().rect) {
    result->success();
    co_return;
  }
  // Only a weak reference is held across the wait, so a tab closed meanwhile can let its session
  // go; the lock afterwards tells whether it is still there.
  std::weak_ptr<models::FFI> weak = ffi;
  ffi.reset();
  const std::optional<models::Rect> frame = co_await models::InputModel::fetchWindowFrame(instance);
  ffi = weak.lock();
  // The frame can be missing, and the display rectangle, tested before the wait, can have gone
  // during it, so it is tested again before being dereferenced.
  if (!ffi || !frame || !ffi->ffiModel().rect) {
    result->success();
    co_return;
  }
  // Comes before the cursor is captured, so the record holds the state this call leaves.
  ffi->cursorModel().moveLocal();
  models::RemoteWindowCoords coords;
  coords.windowRect = *frame;
  coords.canvas = models::CanvasCoords::fromCanvasModel(ffi->canvasModel());
  coords.cursor = models::CursorCoords::fromCursorModel(ffi->cursorModel());
  coords.remoteRect = *ffi->ffiModel().rect;
  result->success(engine::EncodableValue(coords.toJson().dump()));
}

void addPeerTab(UiInstance& instance, DesktopTabController& controller, const std::string& peer, WindowType kind,
                const base::Json& start) {
  // An empty id adds no tab and writes no log line.
  if (peer.empty()) return;
  // Only the id: a peer string may carry a server's key after it.
  instance.log("[ui] session window " + std::to_string(instance.windowId.value_or(0)) + ": tab " +
               peer.substr(0, peer.find_first_of("/?@")));
  TabInfo tab;
  // Key and label keep the whole peer string, while the log line cuts it: "123/x" is logged as 123
  // but must be looked up as "123/x".
  tab.key = peer;
  tab.label = peer;
  // Remote-desktop and camera tabs run their session and show its picture.
  if (kind == WindowType::remoteDesktop || kind == WindowType::viewCamera)
    tab.page = new SessionPicture(instance, peer, start, kind);
  else
    tab.page = sessionPage(peer);
  controller.add(std::move(tab));
}

}  // namespace

void buildSessionWindow(UiInstance& instance, const EntryDecision& decision) {
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The instance makes the controller; this function and its handlers only refer to it.
  DesktopTabController& controller = instance.makeTabController(stripTypeOf(decision.windowType));
  // The floating panels' stored places come back with the window.
  if (ShellContext* shell = instance.shell()) DraggablePositions::of(*shell);
  DesktopTab::Options options;
  // Read as alpha, red, green, blue: fully opaque, red 00, green 71, blue FF.
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return tablabelGetter(instance, key); };
  // Terminals take new sessions only from their start; the other kinds offer a new connection.
  if (decision.windowType != WindowType::terminal) options.tabAction = makeAddButton(instance);
  // The badge that says relative mouse mode is on for the selected session.
  if (decision.windowType == WindowType::remoteDesktop)
    options.tail = new RelativeMouseModeHint(instance, controller, [&controller]() -> std::optional<std::string> {
      // Names the session the badge is about: the selected tab's key, or nothing when no tab is
      // selected or its page runs no session.
      const auto& state = controller.state();
      if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return std::nullopt;
      const auto& tab = state.tabs[state.selected];
      if (!dynamic_cast<SessionPicture*>(controller.pageOf(tab.key))) return std::nullopt;
      return tab.key;
    });
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  // The window's close clears its tabs; the window hides and is reused later.
  options.onWindowCloseButton = [&instance](std::function<void(bool)> answer) { closeTabsOnAnswer(instance, std::move(answer)); };
  layout->addWidget(new DesktopTab(instance, controller, std::move(options), root));
  // A missing id, or one that is not text, leaves the window without a first tab instead of
  // failing the build.
  if (const auto peer = decision.start.find("id"); peer != decision.start.end() && peer->is_string()) {
    addPeerTab(instance, controller, peer->get<std::string>(), decision.windowType, decision.start);
    // The 0 is the tab count before this tab; the call handler below passes its own count in the
    // same place.
    setNewConnectWindowFrame(instance, peer->get<std::string>(), 0, parseParamScreenRect(decision.start));
  }

  // Name and type are copied into the handler, which is kept after this function returns, when the
  // decision may be gone.
  const std::string newMethod = newMethodOf(decision.windowType);
  const WindowType kind = decision.windowType;
  instance.setWindowCallHandler([&instance, &controller, newMethod, kind](const std::string& method, const engine::EncodableValue& value,
                                                                    int, std::unique_ptr<engine::MethodResult> result) {
    const std::string argument = textOf(value);
    // The name is tested for being empty first, or a call with an empty method would match in a
    // terminal window.
    if (!newMethod.empty() && method == newMethod) {
      auto start = base::parseStrict(argument);
      // Each test relies on the one before it, so their order matters. Nothing is changed until
      // all have passed, and a failed call gets an error and no tab.
      if (!start || !start->is_object() || !start->contains("id") || !(*start)["id"].is_string()) {
        result->error("BAD_ARGS", "the start arguments name no peer");
        return;
      }
      // Counted before the tab is added: with two tabs open the frame call gets 2, not 3.
      const int before = controller.length();
      const std::string peer = (*start)["id"].get<std::string>();
      addPeerTab(instance, controller, peer, kind, *start);
      setNewConnectWindowFrame(instance, peer, before, parseParamScreenRect(*start));
      instance.callOwnWindow("show");
      instance.callOwnWindow("focus");
      result->success();
    } else if (method == "active_session") {
      // The argument is the tab's key. The window is shown and focused only when such a tab
      // exists, and the answer says whether it did.
      const bool found = controller.jumpToByKey(argument);
      if (found) {
        instance.callOwnWindow("show");
        instance.callOwnWindow("focus");
      }
      result->success(engine::EncodableValue(found));
    } else if (method == "get_remote_list") {
      std::string keys;
      // The first key gets no comma: tabs a and b give "a,b", and a window without tabs gives an
      // empty text.
      for (const auto& tab : controller.state().tabs) keys += (keys.empty() ? "" : ",") + tab.key;
      result->success(engine::EncodableValue(keys));
    } else if (method == "remote_window_coords") {
      // The coroutine can suspend and answer after this handler has returned, so the result moves
      // into shared ownership that it keeps.
      answerWindowCoords(instance, controller, std::shared_ptr<engine::MethodResult>(std::move(result)));
    } else if (method == "rebuild") {
      // Without a shell nothing is reloaded, yet the caller still gets a success.
      if (ShellContext* shell = instance.shell()) reloadCurrentWindow(*shell);
      result->success();
    } else if (method == "set_fullscreen") {
      // Only the exact text "true" turns fullscreen on; any other argument, an empty one included,
      // turns it off.
      instance.stateGlobal().setFullscreen(argument == "true");
      result->success();
    } else {
      // Unknown methods end here, as do the new-tab calls meant for another window type.
      result->notImplemented();
    }
  });
}

}  // namespace tarnwick::app
