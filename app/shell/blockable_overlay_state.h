#pragma once
// The state of a session view's blockable overlay: the widget that carries its entries, and
// the flag that switches its middle layer to catch presses (so that a press outside a floating
// panel closes or dims the panel instead of reaching the remote picture). The chat model
// follows the flag; the overlay itself is a shared widget (blockable_overlay.h).
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class BlockableOverlayState {
 public:
  // The widget that carries the overlay's entries; dialogs are inserted above its layers.
  QWidget* overlay() const { return overlay_; }
  bool middleBlocked() const { return middleBlocked_.get(); }
  // A value equal to the current one changes nothing.
  void setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }
  int addMiddleBlockedListener(std::function<void(bool)> listener) {
    return middleBlocked_.listen([listener = std::move(listener)](const bool& v) { listener(v); });
  }
  void removeMiddleBlockedListener(int id) { middleBlocked_.unlisten(id); }
  // Run when the blocked middle layer is pressed.
  std::function<void()> onMiddleBlockedClick;

 private:
  friend class BlockableOverlay;
  QPointer<QWidget> overlay_;
  Reactive<bool> middleBlocked_{false};
};

}  // namespace tarnwick::app
