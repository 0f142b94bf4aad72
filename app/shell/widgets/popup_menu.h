#pragma once
// The program's own popup menu: a card of items over a dismissible barrier, shown
// whole at once, exactly as wide as its widest item; a tap runs the item's action
// and then closes the menu, which yields no value.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "app/shell/future.h"

namespace tarnwick::app {

class ShellContext;

// A rectangle given by its distances to the overlay's four edges.
struct RelativeRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RelativeRect&) const = default;
};

// The placement of a menu in its overlay.
struct PopupMenuRouteLayout {
  RelativeRect position;
  std::vector<std::optional<QSizeF>> itemSizes;
  bool leftToRight = true;
  QMarginsF padding;                 // the window's safe-area insets
  std::vector<QRectF> avoidBounds;   // display features such as hinges

  // The menu's top-left corner for a menu of `childSize` in an overlay of `size`.
  QPointF getPositionForChild(QSizeF size, QSizeF childSize) const;
  bool shouldRelayout(const PopupMenuRouteLayout& previous) const;
  // The sub-screens of the overlay left by the areas to avoid.
  std::vector<QRectF> subScreens(QSizeF size) const;
};

class PopupMenuEntry : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> closeMenu;  // set by the menu that shows the entry
};

// One item: its child at the start, vertically centred, at least `height` high.
class PopupMenuItem : public PopupMenuEntry {
 public:
  PopupMenuItem(QWidget* child, std::function<void()> onTap, double height = 20,
                std::optional<QMargins> padding = std::nullopt, bool enabled = true);
  // Runs the tap action, then closes the menu.
  void handleTap();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void setHovered(bool hovered);
  std::function<void()> onTap_;
};

class PopupMenuDivider : public PopupMenuEntry {
 public:
  explicit PopupMenuDivider(double height = 16);
};

// The menu body: the items in a column with 8 pixels above and below, on a card.
class PopupMenu : public QWidget {
 public:
  PopupMenu(ShellContext& ctx, std::vector<PopupMenuEntry*> items, QWidget* parent = nullptr);
  // One slot per item, filled when the body is laid out.
  const std::vector<std::optional<QSizeF>>& itemSizes() const { return sizes_; }
  QSize sizeHint() const override;

 private:
  std::vector<PopupMenuEntry*> items_;
  std::vector<std::optional<QSizeF>> sizes_;
};

// Opens the menu over the window of `context` at `position`; completes, with no
// value, when the menu closes (an item tapped, the barrier tapped).
Future<Unit> showMenu(ShellContext& ctx, QWidget* context, std::vector<PopupMenuEntry*> items,
                      RelativeRect position, std::optional<double> elevation = std::nullopt);

// Shows the in-place menu body of `items` attached to `position` (window
// coordinates), opening to the right and upwards where it fits.
Future<Unit> showRightMenu(ShellContext& ctx, QWidget* context, std::vector<PopupMenuEntry*> items, QPointF position);

}  // namespace tarnwick::app
