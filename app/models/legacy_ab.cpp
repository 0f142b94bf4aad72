/*
 * Keeps one address book in three observable values (peers, tags and tag colours) and exchanges it
 * as a whole with the server's /api/ab. A pull decodes the reply and refills the values through
 * deserialize(). An edit first asks ready() or holdsServerCopy(), then copies a value, changes the
 * copy, sets it back and calls pushAb(), which sends everything serialize() gathers. A failed push
 * does not roll the local edit back; it leaves its text in pushError.
 */
#include "app/models/legacy_ab.h"

#include <algorithm>
#include <set>

#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/shell_context.h"
#include "app/models/account_core.h"
#include "app/models/peer_forms.h"
#include "app/shell/prompts.h"
#include "base/json/strict_json.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {

namespace {


}  // namespace

// Incoming text wins for hash, username, hostname and platform, but an empty one never wipes what
// is stored. The alias goes the other way: a stored alias stays, and the incoming one only fills a
// gap. Fields not named here, such as tags, keep their stored value.
void mergeLegacyPeer(Peer& stored, const Peer& incoming) {
  for (auto [mine, theirs] : {std::pair{&stored.hash, &incoming.hash}, std::pair{&stored.username, &incoming.username},
                              std::pair{&stored.hostname, &incoming.hostname}, std::pair{&stored.platform, &incoming.platform}})
    if (!theirs->empty()) *mine = *theirs;
  if (stored.alias.empty()) stored.alias = incoming.alias;
}

// The list of existing colours is rebuilt for each tag, so a colour given to one tag is already
// known when the next is chosen. Tags that have a colour keep it.
void LegacyAb::colorUncoloredTags(std::map<std::string, std::int64_t>& colors) const {
  for (const auto& tag : tags.get()) {
    if (colors.count(tag)) continue;
    std::vector<Argb> existing;
    for (const auto& [t, c] : colors) existing.push_back(static_cast<Argb>(c));
    colors[tag] = static_cast<std::int64_t>(str2color2(tag, existing));
  }
}

// Fills only empty fields from the group's peer of the same id; a peer unknown to the group is
// left as it is.
void LegacyAb::mergePeerFromGroup(Peer& peer) const {
  const auto group = host_.groupPeers();
  auto g = std::find_if(group.begin(), group.end(), [&](const Peer& p) { return p.id == peer.id; });
  if (g == group.end()) return;
  for (auto [mine, theirs] : {std::pair{&peer.username, &g->username}, std::pair{&peer.hostname, &g->hostname},
                              std::pair{&peer.platform, &g->platform}})
    if (mine->empty()) *mine = *theirs;
}

// serverCopy_ is dropped before the first wait and set again only by a "null" reply or a book read
// without error, so it stays false after a failed pull. The result is true only when a book came
// in "data"; the "null" reply clears the values but returns false.
QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  serverCopy_ = false;
  const LifetimeToken alive = host_.lifetime();
  auto server = co_await guarded(alive, host_.core().mainGetApiServer());
  std::optional<PullFailure> failure;
  bool result = false;
  if (!server) {
    failure = PullFailure{server.error(), std::nullopt};
  } else {
    auto h = getHttpHeaders(host_.shell()).value_or(HttpHeaders{{"Authorization", "Bearer "}});
    h["Content-Type"] = "application/json";
    h["Accept-Encoding"] = "gzip";
    std::string url = *server + "/api/ab";
    auto reply = co_await guarded(alive, get(host_.shell(), url, h));
    if (!reply) {
      failure = PullFailure{reply.error(), std::nullopt};
    } else {
      const int status = reply->statusCode;
      const std::string body = decode_http_response(*reply);
      if (base::asciiLower(body) == "null") {
        // The server holds no book.
        peers.set({});
        tags.set({});
        tagColors.set({});
        serverCopy_ = true;
      } else if (!body.empty()) {
        // The checks run in order: undecodable body, then a non-null "error", then "data". An
        // error therefore wins even when the reply carries a book as well. "data" is itself a JSON
        // text inside the JSON reply, hence the second parse.
        auto object = jsonDecodeRespMap(body, status);
        if (!object) failure = PullFailure{object.error(), status};
        else if (auto e = object->find("error"); e != object->end() && !e->is_null())
          failure = PullFailure{e->is_string() ? e->get<std::string>() : e->dump(), status};
        else if (auto d = object->find("data"); d != object->end()) {
          if (!d->is_string()) {
            failure = PullFailure{"the book's \"data\" is not a text", status};
          } else if (auto book = parseAbJson(d->get<std::string>()); !book) {
            failure = PullFailure{book.error(), status};
          } else if (auto bad = book->is_null() ? std::nullopt : deserialize(*book)) {
            failure = PullFailure{*bad, status};
          } else {
            serverCopy_ = true;
            result = true;
          }
        }
      }
    }
  }
  if (failure) {
    if (!quiet) pullError.set(pullFailedText(failure->text));
    // Sign-out needs both status 401 and a text in pullError, which a quiet pull does not set
    // itself. Failures before a reply arrives carry no status and so cannot sign the user out.
    if (!pullError.get().empty() && failure->status == 401) host_.signOut();
  }
  co_return result;
}

// Returns the error text, or nullopt on success. The old values are cleared before the book is
// checked, so a failure leaves them empty or partly filled.
std::optional<std::string> LegacyAb::deserialize(const AbJson& book) {
  // The online state is taken from the peers held until now, not from the book, so the ids must be
  // collected before the list is cleared.
  std::set<std::string> online;
  for (const auto& p : peers.get())
    if (p.online) online.insert(p.id);
  peers.set({});
  tags.set({});
  tagColors.set({});
  if (!book.is_object()) return std::string("the book is not a JSON object");
  if (auto t = book.find("tags"); t != book.end() && t->is_array()) {
    std::vector<std::string> names;
    for (const auto& e : *t) {
      // Tested before the push, so exactly kMaxBookTags names are kept, and the log line is
      // written only when there is at least one more.
      if (names.size() == kMaxBookTags) {
        host_.shell().log(leftOutLine("the tags of the legacy book", kMaxBookTags));
        break;
      }
      names.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    }
    tags.set(std::move(names));
  }
  if (auto list = book.find("peers"); list != book.end() && list->is_array()) {
    std::vector<Peer> read;
    for (const auto& e : *list) {
      if (read.size() == kMaxListPeers) {
        host_.shell().log(leftOutLine("the peers of the legacy book", kMaxListPeers));
        break;
      }
      auto peer = peerFromJsonStrict(e);
      if (!peer) {
        // The peers read before the bad entry are kept: if the third entry fails, the first two
        // stay in the list while the error is returned.
        peers.set(std::move(read));
        return peer.error();
      }
      peer->online = online.count(peer->id) > 0;
      read.push_back(std::move(*peer));
    }
    peers.set(std::move(read));
  }
  std::map<std::string, std::int64_t> colors;
  // "tag_colors" is again a JSON text within the book. When it is absent the map starts empty, and
  // colorUncoloredTags() below gives every tag a colour.
  if (auto c = book.find("tag_colors"); c != book.end() && c->is_string()) {
    auto parsed = parseAbJson(c->get<std::string>());
    if (!parsed || !parsed->is_object()) return std::string("the book's \"tag_colors\" is not a JSON object");
    for (const auto& [k, v] : parsed->items()) {
      if (!v.is_number_integer()) return std::string("a tag colour is not an integer");
      colors[k] = v.get<std::int64_t>();
    }
  }
  colorUncoloredTags(colors);
  tagColors.set(std::move(colors));
  return std::nullopt;
}

// Not a pure read: colours for uncoloured tags are stored in tagColors too, so what is shown
// matches what is sent. The colour object is dumped to a text because deserialize() expects a
// string there.
std::string LegacyAb::serialize() {
  auto colors = tagColors.get();
  colorUncoloredTags(colors);
  tagColors.set(colors);
  AbJson list = AbJson::array();
  for (const auto& p : peers.get()) list.push_back(toCustomJson(p, true));
  AbJson colorObject = AbJson::object();
  for (const auto& [k, v] : colors) colorObject[k] = v;
  return AbJson{{"tags", tags.get()}, {"peers", list}, {"tag_colors", colorObject.dump()}}.dump();
}

// Returns false without touching pushError when nobody is logged in or ready() refuses. After
// that, an empty failure text means success, so each failing branch has to set one.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto& shell = host_.shell();
  shell.log(std::string("pushAb: toastIfFail:") + (toastIfFail ? "true" : "false") + ", toastIfSucc:" + (toastIfSucc ? "true" : "false"));
  if (!host_.isLogin()) co_return false;
  if (!ready("pushAb")) co_return false;
  pushError.set("");
  std::string failure;
  // The shell goes with the host: a wait that outlasts it ends the push there.
  const LifetimeToken alive = host_.lifetime();
  auto server = co_await guarded(alive, host_.core().mainGetApiServer());
  if (!server) {
    failure = server.error();
  } else {
    auto h = getHttpHeaders(shell).value_or(HttpHeaders{{"Authorization", "Bearer "}});
    h["Content-Type"] = "application/json";
    const std::string body = AbJson{{"data", serialize()}}.dump();
    std::string url = *server + "/api/ab";
    auto reply = co_await guarded(alive, post(shell, url, body, h));
    if (!reply) {
      failure = reply.error();
    } else {
      const std::string text = decode_http_response(*reply);
      // Status 200 with an empty or "null" body is success at once. Any other reply is decoded: an
      // "error" field gives the failure text, and a decoded map without one fails only when the
      // status is not 200, for example as "HTTP 500".
      if (reply->statusCode != 200 || (!text.empty() && base::asciiLower(text) != "null")) {
        auto object = jsonDecodeRespMap(text, reply->statusCode);
        if (!object) failure = object.error();
        else if (auto e = object->find("error"); e != object->end() && !e->is_null())
          failure = e->is_string() ? e->get<std::string>() : e->dump();
        else if (reply->statusCode != 200) failure = "HTTP " + std::to_string(reply->statusCode);
      }
    }
  }
  const bool ok = failure.empty();
  if (!ok) pushError.set(translate(shell, "push_ab_failed_tip") + ": " + translate(shell, failure));
  if (!ok && toastIfFail) models::prompts(shell).errorToast(pushError.get());
  if (ok && toastIfSucc) models::prompts(shell).toast(translate(shell, "Successful"));
  co_return ok;
}

// Works on a copy that is set only after the whole list was read, so one bad entry leaves the book
// unchanged. An id that occurs twice in the list is added once and then merged, because the search
// covers peers just appended. Passwords are removed before an entry is read.
QCoro::Task<std::optional<std::string>> LegacyAb::addPeers(std::vector<AbJson> list) {
  if (!ready("addPeers")) co_return std::string(translate(host_.shell(), kAbNotPulled));
  auto current = peers.get();
  for (auto& map : list) {
    if (map.is_object()) map.erase("password");
    auto incoming = peerFromJsonStrict(map);
    if (!incoming) co_return incoming.error();
    auto held = std::find_if(current.begin(), current.end(), [&](const Peer& p) { return p.id == incoming->id; });
    if (held == current.end()) {
      current.push_back(std::move(*incoming));
    } else {
      mergeLegacyPeer(*held, *incoming);
      mergePeerFromGroup(*held);
    }
  }
  peers.set(std::move(current));
  if (!co_await pushAb()) co_return std::string("Failed to push to server");
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(std::vector<std::string> ids) {
  if (!ready("deletePeers")) co_return false;
  auto current = peers.get();
  std::erase_if(current, [&](const Peer& p) { return std::find(ids.begin(), ids.end(), p.id) != ids.end(); });
  peers.set(std::move(current));
  co_return co_await pushAb();
}

// Replaces the whole tag list of each matching peer instead of adding to it; ids not in the book
// are ignored, and the push follows either way.
QCoro::Task<bool> LegacyAb::changeTagForPeers(std::vector<std::string> ids, std::vector<std::string> newTags) {
  if (!ready("changeTagForPeers")) co_return false;
  auto current = peers.get();
  for (auto& p : current)
    if (std::find(ids.begin(), ids.end(), p.id) != ids.end()) p.tags = newTags;
  peers.set(std::move(current));
  co_return co_await pushAb();
}

// An unknown id returns false without a push.
QCoro::Task<bool> LegacyAb::changeAlias(std::string id, std::string alias) {
  if (!ready("changeAlias")) co_return false;
  auto current = peers.get();
  auto p = std::find_if(current.begin(), current.end(), [&](const Peer& x) { return x.id == id; });
  if (p == current.end()) co_return false;
  p->alias = alias;
  peers.set(std::move(current));
  co_return co_await pushAb();
}

// An unknown id or an unchanged hash counts as success and is answered before ready() is asked, as
// there is nothing to send. The push shows no toast.
QCoro::Task<bool> LegacyAb::changePersonalHashPassword(std::string id, std::string hash) {
  auto current = peers.get();
  auto p = std::find_if(current.begin(), current.end(), [&](const Peer& x) { return x.id == id; });
  if (p == current.end() || p->hash == hash) co_return true;
  if (!ready("changePersonalHashPassword")) co_return false;
  p->hash = hash;
  peers.set(std::move(current));
  co_return co_await pushAb(false, false);
}

// Names already listed are not added twice, but one that lacks a colour still gets it. Colours
// come from str2color2(), not from the unnamed map.
QCoro::Task<bool> LegacyAb::addTags(std::vector<std::string> names, std::map<std::string, std::int64_t>) {
  if (!ready("addTags")) co_return false;
  auto list = tags.get();
  auto colors = tagColors.get();
  for (const auto& name : names) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    if (!colors.count(name)) {
      std::vector<Argb> existing;
      for (const auto& [t, c] : colors) existing.push_back(static_cast<Argb>(c));
      colors[name] = static_cast<std::int64_t>(str2color2(name, existing));
    }
  }
  tags.set(std::move(list));
  tagColors.set(std::move(colors));
  co_return co_await pushAb();
}

// The new name must be free, so renaming an existing tag to itself is refused too. The tag list,
// the peers' tags and the colour key all change before the single push, so the server never
// receives a half-renamed book.
QCoro::Task<bool> LegacyAb::renameTag(std::string oldName, std::string newName) {
  if (tagContainBy(newName)) {
    models::prompts(host_.shell()).errorToast("Tag " + newName + " already exists");
    co_return false;
  }
  if (!ready("renameTag")) co_return false;
  auto list = tags.get();
  std::replace(list.begin(), list.end(), oldName, newName);
  tags.set(std::move(list));
  auto current = peers.get();
  for (auto& p : current) std::replace(p.tags.begin(), p.tags.end(), oldName, newName);
  peers.set(std::move(current));
  auto colors = tagColors.get();
  if (auto c = colors.find(oldName); c != colors.end()) {
    const auto color = c->second;
    colors.erase(c);
    colors[newName] = color;
  }
  tagColors.set(std::move(colors));
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(std::string name, std::int64_t color) {
  if (!ready("setTagColor")) co_return false;
  if (tagContainBy(name)) {
    auto colors = tagColors.get();
    // Keeps the low 32 bits as a non-negative number: -1 is stored as 4294967295. An unknown tag
    // gets no colour entry.
    colors[name] = color & 0xFFFFFFFF;
    tagColors.set(std::move(colors));
  }
  co_return co_await pushAb();
}

// The name also leaves the host's current selection, so no filter remains on a tag that is gone.
QCoro::Task<bool> LegacyAb::deleteTag(std::string name) {
  if (!ready("deleteTag")) co_return false;
  auto& selected = host_.currentSelectedTags();
  auto sel = selected.get();
  std::erase(sel, name);
  selected.set(std::move(sel));
  auto list = tags.get();
  std::erase(list, name);
  tags.set(std::move(list));
  auto colors = tagColors.get();
  colors.erase(name);
  tagColors.set(std::move(colors));
  auto current = peers.get();
  for (auto& p : current)
    if (auto t = std::find(p.tags.begin(), p.tags.end(), name); t != p.tags.end()) p.tags.erase(t);
  peers.set(std::move(current));
  co_return co_await pushAb();
}

// Recent peers are added or merged, and peers missing from them stay in the book. The push sends
// the whole book, which is why nothing is done unless holdsServerCopy() agrees.
QCoro::Task<void> LegacyAb::syncFromRecent(std::vector<Peer> recent) {
  if (!holdsServerCopy()) co_return;
  auto current = peers.get();
  bool changed = false;
  // Compares the five fields that mergeLegacyPeer() can write. A field added there must be added
  // here, or its change would not be stored or pushed.
  auto same = [](const Peer& a, const Peer& b) {
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname && a.alias == b.alias;
  };
  for (const auto& r : recent) {
    auto held = std::find_if(current.begin(), current.end(), [&](const Peer& p) { return p.id == r.id; });
    if (held == current.end()) {
      current.push_back(r);
      changed = true;
      continue;
    }
    const Peer before = *held;
    mergeLegacyPeer(*held, r);
    if (!same(before, *held)) changed = true;
  }
  if (!changed) co_return;
  peers.set(std::move(current));
  co_await pushAb(false, false);
  host_.refreshTab();
}

}  // namespace tarnwick::app
