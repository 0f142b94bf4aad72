#pragma once
// The operations and events of one top-level window, shared by the window-management
// plugin (an engine's own window) and the multi-window plugin (sub-windows by id).
//
// Methods (arguments are a map; the multi-window plugin adds "windowId" to each):
//   "show", "hide", "focus", "close", "center", "minimize", "restore", "maximize",
//   "unmaximize", "startDragging"                                   -> null ("startDragging": bool, moved)
//   "isVisible", "isHidden", "isFocused", "isMinimized", "isMaximized", "isFullScreen",
//   "isPreventClose", "isAlwaysOnTop", "isResizable"                 -> bool
//   "setPreventClose" {"preventClose": bool}        a close request then only raises the "close" event
//   "setFullScreen" {"isFullScreen": bool}          leaving full screen puts back the frame it had before
//   "setTitle" {"title": text}, "getTitle" -> text
//   "setFrame" {"left", "top", "width", "height"}, "getFrame" -> the same map
//   "setMinimumSize" {"width", "height"}, "setResizable" {"resizable": bool}
//   "setOpacity" {"opacity": 0..1}, "getOpacity" -> double
//   "setAlwaysOnTop" {"alwaysOnTop": bool}, "setSkipTaskbar" {"skip": bool}
//   "setTitleBarVisible" {"visible": bool}, "setBackgroundColor" {"color": ARGB integer}
//   "startResizing" {"edge": "left", "right", "top", "bottom", "topLeft", "topRight",
//                    "bottomLeft" or "bottomRight"}                 -> bool, resizing started
// Frames are in device pixels (the window's logical size times its pixel ratio), the
// unit of the screen list.
//
// Events, given to the sink: "focus", "blur", "move", "resize", "minimize", "maximize",
// "unmaximize", "restore" and "close" (a close request while closing is prevented).
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/method_channel.h"

class QWidget;

namespace tarnwick::engine::plugins {

// What a test reads of a window.
struct WindowFlags {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullScreen = false;
  bool focused = false;
  bool preventClose = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool resizable = true;
  bool titleBarVisible = true;
  double opacity = 1.0;
  uint32_t background = 0;  // ARGB; 0 until set
  std::string title;
  QRect frame;
};

// The frame of a top-level window in device pixels.
QRect deviceFrame(const QWidget* window);

class WindowController final : public QObject {
 public:
  using EventSink = std::function<void(const std::string& event)>;
  // `anchor` is a widget inside the window (the engine's view); the window is its
  // top-level widget, looked up again whenever the view is moved into another one.
  // `closeWindow`, when given, is called for a close request that is not prevented,
  // in place of letting the window close by itself.
  WindowController(QWidget* anchor, EventSink sink, std::function<void()> closeWindow = {});
  ~WindowController() override;

  // Every method name handle() answers.
  static const std::vector<std::string>& methodNames();
  // Answers `method`; false when it is not a window method.
  bool handle(const std::string& method, const EncodableValue& arguments, MethodResult& result);

  QWidget* window() const;
  WindowFlags flags() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  QRect frame() const;
  void setFrame(const QRect& frame);
  void setFullScreen(bool on);
  void setWindowFlag(Qt::WindowType flag, bool on);
  void applyResizable();

  QPointer<QWidget> anchor_;
  QPointer<QWidget> watched_;
  EventSink sink_;
  std::function<void()> closeWindow_;
  bool preventClose_ = false;
  bool resizable_ = true;
  bool skipTaskbar_ = false;
  uint32_t background_ = 0;
  QSize minimumSize_;
  std::optional<QRect> frameBeforeFullScreen_;
};

}  // namespace tarnwick::engine::plugins
