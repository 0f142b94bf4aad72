/*
 * Turns the window's named events into shared window state, the look of the tab strip and saved
 * window positions. Maximize and unmaximize pass through setMaximized(), which updates all three,
 * while moves and resizes just save the frame. Closing hides the window instead of destroying it,
 * and a window that still has tabs can ask first. Replies and coroutines may arrive after this
 * object is gone, so they carry a lifetime token.
 */
#include "app/frame/tab_window_events.h"

#include <chrono>

#include <QTimer>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_position.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

// "hide" for the main window: the id as an integer in a map, passed on as it is.
engine::EncodableValue hideCall(int id) {
  // Two nested maps: the outer one addresses window 0 and names the method, the inner one carries
  // the id of the window that was hidden.
  engine::EncodableMap argument;
  argument[engine::EncodableValue("id")] = engine::EncodableValue(int64_t(id));
  engine::EncodableMap call;
  call[engine::EncodableValue("windowId")] = engine::EncodableValue(int64_t(0));
  call[engine::EncodableValue("method")] = engine::EncodableValue("hide");
  call[engine::EncodableValue("arguments")] = engine::EncodableValue(std::move(argument));
  return engine::EncodableValue(std::move(call));
}

}  // namespace

TabWindowEvents::TabWindowEvents(WindowContext& instance, DesktopTab& strip, CloseQuestion onWindowCloseButton)
    : instance_(instance),
      strip_(strip),
      onWindowCloseButton_(std::move(onWindowCloseButton)) {
  listener_ = instance_.listenWindowEvents([this](const std::string& event) { onEvent(event); });
  // A window that opens maximised shows the restore glyph soon after.
  startCheck_ = instance_.timers().singleShot(std::chrono::milliseconds(500), [this] { checkMaximized(); });
}

// The listener captures this, so it must be removed before the object goes away.
TabWindowEvents::~TabWindowEvents() { instance_.unlistenWindowEvents(listener_); }

void TabWindowEvents::checkMaximized() {
  LifetimeToken alive = lifetime_.token();
  const bool mainKind = isMainWindowType(strip_.controller().type());
  instance_.callOwnWindow("isMaximized", {}, [this, alive, mainKind](const engine::MethodReply& reply) {
    if (alive.expired()) return;
    const bool* value = reply.result.getIf<bool>();
    // A failed reply or one without a bool counts as not maximized.
    const bool maximized = reply.kind == engine::MethodReply::Kind::Success && value && *value;
    if (mainKind) instance_.log(std::string("isMaximized ") + (maximized ? "true" : "false"));
    // Acts on a difference alone, and unlike setMaximized() it saves no frame.
    if (maximized != instance_.stateGlobal().maximized.get()) {
      instance_.stateGlobal().setMaximized(maximized);
      strip_.setMaximized(instance_.stateGlobal().maximized.get());
    }
  });
}

void TabWindowEvents::setMaximized(bool maximized) {
  instance_.stateGlobal().setMaximized(maximized);
  saveFrame(false);
  // The strip is given the value read back from the state, so the two agree.
  strip_.setMaximized(instance_.stateGlobal().maximized.get());
}

void TabWindowEvents::onEvent(const std::string& event) {
  StateGlobal& state = instance_.stateGlobal();
  if (event == "focus") {
    state.focused.set(true);
  } else if (event == "blur") {
    state.focused.set(false);
  } else if (event == "minimize") {
    // Bypasses the member setMaximized(), so that minimizing does not save a frame.
    state.minimized = true;
    state.setMaximized(false);
    strip_.setMaximized(state.maximized.get());
  } else if (event == "maximize") {
    state.minimized = false;
    setMaximized(true);
  } else if (event == "unmaximize") {
    state.minimized = false;
    setMaximized(false);
  } else if (event == "move" || event == "resize") {
    saveFrame(false);
  } else if (event == "close") {
    onWindowClose();
  }
}

// The main window is saved without an id; any other needs both its kind and its id, and nothing is
// saved if either is absent.
QCoro::Task<void> TabWindowEvents::saveFrame(bool flush) {
  const DesktopTabType type = strip_.controller().type();
  if (type == DesktopTabType::main) {
    co_await instance_.positions().saveWindowPosition(WindowType::main, std::nullopt, flush);
  } else if (instance_.windowKind && instance_.windowId) {
    co_await instance_.positions().saveWindowPosition(*instance_.windowKind, instance_.windowId, flush);
  }
}

QCoro::Task<void> TabWindowEvents::onWindowClose() {
  LifetimeToken alive = lifetime_.token();
  // Saved with flush and awaited before anything is hidden, whereas moves and resizes save without
  // flush and do not wait.
  co_await guarded(alive, saveFrame(true));
  DesktopTabController& controller = strip_.controller();
  if (isMainWindowType(controller.type())) {
    CorvexaMultiWindowManager& manager = instance_.windowManager();
    const auto& active = manager.activeWindows();
    // Unregisters the main window just when it is listed as active, so a repeated close skips this
    // step.
    if (std::find(active.begin(), active.end(), 0) != active.end()) {
      co_await guarded(alive, manager.unregisterActiveWindow(0));
    }
    instance_.callOwnWindow("hide");
    co_return;
  }
  if (controller.length() > 0) {
    instance_.log("close not empty multiwindow from taskbar");
    // The window may be minimized when it is closed from the taskbar; it is brought forward so
    // that the question can be seen.
    instance_.callOwnWindow("show");
    instance_.callOwnWindow("focus");
    bool agreed = true;
    if (onWindowCloseButton_) {
      // Turns the callback's answer into something the coroutine can await. Getting no answer
      // counts as a no and keeps the tabs; having no callback at all counts as a yes.
      Completer<bool> answer;
      onWindowCloseButton_([answer](bool yes) mutable { answer.complete(yes); });
      const std::optional<bool> given = co_await guarded(alive, answer.future());
      agreed = given.value_or(false);
    }
    if (!agreed) co_return;
    // The tabs are dropped after consent, so a refusal leaves them untouched.
    controller.clear();
  }
  instance_.callOwnWindow("hide");
  // The window hides itself first, then reports its id to window 0.
  instance_.multiWindow().invokeMethod("invoke", hideCall(instance_.windowId.value_or(0)));
}

}  // namespace tarnwick::app
