/*
 * Loads the signed-in account's device groups, users and devices from the account server and
 * publishes them to the view's reactive lists. A pull collects into local lists and publishes only
 * after the users and devices have both arrived, so a failure there leaves the shown lists alone
 * unless the error says the feature is disabled. The result is then cached in the core under a
 * fingerprint of the access token, and loadCache shows it again before the first pull. The flags
 * groupLoading, initialized and cacheLoadAttempted keep these paths from overlapping or repeating.
 */
#include "app/models/group_model.h"

#include <algorithm>
#include <set>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/ab_model.h"
#include "app/models/account_core.h"
#include "app/models/group_requests.h"
#include "app/models/peer_forms.h"
#include "app/models/user_model.h"
#include "base/json/strict_json.h"
#include "base/strings/ascii.h"

namespace tarnwick::app::models {

namespace {
using Json = nlohmann::ordered_json;

}  // namespace

GroupModel::GroupModel(AccountEnv& env) : env_(env) {}
GroupModel::~GroupModel() = default;

QCoro::Task<void> GroupModel::pull(bool force) {
  if (env_.core.isDisableGroupPanel().value_or(false)) co_return;
  // An unforced pull runs only until one attempt has finished. A failed attempt counts too, since
  // initialized is set either way, and reset() clears it.
  if (!user_ || !user_->isLogin() || groupLoading.get() || !user_->networkError.get().empty() || (!force && initialized)) co_return;
  groupLoading.set(true);
  groupLoadError.set("");
  co_await _pull();
  // This has to come before _saveCache: lists emptied for a disabled feature are then cached as
  // empty, too.
  _tryHandlePullError();
  groupLoading.set(false);
  initialized = true;
  if (env_.raiseUiEvent) env_.raiseUiEvent("load_group_peers");
  // On 401 the account is reset and the cache is not written. After other failures the lists as
  // they now stand are saved.
  if (lastStatusCode == 401) {
    runDetached(user_->reset(true));
  } else {
    _saveCache();
  }
}

QCoro::Task<void> GroupModel::_pull() {
  auto server = co_await guarded(lifetime_.token(), env_.core.mainGetApiServer());
  if (!server) {
    groupLoadError.set(translate(env_.shell, "pull_group_failed_tip") + ": " + translate(env_.shell, server.error()));
    co_return;
  }
  // The context refers to the member lastStatusCode, so the status of the last page that arrived
  // is what pull() tests for 401.
  GroupRequestContext ctx{env_.shell, *server, lastStatusCode, lifetime_.token()};
  auto failed = [&](const char* what, const PullFailure& f) {
    env_.shell.log(std::string(what) + f.text);
    groupLoadError.set(translate(env_.shell, "pull_group_failed_tip") + ": " + translate(env_.shell, f.text));
  };
  std::vector<DeviceGroupPayload> groups;
  // A failure here is only logged and the pull goes on, with the groups gathered before it.
  if (auto g = co_await getDeviceGroups(ctx, groups); !g) env_.shell.log("get accessible device groups: " + g.error().text);
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<UserPayload> userList;
  if (auto u = co_await getUsers(ctx, userList); !u) {
    failed("get accessible users: ", u.error());
    co_return;
  }
  std::vector<Peer> peerList;
  if (auto p = co_await getPeers(ctx, peerList); !p) {
    failed("get accessible peers: ", p.error());
    co_return;
  }
  deviceGroups.set(std::move(groups));
  const std::string me = user_->userName();
  // The account's own user moves to the front and the others keep the server's order: b, me, a
  // becomes me, b, a.
  std::stable_partition(userList.begin(), userList.end(), [&](const UserPayload& u) { return u.name == me; });
  users.set(std::move(userList));
  const auto& selected = selectedAccessibleItemName.get();
  // The selection is a bare name that may be a user or a group, so it is cleared only when neither
  // new list has it.
  const bool stillListed =
      std::any_of(users.get().begin(), users.get().end(), [&](const UserPayload& u) { return u.name == selected; }) ||
      std::any_of(deviceGroups.get().begin(), deviceGroups.get().end(), [&](const DeviceGroupPayload& g) { return g.name == selected; });
  if (!stillListed) selectedAccessibleItemName.set("");
  // The online state is carried over by id from the old list, so it must be read before peers is
  // replaced. A device not listed before starts offline.
  std::set<std::string> online;
  for (const auto& p : peers.get())
    if (p.online) online.insert(p.id);
  for (auto& p : peerList) p.online = online.count(p.id) > 0;
  peers.set(std::move(peerList));
  groupLoadError.set("");
  _callbackPeerUpdate();
}

// Looks for the word in the composed message, ignoring case, and empties the lists on a match.
void GroupModel::_tryHandlePullError() {
  if (base::asciiLower(groupLoadError.get()).find("disabled") == std::string::npos) return;
  users.set({});
  peers.set({});
  deviceGroups.set({});
}

void GroupModel::_saveCache() {
  Json groups = Json::array(), userList = Json::array(), peerList = Json::array();
  for (const auto& g : deviceGroups.get()) groups.push_back(g.toGroupCacheJson());
  for (const auto& u : users.get()) userList.push_back(u.toGroupCacheJson());
  for (const auto& p : peers.get()) peerList.push_back(toGroupCacheJson(p));
  const auto token = env_.shell.core().mainGetLocalOption("access_token").value_or("");
  // Storing the fingerprint lets loadCache refuse lists saved under another token, without writing
  // the token itself here.
  Json cache{{"access_token", tokenFingerprint(token)}, {"device_groups", groups}, {"users", userList}, {"peers", peerList}};
  runDetached(env_.core.mainSaveGroup(cache.dump()));
}

QCoro::Task<void> GroupModel::loadCache() {
  // One attempt per model: reset() does not clear cacheLoadAttempted.
  if (cacheLoadAttempted || groupLoading.get() || initialized) co_return;
  cacheLoadAttempted = true;
  const auto token = env_.shell.core().mainGetLocalOption("access_token").value_or("");
  if (token.empty()) co_return;
  auto text = co_await guarded(lifetime_.token(), env_.core.mainLoadGroup());
  // A pull may have begun during the wait, and its lists take precedence over cached ones.
  if (!text || groupLoading.get() || text->empty()) co_return;
  base::StrictJsonOptions options;
  options.maxBytes = 16u << 20;
  auto cache = base::parseStrict(*text, options);
  if (!cache) {
    env_.shell.log("load group cache: " + cache.error().message);
    co_return;
  }
  auto fp = cache->find("access_token");
  if (fp == cache->end() || !fp->is_string() || fp->get<std::string>() != tokenFingerprint(token)) co_return;
  std::vector<DeviceGroupPayload> groups;
  std::vector<UserPayload> userList;
  std::vector<Peer> peerList;
  // A missing or mistyped array leaves its list empty, and an entry that does not parse is skipped
  // without losing the rest.
  if (auto g = cache->find("device_groups"); g != cache->end() && g->is_array())
    for (const auto& e : *g)
      if (auto d = DeviceGroupPayload::fromJson(e)) groups.push_back(*d);
  if (auto u = cache->find("users"); u != cache->end() && u->is_array())
    for (const auto& e : *u)
      if (auto x = UserPayload::fromJson(e)) userList.push_back(*x);
  bool hadPeers = false;
  if (auto p = cache->find("peers"); p != cache->end() && p->is_array()) {
    hadPeers = true;
    for (const auto& e : *p)
      if (auto x = peerFromGroupCacheJson(e)) peerList.push_back(*x);
  }
  deviceGroups.set(std::move(groups));
  users.set(std::move(userList));
  peers.set(std::move(peerList));
  if (hadPeers) _callbackPeerUpdate();
}

// The lists are emptied before the wait, so the view does not depend on the core having cleared
// its cache.
QCoro::Task<void> GroupModel::reset() {
  initialized = false;
  groupLoadError.set("");
  deviceGroups.set({});
  users.set({});
  peers.set({});
  selectedAccessibleItemName.set("");
  (void)co_await guarded(lifetime_.token(), env_.core.mainClearGroup());
}

void GroupModel::_callbackPeerUpdate() {
  if (listener_) listener_();
}

}  // namespace tarnwick::app::models
