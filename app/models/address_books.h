#pragma once
// One address book of the account server: its peers, tags and tag colours as the views show
// them, and the requests that fetch it and change it. `Ab` is a book of the current server
// (the account's personal book or one shared with it), `LegacyAb` (legacy_ab.h) the single
// book of a legacy server, `DummyAb` the placeholder that stands for a missing book.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/native/lifetime.h"
#include "app/shell/peer.h"
#include "app/shell/reactive.h"
#include "app/models/ab_replies.h"

namespace tarnwick::app {

class ShellContext;
class AccountCore;

inline constexpr const char* kPersonalAbName = "My address book";
inline constexpr const char* kLegacyAbName = "Legacy address book";
inline constexpr const char* kDummyAbName = "dummpy";

// The right a shared book grants.
enum class ShareRule { read = 1, readWrite = 2, fullControl = 3 };
// "Read-only", "Read/Write", "Full Control" (translated); another number as its decimal text.
std::string shareRuleDesc(ShellContext& ctx, std::int64_t rule);

struct AbProfile {
  std::string guid, name, owner, note;
  AbJson info;  // as it comes; an object's "password" is the book's default shared password
  std::int64_t rule = 0;
  static std::expected<AbProfile, std::string> fromJson(const AbJson& o);
};

struct AbTag {
  std::string name;
  std::int64_t color = 0;  // 32-bit ARGB
};

// What a book needs of its model and of the account: the window's shell and core, the
// server's per-book limit, the sign-in, and the model's reactions to a book's changes.
class AbHost {
 public:
  virtual ~AbHost() = default;
  virtual ShellContext& shell() = 0;
  virtual AccountCore& core() = 0;
  virtual std::int64_t maxPeerOneAb() const = 0;
  virtual bool isLogin() const = 0;
  // Ends the local sign-in and resets the books and groups (a 401 of the server); not awaited.
  virtual void signOut() = 0;
  virtual std::string currentName() const = 0;
  virtual void saveCache() = 0;
  virtual void refreshTab() = 0;
  // The accessible devices of the device groups.
  virtual std::vector<Peer> groupPeers() const = 0;
  // The selected tags of the model's current book.
  virtual Reactive<std::vector<std::string>>& currentSelectedTags() = 0;
  // Expires when the host goes. A book's requests wait through it: a pull holds its book, so
  // it may outlast the window and its models, and then it ends at its next wait.
  virtual LifetimeToken lifetime() const = 0;
};

// The model holds its books through shared pointers so that a pull can keep its book alive
// while the model lets go of it.
class BaseAb : public std::enable_shared_from_this<BaseAb> {
 public:
  explicit BaseAb(AbHost& host) : host_(host) {}
  virtual ~BaseAb() = default;
  BaseAb(const BaseAb&) = delete;
  BaseAb& operator=(const BaseAb&) = delete;

  Reactive<std::vector<Peer>> peers;
  Reactive<std::vector<std::string>> tags;
  Reactive<std::map<std::string, std::int64_t>> tagColors;
  Reactive<std::vector<std::string>> selectedTags;
  Reactive<std::string> pullError;
  Reactive<std::string> pushError;
  Reactive<bool> abLoading{false};
  bool pulling = false;
  bool pulled = false;
  virtual std::string name() const = 0;
  virtual bool isPersonal() const { return name() == kPersonalAbName || name() == kLegacyAbName; }
  virtual bool isDummy() const { return false; }

  // Fetches the book; sets `pulled` to whether it arrived whole. A book that the model holds
  // outlives its pull, even when the pull's 401 signs out and the model drops its books.
  QCoro::Task<void> pullAb(bool quiet);
  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;

  virtual QCoro::Task<std::optional<std::string>> addPeers(std::vector<AbJson> peers) = 0;
  virtual QCoro::Task<bool> deletePeers(std::vector<std::string> ids) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> tags) = 0;
  virtual QCoro::Task<bool> changeAlias(std::string id, std::string alias) = 0;
  virtual QCoro::Task<bool> changeNote(std::string id, std::string note) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(std::string id, std::string password) = 0;
  virtual QCoro::Task<bool> addTags(std::vector<std::string> names, std::map<std::string, std::int64_t> colors) = 0;
  virtual QCoro::Task<bool> renameTag(std::string oldName, std::string newName) = 0;
  virtual QCoro::Task<bool> setTagColor(std::string name, std::int64_t color) = 0;
  virtual QCoro::Task<bool> deleteTag(std::string name) = 0;
  virtual QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) = 0;

  bool tagContainBy(const std::string& tag) const;
  // Keeps in the map's "tags" only the tags this book has.
  void removeNonExistentTags(AbJson& peer) const;

 protected:
  // The shown failure of a pull: "pull_ab_failed_tip: <text>", translated.
  std::string pullFailedText(const std::string& text);
  // The pull's failure: shown unless quiet, and a 401 then ends the sign-in.
  void onPullFailure(const PullFailure& failure, bool quiet);
  // Refuses a change of a book that was not pulled in full: it would overwrite what the
  // server holds with a partial copy. Shows the refusal and answers false.
  bool ready(const char* operation);
  // Whether the book holds the server's whole copy (so that uploading it loses nothing).
  virtual bool holdsServerCopy() const { return pulled && !pulling; }
  std::vector<std::int64_t> colorValues() const;

  AbHost& host_;
};

class Ab final : public BaseAb {
 public:
  Ab(AbHost& host, AbProfile profile, bool personal) : BaseAb(host), profile_(std::move(profile)), personal_(personal) {}

  std::string name() const override { return personal_ ? kPersonalAbName : profile_.name; }
  // Personal by the profile's guid, decided when the book was made, never by its name.
  bool isPersonal() const override { return personal_; }
  const AbProfile& profile() const { return profile_; }
  void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<std::string>> addPeers(std::vector<AbJson> peers) override;
  QCoro::Task<bool> deletePeers(std::vector<std::string> ids) override;
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> tags) override;
  QCoro::Task<bool> changeAlias(std::string id, std::string alias) override;
  QCoro::Task<bool> changeNote(std::string id, std::string note) override;
  QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash) override;
  QCoro::Task<bool> changeSharedPassword(std::string id, std::string password) override;
  QCoro::Task<bool> addTags(std::vector<std::string> names, std::map<std::string, std::int64_t> colors) override;
  QCoro::Task<bool> renameTag(std::string oldName, std::string newName) override;
  QCoro::Task<bool> setTagColor(std::string name, std::int64_t color) override;
  QCoro::Task<bool> deleteTag(std::string name) override;
  QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) override;

 private:
  // "<server>/api/ab/<path>" with the guid as the last path segment.
  QCoro::Task<std::optional<std::string>> urlFor(std::string path);
  HttpHeaders headers();
  // Sends one change; empty on success, else the failure text (an exception's text too).
  QCoro::Task<std::string> send(HttpMethod method, const char* path, AbJson body);
  // One change with the red toast of its failure; false then.
  QCoro::Task<bool> change(HttpMethod method, const char* path, AbJson body, const char* logPrefix);
  QCoro::Task<bool> fetchPeers(std::vector<Peer>& into, bool quiet);
  QCoro::Task<bool> fetchTags(std::vector<AbTag>& into, bool quiet);

  AbProfile profile_;
  bool personal_ = false;
};

class DummyAb final : public BaseAb {
 public:
  explicit DummyAb(AbHost& host) : BaseAb(host) {}
  std::string name() const override { return kDummyAbName; }
  bool isPersonal() const override { return false; }
  bool isDummy() const override { return true; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<std::string>> addPeers(std::vector<AbJson>) override { co_return std::string(kDummyAbName); }
  QCoro::Task<bool> deletePeers(std::vector<std::string>) override { co_return false; }
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string>, std::vector<std::string>) override { co_return false; }
  QCoro::Task<bool> changeAlias(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> changeNote(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> addTags(std::vector<std::string>, std::map<std::string, std::int64_t>) override { co_return false; }
  QCoro::Task<bool> renameTag(std::string, std::string) override { co_return false; }
  QCoro::Task<bool> setTagColor(std::string, std::int64_t) override { co_return false; }
  QCoro::Task<bool> deleteTag(std::string) override { co_return false; }
  QCoro::Task<void> syncFromRecent(std::vector<Peer>) override { co_return; }
};

// The books' refusal of a change to a book not yet pulled.
inline constexpr const char* kAbNotPulled = "The address book is not loaded yet";

}  // namespace tarnwick::app
