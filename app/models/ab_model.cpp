/*
 * Keeps the account's address books as a list of named books, pulls them from the api server, and
 * caches part of them on disk. A pull first settles whether the server knows personal books
 * (otherwise one legacy book is used), then rebuilds the list and pulls the current book. Edits go
 * to a book first, are mostly followed by a quiet re-pull, and then usually rewrite the cache. A
 * timer feeds recent sessions into the current book when that option is on. Much of this runs in
 * coroutines, so books, the current name and the sign-in state can change at every wait.
 */
#include "app/models/ab_model.h"

#include <algorithm>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/shell_context.h"
#include "app/models/account_core.h"
#include "app/models/group_model.h"
#include "app/models/legacy_ab.h"
#include "app/models/peer_forms.h"
#include "app/shell/prompts.h"
#include "app/models/user_model.h"
#include "base/encoding/sha256_stream.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

namespace {

using Json = nlohmann::ordered_json;

// Opaque ARGB, held in 64 bits because 0xFF0071FF is 4278219263 and would not fit a signed 32-bit
// value.
constexpr std::int64_t kUntaggedColor = 0xFF0071FF;

}  // namespace

std::string enumName(ForcePullAb v) { return v == ForcePullAb::listAndCurrent ? "ForcePullAb.listAndCurrent" : "ForcePullAb.current"; }

// SHA-256 of the token as hex. The cache stores this in place of the token, and loadCache()
// compares it to tell whether the cache belongs to the signed-in account.
std::string tokenFingerprint(const std::string& accessToken) {
  base::Sha256Stream sha;
  sha.update(accessToken);
  return sha.finishHex();
}

// The placeholder book is made up front so that current() has something to return while the list
// is empty. The two tag options are read from the local options once here.
AbModel::AbModel(AccountEnv& env) : env_(env), dummyAb_(std::make_shared<DummyAb>(*this)) {
  sortTags.set(shouldSortTags());
  filterByIntersection.set(filterAbTagByIntersection());
}

AbModel::~AbModel() = default;

// Both pointers are kept without ownership and may be null: isLogin() then answers false,
// signOut() does nothing and groupPeers() is empty.
void AbModel::bind(UserModel* user, GroupModel* group) {
  user_ = user;
  group_ = group;
}

// Ticks every 500 ms, while onSyncTick() acts on one tick in six, so a sync is tried about every 3
// seconds.
void AbModel::startSyncTimer() {
  syncTimer_ = env_.shell.timers().periodic(std::chrono::milliseconds(500), [this] { onSyncTick(); });
}

bool AbModel::isLogin() const { return user_ && user_->isLogin(); }

void AbModel::signOut() {
  if (!user_) return;
  runDetached(user_->reset(true));
}

std::vector<Peer> AbModel::groupPeers() const { return group_ ? group_->peers.get() : std::vector<Peer>{}; }

// Returns a bare pointer into the list, or null. It stays good only while the list holds the book,
// so code that waits while using it takes a shared pointer as well.
BaseAb* AbModel::bookNamed(const std::string& name) {
  for (auto& [n, b] : addressBooks)
    if (n == name) return b.get();
  return nullptr;
}

// Never fails: an empty or unknown current name gives the placeholder book, so callers need no
// null check but may have to ask isDummy().
BaseAb& AbModel::current() {
  auto* b = bookNamed(currentNameValue.get());
  return b ? *b : *dummyAb_;
}

// The owning form of current(), for callers that need the book to outlive a change of the list.
std::shared_ptr<BaseAb> AbModel::currentShared() {
  for (const auto& [n, b] : addressBooks)
    if (n == currentNameValue.get() && b) return b;
  return dummyAb_;
}

// An error of the list comes before one of the current book, since without the list the book's own
// state says little.
std::string AbModel::abPullError() { return listPullError.get().empty() ? current().pullError.get() : listPullError.get(); }

bool AbModel::currentAbEmpty() { return current().peers.get().empty() && current().tags.get().empty(); }

std::vector<std::string> AbModel::addressBookNames() const {
  std::vector<std::string> out;
  for (const auto& [n, b] : addressBooks) out.push_back(n);
  return out;
}

// The const_cast is needed because current() is not const; nothing is changed through it here.
std::vector<std::string> AbModel::currentTags() const { return const_cast<AbModel*>(this)->current().tags.get(); }

std::uint32_t AbModel::currentTagColor(const std::string& tag) const {
  return static_cast<std::uint32_t>(const_cast<AbModel*>(this)->getCurrentAbTagColor(tag));
}
bool AbModel::currentIsPersonal() const { return const_cast<AbModel*>(this)->current().isPersonal(); }

// Only the two built-in names are translation keys. Names of shared books come from the server and
// are returned unchanged.
std::string AbModel::translatedName(const std::string& name) const {
  if (name == kPersonalAbName || name == kLegacyAbName) return translate(env_.shell, name);
  return name;
}

// Replaces a book of the same name in its place, so the order of the list holds, or appends a new
// one. The replaced book lives on as long as someone else shares it. booksChanged is a counter, so
// each set carries a new value for its listeners.
void AbModel::putBook(const std::string& name, std::unique_ptr<BaseAb> book) {
  for (auto& [n, b] : addressBooks)
    if (n == name) {
      b = std::move(book);
      booksChanged.set(booksChanged.get() + 1);
      return;
    }
  addressBooks.emplace_back(name, std::move(book));
  booksChanged.set(booksChanged.get() + 1);
}

// Sends a POST without a body and returns the reply whatever its status; only a failed server
// lookup or request comes back as an error. A query is joined with "?", so the shared list asks
// for "/api/ab/shared/profiles?current=2&pageSize=100".
QCoro::Task<HttpResult> AbModel::postEmpty(const std::string& path, std::optional<std::string> query) {
  auto server = co_await guarded(lifetime_.token(), env_.core.mainGetApiServer());
  if (!server) co_return std::unexpected(server.error());
  // Without stored headers the request still goes out, with a bearer header that holds no token.
  auto h = getHttpHeaders(env_.shell).value_or(HttpHeaders{{"Authorization", "Bearer "}});
  h["Content-Type"] = "application/json";
  setEmptyBody(h);
  std::string url = *server + path + (query ? "?" + *query : "");
  co_return co_await guarded(lifetime_.token(), post(env_.shell, url, std::nullopt, h));
}

// The entry point for pulls. An unforced call runs only until one pull has finished; after that a
// caller must pass a force value, until reset() clears everPulled.
QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  if (env_.core.isDisableAb().value_or(false)) co_return;
  if (!isLogin() || !user_->networkError.get().empty() || pulling || (!force && everPulled)) co_return;
  // Set before the first wait, so a second call arriving during the pull returns at the check
  // above instead of rebuilding the list at the same time.
  pulling = true;
  listPullError.set("");
  current().pullError.set("");
  co_await _pullAb(force, false);
  _refreshTab();
  pulling = false;
  // Set even if the pull ended early with an error, so unforced calls do not repeat a failing
  // request.
  everPulled = true;
}

// Works on two levels: the list of books, when it was never loaded or listAndCurrent is forced,
// and otherwise just the current book. With quiet on, list errors are not put in listPullError.
QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && listInitialized && current().pulled) co_return;
  // Each wait may outlast the window and this model with it: the requests' waits end the pull
  // there (see postEmpty and the books' requests).
  env_.shell.log("pullAb, force: " + (force ? enumName(*force) : std::string("null")) + ", quiet: " + (quiet ? "true" : "false"));
  if (!listInitialized || force == ForcePullAb::listAndCurrent) {
    // Cleared first because an absent guid is what marks a legacy server. A guid left from an
    // earlier pull would hide a change of mode.
    personalAbGuid.reset();
    const bool known = co_await _getPersonalAbGuid(quiet);
    // An unanswered question is not the same as "no personal book": stopping here keeps the held
    // books and the mode as they are.
    if (!known) co_return;
    legacyMode.set(!personalAbGuid.has_value());
    // The device limit is asked for while it is still 0. A failure leaves it at 0, which
    // isCurrentAbFull() treats as no limit, so the pull goes on.
    if (!legacyMode.get() && maxPeerOneAbValue == 0) co_await _getAbSettings(quiet);
    if (legacyMode.get()) {
      std::erase_if(addressBooks, [](const auto& e) { return e.first != kLegacyAbName; });
      if (!bookNamed(kLegacyAbName)) putBook(kLegacyAbName, std::make_unique<LegacyAb>(*this));
      booksChanged.set(booksChanged.get() + 1);
    } else {
      env_.shell.log("pull ab list");
      // The wanted list starts with the personal book, built locally from its guid, and the shared
      // ones are added behind it. If fetching those fails, the personal book and whatever was
      // collected so far still stand.
      std::vector<AbProfile> profiles;
      AbProfile personal;
      personal.guid = *personalAbGuid;
      personal.name = kPersonalAbName;
      personal.owner = user_ ? user_->userName() : "";
      personal.rule = 1;
      profiles.push_back(personal);
      co_await _getSharedAbProfiles(profiles, quiet);
      // Drops the books whose names are gone from the wanted list. The others stay as objects and
      // so keep their peers and tags until they are pulled again.
      std::erase_if(addressBooks, [&](const auto& e) {
        return std::none_of(profiles.begin(), profiles.end(), [&](const AbProfile& p) { return p.name == e.first; });
      });
      for (const auto& p : profiles) {
        const bool isPersonal = p.guid == *personalAbGuid;
        auto* held = dynamic_cast<Ab*>(bookNamed(p.name));
        // A held book is reused with its new profile. It is replaced if it is not an Ab or if its
        // personal flag differs, as that flag is given at construction.
        if (held && held->isPersonal() == isPersonal) held->setSharedProfile(p);
        else putBook(p.name, std::make_unique<Ab>(*this, p, isPersonal));
      }
      booksChanged.set(booksChanged.get() + 1);
    }
    // The stored choice is applied on the first load only. Doing so at each pull would undo a
    // switch the user has made since.
    if (!listInitialized) {
      listInitialized = true;
      trySetCurrentToLast();
    }
    if (!bookNamed(currentNameValue.get())) {
      // The current book may have been dropped above. QCoro tasks start at once, so the new name
      // is already set when current() is asked below; only the rest of the task runs detached.
      runDetached(setCurrentName(legacyMode.get() ? kLegacyAbName : kPersonalAbName));
    }
    co_await current().pullAb(quiet);
    // The personal book is pulled once even when another one is shown, because the cache saves it
    // along with the current book.
    if (!current().isPersonal())
      if (auto* mine = bookNamed(kPersonalAbName); mine && !mine->pulled) co_await mine->pullAb(quiet);
  } else if (!current().pulled || force == ForcePullAb::current) {
    co_await current().pullAb(quiet);
  }
  _callbackPeerUpdate();
  // Saving after a failed first pull would overwrite a usable cache with empty books, so both the
  // list and the current book must have arrived.
  if (listInitialized && current().pulled) _saveCache();
}

// True means the question was answered, not that a guid was found. A 404, or a 200 reply without a
// guid, also returns true and leaves personalAbGuid empty, which _pullAb() reads as legacy mode.
QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet) {
  std::string path = "/api/ab/personal";
  auto reply = co_await postEmpty(path);
  if (!reply) {
    env_.shell.log("get personal ab err: " + reply.error());
    // No status is passed because no reply came, so this path cannot trigger the sign-out for 401.
    _setListPullError(reply.error(), quiet, std::nullopt);
    co_return false;
  }
  if (reply->statusCode == 404) {
    env_.shell.log("HTTP 404, current api server is legacy mode");
    co_return true;
  }
  auto object = jsonDecodeRespMap(decode_http_response(*reply), reply->statusCode);
  std::string failure;
  if (!object) failure = object.error();
  else if (auto e = object->find("error"); e != object->end() && !e->is_null()) failure = abErrorText(*e);
  else if (reply->statusCode != 200) failure = "HTTP " + std::to_string(reply->statusCode);
  else if (auto g = object->find("guid"); g != object->end() && !g->is_null()) {
    if (!g->is_string()) failure = "the personal book's \"guid\" is not a text";
    else personalAbGuid = g->get<std::string>();
  }
  if (failure.empty()) co_return true;
  env_.shell.log("get personal ab err: " + failure);
  _setListPullError(failure, quiet, reply->statusCode);
  co_return false;
}

// Fills maxPeerOneAbValue from "max_peer_one_ab". A reply without that field, or with a value that
// is no integer, counts as success and leaves the limit unchanged. A 404 returns false without an
// error for the user.
QCoro::Task<bool> AbModel::_getAbSettings(bool quiet) {
  std::string path = "/api/ab/settings";
  auto reply = co_await postEmpty(path);
  std::string failure;
  std::optional<int> status;
  if (!reply) {
    failure = reply.error();
  } else {
    status = reply->statusCode;
    if (reply->statusCode == 404) {
      env_.shell.log("get ab settings err: HTTP 404");
      co_return false;
    }
    auto object = jsonDecodeRespMap(decode_http_response(*reply), reply->statusCode);
    if (!object) failure = object.error();
    else if (auto e = object->find("error"); e != object->end() && !e->is_null()) failure = abErrorText(*e);
    else if (reply->statusCode != 200) failure = "HTTP " + std::to_string(reply->statusCode);
    else if (auto m = object->find("max_peer_one_ab"); m != object->end() && m->is_number_integer()) maxPeerOneAbValue = m->get<std::int64_t>();
  }
  if (failure.empty()) co_return true;
  env_.shell.log("get ab settings err: " + failure);
  _setListPullError(failure, quiet, status);
  co_return false;
}

// Appends the shared books to profiles page by page. The callbacks hold references to this frame
// and to the caller's vector, so fetchPages() must be awaited here and not detached.
QCoro::Task<bool> AbModel::_getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  bool unsupported = false;
  PagedList list;
  list.fetch = [this, &unsupported](int page) -> QCoro::Task<HttpResult> {
    std::string path = "/api/ab/shared/profiles";
    std::optional<std::string> query = "current=" + std::to_string(page) + "&pageSize=100";
    auto reply = co_await postEmpty(path, query);
    if (reply && reply->statusCode == 404) {
      // Remembered separately because a 404 ends the paging as an error, yet means only that the
      // server has no shared books; it must not be shown as a failed pull.
      unsupported = true;
      co_return std::unexpected(std::string("HTTP 404"));
    }
    co_return reply;
  };
  list.limit = kMaxSharedBooks;
  list.what = "_getSharedAbProfiles";
  list.log = [this](const std::string& line) { env_.shell.log(line); };
  list.each = [this, &profiles](const Json& e) -> std::optional<std::string> {
    auto p = AbProfile::fromJson(e);
    if (!p) return p.error();
    // The personal book is the account's own: a shared book may not take its place.
    if (p->name == kPersonalAbName || p->name == kLegacyAbName || p->guid == personalAbGuid) {
      env_.shell.log("_getSharedAbProfiles: a shared book named \"" + p->name + "\" is left out");
      // Returns the same as for an accepted entry, so one excluded book does not fail the whole
      // list.
      return std::nullopt;
    }
    auto same = std::find_if(profiles.begin(), profiles.end(), [&](const AbProfile& x) { return x.name == p->name; });
    // Books are looked up by name, so names must be unique. A later duplicate takes the earlier
    // one's place: A, B and a second A give the second A, then B.
    if (same != profiles.end()) *same = std::move(*p);
    else profiles.push_back(std::move(*p));
    return std::nullopt;
  };
  auto done = co_await fetchPages(std::move(list));
  if (done) co_return true;
  if (unsupported) {
    env_.shell.log("HTTP 404, api server doesn't support shared address book");
    co_return false;
  }
  env_.shell.log("_getSharedAbProfiles err: " + done.error().text);
  _setListPullError(done.error().text, quiet, done.error().status);
  co_return false;
}

// Quiet holds back only the text. A 401 signs the user out either way, as the token is no longer
// accepted; an absent status never equals 401.
void AbModel::_setListPullError(const std::string& error, bool quiet, std::optional<int> status) {
  if (!quiet) listPullError.set(translate(env_.shell, "pull_ab_failed_tip") + ": " + translate(env_.shell, error));
  if (status == 401) signOut();
}

// Falls back from the wanted book to the personal one, then the legacy one, then to no name, which
// selects the placeholder. A book that was never pulled is pulled here, with errors shown.
QCoro::Task<void> AbModel::setCurrentName(std::string name) {
  const std::string old = currentNameValue.get();
  if (bookNamed(name)) currentNameValue.set(name);
  else if (bookNamed(kPersonalAbName)) currentNameValue.set(kPersonalAbName);
  else if (bookNamed(kLegacyAbName)) currentNameValue.set(kLegacyAbName);
  else currentNameValue.set("");
  if (!current().pulled) co_await current().pullAb(false);
  _refreshTab();
  if (currentNameValue.get() != old) {
    // The new book has not seen the recent sessions yet, so the next sync offers all of them and
    // not just the newly stored ones.
    syncAllFromRecent = true;
    _saveCache();
  }
}

// Changes the name only if the stored one still has a book, and pulls nothing; that is left to the
// caller.
void AbModel::trySetCurrentToLast() {
  auto last = env_.core.getLocalUiOption("current-ab-name");
  if (last && bookNamed(*last)) currentNameValue.set(*last);
}

void AbModel::clearPullErrors() {
  listPullError.set("");
  current().pullError.set("");
}

// Writes the personal book and the current one; other shared books are left out and come back with
// the next list pull. The write is detached, so callers do not wait for the disk.
void AbModel::_saveCache() {
  Json entries = Json::array();
  const std::string currentName = current().name();
  for (const auto& [name, book] : addressBooks) {
    if (!book->isPersonal() && name != currentName) continue;
    Json peers = Json::array();
    for (const auto& p : book->peers.get()) peers.push_back(toCustomJson(p, book->isPersonal()));
    Json colors = Json::object();
    for (const auto& [t, c] : book->tagColors.get()) colors[t] = c;
    auto* ab = dynamic_cast<Ab*>(book.get());
    // The colours are stored as JSON text inside the JSON, which is why loadCache() parses
    // "tag_colors" a second time.
    entries.push_back(Json{{"guid", ab ? ab->profile().guid : ""}, {"name", name}, {"personal", book->isPersonal()},
                           {"tags", book->tags.get()}, {"peers", peers}, {"tag_colors", colors.dump()}});
  }
  const auto token = env_.shell.core().mainGetLocalOption("access_token").value_or("");
  Json cache{{"access_token", tokenFingerprint(token)}, {"ab_entries", entries}};
  runDetached(env_.core.mainSaveAb(cache.dump()));
}

// Shows the last saved books before the server answers. It is tried once per model, and an attempt
// made while signed out counts too.
QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoadAttempted || current().abLoading.get()) co_return;
  cacheLoadAttempted = true;
  const auto token = env_.shell.core().mainGetLocalOption("access_token").value_or("");
  if (token.empty()) co_return;
  auto text = co_await guarded(lifetime_.token(), env_.core.mainLoadAb());
  // Checked again after the wait: a pull that began meanwhile brings newer data, which the cache
  // must not overwrite.
  if (!text || current().abLoading.get()) co_return;
  auto cache = parseAbJson(*text);
  if (!cache || !cache->is_object()) {
    if (!text->empty()) env_.shell.log("load ab cache: " + (cache ? std::string("not an object") : cache.error()));
    co_return;
  }
  // A cache of another account is never shown.
  auto fp = cache->find("access_token");
  if (fp == cache->end() || !fp->is_string() || fp->get<std::string>() != tokenFingerprint(token)) co_return;
  // The part of reset() before its wait runs at once, so the list is already empty when the loop
  // below fills it. The cache is parsed by now, so clearing the stored copy loses nothing here.
  runDetached(reset());
  auto entries = cache->find("ab_entries");
  if (entries == cache->end() || !entries->is_array()) co_return;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    auto name = e.find("name");
    auto guid = e.find("guid");
    if (name == e.end() || !name->is_string()) continue;
    std::unique_ptr<BaseAb> book;
    if (name->get<std::string>() == kLegacyAbName) {
      book = std::make_unique<LegacyAb>(*this);
    } else {
      if (guid == e.end() || !guid->is_string()) continue;
      AbProfile p;
      p.guid = guid->get<std::string>();
      p.name = name->get<std::string>();
      // The cache does not hold the rule. With 1, writable() refuses a cached shared book until a
      // pull brings its real rule.
      p.rule = 1;
      book = std::make_unique<Ab>(*this, p, e.value("personal", false));
    }
    // The reference stays good after the move below, since the move passes on ownership and not
    // the object itself.
    BaseAb& b = *book;
    putBook(name->get<std::string>(), std::move(book));
    if (auto t = e.find("tags"); t != e.end() && t->is_array()) {
      std::vector<std::string> tags;
      // A tag that is no text is kept as its JSON form, so the number 7 becomes "7".
      for (const auto& x : *t) tags.push_back(x.is_string() ? x.get<std::string>() : x.dump());
      b.tags.set(std::move(tags));
    }
    if (auto ps = e.find("peers"); ps != e.end() && ps->is_array()) {
      std::vector<Peer> list;
      for (const auto& x : *ps) {
        auto p = peerFromJsonStrict(x);
        if (!p) {
          env_.shell.log("load ab cache: " + p.error());
          // Reading stops at the first peer that cannot be parsed; the ones before it are kept.
          break;
        }
        list.push_back(std::move(*p));
      }
      b.peers.set(std::move(list));
    }
    if (auto c = e.find("tag_colors"); c != e.end() && c->is_string()) {
      auto colors = parseAbJson(c->get<std::string>());
      if (colors && colors->is_object()) {
        std::map<std::string, std::int64_t> m;
        for (const auto& [k, v] : colors->items())
          if (v.is_number_integer()) m[k] = v.get<std::int64_t>();
        b.tagColors.set(std::move(m));
      }
    }
  }
  if (!entries->empty()) _callbackPeerUpdate();
  // The mode is not stored, so it is derived from whether a legacy book was in the cache.
  legacyMode.set(bookNamed(kLegacyAbName) != nullptr);
  trySetCurrentToLast();
}

// Everything up to the wait happens before the caller goes on, even when this is detached.
QCoro::Task<void> AbModel::reset() {
  env_.shell.log("reset ab model");
  addressBooks.clear();
  booksChanged.set(booksChanged.get() + 1);
  currentNameValue.set("");
  listPullError.set("");
  everPulled = false;
  (void)co_await guarded(lifetime_.token(), env_.core.mainClearAb());
  // The next pull must fetch the list again, even if cached books were put in during the wait.
  listInitialized = false;
}

void AbModel::_refreshTab() {
  if (env_.raiseUiEvent) env_.raiseUiEvent("load_address_book_peers");
}

void AbModel::_callbackPeerUpdate() {
  if (peerUpdateListener_) peerUpdateListener_();
}

// ---- changes ----
// A change holds its book while it waits (`keep`): a sign-out or a pull of the list may drop
// the book from the model meanwhile. The placeholder book is no shared one and goes with the model.

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<std::string> name) {
  // Without a name this means the book that is current now, after the change's wait, which may
  // differ from the one that was changed.
  BaseAb* book = name ? bookNamed(*name) : &current();
  // Legacy books are skipped; the others are pulled quietly, so a failure here does not replace
  // the result of the change.
  if (!book || book->name() == kLegacyAbName) co_return;
  co_await book->pullAb(true);
}

// Returns the error text, or nullopt when there is none. The book is pulled again even after a
// failure, so the local copy follows what the server really took.
QCoro::Task<std::optional<std::string>> AbModel::addPeersTo(std::vector<Json> peers, std::string name) {
  BaseAb* book = bookNamed(name);
  if (!book) co_return "no such addressbook: " + name;
  const auto keep = book->weak_from_this().lock();
  // Tags the target book does not have are taken off first, since the peers may come from a book
  // with other tags.
  for (auto& p : peers) book->removeNonExistentTags(p);
  auto result = co_await book->addPeers(std::move(peers));
  co_await pullNonLegacyAfterChange(name);
  if (name == currentNameValue.get()) _refreshTab();
  syncAllFromRecent = true;
  _saveCache();
  co_return result;
}

QCoro::Task<std::optional<std::string>> AbModel::addIdToCurrent(std::string id, std::string alias, std::string password,
                                                                std::vector<std::string> tags, std::string note) {
  // Checked against the peers held locally, so nothing is sent for a known id.
  if (idContainByCurrent(id)) co_return id + " already exists in address book " + current().name();
  Json peer{{"id", id}, {"alias", alias}, {"tags", tags}};
  // An empty password or note is left out of the object, so the request does not carry it as a
  // value.
  if (!password.empty()) peer["password"] = password;
  if (!note.empty()) peer["note"] = note;
  std::vector<Json> list;
  list.push_back(std::move(peer));
  auto result = co_await addPeersTo(std::move(list), currentNameValue.get());
  syncAllFromRecent = true;
  co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(std::vector<std::string> ids) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.deletePeers(ids);
  co_await pullNonLegacyAfterChange();
  _refreshTab();
  _saveCache();
  if (legacyMode.get() && current().isPersonal()) {
    // The values are passed as parameters because a coroutine copies these into its frame.
    // Captures would live in the lambda object, which is gone once this function returns.
    auto recheck = [](AbModel* self, LifetimeToken alive, std::vector<std::string> ids) -> QCoro::Task<void> {
      co_await guarded(alive, self->env_.shell.timers().delay(std::chrono::seconds(2)));
      if (!self->shouldSyncAb()) co_return;
      for (const auto& id : ids) {
        auto exists = co_await guarded(alive, self->env_.core.mainPeerExists(id));
        if (exists && *exists) {
          prompts(self->env_.shell).toast(translate(self->env_.shell, "synced_peer_readded_tip"));
          self->syncAllFromRecent = true;
          // One readded peer is enough for the hint and for a full sync; without the break the
          // toast would repeat for each id.
          break;
        }
      }
    };
    runDetached(recheck(this, lifetime_.token(), ids));
  }
  _callbackPeerUpdate();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> tags) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.changeTagForPeers(ids, tags);
  co_await pullNonLegacyAfterChange();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(std::string id, std::string alias) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.changeAlias(id, alias);
  co_await pullNonLegacyAfterChange();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(std::string id, std::string note) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.changeNote(id, note);
  co_await pullNonLegacyAfterChange();
  co_return ok;
}

// Takes a book by name because it need not be the current one, and pulls that same book afterwards
// instead of going through pullNonLegacyAfterChange().
QCoro::Task<bool> AbModel::changeSharedPassword(std::string bookName, std::string id, std::string password) {
  BaseAb* book = bookNamed(bookName);
  if (!book) co_return false;
  const auto keep = book->weak_from_this().lock();
  const bool ok = co_await book->changeSharedPassword(id, password);
  co_await book->pullAb(true);
  co_return ok;
}

// Goes to the personal book if there is one, else to the legacy book, which is not pulled again.
// Returns false if neither exists.
QCoro::Task<bool> AbModel::changePersonalHashPassword(std::string id, std::string hash) {
  bool ok = false;
  if (auto* mine = bookNamed(kPersonalAbName)) {
    const auto keep = mine->weak_from_this().lock();
    ok = co_await mine->changePersonalHashPassword(id, hash);
    co_await mine->pullAb(true);
  } else if (auto* legacy = bookNamed(kLegacyAbName)) {
    const auto keep = legacy->weak_from_this().lock();
    ok = co_await legacy->changePersonalHashPassword(id, hash);
  }
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::addTags(std::vector<std::string> tags) {
  // "Untagged" is a built-in name with a fixed colour in getCurrentAbTagColor(), so it may not
  // become a real tag.
  std::erase(tags, std::string("Untagged"));
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.addTags(tags, {});
  co_await pullNonLegacyAfterChange();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(std::string oldName, std::string newName) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.renameTag(oldName, newName);
  co_await pullNonLegacyAfterChange();
  // The selection holds tag names, so the old one is swapped for the new; otherwise the filter
  // would keep a name the book no longer has.
  auto selected = current().selectedTags.get();
  std::replace(selected.begin(), selected.end(), oldName, newName);
  current().selectedTags.set(std::move(selected));
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(std::string name) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.deleteTag(name);
  co_await pullNonLegacyAfterChange();
  _saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(std::string name, std::int64_t color) {
  BaseAb& book = current();
  const auto keep = book.weak_from_this().lock();
  const bool ok = co_await book.setTagColor(name, color);
  co_await pullNonLegacyAfterChange();
  _saveCache();
  co_return ok;
}

void AbModel::unsetSelectedTags() { current().selectedTags.set({}); }

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  // Arguments are named before the await: GCC 12 destroys a temporary of an awaited call's
  // arguments twice.
  const std::string key = "sync-ab-with-recent-sessions";
  const std::string value = on ? std::string("Y") : defaultOptionNo(env_.shell);
  (void)co_await guarded(lifetime_.token(), env_.shell.core().mainSetLocalOption(key, value));
  // Asks for all recent sessions, and with the counter at 0 the next tick tries a sync at once,
  // within 500 ms instead of up to 3 seconds.
  syncAllFromRecent = true;
  timerCounter = 0;
}

// ---- queries ----

bool AbModel::isCurrentAbFull() {
  auto* ab = dynamic_cast<Ab*>(&current());
  // With a limit of 100, 99 peers are not full and 100 are. A limit of 0 or a book that is no Ab
  // is never full.
  const bool full = ab && maxPeerOneAbValue >= 1 && static_cast<std::int64_t>(ab->peers.get().size()) >= maxPeerOneAbValue;
  if (full) prompts(env_.shell).errorToast(translate(env_.shell, "exceed_max_devices"));
  return full;
}

bool AbModel::idContainByCurrent(const std::string& id) { return find(id).has_value(); }

// Returns a copy, which stays usable after the book is pulled again; edits to it do not reach the
// book.
std::optional<Peer> AbModel::find(const std::string& id) {
  for (const auto& p : current().peers.get())
    if (p.id == id) return p;
  return std::nullopt;
}

std::string AbModel::getPeerNote(const std::string& id) {
  auto p = find(id);
  return p ? p->note : std::string();
}

std::vector<std::string> AbModel::getPeerTags(const std::string& id) {
  auto p = find(id);
  return p ? p->tags : std::vector<std::string>{};
}

// A stored colour wins. Otherwise one is worked out from the name and the colours already in the
// book, and it is not saved, so it can change as those colours do.
std::int64_t AbModel::getCurrentAbTagColor(const std::string& tag) {
  if (tag == "Untagged") return kUntaggedColor;
  const auto& colors = current().tagColors.get();
  if (auto it = colors.find(tag); it != colors.end()) return it->second;
  std::vector<Argb> existing;
  for (const auto& [t, c] : colors) existing.push_back(static_cast<Argb>(c));
  return static_cast<std::int64_t>(str2color2(tag, existing));
}

std::vector<std::string> AbModel::idExistIn(const std::string& id) {
  std::vector<std::string> out;
  for (const auto& [name, book] : addressBooks) {
    const auto& ps = book->peers.get();
    if (std::any_of(ps.begin(), ps.end(), [&](const Peer& p) { return p.id == id; })) out.push_back(name);
  }
  return out;
}

// A peer held in two books appears twice; callers that need unique ids must sort that out.
std::vector<Peer> AbModel::allPeers() {
  std::vector<Peer> out;
  for (const auto& [name, book] : addressBooks)
    for (const auto& p : book->peers.get()) out.push_back(p);
  return out;
}

// Personal books can be written whatever their rule; shared ones need rule 2 or 3. The placeholder
// is turned away first.
bool AbModel::writable(BaseAb& book) {
  if (book.isDummy()) return false;
  if (book.isPersonal()) return true;
  auto* ab = dynamic_cast<Ab*>(&book);
  return ab && (ab->profile().rule == 2 || ab->profile().rule == 3);
}

std::vector<std::string> AbModel::addressBooksCanWrite() const {
  std::vector<std::string> out;
  for (const auto& [name, book] : addressBooks)
    if (const_cast<AbModel*>(this)->writable(*book)) out.push_back(name);
  return out;
}

// Gives the password set for the whole shared book. Personal books, and a missing, empty or
// non-text value, all give nullopt, so a result is never empty.
std::optional<std::string> AbModel::getdefaultSharedPassword() {
  auto* ab = dynamic_cast<Ab*>(&current());
  if (!ab || ab->isPersonal()) return std::nullopt;
  const auto& info = ab->profile().info;
  if (!info.is_object()) return std::nullopt;
  auto pw = info.find("password");
  if (pw == info.end() || !pw->is_string() || pw->get<std::string>().empty()) return std::nullopt;
  return pw->get<std::string>();
}

// These options count as on only for exactly "Y"; an unset one is off.
bool AbModel::shouldSyncAb() { return env_.shell.core().mainGetLocalOption("sync-ab-with-recent-sessions").value_or("") == "Y"; }
bool AbModel::shouldSortTags() { return env_.shell.core().mainGetLocalOption("sync-ab-tags").value_or("") == "Y"; }
bool AbModel::filterAbTagByIntersection() {
  return env_.shell.core().mainGetLocalOption("filter-ab-by-intersection").value_or("") == "Y";
}

// ---- recent-session sync ----

void AbModel::onSyncTick() {
  // The old value is tested, so ticks 0, 6 and 12 act and those between return.
  const auto old = timerCounter++;
  if (old % 6 != 0) return;
  if (!isLogin() || !listInitialized || !current().pulled || !writable(current())) return;
  runDetached(_syncFromRecent());
}

QCoro::Task<void> AbModel::_syncFromRecent() {
  // A sync can take longer than 3 seconds. Without the flag the next tick would start a second one
  // and upload the same peers again.
  if (syncFromRecentLock) co_return;
  syncFromRecentLock = true;
  if (shouldSyncAb()) {
    auto recent = co_await getRecentPeers();
    if (!recent.empty()) {
      env_.shell.log("sync from recent, len: " + std::to_string(recent.size()));
      // Fetched after the wait and checked again below, because the user may have switched books
      // or signed out since the tick.
      BaseAb& book = current();
      // The sync's uploads are changes too: the book must outlive a sign-out during them.
      const auto keep = book.weak_from_this().lock();
      if (!book.isDummy() && writable(book) && book.pulled) co_await book.syncFromRecent(std::move(recent));
    }
  }
  syncFromRecentLock = false;
}

QCoro::Task<std::vector<Peer>> AbModel::getRecentPeers() {
  Json filter = Json::array();
  if (syncAllFromRecent) {
    // Cleared before the load, so a request for a full sync that arrives during the wait is kept
    // for the next round.
    syncAllFromRecent = false;
  } else {
    auto stored = co_await guarded(lifetime_.token(), env_.core.mainGetNewStoredPeers());
    if (!stored || stored->empty()) co_return std::vector<Peer>{};
    auto ids = parseAbJson(*stored);
    // An empty id list must stop here: passed on, it would become "[]", the same text the full
    // sync sends.
    if (!ids || !ids->is_array() || ids->empty()) co_return std::vector<Peer>{};
    filter = *ids;
  }
  std::string filterText = filter.dump();
  auto text = co_await guarded(lifetime_.token(), env_.core.mainLoadRecentPeersForAb(filterText));
  if (!text || text->empty()) co_return std::vector<Peer>{};
  auto list = parseAbJson(*text);
  if (!list || !list->is_array()) {
    env_.shell.log("getRecentPeers: " + (list ? std::string("not a list") : list.error()));
    co_return std::vector<Peer>{};
  }
  std::vector<Peer> out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    // An entry that cannot be read is skipped and the rest still count, unlike in loadCache(),
    // which stops there.
    if (auto p = peerFromJsonStrict(e)) out.push_back(std::move(*p));
  }
  co_return out;
}

}  // namespace tarnwick::app::models
