/*
 * Hosts the UI engine inside a native window and makes sure that its first frame appears. Creating
 * the window builds the controller, the plugins and the host channel, attaches the engine's view
 * and starts a timer. Each timer tick then redraws or resizes the view until the engine's callback
 * reports a frame or the ticks run out. Window messages go to the engine first and reach the
 * window's own handling only if the engine leaves them.
 */
#include "runner/engine_window.h"

#include <cstdio>

#include "engine/plugins/multi_window.h"
#include "platform/gui/window.h"
#include "runner/host_channel.h"
#include "runner/plugin_registration.h"

namespace tarnwick::runner {


EngineWindow::EngineWindow(const UiProject& project) : project_(project) {}

EngineWindow::~EngineWindow() { DestroyController(); }

bool EngineWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  // Drops what an earlier creation may have left, so that the channel never outlives the engine it
  // was made for.
  DestroyController();
  const auto frame = ClientBounds();
  auto project = project_.toEngineProject();
  if (!project) return false;
  controller_.reset(UiEngineViewControllerCreate(frame.width(), frame.height(), project.get()));
  UiEngineRef engine = UiEngineViewControllerGetEngine(controller_.get());
  UiEngineViewRef view = UiEngineViewControllerGetView(controller_.get());
  if (!engine || !view) return false;
  RegisterViewerPlugins(engine);
  messenger_ = std::make_unique<engine::CBinaryMessenger>(UiEngineGetMessenger(engine));
  hostChannel_ = std::make_unique<engine::MethodChannel>(*messenger_, kHostChannel);
  hostChannel_->setMethodCallHandler(&HandleHostChannelCall);
  MultiWindowPluginSetWindowCreatedCallback(&OnSubWindowCreated);
  AttachContent(platform::gui::WindowHandle{UiEngineViewGetWindow(view)});
  // The engine keeps the bare pointer to this window and hands it back to the static callback.
  UiEngineSetNextFrameCallback(engine, &MarkFirstFrameRendered, this);
  StartFirstFrameTimer();
  return true;
}

void EngineWindow::OnWindowDestroyed() {
  StopFirstFrameTimer();
  DestroyController();
}

// Releases in reverse order of creation: the channel uses the messenger, and the messenger wraps
// one obtained from the controller's engine. Repeated calls do nothing, so both the window's end
// and the destructor may call it.
void EngineWindow::DestroyController() {
  hostChannel_.reset();
  messenger_.reset();
  controller_.reset();
}

intptr_t EngineWindow::HandleMessage(platform::gui::WindowHandle window, const platform::gui::Message& message) {
  if (controller_) {
    UiEngineWindowMessage forwarded{static_cast<int>(message.kind), message.wparam, message.lparam, message.data.data(),
                                    message.data.size()};
    intptr_t result = 0;
    // A message the engine has handled ends here with the engine's result.
    if (UiEngineViewControllerHandleTopLevelWindowProc(controller_.get(), window.value, &forwarded, &result)) return result;
  }
  switch (message.kind) {
    case platform::gui::MessageKind::FontChange:
      if (UiEngineRef engine = UiEngineViewControllerGetEngine(controller_.get())) UiEngineReloadSystemFonts(engine);
      break;
    case platform::gui::MessageKind::Timer:
      if (message.wparam == kFirstFrameTimerId) {
        FirstFrameTick();
        // The tick is fully handled, so the base class does not see it.
        return 0;
      }
      break;
    case platform::gui::MessageKind::ShowWindow:
      // Showing again before the first frame gives the engine a fresh round of ticks.
      if (message.wparam == 1 && !firstFrameRendered_ && controller_) {
        ticks_ = 0;
        StartFirstFrameTimer();
      }
      break;
    default:
      break;
  }
  return Win32Window::HandleMessage(window, message);
}

// Only sets a flag; the next tick sees it, gives the view one last nudge and stops the timer.
void EngineWindow::MarkFirstFrameRendered(void* self) { static_cast<EngineWindow*>(self)->firstFrameRendered_ = true; }

void EngineWindow::StartFirstFrameTimer() { platform::gui::setTimer(WindowHandle(), kFirstFrameTimerId, kFirstFrameTimerPeriod); }

void EngineWindow::StopFirstFrameTimer() {
  if (WindowHandle()) platform::gui::killTimer(WindowHandle(), kFirstFrameTimerId);
}

// Escalates with each tick: the first two ask the engine for a redraw, later ones resize the view,
// and past the limit the timer stops.
void EngineWindow::FirstFrameTick() {
  if (!controller_) {
    StopFirstFrameTimer();
    return;
  }
  const platform::gui::WindowHandle view{UiEngineViewGetWindow(UiEngineViewControllerGetView(controller_.get()))};
  if (firstFrameRendered_) {
    NudgeView(view);
    StopFirstFrameTimer();
    return;
  }
  ++ticks_;
  if (ticks_ > kFirstFrameGiveUpTicks) {
    // A window the UI keeps hidden (the main window while a launch link opens a session window)
    // draws nothing until it is shown, and showing it starts a fresh round of ticks: only a
    // shown window has failed to draw.
    if (platform::gui::isWindowVisible(WindowHandle()))
      std::fprintf(stderr, "corvexa: UI window did not render its first frame, giving up.\n");
    StopFirstFrameTimer();
  } else if (ticks_ <= 2) {
    UiEngineViewControllerForceRedraw(controller_.get());
  } else {
    NudgeView(view);
  }
}

void EngineWindow::NudgeView(platform::gui::WindowHandle view) {
  if (!view) return;
  ++nudges_;
  // Shown without being activated, so the keyboard focus stays where it is.
  if (!platform::gui::isWindowVisible(view)) platform::gui::showWindow(view, platform::gui::ShowCommand::ShowNoActivate);
  auto rect = platform::gui::windowRect(view);
  if (!rect) return;
  // Resizing to zero width and back makes the engine lay out and draw again.
  platform::gui::moveWindow(view, platform::gui::Rect{rect->left, rect->top, rect->left, rect->bottom}, false);
  platform::gui::moveWindow(view, *rect, false);
}

}  // namespace tarnwick::runner
