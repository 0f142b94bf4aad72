/*
 * Drives the peer lists with the same named events that the native side would send, and checks the
 * JSON forms of a single peer. An event goes into a PlatformFFI registry, which hands it to the
 * list registered under that name; the list then replaces its peers or updates their online flags
 * and tells its listeners. Load events carry the peers as JSON text, unless the list has a
 * supplier that it asks instead. Online state lives only in the list, so a reload has to carry it
 * over by id.
 */
#include "app/models/peer_model.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/models/peer_forms.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app::models {
namespace {

using Json = base::Json;

Peer makePeer(const std::string& id, const std::string& alias = "") {
  Peer p;
  p.id = id;
  p.alias = alias;
  return p;
}

// Returns text and not an array, because the "peers" field of a load event is itself a JSON string
// inside the event.
std::string peersText(std::initializer_list<const char*> ids) {
  Json list = Json::array();
  for (const char* id : ids) list.push_back(Json{{"id", id}, {"hostname", std::string("host-") + id}});
  return list.dump();
}

// The member order matters: the list is bound to the registry and logs into the vector, so both
// are declared before it and outlive it.
struct ListFixture {
  PlatformFFI registry;
  std::vector<std::string> logged;
  int notified = 0;
  // The empty InitPeers means that there is no supplier, so the peers come from the event's own
  // text.
  Peers list{registry, "recent peer", "load_recent_peers", Peers::InitPeers{}, [this](const std::string& l) { logged.push_back(l); }};
  ListFixture() {
    list.addListener([this] { ++notified; });
  }
  // Waits for the handler to finish, so a test can check the list on the next line.
  void send(Json event) { QCoro::waitFor(registry.tryHandle(event)); }
  // Looks only at the first entry with the id, and an id that isn't listed reads as offline. Tests
  // with duplicate ids therefore index the peers directly.
  bool online(const std::string& id) const {
    for (const auto& p : list.peers)
      if (p.id == id) return p.online;
    return false;
  }
};

TEST(Peers, AReloadKeepsOnlineFlagsOfIdsStillListedAndNewPeersStartOffline) {
  ListFixture f;
  f.send(Json{{"name", "load_recent_peers"}, {"peers", peersText({"1", "2"})}});
  EXPECT_TRUE(f.list.ids.empty());  // no "ids" key
  f.send(Json{{"name", "callback_query_onlines"}, {"onlines", "1,2"}, {"offlines", ""}});
  EXPECT_EQ(f.list.event, UpdateEvent::online);
  // Peer 1 leaves, 2 stays and 3 is new. Only 2 has an earlier flag to carry over, so 3 starts
  // offline although the load follows an online answer.
  f.send(Json{{"name", "load_recent_peers"}, {"peers", peersText({"2", "3"})}, {"ids", "2,3"}});
  EXPECT_EQ(f.list.event, UpdateEvent::load);
  EXPECT_TRUE(f.online("2"));
  EXPECT_FALSE(f.online("3"));
  EXPECT_EQ(f.list.ids, (std::vector<std::string>{"2", "3"}));
  // Two loads and one online answer, each told once.
  EXPECT_EQ(f.notified, 3);
}

TEST(Peers, OnlineAnswersUpdateEveryEntryOfAnIdAndOfflineWinsInOneAnswer) {
  ListFixture f;
  f.send(Json{{"name", "load_recent_peers"}, {"peers", peersText({"1", "2", "1"})}});
  // Peer 2 is in both lists. The offline list is applied after the online one, so it decides.
  f.send(Json{{"name", "callback_query_onlines"}, {"onlines", "1,2"}, {"offlines", "2"}});
  EXPECT_TRUE(f.list.peers[0].online);
  EXPECT_TRUE(f.list.peers[2].online);  // the same id twice: both entries
  EXPECT_FALSE(f.online("2"));           // in both lists: ends offline
  const int before = f.notified;
  // Peer 1 is already online, 2 already offline and 9 isn't listed, so no flag flips and the
  // listeners are spared a rebuild.
  f.send(Json{{"name", "callback_query_onlines"}, {"onlines", "1"}, {"offlines", "2,9"}});
  EXPECT_EQ(f.notified, before);  // nothing changed, nobody told
}

TEST(Peers, MalformedPeersEmptyTheListWithALogLineAndAnEmptyTextDoesNotLog) {
  ListFixture f;
  f.send(Json{{"name", "load_recent_peers"}, {"peers", peersText({"1"})}});
  // In turn: cut-off text, an object in place of the list, an entry that is no object, and an id,
  // tags and same_server of the wrong type. One bad field refuses the whole list, not just its
  // entry.
  const std::string malformed[] = {"[{", "{\"id\":\"1\"}", "[1]", "[{\"id\":7}]", "[{\"id\":\"1\",\"tags\":\"a\"}]",
                                   "[{\"id\":\"1\",\"same_server\":\"yes\"}]"};
  for (const auto& text : malformed) {
    // Refilled before each case, so that an empty list afterwards is the work of the malformed
    // text and not left over from the case before.
    f.send(Json{{"name", "load_recent_peers"}, {"peers", peersText({"1"})}});
    f.logged.clear();
    f.send(Json{{"name", "load_recent_peers"}, {"peers", text}});
    EXPECT_TRUE(f.list.peers.empty()) << text;
    ASSERT_EQ(f.logged.size(), 1u) << text;
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(f.logged[0].rfind("peers(): ", 0), 0u) << f.logged[0];
  }
  f.logged.clear();
  f.send(Json{{"name", "load_recent_peers"}, {"peers", ""}});
  EXPECT_TRUE(f.list.peers.empty());
  EXPECT_TRUE(f.logged.empty());
}

TEST(Peers, OnlyTheFirstListOfANameGetsEventsAndItsSupplierFeedsIt) {
  PlatformFFI registry;
  // The supplier captures the book by reference, so a peer added later is seen at the next load
  // event.
  std::vector<Peer> book{makePeer("5")};
  Peers first(registry, "address book peer", "load_address_book_peers", [&] { return book; });
  Peers second(registry, "address book peer", "load_address_book_peers", [] { return std::vector<Peer>{}; });
  // The supplier is already asked in the constructor, before any event.
  EXPECT_EQ(first.peers.size(), 1u);
  book.push_back(makePeer("6"));
  QCoro::waitFor(registry.tryHandle(Json{{"name", "callback_query_onlines"}, {"onlines", "5"}}));
  // The event carries no peers; it only makes the list ask its supplier again. Peer 5 keeps the
  // online flag from the answer before, and 6 starts offline.
  QCoro::waitFor(registry.tryHandle(Json{{"name", "load_address_book_peers"}}));
  ASSERT_EQ(first.peers.size(), 2u);
  EXPECT_TRUE(first.peers[0].online);
  EXPECT_FALSE(first.peers[1].online);
  EXPECT_TRUE(second.peers.empty());
}

TEST(PeerJson, FormsOfAPeer) {
  // "forceAlwaysRelay" as the text "true" is on, the JSON boolean is not.
  auto text = peerFromJsonStrict(Json{{"id", "1"}, {"forceAlwaysRelay", "true"}});
  auto boolean = peerFromJsonStrict(Json{{"id", "1"}, {"forceAlwaysRelay", true}});
  ASSERT_TRUE(text && boolean);
  EXPECT_TRUE(text->forceAlwaysRelay);
  EXPECT_FALSE(boolean->forceAlwaysRelay);
  EXPECT_EQ(text->toJson()["forceAlwaysRelay"], "true");
  EXPECT_EQ(boolean->toJson()["forceAlwaysRelay"], "false");
  // A note that is a number is an empty note.
  auto note = peerFromJsonStrict(Json{{"id", "1"}, {"note", 5}});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->note, "");
  // The custom form: six keys, seven with the hash last.
  Peer p = makePeer("1");
  p.hash = "h";
  EXPECT_EQ(toCustomJson(p, false).size(), 6u);
  auto withHash = toCustomJson(p, true);
  ASSERT_EQ(withHash.size(), 7u);
  EXPECT_EQ(std::prev(withHash.end()).key(), "hash");
  // A group-cache entry read back keeps its login name and group.
  p.loginName = "carol";
  p.device_group_name = "Lab";
  // Goes through both directions, so a key written under one name and read under another would
  // show up as an empty field.
  auto back = peerFromGroupCacheJson(toGroupCacheJson(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->loginName, "carol");
  EXPECT_EQ(back->device_group_name, "Lab");
  // The display name.
  EXPECT_EQ(getId(makePeer("1")), "1");
  EXPECT_EQ(getId(makePeer("1", "Office")), "Office");
}

}  // namespace
}  // namespace tarnwick::app::models
