/*
 * Checks the two halves of link handling: a link text becomes a list of command arguments, and
 * such a list becomes one typed request. Both halves can also answer with nothing, which the tests
 * tell apart from an empty argument list.
 */
#include <gtest/gtest.h>

#include "app/window/uri_link.h"

namespace tarnwick::app {
namespace {

TEST(UriLinkTest, LinksBecomeConnectionArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string link;
    std::optional<Args> expected;
  };
  // A bare scheme gives an empty list, while a link that is turned down gives no list at all. The
  // password leaves the query and is decoded, "p%20w+x" becoming "p w x", whereas key stays
  // attached to the peer. "RELAY=0" still yields "--relay", so neither upper case nor the 0
  // prevents it.
  const std::vector<Case> cases = {
      {"tarnwick://123456789", Args{"--connect", "123456789"}},
      {"tarnwick://connection/new/123456789?relay", Args{"--connect", "123456789", "--relay"}},
      {"tarnwick://rdp/", std::nullopt},
      {"tarnwick:///", Args{}},
      {"tarnwick://", Args{}},
      {"tarnwick://config/x", std::nullopt},
      {"tarnwick://password/abc", std::nullopt},
      {"tarnwick://ab", std::nullopt},
      {"tarnwick://123456789/r@rs.example:21116?password=p%20w+x&key=K1",
       Args{"--connect", "123456789/r@rs.example:21116?key=K1", "--password", "p w x"}},
      {"tarnwick://file-transfer/123456789/r@rs.example:21116?key=K1&password=pw",
       Args{"--file-transfer", "123456789/r@rs.example:21116?key=K1", "--password", "pw"}},
      {"tarnwick://terminal-admin/55501?switch_uuid=u-1&RELAY=0", Args{"--terminal-admin", "55501", "--switch_uuid", "u-1", "--relay"}},
      {"tarnwick://123456789/other", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(urlLinkToCmdArgs(c.link), c.expected);
  }
}

TEST(UriLinkTest, ArgumentsNameOneRequest) {
  // The password stands before the second action and survives the change from 111 to 222. The
  // unknown "--x" at the end is passed over.
  auto r = readConnectionArguments({"--file-transfer", "111", "--password", "pw", "--connect", "222", "--relay", "--x"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, UriLinkType::remoteDesktop);  // a later action replaces an earlier one
  EXPECT_EQ(r->peer, "222");
  EXPECT_EQ(r->password, "pw");
  EXPECT_EQ(r->forceRelay, true);
  auto admin = readConnectionArguments({"--terminal-admin", "333"});
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->type, UriLinkType::terminal);
  EXPECT_TRUE(admin->terminalAdmin);
  // Without a peer there is no request: an action lacking its value, a password alone and an empty
  // list all give nullopt.
  EXPECT_EQ(readConnectionArguments({"--connect"}), std::nullopt);
  EXPECT_EQ(readConnectionArguments({"--password", "pw"}), std::nullopt);
  EXPECT_EQ(readConnectionArguments({}), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
