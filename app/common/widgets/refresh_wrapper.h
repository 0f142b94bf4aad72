#pragma once
// The root of every window's view tree: it builds the tree with its builder and
// rebuilds all of it on request (theme and language changes).
#include <functional>

#include <QWidget>

#include "app/common/reactive.h"

namespace tarnwick::app {

class ShellContext;

class RefreshWrapper : public QWidget {
 public:
  using Builder = std::function<QWidget*()>;
  RefreshWrapper(ShellContext& ctx, Builder builder, QWidget* parent = nullptr);
  ~RefreshWrapper() override;

  // The wrapper above `context`, or null (with a debug line) when there is none.
  static RefreshWrapper* of(ShellContext& ctx, QWidget* context);
  // Rebuilds everything below the wrapper.
  void rebuild();
  int buildsForTesting() const { return builds_; }

 private:
  void build();
  ShellContext& ctx_;
  Builder builder_;
  QWidget* child_ = nullptr;
  int builds_ = 0;
  int modeListener_ = 0;
};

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
