#pragma once
// The address books of the signed-in account: which books there are, which is current, the
// pulls from the server, the cache in the core, the changes of peers and tags, and the sync
// of the current book with the recent sessions.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/ffi.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/models/account_env.h"
#include "app/models/address_books.h"

namespace tarnwick::app::models {

class UserModel;
class GroupModel;
class Peers;

enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.<value>".
std::string enumName(ForcePullAb v);

// The fingerprint under which the caches remember the account they belong to: the SHA-256
// of the token in hex (the token itself never goes into a cache).
std::string tokenFingerprint(const std::string& accessToken);

class AbModel final : public app::AbModel, public AbHost {
 public:
  explicit AbModel(AccountEnv& env);
  ~AbModel() override;
  void bind(UserModel* user, GroupModel* group);
  // Starts the 500-ms sync timer (the main window's model only).
  void startSyncTimer();

  // Books by name in insertion order (shared with a pull that is still running on one).
  std::vector<std::pair<std::string, std::shared_ptr<BaseAb>>> addressBooks;
  // The list the address-book tab shows: the current book's peers with their online state
  // (owned by the window's account models; null without a core-event registry).
  Peers* peersModel = nullptr;
  Reactive<int> booksChanged{0};  // bumped on every change of the map
  Reactive<std::string> currentNameValue;
  Reactive<std::string> listPullError;
  std::optional<std::string> personalAbGuid;
  Reactive<bool> legacyMode{false};
  Reactive<bool> sortTags{false};
  Reactive<bool> filterByIntersection{false};
  bool syncAllFromRecent = true;
  bool syncFromRecentLock = false;
  std::int64_t timerCounter = 0;
  bool cacheLoadAttempted = false;
  bool everPulled = false;
  bool listInitialized = false;
  std::int64_t maxPeerOneAbValue = 0;
  bool pulling = false;

  BaseAb& current();
  // The current book as its owner holds it: a view that keeps a value of the book (its loading
  // flag) keeps the book alive, though the list drops or replaces it meanwhile.
  std::shared_ptr<BaseAb> currentShared();
  BaseAb* bookNamed(const std::string& name);
  std::string abPullError();
  bool currentAbEmpty();
  std::vector<std::string> addressBookNames() const;

  QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  QCoro::Task<void> _pullAb(std::optional<ForcePullAb> force, bool quiet);
  QCoro::Task<void> setCurrentName(std::string name);
  void trySetCurrentToLast();
  void clearPullErrors();
  QCoro::Task<void> loadCache();
  QCoro::Task<void> reset();
  void _saveCache();
  void _refreshTab();
  void addPeerUpdateListener(std::function<void()> cb) { peerUpdateListener_ = std::move(cb); }
  void removePeerUpdateListener() { peerUpdateListener_ = nullptr; }

  // Changes (Part of the books' operations).
  QCoro::Task<std::optional<std::string>> addIdToCurrent(std::string id, std::string alias, std::string password,
                                                         std::vector<std::string> tags, std::string note);
  QCoro::Task<std::optional<std::string>> addPeersTo(std::vector<nlohmann::ordered_json> peers, std::string name) override;
  QCoro::Task<bool> deletePeers(std::vector<std::string> ids);
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> tags);
  QCoro::Task<bool> changeAlias(std::string id, std::string alias);
  QCoro::Task<bool> changeNote(std::string id, std::string note);
  QCoro::Task<bool> changeSharedPassword(std::string bookName, std::string id, std::string password);
  QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash);
  QCoro::Task<bool> addTags(std::vector<std::string> tags);
  QCoro::Task<bool> renameTag(std::string oldName, std::string newName);
  QCoro::Task<bool> deleteTag(std::string name);
  QCoro::Task<bool> setTagColor(std::string name, std::int64_t color);
  QCoro::Task<void> pullNonLegacyAfterChange(std::optional<std::string> name = std::nullopt);
  void unsetSelectedTags();
  QCoro::Task<void> setShouldAsync(bool on);

  // Queries.
  bool isCurrentAbFull();
  bool idContainByCurrent(const std::string& id);
  std::optional<Peer> find(const std::string& id);
  std::string getPeerNote(const std::string& id);
  std::vector<std::string> getPeerTags(const std::string& id);
  std::int64_t getCurrentAbTagColor(const std::string& tag);
  std::vector<std::string> idExistIn(const std::string& id);
  std::vector<Peer> allPeers();
  std::optional<std::string> getdefaultSharedPassword();
  bool writable(BaseAb& book);
  bool shouldSyncAb();
  bool shouldSortTags();
  bool filterAbTagByIntersection();

  // The sync timer's tick (public for tests, which drive it without a timer).
  void onSyncTick();
  QCoro::Task<void> _syncFromRecent();

  // app::AbModel
  std::vector<std::string> bookNames() const override { return addressBookNames(); }
  std::string currentName() const override { return currentNameValue.get(); }
  std::vector<std::string> currentTags() const override;
  std::uint32_t currentTagColor(const std::string& tag) const override;
  bool currentIsPersonal() const override;
  std::vector<std::string> addressBooksCanWrite() const override;
  std::string translatedName(const std::string& name) const override;

  // AbHost
  ShellContext& shell() override { return env_.shell; }
  AccountCore& core() override { return env_.core; }
  std::int64_t maxPeerOneAb() const override { return maxPeerOneAbValue; }
  bool isLogin() const override;
  void signOut() override;
  void saveCache() override { _saveCache(); }
  void refreshTab() override { _refreshTab(); }
  std::vector<Peer> groupPeers() const override;
  Reactive<std::vector<std::string>>& currentSelectedTags() override { return current().selectedTags; }
  LifetimeToken lifetime() const override { return lifetime_.token(); }

 private:
  QCoro::Task<bool> _getPersonalAbGuid(bool quiet);
  QCoro::Task<bool> _getAbSettings(bool quiet);
  QCoro::Task<bool> _getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet);
  void _setListPullError(const std::string& error, bool quiet, std::optional<int> status);
  void _callbackPeerUpdate();
  void putBook(const std::string& name, std::unique_ptr<BaseAb> book);
  QCoro::Task<HttpResult> postEmpty(const std::string& path, std::optional<std::string> query = std::nullopt);
  QCoro::Task<std::vector<Peer>> getRecentPeers();

  AccountEnv& env_;
  UserModel* user_ = nullptr;
  GroupModel* group_ = nullptr;
  std::shared_ptr<DummyAb> dummyAb_;
  std::function<void()> peerUpdateListener_;
  std::unique_ptr<UiTimer> syncTimer_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
