/*
 * Sends the peer, group and user requests to the test server held by AccountTestEnv and checks
 * what reaches the caller: the filled vectors, the status variable and the error text. Each
 * request takes the shell context, the server origin, a status it writes back and a Lifetime
 * token, and the test blocks on its task with QCoro::waitFor before reading any of them. The last
 * test needs no server and gives JSON straight to the record parsers.
 */
#include <gtest/gtest.h>

#include "app/models/group_requests.h"
#include "app/models/tests/account_test_env.h"

namespace tarnwick::app {
namespace {

using accountserver::AccountOptions;
using testing::AccountTestEnv;
using webservice::RecordedRequest;
using webservice::Reply;

TEST(GroupRequests, PeersComePageByPageAndARepeatedIdKeepsItsFirstPlaceWithTheLaterData) {
  AccountTestEnv env;
  env.server.fixture().on("GET", "/api/peers", [](const RecordedRequest& r) {
    // The page is recognised by the start of the query, so this handler relies on "current" being
    // the first parameter.
    const bool second = r.query.starts_with("current=2");
    AbJson data = AbJson::array();
    // The first page carries ids "0" to "99", the second "100" to "149".
    for (int i = 0; i < (second ? 50 : 100); ++i) data.push_back(AbJson{{"id", std::to_string((second ? 100 : 0) + i)}});
    // Replaces id "100" with a second "5", so the 150 records hold 149 distinct ids.
    if (second) data[0] = AbJson{{"id", "5"}, {"note", "later"}, {"info", {{"os", "windows / 11"}}}};
    return Reply::json(200, AbJson{{"total", 150}, {"data", data}}.dump());
  });
  std::int64_t status = 0;
  Lifetime owner;
  std::vector<Peer> peers;
  auto done = QCoro::waitFor(getPeers({env.shell.ctx, env.server.origin(), status, owner.token()}, peers));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  const auto pages = env.server.fixture().requestsTo("/api/peers");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "current=1&pageSize=100&accessible=&status=1");
  EXPECT_EQ(pages[1].query, "current=2&pageSize=100&accessible=&status=1");
  EXPECT_TRUE(pages[0].headers.at("authorization").starts_with("Bearer "));
  ASSERT_EQ(peers.size(), 149u);
  EXPECT_EQ(peers[5].id, "5");
  EXPECT_EQ(peers[5].note, "later");
  EXPECT_EQ(peers[5].platform, "Windows");
  EXPECT_EQ(status, 200);
}

TEST(GroupRequests, TheSeededServerListsGroupsUsersAndDevices) {
  AccountTestEnv env;
  std::int64_t status = 0;
  Lifetime owner;
  std::vector<DeviceGroupPayload> groups;
  std::vector<UserPayload> users;
  std::vector<Peer> peers;
  // The three requests share one status, so each is awaited before the next starts.
  GroupRequestContext ctx{env.shell.ctx, env.server.origin(), status, owner.token()};
  ASSERT_TRUE(QCoro::waitFor(getDeviceGroups(ctx, groups)).has_value());
  ASSERT_TRUE(QCoro::waitFor(getUsers(ctx, users)).has_value());
  ASSERT_TRUE(QCoro::waitFor(getPeers(ctx, peers)).has_value());
  EXPECT_EQ(groups.size(), 3u);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users.back().name, "alice");
  EXPECT_TRUE(users.back().isAdmin);
  ASSERT_EQ(peers.size(), 8u);
  EXPECT_EQ(peers[0].loginName, "alice");
  EXPECT_EQ(peers[0].hostname, "DEVICE-01");
}

TEST(GroupRequests, AdminRequiredReadsAsTheUpgradeTipAndAnExpiredTokenKeeps401) {
  AccountTestEnv env({}, "carol");
  std::int64_t status = 0;
  Lifetime owner;
  std::vector<UserPayload> users;
  auto done = QCoro::waitFor(getUsers({env.shell.ctx, env.server.origin(), status, owner.token()}, users));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "T(upgrade_corvexa_server_pro_to_{1.1.10}_tip)");

  // The token is read when a request is made, so changing the option here affects the next call
  // without a new environment.
  env.shell.core.localOptions["access_token"] = "expired";
  std::vector<Peer> peers;
  done = QCoro::waitFor(getPeers({env.shell.ctx, env.server.origin(), status, owner.token()}, peers));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "Invalid token");
  EXPECT_EQ(status, 401);
}

TEST(GroupRequests, RecordsOfTheWrongTypeFailThePage) {
  AccountTestEnv env;
  // The envelope is well formed and its total matches; only the numeric id, where text is
  // expected, can fail the page.
  env.server.fixture().reply("GET", "/api/peers", Reply::json(200, R"({"total":1,"data":[{"id":5}]})"));
  std::int64_t status = 0;
  Lifetime owner;
  std::vector<Peer> peers;
  EXPECT_FALSE(QCoro::waitFor(getPeers({env.shell.ctx, env.server.origin(), status, owner.token()}, peers)).has_value());
}

TEST(GroupRecords, PlatformsUsersAndStatuses) {
  struct Case {
    AbJson os;
    std::string platform;
  } cases[] = {{"WINDOWS / 10", "Windows"}, {"macos / 14", "Mac OS"}, {"Ubuntu Linux", "Linux"}, {"linux / x", "Linux"},
               {"Android / 14", "Android"}, {"freebsd / 13", ""},   {nullptr, ""}};
  for (const auto& c : cases) EXPECT_EQ(PeerPayload::platform(c.os).value_or(""), c.platform) << c.os.dump();

  // An unknown status such as 7 reads as normal and is written back as 1, not as 7.
  struct UserCase {
    AbJson status;
    UserStatus parsed;
    int stored;
  } users[] = {{0, UserStatus::kDisabled, 0}, {-1, UserStatus::kUnverified, -1}, {1, UserStatus::kNormal, 1},
               {7, UserStatus::kNormal, 1},  {nullptr, UserStatus::kNormal, 1}};
  for (const auto& c : users) {
    AbJson o{{"name", "u"}};
    // For the null case the member is left out, so this covers an absent status rather than a JSON
    // null.
    if (!c.status.is_null()) o["status"] = c.status;
    auto u = UserPayload::fromJson(o);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->status, c.parsed);
    EXPECT_EQ(u->toJson()["status"], c.stored);
  }
  // A flag of the wrong type only reads as false, while a note of the wrong type rejects the whole
  // record.
  EXPECT_FALSE(UserPayload::fromJson(AbJson{{"name", "u"}, {"is_admin", "true"}})->isAdmin);
  EXPECT_FALSE(UserPayload::fromJson(AbJson{{"name", "u"}, {"note", 5}}).has_value());
}

}  // namespace
}  // namespace tarnwick::app
