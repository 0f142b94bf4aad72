// The toolbar's buttons, its submenu panel and the entries of its menus.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/frame/remote_toolbar.h"
#include "app/models/ffi.h"
#include "app/models/input_model.h"
#include "app/window/window_context.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app::toolbar {

namespace {
using widget_helpers::argb;

// Builds and paints the toolbar's icon buttons, the popup panels they open and the entries inside
// those panels. A click on a submenu button asks its getter for entries, hands them to a panel and
// places that panel beside the button, depending on the docked edge. An entry acts when the left
// button is released over it: it normally refreshes the session's mouse position, closes the chain
// of panels and then runs its action. Closing a root panel queues its deletion, so the next
// opening builds the menu again. Entries find their panel by walking up their parents, and reach
// the session through a lifetime pointer that may have run out.
constexpr int kIndicatorWidth = 28;  // room for the check box or radio mark before a label
constexpr int kButtonHeight = 32;
constexpr int kLabelGap = 5;
// The label's size in the view's logical pixels, like every other size of the bar: the labelled
// width (32 + 7 per character + 12) is made for it.
constexpr int kLabelPixelSize = 11;

// Gives null without a context, which the colour helpers below take as the sign to use their fixed
// or palette colours.
ThemeData* themeOf(ShellContext* ctx) { return ctx ? const_cast<ThemeData*>(&ctx->theme().current()) : nullptr; }

// Lays out an entry as a left inset, the stretching child and an optional 16-pixel icon, which the
// stretch pushes to the right end. The child and the icon let mouse events through, so that hover
// and release reach the entry itself. trailingOut is written only when an icon is made, so the
// caller must start it at null.
QHBoxLayout* entryRow(QWidget* entry, QWidget* child, int leading, const QIcon& trailing, QWidget** trailingOut = nullptr) {
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(leading, 0, 8, 0);
  row->setSpacing(8);
  if (child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(child, 1);
  }
  if (!trailing.isNull()) {
    auto* icon = new QLabel;
    icon->setPixmap(trailing.pixmap(16, 16));
    icon->setObjectName("toolbar-entry-trailing");
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    if (trailingOut) *trailingOut = icon;
  }
  return row;
}

}  // namespace

QColor ToolbarTheme::borderColor(ShellContext* ctx) {
  if (auto* t = themeOf(ctx)) return argb(t->color.toolbarBorder);
  return QColor(0xD0, 0xD0, 0xD0);
}

QColor ToolbarTheme::dividerColor(ShellContext* ctx) {
  if (auto* t = themeOf(ctx)) return argb(t->color.toolbarDivider);
  return QColor(0xE0, 0xE0, 0xE0);
}

// A theme value of zero counts as unset here and falls back to white, as does a missing context.
QColor ToolbarTheme::menuBarBackground(ShellContext* ctx) {
  if (auto* t = themeOf(ctx); t && t->menuBarBackground) return argb(t->menuBarBackground);
  return QColor(0xFF, 0xFF, 0xFF);
}

// Gives the text shown beside a button's icon, or nothing, in which case the button shows its icon
// alone. The lookup compares the whole tooltip, so callers must pass the untranslated text; a
// reworded tooltip loses its label until the table is changed too.
std::optional<std::string> tarnwickToolbarLabel(ShellContext* ctx, const std::string& tooltip) {
  if (!ctx || ctx->appName() != "TarnwickTechnician") return std::nullopt;
  static const std::pair<const char*, const char*> kLabels[] = {
      {"Pin Toolbar", "Pin"},
      {"Unpin Toolbar", "Unpin"},
      {"Control Actions", "Actions"},
      {"Display Settings", "Display / Zoom"},
      {"Keyboard Settings", "Keyboard"},
      {"Chat", "Chat"},
      {"Text chat", "Chat"},
      {"Voice call", "Voice call"},
      {"Start session recording", "Record"},
      {"Stop session recording", "Stop recording"},
      {"Close", "Disconnect"},
  };
  for (const auto& [tip, label] : kLabels)
    if (tooltip == tip) return std::string(label);
  return std::nullopt;
}

// The size is taken after decoding to QString, so a letter that takes several UTF-8 bytes is not
// counted several times. "Pin" gives 32 + 21 + 12 = 65 pixels and "Disconnect" gives 32 + 70 + 12
// = 114.
int labeledButtonWidth(const std::string& label) {
  return 32 + 7 * static_cast<int>(QString::fromStdString(label).size()) + 12;
}

// Entries call this before they close their menu. A session that has already ended is skipped
// without an error.
void menuDismissCallback(const LifetimePtr<models::FFI>& ffi) {
  if (auto session = ffi.get()) session->inputModel().refreshMousePos();
}

QColor toolbarMenuInk(ShellContext* ctx) {
  if (auto* t = themeOf(ctx); t && t->onSurface) return argb(t->onSurface);
  return QApplication::palette().color(QPalette::WindowText);
}

// A ready icon is used as it is and keeps its own colours; an asset is rendered from SVG and
// recoloured with the ink. A missing context, an empty asset name or an unreadable file gives a
// transparent picture of the asked size, so callers can draw the result without a check.
QPixmap toolbarIconPixmap(ShellContext* ctx, const ToolbarIcon& icon, int size, QColor ink) {
  if (!icon.icon.isNull()) return icon.icon.pixmap(size, size);
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  if (!ctx || icon.asset.empty()) return out;
  QSvgRenderer renderer(QString::fromStdString(ctx->assetsRoot + "/" + icon.asset));
  if (!renderer.isValid()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the fill below
  // tints the shape and leaves the empty area transparent.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), ink);
  return out;
}

QWidget* toolbarMenuLabel(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setWeight(QFont::Normal);
  label->setFont(font);
  return label;
}

// ---- entries ----

ToolbarMenuEntry::ToolbarMenuEntry(LifetimePtr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setMinimumSize(ToolbarTheme::entryMinWidth, ToolbarTheme::entryMinHeight);
}

// The panel is looked up on each call instead of being stored, because an entry changes parents: a
// submenu's entries sit in a holder first and move into a panel later. An entry outside a panel
// gets null, and closeMenu then does nothing.
ToolbarMenuPanel* ToolbarMenuEntry::panel() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* p = dynamic_cast<ToolbarMenuPanel*>(w)) return p;
  return nullptr;
}

void ToolbarMenuEntry::closeMenu() {
  if (auto* p = panel()) p->closeAll();
}

// Paints just the hover highlight. Subclasses call this first and draw their marks on top of it.
void ToolbarMenuEntry::paintEvent(QPaintEvent*) {
  if (!hovered_ || !entryEnabled()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2C, 0x8C, 0xFF, 0x26));
  p.drawRoundedRect(rect(), ToolbarTheme::entryRadius, ToolbarTheme::entryRadius);
}

void ToolbarMenuEntry::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ToolbarMenuEntry::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// Acting on release lets the user back out by dragging off the entry before letting go. A disabled
// entry is refused here as well as through the widget's own enabled state.
void ToolbarMenuEntry::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !entryEnabled()) return;
  activate();
}

MenuDivider::MenuDivider(ShellContext* ctx, QWidget* parent) : QWidget(parent), color_(ToolbarTheme::dividerColor(ctx)) {
  // One pixel for the line, with the same space above and below it.
  setFixedHeight(ToolbarTheme::dividerSpaceToAction * 2 + 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() / 2, width(), 1), color_);
}

// Without a value in onPressed the entry has no action and activate() returns at once. A value
// that is present must hold a callable function, since activate() calls it without testing it.
MenuButton::MenuButton(std::optional<std::function<void()>> onPressed, QWidget* child, LifetimePtr<models::FFI> ffi,
                       QIcon trailingIcon, QWidget* parent)
    : ToolbarMenuEntry(std::move(ffi), parent), onPressed_(std::move(onPressed)), child_(child) {
  entryRow(this, child_, 12, trailingIcon, &trailing_);
  // The widget's enabled state follows the entry's own, so Qt greys the label and withholds mouse
  // events from a disabled entry.
  setEnabled(entryEnabled());
}

namespace {
// The pressable trailing icon of an entry.
class TrailingButton final : public QLabel {
 public:
  TrailingButton(std::function<void()> pressed) : pressed_(std::move(pressed)) { setCursor(Qt::PointingHandCursor); }

 protected:
  // Accepting the press makes this icon the receiver of the release. Left unaccepted, the press
  // would pass to the entry below, and the release would run the entry's main action.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (rect().contains(e->position().toPoint()) && pressed_) {
      // The function is copied to the stack first, because running it closes the menu that owns
      // this icon.
      auto pressed = pressed_;
      pressed();
    }
  }

 private:
  std::function<void()> pressed_;
};
}  // namespace

// Swaps the plain trailing picture for a pressable one with the same pixmap and object name. It
// needs an entry built with a trailing icon; without one there is nothing to replace and the call
// has no effect.
void MenuButton::setTrailingAction(std::function<void()> onTrailingPressed, const QString& tooltip) {
  if (!trailing_) return;
  auto* old = static_cast<QLabel*>(trailing_);
  MenuButton* self = this;
  // The action comes last, after the mouse refresh and the closing, so it runs with the menu out
  // of the way. The entry is used through self only before the action, as the action may tear down
  // more than the menu.
  auto* button = new TrailingButton([self, onTrailingPressed] {
    auto action = onTrailingPressed;
    menuDismissCallback(self->ffi());
    self->closeMenu();
    if (action) action();
  });
  button->setObjectName("toolbar-entry-trailing");
  button->setPixmap(old->pixmap());
  button->setToolTip(tooltip);
  delete layout()->replaceWidget(old, button);  // the old item is ours to delete
  // Once out of the layout the old label would still be a child of the entry, so it has to be
  // deleted explicitly.
  old->deleteLater();
  trailing_ = button;
}

MenuButton::MenuButton(std::optional<std::function<void()>> onPressed, const QString& label,
                       LifetimePtr<models::FFI> ffi, QIcon trailingIcon, QWidget* parent)
    : MenuButton(std::move(onPressed), toolbarMenuLabel(label), std::move(ffi), std::move(trailingIcon), parent) {}

// Copy, refresh, close, run: the order matters, because after the action starts this entry's
// members are no longer needed and the action is free to open a dialog or rebuild the toolbar.
void MenuButton::activate() {
  if (!onPressed_) return;
  auto action = *onPressed_;  // closing the menu deletes this entry later
  menuDismissCallback(ffi());
  closeMenu();
  action();
}

CkbMenuButton::CkbMenuButton(bool value, std::optional<std::function<void(bool)>> onChanged, QWidget* child,
                             LifetimePtr<models::FFI> ffi, QWidget* parent)
    : ToolbarMenuEntry(std::move(ffi), parent), value_(value), onChanged_(std::move(onChanged)), child_(child) {
  // The label starts at 28 + 4 = 32 pixels, clear of the check box, which ends at 26 when the
  // entry has no contents margin.
  entryRow(this, child_, kIndicatorWidth + 4, {});
  setEnabled(entryEnabled());
}

CkbMenuButton::CkbMenuButton(bool value, std::optional<std::function<void(bool)>> onChanged, const QString& label,
                             LifetimePtr<models::FFI> ffi, QWidget* parent)
    : CkbMenuButton(value, std::move(onChanged), toolbarMenuLabel(label), std::move(ffi), parent) {}

// Passes the opposite of the shown value to the callback and leaves value_ as it was. The entry
// does not flip its own mark; a new menu is built with whatever value then holds. For a ticked
// entry the callback receives false.
void CkbMenuButton::activate() {
  if (!onChanged_) return;
  auto change = *onChanged_;
  const bool next = !value_;
  menuDismissCallback(ffi());
  closeMenu();
  change(next);
}

// An indented entry (its contents margin) moves its box with its label.
QRectF CkbMenuButton::indicator() const { return QRectF(contentsMargins().left() + 10, (height() - 16) / 2.0, 16, 16); }

void CkbMenuButton::paintEvent(QPaintEvent* event) {
  ToolbarMenuEntry::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The indicator is painted by hand, so it needs its own fading; the enabled state of the widget
  // affects just the label.
  if (!entryEnabled()) p.setOpacity(0.38);
  const QRectF box = indicator();
  const QColor accent(ToolbarTheme::blueColor);
  if (value_) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(box, 3, 3);
    // The tick is drawn after the filled box, with points given relative to the box's top left
    // corner so that it moves with an indented entry.
    p.setPen(QPen(Qt::white, 2));
    p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(7, 11.5),
                              box.topLeft() + QPointF(12.5, 4.5)}));
  } else {
    p.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
    p.setBrush(Qt::NoBrush);
    // Half of the 1.5-pixel pen lies outside the path. Shrinking by 0.75 on each side keeps the
    // whole outline within the same 16-pixel square that the ticked box fills.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
  }
}

RdoMenuButtonBase::RdoMenuButtonBase(bool selected, bool enabled, bool closeOnActivate, QWidget* child,
                                     LifetimePtr<models::FFI> ffi, QWidget* parent)
    : ToolbarMenuEntry(std::move(ffi), parent), selected_(selected), enabled_(enabled),
      closeOnActivate_(closeOnActivate), child_(child) {
  entryRow(this, child_, kIndicatorWidth + 4, {});
  setEnabled(enabled_);
}

// An entry with closeOnActivate_ off leaves the menu open, so several choices can be tried in a
// row. With it on, changed() runs on this object after the menu is hidden, which depends on the
// panel being deleted later and not inside closeMenu().
void RdoMenuButtonBase::activate() {
  if (!enabled_) return;
  if (closeOnActivate_) {
    menuDismissCallback(ffi());
    closeMenu();
  }
  changed();
}

// The circle's centre is at 11 + 7 = 18 pixels, the same as the check box's 10 + 8, so both kinds
// of mark line up in one menu.
QRectF RdoMenuButtonBase::indicator() const { return QRectF(contentsMargins().left() + 11, height() / 2.0 - 7, 14, 14); }

void RdoMenuButtonBase::paintEvent(QPaintEvent* event) {
  ToolbarMenuEntry::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!enabled_) p.setOpacity(0.38);
  const QPointF centre = indicator().center();
  const QColor accent(ToolbarTheme::blueColor);
  p.setPen(QPen(selected_ ? accent : palette().color(QPalette::WindowText), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 7, 7);
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(centre, 3.5, 3.5);
  }
}

SubmenuButton::SubmenuButton(std::vector<QWidget*> entries, const QString& label, LifetimePtr<models::FFI> ffi,
                             QWidget* parent)
    : ToolbarMenuEntry(std::move(ffi), parent), label_(label) {
  auto* row = entryRow(this, toolbarMenuLabel(label), 12, {});
  // Keeps the label off the arrow that paintEvent draws between 16 and 12 pixels from the right
  // end; with the row's margin of 8 the label stops 20 pixels short of it.
  row->addSpacing(12);
  // The entries wait in a hidden holder until the submenu first opens. Hiding each entry
  // itself would mark it as one that hid itself, and the panel keeps those hidden.
  holder_ = new QWidget(this);
  holder_->hide();
  for (QWidget* e : entries) {
    if (!e) continue;
    // Reparenting hands the entries to this button, so a submenu that is never opened takes them
    // along when the button is destroyed.
    e->setParent(holder_);
    pending_.emplace_back(e);
  }
}

SubmenuButton::~SubmenuButton() = default;

void SubmenuButton::enterEvent(QEnterEvent* event) {
  ToolbarMenuEntry::enterEvent(event);
  openSubmenu();
}

// The panel is made at the first opening and then kept, so its entries are not rebuilt when the
// pointer comes back. Hovering again while it is shown changes nothing.
void SubmenuButton::openSubmenu() {
  ToolbarMenuPanel* owner = panel();
  if (!submenu_) {
    ShellContext* ctx = nullptr;
    // The context stays null when the session or its shell is gone; the panel then paints with its
    // fallback colours.
    if (auto session = ffi().get(); session && session->window().shell()) ctx = &session->shell();
    // The submenu takes over its owner's anchor window, so pointer positions at any depth are
    // measured against the same window.
    submenu_ = new ToolbarMenuPanel(ctx, ffi(), owner ? owner->anchorWindow() : window(), owner);
    // The constructor made the owning panel its parent. Moving it under this button ties its life
    // to the entry, and passing the flags again keeps it a popup window, since setParent without
    // flags would turn it into an embedded child.
    submenu_->setParent(this, submenu_->windowFlags());
    std::vector<QWidget*> entries;
    for (auto& e : pending_)
      if (e) entries.push_back(e);
    pending_.clear();
    submenu_->setEntries(std::move(entries));
  }
  submenu_->setParentPanel(owner);
  if (submenu_->isVisible()) return;
  // The top is raised by the menu padding, so the submenu's first entry sits about level with this
  // one, at its right end.
  submenu_->popup(mapToGlobal(QPoint(width(), -ToolbarTheme::menuPadding.top())));
}

void SubmenuButton::paintEvent(QPaintEvent* event) {
  ToolbarMenuEntry::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
  const double x = width() - 14, y = height() / 2.0;
  p.drawPolyline(QPolygonF({QPointF(x - 2, y - 4), QPointF(x + 2, y), QPointF(x - 2, y + 4)}));
}

// ---- the panel ----

ToolbarMenuPanel::ToolbarMenuPanel(ShellContext* ctx, LifetimePtr<models::FFI> ffi, QWidget* anchorWindow,
                                   ToolbarMenuPanel* parentPanel)
    : QWidget(parentPanel, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), ctx_(ctx),
      ffi_(std::move(ffi)), anchor_(anchorWindow), parent_(parentPanel) {
  setObjectName("toolbar-menu");
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  auto* outer = new QVBoxLayout(this);
  const QMargins pad = ToolbarTheme::menuPadding;
  // The extra pixel on each side leaves room for the border that paintEvent draws around the
  // padding.
  outer->setContentsMargins(pad.left() + 1, pad.top() + 1, pad.right() + 1, pad.bottom() + 1);
  column_ = new QWidget;
  column_->setObjectName(parentPanel ? "toolbar-submenu-entries" : "toolbar-menu-entries");
  column_->setMouseTracking(true);
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  outer->addWidget(column_);
  // The panel filters its own events too, so layout requests and pointer moves over its padding go
  // through the same handler as those of the entries.
  installEventFilter(this);
}

ToolbarMenuPanel::~ToolbarMenuPanel() = default;

// Replaces the contents and takes ownership of the new entries; null ones are skipped. The old
// entries are deleted later, so one whose handler is still running can finish. Taking items from
// the layout frees the layout items, not the widgets they held.
void ToolbarMenuPanel::setEntries(std::vector<QWidget*> entries) {
  for (auto& old : entries_)
    if (old) old->deleteLater();
  entries_.clear();
  auto* layout = static_cast<QVBoxLayout*>(column_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (QWidget* e : entries) {
    if (!e) continue;
    layout->addWidget(e);
    // An entry that hid itself (one with nothing to show yet) stays hidden.
    if (!(e->testAttribute(Qt::WA_WState_ExplicitShowHide) && e->isHidden())) e->show();
    watch(e);
    entries_.emplace_back(e);
  }
  adjustSize();
}

// Covers the whole widget subtree, as Qt sends mouse moves to the innermost widget. Child windows
// are left out: a submenu's panel hangs below its button but watches its own entries. Calling this
// again is harmless, because Qt keeps one registration for each filter object.
void ToolbarMenuPanel::watch(QWidget* w) {
  w->installEventFilter(this);
  w->setMouseTracking(true);
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) watch(child);
}

void ToolbarMenuPanel::popup(QPoint globalTopLeft) {
  adjustSize();
  QPoint at = globalTopLeft;
  // A point outside the screens gives no screen, and the panel is then placed exactly where it was
  // asked to be.
  if (QScreen* screen = QGuiApplication::screenAt(globalTopLeft)) {
    const QRect area = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With an area from 0 to 1919 and a panel 300 wide, a wish for 1800 becomes 1619; a
    // panel wider than the area starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
  }
  move(at);
  show();
  raise();
}

// Finds the outermost visible ancestor first, then hides from this panel outwards up to it. For a
// root panel the hiding runs onClosed, which may schedule its deletion.
void ToolbarMenuPanel::closeAll() {
  ToolbarMenuPanel* top = this;
  while (top->parent_ && top->parent_->isVisible()) top = top->parent_;
  for (ToolbarMenuPanel* p = this; p; p = p->parent_) {
    p->hide();
    if (p == top) break;
  }
}

// An open popup takes the mouse input, so the window below does not see these moves. The position
// is converted to the anchor window's coordinates before it is stored in the session's input
// model; without a session or an anchor it is dropped.
void ToolbarMenuPanel::trackPointer(QPoint globalPosition) {
  auto session = ffi_.get();
  if (!session || !anchor_) return;
  const QPointF local = anchor_->mapFromGlobal(QPointF(globalPosition));
  session->inputModel().lastPointerPosition = {local.x(), local.y()};
}

// Gathers a burst of child and layout changes into one pass on the next turn of the event loop.
// The lifetime token turns the callback into nothing if the panel is gone by then.
void ToolbarMenuPanel::queueRefit() {
  if (refitQueued_) return;
  refitQueued_ = true;
  QTimer::singleShot(0, this, bindToLifetime(lifetime_.token(), [this] {
    // Cleared before the work starts, so a change caused by the refit itself can queue another
    // pass.
    refitQueued_ = false;
    // Children added since the last pass get the filter now. During ChildAdded the new child may
    // still be under construction, which is why it is not watched at that moment.
    for (auto& e : entries_)
      if (e) watch(e);
    if (!isVisible()) return;
    // The layout may have grown the panel already, downwards; the opener places it again.
    adjustSize();
    if (onResized) {
      auto resized = onResized;
      resized();
    }
  }));
}

bool ToolbarMenuPanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::LayoutRequest:
      // The panel's own new children are ignored, as entries come in through setEntries. Layout
      // requests count from anywhere, the panel included.
      if (watched != this || event->type() == QEvent::LayoutRequest) queueRefit();
      break;
    case QEvent::MouseMove:
      trackPointer(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      break;
    case QEvent::HoverMove:
    case QEvent::HoverEnter: {
      auto* hover = static_cast<QHoverEvent*>(event);
      trackPointer(hover->globalPosition().toPoint());
      break;
    }
    default:
      break;
  }
  // The filter just observes; the watched widgets still receive the events.
  return false;
}

// The window background is translucent, so the fill, the border and the rounded corners all have
// to be drawn here. The half-pixel inset puts the one-pixel border on whole pixels.
void ToolbarMenuPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeData* t = themeOf(ctx_);
  const QColor fill = t && t->popupMenuColor ? argb(t->popupMenuColor) : palette().color(QPalette::Window);
  p.setPen(QPen(ToolbarTheme::borderColor(ctx_), 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ToolbarTheme::menuBorderRadius,
                    ToolbarTheme::menuBorderRadius);
}

// Covers each way of closing, such as an entry's action, Escape or a click outside. The callback
// is copied first because it may clear or replace what holds it.
void ToolbarMenuPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (onClosed) {
    auto closed = onClosed;
    closed();
  }
}

// Escape hides this panel alone, so leaving a submenu keeps its parent menu open.
void ToolbarMenuPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- top-level buttons ----

IconMenuButton::IconMenuButton(ShellContext* ctx, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), ctx_(ctx) {
  setAttribute(Qt::WA_Hover);
  // Looked up before the tooltip is translated below, and before the size is set, since a label
  // decides the button's width.
  label_ = tarnwickToolbarLabel(ctx_, options_.tooltip);
  buttonWidth_ = label_ ? labeledButtonWidth(*label_) : options_.width;
  // A picture wider than the icon square (the display map) keeps its width.
  pixmap_ = options_.icon.icon.isNull() || label_
                ? toolbarIconPixmap(ctx_, options_.icon, kButtonHeight)
                : options_.icon.icon.pixmap(QSize(std::max(kButtonHeight, options_.width), kButtonHeight));
  setToolTip(QString::fromStdString(ctx_ ? translate(*ctx_, options_.tooltip) : options_.tooltip));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

QSize IconMenuButton::unturnedSize() const {
  return {buttonWidth_ + 2 * options_.hMargin, kButtonHeight + 2 * options_.vMargin};
}

// An odd number of quarter turns swaps the sides: a button of 36 by 44 pixels then takes 44 by 36.
QSize IconMenuButton::sizeHint() const { return quarterTurns_ % 2 ? unturnedSize().transposed() : unturnedSize(); }

// Brings negative and large counts into 0 to 3: -1 becomes 3 and 5 becomes 1. turn() and
// sizeHint() count on that range.
void IconMenuButton::setQuarterTurns(int turns) {
  quarterTurns_ = ((turns % 4) + 4) % 4;
  setFixedSize(sizeHint());
  update();
}

// Maps the unturned button into the turned widget. Rotation is about the origin and would swing
// the picture out of view, so the shift brings it back: for one turn of a 36 by 44 button, (0, 0)
// lands on (44, 0) and (36, 44) on (0, 36).
QTransform IconMenuButton::turn() const {
  const QSize s = unturnedSize();
  QTransform t;
  switch (quarterTurns_) {
    case 1:
      t.translate(s.height(), 0);
      break;
    case 2:
      t.translate(s.width(), s.height());
      break;
    case 3:
      t.translate(0, s.width());
      break;
    default:
      break;
  }
  t.rotate(90.0 * quarterTurns_);
  return t;
}

QRect IconMenuButton::box() const { return QRect(options_.hMargin, options_.vMargin, buttonWidth_, kButtonHeight); }

QRect IconMenuButton::shownBox() const { return turn().mapRect(box()); }

// Runs a copy, because the action may rebuild the toolbar and destroy this button and its options.
void IconMenuButton::click() {
  if (options_.onPressed) {
    auto action = options_.onPressed;
    action();
  }
}

void IconMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // From here on drawing uses unturned coordinates, so box() and drawn() need not know about the
  // turn.
  p.setTransform(turn());
  p.setPen(Qt::NoPen);
  p.setBrush(hovered_ ? options_.hoverColor : options_.color);
  const QRect b = box();
  p.drawRoundedRect(b, 8, 8);
  const Drawn d = drawn();
  p.drawPixmap(d.picture.topLeft(), pixmap_);
  if (d.text.isEmpty()) return;
  QFont font = p.font();
  font.setPixelSize(kLabelPixelSize);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(d.label, Qt::AlignVCenter | Qt::AlignLeft, d.text);
}

// Works out where the picture and label go, in unturned coordinates. Without a label the picture
// is centred in the box, and the text stays empty, which tells paintEvent to stop after the
// picture.
IconMenuButton::Drawn IconMenuButton::drawn() const {
  Drawn d;
  const QRect b = box();
  // A pixmap's width is in device pixels; dividing by its ratio gives the logical size used for
  // layout, so 64 pixels at ratio 2 count as 32.
  const int pictureWidth = static_cast<int>(std::lround(pixmap_.width() / pixmap_.devicePixelRatio()));
  const int pictureHeight = static_cast<int>(std::lround(pixmap_.height() / pixmap_.devicePixelRatio()));
  if (!label_) {
    d.picture = QRect(b.left() + (b.width() - pictureWidth) / 2, b.top() + (b.height() - pictureHeight) / 2, pictureWidth, pictureHeight);
    return d;
  }
  // The icon, a gap, the label and another gap, in a row.
  QFont font = this->font();
  font.setPixelSize(kLabelPixelSize);
  d.text = QString::fromStdString(*label_);
  d.textWidth = QFontMetrics(font).horizontalAdvance(d.text);
  const int total = kButtonHeight + kLabelGap + d.textWidth + kLabelGap;
  // The row is centred when it fits and starts at the box's left when it does not. With a box of
  // 65 and a text of 16 pixels the row is 32 + 5 + 16 + 5 = 58 wide and begins 3 pixels in.
  const int x = b.left() + std::max(0, (b.width() - total) / 2);
  d.picture = QRect(x, b.top(), pictureWidth, pictureHeight);
  d.label = QRect(x + kButtonHeight + kLabelGap, b.top(), d.textWidth + kLabelGap, b.height());
  return d;
}

void IconMenuButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void IconMenuButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// The test uses the turned box, so a release on the margin around the button does not count as a
// click.
void IconMenuButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && shownBox().contains(event->position().toPoint())) click();
}

IconSubmenuButton::IconSubmenuButton(ShellContext* ctx, const std::string& tooltip, ToolbarIcon icon,
                                     ChildrenGetter menuChildrenGetter, LifetimePtr<models::FFI> ffi, int width,
                                     QWidget* parent)
    : IconMenuButton(ctx,
                     Options{std::move(icon), tooltip, QColor::fromRgba(ToolbarTheme::blueColor),
                             QColor::fromRgba(ToolbarTheme::hoverBlueColor), {}, 2, 6, true, width},
                     parent),
      getter_(std::move(menuChildrenGetter)), ffi_(std::move(ffi)) {
  // The base class is built with an empty action, which is filled in here once the button's own
  // members exist.
  options_.onPressed = [this] { openMenu(); };
}

IconSubmenuButton::~IconSubmenuButton() {
  // The root panel has no Qt parent that would delete it with the button, so an open menu must be
  // removed here.
  if (menu_) delete menu_.data();
}

// Works as a toggle: a click while the menu is shown closes it. Otherwise entries are fetched
// first and the panel is placed second, because placing it needs the size they give it.
void IconSubmenuButton::openMenu() {
  if (menu_ && menu_->isVisible()) {
    menu_->closeAll();
    return;
  }
  if (!menu_) {
    menu_ = new ToolbarMenuPanel(ctx(), ffi_, window());
    QPointer<ToolbarMenuPanel> panel = menu_;
    // A closed menu is built anew the next time; the panel goes even when the button went.
    menu_->onClosed = [panel, this, alive = lifetime_.token()] {
      // The token is tested before the button is touched, since the panel may close after the
      // button is gone. The comparison keeps a late close from clearing a newer panel.
      if (alive.alive() && menu_ == panel) menu_ = nullptr;
      // Deletion is deferred because this callback runs inside the panel's own hideEvent.
      if (panel) panel->deleteLater();
    };
  }
  menu_->setEntries(getter_ ? getter_(*this) : std::vector<QWidget*>{});
  menu_->onResized = bindToLifetime(lifetime_.token(), [this] { placeMenu(); });
  placeMenu();
}

void IconSubmenuButton::placeMenu() {
  if (!menu_) return;
  // Beside the button's box, across the button's margin, away from the edge.
  const QRect b = shownBox();
  QPoint at;
  switch (edge_) {
    case ToolbarEdge::top:
      at = mapToGlobal(QPoint(b.left(), height()));
      break;
    case ToolbarEdge::bottom:
      // The position is the panel's top left corner, so at the bottom and right edges the panel's
      // own size is taken off to make it open away from the edge.
      at = mapToGlobal(QPoint(b.left(), 0)) - QPoint(0, menu_->sizeHint().height());
      break;
    case ToolbarEdge::left:
      at = mapToGlobal(QPoint(width(), b.top()));
      break;
    case ToolbarEdge::right:
      at = mapToGlobal(QPoint(0, b.top())) - QPoint(menu_->sizeHint().width(), 0);
      break;
  }
  // Along the edge the menu stays inside the session window: docked at a side, a menu taller
  // than the room below its button opens as far up as it needs (and not above the window).
  if (QWidget* w = window()) {
    const QRect inside(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QSize size = menu_->sizeHint();
    // QRect::right() is the last pixel inside, hence the + 1. In a window 1000 wide at 0, a menu
    // of 300 asked for at 850 moves to 700. The outer max wins for a menu wider than the window,
    // so its start stays in view.
    if (isHorizontalEdge(edge_)) at.setX(std::max(inside.left(), std::min(at.x(), inside.right() + 1 - size.width())));
    else at.setY(std::max(inside.top(), std::min(at.y(), inside.bottom() + 1 - size.height())));
  }
  menu_->popup(at);
}

// Refreshes an open menu in place. A closed one needs nothing, because openMenu() asks the getter
// again.
void IconSubmenuButton::rebuild() {
  if (!menu_ || !menu_->isVisible() || !getter_) return;
  menu_->setEntries(getter_(*this));
}

}  // namespace tarnwick::app::toolbar
