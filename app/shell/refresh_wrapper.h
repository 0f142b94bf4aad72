#pragma once
// The rebuild of a window after a theme or language change. Every window's root widget
// carries one RefreshWrapper: a rebuild restyles everything below the root in the
// window's current theme and asks every view that takes part (`onRebuild`) to build its
// look and texts again. Views keep their state (tabs, sessions, typed text) across it.
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/shell/reactive.h"

namespace tarnwick::app {

class ShellContext;
struct ThemeData;

class RefreshWrapper final : public QObject {
 public:
  // Wraps everything below `root`. A change of the window's
  // theme mode rebuilds it.
  RefreshWrapper(ShellContext& ctx, QWidget* root);
  ~RefreshWrapper() override;

  // The wrapper above `context`, or null (with a debug line) when there is none.
  static RefreshWrapper* of(ShellContext& ctx, QWidget* context);
  // Restyles the window and rebuilds every taking-part view below the root, parents
  // before their children.
  void rebuild();
  QWidget* root() const { return root_; }
  int rebuildsForTesting() const { return rebuilds_; }

 private:
  void restyle();
  ShellContext& ctx_;
  LifetimeToken ctxAlive_;
  QPointer<QWidget> root_;
  int modeListener_ = 0;
  int rebuilds_ = 0;
};

// Runs `rebuild` at every rebuild of the window that `view` is in, while `view` lives.
// A view whose look or texts come from the theme or the translation when it is built
// uses this to build them again.
void onRebuild(QWidget* view, std::function<void()> rebuild);

// Gives `view` the style sheet that `sheet` makes from the window's theme, now and again
// at every rebuild: inline colours follow a theme switch.
void setThemedStyleSheet(ShellContext& ctx, QWidget* view, std::function<QString(const ThemeData&)> sheet);

// The style sheet of a window's root widget (named `rootName`): its ground, its popup
// menus, then the shared widgets' rules.
QString windowStyleSheet(const ThemeData& theme, const QString& rootName);

// The rules by which check boxes, radio buttons and a menu's checkable entries draw their marks
// in `theme`; part of every window's sheet, and given to boxes shown outside a window (popups).
QString indicatorStyleSheet(ShellContext& ctx, const ThemeData& theme);

// Rebuilds this window.
void reloadCurrentWindow(ShellContext& ctx);
// Rebuilds this window and asks every sub-window to rebuild, without waiting.
void reloadAllWindows(ShellContext& ctx);
// The native frame follows the theme by itself on this platform.
inline void updateSystemWindowTheme() {}

// On Windows 10, a line along the window's top edge over `content`, hidden while the
// window is maximised or in full screen.
// The flags are the window state's; they must outlive `content`.
QWidget* workaroundWindowBorder(ShellContext& ctx, QWidget* content, bool windowsTen,
                                Reactive<bool>* maximized = nullptr, Reactive<bool>* fullscreen = nullptr);

}  // namespace tarnwick::app
