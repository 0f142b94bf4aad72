/*
 * Shows the settings as a list of tabs beside a stack with one slot per tab, filling a slot when
 * it is shown empty. The tab keys, the list entries and the slots share one index, so a position
 * in one holds in the others. A click or a switch from outside moves the controller, whose
 * listener shows the slot and then sets the selected key, which repaints the list. Controller and
 * selected key sit in the context's registry, where static code finds an open page. A periodic
 * check and the video connection count decide together whether the content is blocked and dimmed.
 */
#include "app/pages/settings/desktop_setting_page.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/common.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/remote_block.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_icons.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app {
namespace {
using settings_helpers::buildin;

struct SettingsTabInfo {
  SettingsTabKey key;
  const char* label;
};

// Supplies the labels only. Which tabs appear, and in what order, comes from settingsTabKeys, so a
// new tab needs an entry in both places; a key without an entry here would get an empty label.
constexpr SettingsTabInfo kSettingTabs[] = {
    {SettingsTabKey::general, "General"}, {SettingsTabKey::safety, "Security"}, {SettingsTabKey::network, "Network"},
    {SettingsTabKey::display, "Display"}, {SettingsTabKey::account, "Account"}, {SettingsTabKey::printer, "Printer"},
    {SettingsTabKey::about, "About"},
};


// One entry of the tab list: the bar at its left edge, the icon and the translated label.
class ListItem : public QWidget {
 public:
  ListItem(ShellContext& ctx, SettingsTabKey key, const char* label, std::function<void()> onTap)
      : ctx_(ctx), key_(key), label_(QString::fromStdString(translate(ctx, label))), onTap_(std::move(onTap)) {
    setObjectName(QString::fromStdString("tab:" + settingsTabName(key)));
    setFixedSize(200, 42);
    setCursor(Qt::PointingHandCursor);
    // The raw label pointer may be kept because the constructor is given string literals, which
    // live as long as the program. The untranslated text is needed again here, since label_ holds
    // only the translation.
    onRebuild(this, [this, label] {
      label_ = QString::fromStdString(translate(ctx_, label));
      update();
    });
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = settings::accentColor(ctx_);
    const QColor ink = selected_ ? accent : QColor::fromRgba(ctx_.theme().current().bodyMedium.color);
    // The bar is 3 wide and leaves 8 above and below: in a row 42 high it runs from 8 and is 26
    // tall.
    if (selected_) p.fillRect(QRect(0, 8, 3, height() - 16), accent);
    // An icon of 20 placed at 11 is centred in the row, as 11 + 20 + 11 = 42.
    paintSettingsIcon(p, key_, QRectF(20, 11, 20, 20), ink, selected_);
    p.setPen(ink);
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    // The text starts at 54, right of the icon that ends at 40, and is 200 - 58 = 142 wide, which
    // leaves 4 free at the right edge.
    p.drawText(QRect(54, 0, width() - 58, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  ShellContext& ctx_;
  SettingsTabKey key_;
  QString label_;
  std::function<void()> onTap_;
  bool selected_ = false;
};

// A tab that opens with a text field has the keyboard in its first one (in the order Tab
// walks), unless the keyboard is in the tab already.
void focusFirstField(QWidget* tab) {
  // A hidden tab is passed over. During the page's construction nothing is visible yet, so
  // showEvent repeats the call once the page appears.
  if (!tab || !tab->isVisible()) return;
  QWidget* focused = tab->window()->focusWidget();
  if (focused && tab->isAncestorOf(focused)) return;
  QWidget* w = tab->nextInFocusChain();
  // The focus chain is a ring through the whole window, so the walk ends when it is back at the
  // tab, and the guard bounds it in any case. Widgets outside the tab turn up on the way, hence
  // the ancestor test on each field.
  for (int guard = 0; w && w != tab && guard < 10000; ++guard, w = w->nextInFocusChain()) {
    auto* field = qobject_cast<QLineEdit*>(w);
    if (field && tab->isAncestorOf(field) && field->isVisible() && field->isEnabled() && !field->isReadOnly() &&
        (field->focusPolicy() & Qt::TabFocus)) {
      field->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

// Whether a tab keeps its state while another one is shown.
bool keepsState(SettingsTabKey key) { return key == SettingsTabKey::safety || key == SettingsTabKey::network; }

}  // namespace

// Stores the position before telling the listeners, so page() already gives the new one inside a
// callback. The range is not checked here; DesktopSettingPage::follow ignores positions outside
// its tabs.
void SettingsPageController::jumpToPage(int page) {
  page_ = page;
  // Listeners may add or remove registrations while they run, which would upset a loop over the
  // live map. The loop walks a copy, and the lookup by id skips a listener that an earlier one has
  // just removed.
  auto listeners = listeners_;
  for (auto& [id, l] : listeners)
    if (listeners_.count(id)) l(page);
}
// Ids count up from 1 and are not reused, so the 0 that the page's id fields start with never
// names a registration.
int SettingsPageController::listen(std::function<void(int)> listener) {
  listeners_.emplace(++lastId_, std::move(listener));
  return lastId_;
}
void SettingsPageController::unlisten(int id) { listeners_.erase(id); }

// Works out the tabs once and keeps them in the environment; later calls return the same list, so
// a changed option does not alter it. Without an environment or core only the About tab is
// offered, and that answer is not cached, so the full list can still be computed later.
const std::vector<SettingsTabKey>& settingsTabKeys(ShellContext& ctx) {
  static const std::vector<SettingsTabKey> kOnlyAbout{SettingsTabKey::about};
  SettingsEnv* env = settingsEnv(ctx);
  if (!env || !env->core) return kOnlyAbout;
  if (env->tabKeys) return *env->tabKeys;
  SettingsCore& core = *env->core;
  // A query that fails counts as false, which leaves the tab it governs in the list.
  const bool outgoingOnly = core.isOutgoingOnly().value_or(false);
  const bool incomingOnly = core.isIncomingOnly().value_or(false);
  const bool disableSettings = core.isDisableSettings().value_or(false);
  const bool disableAccount = core.isDisableAccount().value_or(false);
  std::vector<SettingsTabKey> keys;
  if (!buildin(ctx, "hide-general-settings")) keys.push_back(SettingsTabKey::general);
  // Each tab has its own conditions. With outgoingOnly true and the rest false and nothing hidden,
  // Security is left out and the other six remain; with incomingOnly true it is Display that goes.
  if (!outgoingOnly && !disableSettings && !buildin(ctx, "hide-security-settings")) keys.push_back(SettingsTabKey::safety);
  if (!disableSettings && !buildin(ctx, "hide-network-settings")) keys.push_back(SettingsTabKey::network);
  if (!incomingOnly) keys.push_back(SettingsTabKey::display);
  if (!disableAccount) keys.push_back(SettingsTabKey::account);
  if (!disableSettings && !buildin(ctx, "hide-remote-printer-settings")) keys.push_back(SettingsTabKey::printer);
  // About is added without a condition, so the list is never empty and index 0 can be used as a
  // fallback.
  keys.push_back(SettingsTabKey::about);
  env->tabKeys = std::move(keys);
  return *env->tabKeys;
}

DesktopSettingPage::DesktopSettingPage(ShellContext& ctx, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), ctx_(ctx), keys_(settingsTabKeys(ctx)) {
  setObjectName("DesktopSettingPage");
  setAttribute(Qt::WA_StyledBackground, true);
  setThemedStyleSheet(ctx_, this, [](const ThemeData& t) {
    return QString("#DesktopSettingPage { background: %1; }").arg(QColor::fromRgba(t.scaffoldBackground).name());
  });
  // A requested tab that is not shown falls back to the first one in the list.
  const auto at = std::find(keys_.begin(), keys_.end(), initialPage);
  const int first = at == keys_.end() ? 0 : static_cast<int>(at - keys_.begin());
  controller_ = std::make_shared<SettingsPageController>();
  // No listener is registered yet, so this only records the position. The page itself is shown by
  // the explicit showPage call at the end of the constructor.
  controller_->jumpToPage(first);
  selectedTab_ = std::make_shared<Reactive<SettingsTabKey>>(keys_[first]);
  ctx_.registry.put<SettingsPageController>("settingPageController", controller_);
  ctx_.registry.put<Reactive<SettingsTabKey>>("settingPageTabKey", selectedTab_);
  SettingsEnv* env = settingsEnv(ctx_);
  // Without an environment the page gets a counter of its own that starts at 0, so the code below
  // can listen and read without testing for null.
  videoConnCount_ = env ? env->videoConnCount : std::make_shared<Reactive<int>>(0);

  // The tab list.
  auto* side = new QWidget;
  side->setObjectName("settingsTabList");
  side->setFixedWidth(200);
  auto* sideColumn = new QVBoxLayout(side);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  sideColumn->setSpacing(0);
  auto* header = new QLabel(QString::fromStdString(translate(ctx_, "Settings")));
  header->setObjectName("_header");
  QFont hf = header->font();
  hf.setPixelSize(20);
  header->setFont(hf);
  setThemedStyleSheet(ctx_, header, [](const ThemeData& t) { return QString("color: %1;").arg(QColor::fromRgba(t.primary).name()); });
  // The window's rebuild after a change of language shows the header and the list in it.
  onRebuild(header, [this, header] { header->setText(QString::fromStdString(translate(ctx_, "Settings"))); });
  header->setContentsMargins(20, 12, 0, 12);
  sideColumn->addWidget(header);
  auto* listBody = new QWidget;
  auto* listColumn = new QVBoxLayout(listBody);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  for (SettingsTabKey key : keys_) {
    const char* label = "";
    for (const auto& t : kSettingTabs)
      if (t.key == key) label = t.label;
    auto* item = new ListItem(ctx_, key, label, [this, key] { select(key); });
    entries_.push_back(item);
    listColumn->addWidget(item);
  }
  listColumn->addStretch(1);
  QScrollArea* list = settings::scrollArea(listBody);
  list->setObjectName("_listView");
  sideColumn->addWidget(list, 1);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);

  stack_ = new QStackedWidget;
  stack_->setObjectName("_children");
  // Each tab gets an empty holder up front, which keeps stack positions equal to tab positions.
  // The contents are built in showPage.
  for (size_t i = 0; i < keys_.size(); ++i) {
    auto* holder = new QWidget;
    holder->setObjectName(QString::fromStdString("page:" + settingsTabName(keys_[i])));
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    slots_.push_back(holder);
    stack_->addWidget(holder);
  }

  content_ = new QWidget;
  content_->setObjectName("settingsContent");
  auto* line = new QHBoxLayout(content_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  line->addWidget(side);
  line->addWidget(divider);
  line->addWidget(stack_, 1);

  // The pointer block wraps what the full block guards.
  auto* fullBlockHolder = new QWidget;
  auto* holderColumn = new QVBoxLayout(fullBlockHolder);
  holderColumn->setContentsMargins(0, 0, 0, 0);
  holderColumn->addWidget(content_);
  LifetimeToken alive = lifetime_.token();
  // Captures the context and not the page, so the test does not depend on this widget being alive.
  auto test = [&ctx = ctx_]() { return canBeBlocked(ctx); };
  QWidget* blockWrapper = buildRemoteBlock(ctx_, block_, fullBlockHolder, /*mask=*/false, test);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(blockWrapper);
  // The dimming layer is a child of the page outside its layout, so resizeEvent and applyFullBlock
  // have to size it by hand.
  dim_ = new QWidget(this);
  dim_->setObjectName("fullBlockDim");
  dim_->setAttribute(Qt::WA_StyledBackground);
  dim_->setStyleSheet("background: rgba(0,0,0,0.5);");
  dim_->hide();

  controllerListener_ = controller_->listen([this](int page) { follow(page); });
  selectedListener_ = selectedTab_->listen([this](const SettingsTabKey&) { paintList(); });
  videoListener_ = videoConnCount_->listen([this](const int&) { applyFullBlock(); });
  canBeBlockedListener_ = canBeBlocked_.listen([this](const bool&) { applyFullBlock(); });
  appState_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, test](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) shouldBeBlocked(ctx_, block_, test);
  });

  // The starting position and key were set before the listeners were registered, so the first slot
  // and the list are brought up to date by hand. The first query also runs at once instead of a
  // second later.
  showPage(first);
  paintList();
  refreshCanBeBlocked();
  refresh_ = ctx_.timers().periodic(std::chrono::seconds(1), [this] { refreshCanBeBlocked(); });
}

// The listeners capture this page, while the controller, the selected key and the counter are
// shared and can outlive it, so each registration has to be taken back. canBeBlocked_ is a member
// and goes with the page, so its listener needs no removal.
DesktopSettingPage::~DesktopSettingPage() {
  refresh_.reset();
  QObject::disconnect(appState_);
  controller_->unlisten(controllerListener_);
  selectedTab_->unlisten(selectedListener_);
  videoConnCount_->unlisten(videoListener_);
  // Only this page's registrations go; a newer page may have registered its own.
  if (ctx_.registry.find<SettingsPageController>("settingPageController") == controller_)
    ctx_.registry.remove<SettingsPageController>("settingPageController");
  if (ctx_.registry.find<Reactive<SettingsTabKey>>("settingPageTabKey") == selectedTab_)
    ctx_.registry.remove<Reactive<SettingsTabKey>>("settingPageTabKey");
}

// Moving the controller runs follow, which shows the slot and sets the key. The closing set then
// repeats the same value. Choosing the current tab again does nothing, so its contents are not
// rebuilt.
void DesktopSettingPage::select(SettingsTabKey key) {
  if (selectedTab_->get() == key) return;
  const auto at = std::find(keys_.begin(), keys_.end(), key);
  if (at == keys_.end()) return;
  controller_->jumpToPage(static_cast<int>(at - keys_.begin()));
  selectedTab_->set(key);
}

void DesktopSettingPage::follow(int page) {
  if (page < 0 || page >= static_cast<int>(keys_.size())) return;
  showPage(page);
  selectedTab_->set(keys_[page]);
}

// Leaving a tab empties its slot unless keepsState holds for it, so going from General to Network
// and back builds General anew, while Network keeps its widgets and whatever was typed there.
void DesktopSettingPage::showPage(int page) {
  if (page < 0 || page >= static_cast<int>(slots_.size())) return;
  const int previous = stack_->currentIndex();
  if (previous >= 0 && previous != page && !keepsState(keys_[previous])) settings::clearLayout(slots_[previous]->layout());
  QWidget* slot = slots_[page];
  // An empty layout means the tab was never built or was cleared on leaving. If the builder
  // returns null the slot stays empty, and the next visit tries again.
  if (slot->layout()->count() == 0) {
    SettingsEnv* env = settingsEnv(ctx_);
    if (env && env->core) {
      if (QWidget* built = buildSettingsTab(ctx_, *env, keys_[page])) slot->layout()->addWidget(built);
    }
  }
  stack_->setCurrentIndex(page);
  focusFirstField(slot);
}

void DesktopSettingPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  focusFirstField(stack_->currentWidget());
}

QWidget* DesktopSettingPage::pageOf(SettingsTabKey key) const {
  const auto at = std::find(keys_.begin(), keys_.end(), key);
  if (at == keys_.end()) return nullptr;
  QLayout* l = slots_[at - keys_.begin()]->layout();
  return l->count() ? l->itemAt(0)->widget() : nullptr;
}

// Relies on entries_ and keys_ being filled in the same order, and on entries_ holding nothing but
// ListItem objects, which makes the static cast valid.
void DesktopSettingPage::paintList() {
  for (size_t i = 0; i < entries_.size(); ++i)
    static_cast<ListItem*>(entries_[i])->setSelected(keys_[i] == selectedTab_->get());
}

void DesktopSettingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dim_->setGeometry(rect());
}

// Both conditions are needed: with blocking possible but 0 video connections the page stays
// usable.
bool DesktopSettingPage::fullyBlocked() const { return canBeBlocked_.get() && videoConnCount_->get() > 0; }

void DesktopSettingPage::applyFullBlock() {
  const bool blocked = fullyBlocked();
  preventMouseKeyBuilder(blocked, content_);
  dim_->setGeometry(rect());
  dim_->setVisible(blocked);
  // Raised each time so that the layer lies over the content it dims.
  if (blocked) dim_->raise();
}

void DesktopSettingPage::refreshCanBeBlocked() {
  // The lambda captures nothing and takes its values as parameters, because parameters are kept in
  // the coroutine's frame, while captures would vanish with the lambda object when this method
  // returns.
  auto run = [](DesktopSettingPage* self, ShellContext& ctx) -> QCoro::Task<void> {
    const auto answer = co_await guarded(self->lifetime_.token(), canBeBlocked(ctx));
    // Without an answer the run ends before the page is touched again, as it may have been
    // destroyed during the wait.
    if (!answer) co_return;
    self->canBeBlocked_.set(*answer);
  };
  run(this, ctx_);
}

void DesktopSettingPage::switch2page(ShellContext& ctx, SettingsTabKey key) {
  const auto& keys = settingsTabKeys(ctx);
  const auto at = std::find(keys.begin(), keys.end(), key);
  if (at == keys.end()) return;
  SettingsEnv* env = settingsEnv(ctx);
  // Looked up before openSettingsTab runs, so these belong to a page that was already open. A page
  // opened by that call has only the key passed to it. The shared pointers keep both objects alive
  // through the calls below.
  auto controller = ctx.registry.find<SettingsPageController>("settingPageController");
  auto selected = ctx.registry.find<Reactive<SettingsTabKey>>("settingPageTabKey");
  try {
    if (env && env->openSettingsTab) env->openSettingsTab(key);
    if (controller && selected) {
      selected->set(key);
      controller->jumpToPage(static_cast<int>(at - keys.begin()));
    }
  } catch (const std::exception& e) {
    ctx.log(std::string("[settings] switch2page failed: ") + e.what());
  }
}

}  // namespace tarnwick::app
