#pragma once
// Native windows: created hidden or shown, with a class and a title, addressed by
// handle, receiving their messages through the class's window procedure.
#include <chrono>
#include <optional>
#include <string>

#include "platform/gui/geometry.h"
#include "platform/gui/message.h"
#include "platform/gui/window_handle.h"

class QWidget;

namespace tarnwick::platform::gui {

struct CreateWindowParams {
  // Empty for plain child windows, which get default processing only.
  std::string className;
  std::string title;
  Rect frame;
  bool visible = false;
  WindowHandle parent;
  void* createParam = nullptr;
};

enum class ShowCommand { Hide, ShowNormal, ShowNoActivate, Restore };

// Fails (empty handle) for an unknown class, a dead parent, or when the procedure
// refuses NonClientCreate by returning 0. Top-level windows with a class become
// findable by other processes (instance_search.h) for as long as they live.
WindowHandle createWindow(const CreateWindowParams& params);
// Sends Destroy to the window, then to its child windows, and frees it. False for
// an invalid handle.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

// Delivers a message to the window's procedure (or default processing).
intptr_t sendMessage(WindowHandle window, const Message& message);
// What a window does with a message it does not handle itself.
intptr_t defaultWindowProcedure(WindowHandle window, const Message& message);

void setWindowUserData(WindowHandle window, void* data);
void* windowUserData(WindowHandle window);

std::string windowClassName(WindowHandle window);
std::string windowTitle(WindowHandle window);
bool setWindowTitle(WindowHandle window, const std::string& title);

bool setParent(WindowHandle child, WindowHandle parent);
WindowHandle parentWindow(WindowHandle window);
// Window rectangle in screen coordinates (client-relative for child windows).
std::optional<Rect> windowRect(WindowHandle window);
// The client area, always at (0, 0).
std::optional<Rect> clientRect(WindowHandle window);
bool moveWindow(WindowHandle window, const Rect& frame, bool repaint);
bool showWindow(WindowHandle window, ShowCommand command);
bool isWindowVisible(WindowHandle window);
bool setFocus(WindowHandle window);
WindowHandle focusedWindow();

// Whether the window shows a taskbar button (see taskbar_list.h).
bool hasTaskbarButton(WindowHandle window);
bool setTaskbarButton(WindowHandle window, bool shown);

// Sets (or resets) a timer; each expiry sends Timer with the id. Times come from
// timerClock(), so tests drive them with a virtual clock.
bool setTimer(WindowHandle window, uint64_t id, std::chrono::milliseconds interval);
bool killTimer(WindowHandle window, uint64_t id);
bool hasTimer(WindowHandle window, uint64_t id);

// The Qt widget behind a handle, for the UI engine that draws into it.
QWidget* widgetForWindow(WindowHandle window);
WindowHandle windowForWidget(const QWidget* widget);
// The top-level window with this class and exact title in this process, if any.
WindowHandle findLocalWindow(const std::string& className, const std::string& title);

}  // namespace tarnwick::platform::gui
