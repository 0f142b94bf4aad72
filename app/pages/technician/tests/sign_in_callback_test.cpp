/*
 * Checks the local web address that receives the sign-in code from the browser, first as a plain
 * judgement of request parts, then with a real listener and HTTP client. A state has to be
 * expected before a request can be valid, and the request has to match it. The first valid request
 * delivers its code, later ones are refused, and the code waits until result() is asked for it.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "app/pages/technician/tarnwick_sign_in_callback.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

const std::string kState(64, 'a');
const std::string kCode = "twcb_" + std::string(43, 'Q');

// Each refused case changes one thing in the valid request, so a failure points at the one rule
// that broke.
TEST(SignInCallbackTest, OnlyTheOneWellFormedRequestIsValid) {
  const int port = 40000;
  const std::string host = "127.0.0.1:40000";
  const std::string good = "/tarnwick/callback?state=" + kState + "&code=" + kCode;
  struct Case {
    const char* what;
    std::string method, host, peer, target;
    bool valid;
  } cases[] = {
      {"valid", "GET", host, "127.0.0.1", good, true},
      {"third query name", "GET", host, "127.0.0.1", good + "&x=1", false},
      {"state twice", "GET", host, "127.0.0.1", good + "&state=" + kState, false},
      {"Host localhost", "GET", "localhost:40000", "127.0.0.1", good, false},
      {"POST", "POST", host, "127.0.0.1", good, false},
      {"other token kind", "GET", host, "127.0.0.1", "/tarnwick/callback?state=" + kState + "&code=twed_" + std::string(43, 'Q'), false},
      {"other state", "GET", host, "127.0.0.1", "/tarnwick/callback?state=" + std::string(64, 'b') + "&code=" + kCode, false},
      {"other path", "GET", host, "127.0.0.1", "/tarnwick/callback/?state=" + kState + "&code=" + kCode, false},
      {"foreign peer", "GET", host, "10.0.0.7", good, false},
  };
  for (const auto& c : cases) {
    auto verdict = judgeCallback(c.method, c.host, c.peer, c.target, port, kState, "twcb_");
    EXPECT_EQ(verdict.valid, c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(verdict.code, kCode);
    }
  }
  EXPECT_FALSE(judgeCallback("GET", host, "127.0.0.1", good, port, std::nullopt, "twcb_").valid) << "no state expected yet";
}

TEST(SignInCallbackTest, ARealListenerAnswers400ThenOnce200AndRefusesTheReplay) {
  auto bound = TarnwickSignInCallback::bind("twcb_", false);
  ASSERT_TRUE(bound);
  auto& callback = **bound;
  // A malformed state is refused without using up the one chance, as the next line shows.
  EXPECT_FALSE(callback.expectState("ABC"));
  ASSERT_TRUE(callback.expectState(kState));
  EXPECT_FALSE(callback.expectState(kState)) << "one state only";
  httplib::Client client("127.0.0.1", callback.port());
  const std::string target = "/tarnwick/callback?state=" + kState + "&code=" + kCode;
  // An invalid request does not spend the state: the correct one after it still gets 200.
  auto bad = client.Get(target + "&x=1");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, std::string(kCallbackInvalid));
  auto ok = client.Get(target);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, std::string(kCallbackVerified));
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(ok->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(ok->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  auto replay = client.Get(target);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 400);
  testing::TestWindow window;
  // Asked for only after the browser's part is over, so the code has to have been kept, untouched
  // by the refused replay.
  auto result = QCoro::waitFor(callback.result(window.instance->timers()));
  EXPECT_EQ(result.code, kCode);
  EXPECT_FALSE(result.timedOut);
}

}  // namespace
}  // namespace tarnwick::app
