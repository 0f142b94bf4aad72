/*
 * Turns Qt events of a widget into window messages for its window procedure. event() translates
 * them and hands them to dispatch(), which sends them by handle unless the window is being
 * destroyed. The first show with a native window also starts watchScreen(), which reports later
 * changes of DPI. A shared registry leads from handle values to widgets; its QPointers turn null
 * when a widget is deleted.
 */
#include "platform/gui/native_widget.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "platform/gui/instance_endpoint.h"
#include "platform/gui/window.h"

namespace tarnwick::platform::gui {
namespace {

void dispatch(NativeWidget* widget, const Message& message) {
  if (widget && !widget->destroying) sendMessage(widget->handle(), message);
}

}  // namespace

std::map<uint64_t, QPointer<NativeWidget>>& windowRegistry() {
  static std::map<uint64_t, QPointer<NativeWidget>> windows;
  return windows;
}

NativeWidget::NativeWidget(WindowHandle handle, std::string className, WindowProcedure procedure)
    : handle_(handle), className_(std::move(className)), procedure_(procedure) {}

NativeWidget::~NativeWidget() {
  // Stopped here because the clock is separate from the widget and would otherwise keep timers of
  // a window that is gone.
  for (auto& [id, timer] : timers) timerClock().stop(timer);
  windowRegistry().erase(handle_.value);
}

bool NativeWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      dispatch(this, makeMessage(MessageKind::ShowWindow, 1));
      watchScreen();
      break;
    case QEvent::Hide:
      dispatch(this, makeMessage(MessageKind::ShowWindow, 0));
      break;
    case QEvent::Resize: {
      auto size = static_cast<QResizeEvent*>(event)->size();
      dispatch(this, makeMessage(MessageKind::Size, static_cast<uint64_t>(size.width()), size.height()));
      break;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // Qt sends activation events to child widgets too; the message is meant for top-level
      // windows.
      if (!parentWidget())
        dispatch(this, makeMessage(MessageKind::Activate, event->type() == QEvent::WindowActivate ? 1u : 0u));
      break;
    case QEvent::ApplicationFontChange:
      dispatch(this, makeMessage(MessageKind::FontChange));
      break;
    case QEvent::Close:
      // Qt must not close the widget by itself: the window procedure decides, and
      // default processing destroys the window.
      event->ignore();
      dispatch(this, makeMessage(MessageKind::Close));
      return true;
    default:
      break;
  }
  return QWidget::event(event);
}

void NativeWidget::watchScreen() {
  // Runs at every show, so the flag prevents a second connection. The native window may not exist
  // before the widget is shown.
  if (watchingScreen_ || parentWidget() || !windowHandle()) return;
  watchingScreen_ = true;
  auto dpiOf = [](const QScreen* screen) {
    return screen ? static_cast<uint32_t>(std::lround(screen->logicalDotsPerInch() * screen->devicePixelRatio())) : 96u;
  };
  dpi_ = dpiOf(windowHandle()->screen());
  QObject::connect(windowHandle(), &QWindow::screenChanged, this, [this, dpiOf](QScreen* screen) {
    const uint32_t dpi = dpiOf(screen);
    // Moving between monitors of equal DPI sends nothing, and a zero DPI must not reach the
    // division below.
    if (dpi == dpi_ || dpi_ == 0) return;
    const double factor = double(dpi) / dpi_;
    // Stored before the dispatch, so that a repeated screen change at this DPI while the procedure
    // runs is ignored.
    dpi_ = dpi;
    auto g = geometry();
    auto message = makeMessage(MessageKind::DpiChanged, dpi);
    // The top left corner stays and the size scales: from 96 to 144 DPI, 800 x 600 becomes 1200 x
    // 900.
    message.rect = Rect{g.x(), g.y(), g.x() + int(g.width() * factor), g.y() + int(g.height() * factor)};
    dispatch(this, message);
  });
}

NativeWidget* nativeWidget(WindowHandle window) {
  auto it = windowRegistry().find(window.value);
  if (it == windowRegistry().end() || it->second.isNull()) return nullptr;
  return it->second.data();
}

}  // namespace tarnwick::platform::gui
