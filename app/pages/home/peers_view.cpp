/*
 * Shows one list of peers as cards in a scroll area and keeps asking the core which of them are
 * online. A change of the list leads to the empty message, or to a filtered, sorted and cut list
 * that is published to the tab model and laid out afresh. The layout builds only cards near the
 * visible part and notes which peers are on screen. The timer compares that set with the one last
 * queried to decide on a new query, and window focus switches the repeats on and off.
 */
#include "app/pages/home/peers_view.h"

#include "app/shell/async_errors.h"
#include "app/shell/refresh_wrapper.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/peer_search.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_helpers.h"
#include "app/shell/ui_timers.h"
#include "app/models/ffi.h"
#include "app/models/peer_model.h"
#include "app/models/peer_view_state.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/pages/home/home_helpers.h"

namespace tarnwick::app {
namespace {
using home_helpers::coreOf;
using home_helpers::globalAggregate;

using models::PeerTabIndex;
using models::PeerUiType;
using std::chrono::milliseconds;

// The first is both the period of the polling timer and the time after a restore in which a blur
// is ignored. The second is how long the set on screen must rest before it is queried.
constexpr milliseconds kTurn{300};
constexpr milliseconds kStable{1000};

// Goes through QString because its toLower() also handles letters beyond ASCII, which a change
// byte by byte would miss in UTF-8 text.
std::string lowerText(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }


// Keyed by the list's loadEvent; rebuild() falls back to "Empty" for an event that is not here.
const std::map<std::string, std::string>& emptyMessages() {
  static const std::map<std::string, std::string> m = {{"load_recent_peers", "empty_recent_tip"},
                                                       {"load_fav_peers", "empty_favorite_tip"},
                                                       {"load_lan_peers", "empty_lan_tip"},
                                                       {"load_address_book_peers", "empty_address_book_tip"}};
  return m;
}

}  // namespace

std::vector<Peer> matchAndSortPeers(const std::vector<Peer>& peers, const std::string& searchText,
                                    const std::string& sort, bool keepOrder, PeerTabIndex tab,
                                    const std::function<bool(const Peer&)>& filter) {
  // Works on copies, so the model's list keeps its order. The search at the end only drops peers
  // and therefore keeps the order made by the sort.
  std::vector<Peer> out;
  out.reserve(peers.size());
  for (const Peer& p : peers)
    if (!filter || filter(p)) out.push_back(p);
  const std::string by = models::isPeerSortType(sort) ? sort : "Remote ID";
  if (!keepOrder) {
    // Stable: peers that compare equal keep the list's order (Status puts online ones first
    // and leaves each group as it was).
    if (by == "Remote ID") {
      std::stable_sort(out.begin(), out.end(),
                       [](const Peer& a, const Peer& b) { return models::getId(a) < models::getId(b); });
    } else if (by == "Remote Host") {
      std::stable_sort(out.begin(), out.end(),
                       [](const Peer& a, const Peer& b) { return lowerText(a.hostname) < lowerText(b.hostname); });
    } else if (by == "Username") {
      std::stable_sort(out.begin(), out.end(),
                       [](const Peer& a, const Peer& b) { return lowerText(a.username) < lowerText(b.username); });
    } else {
      // Reached for Status. With a and c offline and b and d online, the list a, b, c, d becomes
      // b, d, a, c.
      std::stable_sort(out.begin(), out.end(), [](const Peer& a, const Peer& b) { return a.online && !b.online; });
    }
  }
  const std::string search = text_helpers::trimmedText(searchText);
  if (search.empty()) return out;
  const std::string needle = lowerText(search);
  // Notes take part in the search only on the address-book and group tabs. A search of nothing but
  // spaces was trimmed to empty above and keeps every peer.
  const bool note = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
  std::vector<Peer> matched;
  for (const Peer& p : out)
    if (matchPeer(needle, PeerSearchFields{p.id, p.hostname, p.username, p.alias, p.note}, note)) matched.push_back(p);
  return matched;
}

PeersView::PeersView(WindowContext& instance, models::Peers& peers, Options options, QWidget* parent)
    : QWidget(parent),
      instance_(instance),
      peers_(peers),
      options_(std::move(options)),
      windowAlive_(instance.aliveToken()) {
  setObjectName(QString::fromStdString("PeersView-" + peers_.loadEvent));
  const milliseconds now = instance_.timers().now();
  lastChangeTime_ = lastQueryTime_ = lastWindowRestoreTime_ = now;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("peersScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // The scroll area must not size the canvas: layoutCards does, from the number of rows.
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas_ = new QWidget;
  canvas_->setObjectName("peersCanvas");
  scroll_->setWidget(canvas_);
  // The viewport can change width while this widget keeps its size, as when the vertical scroll
  // bar appears, so resizeEvent alone is not enough.
  scroll_->viewport()->installEventFilter(this);
  column->addWidget(scroll_, 1);
  emptyBox_ = new QWidget;
  emptyBox_->setObjectName("emptyPeersBox");
  auto* emptyColumn = new QVBoxLayout(emptyBox_);
  emptyColumn->addStretch(1);
  if (ShellContext* shell = instance_.shell())
    emptyColumn->addWidget(assetIconLabel(*shell, "sentiment_dissatisfied", 48), 0, Qt::AlignHCenter);
  empty_ = new QLabel;
  empty_->setObjectName("emptyPeers");
  empty_->setAlignment(Qt::AlignCenter);
  // A longer language or a narrow pane takes more lines, not a cut text.
  empty_->setWordWrap(true);
  emptyColumn->addWidget(empty_);
  emptyColumn->addStretch(1);
  emptyBox_->hide();
  column->addWidget(emptyBox_, 1);
  LifetimeToken alive = lifetime_.token();
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, alive] {
    if (!alive.expired()) layoutCards();
  });
  peersListener_ = peers_.addListener([this, alive] {
    if (!alive.expired()) rebuild();
  });
  ShellContext& ctx = *instance_.shell();
  models::PeerViewState& state = models::peerViewState(ctx);
  obsListener_ = state.obslist.listen([this, alive](int) {
    if (!alive.expired()) recompute();
  });
  // A new look only sizes and places the cards again; those already built are kept.
  lookListener_ = state.peerCardUiType.listen([this, alive](PeerUiType) {
    if (!alive.expired()) layoutCards();
  });
  windowListener_ = instance_.listenWindowEvents([this, alive](const std::string& event) {
    if (!alive.expired()) onWindowEvent(event);
  });
  // The cards take the theme's colours when they are built: a change of theme builds them again.
  onRebuild(this, [this, alive] {
    if (alive.expired()) return;
    // The entries become null but the vector keeps its length, because layoutCards uses the same
    // index for cards_ and shown_.
    for (QWidget*& w : cards_) delete std::exchange(w, nullptr);
    layoutCards();
  });
  rebuild();
  runDetached(startPolling());
}

PeersView::~PeersView() {
  // The scroll area is a child and is destroyed only after this body, so its viewport must stop
  // calling eventFilter first. The token and the timer go next, and the window's models are
  // touched only if the window is still alive.
  scroll_->viewport()->removeEventFilter(this);
  lifetime_.expire();
  loop_.reset();
  if (windowAlive_.expired()) return;
  peers_.removeListener(peersListener_);
  instance_.unlistenWindowEvents(windowListener_);
  if (ShellContext* shell = instance_.shell()) {
    models::PeerViewState& state = models::peerViewState(*shell);
    state.obslist.unlisten(obsListener_);
    state.peerCardUiType.unlisten(lookListener_);
  }
}

int PeersView::builtCards() const {
  return static_cast<int>(std::count_if(cards_.begin(), cards_.end(), [](QWidget* w) { return w != nullptr; }));
}

// isVisibleTo ignores whether the view itself is on screen, so the text is also answered for a
// view not yet shown.
QString PeersView::emptyText() const { return emptyBox_->isVisibleTo(this) ? empty_->text() : QString(); }

models::PeerTabModel* tabModelOf(WindowContext& instance) {
  ShellContext* shell = instance.shell();
  auto* ffi = shell ? dynamic_cast<models::FFI*>(&shell->globalFFI()) : nullptr;
  return ffi ? &ffi->peerTabModel() : nullptr;
}

void PeersView::rebuild() {
  if (peers_.peers.empty()) {
    shown_.clear();
    publishShown();
    for (QWidget*& w : cards_) delete std::exchange(w, nullptr);
    cards_.clear();
    ShellContext& ctx = *instance_.shell();
    auto it = emptyMessages().find(peers_.loadEvent);
    empty_->setText(QString::fromStdString(translate(ctx, it == emptyMessages().end() ? "Empty" : it->second)));
    emptyBox_->show();
    scroll_->hide();
    return;
  }
  emptyBox_->hide();
  scroll_->show();
  recompute();
}

void PeersView::recompute() {
  if (peers_.peers.empty()) return;
  ShellContext& ctx = *instance_.shell();
  models::PeerViewState& state = models::peerViewState(ctx);
  std::string sort = state.peerSort.get();
  if (!models::isPeerSortType(sort)) {
    // A stored name that is none of the four is replaced the first time a view sorts.
    if (CorvexaImpl* core = coreOf(instance_)) {
      runDetached(core->setLocalUiOption("peer-sorting", "Remote ID"));
    }
    sort = "Remote ID";
  }
  const models::UpdateEvent event = peers_.event;
  shown_ = matchAndSortPeers(peers_.peers, state.peerSearchText.get(), sort, peers_.loadEvent == "load_recent_peers",
                             options_.tab, options_.filter);
  // Cut before publishing, so that only peers with a place in this view are offered for selection.
  if (shown_.size() > kMaxPeerCards) shown_.resize(kMaxPeerCards);
  publishShown();
  // Cards belong to peers by index alone. After a new shown_ an old card could stand at another
  // peer's place, so all are dropped.
  for (QWidget*& w : cards_) delete std::exchange(w, nullptr);
  cards_.assign(shown_.size(), nullptr);
  layoutCards();
  // After a load, all shown peers are queried at once, not just those on screen and without the
  // wait in tick(). A later layoutCards can narrow the set to the visible ones again.
  if (event == models::UpdateEvent::load) {
    shownPeerIds_.clear();
    for (const Peer& p : shown_) shownPeerIds_.insert(p.id);
    queryStep(true);
  }
}

// Only the current tab's view speaks for the page: a view of another tab, still there while the
// page swaps it out, would otherwise offer its peers for selection under a tab that shows none.
void PeersView::publishShown() {
  models::PeerTabModel* model = tabModelOf(instance_);
  if (!model || model->currentTab != static_cast<int>(options_.tab)) return;
  model->setCurrentTabCachedPeers(shown_);
}

QSize PeersView::cellSize() const {
  ShellContext* shell = instance_.shell();
  const PeerUiType look = shell ? models::peerViewState(*shell).peerCardUiType.get() : PeerUiType::grid;
  // layoutCards recognises the list look by the height 45, so no other look may use that height.
  if (look == PeerUiType::list) return {std::max(200, scroll_->viewport()->width()), 45};
  return look == PeerUiType::grid ? QSize(220, 140) : QSize(220, 42);
}

int PeersView::columns() const {
  const QSize cell = cellSize();
  // Each column takes the cell and one gap of 12: a viewport 700 wide gives 700 / 232 = 3 columns,
  // and the last card ends at 696. A narrow one still gets one column.
  return std::max(1, scroll_->viewport()->width() / (cell.width() + 12));
}

void PeersView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutCards();
}

bool PeersView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutCards();
  return QWidget::eventFilter(watched, event);
}

// Builds the cards on or near the screen and lets the others go: a list of 1000 peers holds
// only a few dozen cards at a time.
void PeersView::layoutCards() {
  if (shown_.empty()) return;
  const QSize cell = cellSize();
  const int gap = cell.height() == 45 ? 0 : 12;
  const int cols = cell.height() == 45 ? 1 : columns();
  // Rounds up: 10 peers in 3 columns need (10 + 2) / 3 = 4 rows. With grid cards the canvas is
  // then 4 * 152 + 12 = 620 high.
  const int rows = (static_cast<int>(shown_.size()) + cols - 1) / cols;
  const int width = scroll_->viewport()->width();
  canvas_->resize(width, rows * (cell.height() + gap) + gap);
  const int top = scroll_->verticalScrollBar()->value();
  const int height = scroll_->viewport()->height();
  const int margin = height;  // one screen above and below stays built
  std::set<std::string> onScreen;
  for (size_t i = 0; i < shown_.size(); ++i) {
    const int r = static_cast<int>(i) / cols, c = static_cast<int>(i) % cols;
    const QRect area(gap + c * (cell.width() + gap), gap + r * (cell.height() + gap), cell.width(), cell.height());
    // Scrolled to 1000 in a viewport 600 high, cards that touch the range from 400 to 2200 are
    // kept or built.
    const bool near = area.bottom() >= top - margin && area.top() <= top + height + margin;
    if (!near) {
      delete std::exchange(cards_[i], nullptr);
      continue;
    }
    if (!cards_[i]) {
      QWidget* card = options_.cardBuilder ? options_.cardBuilder(shown_[i], options_.tab)
                                           : new QLabel(QString::fromStdString(shown_[i].id));
      card->setParent(canvas_);
      card->setProperty("cardKey", QString::fromStdString(peers_.name + shown_[i].id));
      cards_[i] = card;
    }
    cards_[i]->setGeometry(area);
    // A widget given to a parent that is already visible stays hidden until it is shown.
    cards_[i]->show();
    const QRect visible = area.intersected(QRect(0, top, width, height));
    if (!visible.isEmpty() &&
        double(visible.width()) * visible.height() / (double(area.width()) * area.height()) > 0.00001)
      onScreen.insert(shown_[i].id);
  }
  // Only a real change restarts the resting time that tick() waits for. While the view is hidden,
  // the set stays as it was.
  if (onScreen != shownPeerIds_ && isVisible()) {
    shownPeerIds_ = std::move(onScreen);
    lastChangeTime_ = instance_.timers().now();
  }
}

void PeersView::queryStep(bool load) {
  if (!shownPeerIds_.empty()) {
    if (CorvexaImpl* core = coreOf(instance_)) {
      runDetached(core->queryOnlines(std::vector<std::string>(shownPeerIds_.begin(), shownPeerIds_.end())));
    }
    // A new set may again be repeated three times on the public server.
    queryCount_ = 0;
  }
  lastQueriedIds_ = shownPeerIds_;
  // After a load only the change time moves. Otherwise the last query is dated a whole interval
  // back, so the next tick already counts the interval as over.
  if (load)
    lastChangeTime_ = instance_.timers().now();
  else
    lastQueryTime_ = instance_.timers().now() - queryInterval_;
}

QCoro::Task<void> PeersView::startPolling() {
  LifetimeToken alive = lifetime_.token();
  if (CorvexaImpl* core = coreOf(instance_)) {
    const auto isPublic = co_await guarded(alive, core->mainIsUsingPublicServer());
    // If the question fails, the server is taken for a public one, which keeps the limit on
    // repeats and the default interval. Only a clear no sets the interval to 6 seconds.
    usingPublicServer_ = !isPublic || *isPublic;
    if (isPublic && !*isPublic) queryInterval_ = std::chrono::seconds(6);
  }
  loop_ = instance_.timers().periodic(kTurn, [this, alive] {
    if (!alive.expired()) tick();
  });
}

void PeersView::tick() {
  const milliseconds now = instance_.timers().now();
  if (shownPeerIds_ == lastQueriedIds_) {
    // The same set is asked again once per interval while the window is active: at most three
    // times on a public server, without limit on another. An empty set is not asked.
    if (isActive_ && (queryCount_ < 3 || !usingPublicServer_) && now - lastQueryTime_ >= queryInterval_ &&
        !shownPeerIds_.empty()) {
      if (CorvexaImpl* core = coreOf(instance_)) {
        runDetached(core->queryOnlines(std::vector<std::string>(shownPeerIds_.begin(), shownPeerIds_.end())));
      }
      lastQueryTime_ = now;
      ++queryCount_;
    }
  } else if (now - lastChangeTime_ > kStable) {
    // The set differs from the last one queried and has rested for more than a second: after a
    // change at 0 ms, ticks at 300, 600 and 900 wait and the one at 1200 queries.
    queryStep(false);
  }
}

void PeersView::onWindowEvent(const std::string& event) {
  const milliseconds now = instance_.timers().now();
  if (event == "focus") {
    queryCount_ = 0;
    isActive_ = true;
  } else if (event == "blur") {
    // A blur right after a restore is the window manager's, not the user's.
    if (now - lastWindowRestoreTime_ >= kTurn) {
      // Either value stops the repeats on a public server; on another server the count is not
      // looked at, so isActive_ is needed too.
      queryCount_ = 3;
      isActive_ = false;
    }
  } else if (event == "restore") {
    queryCount_ = 0;
    isActive_ = true;
    lastWindowRestoreTime_ = now;
  }
}

namespace {


template <class Reload>
PeersView* buildView(WindowContext& instance, models::Peers& peers, PeerTabIndex tab, PeerCardBuilder cards,
                     Reload reload) {
  PeersView::Options o;
  o.tab = tab;
  o.cardBuilder = std::move(cards);
  // The view comes before the reload, so that its listener is in place when the list arrives.
  auto* view = new PeersView(instance, peers, std::move(o));
  if (CorvexaImpl* core = coreOf(instance)) reload(*core);
  return view;
}

}  // namespace

PeersView* buildRecentPeersView(WindowContext& instance, PeerCardBuilder cards) {
  return buildView(instance, globalAggregate(instance)->recentPeersModel(), PeerTabIndex::recent, std::move(cards),
                   [](CorvexaImpl& core) {
                     runDetached(core.mainLoadRecentPeers());
                   });
}

PeersView* buildFavoritePeersView(WindowContext& instance, PeerCardBuilder cards) {
  return buildView(instance, globalAggregate(instance)->favoritePeersModel(), PeerTabIndex::fav, std::move(cards),
                   [](CorvexaImpl& core) {
                     runDetached(core.mainLoadFavPeers());
                   });
}

PeersView* buildDiscoveredPeersView(WindowContext& instance, PeerCardBuilder cards) {
  return buildView(instance, globalAggregate(instance)->lanPeersModel(), PeerTabIndex::lan, std::move(cards),
                   [](CorvexaImpl& core) {
                     // This tab starts two calls each time its view is built, the load of the list
                     // and the discovery, and waits for neither.
                     runDetached(core.mainLoadLanPeers());
                     runDetached(core.mainDiscover());
                   });
}

}  // namespace tarnwick::app
