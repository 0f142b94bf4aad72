/*
 * Implements one address book: pulling its peers and tags from the account server, changing them
 * there, and carrying over details from recent sessions. BaseAb::pullAb wraps a pull in its state
 * flags and calls pullAbImpl, where Ab fetches the peers, then the tags, and publishes both. The
 * change methods build a JSON body and go through send, mostly by way of change, which logs and
 * shows a failure. They leave the local peers and tags alone, so a change shows after a later
 * pull; syncFromRecent is the exception and updates the local peers itself.
 */
#include "app/models/address_books.h"

#include <algorithm>

#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/shell_context.h"
#include "app/models/account_core.h"
#include "app/models/peer_forms.h"
#include "app/shell/prompts.h"

namespace tarnwick::app {

namespace {

std::expected<std::string, std::string> profileText(const AbJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(std::string("the profile's \"") + key + "\" is not a text");
  return it->get<std::string>();
}

// The server's address without its query: scheme, host, port and path.
std::string withoutQuery(const std::string& server) {
  // Request paths are appended to the result, so a query left in place would swallow them:
  // "host/x?k=1" becomes "host/x".
  auto cut = server.find_first_of("?#");
  return cut == std::string::npos ? server : server.substr(0, cut);
}

}  // namespace

std::string shareRuleDesc(ShellContext& ctx, std::int64_t rule) {
  switch (rule) {
    case 1: return translate(ctx, "Read-only");
    case 2: return translate(ctx, "Read/Write");
    case 3: return translate(ctx, "Full Control");
    default: return std::to_string(rule);
  }
}

std::expected<AbProfile, std::string> AbProfile::fromJson(const AbJson& o) {
  if (!o.is_object()) return std::unexpected("a profile is not an object");
  AbProfile p;
  for (auto [key, field] : {std::pair{"guid", &p.guid}, std::pair{"name", &p.name}, std::pair{"owner", &p.owner},
                            std::pair{"note", &p.note}}) {
    auto v = profileText(o, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  if (auto it = o.find("info"); it != o.end()) p.info = *it;
  // A missing or null rule leaves the field's default; a fraction such as 2.5 or a text refuses
  // the whole profile.
  if (auto it = o.find("rule"); it != o.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::unexpected("the profile's \"rule\" is not an integer");
    p.rule = it->get<std::int64_t>();
  }
  return p;
}

// ---- BaseAb ----

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  // A call during a running pull returns at once, without waiting for it or learning its outcome;
  // the caller must look at the book's state.
  if (pulling) co_return;
  // A 401 signs out at once, and the sign-out empties the model that owns this book while the
  // pull still has to write into it (or another sign-out lands while a request is out).
  const std::shared_ptr<BaseAb> keep = weak_from_this().lock();
  pulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set("");
  }
  // Cleared for the length of the pull, so a failed pull leaves the book marked as not pulled even
  // if an earlier one succeeded.
  pulled = false;
  host_.shell().log("pull ab \"" + name() + "\"");
  pulled = co_await pullAbImpl(quiet);
  abLoading.set(false);
  pulling = false;
}

bool BaseAb::tagContainBy(const std::string& tag) const {
  const auto& t = tags.get();
  return std::find(t.begin(), t.end(), tag) != t.end();
}

// Drops the tags the book does not know: with the book's tags "a" and "b", ["a","x"] becomes
// ["a"]. The member is taken out and put back, so it moves to the end of the ordered object; a
// value that is not a list is removed for good.
void BaseAb::removeNonExistentTags(AbJson& peer) const {
  if (!peer.is_object()) return;
  auto it = peer.find("tags");
  if (it == peer.end()) return;
  AbJson old = std::move(*it);
  peer.erase("tags");
  if (!old.is_array()) return;
  AbJson kept = AbJson::array();
  for (const auto& t : old)
    if (t.is_string() && tagContainBy(t.get<std::string>())) kept.push_back(t);
  peer["tags"] = std::move(kept);
}

std::string BaseAb::pullFailedText(const std::string& text) {
  return translate(host_.shell(), "pull_ab_failed_tip") + ": " + translate(host_.shell(), text);
}

// The 401 test looks at the stored error text as well. A quiet pull stores none, so its 401 signs
// out only if an earlier failure's text is still set; a visible pull has just set it.
void BaseAb::onPullFailure(const PullFailure& failure, bool quiet) {
  if (!quiet) pullError.set(pullFailedText(failure.text));
  // A failure before any reply (no connection, time-out) never signs out.
  if (!pullError.get().empty() && failure.status == 401) host_.signOut();
}

bool BaseAb::ready(const char* operation) {
  if (holdsServerCopy()) return true;
  host_.shell().log(std::string(operation) + ": refused, the book \"" + name() + "\" was not pulled");
  models::prompts(host_.shell()).errorToast(translate(host_.shell(), kAbNotPulled));
  return false;
}

std::vector<std::int64_t> BaseAb::colorValues() const {
  std::vector<std::int64_t> out;
  for (const auto& [tag, color] : tagColors.get()) out.push_back(color);
  return out;
}

// ---- Ab ----

QCoro::Task<std::optional<std::string>> Ab::urlFor(std::string path) {
  auto server = co_await guarded(host_.lifetime(), host_.core().mainGetApiServer());
  if (!server) co_return std::nullopt;
  co_return withoutQuery(*server) + path;
}

HttpHeaders Ab::headers() {
  // When the shell yields no headers the request still goes out, with an empty bearer token.
  auto h = getHttpHeaders(host_.shell()).value_or(HttpHeaders{{"Authorization", "Bearer "}});
  h["Content-Type"] = "application/json";
  return h;
}

// Publishes what arrived even when a fetch failed: if page 3 of the peers fails, the peers of
// pages 1 and 2 replace the old list, and a failed first request leaves it empty. The tags are
// fetched whatever became of the peers, but the result is true only if both succeeded.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  std::vector<Peer> fetched;
  const bool peersOk = co_await fetchPeers(fetched, quiet);
  peers.set(std::move(fetched));
  std::vector<AbTag> fetchedTags;
  const bool tagsOk = co_await fetchTags(fetchedTags, quiet);
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> colors;
  for (const auto& t : fetchedTags) {
    names.push_back(t.name);
    colors[t.name] = t.color;
  }
  tags.set(std::move(names));
  tagColors.set(std::move(colors));
  co_return peersOk && tagsOk;
}

QCoro::Task<bool> Ab::fetchPeers(std::vector<Peer>& into, bool quiet) {
  std::string path = "/api/ab/peers";
  auto base = co_await urlFor(path);
  if (!base) {
    onPullFailure({"no account server", std::nullopt}, quiet);
    co_return false;
  }
  const std::string guid = encodePathSegment(profile_.guid);
  auto& shell = host_.shell();
  HttpHeaders h = headers();
  setEmptyBody(h);
  PagedList list;
  list.needTotal = true;
  list.what = "the peers of book " + profile_.name;
  list.log = [&shell](const std::string& line) { shell.log(line); };
  // A page's wait that outlasts the host ends the whole list there.
  list.fetch = [&shell, alive = host_.lifetime(), url = *base, guid, h](int page) -> QCoro::Task<HttpResult> {
    // The page size has to stay at 100, because fetchPages finds the last page by counting 100
    // entries to a page.
    const std::string pageUrl = url + "?current=" + std::to_string(page) + "&pageSize=100&ab=" + guid;
    co_return co_await guarded(alive, post(shell, pageUrl, std::nullopt, h));
  };
  list.each = [&into](const AbJson& element) -> std::optional<std::string> {
    auto peer = peerFromJsonStrict(element);
    if (!peer) return peer.error();
    // A repeated id overwrites the earlier entry but keeps its place, so ids stay unique in the
    // list. Repeats still count towards the limit in fetchPages.
    auto same = std::find_if(into.begin(), into.end(), [&](const Peer& p) { return p.id == peer->id; });
    if (same != into.end()) *same = std::move(*peer);
    else into.push_back(std::move(*peer));
    return std::nullopt;
  };
  // Moving the list into fetchPages puts the fetch lambda in that coroutine's frame, so its
  // captures outlive each wait for a page.
  auto done = co_await fetchPages(std::move(list));
  if (done) co_return true;
  onPullFailure(done.error(), quiet);
  co_return false;
}

QCoro::Task<bool> Ab::fetchTags(std::vector<AbTag>& into, bool quiet) {
  // Arguments are built before the await: GCC 12 may destroy a temporary of the awaited
  // call's argument list too early.
  std::string path = "/api/ab/tags/" + encodePathSegment(profile_.guid);
  auto url = co_await urlFor(path);
  if (!url) {
    onPullFailure({"no account server", std::nullopt}, quiet);
    co_return false;
  }
  HttpHeaders h = headers();
  setEmptyBody(h);
  auto reply = co_await guarded(host_.lifetime(), post(host_.shell(), *url, std::nullopt, h));
  if (!reply) {
    onPullFailure({reply.error(), std::nullopt}, quiet);
    co_return false;
  }
  const int status = reply->statusCode;
  auto list = jsonDecodeRespList(decode_http_response(*reply), status);
  if (!list) {
    onPullFailure({list.error(), status}, quiet);
    co_return false;
  }
  // Reached when an error status comes with a body that is a valid list, which the decoder lets
  // through.
  if (status != 200) {
    onPullFailure({"HTTP " + std::to_string(status), status}, quiet);
    co_return false;
  }
  for (const auto& element : *list) {
    // Counts distinct names, since repeats are merged below. The tags read so far are kept and the
    // fetch still succeeds.
    if (into.size() == kMaxBookTags) {
      host_.shell().log(leftOutLine("the tags of book " + profile_.name, kMaxBookTags));
      break;
    }
    std::string failure;
    // A tag may lack a name, which then reads as empty, but it must have an integer colour. The
    // contains() tests come first because operator[] on a const object must not be given a missing
    // key.
    if (!element.is_object()) failure = "a tag is not an object";
    else if (element.contains("name") && !element["name"].is_string()) failure = "a tag's \"name\" is not a text";
    else if (!element.contains("color") || !element["color"].is_number_integer()) failure = "a tag's \"color\" is not an integer";
    if (!failure.empty()) {
      onPullFailure({failure, status}, quiet);
      co_return false;
    }
    AbTag tag{element.value("name", std::string()), element["color"].get<std::int64_t>()};
    auto same = std::find_if(into.begin(), into.end(), [&](const AbTag& t) { return t.name == tag.name; });
    if (same != into.end()) *same = std::move(tag);
    else into.push_back(std::move(tag));
  }
  co_return true;
}

// Returns the failure text, empty on success, and neither logs nor shows it. The book's guid is
// appended as the last path segment, so `path` has to end in a slash. A get request leaves `body`
// out.
QCoro::Task<std::string> Ab::send(HttpMethod method, const char* path, AbJson body) {
  std::string full = std::string(path) + encodePathSegment(profile_.guid);
  auto url = co_await urlFor(full);
  if (!url) co_return std::string("no account server");
  HttpResult reply;
  const LifetimeToken alive = host_.lifetime();
  switch (method) {
    case HttpMethod::post: reply = co_await guarded(alive, post(host_.shell(), *url, body.dump(), headers())); break;
    case HttpMethod::put: reply = co_await guarded(alive, put(host_.shell(), *url, body.dump(), headers())); break;
    case HttpMethod::delete_: reply = co_await guarded(alive, httpDelete(host_.shell(), *url, body.dump(), headers())); break;
    case HttpMethod::get: reply = co_await guarded(alive, get(host_.shell(), *url, headers())); break;
  }
  if (!reply) co_return reply.error();
  co_return jsonDecodeActionResp(*reply);
}

QCoro::Task<bool> Ab::change(HttpMethod method, const char* path, AbJson body, const char* logPrefix) {
  auto failure = co_await send(method, path, std::move(body));
  if (failure.empty()) co_return true;
  host_.shell().log(logPrefix + failure);
  models::prompts(host_.shell()).errorToast(failure);
  co_return false;
}

// Sends one request per new peer and stops at the first failure; the peers accepted before it are
// not taken back.
QCoro::Task<std::optional<std::string>> Ab::addPeers(std::vector<AbJson> list) {
  const std::size_t count = peers.get().size();
  for (auto& p : list) {
    const std::string id = p.is_object() ? p.value("id", std::string()) : std::string();
    const auto& held = peers.get();
    // Peers already in the book are skipped before the limit is tested, so a full book still
    // accepts a list that holds nothing new.
    if (std::any_of(held.begin(), held.end(), [&](const Peer& x) { return x.id == id; })) continue;
    const auto limit = host_.maxPeerOneAb();
    if (limit > 0 && static_cast<std::int64_t>(count) >= limit) co_return translate(host_.shell(), "exceed_max_devices");
    // A personal book carries the hash and a shared one the password, so the other secret is
    // stripped before sending.
    if (p.is_object()) p.erase(personal_ ? "password" : "hash");
    auto failure = co_await send(HttpMethod::post, "/api/ab/peer/add/", p);
    if (!failure.empty()) co_return failure;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> Ab::deletePeers(std::vector<std::string> ids) {
  AbJson body(ids);
  co_return co_await change(HttpMethod::delete_, "/api/ab/peer/", body, "deletePeers err: ");
}

QCoro::Task<bool> Ab::changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> newTags) {
  // One request per peer: a failure midway returns false though the requests for earlier peers
  // have already gone through.
  for (const auto& id : ids) {
    AbJson body{{"id", id}, {"tags", newTags}};
    if (!co_await change(HttpMethod::put, "/api/ab/peer/update/", body, "changeTagForPeers err: ")) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::changeAlias(std::string id, std::string alias) {
  AbJson body{{"id", id}, {"alias", alias}};
  co_return co_await change(HttpMethod::put, "/api/ab/peer/update/", body, "changeAlias err: ");
}

QCoro::Task<bool> Ab::changeNote(std::string id, std::string note) {
  AbJson body{{"id", id}, {"note", note}};
  co_return co_await change(HttpMethod::put, "/api/ab/peer/update/", body, "changeNote err: ");
}

QCoro::Task<bool> Ab::changePersonalHashPassword(std::string id, std::string hash) {
  if (!personal_) co_return false;
  const auto& held = peers.get();
  // A peer that is not in the book needs no update and counts as success; no request goes out.
  if (std::none_of(held.begin(), held.end(), [&](const Peer& p) { return p.id == id; })) co_return true;
  AbJson body{{"id", id}, {"hash", hash}};
  co_return co_await change(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: ");
}

QCoro::Task<bool> Ab::changeSharedPassword(std::string id, std::string password) {
  if (personal_) co_return false;
  AbJson body{{"id", id}, {"password", password}};
  co_return co_await change(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: ");
}

QCoro::Task<bool> Ab::addTags(std::vector<std::string> names, std::map<std::string, std::int64_t> colors) {
  std::vector<Argb> existing;
  for (auto c : colorValues()) existing.push_back(static_cast<Argb>(c));
  for (const auto& name : names) {
    auto given = colors.find(name);
    const std::int64_t color = given != colors.end() ? given->second : static_cast<std::int64_t>(str2color2(name, existing));
    AbJson body{{"name", name}, {"color", color}};
    if (!co_await change(HttpMethod::post, "/api/ab/tag/add/", body, "addTags err: ")) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(std::string oldName, std::string newName) {
  // Tested against the local tags, so a clash costs no request; renaming a tag to its own name is
  // refused too.
  if (tagContainBy(newName)) {
    models::prompts(host_.shell()).errorToast("Tag " + newName + " already exists");
    co_return false;
  }
  AbJson body{{"old", oldName}, {"new", newName}};
  co_return co_await change(HttpMethod::put, "/api/ab/tag/rename/", body, "renameTag err: ");
}

QCoro::Task<bool> Ab::setTagColor(std::string name, std::int64_t color) {
  // Keeps the low 32 bits, so a colour held as a negative number is sent unsigned: -16777216 goes
  // out as 4278190080.
  AbJson body{{"name", name}, {"color", color & 0xFFFFFFFF}};
  co_return co_await change(HttpMethod::put, "/api/ab/tag/update/", body, "setTagColor err: ");
}

QCoro::Task<bool> Ab::deleteTag(std::string name) {
  AbJson body = AbJson::array({name});
  co_return co_await change(HttpMethod::delete_, "/api/ab/tag/", body, "deleteTag err: ");
}

namespace {

// The fields of `recent` that `mine` takes over, as the update's body without "id". A peer
// the server marks as its own keeps its names; only a personal book carries the hash.
AbJson syncChanges(Peer& mine, const Peer& recent, bool personal, bool& hashChanged) {
  // Writes each new value into `mine` and into the body in one step, so the two cannot differ. An
  // empty recent field is ignored: a missing hostname does not erase "pc1".
  AbJson changes = AbJson::object();
  if (mine.same_server != true) {
    if (!recent.username.empty() && recent.username != mine.username) changes["username"] = mine.username = recent.username;
    if (!recent.hostname.empty() && recent.hostname != mine.hostname) changes["hostname"] = mine.hostname = recent.hostname;
    if (!recent.platform.empty() && recent.platform != mine.platform) changes["platform"] = mine.platform = recent.platform;
  }
  if (personal && !recent.hash.empty() && recent.hash != mine.hash) {
    changes["hash"] = mine.hash = recent.hash;
    hashChanged = true;
  }
  return changes;
}

}  // namespace

QCoro::Task<void> Ab::syncFromRecent(std::vector<Peer> recent) {
  bool updated = false, hashChanged = false;
  // Works on a copy and publishes it once at the end, as requests are awaited in between.
  std::vector<Peer> list = peers.get();
  for (auto& peer : list) {
    auto r = std::find_if(recent.begin(), recent.end(), [&](const Peer& p) { return p.id == peer.id; });
    // Recent peers that the book does not hold are not added here.
    if (r == recent.end()) continue;
    AbJson changes = syncChanges(peer, *r, personal_, hashChanged);
    if (changes.empty()) continue;
    AbJson body = AbJson::object();
    body["id"] = peer.id;
    for (auto& [k, v] : changes.items()) body[k] = v;
    auto failure = co_await send(HttpMethod::put, "/api/ab/peer/update/", body);
    if (failure.empty()) updated = true;
    else host_.shell().log("syncOnePeer errMsg: " + failure);
  }
  // The local peers keep the new values either way.
  peers.set(std::move(list));
  // Another book's update needs no refresh of the tab, and neither does a round in which no
  // request was accepted.
  if (updated && host_.currentName() == profile_.name) host_.refreshTab();
  // A new hash is saved to the cache even if its request failed, since the local peers keep it.
  if (hashChanged) host_.saveCache();
}

}  // namespace tarnwick::app
