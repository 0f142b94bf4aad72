/*
 * Drives the top-level window around an anchor widget for the UI module and reports that window's
 * events through a sink. handle() runs a method either from the table of handlers, which get by
 * with the widget and flags(), or from its own chain, which changes the controller's fields or
 * goes through its helpers. Frames come and go in device pixels with the decorations included,
 * while Qt works in logical pixels, so deviceFrame() and setFrame() convert in opposite
 * directions. The event filter moves along when the anchor lands in another window, and it decides
 * what a close request does, including one from the "close" method.
 */
#include "engine/plugins/window_controller.h"

#include <QEvent>
#include <algorithm>
#include <QMetaObject>
#include <QPalette>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cmath>
#include <map>

#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/qt_rect.h"
#include "platform/gui/foreground.h"
#include "platform/gui/monitors.h"
#include "platform/gui/window.h"

namespace tarnwick::engine::plugins {
namespace {


using Handler = void (*)(WindowController&, QWidget& window, const EncodableValue& arguments, MethodResult& result);

// Position and size are rounded separately, halves away from zero, so the right edge can differ by
// a pixel from a scaled right edge: x 1 and width 1 at 1.5 give x 2 and width 2, ending at 4 and
// not at 3.
QRect scaled(const QRect& r, double ratio) {
  return QRect(int(std::lround(r.x() * ratio)), int(std::lround(r.y() * ratio)), int(std::lround(r.width() * ratio)),
               int(std::lround(r.height() * ratio)));
}

// The right and bottom edges lie one past the last pixel. QRect::right() would be one less, so the
// edges are computed from the width and height.
platform::gui::Rect toRect(const QRect& r) { return platform::gui::Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Asks for the nearest monitor, so a frame dragged off every screen can still be matched to one.
std::optional<platform::gui::MonitorInfo> monitorOf(const QRect& frame) {
  return platform::gui::monitorInfo(platform::gui::monitorFromRect(toRect(frame), platform::gui::MonitorFallback::Nearest));
}

std::optional<Qt::Edges> edgesNamed(const std::string& name) {
  static const std::map<std::string, Qt::Edges> edges = {
      {"left", Qt::LeftEdge},
      {"right", Qt::RightEdge},
      {"top", Qt::TopEdge},
      {"bottom", Qt::BottomEdge},
      {"topLeft", Qt::TopEdge | Qt::LeftEdge},
      {"topRight", Qt::TopEdge | Qt::RightEdge},
      {"bottomLeft", Qt::BottomEdge | Qt::LeftEdge},
      {"bottomRight", Qt::BottomEdge | Qt::RightEdge},
  };
  auto it = edges.find(name);
  if (it == edges.end()) return std::nullopt;
  return it->second;
}

// Reads one boolean argument or answers BAD_ARGS.
std::optional<bool> needBool(const EncodableValue& arguments, const char* key, MethodResult& result) {
  auto value = boolField(arguments, key);
  if (!value) answerBadArguments(result, std::string("needs a boolean \"") + key + "\"");
  return value;
}

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"show",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         // show() alone leaves a minimized window minimized. Only that one bit is cleared, so a
         // window that was maximized before comes back maximized.
         if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
         w.show();
         r.success();
       }},
      {"hide", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { w.hide(), r.success(); }},
      {"focus",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         if (auto handle = platform::gui::windowForWidget(&w))
           platform::gui::setForegroundWindow(handle);
         else
           w.raise(), w.activateWindow();
         r.success();
       }},
      {"close",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         // On the next turn: closing may end the engine whose call this is.
         QMetaObject::invokeMethod(&w, [window = &w] { window->close(); }, Qt::QueuedConnection);
         // The answer goes out before the queued close runs. The window is the context object of
         // that call, so Qt drops it if the window is destroyed first.
         r.success();
       }},
      {"minimize", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { w.showMinimized(), r.success(); }},
      {"restore",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
         w.show();
         r.success();
       }},
      {"maximize", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { w.showMaximized(), r.success(); }},
      {"unmaximize",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         if (w.isMaximized()) w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
         r.success();
       }},
      {"startDragging",
       [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) {
         // The window handle is null until the native window exists; the answer is then false, as
         // it is when the platform cannot start a move.
         r.success(EncodableValue(w.windowHandle() && w.windowHandle()->startSystemMove()));
       }},
      {"startResizing",
       [](WindowController&, QWidget& w, const EncodableValue& a, MethodResult& r) {
         auto edges = edgesNamed(textField(a, "edge").value_or(""));
         if (!edges) return answerBadArguments(r, "startResizing needs an \"edge\" such as \"top\" or \"bottomRight\"");
         r.success(EncodableValue(w.windowHandle() && w.windowHandle()->startSystemResize(*edges)));
       }},
      {"isVisible", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.isVisible())); }},
      {"isHidden", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(!w.isVisible())); }},
      {"isFocused", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.isActiveWindow())); }},
      {"isMinimized", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.isMinimized())); }},
      {"isMaximized", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.isMaximized())); }},
      {"isFullScreen", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.isFullScreen())); }},
      {"isPreventClose", [](WindowController& c, QWidget&, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(c.flags().preventClose)); }},
      {"isAlwaysOnTop", [](WindowController& c, QWidget&, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(c.flags().alwaysOnTop)); }},
      {"isResizable", [](WindowController& c, QWidget&, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(c.flags().resizable)); }},
      {"getTitle", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.windowTitle().toStdString())); }},
      {"setTitle",
       [](WindowController&, QWidget& w, const EncodableValue& a, MethodResult& r) {
         auto title = textField(a, "title");
         if (!title) return answerBadArguments(r, "setTitle needs a text \"title\"");
         w.setWindowTitle(QString::fromStdString(*title));
         r.success();
       }},
      {"getFrame", [](WindowController& c, QWidget&, const EncodableValue&, MethodResult& r) { r.success(rectValue(c.flags().frame)); }},
      {"getOpacity", [](WindowController&, QWidget& w, const EncodableValue&, MethodResult& r) { r.success(EncodableValue(w.windowOpacity())); }},
      {"setOpacity",
       [](WindowController&, QWidget& w, const EncodableValue& a, MethodResult& r) {
         auto opacity = numberField(a, "opacity");
         // Both ends are allowed: 0 is fully transparent, 1 opaque.
         if (!opacity || *opacity < 0 || *opacity > 1) return answerBadArguments(r, "setOpacity needs an \"opacity\" from 0 to 1");
         w.setWindowOpacity(*opacity);
         r.success();
       }},
  };
  return table;
}

}  // namespace

WindowController::WindowController(QWidget* anchor, EventSink sink, std::function<void()> closeWindow)
    : anchor_(anchor), sink_(std::move(sink)), closeWindow_(std::move(closeWindow)) {
  // This filter stays on the anchor for the controller's whole life, since it is what notices a
  // change of parent.
  if (anchor_) anchor_->installEventFilter(this);
  watchWindow();
}

WindowController::~WindowController() {
  if (anchor_) anchor_->removeEventFilter(this);
  if (watched_) watched_->removeEventFilter(this);
}

// The table's names plus those of the chain in handle(). A method added to that chain must be
// listed here too, or handle() turns it away as unknown; a name listed without a branch would
// return true with no answer sent.
const std::vector<std::string>& WindowController::methodNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& [name, handler] : handlers()) all.push_back(name);
    for (const char* name : {"setPreventClose", "setFullScreen", "setFrame", "center", "setMinimumSize", "setResizable",
                             "setAlwaysOnTop", "setSkipTaskbar", "setTitleBarVisible", "setBackgroundColor"})
      all.push_back(name);
    return all;
  }();
  return names;
}

QWidget* WindowController::window() const { return anchor_ ? anchor_->window() : nullptr; }

// Moves the event filter to the present top-level window. The anchor may itself be that window,
// and its filter is left alone in that case: removing it would also lose the ParentChange events
// that lead here.
void WindowController::watchWindow() {
  QWidget* current = window();
  if (current == watched_) return;
  if (watched_ && watched_ != anchor_) watched_->removeEventFilter(this);
  watched_ = current;
  if (watched_ && watched_ != anchor_) watched_->installEventFilter(this);
}

// Returns false, with nothing answered, for a name it does not know; true means that the call was
// dealt with, errors included. The name is checked before the window, so NO_WINDOW is given only
// for known methods.
bool WindowController::handle(const std::string& method, const EncodableValue& a, MethodResult& r) {
  watchWindow();
  QWidget* w = window();
  const auto& table = handlers();
  const auto known = table.find(method);
  const auto& names = methodNames();
  if (known == table.end() && std::find(names.begin(), names.end(), method) == names.end()) return false;
  if (!w) {
    r.error("NO_WINDOW", "the engine has no window");
    return true;
  }
  if (known != table.end()) {
    known->second(*this, *w, a, r);
    return true;
  }
  if (method == "setPreventClose") {
    if (auto on = needBool(a, "preventClose", r)) preventClose_ = *on, r.success();
  } else if (method == "setFullScreen") {
    if (auto on = needBool(a, "isFullScreen", r)) setFullScreen(*on), r.success();
  } else if (method == "setFrame") {
    auto rect = rectField(a);
    // rectField() lets a size of 0 through, but a window frame needs at least one pixel each way.
    if (!rect || rect->width() < 1 || rect->height() < 1)
      return answerBadArguments(r, "setFrame needs \"left\", \"top\", \"width\" and \"height\""), true;
    setFrame(*rect);
    r.success();
  } else if (method == "center") {
    const QRect current = frame();
    // In a work area 1920 wide starting at 0, a frame 800 wide goes to x = (1920 - 800) / 2 = 560.
    // The size is kept, and without a monitor the window stays put while the call still succeeds.
    if (auto monitor = monitorOf(current)) {
      const QRect area = toQRect(monitor->workArea);
      setFrame(QRect(area.x() + (area.width() - current.width()) / 2, area.y() + (area.height() - current.height()) / 2,
                     current.width(), current.height()));
    }
    r.success();
  } else if (method == "setMinimumSize") {
    auto width = numberField(a, "width"), height = numberField(a, "height");
    if (!width || !height || *width < 0 || *height < 0 || *width > 100000 || *height > 100000)
      return answerBadArguments(r, "setMinimumSize needs a \"width\" and a \"height\""), true;
    // The size arrives in device pixels and Qt wants logical ones: 1200 at a ratio of 1.5 is
    // stored as 800.
    const double ratio = w->devicePixelRatioF();
    minimumSize_ = QSize(int(std::lround(*width / ratio)), int(std::lround(*height / ratio)));
    // While the window is not resizable this only pins its current size again; the stored minimum
    // takes effect once resizing is allowed.
    applyResizable();
    r.success();
  } else if (method == "setResizable") {
    if (auto on = needBool(a, "resizable", r)) resizable_ = *on, applyResizable(), r.success();
  } else if (method == "setAlwaysOnTop") {
    if (auto on = needBool(a, "alwaysOnTop", r)) setWindowFlag(Qt::WindowStaysOnTopHint, *on), r.success();
  } else if (method == "setSkipTaskbar") {
    if (auto on = needBool(a, "skip", r)) {
      skipTaskbar_ = *on;
      // With a platform handle just the taskbar button changes. Otherwise the window becomes a
      // tool window, which goes through setWindowFlag() and recreates the native window.
      if (auto handle = platform::gui::windowForWidget(w))
        platform::gui::setTaskbarButton(handle, !*on);
      else
        setWindowFlag(Qt::Tool, *on);
      r.success();
    }
  } else if (method == "setTitleBarVisible") {
    // The Qt flag means the opposite of the argument, hence the negation.
    if (auto on = needBool(a, "visible", r)) setWindowFlag(Qt::FramelessWindowHint, !*on), r.success();
  } else if (method == "setBackgroundColor") {
    auto color = intField(a, "color");
    // Alpha sits in the top byte, so an opaque color exceeds a signed 32-bit integer; the range is
    // checked in 64 bits before narrowing.
    if (!color || *color < 0 || *color > 0xFFFFFFFFll) return answerBadArguments(r, "setBackgroundColor needs an ARGB \"color\""), true;
    background_ = static_cast<uint32_t>(*color);
    QPalette palette = w->palette();
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
    palette.setColor(QPalette::Window, QColor::fromRgba(background_));
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    r.success();
  }
  return true;
}

WindowFlags WindowController::flags() const {
  WindowFlags f;
  QWidget* w = window();
  f.preventClose = preventClose_;
  f.resizable = resizable_;
  f.skipTaskbar = skipTaskbar_;
  f.background = background_;
  // The controller's own settings are filled in above, so they are right even without a window;
  // the rest then keep their defaults.
  if (!w) return f;
  f.visible = w->isVisible();
  f.minimized = w->isMinimized();
  f.maximized = w->isMaximized();
  f.fullScreen = w->isFullScreen();
  f.focused = w->isActiveWindow();
  // Read from the window itself, not remembered, so it also reflects changes made elsewhere.
  f.alwaysOnTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  f.titleBarVisible = !w->windowFlags().testFlag(Qt::FramelessWindowHint);
  f.opacity = w->windowOpacity();
  f.title = w->windowTitle().toStdString();
  f.frame = frame();
  return f;
}

// The outer frame in device pixels: a logical 800 by 600 frame at (100, 100) becomes 1200 by 900
// at (150, 150) at a ratio of 1.5. Without a window the result is an empty rectangle.
QRect deviceFrame(const QWidget* window) {
  return window ? scaled(window->frameGeometry(), window->devicePixelRatioF()) : QRect();
}

QRect WindowController::frame() const { return deviceFrame(window()); }

void WindowController::setFrame(const QRect& frame) {
  QWidget* w = window();
  if (!w) return;
  const double ratio = w->devicePixelRatioF();
  const QRect logical = scaled(frame, 1.0 / ratio);
  // The frame includes the decorations; the geometry is what lies inside them.
  const QRect outer = w->frameGeometry(), inner = w->geometry();
  // With borders of 8 and a title bar of 31, a logical frame of 1016 by 739 at (0, 0) gives an
  // inside of 1000 by 700 at (8, 31). QRect's right and bottom are inclusive on both rectangles,
  // so the differences come out exact. The size is held at 1 or more for frames smaller than their
  // decorations.
  const int left = inner.left() - outer.left(), top = inner.top() - outer.top();
  const int right = outer.right() - inner.right(), bottom = outer.bottom() - inner.bottom();
  const QRect inside(logical.x() + left, logical.y() + top, std::max(logical.width() - left - right, 1),
                     std::max(logical.height() - top - bottom, 1));
  // A window that the user may not resize still takes the sizes its program sets: the
  // fixed size moves to the new frame.
  if (!resizable_) {
    // Qt clamps a new geometry to the minimum and maximum size, so the old fixed size has to be
    // lifted before setGeometry().
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  w->setGeometry(inside);
  if (!resizable_) w->setFixedSize(inside.size());
}

void WindowController::setFullScreen(bool on) {
  QWidget* w = window();
  // A repeated request must stop here: going on would save the full-screen frame as the one to
  // return to.
  if (!w || on == w->isFullScreen()) return;
  if (on) {
    const QRect before = frame();
    frameBeforeFullScreen_ = before;
    // Without a window manager nobody else sizes the window to its screen; sizing it
    // afterwards would end the full-screen state again.
    if (auto monitor = monitorOf(before)) setFrame(toQRect(monitor->bounds));
    w->showFullScreen();
    return;
  }
  w->showNormal();
  if (frameBeforeFullScreen_) setFrame(*frameBeforeFullScreen_);
  // Cleared so that a later exit from a full-screen state entered some other way does not jump to
  // an old frame.
  frameBeforeFullScreen_.reset();
}

void WindowController::setWindowFlag(Qt::WindowType flag, bool on) {
  QWidget* w = window();
  // Leaving early when nothing changes also spares the window being recreated.
  if (!w || w->windowFlags().testFlag(flag) == on) return;
  // Changing flags recreates the native window, which hides it.
  const bool visible = w->isVisible();
  // Taken before the flag changes and put back afterwards, so the window keeps its place; it is
  // shown again only if it was visible.
  const QRect geometry = w->geometry();
  w->setWindowFlag(flag, on);
  w->setGeometry(geometry);
  if (visible) w->show();
}

void WindowController::applyResizable() {
  QWidget* w = window();
  if (!w) return;
  if (resizable_) {
    // Growing is left unlimited. Qt enlarges a window that is smaller than its new minimum.
    w->setMinimumSize(minimumSize_);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    // Sets minimum and maximum both to the current size, which is how Qt pins a window.
    w->setFixedSize(w->size());
  }
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
  // A new parent can put the anchor in another top-level window, so the filter is moved before the
  // event is looked at further.
  if (watched == anchor_ && event->type() == QEvent::ParentChange) watchWindow();
  // Events of an anchor that is not itself the window end here, so moving it inside its window is
  // not reported as a window move.
  if (watched != watched_ || !watched_) return false;
  switch (event->type()) {
    case QEvent::WindowActivate: sink_("focus"); break;
    case QEvent::WindowDeactivate: sink_("blur"); break;
    case QEvent::Move: sink_("move"); break;
    case QEvent::Resize: sink_("resize"); break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      // The event carries just the old state; the window already has the new one, and comparing
      // the two finds the transitions.
      const Qt::WindowStates now = watched_->windowState();
      if (!before.testFlag(Qt::WindowMinimized) && now.testFlag(Qt::WindowMinimized)) sink_("minimize");
      if (before.testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized)) sink_("restore");
      if (!before.testFlag(Qt::WindowMaximized) && now.testFlag(Qt::WindowMaximized)) sink_("maximize");
      // A maximized window that gets minimized may lose its maximized bit on the way. The last
      // test keeps that from being reported as "unmaximize" next to "minimize".
      if (before.testFlag(Qt::WindowMaximized) && !now.testFlag(Qt::WindowMaximized) && !now.testFlag(Qt::WindowMinimized))
        sink_("unmaximize");
      break;
    }
    case QEvent::Close:
      // Checked first, so closeWindow_ is not called while closing is prevented; the UI just hears
      // "close" and decides.
      if (preventClose_) {
        // Returning true only stops the event from reaching the window. Qt hides the window if the
        // event is still accepted, so it must be ignored as well.
        event->ignore();
        sink_("close");
        return true;
      }
      // A closeWindow_ function takes over the closing, and no event goes to the sink. Without
      // one, Qt closes the window as usual.
      if (closeWindow_) {
        event->ignore();
        closeWindow_();
        return true;
      }
      break;
    default:
      break;
  }
  // Events that were merely reported still go on to the window.
  return false;
}

}  // namespace tarnwick::engine::plugins
