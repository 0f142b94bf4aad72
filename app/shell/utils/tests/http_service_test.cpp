/*
 * Checks how a request picks its road and what each road returns. The road and core tests use the
 * fake core of ShellTestEnv, with scripted statuses and a clock moved by hand, so 30 s of polling
 * needs no real waiting. The direct tests send real requests to a local web fixture and read back
 * what it received. Tests that step the clock start the request through capture and look at its
 * result between steps; the others block in waitFor.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/utils/http_service.h"
#include "base/http/http_client.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// QCoro tasks start at once, so a request runs up to its first real wait before this returns. The
// result is then written through out, which must outlive the task; an empty optional means the
// request is still running.
QCoro::Task<void> capture(QCoro::Task<HttpResult> task, std::optional<HttpResult>* out) {
  *out = co_await std::move(task);
}

TEST(ShellHttpRoad, LocalOptionAndProxyChooseTheRoad) {
  struct Case {
    std::optional<std::string> onCore;  // local option "enable-ui-http-on-core"
    // With the option at "N" the proxy flag decides. The unset and "Y" rows have the proxy off and
    // still expect the core, which shows that the option alone is enough.
    bool proxy;
    bool throughCore;
  } cases[] = {{std::nullopt, false, true}, {"Y", false, true}, {"N", false, false}, {"N", true, true}};
  for (const auto& c : cases) {
    ShellTestEnv env;
    if (c.onCore) env.core.localOptions["enable-ui-http-on-core"] = *c.onCore;
    env.core.proxy = c.proxy;
    HttpService service(env.ctx);
    EXPECT_EQ(QCoro::waitFor(service.goesThroughCore()), c.throughCore) << c.onCore.value_or("<unset>") << c.proxy;
  }
}

// A road that cannot be decided is not taken: a failed proxy query does not send the
// request directly, past the proxy the core would apply.
TEST(ShellHttpRoad, AFailedCoreQueryFailsTheRequestInsteadOfGoingDirect) {
  for (const char* call : {"mainGetLocalOption", "mainGetProxyStatus", "mainHttpRequest", "mainGetHttpStatus"}) {
    SCOPED_TRACE(call);
    ShellTestEnv env;
    // "N" together with a proxy makes the request pass through all four calls in turn: option,
    // proxy status, sending, polling. Each of them can therefore be the one that fails.
    env.core.localOptions["enable-ui-http-on-core"] = "N";
    env.core.proxy = true;
    env.core.failing = {call};
    const auto result = QCoro::waitFor(get(env.ctx, "http://127.0.0.1:9/never"));
    ASSERT_FALSE(result.has_value());
    // The fake core's own failure text must arrive unchanged. A request that had gone direct would
    // report the client's message instead.
    EXPECT_EQ(result.error(), testing::FakeShellCore::kFailure);
  }
}

TEST(ShellHttpCore, PollsEvery100msWhileTheCoreAnswersABlank) {
  ShellTestEnv env;
  const std::string record = R"({"body":"hello","headers":{"x-a":"1"},"status_code":201})";
  // One status per poll: blanks at 0 and 100 ms, the record at 200 ms.
  env.core.httpStatuses = {" ", " ", record};
  std::optional<HttpResult> result;
  auto runner = capture(post(env.ctx, "https://api.example/x", std::string("{}"), HttpHeaders{{"A", "b"}}), &result);
  ASSERT_EQ(env.core.httpCalls.size(), 1u);
  EXPECT_EQ(env.core.httpCalls[0].method, "post");
  EXPECT_EQ(env.core.httpCalls[0].body, "{}");
  EXPECT_EQ(nlohmann::json::parse(env.core.httpCalls[0].header), nlohmann::json({{"A", "b"}}));
  // The first poll has already happened, before the clock moved.
  EXPECT_EQ(env.core.statusPolls, 1);
  // 99 ms is just short of the interval, so no poll may follow; the next millisecond completes it
  // and brings the second poll.
  env.clock.advance(std::chrono::milliseconds(99));
  EXPECT_EQ(env.core.statusPolls, 1);
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(env.core.statusPolls, 2);
  EXPECT_FALSE(result);
  env.clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value()) << result->error();
  EXPECT_EQ((*result)->statusCode, 201);
  EXPECT_EQ((*result)->body, "hello");
  EXPECT_EQ((*result)->headers.at("x-a"), "1");
}

TEST(ShellHttpCore, FailuresAndTheBoundOnPolling) {
  // In order: the core reports a failed request, a record has a body of the wrong type, a record
  // repeats a member, and the core stays blank until the limit.
  struct Case {
    std::deque<std::optional<std::string>> statuses;
    std::string error;
  } cases[] = {
      {{std::nullopt}, kHttpRequestFailed},
      {{std::string("{\"body\":1}")}, "Failed to parse response.\n{\"body\":1}"},
      // A record that names a member twice is refused rather than read either way.
      {{std::string(R"({"body":"a","body":"b","headers":{},"status_code":200})")},
       "Failed to parse response.\n" R"({"body":"a","body":"b","headers":{},"status_code":200})"},
      {{std::string(" ")}, kHttpRequestTimedOut},
  };
  for (auto& c : cases) {
    ShellTestEnv env;
    env.core.httpStatuses = c.statuses;
    std::optional<HttpResult> result;
    auto runner = capture(get(env.ctx, "https://api.example/y"), &result);
    // Moves the clock by 100 ms × 300 = 30 s, the whole polling time. The first three cases have
    // ended at their first poll by then; the blank one needs the full span.
    env.clock.advance(HttpService::kCorePollInterval * HttpService::kCorePollLimit);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), c.error);
    EXPECT_LE(env.core.statusPolls, HttpService::kCorePollLimit);
  }
}

// Sends requests over the direct road to the web fixture. The option is "N" and the proxy flag is
// left as the environment sets it, so a test should check httpCalls to prove that the core was not
// used.
class ShellHttpDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default CA file is set for the HTTP client as a whole, not for one request, so the
    // fixture's certificate is accepted here and TearDown takes the setting back before other
    // tests run.
    base::http::setDefaultCaFile(fixture.caFile().string());
    env.core.localOptions["enable-ui-http-on-core"] = "N";
  }
  void TearDown() override { base::http::setDefaultCaFile({}); }
  webservice::Fixture fixture;
  ShellTestEnv env;
};

TEST_F(ShellHttpDirect, SendsBodyAndHeadersAndNeverFollowsRedirects) {
  fixture.reply("PUT", "/api/audit", webservice::Reply(200, R"({"ok":true})"));
  fixture.reply("GET", "/moved", webservice::Reply::redirect(fixture.origin() + "/api/audit"));
  env.core.localOptions["access_token"] = "tok";
  auto headers = getHttpHeaders(env.ctx).value();
  // getHttpHeaders returns the authorization alone, and a given map replaces the default content
  // type.
  headers["Content-Type"] = "application/json";
  auto put1 = QCoro::waitFor(put(env.ctx, fixture.origin() + "/api/audit", std::string(R"({"guid":"g"})"), headers));
  ASSERT_TRUE(put1.has_value()) << put1.error();
  EXPECT_EQ(put1->statusCode, 200);
  EXPECT_EQ(decode_http_response(*put1), R"({"ok":true})");
  const auto got = fixture.requestsTo("/api/audit");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, R"({"guid":"g"})");
  EXPECT_EQ(got[0].headers.at("authorization"), "Bearer tok");

  // The redirect points at the path the PUT has already reached once. If it were followed, the
  // fixture would count a second request there; instead the 302 itself is the successful result.
  auto moved = QCoro::waitFor(get(env.ctx, fixture.origin() + "/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->statusCode, 302);
  EXPECT_EQ(fixture.requestsTo("/api/audit").size(), 1u);
  EXPECT_TRUE(env.core.httpCalls.empty());
}

TEST(ShellHttpDecode, MalformedUtf8BecomesReplacementCharacters) {
  HttpResponse r;
  // The length counts o, k, 0xFF, 0xFE and the exclamation mark. Each of the two bad bytes becomes
  // one U+FFFD, written EF BF BD in UTF-8, so 5 bytes turn into 9.
  r.body = std::string("ok\xff\xfe!", 5);
  EXPECT_EQ(decode_http_response(r), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ((RequestException{404, "nope"}).toString(), "RequestException, statusCode: 404, error: nope");
}

}  // namespace
}  // namespace tarnwick::app
