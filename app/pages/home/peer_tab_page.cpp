/*
 * Builds the page that shows one peer list at a time under a header, and runs the actions on the
 * selected peers. The tab model is the shared state: its notices, and changes of the user name or
 * the address books, lead to rebuild(), which makes a new header but replaces the view only when a
 * different one is wanted. Clicks, drags and right clicks on the tab bar arrive through the page's
 * event filter and go back into the model. The actions on a selection are coroutines that work on
 * the window, not the page, and leave multi-selection mode once they are through.
 */
#include "app/pages/home/peer_tab_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/views/address_book/address_book.h"
#include "app/shell/widgets/confirm_dialogs.h"
#include "app/views/peer_card/peer_card.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/turning_buttons.h"
#include "app/pages/home/home_icons.h"
#include "app/pages/home/peer_controls.h"
#include "app/pages/home/peers_view.h"
#include "app/pages/home/simple_peer_card.h"
#include "app/models/account_models.h"
#include "app/models/ffi.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/pages/home/home_helpers.h"

namespace tarnwick::app {
namespace {
using home_helpers::coreOf;

using models::PeerTabIndex;

constexpr std::uint32_t kSelected = 0xFF0071FF;

models::FFI& aggregate(WindowContext& instance) { return dynamic_cast<models::FFI&>(instance.shell()->globalFFI()); }

// The numbers are the tab indexes used throughout the page, in the same order as entries_: recent,
// favourite, discovered, address book, group. A number added to one place only would show the help
// icon or find no view.
HomeIcon tabIcon(int index) {
  switch (index) {
    case 0:
      return HomeIcon::clock;
    case 1:
      return HomeIcon::star;
    case 2:
      return HomeIcon::compass;
    case 3:
      return HomeIcon::addressBook;
    case 4:
      return HomeIcon::deviceGroup;
    default:
      return HomeIcon::help;
  }
}

// One item of the tab bar: the tab's icon, underlined while current. Icon, underline and hover
// ground are painted from the palette each time, so a theme switch reaches a bar built before it.
class TabItem final : public QLabel {
 public:
  TabItem(int index, bool current, const std::string& tooltip)
      : index_(index), current_(current),
        icon_(themedHomeIcon(tabIcon(index), current ? IconInk::fixedColour(QColor::fromRgba(kSelected)) : homeActionInk())) {
    setObjectName(QStringLiteral("peerTab-%1").arg(index));
    setToolTip(QString::fromStdString(tooltip));
    setFixedSize(30, 28);
    setProperty("current", current);
    // Makes Qt repaint the item when the pointer enters or leaves; paintEvent needs that because
    // it asks underMouse().
    setAttribute(Qt::WA_Hover);
  }
  int index() const { return index_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In the 30 by 28 item the underline fills rows 26 and 27, and the 18 pixel icon starts at (6,
    // 5). The current tab gets no hover ground, as this branch is taken first.
    if (current_) {
      p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(kSelected));
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette().color(QPalette::Window).darker(108));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    icon_.paint(&p, QRect((width() - 18) / 2, (height() - 18) / 2, 18, 18));
  }

 private:
  int index_;
  bool current_;
  QIcon icon_;
};

// The favourites stay as they were and the selection with them, so that the user can try again.
void favoritesFailed(WindowContext& ui, const char* step, const std::string& error) {
  ui.log(std::string("Failed to ") + step + " the favorites: " + error);
  showErrorToast(*ui.shell(), translate(*ui.shell(), "Failed"));
}

// Deletes by the rules of the tab that was current at the start: tab and ids are copied before the
// first wait, since the model can change while a call runs. Tabs 0 and 2 remove peer by peer, tab
// 1 rewrites the favourites list, tab 3 hands all ids to the address book. Tab 4 has no branch,
// and the selection bar offers it no delete button.
QCoro::Task<void> deleteSelected(WindowContext* ui) {
  LifetimeToken alive = ui->aliveToken();
  models::PeerTabModel& m = aggregate(*ui).peerTabModel();
  CorvexaImpl* core = coreOf(*ui);
  const int tab = m.currentTab;
  std::vector<std::string> ids;
  for (const Peer& p : m.selectedPeers) ids.push_back(p.id);
  if (core && tab == 0) {
    for (const std::string& id : ids) (void)co_await guarded(alive, core->mainRemovePeer(id));
    // Not awaited: multi-selection mode ends below without waiting for the list to come back.
    runDetached(core->mainLoadRecentPeers());
  } else if (core && tab == 1) {
    auto favs = co_await guarded(alive, core->mainGetFav());
    // Stored whole: a list that could not be read is never written back shortened to nothing.
    if (!favs) co_return favoritesFailed(*ui, "read", favs.error().toString());
    // Favourites a, b, c with b selected leave a, c to be stored, in their old order. A selected
    // id that is not in the list changes nothing.
    std::vector<std::string> kept;
    for (const auto& id : *favs)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) kept.push_back(id);
    auto stored = co_await guarded(alive, core->mainStoreFav(kept));
    if (!stored) co_return favoritesFailed(*ui, "store", stored.error().toString());
    runDetached(core->mainLoadFavPeers());
  } else if (core && tab == 2) {
    for (const std::string& id : ids) (void)co_await guarded(alive, core->mainRemoveDiscovered(id));
    runDetached(core->mainLoadLanPeers());
  } else if (tab == 3 && ui->account()) {
    (void)co_await guarded(alive, ui->account()->ab.deletePeers(ids));
  }
  aggregate(*ui).peerTabModel().setMultiSelectionMode(false);
  if (tab != 3) showToast(*ui->shell(), translate(*ui->shell(), "Successful"));
}

QCoro::Task<void> addSelectedToFavorites(WindowContext* ui) {
  LifetimeToken alive = ui->aliveToken();
  CorvexaImpl* core = coreOf(*ui);
  if (!core) co_return;
  auto favs = co_await guarded(alive, core->mainGetFav());
  if (!favs) co_return favoritesFailed(*ui, "read", favs.error().toString());
  std::vector<std::string> list = *favs;
  // An id already in the list is not added twice: favourites a, b and a selection of b, c give a,
  // b, c, with new ids at the end.
  for (const Peer& p : aggregate(*ui).peerTabModel().selectedPeers)
    if (std::find(list.begin(), list.end(), p.id) == list.end()) list.push_back(p.id);
  auto stored = co_await guarded(alive, core->mainStoreFav(list));
  if (!stored) co_return favoritesFailed(*ui, "store", stored.error().toString());
  aggregate(*ui).peerTabModel().setMultiSelectionMode(false);
  showToast(*ui->shell(), translate(*ui->shell(), "Successful"));
}

// The tags come by value so that they live in the coroutine's own frame; a reference could dangle
// when the caller's list ends during the wait.
QCoro::Task<void> tagSelected(WindowContext* ui, std::vector<std::string> tags) {
  LifetimeToken alive = ui->aliveToken();
  std::vector<std::string> ids;
  for (const Peer& p : aggregate(*ui).peerTabModel().selectedPeers) ids.push_back(p.id);
  if (ui->account()) (void)co_await guarded(alive, ui->account()->ab.changeTagForPeers(ids, tags));
  aggregate(*ui).peerTabModel().setMultiSelectionMode(false);
  showToast(*ui->shell(), translate(*ui->shell(), "Successful"));
}

// The window's peer cards; a window without the peer calls (tests over a fake shell) shows the
// plain card.
PeerCardBuilder cardBuilderOf(WindowContext& ui) {
  AccountModels* account = ui.account();
  auto env = PeerCardEnv::of(*ui.shell(), account ? &account->ab : nullptr);
  if (!env) return simplePeerCardBuilder(ui);
  // The environment is copied into the builder, because views keep the builder and call it after
  // this function's own copy is gone.
  return [env = *env](const Peer& peer, models::PeerTabIndex tab) -> QWidget* { return makePeerCard(env, peer, tab); };
}

// The address-book and device-group views show their list through a peer view with their filter.
PeersArea peersAreaOf(WindowContext& ui, models::Peers* peers, models::PeerTabIndex tab) {
  WindowContext* instance = &ui;
  // Without a list the answer is an empty function object, which must be tested before it is
  // called. Otherwise the view made below refers to *peers, so the list must outlive it.
  if (!peers) return {};
  return [instance, peers, tab](std::function<bool(const Peer&)> filter) -> QWidget* {
    PeersView::Options o;
    o.tab = tab;
    o.filter = std::move(filter);
    o.cardBuilder = cardBuilderOf(*instance);
    return new PeersView(*instance, *peers, std::move(o));
  };
}

}  // namespace

PeerTabPage::PeerTabPage(WindowContext& instance, QWidget* parent)
    : QWidget(parent), instance_(instance), windowAlive_(instance.aliveToken()) {
  setObjectName("PeerTabPage");
  ShellContext& ctx = *instance_.shell();
  AccountModels* account = instance_.account();
  WindowContext* ui = &instance_;
  // The place in this vector is the tab index, so the order must stay. The view functions run
  // later, when a tab's view is wanted. The first three tabs have an empty `load`, because their
  // build functions start the loading themselves; callers test `load` before calling it.
  entries_ = {
      {[ui] { return buildRecentPeersView(*ui, cardBuilderOf(*ui)); }, {}},
      {[ui] { return buildFavoritePeersView(*ui, cardBuilderOf(*ui)); }, {}},
      {[ui] { return buildDiscoveredPeersView(*ui, cardBuilderOf(*ui)); }, {}},
      {[ui, account]() -> QWidget* {
         if (!account) return new QWidget;
         return new AddressBookView(*ui->shell(), account->user, account->ab, nullptr,
                                    peersAreaOf(*ui, account->ab.peersModel, models::PeerTabIndex::ab));
       },
       [account](std::optional<bool> hint) {
         if (!account) return;
         // Only the presence of the hint counts, not its value. Tab selection passes false, so
         // this pull gets no force; the refresh button passes nullopt and gets listAndCurrent.
         runDetached(account->ab.pullAb(hint ? std::nullopt : std::optional(models::ForcePullAb::listAndCurrent)));
       }},
      {[ui, account]() -> QWidget* {
         if (!account) return new QWidget;
         return new MyGroupView(*ui->shell(), account->user, account->group, nullptr,
                                peersAreaOf(*ui, account->group.peersModel, models::PeerTabIndex::group));
       },
       [account](std::optional<bool> hint) {
         if (!account) return;
         // `!hint` asks whether the optional is empty: a hint of false gives pull(false), the
         // refresh button's nullopt gives pull(true).
         runDetached(account->group.pull(!hint));
       }},
  };
  tabVisibleFixed_ = isOptionFixed(ctx, "peer-tab-visible").value_or(false);
  // The two view options stored with the window's UI options.
  models::PeerViewState& state = models::peerViewState(ctx);
  if (CorvexaImpl* core = coreOf(instance_)) {
    // An empty option leaves the look that the state already has. For the tags panel below, only
    // "Y" means hidden.
    const std::string look = core->getLocalUiOption("peer-card-ui-type").value_or("");
    if (!look.empty()) state.peerCardUiType.set(models::peerUiTypeOfOption(look));
    state.hideAbTagsPanel.set(core->mainGetLocalOption("hideAbTagsPanel").value_or("") == "Y");
  }
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The listeners capture `this`, so each one checks this token first and does nothing once the
  // destructor has expired it.
  LifetimeToken alive = lifetime_.token();
  modelListener_ = model().addListener([this, alive] {
    if (!alive.expired()) rebuild();
  });
  if (account) {
    userListener_ = account->user.userNameValue.listen([this, alive](const std::string&) {
      if (!alive.expired()) rebuild();
    });
    booksListener_ = account->ab.booksChanged.listen([this, alive](int) {
      if (!alive.expired()) rebuild();
    });
  }
  rebuild();
}

PeerTabPage::~PeerTabPage() {
  // Expired first, so that a callback still on its way finds the page gone. When the window has
  // ended before the page, instance_ no longer refers to a living window, so the listeners must
  // not be removed through it.
  lifetime_.expire();
  if (windowAlive_.expired()) return;
  model().removeListener(modelListener_);
  if (AccountModels* account = instance_.account()) {
    account->user.userNameValue.unlisten(userListener_);
    account->ab.booksChanged.unlisten(booksListener_);
  }
}

models::PeerTabModel& PeerTabPage::model() { return aggregate(instance_).peerTabModel(); }

void PeerTabPage::rebuild() {
  // The new header is built before the old one goes: buildHeader moves the kept search box into
  // the new header, which takes it out of the old one's children and so saves it from being
  // deleted with them.
  QWidget* header = buildHeader();
  if (header_) {
    delete column_->replaceWidget(header_, header);  // the old item is ours to delete
    // Deleted later, not at once, since a rebuild can start inside the click of a button in this
    // very header, such as Select or Close.
    header_->deleteLater();
  } else {
    column_->insertWidget(0, header);
  }
  header_ = header;
  // The view stays while its tab does: publishing its peers notifies the model, and a view
  // rebuilt on that notice would publish again.
  const std::vector<int> shown = model().visibleEnabledOrderedIndexs();
  const bool holds = std::find(shown.begin(), shown.end(), model().currentTab) != shown.end();
  // The wanted view is named by its tab index, by -2 when no tab is visible, or by -3 when the
  // current tab is not among the visible ones. With tabs 0, 1 and 4 visible, current tab 4 gives 4
  // and current tab 2 gives -3. viewTab_ starts at -1, which equals none of these.
  const int wanted = shown.empty() ? -2 : holds ? model().currentTab : -3;
  if (view_ && wanted == viewTab_) return;
  QWidget* view = createPeersView();
  viewTab_ = wanted;
  if (view_) {
    delete column_->replaceWidget(view_, view);
    view_->deleteLater();
  } else {
    column_->addWidget(view, 1);
  }
  view_ = view;
}

QWidget* PeerTabPage::createPeersView() {
  const std::vector<int> shown = model().visibleEnabledOrderedIndexs();
  if (shown.empty()) {
    // A bare widget takes the view's place. The event filter lets a right click on it open the tab
    // menu, where a tab can be made visible again.
    auto* area = new QWidget;
    area->setObjectName("noPeerTabs");
    area->installEventFilter(this);
    return area;
  }
  const int current = model().currentTab;
  if (std::find(shown.begin(), shown.end(), current) == shown.end()) {
    instance_.log("should not happen! currentTab not in visibleIndexs");
    LifetimeToken alive = lifetime_.token();
    const int first = shown.front();
    // Queued because this runs inside rebuild(), which may itself answer a notice of the model:
    // the tab changes only after this pass is finished. Until then the view of tab 0 stands in.
    QMetaObject::invokeMethod(
        this,
        [this, alive, first] {
          if (!alive.expired()) model().setCurrentTab(first);
        },
        Qt::QueuedConnection);
    return entries_[0].view();
  }
  return entries_[static_cast<size_t>(current)].view();
}

QCoro::Task<void> PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) co_return;
  // Cleared before the switch, so that the new tab's header does not offer the old tab's peers for
  // selection. Clearing afterwards could wipe what the new view has published.
  if (index != model().currentTab) model().setCurrentTabCachedPeers({});
  model().setCurrentTab(index);
  if (entries_[static_cast<size_t>(index)].load) entries_[static_cast<size_t>(index)].load(false);
  co_return;
}

QWidget* PeerTabPage::buildHeader() {
  if (model().multiSelectionMode) {
    // The QPointer turns null with this, which is what makes the next normal header create a new
    // box. Deleting a null one does nothing.
    delete search_;
    return buildMultiSelectionBar();
  }
  ShellContext& ctx = *instance_.shell();
  auto* header = new QWidget;
  header->setObjectName("peerTabHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 4, 12, 4);
  row->addWidget(buildTabBar(), 1);
  if (!search_) search_ = new PeerSearchBar(ctx);
  row->addWidget(search_);
  const int current = model().currentTab;
  AccountModels* account = instance_.account();
  if (account && (current == 3 || current == 4)) {
    // The book's flag is held through the book: the list may drop or replace the book while
    // this header shows. The group model lives as long as the window's account models.
    std::shared_ptr<Reactive<bool>> spinning;
    // Both pointers made below are aliasing ones. The first points at the flag but shares
    // ownership of the book; the second has an empty owner, so it is not null, yet it owns and
    // frees nothing.
    if (current == 3) {
      std::shared_ptr<BaseAb> book = account->ab.currentShared();
      spinning = std::shared_ptr<Reactive<bool>>(book, &book->abLoading);
    } else {
      spinning = std::shared_ptr<Reactive<bool>>(std::shared_ptr<void>(), &account->group.groupLoading);
    }
    auto* icon = new ThemedIconLabel(halfTurned(themedHomeIcon(HomeIcon::refresh), 18), 18);
    auto* refresh = new RefreshWidget(
        ctx,
        bindToLifetime(lifetime_.token(),
                       [this] {
                         const int tab = model().currentTab;
                         if (tab >= 0 && tab < static_cast<int>(entries_.size()) && entries_[static_cast<size_t>(tab)].load)
                           entries_[static_cast<size_t>(tab)].load(std::nullopt);
                       }),
        icon, spinning);
    refresh->setObjectName(current == 3 ? "refreshAb" : "refreshGroup");
    refresh->setToolTip(QString::fromStdString(translate(ctx, "Refresh")));
    row->addWidget(refresh);
  }
  // PeersView::publishShown fills this list, so the button is missing while the current view has
  // no peers to offer.
  if (!model().currentTabCachedPeers.empty()) {
    auto* select = new HoverAction(themedHomeIcon(HomeIcon::checkbox), 18,
                                   bindToLifetime(lifetime_.token(), [this] { model().setMultiSelectionMode(true); }),
                                   translate(ctx, "Select"));
    select->setObjectName("select");
    row->addWidget(select);
  }
  row->addWidget(new PeerViewDropdown(ctx));
  // The recent tab has no sort chooser, because its view keeps the loaded order: recompute asks
  // for that when the event is load_recent_peers.
  if (current != 0) row->addWidget(new PeerSortDropdown(ctx));
  if (current == 3) {
    models::PeerViewState& state = models::peerViewState(ctx);
    // Points at the state without owning it. The button looks pressed while the value is false,
    // that is, while the tags panel is shown.
    auto hidden = std::shared_ptr<Reactive<bool>>(std::shared_ptr<void>(), &state.hideAbTagsPanel);
    ShellContext* c = &ctx;
    WindowContext* ui = &instance_;
    auto* toggle = new HoverAction(
        themedHomeIcon(HomeIcon::tag), 18,
        [c, ui] {
          // The coroutine gets its pointers as parameters, not captures: parameters are kept in
          // its frame, whereas captures would end with this local closure while the call is still
          // waiting.
          auto run = [](ShellContext* c, WindowContext* ui) -> QCoro::Task<void> {
            models::PeerViewState& state = models::peerViewState(*c);
            const bool hiddenNow = state.hideAbTagsPanel.get();
            // A shown panel stores "Y" to become hidden. A hidden one stores "N" in a custom
            // client and an empty text otherwise; the constructor reads both as shown.
            const std::string value = hiddenNow ? (c->isCustomClient() ? "N" : "") : "Y";
            LifetimeToken alive = ui->aliveToken();
            if (CorvexaImpl* core = coreOf(*ui)) (void)co_await guarded(alive, core->mainSetLocalOption("hideAbTagsPanel", value));
            state.hideAbTagsPanel.set(!hiddenNow);
          };
          runDetached(run(c, ui));
        },
        translate(ctx, "Toggle Tags"), hidden);
    toggle->setObjectName("toggleTags");
    row->addWidget(toggle);
  }
  return header;
}

QWidget* PeerTabPage::buildTabBar() {
  auto* bar = new QWidget;
  bar->setObjectName("peerTabBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (int index : model().visibleEnabledOrderedIndexs()) {
    auto* item = new TabItem(index, index == model().currentTab, model().tabTooltip(index));
    item->installEventFilter(this);
    row->addWidget(item);
  }
  row->addStretch(1);
  bar->installEventFilter(this);
  return bar;
}

bool PeerTabPage::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // buttons() is the set held down, so the menu opens only when the right button is pressed
    // alone.
    if (mouse->buttons() == Qt::RightButton) {
      openTabMenu(mouse->globalPosition().toPoint());
      return true;
    }
    if (auto* item = dynamic_cast<TabItem*>(widget); item && mouse->button() == Qt::LeftButton) {
      const std::vector<int> shown = model().visibleEnabledOrderedIndexs();
      // A position in the visible list, not a tab index: with tabs 0, 1 and 4 visible, item 4 is
      // at 2. The press is then passed on, not consumed.
      dragFrom_ = static_cast<int>(std::find(shown.begin(), shown.end(), item->index()) - shown.begin());
    }
  } else if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* item = dynamic_cast<TabItem*>(widget);
    if (!item || mouse->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);
    const std::vector<int> shown = model().visibleEnabledOrderedIndexs();
    // Released over another item: a drag; over the same one: a click.
    QWidget* under = item->parentWidget()->childAt(item->mapToParent(mouse->position().toPoint()));
    // Qt sends the release to the widget that took the press, so `item` is where the drag began,
    // and the widget under the pointer has to be looked up in the bar.
    auto* target = dynamic_cast<TabItem*>(under);
    const int from = dragFrom_;
    dragFrom_ = -1;
    if (target && target != item && from >= 0) {
      const int to = static_cast<int>(std::find(shown.begin(), shown.end(), target->index()) - shown.begin());
      // Both are positions: with tabs 0, 1 and 4 visible, dropping item 0 on item 4 gives
      // reorder(0, 2).
      model().reorder(from, to);
      return true;
    }
    ShellContext& ctx = *instance_.shell();
    // A fixed option blocks only the change of tab: a drag was dealt with above, and the click is
    // still consumed.
    if (isOptionFixed(ctx, "peer-tab-index").value_or(false)) return true;
    const int index = item->index();
    auto run = [](PeerTabPage* self, LifetimeToken alive, int index) -> QCoro::Task<void> {
      co_await guarded(alive, self->handleTabSelection(index));
      if (CorvexaImpl* core = coreOf(self->instance_))
        (void)co_await core->setLocalUiOption("peer-tab-index", std::to_string(index));
    };
    runDetached(run(this, lifetime_.token(), index));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* PeerTabPage::openTabMenu(const QPoint& at) {
  auto* menu = new QMenu(this);
  menu->setObjectName("peerTabMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Walks the stored order, not the visible list, so that a hidden tab can be ticked again.
  // Numbers out of range and tabs that are not enabled get no box.
  for (int index : model().tabOrder) {
    if (index < 0 || index >= models::kPeerTabCount || !model().isEnabled[static_cast<size_t>(index)]) continue;
    auto* action = new QWidgetAction(menu);
    // A check box inside the menu handles the click itself, so the menu stays open and several
    // tabs can be changed in one go.
    auto* box = new QCheckBox(QString::fromStdString(model().tabTooltip(index)));
    box->setObjectName(QStringLiteral("tabVisible-%1").arg(index));
    // Set before the signal is connected, so that the initial state is not taken for a change by
    // the user.
    box->setChecked(model().isVisible[static_cast<size_t>(index)]);
    box->setEnabled(!tabVisibleFixed_);
    box->setContentsMargins(8, 2, 8, 2);
    connect(box, &QCheckBox::toggled, menu,
            bindToLifetime(lifetime_.token(), [this, index](bool on) { model().setTabVisible(index, on); }));
    action->setDefaultWidget(box);
    menu->addAction(action);
  }
  // Right of the pointer and above it, as context menus of the home page open; below it only
  // where the screen has no room above.
  QPoint topLeft(at.x(), at.y() - menu->sizeHint().height());
  // With the pointer at y 100 and a menu 150 high, the top would be at -50; on a screen whose free
  // area starts at 0 the menu then opens at 100, downwards.
  if (const QScreen* screen = QGuiApplication::screenAt(at); screen && topLeft.y() < screen->availableGeometry().top())
    topLeft.setY(at.y());
  menu->popup(topLeft);
  return menu;
}

QWidget* PeerTabPage::buildMultiSelectionBar() {
  ShellContext& ctx = *instance_.shell();
  models::PeerTabModel& m = model();
  auto* bar = new QWidget;
  bar->setObjectName("multiSelectionBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 4, 12, 4);
  const int current = m.currentTab;
  AccountModels* account = instance_.account();
  WindowContext* ui = &instance_;
  // With nothing selected, the bar holds only the count, Close and, if there are peers to select,
  // Select All.
  if (!m.selectedPeers.empty()) {
    if (current != 4) {
      // The handlers in this block capture the window and read the selection at the click, so they
      // do not depend on this bar, which is replaced when the model changes.
      auto* remove = new HoverAction(
          themedHomeIcon(HomeIcon::bin, IconInk::fixedColour(QColor::fromRgba(0xFFE04F5F))), 18,
          [ui] {
            ShellContext& ctx = *ui->shell();
            deleteConfirmDialog(
                ctx, [ui] { return deleteSelected(ui); }, translate(ctx, "Delete"));
          },
          translate(ctx, "Delete"));
      remove->setObjectName("deleteSelected");
      row->addWidget(remove);
    }
    if (current == 0) {
      auto* fav = new HoverAction(
          themedHomeIcon(HomeIcon::star), 18,
          [ui] {
            runDetached(addSelectedToFavorites(ui));
          },
          translate(ctx, "Add to Favorites"));
      fav->setObjectName("addToFavorites");
      row->addWidget(fav);
    }
    if (account && account->user.isLogin()) {
      std::vector<std::string> books = account->ab.addressBooksCanWrite();
      // Peers are not offered to the book they are in: with writable books Home and Lab and Lab
      // current, Home remains. If nothing remains, there is no button.
      if (current == 3) std::erase(books, account->ab.currentName());
      if (!books.empty()) {
        auto* add = new HoverAction(
            themedHomeIcon(HomeIcon::addressBook), 18,
            [ui] {
              // Copied first, because multi-selection mode is ended two lines below without
              // waiting for the dialog.
              std::vector<Peer> copies = aggregate(*ui).peerTabModel().selectedPeers;
              runDetached(addPeersToAbDialog(*ui->shell(), copies));
              aggregate(*ui).peerTabModel().setMultiSelectionMode(false);
            },
            translate(ctx, "Add to address book"));
        add->setObjectName("addToAddressBook");
        row->addWidget(add);
      }
      if (current == 3 && !account->ab.current().tags.get().empty()) {
        auto* tag = new HoverAction(
            themedHomeIcon(HomeIcon::tag), 18,
            [ui] {
              editAbTagDialog(*ui->shell(), {},
                              [ui](std::vector<std::string> tags) { return tagSelected(ui, std::move(tags)); });
            },
            translate(ctx, "Edit Tag"));
        tag->setObjectName("editTag");
        row->addWidget(tag);
      }
    }
  }
  row->addStretch(1);
  auto* count =
      new QLabel(QString::fromStdString(std::to_string(m.selectedPeers.size()) + " " + translate(ctx, "Selected")));
  count->setObjectName("selectionCount");
  row->addWidget(count);
  // With 3 of 10 peers selected the button is there; with 10 of 10 it is left out.
  if (m.selectedPeers.size() < m.currentTabCachedPeers.size()) {
    auto* all = new HoverAction(themedHomeIcon(HomeIcon::selectAll), 18,
                                bindToLifetime(lifetime_.token(), [this] { model().selectAll(); }), translate(ctx, "Select All"));
    all->setObjectName("selectAll");
    row->addWidget(all);
  }
  auto* close = new HoverAction(themedHomeIcon(HomeIcon::close), 18,
                                bindToLifetime(lifetime_.token(), [this] { model().setMultiSelectionMode(false); }),
                                translate(ctx, "Close"));
  close->setObjectName("closeSelection");
  row->addWidget(close);
  return bar;
}

}  // namespace tarnwick::app
