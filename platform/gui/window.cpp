/*
 * Carries out the window calls on Qt widgets. Each call looks its handle up in the registry, so
 * one whose window is gone yields false, zero or an empty value. Messages run straight through the
 * class's procedure, or the default one when there is none. Creation registers the widget before
 * its first message; destruction sends Destroy, then takes down endpoint, children and timers
 * before unregistering. A top-level window with a class also holds an endpoint, renewed when its
 * title or parent changes.
 */
#include "platform/gui/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPointer>

#include <vector>

#include "platform/gui/foreground.h"
#include "platform/gui/instance_endpoint.h"
#include "platform/gui/native_widget.h"
#include "platform/gui/window_class.h"

namespace tarnwick::platform::gui {
namespace {

// Counts up and is not reused, so a stale handle cannot come to mean a newer window.
uint64_t nextHandle = 1;

void refreshEndpoint(NativeWidget* widget) {
  // The old endpoint goes first; with an unchanged title the new one would otherwise meet its own
  // name still held.
  widget->endpoint.reset();
  if (widget->className().empty() || widget->parentWidget()) return;
  widget->endpoint = InstanceEndpoint::listen(widget->className(), widget->windowTitle().toStdString(), widget->handle());
}

}  // namespace

// Gives an empty handle when the class or parent is unknown, the procedure refuses, or the window
// is destroyed during creation. An empty class name is allowed and means the default procedure.
WindowHandle createWindow(const CreateWindowParams& params) {
  WindowProcedure procedure = nullptr;
  std::string iconPath;
  if (!params.className.empty()) {
    auto windowClass = findWindowClass(params.className);
    if (!windowClass) return {};
    procedure = windowClass->procedure;
    iconPath = windowClass->iconPath;
  }
  NativeWidget* parent = nullptr;
  if (params.parent) {
    parent = nativeWidget(params.parent);
    if (!parent) return {};
  }
  WindowHandle handle{nextHandle++};
  auto* widget = new NativeWidget(handle, params.className, procedure);
  // Must come before NonClientCreate: sendMessage finds the widget through the registry, and a
  // miss returns 0, which would read as a refusal.
  windowRegistry()[handle.value] = widget;
  if (parent) widget->setParent(parent);
  widget->setWindowTitle(QString::fromStdString(params.title));
  if (!iconPath.empty()) widget->setWindowIcon(QIcon(QString::fromStdString(iconPath)));
  auto create = makeMessage(MessageKind::NonClientCreate);
  create.createParam = params.createParam;
  // Zero refuses the window. It is then deleted without a Destroy message.
  if (!sendMessage(handle, create)) {
    windowRegistry().erase(handle.value);
    delete widget;
    return {};
  }
  // The procedure may have destroyed the window by its handle, so `widget` must not be used until
  // this lookup succeeds.
  if (!nativeWidget(handle)) return {};  // destroyed while being created
  // Negative sizes become 0: left 100 and right 60 give a width of 0, not -40.
  widget->setGeometry(params.frame.left, params.frame.top, std::max(params.frame.width(), 0), std::max(params.frame.height(), 0));
  refreshEndpoint(widget);
  if (params.visible) widget->show();
  return handle;
}

bool destroyWindow(WindowHandle window) {
  auto* widget = nativeWidget(window);
  if (!widget || widget->destroying) return false;
  sendMessage(window, makeMessage(MessageKind::Destroy));
  // The Destroy handler may itself have removed the window, so it is looked up again; already gone
  // counts as success.
  widget = nativeWidget(window);
  if (!widget) return true;
  // From here a second destroyWindow returns false, and windowForWidget and findLocalWindow pass
  // the window over.
  widget->destroying = true;
  widget->endpoint.reset();
  // The child windows go with it. NativeWidget has no meta-object of its own, so a search by
  // its type would also return the plain widgets a window's UI put in it: each is checked.
  std::vector<QPointer<QWidget>> children;
  // Guarded pointers, because one child's Destroy handler may delete a sibling; its entry then
  // turns null and is skipped.
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) children.emplace_back(child);
  for (const QPointer<QWidget>& child : children)
    if (auto* native = dynamic_cast<NativeWidget*>(child.data())) destroyWindow(native->handle());
  for (auto& [id, timer] : widget->timers) timerClock().stop(timer);
  widget->timers.clear();
  widget->hide();
  // The handle is dead from this point, even where the widget itself is deleted later.
  windowRegistry().erase(window.value);
  // Detached so that a parent deleted meanwhile does not take this widget with it while one of its
  // handlers is still running.
  widget->setParent(nullptr);
  // Without an application there is no event loop to carry out a deferred delete.
  if (QCoreApplication::instance())
    widget->deleteLater();  // we may be inside one of its own event handlers
  else
    delete widget;
  return true;
}

bool isWindow(WindowHandle window) { return nativeWidget(window) != nullptr; }

// Runs the procedure before returning, so the caller gets its result directly and the window may
// be gone afterwards.
intptr_t sendMessage(WindowHandle window, const Message& message) {
  auto* widget = nativeWidget(window);
  if (!widget) return 0;
  if (widget->procedure()) return widget->procedure()(window, message);
  return defaultWindowProcedure(window, message);
}

// The 1 lets creation go on. Close destroys the window, so a procedure that wants to keep it open
// must not pass Close on to here.
intptr_t defaultWindowProcedure(WindowHandle window, const Message& message) {
  switch (message.kind) {
    case MessageKind::NonClientCreate:
      return 1;
    case MessageKind::Close:
      destroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

// Only the pointer is kept; the caller must keep the data alive for as long as the procedure may
// read it.
void setWindowUserData(WindowHandle window, void* data) {
  if (auto* widget = nativeWidget(window)) widget->userData = data;
}

void* windowUserData(WindowHandle window) {
  auto* widget = nativeWidget(window);
  return widget ? widget->userData : nullptr;
}

std::string windowClassName(WindowHandle window) {
  auto* widget = nativeWidget(window);
  return widget ? widget->className() : std::string();
}

std::string windowTitle(WindowHandle window) {
  auto* widget = nativeWidget(window);
  return widget ? widget->windowTitle().toStdString() : std::string();
}

bool setWindowTitle(WindowHandle window, const std::string& title) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  widget->setWindowTitle(QString::fromStdString(title));
  refreshEndpoint(widget);
  return true;
}

// An empty parent makes the window top-level. A parent that is given but unknown fails before
// anything changes.
bool setParent(WindowHandle child, WindowHandle parent) {
  auto* widget = nativeWidget(child);
  auto* newParent = parent ? nativeWidget(parent) : nullptr;
  if (!widget || (parent && !newParent)) return false;
  // Asks whether the window itself was shown, even if its parent is hidden. Qt hides a widget when
  // its parent changes, so this is read first and the window shown again below.
  const bool visible = widget->isVisibleTo(widget->parentWidget() ? widget->parentWidget() : widget);
  widget->setParent(newParent);
  // A window that becomes a child gives its endpoint up; one that becomes top-level gains one if
  // it has a class.
  refreshEndpoint(widget);
  if (visible) widget->show();
  return true;
}

WindowHandle parentWindow(WindowHandle window) {
  auto* widget = nativeWidget(window);
  if (!widget) return {};
  return windowForWidget(widget->parentWidget());
}

std::optional<Rect> windowRect(WindowHandle window) {
  auto* widget = nativeWidget(window);
  if (!widget) return std::nullopt;
  auto g = widget->geometry();
  // Right and bottom lie one past the last pixel: x 10 and width 300 give 310, where
  // QRect::right() would say 309.
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

std::optional<Rect> clientRect(WindowHandle window) {
  auto* widget = nativeWidget(window);
  if (!widget) return std::nullopt;
  return Rect{0, 0, widget->width(), widget->height()};
}

bool moveWindow(WindowHandle window, const Rect& frame, bool repaint) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  widget->setGeometry(frame.left, frame.top, std::max(frame.width(), 0), std::max(frame.height(), 0));
  if (repaint && widget->isVisible()) widget->update();
  return true;
}

// The result is whether the window was visible before the command, not whether the command worked;
// an unknown window also gives false.
bool showWindow(WindowHandle window, ShowCommand command) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  const bool wasVisible = widget->isVisible();
  switch (command) {
    case ShowCommand::Hide:
      widget->hide();
      break;
    case ShowCommand::ShowNoActivate:
      // Set for this one show only, so that a later ShowNormal can activate the window again.
      widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
      widget->show();
      widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
      break;
    case ShowCommand::ShowNormal:
    case ShowCommand::Restore:
      // A plain show() would leave a minimized or maximized window in that state.
      if (widget->isMinimized() || widget->isMaximized())
        widget->showNormal();
      else
        widget->show();
      break;
  }
  return wasVisible;
}

bool isWindowVisible(WindowHandle window) {
  auto* widget = nativeWidget(window);
  return widget && widget->isVisible();
}

bool setFocus(WindowHandle window) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  widget->setFocusPolicy(Qt::StrongFocus);
  // A window that gets the keyboard hands it on to the control inside it that had it last, as
  // the system's focus goes to a window and the window's own focus stays where it was.
  QWidget* inside = widget->focusWidget();
  // A disabled control would ignore the focus, so the window takes it instead.
  if (inside && inside != widget && widget->isAncestorOf(inside) && inside->isEnabled()) inside->setFocus(Qt::OtherFocusReason);
  else widget->setFocus(Qt::OtherFocusReason);
  return true;
}

// Focus usually sits on a plain control, so this climbs to the nearest window of ours, passing
// over one that is being destroyed.
WindowHandle focusedWindow() {
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (auto h = windowForWidget(w)) return h;
  return {};
}

bool hasTaskbarButton(WindowHandle window) {
  auto* widget = nativeWidget(window);
  return widget && widget->taskbarButton;
}

bool setTaskbarButton(WindowHandle window, bool shown) {
  auto* widget = nativeWidget(window);
  if (!widget || widget->parentWidget()) return false;
  widget->taskbarButton = shown;
  // A tool window is what desktop taskbars leave out.
  const bool visible = widget->isVisible();
  // Changing a window flag hides the widget in Qt, which is why visibility is read before and
  // restored after.
  widget->setWindowFlag(Qt::Tool, !shown);
  if (visible) widget->show();
  return true;
}

bool setTimer(WindowHandle window, uint64_t id, std::chrono::milliseconds interval) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  // Setting an id again replaces its timer. Left running, the old one would go on sending the same
  // id with nothing left to stop it by.
  if (auto it = widget->timers.find(id); it != widget->timers.end()) timerClock().stop(it->second);
  // The callback holds the handle and id rather than the widget, and checks both when it fires, so
  // it never reaches a deleted window.
  widget->timers[id] = timerClock().start(interval, true, [window, id] {
    if (hasTimer(window, id)) sendMessage(window, makeMessage(MessageKind::Timer, id));
  });
  return true;
}

bool killTimer(WindowHandle window, uint64_t id) {
  auto* widget = nativeWidget(window);
  if (!widget) return false;
  auto it = widget->timers.find(id);
  if (it == widget->timers.end()) return false;
  timerClock().stop(it->second);
  widget->timers.erase(it);
  return true;
}

bool hasTimer(WindowHandle window, uint64_t id) {
  auto* widget = nativeWidget(window);
  return widget && widget->timers.contains(id);
}

QWidget* widgetForWindow(WindowHandle window) { return nativeWidget(window); }

// Null and plain widgets fail the cast and give an empty handle, so callers may pass any widget.
WindowHandle windowForWidget(const QWidget* widget) {
  if (auto* native = dynamic_cast<const NativeWidget*>(widget); native && !native->destroying) return native->handle();
  return {};
}

// Looks at top-level windows only and compares class and title exactly, case included. When
// several match, the first in registry order wins.
WindowHandle findLocalWindow(const std::string& className, const std::string& title) {
  for (auto& [value, widget] : windowRegistry()) {
    if (widget.isNull() || widget->destroying || widget->parentWidget()) continue;
    if (widget->className() == className && widget->windowTitle().toStdString() == title) return widget->handle();
  }
  return {};
}

}  // namespace tarnwick::platform::gui
