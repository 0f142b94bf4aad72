/*
 * Provides the small controls for the peer views: an icon button with a hover ground, a search box
 * that folds into such a button, and two menus that choose the look and the sort order. They meet
 * in the PeerViewState found through the shell context: a control writes the choice there, and
 * whoever listens to that value follows. Look and sort name are then also stored through the core
 * by a detached coroutine. Callbacks into a control are bound to its lifetime token, while the
 * menu rows work through the context, because a menu can outlive the control that opened it.
 */
#include "app/pages/home/peer_controls.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QToolButton>
#include <QWidgetAction>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/home/home_icons.h"
#include "app/models/ffi.h"
#include "app/models/peer_view_state.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {
namespace {

using models::PeerUiType;
using models::PeerViewState;

// Null when the shell's aggregate is of another type or has no core; storeLocalUiOption() then
// stores nothing and the choice lives in the view state alone.
CorvexaImpl* controlsCoreOf(ShellContext& ctx) {
  auto* ffi = dynamic_cast<models::FFI*>(&ctx.globalFFI());
  return ffi ? ffi->core() : nullptr;
}

// Key and value are taken by value so that they live in the coroutine's frame: callers pass
// temporaries, which are gone once the call returns at the first suspension.
QCoro::Task<void> storeLocalUiOption(ShellContext& ctx, std::string key, std::string value) {
  if (CorvexaImpl* core = controlsCoreOf(ctx)) (void)co_await core->setLocalUiOption(key, value);
}

HomeIcon lookIcon(PeerUiType t) {
  return t == PeerUiType::grid ? HomeIcon::grid : t == PeerUiType::list ? HomeIcon::list : HomeIcon::tile;
}

// A disabled header row of a chooser's menu.
void addHeader(QMenu* menu, const std::string& text) {
  QAction* header = menu->addAction(QString::fromStdString(text));
  header->setEnabled(false);
}

// The row of a chooser's menu: a click anywhere on it is a click of its radio. It takes the
// click itself, so the menu neither closes nor triggers the row as a plain action.
class ChooserMenuRow final : public QWidget {
 public:
  QPointer<QRadioButton> radio;

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  // Accepting the press made this row the receiver of the release, wherever the pointer is by
  // then. The bounds check lets a user cancel by dragging off the row.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (radio && radio->isEnabled() && rect().contains(e->position().toPoint())) radio->click();
  }
};

// A dense radio row of a chooser's menu; the menu stays open on a click unless `choose` closes it.
// `isOn` is asked at every click, since a menu that stays open sees other rows chosen meanwhile.
QRadioButton* addRadio(QMenu* menu, const QString& key, const QString& title, const QIcon& icon, std::function<bool()> isOn,
                       bool enabled, std::function<void()> choose) {
  auto* action = new QWidgetAction(menu);
  auto* row = new ChooserMenuRow;
  row->setFixedHeight(36);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 0, 8, 0);
  auto* label = new QLabel;
  // With an icon the title moves to the tooltip, as in the look menu; the sort menu passes no icon
  // and shows the text.
  if (!icon.isNull()) {
    label->setPixmap(icon.pixmap(18, 18));
    label->setToolTip(title);
  } else {
    label->setText(title);
  }
  layout->addWidget(label, 1);
  auto* radio = new QRadioButton;
  radio->setObjectName(key);
  // Each radio sits in a row of its own, where Qt's grouping of sibling radios cannot see the
  // others. With the grouping off a click is a plain toggle, which the click handler below has to
  // correct.
  radio->setAutoExclusive(false);
  radio->setChecked(isOn());
  radio->setEnabled(enabled);
  layout->addWidget(radio);
  row->radio = radio;
  // A click on the row already chosen has just switched its radio off, so it is switched on again
  // first. isOn() is then true and choose() is not called: nothing is stored, and the look menu,
  // which closes from choose(), stays open.
  QObject::connect(radio, &QRadioButton::clicked, radio, [radio, isOn, choose](bool) {
    radio->setChecked(true);
    if (!isOn() && choose) choose();
  });
  // The action takes ownership of the row and the menu owns the action, so a menu deleted on close
  // takes the row, label and radio with it.
  action->setDefaultWidget(row);
  menu->addAction(action);
  return radio;
}

}  // namespace

// ---------------------------------------------------------------- hover action

HoverAction::HoverAction(QIcon icon, int size, std::function<void()> onTap, const std::string& tooltip,
                         std::shared_ptr<Reactive<bool>> hoverableWhenFalse, std::function<void(QPoint)> onTapDown,
                         QWidget* parent)
    : QWidget(parent),
      icon_(std::move(icon)),
      size_(size),
      onTap_(std::move(onTap)),
      onTapDown_(std::move(onTapDown)),
      hoverableWhenFalse_(std::move(hoverableWhenFalse)) {
  setToolTip(QString::fromStdString(tooltip));
  setCursor(Qt::PointingHandCursor);
  // An 18 pixel icon gives a widget of 28 by 26: 4 pixels of ground on each side of the icon, and
  // one free column left and right, which keeps the grounds of neighbouring buttons apart.
  setFixedSize(size_ + 8 + 2, size_ + 8);
  if (hoverableWhenFalse_) {
    listener_ = hoverableWhenFalse_->listen(bindToLifetime(lifetime_.token(), [this](bool) { update(); }));
  }
}

// The flag is shared and may outlive the button, so the listener is taken off it here.
HoverAction::~HoverAction() {
  if (hoverableWhenFalse_) hoverableWhenFalse_->unlisten(listener_);
}

// The flag works inverted: while it holds false the ground stays lit without the pointer. With no
// flag given, hovering alone decides.
bool HoverAction::highlighted() const { return hovered_ || (hoverableWhenFalse_ && !hoverableWhenFalse_->get()); }

void HoverAction::setIcon(QIcon icon) {
  icon_ = std::move(icon);
  update();
}

void HoverAction::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void HoverAction::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

// Reports the press point in screen coordinates before the release runs onTap_; the two choosers
// rely on this order to know where to open their menu.
void HoverAction::mousePressEvent(QMouseEvent* event) {
  if (onTapDown_) onTapDown_(event->globalPosition().toPoint());
  QWidget::mousePressEvent(event);
}

// onTap_ comes last because it may replace this very button, as the search bar does when it
// rebuilds.
void HoverAction::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void HoverAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(1, 0, -1, 0);
  if (highlighted()) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window).darker(108));
    p.drawRoundedRect(area, 6, 6);
  }
  // Matches the size set in the constructor: the ground starts at x = 1, so an 18 pixel icon is
  // painted at 5, 4 and ends 5 pixels before the right edge.
  const QRect iconRect(int(area.left()) + 4, 4, size_, size_);
  icon_.paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

// ---------------------------------------------------------------- search box

PeerSearchBar::PeerSearchBar(ShellContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName("PeerSearchBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

PeerSearchBar::~PeerSearchBar() = default;

void PeerSearchBar::expand() {
  expanded_ = true;
  rebuild();
}

// Both texts are cleared before the rebuild. peerSearchTextController is what rebuild() fills a
// new field from, so a leftover there would come back at the next expand().
void PeerSearchBar::close() {
  PeerViewState& state = models::peerViewState(ctx_);
  state.peerSearchTextController.set("");
  state.peerSearchText.set("");
  expanded_ = false;
  rebuild();
}

// Switches between button and box by emptying the layout and building the other form. The old
// widgets go by deleteLater() because the click that led here may still be running inside one of
// them.
void PeerSearchBar::rebuild() {
  while (QLayoutItem* item = layout()->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  field_ = nullptr;
  if (!expanded_) {
    auto* button = new HoverAction(themedHomeIcon(HomeIcon::search), 18,
                                   bindToLifetime(lifetime_.token(), [this] { expand(); }), translate(ctx_, "Search"));
    button->setObjectName("searchButton");
    layout()->addWidget(button);
    return;
  }
  PeerViewState& state = models::peerViewState(ctx_);
  auto* box = new QWidget;
  box->setObjectName("searchBox");
  box->setFixedWidth(140);
  box->setStyleSheet("#searchBox { border-radius: 6px; background: palette(window); }");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(new ThemedIconLabel(themedHomeIcon(HomeIcon::search), 18));
  // The text is given before textChanged is connected, so filling the field does not write back to
  // the state.
  field_ = new QLineEdit(QString::fromStdString(state.peerSearchTextController.get()));
  field_->setObjectName("searchField");
  field_->setFrame(false);
  field_->setPlaceholderText(QString::fromStdString(translate(ctx_, "Search ID")));
  ShellContext* ctx = &ctx_;
  // Every change reaches the views exactly as typed; trimming is theirs.
  QObject::connect(field_, &QLineEdit::textChanged, field_, [ctx](const QString& text) {
    PeerViewState& s = models::peerViewState(*ctx);
    s.peerSearchTextController.set(text.toStdString());
    s.peerSearchText.set(text.toStdString());
  });
  row->addWidget(field_, 1);
  // The explicit this-> is needed: the local variable is already in scope in its own initialiser
  // and would hide the method of the same name.
  auto* close = new HoverAction(themedHomeIcon(HomeIcon::close), 16,
                                bindToLifetime(lifetime_.token(), [this] { this->close(); }), translate(ctx_, "Close"));
  close->setObjectName("searchClose");
  row->addWidget(close);
  layout()->addWidget(box);
  QLineEdit* field = field_;
  // Queued, so the focus is set after the click that opened the box has been handled. With the
  // field as the receiver, the call is dropped if the field is deleted first.
  QMetaObject::invokeMethod(
      field,
      [field] {
        field->setFocus();
        field->selectAll();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------- look chooser

PeerViewDropdown::PeerViewDropdown(ShellContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName("PeerViewDropdown");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  PeerViewState& state = models::peerViewState(ctx_);
  // The press callback fills pressedAt_ and the tap callback then opens the menu there.
  button_ = new HoverAction(themedHomeIcon(lookIcon(state.peerCardUiType.get())), 18,
                            bindToLifetime(lifetime_.token(), [this] { open(); }), translate(ctx_, "Change view"), {},
                            bindToLifetime(lifetime_.token(), [this](QPoint at) { pressedAt_ = at; }));
  button_->setObjectName("changeView");
  row->addWidget(button_);
  // Follows the value rather than the menu, so the icon is also right when the look is changed
  // from elsewhere. The destructor must remove the listener, as the state does not belong to this
  // widget.
  listener_ = state.peerCardUiType.listen(bindToLifetime(
      lifetime_.token(), [this](PeerUiType t) { button_->setIcon(themedHomeIcon(lookIcon(t))); }));
}

PeerViewDropdown::~PeerViewDropdown() { models::peerViewState(ctx_).peerCardUiType.unlisten(listener_); }

// popup() does not wait, so the menu is still open when this returns. It deletes itself on
// closing; a caller that keeps the pointer needs a guard.
QMenu* PeerViewDropdown::open() {
  // The header is rebuilt on every notice of the tab model: the menu belongs to the window.
  auto* menu = new QMenu(window());
  menu->setObjectName("changeViewMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  addHeader(menu, translate(ctx_, "Change view"));
  // A fixed option still shows the rows but disables their radios; no answer counts as not fixed.
  const bool fixed = isOptionFixed(ctx_, "peer-card-ui-type").value_or(false);
  const std::pair<PeerUiType, const char*> looks[] = {
      {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
  ShellContext* ctx = &ctx_;
  QPointer<QMenu> guard = menu;
  for (const auto& [type, label] : looks) {
    const PeerUiType t = type;
    addRadio(menu, QStringLiteral("look-%1").arg(static_cast<int>(t)), QString::fromStdString(translate(ctx_, label)),
             themedHomeIcon(lookIcon(t)),
             [ctx, t] { return models::peerViewState(*ctx).peerCardUiType.get() == t; }, !fixed, [ctx, t, guard] {
               // The state changes first, so listeners react at once; the write to the core
               // follows, and the menu closes after it.
               models::peerViewState(*ctx).peerCardUiType.set(t);
               // The coroutine takes parameters instead of captures: they are copied into its
               // frame, while captures would die with this local lambda when the handler returns
               // at the first suspension. The guard covers a menu closed by the user during the
               // write.
               auto run = [](ShellContext* ctx, PeerUiType t, QPointer<QMenu> guard) -> QCoro::Task<void> {
                 // The look is stored as the enum's number, so renumbering PeerUiType would change
                 // the meaning of options already stored.
                 co_await storeLocalUiOption(*ctx, "peer-card-ui-type", std::to_string(static_cast<int>(t)));
                 if (guard) guard->close();
               };
               runDetached(run(ctx, t, guard));
             });
  }
  menu->popup(pressedAt_);
  return menu;
}

// ---------------------------------------------------------------- sort chooser

PeerSortDropdown::PeerSortDropdown(ShellContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName("PeerSortDropdown");
  PeerViewState& state = models::peerViewState(ctx_);
  // A name that isPeerSortType() refuses is replaced in both the state and the stored option,
  // before the button exists that could open the menu.
  if (!models::isPeerSortType(state.peerSort.get())) {
    state.peerSort.set("Remote ID");
    runDetached(storeLocalUiOption(ctx_, "peer-sorting", "Remote ID"));
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* button = new HoverAction(themedHomeIcon(HomeIcon::sort), 18,
                                 bindToLifetime(lifetime_.token(), [this] { open(); }), translate(ctx_, "Sort by"), {},
                                 bindToLifetime(lifetime_.token(), [this](QPoint at) { pressedAt_ = at; }));
  button->setObjectName("sortBy");
  row->addWidget(button);
}

QMenu* PeerSortDropdown::open() {
  // The header is rebuilt on every notice of the tab model: the menu belongs to the window.
  auto* menu = new QMenu(window());
  menu->setObjectName("sortMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  addHeader(menu, translate(ctx_, "Sort by"));
  ShellContext* ctx = &ctx_;
  std::vector<QRadioButton*> radios;
  for (const char* name : models::kPeerSortTypes) {
    // The untranslated name is the value compared, stored and used in the object name; the title
    // alone is translated, so a change of language leaves the stored choice valid.
    const std::string value = name;
    radios.push_back(addRadio(menu, QString::fromStdString("sort-" + value),
                              QString::fromStdString(translate(ctx_, value)), {},
                              [ctx, value] { return models::peerViewState(*ctx).peerSort.get() == value; }, true,
                              [ctx, value] {
                                models::peerViewState(*ctx).peerSort.set(value);
                                runDetached(storeLocalUiOption(*ctx, "peer-sorting", value));
                              }));
  }
  // The menu stays open after a choice: its radios follow the sort name.
  for (size_t i = 0; i < radios.size(); ++i) {
    const std::string value = models::kPeerSortTypes[i];
    QRadioButton* radio = radios[i];
    // Connected after the handler in addRadio(), so it runs once the choice is made, and switches
    // the other radios off. Going from the first name to the second, radio 0 is unchecked and
    // radio 1 stays checked. setChecked() does not emit clicked, so the handlers do not set each
    // other off. The indexes agree because radios was filled in the order of kPeerSortTypes.
    QObject::connect(radio, &QRadioButton::clicked, menu, [radios, value] {
      for (size_t j = 0; j < radios.size(); ++j) radios[j]->setChecked(models::kPeerSortTypes[j] == value);
    });
  }
  menu->popup(pressedAt_);
  return menu;
}

}  // namespace tarnwick::app
