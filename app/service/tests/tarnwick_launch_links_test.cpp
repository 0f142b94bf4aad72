/*
 * Tests how launch links are checked in three settings: opening a connection, accepting a service
 * reply, and recovering a session's credentials. The cases start from one good link and mostly
 * change a single part, so a refusal points at the rule that part breaks. The settings differ in
 * strictness: a connection accepts bare token prefixes and a repeated key, a reply refuses the
 * bare prefixes, and recovery refuses both. The last test covers reading the peer id out of a
 * stored peer string.
 */
#include "app/service/tarnwick_launch_links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/service/tests/service_fixture.h"

namespace tarnwick::app::tarnwick_launch_links_test {
namespace {

using testing::exampleServiceSettings;

// Links and their values carry credentials: they are compared without being printed.
const std::string kControl = "twct_" + std::string(43, 'C');
const std::string kRoute = "twrr_" + std::string(43, 'R');
const std::string kServerKey = "OeVuKk5nlHiXp%2BAN%2Fz=";  // '+' and '/' arrive percent-encoded
const std::string kPeer = "123456789";
// The form without scheme or query, which the reply and recovery tests use as the session's own
// address.
const std::string kPeerString = kPeer + "/r@svc.example.test:21216";

// Inserts the query as given, so callers must percent-encode it themselves; a different peer
// changes the link but not what the check is told to expect.
std::string desktopLink(const std::string& query, const std::string& peer = kPeer) {
  return "tarnwicktechnician://" + peer + "/r@svc.example.test:21216?" + query;
}
// The key parameter joins the server key and the route token with "~"; the control token travels
// separately as the password.
std::string goodQuery() { return "key=" + kServerKey + "~" + kRoute + "&password=" + kControl; }

TEST(LaunchLinksTest, ConnectRules) {
  struct Case {
    const char* name;
    std::string link;
    // Chooses the link form to expect: the peer id as authority when false, "file-transfer" as
    // authority with the peer in the path when true. A link of the first form is refused when the
    // second is expected.
    bool files;
    bool ok;
  } cases[] = {
      {"whole link", desktopLink(goodQuery()), false, true},
      {"password only the prefix", desktopLink("key=k~twrr_&password=twct_"), false, true},
      {"repeated key, last counts", desktopLink("key=bad&" + goodQuery()), false, true},
      {"repeated key, last bad", desktopLink(goodQuery() + "&key=bad"), false, false},
      {"other peer", desktopLink(goodQuery(), "987654321"), false, false},
      {"fragment", desktopLink(goodQuery()) + "#x", false, false},
      {"other scheme", "https://" + kPeer + "/r@svc.example.test:21216?" + goodQuery(), false, false},
      {"scheme in capitals", "TarnwickTechnician://" + kPeer + "/r@svc.example.test:21216?" + goodQuery(), false, false},
      {"other host", "tarnwicktechnician://" + kPeer + "/r@evil.test:21216?" + goodQuery(), false, false},
      {"other port", "tarnwicktechnician://" + kPeer + "/r@svc.example.test:21217?" + goodQuery(), false, false},
      {"no password", desktopLink("key=" + kServerKey + "~" + kRoute), false, false},
      {"key without route marker", desktopLink("key=" + kServerKey + "&password=" + kControl), false, false},
      {"files form", "tarnwicktechnician://file-transfer/" + kPeer + "/r@svc.example.test:21216?" + goodQuery(), true, true},
      {"files with peer authority", desktopLink(goodQuery()), true, false},
      {"not a uri", "tarnwicktechnician://12 34", false, false},
      {"empty", "", false, false},
  };
  // The expected peer stays kPeer for each case, which is what makes the "other peer" link fail
  // although it is well formed.
  for (const auto& c : cases) {
    auto got = checkConnectLink(c.link, kPeer, c.files, exampleServiceSettings());
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (got && std::string(c.name) == "whole link") {
      // An accepted link comes back unchanged, with its percent escapes still in place.
      EXPECT_TRUE(*got == c.link);
    }
  }
}

TEST(LaunchLinksTest, TendlineRules) {
  // Takes the target and the link separately so that a case can make them disagree.
  auto reply = [](std::string id, std::string target, std::string link) {
    base::Json r = base::Json::object();
    r["connectionId"] = id;
    r["target"] = target;
    r["launchUrl"] = link;
    return r;
  };
  const std::string id = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  auto ok = checkTendlineReply(reply(id, kPeer, desktopLink(goodQuery())), exampleServiceSettings());
  ASSERT_TRUE(ok.has_value());
  // Here the key is decoded, %2B to "+" and %2F to "/", and the password is left out of the peer
  // string.
  EXPECT_TRUE(ok->authorizedPeer == kPeerString + "?key=OeVuKk5nlHiXp+AN/z=~" + kRoute);
  EXPECT_EQ(ok->connectionId, id);

  // The same id in capitals is refused, so the connection id must be in lower case.
  EXPECT_FALSE(checkTendlineReply(reply("0A1B2C3D-4E5F-6789-ABCD-EF0123456789", kPeer, desktopLink(goodQuery())), exampleServiceSettings()));
  // Target and link agree on "12345", so it is the five-digit id that is refused and not a
  // mismatch.
  EXPECT_FALSE(checkTendlineReply(reply(id, "12345", desktopLink(goodQuery(), "12345")), exampleServiceSettings()));
  // ConnectRules accepts this same query; a reply needs more than the bare prefixes.
  EXPECT_FALSE(checkTendlineReply(reply(id, kPeer, desktopLink("key=k~twrr_&password=twct_")), exampleServiceSettings()));
  // The route and password are good, but nothing stands before the "~" as server key.
  EXPECT_FALSE(checkTendlineReply(reply(id, kPeer, desktopLink("key=~" + kRoute + "&password=" + kControl)), exampleServiceSettings()));
  EXPECT_FALSE(checkTendlineReply(reply(id, kPeer, desktopLink(goodQuery()) + "#x"), exampleServiceSettings()));
  // Both ids have nine digits; they differ, and the target must name the link's peer.
  EXPECT_FALSE(checkTendlineReply(reply(id, "987654321", desktopLink(goodQuery())), exampleServiceSettings()));
}

TEST(LaunchLinksTest, RecoveryRules) {
  // The session's old "?key=old" does not get in the way: the key in the result comes from the
  // link.
  auto got = tarnwickRecoveryAuthority(kPeerString + "?key=old", desktopLink(goodQuery()), exampleServiceSettings());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["peer"], kPeer);
  EXPECT_TRUE((*got)["key"] == "OeVuKk5nlHiXp+AN/z=~" + kRoute);
  EXPECT_TRUE((*got)["password"] == kControl);

  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, desktopLink("key=k~twrr_&password=twct_"), exampleServiceSettings()));
  // The last key is good and would count for a connection, but recovery refuses a link that
  // repeats it.
  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, desktopLink("key=x&" + goodQuery()), exampleServiceSettings()));
  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, desktopLink(goodQuery()) + "#x", exampleServiceSettings()));
  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, "TARNWICKTECHNICIAN" + desktopLink(goodQuery()).substr(kLaunchScheme.size()), exampleServiceSettings()));
  // The link is good but belongs to another peer than the session being recovered.
  EXPECT_FALSE(tarnwickRecoveryAuthority("987654321/r@svc.example.test:21216", desktopLink(goodQuery()), exampleServiceSettings()));
  // A server key of 129 characters, one more than 128, is too long.
  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, desktopLink("key=" + std::string(129, 'k') + "~" + kRoute + "&password=" + kControl), exampleServiceSettings()));
  // "%20" decodes to a space, which a server key may not contain.
  EXPECT_FALSE(tarnwickRecoveryAuthority(kPeerString, desktopLink("key=a%20b~" + kRoute + "&password=" + kControl), exampleServiceSettings()));
}

// An address that is not a managed one gives an empty id and no error, so callers must test for
// empty text.
TEST(LaunchLinksTest, PeerIdOfManagedPeerStrings) {
  EXPECT_EQ(tarnwickPeerId(kPeerString, exampleServiceSettings()), kPeer);
  EXPECT_EQ(tarnwickPeerId(kPeerString + "?key=abc", exampleServiceSettings()), kPeer);
  EXPECT_EQ(tarnwickPeerId("12345/r@svc.example.test:21216", exampleServiceSettings()), "");
  // An "x" replaces the first dot of the host, which a pattern with an unescaped dot would still
  // match.
  EXPECT_EQ(tarnwickPeerId(kPeer + "/r@svcxexample.test:21216", exampleServiceSettings()), "");
  EXPECT_EQ(tarnwickPeerId(kPeer + "/r@other.test:21216", exampleServiceSettings()), "");
  EXPECT_EQ(tarnwickPeerId(kPeer + "/r@svc.example.test:21217", exampleServiceSettings()), "");
  // A bare id is not enough: without the "/r@host:port" part nothing shows that the peer is
  // managed.
  EXPECT_EQ(tarnwickPeerId(kPeer, exampleServiceSettings()), "");
}

}  // namespace
}  // namespace tarnwick::app::tarnwick_launch_links_test
