/*
 * Answers the peer models' calls from plain public members, which a test fills beforehand and
 * inspects afterwards. Calls that change or start something mostly run through answer(), which
 * logs the call and then decides whether it is refused; methods that also keep state touch their
 * map only after that succeeded. Several reads skip answer() and hand back the member as it is,
 * leaving no log entry. No coroutine here awaits anything, so an answer needs no event from
 * outside.
 */
#pragma once
// PeerCore for tests: favourites, peer and local UI options in memory, every call recorded
// ("load recent", "set option <id> <key> <value>", ...), and a call refused on request.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/models/peer_core.h"

namespace tarnwick::app::testing {

class FakePeerCore final : public PeerCore {
 public:
  // GCC 12 moves from a member named in a co_return; every member answer is copied first.
  template <class T>
  static T copy(const T& v) {
    return v;
  }
  // In call order. A refused call is listed too, since the entry is added before the refusal is
  // decided.
  std::vector<std::string> calls;
  std::vector<std::string> favs;
  // Peer id first, then option key. An alias is kept here as well, under the key "alias".
  std::map<std::string, std::map<std::string, std::string>> peerOptions;
  // The code here only reads localOptions and buildinOptions, so a test has to fill them;
  // localUiOptions and env are also written by their setters.
  std::map<std::string, std::string> localUiOptions, localOptions, buildinOptions, env;
  std::set<std::string> fixedOptions, savedPasswords;
  // Names of calls that fail ("set option", "store fav", "shortcut", "alias", ...).
  std::set<std::string> failing;
  bool disableAb = false, disableAccount = false, disableGroupPanel = false, publicServer = true;
  std::string appName = "Classic";
  std::string lastRemoteId;

  // The short name is looked up in failing, the full text goes to calls. With "set option" in
  // failing, every peer's option write is refused, yet "set option 12 view list" is still
  // recorded.
  CoreWritten answer(const std::string& name, const std::string& call) {
    calls.push_back(call);
    if (failing.count(name)) return std::unexpected("the core refused " + name);
    return {};
  }

  QCoro::Task<CoreWritten> mainLoadRecentPeers() override { co_return answer("load recent", "load recent"); }
  QCoro::Task<CoreWritten> mainLoadFavPeers() override { co_return answer("load fav", "load fav"); }
  QCoro::Task<CoreWritten> mainLoadLanPeers() override { co_return answer("load lan", "load lan"); }
  QCoro::Task<CoreWritten> mainDiscover() override { co_return answer("discover", "discover"); }
  QCoro::Task<CoreWritten> queryOnlines(std::vector<std::string> ids) override {
    std::string joined;
    // {"1", "2"} becomes "1,2". The comma depends on the text so far, so an empty first id leaves
    // no comma behind it.
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    co_return answer("query", "query " + joined);
  }
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetFav() override {
    // Recorded directly, without answer(), so failing has no say in this call.
    calls.push_back("get fav");
    co_return copy(favs);
  }
  QCoro::Task<CoreWritten> mainStoreFav(std::vector<std::string> list) override {
    std::string joined;
    for (const auto& id : list) joined += (joined.empty() ? "" : ",") + id;
    auto r = answer("store fav", "store fav " + joined);
    // The whole list is replaced, order and duplicates included; after a refusal the old
    // favourites stay.
    if (r) favs = list;
    co_return r;
  }
  QCoro::Task<CoreWritten> mainRemovePeer(std::string id) override { co_return answer("remove peer", "remove peer " + id); }
  QCoro::Task<CoreWritten> mainRemoveDiscovered(std::string id) override {
    co_return answer("remove discovered", "remove discovered " + id);
  }
  QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() override { co_return copy(publicServer); }
  QCoro::Task<CoreResult<std::string>> mainGetLastRemoteId() override { co_return copy(lastRemoteId); }
  QCoro::Task<CoreResult<std::string>> mainGetPeerOption(std::string id, std::string key) override {
    auto p = peerOptions.find(id);
    // Looks up with find, since operator[] would add an empty entry for each peer asked about. An
    // unknown peer, an unknown key and a stored empty value all read as an empty string, not as an
    // error.
    if (p == peerOptions.end()) co_return std::string();
    auto v = p->second.find(key);
    co_return v == p->second.end() ? std::string() : copy(v->second);
  }
  QCoro::Task<CoreWritten> mainSetPeerOption(std::string id, std::string key, std::string value) override {
    auto r = answer("set option", "set option " + id + " " + key + " " + value);
    if (r) peerOptions[id][key] = value;
    co_return r;
  }
  QCoro::Task<CoreWritten> mainSetPeerAlias(std::string id, std::string alias) override {
    auto r = answer("alias", "alias " + id + " " + alias);
    // Readable afterwards through mainGetPeerOption(id, "alias"), but refused under the name
    // "alias", not "set option".
    if (r) peerOptions[id]["alias"] = alias;
    co_return r;
  }
  QCoro::Task<CoreWritten> mainForgetPassword(std::string id) override {
    auto r = answer("forget", "forget " + id);
    // Erasing an id without a saved password changes nothing and still succeeds.
    if (r) savedPasswords.erase(id);
    co_return r;
  }
  QCoro::Task<CoreResult<bool>> mainPeerHasPassword(std::string id) override { co_return savedPasswords.count(id) > 0; }
  QCoro::Task<CoreWritten> mainCreateShortcut(std::string id) override { co_return answer("shortcut", "shortcut " + id); }
  QCoro::Task<CoreWritten> mainWol(std::string id) override { co_return answer("wol", "wol " + id); }
  QCoro::Task<CoreResult<std::string>> mainHandleRelayId(std::string id) override {
    calls.push_back("relay id " + id);
    // "12/r" gives "12", and only one suffix goes, so "12/r/r" gives "12/r". The size check
    // returns a bare "/r" unchanged instead of an empty id.
    if (id.size() > 2 && id.substr(id.size() - 2) == "/r") co_return id.substr(0, id.size() - 2);
    co_return copy(id);
  }
  CoreResult<std::string> getLocalUiOption(const std::string& key) override {
    auto it = localUiOptions.find(key);
    return it == localUiOptions.end() ? std::string() : it->second;
  }
  QCoro::Task<CoreWritten> setLocalUiOption(std::string key, std::string value) override {
    auto r = answer("set ui option", "set ui option " + key + " " + value);
    if (r) localUiOptions[key] = value;
    co_return r;
  }
  CoreResult<std::string> mainGetLocalOption(const std::string& key) override {
    auto it = localOptions.find(key);
    return it == localOptions.end() ? std::string() : it->second;
  }
  CoreResult<std::string> mainGetBuildinOption(const std::string& key) override {
    auto it = buildinOptions.find(key);
    return it == buildinOptions.end() ? std::string() : it->second;
  }
  CoreResult<bool> mainIsOptionFixed(const std::string& key) override { return fixedOptions.count(key) > 0; }
  CoreResult<std::uint64_t> mainMaxEncryptLen() override { return 128; }
  // Cannot be refused through failing; a second write to the same key replaces the value, while
  // calls keeps both.
  CoreResult<void> mainSetEnv(const std::string& key, const std::string& value) override {
    calls.push_back("env " + key + " " + value);
    env[key] = value;
    return {};
  }
  CoreResult<std::string> mainGetAppNameSync() override { return appName; }
  CoreResult<bool> isDisableAb() override { return disableAb; }
  CoreResult<bool> isDisableAccount() override { return disableAccount; }
  CoreResult<bool> isDisableGroupPanel() override { return disableGroupPanel; }
};

}  // namespace tarnwick::app::testing
