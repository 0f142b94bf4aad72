#pragma once
// The connect box's option list: one merged list of the peers of the address books, the
// device groups, the local network and the recent sessions, with online dots kept current by
// debounced online-state queries; and the option tile.
#include <QCoro/QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/peer.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;
class WindowContext;
class UiTimer;
class UiTimers;

// The peers of all sources, each id once: the first record of an id (sources in the order
// address books, groups, LAN, recent) is kept as a copy and becomes online when a later one is;
// recent ids without a record follow as bare peers.
std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& abPeers, const std::vector<Peer>& groupPeers,
                                         const std::vector<Peer>& lanPeers, const std::vector<Peer>& recentPeers,
                                         const std::vector<std::string>& recentIds);
// At most 20 distinct non-empty ids, in list order.
std::vector<std::string> autocompleteOnlineQueryIds(const std::vector<Peer>& peers);
// An id in `onlines` makes its peer online, else one in `offlines` offline; others keep their
// flag. True when a flag changed.
bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const std::set<std::string>& offlines,
                                        const std::set<std::string>& onlines);

// Where the loader takes its peers from and how it hears of their changes. Each `listen`
// answers the operation that stops listening.
struct AllPeersSources {
  std::function<std::vector<Peer>()> abPeers, groupPeers, lanPeers, recentPeers;
  std::function<std::vector<std::string>()> recentIds;
  // The recent and LAN lists' notices, and the address-book and group models' peer updates.
  std::function<std::function<void()>(std::function<void()> onChange)> listenPeers;
  // The app-wide "callback_query_onlines" events, as their JSON objects.
  std::function<std::function<void()>(std::function<void(const nlohmann::ordered_json& event)>)> listenOnlines;
  // Asks the core to load the recent or the LAN peers (not awaited).
  std::function<void()> loadRecent, loadLan;
  // Sends an online-state query; completes when the core took it, failing with the error text.
  std::function<QCoro::Task<std::optional<std::string>>(std::vector<std::string> ids)> queryFunction;
  std::function<void(const std::string&)> log;
};

// The window's sources: the global aggregate's recent and LAN lists, the address-book and
// device-group models, the core's online-state query and its answers.
AllPeersSources makeAllPeersSources(WindowContext& instance);

class AllPeersLoader {
 public:
  AllPeersLoader(UiTimers& timers, AllPeersSources sources);
  ~AllPeersLoader();

  std::vector<Peer> peers;
  bool isPeersLoading = false;
  bool isPeersLoaded = false;
  std::set<std::string> onlineIds, offlineIds;
  std::vector<Peer> currentOptions;
  std::set<std::string> lastQueryIds;
  std::chrono::milliseconds lastQueryTime{0};
  std::chrono::milliseconds queryDebounce{300};

  // Attaches to the sources; `setStateCallback` applies a change and rebuilds the owner.
  void init(std::function<void(std::function<void()>)> setStateCallback);
  // Detaches everything `init` attached; nothing changes after it.
  void clear();
  // The first load: asks for empty source lists and merges.
  void getAllPeers();
  // The options now shown: their online states are asked for after `queryDebounce`.
  void queryOnlines(const std::vector<Peer>& options);
  bool disposed() const { return disposed_; }

 private:
  void merge();
  void onOnlines(const nlohmann::ordered_json& event);
  void schedule(std::function<void()> change);
  QCoro::Task<void> sendQuery(std::vector<std::string> ids);

  UiTimers& timers_;
  AllPeersSources sources_;
  std::function<void(std::function<void()>)> setState_;
  std::function<void()> stopPeers_, stopOnlines_;
  std::unique_ptr<UiTimer> queryTimer_;
  bool disposed_ = false;
  bool everQueried_ = false;
  Lifetime lifetime_;
};

// One row of the option list: platform block, online dot, alias or id, user and host.
class AutocompletePeerTile final : public QWidget {
 public:
  // `tagColors`: the colours of the peer's first 25 tags, drawn as a marker at the top right.
  AutocompletePeerTile(ShellContext& ctx, const Peer& peer, std::function<void()> onSelect,
                       std::vector<std::uint32_t> tagColors = {}, QWidget* parent = nullptr);
  QString firstLine() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onSelect_;
  QString firstLine_;
  std::vector<std::uint32_t> tagColors_;
};

}  // namespace tarnwick::app
