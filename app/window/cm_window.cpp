/*
 * Moves the connection-manager window by sending named calls to its own window, and remembers in
 * two flags whether it has been prepared and whether it is opaque. A start-up `show` or `hide` has
 * to come first, because the later forms return at once until `prepared_` is set. After that,
 * opacity decides which of the two still has work to do. Sizes pass through frameAtTopRight, and
 * the shell's registry holds the single instance that other code reaches.
 */
#include "app/window/cm_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/window/multi_window_manager.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

engine::EncodableMap cmFlag(const char* key, bool on) { return {{engine::EncodableValue(key), engine::EncodableValue(on)}}; }

engine::EncodableMap opacity(double value) {
  return {{engine::EncodableValue("opacity"), engine::EncodableValue(value)}};
}

// The core hides the window's taskbar entry too; its answer changes nothing here.
void hideDock(WindowContext& instance) {
  if (CorvexaImpl* core = instance.platformFFI().ffiBind()) (void)core->mainHideDock();
}

}  // namespace

CmWindow::CmWindow(WindowContext& instance) : instance_(instance) {}

// Leaves `prepared_` alone; `show` and `hide` set it once their whole start-up sequence has been
// sent.
void CmWindow::prepare() {
  instance_.callOwnWindow("setTitleBarVisible", cmFlag("visible", false));
  instance_.callOwnWindow("setAlwaysOnTop", cmFlag("alwaysOnTop", true));
  instance_.callOwnWindow("setSkipTaskbar", cmFlag("skip", true));
}

void CmWindow::show(bool startUp) {
  if (startUp) {
    prepare();
    hideDock(instance_);
    instance_.callOwnWindow("show");
    instance_.callOwnWindow("focus");
    instance_.callOwnWindow("setOpacity", opacity(1));
    opaque_ = true;
    // Uses `width_`, so after an earlier resize to 700 the window starts at 700 and not at 300.
    place(width_, kHeight);
    prepared_ = true;
    return;
  }
  if (!prepared_ || opaque_) return;
  instance_.callOwnWindow("setOpacity", opacity(1));
  opaque_ = true;
  instance_.callOwnWindow("focus");
  instance_.callOwnWindow("minimize");
  // Comes back at kWidth, whatever `width_` holds.
  place(kWidth, kHeight);
  // Has to stay last, as it undoes the minimise above.
  onTop();
}

void CmWindow::hide(bool startUp) {
  if (startUp) {
    prepare();
    // Transparent first, so the minimise and hide that follow are not seen.
    instance_.callOwnWindow("setOpacity", opacity(0));
    opaque_ = false;
    hideDock(instance_);
    instance_.callOwnWindow("minimize");
    instance_.callOwnWindow("hide");
    prepared_ = true;
    return;
  }
  if (!prepared_ || !opaque_) return;
  instance_.callOwnWindow("setOpacity", opacity(0));
  opaque_ = false;
  instance_.callOwnWindow("setSkipTaskbar", cmFlag("skip", true));
  hideDock(instance_);
  instance_.callOwnWindow("minimize");
  instance_.callOwnWindow("hide");
}

void CmWindow::minimize() { instance_.callOwnWindow("minimize"); }

void CmWindow::close() { instance_.callOwnWindow("close"); }

void CmWindow::onTop() {
  // Not awaited: the caller goes on before the window is in front.
  runDetached(instance_.windowManager().windowOnTop(std::nullopt));
}

namespace {

engine::EncodableMap frameAtTopRight(int width, int height) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // screenAt gives null when the pointer is on no screen. With no primary screen either, a fixed
  // area is used.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  engine::EncodableMap frame;
  // QRect::right() is the last pixel inside, hence the + 1: on an area 1920 wide from 0, a width
  // of 300 gives 1919 + 1 - 300 = 1620.
  frame[engine::EncodableValue("left")] = engine::EncodableValue(double(area.right() + 1 - width));
  frame[engine::EncodableValue("top")] = engine::EncodableValue(double(area.top()));
  frame[engine::EncodableValue("width")] = engine::EncodableValue(double(width));
  frame[engine::EncodableValue("height")] = engine::EncodableValue(double(height));
  return frame;
}

}  // namespace

Future<Unit> CmWindow::resize(int width, int height) {
  // Stored first, so that a start-up `show` still to come keeps this width.
  width_ = width;
  Completer<Unit> done;
  instance_.callOwnWindow("show");
  instance_.callOwnWindow("setFrame", frameAtTopRight(width, height),
                          [done](const engine::MethodReply&) mutable { done.complete(Unit{}); });
  return done.future();
}

void CmWindow::place(int width, int height) {
  instance_.callOwnWindow("show");
  instance_.callOwnWindow("setFrame", frameAtTopRight(width, height));
}

// The registry stays the owner, so callers must not delete the result.
CmWindow* cmWindowOf(ShellContext& shell) { return shell.registry.find<CmWindow>("").get(); }

CmWindow* installCmWindow(WindowContext& instance) {
  ShellContext* shell = instance.shell();
  if (!shell) return nullptr;
  // A second call keeps the first instance along with its flags.
  if (CmWindow* existing = cmWindowOf(*shell)) return existing;
  auto window = std::make_shared<CmWindow>(instance);
  shell->registry.put<CmWindow>("", window, /*permanent=*/true);
  return window.get();
}

}  // namespace tarnwick::app
