#pragma once
// A peer view: one peer list as cards in a grid, tile grid or list, filtered by the shared
// search text, sorted by the shared sort name, at most 1000 cards, and the online dots kept
// current by querying the core for the peers whose cards are on screen.
#include <QCoro/QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/peer.h"
#include "app/models/peer_tab_model.h"
#include "app/native/lifetime.h"

class QScrollArea;
class QLabel;

namespace tarnwick::app {

class WindowContext;
class UiTimer;
namespace models {
class Peers;
}

inline constexpr size_t kMaxPeerCards = 1000;

// The matching step: the filter, the sort (none for the recent list, which keeps the core's
// order; an unknown sort name sorts by "Remote ID") and the search (trimmed, lower-cased).
std::vector<Peer> matchAndSortPeers(const std::vector<Peer>& peers, const std::string& searchText,
                                    const std::string& sort, bool keepOrder, models::PeerTabIndex tab,
                                    const std::function<bool(const Peer&)>& filter = {});

using PeerCardBuilder = std::function<QWidget*(const Peer& peer, models::PeerTabIndex tab)>;

class PeersView final : public QWidget {
 public:
  struct Options {
    models::PeerTabIndex tab = models::PeerTabIndex::recent;
    std::function<bool(const Peer&)> filter;
    PeerCardBuilder cardBuilder;
  };
  PeersView(WindowContext& instance, models::Peers& peers, Options options, QWidget* parent = nullptr);
  ~PeersView() override;

  // The peers the view shows now, in order (at most 1000).
  const std::vector<Peer>& shownPeers() const { return shown_; }
  const std::set<std::string>& shownPeerIds() const { return shownPeerIds_; }
  // The cards built now (those on or near the screen).
  int builtCards() const;
  QString emptyText() const;
  int queryCount() const { return queryCount_; }
  bool isActive() const { return isActive_; }
  std::chrono::milliseconds queryInterval() const { return queryInterval_; }
  // The window's events that govern the polling ("focus", "blur", "restore", "minimize").
  void onWindowEvent(const std::string& event);
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The cards follow the viewport's width, which a view made hidden gets only when shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void publishShown();
  void rebuild();
  void recompute();
  void layoutCards();
  void updateVisibility();
  void queryStep(bool load);
  void tick();
  QCoro::Task<void> startPolling();
  QSize cellSize() const;
  int columns() const;

  WindowContext& instance_;
  models::Peers& peers_;
  Options options_;
  std::vector<Peer> shown_;
  std::set<std::string> shownPeerIds_, lastQueriedIds_;
  std::chrono::milliseconds lastChangeTime_{0}, lastQueryTime_{0}, lastWindowRestoreTime_{0};
  int queryCount_ = 0;
  bool isActive_ = true;
  bool usingPublicServer_ = true;
  std::chrono::milliseconds queryInterval_{20000};
  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  QWidget* emptyBox_ = nullptr;  // the sad-face icon above empty_
  QLabel* empty_ = nullptr;
  std::vector<QWidget*> cards_;  // one slot per shown peer; null while not built
  int peersListener_ = 0, obsListener_ = 0, lookListener_ = 0, windowListener_ = 0;
  std::unique_ptr<UiTimer> loop_;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

// The views of the recent, favourite and discovered tabs; each asks the core to reload its
// list when it is made.
PeersView* buildRecentPeersView(WindowContext& instance, PeerCardBuilder cards);
PeersView* buildFavoritePeersView(WindowContext& instance, PeerCardBuilder cards);
PeersView* buildDiscoveredPeersView(WindowContext& instance, PeerCardBuilder cards);

}  // namespace tarnwick::app
