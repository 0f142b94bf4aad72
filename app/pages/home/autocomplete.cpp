/*
 * Gathers the known peers into one list for id completion, keeps their online marks current and
 * draws one suggestion row. AllPeersLoader merges its sources on getAllPeers() and again whenever
 * they report a change. queryOnlines() remembers the options on show and, after a delay, asks for
 * their state; the answer is not read from that call but comes as an event to onOnlines(), which
 * updates both lists. Between init() and clear() changes pass through the owner's setState
 * callback; after clear() the loader ignores calls and late events.
 */
#include "app/pages/home/autocomplete.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <map>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/views/address_book/tag_painter.h"
#include "app/views/peer_card/peer_card.h"

namespace tarnwick::app {
namespace {

constexpr size_t kMaxQueryIds = 20;
constexpr std::chrono::seconds kSameIdsQuiet{5};

// A comma-separated id list; anything but a non-empty text is no ids.
std::set<std::string> idSet(const nlohmann::ordered_json& value) {
  // Empty items are dropped and blanks are kept: "12,,34," gives {12, 34}. After a final comma
  // start equals the text's size, where substr still returns an empty item and the loop ends.
  std::set<std::string> out;
  if (!value.is_string()) return out;
  const std::string text = value.get<std::string>();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.insert(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& abPeers, const std::vector<Peer>& groupPeers,
                                         const std::vector<Peer>& lanPeers, const std::vector<Peer>& recentPeers,
                                         const std::vector<std::string>& recentIds) {
  std::vector<Peer> out;
  // Maps an id to its index in out; an index stays valid when push_back moves the vector's
  // storage, a pointer would not. The first source that has an id supplies its fields, so the
  // order of the add() calls is the order of precedence. A later duplicate can only turn online
  // on: a peer offline in abPeers and online in lanPeers keeps its abPeers fields and becomes
  // online.
  std::map<std::string, size_t> at;
  auto add = [&](const std::vector<Peer>& source) {
    for (const Peer& p : source) {
      if (p.id.empty()) continue;
      auto found = at.find(p.id);
      if (found == at.end()) {
        at.emplace(p.id, out.size());
        out.push_back(p);
      } else if (p.online) {
        out[found->second].online = true;
      }
    }
  };
  add(abPeers);
  add(groupPeers);
  add(lanPeers);
  add(recentPeers);
  // Ids no source knew come last, as peers built from the id alone.
  for (const std::string& id : recentIds) {
    if (id.empty() || at.count(id)) continue;
    at.emplace(id, out.size());
    out.push_back(Peer::fromJson(nlohmann::ordered_json{{"id", id}}));
  }
  return out;
}

std::vector<std::string> autocompleteOnlineQueryIds(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Peer& p : peers) {
    // The limit counts distinct ids, not peers: 25 peers with 18 different ids give all 18, in
    // list order.
    if (out.size() >= kMaxQueryIds) break;
    if (p.id.empty() || !seen.insert(p.id).second) continue;
    out.push_back(p.id);
  }
  return out;
}

bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const std::set<std::string>& offlines,
                                        const std::set<std::string>& onlines) {
  bool changed = false;
  for (Peer& p : peers) {
    bool online = p.online;
    // An id in both sets counts as online, and one in neither keeps its mark.
    if (onlines.count(p.id))
      online = true;
    else if (offlines.count(p.id))
      online = false;
    if (online != p.online) {
      p.online = online;
      changed = true;
    }
  }
  return changed;
}

AllPeersLoader::AllPeersLoader(UiTimers& timers, AllPeersSources sources)
    : timers_(timers), sources_(std::move(sources)) {}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(std::function<void(std::function<void()>)> setStateCallback) {
  setState_ = std::move(setStateCallback);
  // Makes the loader usable again after clear(). The listeners end only in clear(), so a second
  // init() needs a clear() before it.
  disposed_ = false;
  LifetimeToken alive = lifetime_.token();
  if (sources_.listenPeers)
    stopPeers_ = sources_.listenPeers([this, alive] {
      if (!alive.expired()) merge();
    });
  if (sources_.listenOnlines)
    stopOnlines_ = sources_.listenOnlines([this, alive](const nlohmann::ordered_json& event) {
      if (!alive.expired()) onOnlines(event);
    });
}

void AllPeersLoader::clear() {
  // The member is emptied before the stop function runs, so a repeated clear(), such as the
  // destructor's, does not call it twice. The merged peers and the loaded flag are kept.
  if (stopPeers_) std::exchange(stopPeers_, nullptr)();
  if (stopOnlines_) std::exchange(stopOnlines_, nullptr)();
  queryTimer_.reset();
  currentOptions.clear();
  setState_ = nullptr;
  disposed_ = true;
}

void AllPeersLoader::schedule(std::function<void()> change) {
  if (disposed_) return;
  // Without a callback the change is applied directly, so the flags set by merge() are not lost.
  if (setState_)
    setState_(std::move(change));
  else
    change();
}

void AllPeersLoader::getAllPeers() {
  if (isPeersLoaded || isPeersLoading) return;
  isPeersLoading = true;
  // Only empty sources are asked to load. The merge below does not wait for them: it takes what is
  // there, and peers that arrive later come in through the listenPeers callback.
  if (sources_.recentPeers && sources_.recentPeers().empty() && sources_.loadRecent) sources_.loadRecent();
  if (sources_.lanPeers && sources_.lanPeers().empty() && sources_.loadLan) sources_.loadLan();
  merge();
}

void AllPeersLoader::merge() {
  if (disposed_) return;
  auto list = [](const std::function<std::vector<Peer>()>& f) { return f ? f() : std::vector<Peer>(); };
  peers = mergeAutocompletePeers(list(sources_.abPeers), list(sources_.groupPeers), list(sources_.lanPeers),
                                 list(sources_.recentPeers),
                                 sources_.recentIds ? sources_.recentIds() : std::vector<std::string>());
  // The sources may carry older marks, so the last online event is applied again to the fresh
  // list.
  updateAutocompletePeerOnlineStates(peers, offlineIds, onlineIds);
  schedule([this] {
    isPeersLoading = false;
    isPeersLoaded = true;
  });
}

void AllPeersLoader::onOnlines(const nlohmann::ordered_json& event) {
  if (disposed_) return;
  // Each event replaces both sets, and a missing key gives an empty one. The contains() test is
  // needed because operator[] on a const object must not be given an absent key.
  onlineIds = idSet(event.contains("onlines") ? event["onlines"] : nlohmann::ordered_json());
  offlineIds = idSet(event.contains("offlines") ? event["offlines"] : nlohmann::ordered_json());
  // Two separate results, because a single || expression would skip currentOptions whenever peers
  // had changed.
  const bool a = updateAutocompletePeerOnlineStates(peers, offlineIds, onlineIds);
  const bool b = updateAutocompletePeerOnlineStates(currentOptions, offlineIds, onlineIds);
  // The data is already updated; the empty change only lets the owner's callback redraw.
  if (a || b) schedule([] {});
}

void AllPeersLoader::queryOnlines(const std::vector<Peer>& options) {
  if (disposed_) return;
  // Stored before the early returns, so onOnlines() updates the options on show even when no query
  // is sent for them.
  currentOptions = options;
  const std::vector<std::string> ids = autocompleteOnlineQueryIds(options);
  const std::set<std::string> set(ids.begin(), ids.end());
  queryTimer_.reset();
  if (set.empty()) return;
  // Sets are compared, so a new order of the same ids is no new query. With the last one recorded
  // at 10 s, the same ids are skipped at 14 s and asked again at 15 s.
  if (everQueried_ && set == lastQueryIds && timers_.now() - lastQueryTime < kSameIdsQuiet) return;
  LifetimeToken alive = lifetime_.token();
  queryTimer_ = timers_.singleShot(queryDebounce, [this, alive, ids] {
    if (alive.expired() || disposed_) return;
    runDetached(sendQuery(ids));
  });
}

QCoro::Task<void> AllPeersLoader::sendQuery(std::vector<std::string> ids) {
  LifetimeToken alive = lifetime_.token();
  std::optional<std::string> failure;
  if (sources_.queryFunction) failure = co_await guarded(alive, sources_.queryFunction(ids));
  if (disposed_) co_return;
  if (failure) {
    if (sources_.log) sources_.log("query autocomplete online state failed: " + *failure);
    co_return;
  }
  // Recorded only when no failure came back, so a failed query does not hold back the next try
  // with the same ids.
  lastQueryIds = std::set<std::string>(ids.begin(), ids.end());
  lastQueryTime = timers_.now();
  everQueried_ = true;
}

AutocompletePeerTile::AutocompletePeerTile(ShellContext& ctx, const Peer& peer, std::function<void()> onSelect,
                                           std::vector<std::uint32_t> tagColors, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), tagColors_(std::move(tagColors)) {
  setObjectName(QString::fromStdString("option-" + peer.id));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 8, 0);
  auto* block = new QWidget;
  block->setObjectName("optionBlock");
  block->setFixedSize(50, 50);
  // The colour is derived from id and platform, so a peer keeps it from one list to the next.
  const QColor identity = QColor::fromRgba(str2color(peer.id + peer.platform, 127));
  block->setAttribute(Qt::WA_StyledBackground);
  block->setStyleSheet(QStringLiteral("#optionBlock { background: %1; }").arg(identity.name(QColor::HexArgb)));
  auto* blockRow = new QHBoxLayout(block);
  blockRow->setContentsMargins(10, 10, 10, 10);
  // The list is built while it shows, in the theme of the moment: the picture takes the ink
  // that reads on the identity colour over the list's ground.
  const QColor ground = QApplication::palette().color(QPalette::Window);
  blockRow->addWidget(getPlatformImage(ctx, peer.platform, 30, inkOn(blendOver(identity, ground))));
  row->addWidget(block);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->addWidget(getOnline(ctx, peer.online, 8));
  firstLine_ = QString::fromStdString(peer.alias.empty() ? formatID(peer.id) : peer.alias);
  auto* name = new QLabel(firstLine_);
  name->setObjectName("optionName");
  first->addWidget(name);
  // The small texts are dim but read at 4.5:1: the theme's text, not a grey fixed for one ground.
  if (!peer.alias.empty()) {
    auto* id = new QLabel(QString::fromStdString("(" + peer.id + ")"));
    id->setObjectName("optionId");
    id->setStyleSheet("font-size: 11px; color: palette(window-text);");
    first->addWidget(id);
  }
  first->addStretch(1);
  column->addLayout(first);
  std::string second;
  // Both names give "user@host"; with one missing the other stands alone without the "@", and with
  // neither the line is empty.
  if (!peer.username.empty() && !peer.hostname.empty())
    second = peer.username + "@" + peer.hostname;
  else
    second = peer.username.empty() ? peer.hostname : peer.username;
  auto* below = new QLabel(QString::fromStdString(second));
  below->setObjectName("optionHost");
  below->setStyleSheet("font-size: 11px; color: palette(window-text);");
  column->addWidget(below);
  row->addLayout(column, 1);
  if (!peer.tags.empty()) {
    std::string names;
    for (const auto& t : peer.tags) names += (names.empty() ? "" : ", ") + t;
    setToolTip(QString::fromStdString(translate(ctx, "Tags") + ": " + names));
  }
}

QString AutocompletePeerTile::firstLine() const { return firstLine_; }

void AutocompletePeerTile::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (tagColors_.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The right margin of 8 set in the constructor keeps child widgets, which paint over their
  // parent, away from this strip; a smaller margin could cover the marks.
  p.translate(width() - 6, 8);
  TagPainter(tagColors_, 4).paint(p);
}

void AutocompletePeerTile::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  // Selection happens on press, not release, and the callback runs last, after the base class has
  // handled the event.
  if (event->button() == Qt::LeftButton && onSelect_) onSelect_();
}

}  // namespace tarnwick::app
