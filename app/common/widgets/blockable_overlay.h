#pragma once
// The overlay of a session view: the remote picture at the bottom, a middle layer that can
// be switched to catch presses (so that a press outside a floating panel closes or dims the
// panel instead of reaching the remote picture), and the dialogs and panels above.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/common/reactive.h"

namespace tarnwick::app {

class FFI;
class BlockingLayer;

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

  // Binds the overlay to a session: its dialogs open here, its chat window listens to the
  // flag, and a press on the blocked layer unblocks it.
  void applyFfi(FFI& ffi);

 private:
  friend class BlockableOverlay;
  QPointer<QWidget> overlay_;
  Reactive<bool> middleBlocked_{false};
};

class BlockableOverlay : public QWidget {
 public:
  BlockableOverlay(QWidget* underlying, std::shared_ptr<BlockableOverlayState> state, QWidget* parent = nullptr);
  ~BlockableOverlay() override;
  BlockableOverlayState& state() { return *state_; }
  QWidget* blockingLayer() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<BlockableOverlayState> state_;
  QPointer<QWidget> underlying_;
  BlockingLayer* blocker_ = nullptr;
  int listener_ = 0;
};

}  // namespace tarnwick::app
