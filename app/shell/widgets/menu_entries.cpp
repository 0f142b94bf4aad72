/*
 * Turns menu entries into the widgets of a popup menu. buildMenuEntries asks the entries for their
 * items in turn; a button or switch entry puts a flat row button inside a MenuEntryItem, fills its
 * row and ties it to the reactive states it shows. Widgets and entries live separately, so the
 * handlers hold an entry weakly and lock it when they run. A click first closes the menu if the
 * entry asks for that, then runs the action. For a switch that action is a coroutine that stores
 * the value and then updates the state its check box follows.
 */
#include "app/shell/widgets/menu_entries.h"

#include "app/shell/refresh_wrapper.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

namespace {

// An invalid colour is left out, so the widget keeps its own. The colour is written as #AARRGGBB,
// which keeps its alpha; the default style gives "font-size: 14px; font-weight: 400;".
QString styleSheetOf(const MenuTextStyle& style) {
  QString sheet = QStringLiteral("font-size: %1px; font-weight: %2;").arg(style.size).arg(style.weight);
  if (style.color.isValid()) sheet += QStringLiteral(" color: %1;").arg(style.color.name(QColor::HexArgb));
  return sheet;
}

// A push button sizes itself by its own text and icon, which these rows leave empty; their
// content is the row laid out inside, so that is what the menu must make room for.
class RowButton final : public QPushButton {
 public:
  QSize sizeHint() const override { return withRow(QPushButton::sizeHint(), false); }
  QSize minimumSizeHint() const override { return withRow(QPushButton::minimumSizeHint(), true); }

 private:
  // Takes the wider of the button's own hint and the row's: 20 against 130 gives 130. The height
  // stays the button's own, and a button without a layout keeps its hint unchanged.
  QSize withRow(QSize own, bool minimum) const {
    if (!layout()) return own;
    const QSize row = minimum ? layout()->minimumSize() : layout()->sizeHint();
    return {std::max(own.width(), row.width()), own.height()};
  }
};

// A flat, full-width button whose content sits at its start, exactly 20 high.
QPushButton* flatButton(const MenuConfig& conf, const std::optional<QMargins>& padding) {
  auto* button = new RowButton;
  button->setObjectName("menu-entry-button");
  button->setFlat(true);
  button->setFixedHeight(static_cast<int>(MenuEntryBase::kItemHeight));
  if (conf.boxWidth) button->setFixedWidth(static_cast<int>(*conf.boxWidth));
  button->setStyleSheet("QPushButton { border: none; text-align: left; padding: 0; background: transparent; }");
  // RowButton measures this layout, and both build methods cast it back to QHBoxLayout with a
  // static_cast, so its type must not change alone.
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(padding.value_or(QMargins()));
  row->setSpacing(0);
  return button;
}

// Runs `listener` on every change of `value` while `owner` lives.
template <class T, class F>
void listenWhileAlive(const std::shared_ptr<Reactive<T>>& value, QObject* owner, F listener) {
  // The guarded pointer turns null once the owner is gone, so a notification arriving after that
  // is dropped.
  const int id = value->listen([owner = QPointer<QObject>(owner), listener](const T& v) {
    if (owner) listener(v);
  });
  // The weak handle keeps this connection from prolonging the state's life; if the state died
  // first, there is no listener left to remove.
  QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<Reactive<T>>(value), id] {
    if (auto v = weak.lock()) v->unlisten(id);
  });
}

}  // namespace

MenuEntryItem::MenuEntryItem(QWidget* content, double height) {
  setObjectName("menu-entry-item");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(content);
  setFixedHeight(static_cast<int>(height));
}

bool MenuEntryItem::tryClose() {
  if (!closeMenu) return false;
  // Calls a copy, because closing the menu may delete this item and the member callable with it.
  auto close = closeMenu;
  close();
  return true;
}

MenuTextStyle MenuEntryBase::enabledStyle(ShellContext& ctx) {
  MyTheme& theme = ctx.theme();
  const ThemeData& data = theme.currentThemeMode() == ThemeMode::dark ? theme.darkTheme() : theme.lightTheme();
  MenuTextStyle style;
  // A theme colour of zero counts as absent and leaves the style's colour invalid. fromRgba keeps
  // the alpha, which the plain QColor constructor would drop.
  if (data.titleLarge.color) style.color = QColor::fromRgba(data.titleLarge.color);
  return style;
}

MenuTextStyle MenuEntryBase::disabledStyle() { return MenuTextStyle{14, 400, QColor(Qt::gray)}; }

MenuEntryButton::MenuEntryButton(std::function<QWidget*(const MenuTextStyle&)> childBuilder, std::function<void()> onPressed,
                                 std::optional<QMargins> padding, bool dismissOnClicked,
                                 std::shared_ptr<Reactive<bool>> enabled, std::function<void()> dismissCallback)
    : childBuilder(std::move(childBuilder)), onPressed(std::move(onPressed)), padding(std::move(padding)) {
  // These are members of the base, so they cannot go in the initialiser list; `this->` tells them
  // from the parameters of the same name.
  this->dismissOnClicked = dismissOnClicked;
  this->enabled = std::move(enabled);
  this->dismissCallback = std::move(dismissCallback);
}

std::vector<PopupMenuEntry*> MenuEntryButton::build(ShellContext& ctx, const MenuConfig& conf) {
  // With a state always present from here on, the handlers below can read it without a null check.
  if (!enabled) enabled = std::make_shared<Reactive<bool>>(true);
  QPushButton* button = flatButton(conf, padding);
  auto* item = new MenuEntryItem(button, kItemHeight);
  // The entry must already be owned by a shared_ptr, otherwise shared_from_this throws.
  std::weak_ptr<MenuEntryBase> weak = shared_from_this();
  ShellContext* context = &ctx;
  // Rebuilds the row's content in the style for `on`. It runs once now and again at each change of
  // the enabled state, so childBuilder must return a new widget each time.
  auto show = [weak, context, button](bool on) {
    auto self = std::static_pointer_cast<MenuEntryButton>(weak.lock());
    if (!self) return;
    auto* row = static_cast<QHBoxLayout*>(button->layout());
    // takeAt hands over the layout item but not the widget in it, so both are deleted. A stretch
    // has no widget, and deleting null does nothing.
    while (QLayoutItem* old = row->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    const MenuTextStyle style = on ? enabledStyle(*context) : disabledStyle();
    QWidget* child = self->childBuilder ? self->childBuilder(style) : nullptr;
    // Lets the mouse through to the button beneath, so a click on the content counts as a click on
    // the row.
    if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child that asks to expand spans the row (its trailing icons reach the right end).
    if (child && child->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding) {
      row->addWidget(child, 1);
      return;
    }
    if (child) row->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The stretch takes the spare width and keeps the child at the start of the row.
    row->addStretch(1);
  };
  show(enabled->get());
  // The button owns the listener because `show` draws into it through a raw pointer.
  listenWhileAlive(enabled, button, show);
  QObject::connect(button, &QPushButton::clicked, button, [weak, item] {
    auto self = std::static_pointer_cast<MenuEntryButton>(weak.lock());
    if (!self || !self->enabled->get()) return;
    // The dismiss callback runs only when the menu really was closed, while onPressed below runs
    // either way. The item may be gone after tryClose, so nothing later touches it; `self` keeps
    // the entry alive until the end.
    if (self->dismissOnClicked && item->tryClose() && self->dismissCallback) self->dismissCallback();
    if (self->onPressed) self->onPressed();
  });
  return {item};
}

void MenuEntrySwitchBase::tryPop(MenuEntryItem* item) {
  if (!dismissOnClicked || !item->tryClose()) return;
  if (dismissCallback) dismissCallback();
}

std::vector<PopupMenuEntry*> MenuEntrySwitchBase::build(ShellContext& ctx, const MenuConfig& conf) {
  // Made once and then kept, so a later build of the same entry reuses this style rather than
  // asking the theme again.
  if (!textStyle) textStyle = std::make_shared<Reactive<MenuTextStyle>>(enabledStyle(ctx));
  QPushButton* button = flatButton(conf, padding);
  auto* item = new MenuEntryItem(button, kItemHeight);
  auto* label = new QLabel(QString::fromStdString(text));
  // Clicks on the label fall through to the row button. The box keeps its own clicks, which arrive
  // through toggled instead.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setStyleSheet(styleSheetOf(textStyle->get()));
  listenWhileAlive(textStyle, label, [label](const MenuTextStyle& style) { label->setStyleSheet(styleSheetOf(style)); });
  auto* box = new QCheckBox;
  box->setObjectName("menu-entry-check");
  // A popup is a window of its own, outside the rules of the window that opened it: without
  // these the box of an entry that is off draws nothing visible.
  box->setStyleSheet(indicatorStyleSheet(ctx, ctx.theme().current()));
  auto* row = static_cast<QHBoxLayout*>(button->layout());
  row->addWidget(label, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(box, 0, Qt::AlignVCenter);
  std::weak_ptr<MenuEntryBase> weak = shared_from_this();
  auto redraw = [weak, box](bool checked) {
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock());
    if (!self) return;
    // setChecked would emit toggled, and the handler below would store the value again as if the
    // user had clicked.
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
    // The box's own handler exists only while the entry is enabled.
    box->setEnabled(self->isEnabled());
  };
  redraw(curOption().get());
  // The caller's state may outlive this entry: follow it through a shared handle when it is one.
  const int listener = curOption().listen([box = QPointer<QCheckBox>(box), redraw](const bool& v) {
    // A change that comes after the box is destroyed finds a null pointer and is ignored.
    if (box) redraw(v);
  });
  QObject::connect(box, &QObject::destroyed, [weak, listener] {
    if (auto self = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock())) self->curOption().unlisten(listener);
  });
  QObject::connect(box, &QCheckBox::toggled, box, [weak, item](bool checked) {
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock());
    if (!self || !self->isEnabled()) return;
    // The menu closes before the setter is started; `self` keeps the entry alive for the call even
    // if closing releases the menu's widgets.
    self->tryPop(item);
    runDetached(self->setOption(checked));
  });
  // Decided once per build: a row built while the entry is off gets no click handler.
  if (isEnabled())
    QObject::connect(button, &QPushButton::clicked, button, [weak, item] {
      auto self = std::static_pointer_cast<MenuEntrySwitchBase>(weak.lock());
      if (!self) return;
      self->tryPop(item);
      // Asks for the opposite of the current state, so false leads to setOption(true). The box is
      // not touched here; it redraws when the state changes.
      runDetached(self->setOption(!self->curOption().get()));
    });
  return {item};
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(Getter getter, Setter setter, std::string text, bool dismissOnClicked,
                                                         std::shared_ptr<Reactive<bool>> enabled,
                                                         std::optional<QMargins> padding) {
  // The constructor is private, out of reach of make_shared, hence the plain new.
  std::shared_ptr<MenuEntrySwitch> entry(new MenuEntrySwitch);
  entry->getter_ = std::move(getter);
  entry->setter_ = std::move(setter);
  entry->text = std::move(text);
  entry->dismissOnClicked = dismissOnClicked;
  entry->enabled = std::move(enabled);
  entry->padding = std::move(padding);
  // Comes last because the read needs the getter in place and a shared owner to refer to weakly.
  // Until the getter answers, the state is false.
  runDetached(read(entry));
  return entry;
}

// Holds no strong reference while waiting, so a pending read does not keep the entry alive. The
// getter is copied into the coroutine for the same reason: the entry may go while it runs.
QCoro::Task<void> MenuEntrySwitch::read(std::weak_ptr<MenuEntrySwitch> weak) {
  Getter getter;
  if (auto self = weak.lock()) getter = self->getter_;
  if (!getter) co_return;
  const bool value = co_await getter();
  if (auto self = weak.lock()) self->curOption_.set(value);
}

QCoro::Task<void> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  // Everything needed after the first wait is copied up front, since the entry may be destroyed
  // meanwhile and its members with it.
  std::weak_ptr<MenuEntrySwitch> weak = std::static_pointer_cast<MenuEntrySwitch>(shared_from_this());
  Setter setter = setter_;
  Getter getter = getter_;
  if (setter) co_await setter(*value);
  // Without a getter there is nothing to read back, and the state stays as it was.
  if (weak.expired() || !getter) co_return;
  // What was really stored, not what was asked for.
  const bool stored = co_await getter();
  if (auto self = weak.lock(); self && self->curOption_.get() != stored) self->curOption_.set(stored);
}

MenuEntrySwitchSync::MenuEntrySwitchSync(Setter setter, std::string text, std::shared_ptr<Reactive<bool>> curOption,
                                         bool dismissOnClicked, std::shared_ptr<Reactive<bool>> enabled,
                                         std::optional<QMargins> padding)
    : setter_(std::move(setter)), curOption_(std::move(curOption)) {
  this->text = std::move(text);
  this->dismissOnClicked = dismissOnClicked;
  this->enabled = std::move(enabled);
  this->padding = std::move(padding);
}

QCoro::Task<void> MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value) co_return;
  // Shares the caller's state, so the update below works even when the entry is gone by then.
  auto state = curOption_;
  Setter setter = setter_;
  if (setter) co_await setter(*value);
  // There is no getter here, so the requested value is taken once the setter has finished. If the
  // setter already changed the state itself, the comparison avoids setting it a second time.
  if (state->get() != *value) state->set(*value);
}

std::vector<PopupMenuEntry*> MenuEntryDivider::build(ShellContext&, const MenuConfig& conf) {
  return {new PopupMenuDivider(conf.dividerHeight)};
}

std::vector<PopupMenuEntry*> buildMenuEntries(ShellContext& ctx, const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                              const MenuConfig& conf) {
  std::vector<PopupMenuEntry*> items;
  for (const auto& entry : entries) {
    // Null entries are skipped, so a caller may leave gaps in the list. An entry returns a list of
    // its own, which is appended whole to keep the order.
    if (!entry) continue;
    auto built = entry->build(ctx, conf);
    items.insert(items.end(), built.begin(), built.end());
  }
  return items;
}

}  // namespace tarnwick::app
