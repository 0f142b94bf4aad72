/*
 * Fills the table of functions through which the autocomplete loader reaches its peers and its
 * online states. Queries and load requests go to the core, looked up afresh on each call, while
 * the peer getters read the shell's recent and LAN models and the account's address-book and group
 * models. Changes come back through the two listen functions, each of which returns the closure
 * that undoes its registration. The closures hold raw pointers, so those stop closures test the
 * window's lifetime token before they touch one.
 */
#include "app/shell/shell_context.h"
#include "app/pages/home/autocomplete.h"
#include "app/models/account_models.h"
#include "app/models/ffi.h"
#include "app/models/peer_model.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/shell/async_errors.h"
#include "app/window/window_context.h"
#include "app/pages/home/home_helpers.h"

namespace tarnwick::app {
namespace {
using home_helpers::coreOf;

constexpr const char* kLoaderName = "AllPeersLoader";

// The caller's closure may go while the core answers: everything the query needs is its own.
QCoro::Task<std::optional<std::string>> queryOnlinesOf(WindowContext* ui, std::vector<std::string> ids) {
  // An engaged result carries the error text and an empty one means the core took the query; the
  // online states themselves arrive later as events.
  CorvexaImpl* core = coreOf(*ui);
  if (!core) co_return std::optional<std::string>("the core is not bound");
  const auto sent = co_await core->queryOnlines(ids);
  if (!sent) co_return std::optional<std::string>(sent.error().message);
  co_return std::nullopt;
}

}  // namespace

AllPeersSources makeAllPeersSources(WindowContext& instance) {
  AllPeersSources s;
  WindowContext* ui = &instance;
  LifetimeToken windowAlive = instance.aliveToken();
  s.loadRecent = [ui] {
    if (CorvexaImpl* core = coreOf(*ui)) {
      runDetached(core->mainLoadRecentPeers());
    }
  };
  s.loadLan = [ui] {
    if (CorvexaImpl* core = coreOf(*ui)) {
      runDetached(core->mainLoadLanPeers());
    }
  };
  s.queryFunction = [ui](std::vector<std::string> ids) { return queryOnlinesOf(ui, std::move(ids)); };
  s.listenOnlines = [ui,
                     windowAlive](std::function<void(const nlohmann::ordered_json&)> onEvent) -> std::function<void()> {
    ui->platformFFI().registerEventHandler(
        "callback_query_onlines", kLoaderName,
        [onEvent](const CoreEvent& event) -> QCoro::Task<void> {
          onEvent(event);
          co_return;
        },
        /*replace=*/true);
    return [ui, windowAlive] {
      if (!windowAlive.expired()) ui->platformFFI().unregisterEventHandler("callback_query_onlines", kLoaderName);
    };
  };
  s.log = [ui](const std::string& line) { ui->log(line); };
  // Without a shell, or with another kind of aggregate, the function returns early and the peer
  // getters and listenPeers stay empty; calling an empty std::function throws, so a caller has to
  // test them.
  auto* ffi = instance.shell() ? dynamic_cast<models::FFI*>(&instance.shell()->globalFFI()) : nullptr;
  if (!ffi) return s;
  models::Peers* recent = &ffi->recentPeersModel();
  models::Peers* lan = &ffi->lanPeersModel();
  s.recentPeers = [recent] { return recent->peers; };
  s.recentIds = [recent] { return recent->ids; };
  s.lanPeers = [lan] { return lan->peers; };
  AccountModels* account = instance.account();
  if (account) {
    s.abPeers = [account] { return account->ab.allPeers(); };
    s.groupPeers = [account] { return account->group.peers.get(); };
  }
  s.listenPeers = [recent, lan, account, windowAlive](std::function<void()> onChange) -> std::function<void()> {
    // One closure serves all four models. The two lists hand back ids for removal, whereas the
    // account models are detached without one.
    const int r = recent->addListener(onChange);
    const int l = lan->addListener(onChange);
    if (account) {
      account->ab.addPeerUpdateListener(onChange);
      account->group.addPeerUpdateListener(onChange);
    }
    return [recent, lan, account, windowAlive, r, l] {
      if (windowAlive.expired()) return;
      recent->removeListener(r);
      lan->removeListener(l);
      if (account) {
        account->ab.removePeerUpdateListener();
        account->group.removePeerUpdateListener();
      }
    };
  };
  return s;
}

}  // namespace tarnwick::app
