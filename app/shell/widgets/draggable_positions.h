#pragma once
// The stored places of a window's floating panels (the chat window, the mobile action bar),
// kept in the local UI options so that they come back where the user left them.
#include <memory>
#include <string>

#include "app/shell/ui_timers.h"
#include "app/shell/widgets/draggable.h"

namespace tarnwick::app {

class ShellContext;

inline constexpr double kInvalidDraggablePosition = -999999;

class StoredDraggablePosition final : public DraggableKeyPosition {
 public:
  StoredDraggablePosition(ShellContext& ctx, std::string key);
  const std::string& key() const { return key_; }
  // Reads the stored position ("x,y"); anything else gives the invalid position.
  void load();
  bool isInvalid() const { return pos == QPointF(kInvalidDraggablePosition, kInvalidDraggablePosition); }
  // Sets the position and stores it 500 ms after the last change.
  void update(QPointF p) override;
  // Keeps a panel of that size inside the window, 28 pixels above its bottom.
  void tryAdjust(double width, double height, double scale, QSizeF window) override;

 private:
  void store();
  ShellContext& ctx_;
  std::string key_;
  bool loaded_ = false;
  std::unique_ptr<UiTimer> debounce_;
};

// "120.0,45.5": the shortest decimal form of each number, whole numbers with ".0".
std::string draggablePositionText(QPointF p);

class DraggablePositions {
 public:
  explicit DraggablePositions(ShellContext& ctx);
  // The window's positions, read when first asked for; the session windows ask at their start.
  static DraggablePositions& of(ShellContext& ctx);
  void load();
  std::shared_ptr<StoredDraggablePosition> chat, mobile, iOS;
};

}  // namespace tarnwick::app
