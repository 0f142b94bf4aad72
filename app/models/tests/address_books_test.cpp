/*
 * Runs the address books against an account server on loopback and checks both ends of each
 * exchange. A test builds an AccountTestEnv, puts a book over its host, drives the book's
 * coroutines to completion with QCoro::waitFor, then compares the book's reactive fields with the
 * requests the server's fixture recorded. Handlers or canned replies set on the fixture must be in
 * place before the call that is to meet them. The Ab tests work with one guid per book and small
 * per-peer requests; the LegacyAb tests need a server started in legacy mode and upload the book
 * as a whole.
 */
#include <gtest/gtest.h>

#include "app/models/legacy_ab.h"
#include "app/models/tests/account_test_env.h"

namespace tarnwick::app {
namespace {

using accountserver::AccountOptions;
using testing::AccountTestEnv;
using webservice::RecordedRequest;
using webservice::Reply;

// The guid is looked up among alice's books, so this works only for books she can see; a test
// signed in as someone else has to build its profile by hand. The rule is taken as given and not
// checked against the server.
AbProfile profileOf(AccountTestEnv& env, const std::string& book, std::int64_t rule) {
  AbProfile p;
  p.guid = env.server.book("alice", book)["guid"].get<std::string>();
  p.name = book;
  p.rule = rule;
  return p;
}

Peer peerWith(std::string id, std::string username = {}) {
  Peer p;
  p.id = std::move(id);
  p.username = std::move(username);
  return p;
}

// Keeps the order of the peers, so comparing the result with a list also checks their positions.
std::vector<std::string> ids(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.id);
  return out;
}

TEST(AbBook, PullsPeersPageByPageWithTheTagsAndReplacesARepeatedIdInPlace) {
  AccountTestEnv env;
  // The handler serves 250 rows over three pages, enough to show that the pull goes on past the
  // first page and stops by itself.
  env.server.fixture().on("POST", "/api/ab/peers", [](const RecordedRequest& r) {
    // "current=" is eight characters long, so index 8 holds the page digit: "current=2&..." gives
    // 2. This reads one digit only and would misread page 10 as 1.
    const int page = r.query[8] - '0';  // "current=N&..."
    AbJson data = AbJson::array();
    // Pages 1 and 2 are full with 100 rows and page 3 holds the remaining 50, which agrees with
    // the total of 250. The ids run from 1000, 2000 and 3000, so no two pages overlap by accident.
    for (int i = 0; i < (page < 3 ? 100 : 50); ++i) data.push_back(AbJson{{"id", std::to_string(page * 1000 + i)}});
    // The first row of page 2 repeats the first id of page 1 with a new alias, the one duplicate
    // in the 250 rows.
    if (page == 2) data[0] = AbJson{{"id", "1000"}, {"alias", "again"}};
    return Reply::json(200, AbJson{{"total", 250}, {"data", data}}.dump());
  });
  Ab book(env.host, profileOf(env, kPersonalAbName, 1), true);
  QCoro::waitFor(book.pullAb(false));
  EXPECT_TRUE(book.pulled);
  const auto pages = env.server.fixture().requestsTo("/api/ab/peers");
  // 250 rows at 100 a page take three requests; a fourth would mean that the short last page did
  // not end the loop. The assertion also guards the indexing below.
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[static_cast<std::size_t>(i)].query,
              "current=" + std::to_string(i + 1) + "&pageSize=100&ab=" + book.profile().guid);
    // The parameters travel in the query, so each POST has an empty body and still has to state
    // its length.
    EXPECT_EQ(pages[static_cast<std::size_t>(i)].headers.at("content-length"), "0");
  }
  // 250 rows less the one repeated id. The later row wins, but at the place of the earlier one, so
  // index 0 now shows the alias from page 2.
  ASSERT_EQ(book.peers.get().size(), 249u);
  EXPECT_EQ(book.peers.get()[0].alias, "again");
  EXPECT_EQ(book.tags.get(), (std::vector<std::string>{"Office", "Lab"}));
  EXPECT_EQ(book.tagColors.get().at("Lab"), 0xFF4CAF50);
}

// A quiet pull signs out on a 401 only when the book already shows an error. The third case
// differs from the second just in that earlier text, and that alone turns no sign-out into one.
TEST(AbBook, AFailedPullShowsItsTextAndA401SignsOutOnlyWhenATextIsShown) {
  struct Case {
    bool quiet;
    std::string shownBefore;
    int signOuts;
  } cases[] = {{false, "", 1}, {true, "", 0}, {true, "earlier failure", 1}};
  for (const auto& c : cases) {
    AccountTestEnv env;
    // Overwrites the valid token that the environment issued in its constructor, so the server
    // answers the fetches with 401.
    env.shell.core.localOptions["access_token"] = "expired";
    Ab book(env.host, profileOf(env, kPersonalAbName, 1), true);
    // Has to be set before the pull, since the text shown at that time decides whether a quiet
    // failure may sign out.
    book.pullError.set(c.shownBefore);
    QCoro::waitFor(book.pullAb(c.quiet));
    EXPECT_FALSE(book.pulled);
    // Both fetches fail with 401 and each ends the sign-in (which is idempotent).
    EXPECT_EQ(env.host.signOuts > 0, c.signOuts > 0) << c.quiet << c.shownBefore;
    if (!c.quiet) {
      // The tags come as a list, so the server's object is shown with its status.
      EXPECT_EQ(book.pullError.get(), "T(pull_ab_failed_tip): T(HTTP 401, {\"error\":\"Invalid token\"})");
    }
  }
  // A failure before any reply never signs out.
  AccountTestEnv env;
  // Points the client at a loopback port where no server of this test listens, so the request ends
  // without any HTTP status. The profile below still resolves because profileOf asks the server
  // object and not this address.
  env.core.apiServer = "https://127.0.0.1:9";
  Ab book(env.host, profileOf(env, kPersonalAbName, 1), true);
  QCoro::waitFor(book.pullAb(false));
  EXPECT_FALSE(book.pullError.get().empty());
  EXPECT_EQ(env.host.signOuts, 0);
}

// Tags are taken one by one: "A" is stored before "B" is found to lack a colour, and it stays
// although the fetch as a whole fails.
TEST(AbBook, ATagWithoutAColourFailsTheTagFetchAndKeepsTheTagsReadBeforeIt) {
  AccountTestEnv env;
  Ab book(env.host, profileOf(env, kPersonalAbName, 1), true);
  env.server.fixture().reply("POST", "/api/ab/tags/" + book.profile().guid,
                             Reply::json(200, R"([{"name":"A","color":1},{"name":"B"}])"));
  QCoro::waitFor(book.pullAb(false));
  EXPECT_FALSE(book.pulled);
  EXPECT_EQ(book.tags.get(), std::vector<std::string>{"A"});
  // The peers come from a fetch of their own and are kept, yet one failed fetch is enough to leave
  // the book not pulled.
  EXPECT_EQ(book.peers.get().size(), 3u);
}

TEST(AbBook, AddPeersDropsThePasswordForThePersonalBookAndTheHashForASharedOne) {
  AccountTestEnv env;
  Ab personal(env.host, profileOf(env, kPersonalAbName, 3), true);
  Ab shared(env.host, profileOf(env, "Support Team", 3), false);
  QCoro::waitFor(personal.pullAb(false));
  QCoro::waitFor(shared.pullAb(false));
  // Carries both a password and a hash, so each book has one field to drop and one to keep.
  const AbJson peer{{"id", "999888777"}, {"alias", "New"}, {"password", "pw"}, {"hash", "h"}, {"tags", AbJson::array()}};
  EXPECT_EQ(QCoro::waitFor(personal.addPeers({peer})), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(shared.addPeers({peer})), std::nullopt);
  auto sent = [&](const Ab& book) {
    // The path ends in the book's guid, which keeps the requests of the two books apart. Exactly
    // one is expected; the check for an empty list keeps a missing request from being indexed.
    auto r = env.server.fixture().requestsTo("/api/ab/peer/add/" + book.profile().guid);
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? AbJson() : AbJson::parse(r[0].body);
  };
  const auto toPersonal = sent(personal), toShared = sent(shared);
  EXPECT_FALSE(toPersonal.contains("password"));
  EXPECT_EQ(toPersonal["hash"], "h");
  EXPECT_FALSE(toShared.contains("hash"));
  EXPECT_EQ(toShared["password"], "pw");
  // A peer already in the book is not sent again.
  EXPECT_EQ(QCoro::waitFor(personal.addPeers({AbJson{{"id", "123456789"}}})), std::nullopt);
  // The count is still the one from the first add. The id is among the peers pulled at the start,
  // and the book reports success without a request.
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab/peer/add/" + personal.profile().guid).size(), 1u);
}

// The limit is held in two places, the server's options and the host's maxPeerOneAb, and each is
// tested alone.
TEST(AbBook, ABookAtTheServersLimitStopsWithExceedMaxDevicesAndSendsNothing) {
  AccountOptions options;
  options.maxPeerOneAb = 3;
  AccountTestEnv env(options);
  env.host.limit = 3;
  Ab book(env.host, profileOf(env, kPersonalAbName, 3), true);
  QCoro::waitFor(book.pullAb(false));
  // The book must hold exactly as many peers as the limit allows, or the add below would have room
  // left and be refused for no reason.
  ASSERT_EQ(book.peers.get().size(), 3u);
  auto result = QCoro::waitFor(book.addPeers({AbJson{{"id", "1"}}, AbJson{{"id", "2"}}}));
  // The T(...) form is the client's own refusal, made before sending. The bare text further down
  // is the server's answer, which arrives once a host limit of 0 has lifted the client's check.
  EXPECT_EQ(result, std::optional<std::string>("T(exceed_max_devices)"));
  EXPECT_TRUE(env.server.fixture().requestsTo("/api/ab/peer/add/" + book.profile().guid).empty());
  // The server enforces its limit too, whatever a client sends.
  env.host.limit = 0;
  EXPECT_EQ(QCoro::waitFor(book.addPeers({AbJson{{"id", "1"}}})), std::optional<std::string>("exceed_max_devices"));
}

// Edits go to the server one at a time, and the book is then pulled again, so the final checks
// read what the server stored and not what the client assumed.
TEST(AbBook, ChangesReachTheServerAndFailuresAreRefusedByIt) {
  AccountTestEnv env;
  Ab personal(env.host, profileOf(env, kPersonalAbName, 3), true);
  QCoro::waitFor(personal.pullAb(false));
  EXPECT_TRUE(QCoro::waitFor(personal.changeAlias("123456789", "Reception")));
  EXPECT_TRUE(QCoro::waitFor(personal.renameTag("Office", "HQ")));
  EXPECT_TRUE(QCoro::waitFor(personal.deletePeers({"345678912"})));
  EXPECT_FALSE(QCoro::waitFor(personal.renameTag("Lab", "Office")));  // the book still has "Office" until pulled
  // A personal book does not take a shared password, so the call yields false.
  EXPECT_FALSE(QCoro::waitFor(personal.changeSharedPassword("123456789", "pw")));
  // A hash change of a peer the personal book lacks needs no request.
  const auto before = env.server.fixture().requests().size();
  EXPECT_TRUE(QCoro::waitFor(personal.changePersonalHashPassword("nope", "h")));
  EXPECT_EQ(env.server.fixture().requests().size(), before);
  // Without this pull the expectations below would compare the local copy, which the edits above
  // need not have changed.
  QCoro::waitFor(personal.pullAb(true));
  EXPECT_EQ(ids(personal.peers.get()), (std::vector<std::string>{"123456789", "234567891"}));
  EXPECT_EQ(personal.peers.get()[0].alias, "Reception");
  // The rename reached the tags held by the peers as well as the book's list of tags.
  EXPECT_EQ(personal.peers.get()[1].tags, (std::vector<std::string>{"Lab", "HQ"}));
  const auto deleted = env.server.fixture().requestsTo("/api/ab/peer/" + personal.profile().guid);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].method, "DELETE");
  // The body is a bare JSON array of ids and not an object, even for a single peer.
  EXPECT_EQ(deleted[0].body, R"(["345678912"])");

  // A read-only shared book: the server refuses, the book yields false.
  AccountTestEnv bobEnv({}, "carol");
  AbProfile team;
  // Looked up under carol's name, since this environment is signed in as her and the server judges
  // her rights to the book.
  team.guid = bobEnv.server.book("carol", "Support Team")["guid"].get<std::string>();
  team.name = "Support Team";
  Ab readOnly(bobEnv.host, team, false);
  EXPECT_FALSE(QCoro::waitFor(readOnly.changeAlias("456789123", "x")));
  EXPECT_EQ(QCoro::waitFor(readOnly.addPeers({AbJson{{"id", "1"}}})), std::optional<std::string>("No permission"));
}

// Left as it is, the slash would add a path segment and the question mark would start the query.
// Both the tags path and the ab parameter of the peers request must carry the same encoded form.
TEST(AbBook, AGuidGoesIntoThePathEncoded) {
  AccountTestEnv env;
  AbProfile p;
  p.guid = "a/b?c";
  p.name = "odd";
  Ab book(env.host, p, false);
  QCoro::waitFor(book.pullAb(false));
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab/tags/a%2Fb%3Fc").size(), 1u);
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab/peers")[0].query, "current=1&pageSize=100&ab=a%2Fb%3Fc");
}

// Three recent peers show the three outcomes: a changed hostname is sent, a same-server peer sends
// only its hash, and an unchanged peer sends nothing.
TEST(AbBook, SyncFromRecentSendsOnlyChangesAndAtMostTheHashForASameServerPeer) {
  AccountTestEnv env;
  Ab personal(env.host, profileOf(env, kPersonalAbName, 3), true);
  QCoro::waitFor(personal.pullAb(false));
  // A copy of the peers, so the flag set on it reaches the book only when the list is set again.
  auto held = personal.peers.get();
  held[1].same_server = true;
  personal.peers.set(held);
  // Both are copied after same_server was set, so b differs from the held peer in hostname and
  // hash alone.
  Peer a = held[0], b = held[1];
  a.hostname = "FRONT-NEW";
  b.hostname = "IGNORED";
  b.hash = "newhash";
  QCoro::waitFor(personal.syncFromRecent({a, b, held[2]}));
  const auto sent = env.server.fixture().requestsTo("/api/ab/peer/update/" + personal.profile().guid);
  ASSERT_EQ(sent.size(), 2u);
  // The whole objects are compared, so a field sent without need fails the test just as a missing
  // one does.
  EXPECT_EQ(AbJson::parse(sent[0].body), (AbJson{{"id", "123456789"}, {"hostname", "FRONT-NEW"}}));
  EXPECT_EQ(AbJson::parse(sent[1].body), (AbJson{{"id", "234567891"}, {"hash", "newhash"}}));
  // One save and one refresh for the whole batch, although two peers were updated.
  EXPECT_EQ(env.host.cacheSaves, 1);
  EXPECT_EQ(env.host.tabRefreshes, 1);
}

// The dummy book refuses with a text rather than nullopt, so a caller that adds peers sees a
// failure and not a silent success.
TEST(AbBook, TheDummyBookSendsNothing) {
  AccountTestEnv env;
  DummyAb dummy(env.host);
  EXPECT_EQ(QCoro::waitFor(dummy.addPeers({AbJson{{"id", "1"}}})), std::optional<std::string>("dummpy"));
  EXPECT_FALSE(QCoro::waitFor(dummy.deletePeers({"1"})));
  EXPECT_FALSE(dummy.isPersonal());
  EXPECT_TRUE(env.server.fixture().requests().empty());
}

// ---- the legacy book ----

AccountOptions legacyServer() {
  AccountOptions o;
  o.legacy = true;
  return o;
}

TEST(LegacyBook, PullsTheWholeBookGzippedAndColoursTagsWithoutAColour) {
  AccountTestEnv env(legacyServer());
  LegacyAb book(env.host);
  QCoro::waitFor(book.pullAb(false));
  ASSERT_TRUE(book.pulled) << book.pullError.get();
  const auto got = env.server.fixture().requestsTo("/api/ab");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  // The book arrives in one reply and not in pages, so the client asks for it compressed.
  EXPECT_EQ(got[0].headers.at("accept-encoding"), "gzip");
  EXPECT_EQ(ids(book.peers.get()), std::vector<std::string>{"123456789"});
  EXPECT_EQ(book.tagColors.get().at("Office"), 0xFF2196F3);
}

// Two questions are kept apart here: whether the pull counts as done, and whether the book may be
// edited afterwards. A plain NULL body clears the peers and allows edits without counting as
// pulled, while data of "null" counts as pulled and leaves the peers alone.
TEST(LegacyBook, RepliesThatHoldNoBookOrNoData) {
  struct Case {
    Reply reply;
    bool pulled;
    std::size_t peersAfter;  // the book held one peer before
    bool editable;
  } cases[] = {
      {Reply(200, "NULL", "text/plain"), false, 0, true},
      {Reply::json(200, R"({"data":"null"})"), true, 1, true},
      {Reply::json(500, R"({"other":1})"), false, 1, false},
      {Reply(200, "", "text/plain"), false, 1, false},
      {Reply::json(200, R"({"error":"broken"})"), false, 1, false},
  };
  for (auto& c : cases) {
    AccountTestEnv env(legacyServer());
    LegacyAb book(env.host);
    Peer one;
    one.id = "5";
    // One peer is in place before the pull, so clearing the list (0) can be told from leaving it
    // untouched (1).
    book.peers.set({one});
    env.server.fixture().reply("GET", "/api/ab", c.reply);
    QCoro::waitFor(book.pullAb(false));
    EXPECT_EQ(book.pulled, c.pulled) << c.reply.body;
    EXPECT_EQ(book.peers.get().size(), c.peersAfter) << c.reply.body;
    // Of these replies only the one with an error field leaves a text to show; the 500 and the
    // empty body fail without one.
    EXPECT_EQ(book.pullError.get().empty(), c.reply.body.find("broken") == std::string::npos) << c.reply.body;
    // Only a book whose server copy is known may be uploaded.
    EXPECT_EQ(QCoro::waitFor(book.changeTagForPeers({"5"}, {"x"})), c.editable) << c.reply.body;
    // Counts the GET and the upload together, as both use this path: 2 when the edit was sent, 1
    // when it was refused before sending.
    EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), c.editable ? 2u : 1u) << c.reply.body;
  }
}

// Uploading replaces the whole book on the server, so a book that has not seen the server's copy
// could wipe it. Each edit is therefore refused, first before any pull and then after a failed
// one.
TEST(LegacyBook, ABookNotYetPulledOrFailedTakesNoChangeAndSendsNoUpload) {
  AccountTestEnv env(legacyServer());
  LegacyAb book(env.host);
  // As loaded from the cache: peers, but no pull.
  Peer cached;
  cached.id = "123456789";
  book.peers.set({cached});
  EXPECT_EQ(QCoro::waitFor(book.addPeers({AbJson{{"id", "42"}}})), std::optional<std::string>("T(" + std::string(kAbNotPulled) + ")"));
  EXPECT_FALSE(QCoro::waitFor(book.deletePeers({"123456789"})));
  EXPECT_FALSE(QCoro::waitFor(book.pushAb()));
  EXPECT_TRUE(env.server.fixture().requestsTo("/api/ab").empty());
  EXPECT_EQ(env.server.legacyBookText("alice").find("\"42\""), std::string::npos);

  // The book is JSON text inside a JSON string, hence the double escaping. The outer reply parses,
  // and only the inner peer with its numeric id is at fault.
  env.server.fixture().replySequence("GET", "/api/ab", {Reply::json(200, R"({"data":"{\"peers\":[{\"id\":7}]}"})")});
  QCoro::waitFor(book.pullAb(false));
  EXPECT_FALSE(book.pulled);  // a peer whose id is a number fails the pull
  EXPECT_FALSE(book.pullError.get().empty());
  EXPECT_FALSE(QCoro::waitFor(book.changeAlias("123456789", "x")));
  // The one request is the failed GET; the refused alias change added none.
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), 1u);
}

TEST(LegacyBook, EditsUploadTheWholeBookWithHashesAndNeverPasswords) {
  AccountTestEnv env(legacyServer());
  // The group knows the same peer under another user name. The book's own "reception" has to
  // survive, which the check on username below confirms.
  env.host.group = {peerWith("123456789", "group-user")};
  LegacyAb book(env.host);
  QCoro::waitFor(book.pullAb(false));
  ASSERT_TRUE(book.pulled);
  // This id is already in the book, so of its fields only the hash is taken over. The alias
  // differs from the stored one to show that it is left alone.
  const AbJson incoming{{"id", "123456789"}, {"alias", "ignored"}, {"hash", "h1"}, {"password", "secret"}};
  EXPECT_EQ(QCoro::waitFor(book.addPeers({incoming, AbJson{{"id", "42"}, {"password", "pw"}}})), std::nullopt);
  const auto stored = AbJson::parse(env.server.legacyBookText("alice"));
  ASSERT_EQ(stored["peers"].size(), 2u);
  EXPECT_EQ(stored["peers"][0]["alias"], "Front desk");
  EXPECT_EQ(stored["peers"][0]["hash"], "h1");
  EXPECT_EQ(stored["peers"][0]["username"], "reception");
  // Searches the whole stored text, so the password would be found under any key and in any peer.
  EXPECT_EQ(env.server.legacyBookText("alice").find("secret"), std::string::npos);
  EXPECT_EQ(env.server.legacyBookText("alice").find("\"pw\""), std::string::npos);
  EXPECT_FALSE(stored["peers"][1].contains("password"));

  EXPECT_FALSE(QCoro::waitFor(book.changeAlias("nope", "x")));
  EXPECT_TRUE(QCoro::waitFor(book.changePersonalHashPassword("123456789", "h1")));  // unchanged: no upload
  // Taken right before the rename, so the checks below count only what follows: one upload for the
  // rename and none after the sign-out.
  const auto uploads = env.server.fixture().requestsTo("/api/ab").size();
  EXPECT_TRUE(QCoro::waitFor(book.renameTag("Office", "HQ")));
  EXPECT_EQ(book.tagColors.get().count("Office"), 0u);
  // The colour moves with the tag to its new name instead of being chosen afresh.
  EXPECT_EQ(book.tagColors.get().at("HQ"), 0xFF2196F3);
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), uploads + 1);

  // The book is still pulled and was editable a moment ago, so only the missing login can explain
  // the refusal.
  env.host.loggedIn = false;
  EXPECT_FALSE(QCoro::waitFor(book.pushAb()));
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), uploads + 1);
}

TEST(LegacyBook, AFailedUploadNamesTheStatusAndTheBody) {
  AccountTestEnv env(legacyServer());
  LegacyAb book(env.host);
  // Needed first, because an upload from a book without a pull is refused locally and would never
  // meet the handler below.
  QCoro::waitFor(book.pullAb(false));
  env.server.fixture().on("POST", "/api/ab", [](const RecordedRequest&) { return Reply(500, "disk full", "text/plain"); });
  EXPECT_FALSE(QCoro::waitFor(book.pushAb(false, false)));
  EXPECT_EQ(book.pushError.get(), "T(push_ab_failed_tip): T(HTTP 500, disk full)");
  env.server.fixture().on("POST", "/api/ab", [](const RecordedRequest&) { return Reply(200, "null", "text/plain"); });
  // A 200 with the body "null" counts as success, and success clears the text left by the failed
  // upload.
  EXPECT_TRUE(QCoro::waitFor(book.pushAb(false, false)));
  EXPECT_TRUE(book.pushError.get().empty());
}

TEST(LegacyBook, SyncFromRecentAddsNewPeersAndUploadsOnlyOnAChange) {
  AccountTestEnv env(legacyServer());
  LegacyAb book(env.host);
  QCoro::waitFor(book.pullAb(false));
  const auto before = env.server.fixture().requestsTo("/api/ab").size();
  // The peer is the book's own copy, so nothing differs and no request may follow.
  QCoro::waitFor(book.syncFromRecent({book.peers.get()[0]}));
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), before);
  QCoro::waitFor(book.syncFromRecent({peerWith("77")}));
  EXPECT_EQ(env.server.fixture().requestsTo("/api/ab").size(), before + 1);
  // One refresh over both syncs, so the first, which changed nothing, did not cause any.
  EXPECT_EQ(env.host.tabRefreshes, 1);
  EXPECT_EQ(ids(book.peers.get()), (std::vector<std::string>{"123456789", "77"}));
}

}  // namespace
}  // namespace tarnwick::app
