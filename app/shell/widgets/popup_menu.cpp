/*
 * Opens popup menus over a window and tells the opener when they are gone. showMenu and
 * showRightMenu both go through openRoute, which puts the entries in a PopupMenu card, lays a
 * PopupMenuRoute barrier with that card over the window and returns a future. The first places the
 * card by PopupMenuRouteLayout, the second beside a point. A tapped item runs its action and then
 * its closeMenu, which openRoute has tied to the route's close(). Escape and a release outside the
 * card end in close() as well, and the route's destructor completes the future if the window goes
 * first.
 */
#include "app/shell/widgets/popup_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {


double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

// On a 1000x800 overlay, a full-height feature from x 490 to 510 gives screens spanning 0 to 490
// and 510 to 1000. A feature that spans neither side fully splits nothing. The result holds at
// least one screen, which getPositionForChild relies on when it takes front().
std::vector<QRectF> PopupMenuRouteLayout::subScreens(QSizeF size) const {
  const QRectF whole(QPointF(0, 0), size);
  std::vector<QRectF> screens;
  // A vertical feature splits the overlay into left and right screens, a horizontal
  // one into top and bottom screens.
  for (const auto& f : avoidBounds) {
    if (f.height() >= size.height() && f.width() < size.width()) {
      screens.emplace_back(QPointF(0, 0), QPointF(f.left(), size.height()));
      screens.emplace_back(QPointF(f.right(), 0), QPointF(size.width(), size.height()));
    } else if (f.width() >= size.width() && f.height() < size.height()) {
      screens.emplace_back(QPointF(0, 0), QPointF(size.width(), f.top()));
      screens.emplace_back(QPointF(0, f.bottom()), QPointF(size.width(), size.height()));
    }
  }
  if (screens.empty()) screens.push_back(whole);
  return screens;
}

QPointF PopupMenuRouteLayout::getPositionForChild(QSizeF size, QSizeF child) const {
  double y = position.top;
  // position holds insets from the four edges. Left to right, the menu's left edge meets the
  // anchor's; otherwise the right edges meet: 800 wide with a right inset of 100 and a 200 wide
  // menu gives x = 500, ending at 700.
  double x = leftToRight ? position.left : size.width() - position.right - child.width();
  const QRectF anchor(QPointF(position.left, position.top),
                      QPointF(size.width() - position.right, size.height() - position.bottom));
  const auto screens = subScreens(size);
  QRectF screen = screens.front();
  double best = std::numeric_limits<double>::infinity();
  for (const auto& s : screens) {
    const double d = distance(s.center(), anchor.center());
    if (d < best) {  // a tie keeps the earlier screen
      best = d;
      screen = s;
    }
  }
  // Keeps the menu inside the chosen screen less the padding. With a right limit of 792, a 200
  // wide menu at x = 700 would end at 900, so it moves to 592. place() has already capped the menu
  // to the padded overlay, so on an undivided overlay this shift cannot carry it past the left
  // padding.
  if (x < screen.left() + padding.left()) {
    x = screen.left() + padding.left();
  } else if (x + child.width() > screen.right() - padding.right()) {
    x = screen.right() - padding.right() - child.width();
  }
  if (y < screen.top() + padding.top()) {
    y = screen.top() + padding.top();
  } else if (y + child.height() > screen.bottom() - padding.bottom()) {
    y = screen.bottom() - padding.bottom() - child.height();
  }
  return {x, y};
}

bool PopupMenuRouteLayout::shouldRelayout(const PopupMenuRouteLayout& previous) const {
  // The features are compared as sets, so their order and repeats do not count as a change. QRectF
  // has no ordering, hence the tuples.
  auto asSet = [](const std::vector<QRectF>& v) {
    std::set<std::tuple<double, double, double, double>> s;
    for (const auto& r : v) s.emplace(r.x(), r.y(), r.width(), r.height());
    return s;
  };
  return position != previous.position || leftToRight != previous.leftToRight ||
         itemSizes != previous.itemSizes || padding != previous.padding ||
         asSet(avoidBounds) != asSet(previous.avoidBounds);
}

PopupMenuItem::PopupMenuItem(QWidget* child, std::function<void()> onTap, double height,
                             std::optional<QMargins> padding, bool)
    : onTap_(std::move(onTap)) {
  // Never drawn as disabled: items act only through their actions.
  setObjectName("popup-item");
  // Without this attribute a plain QWidget subclass does not paint the background its style sheet
  // gives it, and the hover colour would not show.
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(padding.value_or(QMargins(16, 0, 16, 0)));
  if (child) l->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
  l->addStretch(1);
  // A minimum, not a fixed height, so a taller child can still grow the row; a height of 32.5
  // becomes 33.
  setMinimumHeight(static_cast<int>(std::ceil(height)));
}

// The action runs while the menu is still open, and closing comes after it. An item that no route
// has taken in has an empty closeMenu and just runs its action.
void PopupMenuItem::handleTap() {
  if (onTap_) onTap_();
  if (closeMenu) {
    auto close = closeMenu;
    close();
  }
}

void PopupMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  // A press can be taken back by dragging off the item: a release outside its rectangle does
  // nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) handleTap();
}

void PopupMenuItem::enterEvent(QEnterEvent*) { setHovered(true); }
void PopupMenuItem::leaveEvent(QEvent*) { setHovered(false); }

void PopupMenuItem::setHovered(bool hovered) {
  // The menu's style sheet matches on this property to colour the row under the pointer.
  setProperty("hovered", hovered);
  // Style sheets read dynamic properties only when the widget is polished again.
  style()->unpolish(this);
  style()->polish(this);
  update();
}

PopupMenuDivider::PopupMenuDivider(double height) {
  setObjectName("popup-divider");
  setFixedHeight(static_cast<int>(std::ceil(height)));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  l->addWidget(line, 0, Qt::AlignVCenter);
}

// The parameter is moved from by the time sizes_ is built, so its length comes from the member,
// which must therefore be declared before sizes_.
PopupMenu::PopupMenu(ShellContext& ctx, std::vector<PopupMenuEntry*> items, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), sizes_(items_.size()) {
  setObjectName("popup-menu");
  setAttribute(Qt::WA_StyledBackground);
  const auto& t = ctx.theme().current();
  setStyleSheet(QStringLiteral("#popup-menu { background: %1; border: 1px solid %2; border-radius: %3px; }"
                               "#popup-item[hovered=\"true\"] { background: %4; }")
                    .arg(widget_helpers::cssRgba(t.popupMenuColor), widget_helpers::cssRgba(t.popupMenuBorder), QString::number(t.popupMenuRadius),
                         widget_helpers::cssRgba(t.hoverColor)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(0);
  for (auto* item : items_) column->addWidget(item);
  for (std::size_t i = 0; i < items_.size(); ++i) sizes_[i] = QSizeF(items_[i]->sizeHint());
}

QSize PopupMenu::sizeHint() const {
  // Exactly as wide as the widest item, with no minimum, maximum or width steps.
  int width = 0, height = 16;
  for (auto* item : items_) {
    // An item's size hint comes from its layout and leaves out the minimum height set on the item,
    // so the two are combined.
    const auto hint = item->sizeHint().expandedTo(item->minimumSize());
    width = std::max(width, hint.width());
    height += hint.height();
  }
  return {width, height};
}

namespace {

// The route: a barrier over the window holding the menu card.
class PopupMenuRoute : public QWidget {
 public:
  PopupMenuRoute(QWidget* host, PopupMenu* menu, PopupMenuRouteLayout layout, Completer<Unit> done,
                 std::optional<QPointF> attachedAt = std::nullopt)
      : QWidget(host), menu_(menu), layout_(std::move(layout)), done_(std::move(done)), attachedAt_(attachedAt) {
    setObjectName(attachedAt ? "popup-attached" : "popup-route");
    // The barrier holds the keyboard while the menu shows, so that Escape puts the menu away;
    // the widget that had it gets it back.
    setFocusPolicy(Qt::StrongFocus);
    // Has to be read before openRoute moves the focus to the route, or the barrier would remember
    // itself.
    before_ = QApplication::focusWidget();
    setGeometry(host->rect());
    menu_->setParent(this);
    layout_.itemSizes = menu_->itemSizes();
    // The window's size is an input of the placement, so a resize places the menu again.
    host->installEventFilter(this);
    place();
  }
  // A menu that goes with its window still ends its opener's wait.
  ~PopupMenuRoute() override { done_.complete(Unit{}); }
  // The destructor completes done_ again when the deferred deletion runs, so a repeated completion
  // has to stay harmless.
  void close() {
    done_.complete(Unit{});
    hide();
    deleteLater();
    // The former focus widget may have been deleted or hidden meanwhile; the focus is then not
    // handed back.
    if (before_ && before_->isVisible()) before_->setFocus(Qt::OtherFocusReason);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The card is a child of the route, so its geometry and the event's position share
    // coordinates. A release on the card's own margin leaves the menu open.
    if (!menu_->geometry().contains(event->position().toPoint())) close();
  }
  // Keeps the press from the window below and brings the matching release here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      // The barrier is resized first, as place() measures the window by the route's own size.
      setGeometry(parentWidget()->rect());
      place();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void place() {
    if (attachedAt_) return placeAttached();
    const QSizeF size(width(), height());
    QSizeF menuSize(menu_->sizeHint());
    // The menu's size limit is the overlay less the layout padding.
    menuSize = menuSize.boundedTo(size.shrunkBy(layout_.padding));
    const auto at = layout_.getPositionForChild(size, menuSize);
    menu_->setGeometry(QRect(QPoint(std::lround(at.x()), std::lround(at.y())), menuSize.toSize()));
  }
  // In an 800x600 window, a 200x150 menu for the point (700, 100) would start at (700, -50). It
  // would end at 900, so x flips to 500, and y drops to 100, below the point.
  void placeAttached() {
    const QSize m = menu_->sizeHint().boundedTo(size());
    // Right of the point and above it; flipped where that leaves the window.
    double x = attachedAt_->x(), y = attachedAt_->y() - m.height();
    if (x + m.width() > width()) x = attachedAt_->x() - m.width();
    if (y < 0) y = attachedAt_->y();
    // A flip can itself leave the window: in one 300 wide, a 200 wide menu at x = 150 flips to -50
    // and is brought back to 0. The inner max keeps the upper bound from falling below the lower,
    // which std::clamp does not allow.
    x = std::clamp(x, 0.0, std::max(0.0, double(width() - m.width())));
    y = std::clamp(y, 0.0, std::max(0.0, double(height() - m.height())));
    menu_->setGeometry(QRect(QPoint(std::lround(x), std::lround(y)), m));
  }
  PopupMenu* menu_;
  QPointer<QWidget> before_;
  PopupMenuRouteLayout layout_;
  Completer<Unit> done_;
  std::optional<QPointF> attachedAt_;
};

// Takes ownership of the items: the card's layout makes them its children, and they are deleted
// here when there is no window to show them in. The future is then already complete, so an opener
// that waits on it is not left hanging.
Future<Unit> openRoute(ShellContext& ctx, QWidget* context, std::vector<PopupMenuEntry*> items,
                       std::optional<RelativeRect> position, std::optional<QPointF> attachedAt,
                       std::optional<double> elevation) {
  Completer<Unit> done;
  QWidget* host = context ? context->window() : ctx.navigatorRoot();
  if (!host) {
    for (auto* item : items) delete item;
    done.complete(Unit{});
    return done.future();
  }
  auto* menu = new PopupMenu(ctx, items);
  auto* shadow = new QGraphicsDropShadowEffect(menu);
  // The default elevation of 8 gives a blur radius of 16 and a drop of 2 pixels.
  shadow->setBlurRadius(2 * elevation.value_or(8));
  shadow->setOffset(0, elevation.value_or(8) / 4);
  shadow->setColor(QColor(0, 0, 0, 60));
  menu->setGraphicsEffect(shadow);
  PopupMenuRouteLayout layout;
  if (position) layout.position = *position;
  layout.leftToRight = host->layoutDirection() == Qt::LeftToRight;
  auto* route = new PopupMenuRoute(host, menu, std::move(layout), done, attachedAt);
  QPointer<PopupMenuRoute> guard(route);
  for (auto* item : items) {
    // The callback holds a guarded pointer, so a call after the route is gone does nothing.
    item->closeMenu = [guard] {
      if (guard) guard->close();
    };
  }
  // No opening animation: the menu is whole in its first frame.
  route->show();
  route->raise();
  // The route must hold the keyboard focus for its keyPressEvent to see Escape.
  route->setFocus(Qt::PopupFocusReason);
  return done.future();
}

}  // namespace

// The point is in the window's coordinates, as placeAttached compares it with the route's width
// and height.
Future<Unit> showRightMenu(ShellContext& ctx, QWidget* context, std::vector<PopupMenuEntry*> items, QPointF position) {
  return openRoute(ctx, context, std::move(items), std::nullopt, position, std::nullopt);
}

Future<Unit> showMenu(ShellContext& ctx, QWidget* context, std::vector<PopupMenuEntry*> items,
                      RelativeRect position, std::optional<double> elevation) {
  return openRoute(ctx, context, std::move(items), position, std::nullopt, elevation);
}

}  // namespace tarnwick::app
