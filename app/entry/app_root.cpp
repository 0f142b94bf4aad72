/*
 * Ties one window to events of the whole application. The constructor sets up the window's rebuild
 * and then installs the object as a filter on the application; from there, palette changes go to
 * the theme and, in the main window, key events go to the peer tabs. Handlers that can run late
 * test the window's lifetime token before they touch the window. The update lookup stands apart:
 * it registers its answer handler, then asks the core from a timer.
 */
#include "app/entry/app_root.h"

#include <chrono>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/refresh_wrapper.h"
#include "app/models/peer_tab_model.h"
#include "app/window/state_global.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

AppRoot::AppRoot(WindowContext& instance, bool mainProcess)
    : instance_(instance), mainProcess_(mainProcess), alive_(instance.aliveToken()) {
  ShellContext* shell = instance_.shell();
  QWidget* root = instance_.host().rootWidget();
  if (shell && root) {
    // The window's root is its navigator and the top of its rebuilds.
    if (!shell->navigatorRoot()) shell->setNavigatorRoot(root);
    wrapper_ = std::make_unique<RefreshWrapper>(*shell, root);
  }
  // An application filter sees the events of every object, so the handlers must compare the
  // watched object themselves.
  if (qApp) qApp->installEventFilter(this);
}

// Defined here because the header only declares RefreshWrapper, and destroying the unique_ptr
// needs the complete type.
AppRoot::~AppRoot() = default;

bool isRightShift(quint32 nativeScanCode) {
  // The right Shift key's scan code on X11 (62) and on Windows (0x36); 0 where none is known.
  return nativeScanCode == 62 || nativeScanCode == 0x36;
}

bool AppRoot::eventFilter(QObject* watched, QEvent* event) {
  // One palette change reaches every widget; the application's own is the system's.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) onPlatformBrightnessChanged();
  const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  if (mainProcess_ && key) onKey(watched, static_cast<QKeyEvent*>(event));
  return QObject::eventFilter(watched, event);
}

void AppRoot::onKey(QObject* watched, QKeyEvent* key) {
  // The left Shift key of this window extends the peer cards' selection to a range.
  if (alive_.expired() || key->key() != Qt::Key_Shift || key->isAutoRepeat()) return;
  if (isRightShift(key->nativeScanCode())) return;
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* root = instance_.host().rootWidget();
  // Drops events watched on non-widgets, and keys pressed in another top-level window of the same
  // process.
  if (!widget || !root || widget->window() != root->window()) return;
  ShellContext* shell = instance_.shell();
  if (!shell) return;
  if (auto tabs = shell->registry.find<models::PeerTabModel>("")) tabs->setShiftDown(key->type() == QEvent::KeyPress);
}

void AppRoot::onPlatformBrightnessChanged() {
  if (alive_.expired()) return;
  ShellContext* shell = instance_.shell();
  if (!shell || shell->theme().getThemeModePreference() != ThemeMode::system) return;
  const ThemeMode now = shell->theme().currentThemeMode();
  // A palette change that keeps the same look ends here, so the core is not told again.
  if (now == shell->theme().mode().get()) return;
  shell->theme().mode().set(now);
  if (mainProcess_) {
    // The lambda captures nothing: parameters live in the coroutine's frame, while captures would
    // die with the lambda when this function returns.
    auto tell = [](ShellCore& core, std::string dark) -> QCoro::Task<void> { (void)co_await core.mainChangeTheme(dark); };
    tell(shell->core(), now == ThemeMode::dark ? "dark" : "light");
  }
}

void checkUpdate(WindowContext& instance) {
  ShellContext* shell = instance.shell();
  if (!shell || shell->isCustomClient()) return;
  LifetimeToken alive = instance.aliveToken();
  // Registered before the timer starts, so the answer cannot come before its handler.
  instance.platformFFI().registerEventHandler(
      "check_software_update_finish", "check_software_update_finish",
      [&instance, alive](const CoreEvent& event) -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        if (event.contains("url") && event["url"].is_string()) instance.stateGlobal().updateUrl.set(event["url"].get<std::string>());
      });
  // The callback shares this holder, which keeps the timer's handle alive after the function
  // returns.
  auto timer = std::make_shared<std::unique_ptr<UiTimer>>();
  *timer = instance.timers().singleShot(std::chrono::seconds(1), [&instance, alive, timer] {
    if (alive.expired()) return;
    if (CorvexaImpl* impl = instance.platformFFI().ffiBind()) {
      auto lookUp = [](CorvexaImpl& core) -> QCoro::Task<void> { (void)co_await core.mainGetSoftwareUpdateUrl(); };
      lookUp(*impl);
    }
    timer->reset();
  });
}

}  // namespace tarnwick::app
