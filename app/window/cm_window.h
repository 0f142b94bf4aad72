#pragma once
// The connection-manager window's own moves: shown at the top-right corner of the work area
// under the pointer, hidden transparent, minimised, brought forward, resized for its side page
// and closed. The models of the connection-manager process reach it through the window's
// registry (`cmWindowOf`); other windows have none, so their models move no window.
#include <memory>

#include <QCoro/QCoroTask>

#include "app/shell/future.h"

namespace tarnwick::app {

class WindowContext;
class ShellContext;

class CmWindow {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kWidthWithSidePage = 700;
  static constexpr int kHeight = 490;

  explicit CmWindow(WindowContext& instance);

  // The start-up form prepares the window (no title bar, always on top, no taskbar entry) and
  // places it as wide as it was last resized (a client's message may have opened the side page
  // before the start-up ends); later calls act only on a prepared window that is not already
  // opaque.
  void show(bool startUp = false);
  // The start-up form prepares the window transparent; later calls act only on a prepared
  // window that is not already transparent.
  void hide(bool startUp = false);
  void minimize();
  void close();
  // Restores, shows and focuses the window.
  void onTop();
  // Shows the window at the given size at the top-right corner of the work area under the pointer.
  void place(int width, int height);
  // The same, complete once the window has taken the new frame.
  Future<Unit> resize(int width, int height);

  bool prepared() const { return prepared_; }
  bool opaque() const { return opaque_; }

 private:
  void prepare();
  WindowContext& instance_;
  int width_ = kWidth;
  bool prepared_ = false;
  bool opaque_ = false;
};

// The window of the connection-manager process, or null in every other window.
CmWindow* cmWindowOf(ShellContext& shell);
// Registers the window's CmWindow (connection-manager start-up); null without a shell.
CmWindow* installCmWindow(WindowContext& instance);

}  // namespace tarnwick::app
