#pragma once
// The overlay of a session view: the remote picture at the bottom, a middle layer that can
// be switched to catch presses (so that a press outside a floating panel closes or dims the
// panel instead of reaching the remote picture), and the dialogs and panels above.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/shell/blockable_overlay_state.h"

namespace tarnwick::app {

class ShellSession;
class BlockingLayer;

// Binds the overlay to a session: its dialogs open here, its chat window listens to the flag,
// and a press on the blocked layer unblocks it.
void applyFfi(BlockableOverlayState& state, ShellSession& ffi);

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
