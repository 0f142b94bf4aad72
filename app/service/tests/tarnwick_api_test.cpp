/*
 * Drives the viewer's service client against a scripted web service and checks sign-in, saving,
 * restoring, renewal, sign-out and launch links. A test scripts replies, runs the client's
 * coroutines to their end, then compares the result with three other views: the requests the
 * service recorded, its count of refreshes, and the saved record read straight from the store.
 * Some tests start a probe program as a second viewer process over the same folders, so that the
 * lock and the single-use refresh tokens are exercised between processes.
 */
#include "app/service/tarnwick_api.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/service/tests/service_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using webservice::Reply;

// The error of a result that must have failed; a success shows as its own text.
template <class R>
TarnwickError errorOf(const R& result) {
  // A success turns into an error with its own text, so a comparison fails with a readable message
  // instead of reading an error that is not there.
  if (result.has_value()) return TarnwickError::plain("(the call succeeded)");
  return result.error();
}

// Each test gets its own service, folder and client. The client is held by a shared pointer so
// that a test can replace it, which plays a restart of the viewer over the same saved data.
class TarnwickApiTest : public ::testing::Test {
 protected:
  TarnwickApiTest() : env(dir.path(), service.settings()) {}

  void TearDown() override {
    // This catches proofs that the service refused while the client hid the trouble from its
    // caller.
    for (const auto& failure : service.checker().failures()) ADD_FAILURE() << "proof refused: " << failure;
  }

  // The code is left out of the body when empty, so that a first sign-in step looks different from
  // one with a code.
  TarnwickResult<base::Json> login(bool remember, std::string password = "right", std::string code = "") {
    base::Json body = base::Json::object();
    body["email"] = "tech@example.test";
    body["password"] = password;
    body["remember"] = remember;
    if (!code.empty()) body["code"] = code;
    return testing::run(api->request("/api/login", body));
  }

  // This reads the store and not the client's memory. An unreadable store and an empty one both
  // give nullopt.
  std::optional<base::Json> saved() {
    auto text = env.credentials->read();
    if (!text || !*text) return std::nullopt;
    return base::Json::parse(**text);
  }

  // Writes a well-formed record for this device's key but with another session id, as if a second
  // viewer had signed in. The service did not issue this session, so it cannot be restored or
  // renewed.
  void saveOtherSession() {
    base::Json other = base::Json::object();
    other["version"] = 2;
    other["refreshToken"] = service.token(env.settings.refreshTokenPrefix);
    other["sessionId"] = "99999999-9999-9999-9999-999999999999";
    other["keyThumbprint"] = *api->session().proof().thumbprint();
    ASSERT_TRUE(env.credentials->write(base::dumpCompact(other)));
  }

  // The members are built in this order and destroyed in reverse: the client goes first, then the
  // environment, the service and the folder.
  testing::TempFolder dir;
  testing::ScriptedService service;
  testing::ClientEnvironment env;
  std::shared_ptr<TarnwickApi> api = env.makeApi();
};

// Runs the probe to its end and returns what it printed. The text is empty when the program could
// not be started, which the callers notice when they parse it.
std::string runProbe(const testing::ClientEnvironment& env) {
  std::string command = std::string("'") + SERVICE_ACCESS_PROBE + "' '" + env.settings.origin + "' '" + env.settings.caFile +
                        "' '" + env.root.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  return out;
}

TEST_F(TarnwickApiTest, SignInIsProvedSavedRestoredElsewhereRenewedAndEnded) {
  auto reply = login(true);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_TRUE(api->hasSession());
  auto record = saved();
  ASSERT_TRUE(record.has_value());
  // The four members are those that saveOtherSession writes: version, refresh token, session id
  // and key thumbprint.
  EXPECT_EQ(record->size(), 4u);
  EXPECT_EQ((*record)["keyThumbprint"], *api->session().proof().thumbprint());
  auto me = testing::run(api->request("/api/me"));
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ((*me)["email"], "tech@example.test");

  // A second viewer process restores the sign-in, which renews it and saves the new token.
  auto probe = base::Json::parse(runProbe(env), nullptr, false);
  // Parsing was told not to throw, so empty or broken output ends up here as a value that is no
  // object.
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(probe.value("restored", false), true) << probe.dump();
  EXPECT_EQ(probe.value("email", ""), "tech@example.test");
  EXPECT_EQ(service.refreshes, 1);
  // Tokens are compared without printing them.
  EXPECT_TRUE((*saved())["refreshToken"] != (*record)["refreshToken"]);

  // Our own renewal must take the token the other process saved (refresh tokens are single use).
  auto renewed = testing::run(api->session().renew());
  EXPECT_TRUE(renewed.has_value()) << renewed.error().message;
  // The first refresh was the probe's, the second is ours. It can succeed only with the token the
  // probe saved, because the one this client got at sign-in has been spent.
  EXPECT_EQ(service.refreshes, 2);
  EXPECT_TRUE((*saved())["refreshToken"] == *api->session().refreshToken());

  auto out = testing::run(api->request("/api/logout", base::Json::object()));
  EXPECT_TRUE(out.has_value());
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(saved().has_value());
  // Six proved requests are expected: the sign-in, /api/me, the probe's refresh and its /api/me,
  // our refresh, and the sign-out.
  EXPECT_GT(service.checker().provedRequests(), 5u);
  // This covers the requests of both processes, as they talk to the same service.
  for (const auto& r : service.fixture().requestsTo("/api/me")) EXPECT_EQ(r.headers.count("dpop"), 1u);
  const auto sent = service.fixture().requestsTo("/api/login").front();
  EXPECT_EQ(sent.headers.at("origin"), env.settings.origin);
  EXPECT_EQ(sent.headers.at("accept"), "application/json");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json; charset=utf-8");
}

TEST_F(TarnwickApiTest, ViewerProcessesRenewingAtOnceTakeTurns) {
  ASSERT_TRUE(login(true).has_value());
  // Refresh tokens are single use: overlapping renewals would spend one token twice.
  service.refreshDelayMs = 300;
  std::string command = std::string("'") + SERVICE_ACCESS_PROBE + "' '" + env.settings.origin + "' '" + env.settings.caFile +
                        "' '" + env.root.string() + "'";
  std::vector<FILE*> probes;
  // popen returns without waiting, so the three probes run side by side, although their output is
  // read one after another below.
  for (int i = 0; i < 3; ++i) probes.push_back(::popen(command.c_str(), "r"));
  for (FILE* pipe : probes) {
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
    auto result = base::Json::parse(out, nullptr, false);
    EXPECT_EQ(result.value("restored", false), true) << out;
  }
  // One refresh for each probe: each waited for the lock and then used the token that the one
  // before it had saved.
  EXPECT_EQ(service.refreshes, 3);
}

TEST_F(TarnwickApiTest, ANonceServesFourMinutesOfProofs) {
  base::FakeClock clock(std::chrono::system_clock::now());
  // The client's clock will run up to 241 seconds ahead of real time, so this checker accepts
  // proofs within 600 seconds.
  webservice::ProofChecker lenient({.origin = service.fixture().origin(), .iatWindow = std::chrono::seconds(600)});
  lenient.install(service.fixture());
  // A new client is needed because the one from the fixture reads the system clock.
  api = env.makeApi(&clock);
  ASSERT_TRUE(login(false).has_value());
  auto nonces = [&] { return service.fixture().requestsTo("/api/session/nonce").size(); };
  EXPECT_EQ(nonces(), 1u);
  // At 200 seconds the nonce is still in use. The next step brings the clock to 241 seconds, just
  // past four minutes, and a second nonce is fetched.
  clock.advance(std::chrono::seconds(200));
  EXPECT_TRUE(testing::run(api->request("/api/me")).has_value());
  EXPECT_EQ(nonces(), 1u);
  clock.advance(std::chrono::seconds(41));
  EXPECT_TRUE(testing::run(api->request("/api/me")).has_value());
  EXPECT_EQ(nonces(), 2u);
  // TearDown reads the service's usual checker, so the failures of this one must be reported here.
  for (const auto& failure : lenient.failures()) ADD_FAILURE() << failure;
  // The usual checker goes back in because `lenient` ends with this test body, while the service
  // lives on.
  service.checker().install(service.fixture());
}

TEST_F(TarnwickApiTest, TwoRequestsNearExpiryShareOneRefresh) {
  // With 50 seconds left, the access token counts as near its expiry, so the next request renews
  // it first. The longer lifetime set after sign-in applies to the renewed token, which then needs
  // no further refresh.
  service.accessLifetimeMs = 50'000;
  ASSERT_TRUE(login(false).has_value());
  service.accessLifetimeMs = 300'000;
  // Both requests are started before either is awaited. The second therefore meets the renewal
  // that the first began, and joins it.
  auto both = [](TarnwickApi& api) -> QCoro::Task<int> {
    auto a = api.request("/api/me");
    auto b = api.request("/api/me");
    int ok = (co_await a).has_value();
    ok += (co_await b).has_value();
    co_return ok;
  };
  EXPECT_EQ(testing::run(both(*api)), 2);
  // Two refreshes would mean that the single-use token was sent twice.
  EXPECT_EQ(service.refreshes, 1);
  EXPECT_EQ(service.fixture().requestsTo("/api/session/nonce").size(), 1u) << "a nonce is reused while it is fresh";
}

TEST_F(TarnwickApiTest, ASessionWithAnImplausibleLifetimeIsRefused) {
  // Seven minutes is longer than the client accepts, and minus one second has already expired. The
  // five minutes used afterwards are accepted by the same client.
  for (std::int64_t lifetime : {420'000, -1'000}) {
    service.accessLifetimeMs = lifetime;
    EXPECT_EQ(errorOf(login(true)).message, tarnwick_text::kCannotReach) << lifetime;
    EXPECT_FALSE(api->hasSession());
    EXPECT_FALSE(saved().has_value());
  }
  service.accessLifetimeMs = 300'000;
  EXPECT_TRUE(login(true).has_value());
}

TEST_F(TarnwickApiTest, AProofChallengeIsAnsweredOnceOnly) {
  ASSERT_TRUE(login(false).has_value());
  // The client still holds the old nonce. Its next request is challenged, signed anew with the
  // nonce from the challenge and sent again, unseen by the caller.
  service.checker().rotateNonce();
  EXPECT_TRUE(testing::run(api->request("/api/me")).has_value());
  EXPECT_EQ(service.checker().challengesSent(), 1u);

  service.fixture().clearRequests();
  // Both the first attempt and its repeat are challenged. The client must give up then, or a
  // service that keeps challenging would hold it in a loop.
  service.checker().challengeNext(2);
  auto refused = login(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errorOf(refused).message, tarnwick_text::kCheckEmailPassword);
  // The requests were cleared above, so these two are the first attempt and its single repeat.
  EXPECT_EQ(service.fixture().requestsTo("/api/login").size(), 2u);
}

TEST_F(TarnwickApiTest, RepliesMapToTheirErrors) {
  // One row holds a reply and the error expected from it. A status of 0 marks replies the client
  // treats as unusable, such as a missing body, a list or a cut connection.
  struct Case {
    const char* name;
    std::string path;
    Reply reply;
    std::string message;
    int status;
    std::optional<int> retryAfter;
  };
  auto withHeader = [](Reply r, std::string name, std::string value) {
    r.headers.emplace_back(std::move(name), std::move(value));
    return r;
  };
  std::string longError(600, 'e');
  Reply truncated = Reply::json(200, R"({"devices":[1,2,3,4,5,6,7,8]})");
  // The body breaks off after 5 bytes, so the reply has a good status but cannot be read in full.
  truncated.truncateAt = 5;
  // Retry-After is held between 1 and 60 seconds: 120 gives 60, 0 gives 1, and "soon" gives no
  // value. The error text of a 404 is shown, while that of a 502 is replaced by a fixed message.
  // Under the tendline path, a 429 with a code keeps the service's own text.
  std::vector<Case> cases = {
      {"429 over the cap", "/api/a", withHeader(Reply::json(429, "{}"), "Retry-After", "120"), std::string(tarnwick_text::kTooManyAttempts), 429, 60},
      {"429 zero", "/api/a", withHeader(Reply::json(429, "{}"), "Retry-After", "0"), std::string(tarnwick_text::kTooManyAttempts), 429, 1},
      {"429 not a number", "/api/a", withHeader(Reply::json(429, "{}"), "Retry-After", "soon"), std::string(tarnwick_text::kTooManyAttempts), 429, std::nullopt},
      {"429 no header", "/api/a", Reply::json(429, "{}"), std::string(tarnwick_text::kTooManyAttempts), 429, std::nullopt},
      {"503", "/api/a", Reply::json(503, R"({"error":"x"})"), std::string(tarnwick_text::kVerificationUnavailable), 503, std::nullopt},
      {"404 without body", "/api/a", Reply::json(404, ""), std::string(tarnwick_text::kCannotReach), 0, std::nullopt},
      {"404 with error", "/api/a", Reply::json(404, R"({"error":"No such computer."})"), "No such computer.", 404, std::nullopt},
      {"502 with error", "/api/a", Reply::json(502, R"({"error":"No such computer."})"), std::string(tarnwick_text::kRequestNotCompleted), 502, std::nullopt},
      {"2xx list", "/api/a", Reply::json(200, "[1,2]"), std::string(tarnwick_text::kCannotReach), 0, std::nullopt},
      {"truncated body", "/api/a", truncated, std::string(tarnwick_text::kCannotReach), 0, std::nullopt},
      {"redirect not followed", "/api/a", Reply::redirect(service.fixture().origin() + "/api/elsewhere"), std::string(tarnwick_text::kCannotReach), 0, std::nullopt},
      {"redirect with error", "/api/a", withHeader(Reply::json(302, R"({"error":"Moved."})"), "Location", "/api/elsewhere"), "Moved.", 302, std::nullopt},
      {"tendline coded 404", "/api/tendline/request", Reply::json(404, R"({"code":"CODE_UNAVAILABLE","error":"That code has expired."})"), "That code has expired.", 404, std::nullopt},
      {"tendline coded 429", "/api/tendline/request", Reply::json(429, R"({"code":"RATE_LIMITED","error":"Slow down."})"), "Slow down.", 429, std::nullopt},
      {"tendline long error", "/api/tendline/request", Reply::json(404, R"({"code":"CODE_UNAVAILABLE","error":")" + longError + "\"}"), longError, 404, std::nullopt},
  };
  for (const auto& c : cases) {
    service.fixture().reply("POST", c.path, c.reply);
    // The empty object matters: a request with a body goes out as POST, the method scripted here,
    // and one without a body as GET.
    auto got = testing::run(api->request(c.path, base::Json::object()));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(errorOf(got).message, c.message) << c.name;
    EXPECT_EQ(errorOf(got).statusCode, c.status) << c.name;
    EXPECT_EQ(errorOf(got).retryAfter, c.retryAfter) << c.name;
    EXPECT_FALSE(errorOf(got).signedOut) << c.name;
  }
  // The redirect names this path on the same service, so a client that followed it would have left
  // a request here.
  EXPECT_TRUE(service.fixture().requestsTo("/api/elsewhere").empty());
}

// A depth of 2 gives "[[]]".
std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Replies a hostile service could send: nesting deep enough to exhaust a recursive copy,
// members of the wrong type, and numbers that wrap when read as signed 64-bit values.
// None may crash the viewer, and none may become a session.
TEST_F(TarnwickApiTest, HostileReplyShapesAreRefusedAsWrongShaped) {
  // Starts from a session the service would really issue and replaces one field, so a refusal can
  // only be due to that field.
  auto session = [&](const std::string& field, const std::string& value) {
    auto ns = service.issue(*api->session().proof().thumbprint());
    ns[field] = base::Json::parse(value);
    return R"({"remembered":true,"nativeSession":)" + ns.dump() + "}";
  };
  struct Case {
    const char* name;
    std::string body;
  };
  // The first number is 2^64 - 1, which wraps to -1 when read as signed; the second is 2^63, which
  // wraps to the lowest value. Neither may be taken for a time.
  const std::vector<Case> cases = {
      {"nested 60,000 deep", R"({"nativeSession":)" + nestedArrays(60000) + "}"},
      {"session is a text", R"({"nativeSession":"DPoP"})"},
      {"token type a number", session("tokenType", "1")},
      {"expiry a text", session("accessExpiresAt", "\"1\"")},
      {"expiry past the signed range", session("accessExpiresAt", "18446744073709551615")},
      {"expiry one past the signed range", session("accessExpiresAt", "9223372036854775808")},
      {"expiry the lowest value", session("accessExpiresAt", "-9223372036854775808")},
      {"expiry a fraction", session("accessExpiresAt", "1e300")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.fixture().reply("POST", "/api/login", Reply::json(200, c.body));
    EXPECT_EQ(errorOf(login(true)).message, tarnwick_text::kCannotReach);
    EXPECT_FALSE(api->hasSession());
    EXPECT_FALSE(saved().has_value());
  }

  std::string peer = "123456789";
  // The link is first an array nested 100,000 deep, then a number. In both cases it is no text.
  for (const std::string& launchUrl : {R"({"launchUrl":)" + nestedArrays(100000) + "}", std::string(R"({"launchUrl":7})")}) {
    service.fixture().reply("POST", "/api/devices/d1/connect", Reply::json(200, launchUrl));
    const auto refused = errorOf(testing::run(api->connect("d1", peer))).message;
    // Either message will do, since the reply may be refused as a whole or later when its link is
    // checked.
    EXPECT_TRUE(refused == tarnwick_text::kCannotReach || refused == tarnwick_text::kConnectionAuthorizationInvalid) << refused;
  }

  // A nonce whose service time does not fit is no challenge at all.
  api = env.makeApi();  // holds no nonce yet
  // Earlier sign-ins are removed from the record, so that the count of zero below speaks for the
  // new client only.
  service.fixture().clearRequests();
  // In turn: a number above the signed range, the lowest signed value, a text, and a fraction.
  for (const char* serverTime : {"18446744073709551615", "-9223372036854775808", "\"1700000000000\"", "1.5"}) {
    SCOPED_TRACE(serverTime);
    service.fixture().reply("GET", "/api/session/nonce",
                            Reply::json(200, std::string(R"({"nonce":")") + service.checker().currentNonce() +
                                                 R"(","serverTime":)" + serverTime + "}"));
    EXPECT_EQ(errorOf(login(false, "right")).message, tarnwick_text::kCannotReach);
    EXPECT_EQ(service.fixture().requestsTo("/api/login").size(), 0u) << "nothing is sent without a challenge";
    service.fixture().clearRequests();
  }
}

TEST_F(TarnwickApiTest, LoginRefusalsTellTheSecondStepApart) {
  service.requireCode = true;
  auto first = login(true);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(errorOf(first).message, tarnwick_text::kEnterCode);
  // The flag, and not only the message, tells the caller to ask for the code.
  EXPECT_TRUE(errorOf(first).mfaRequired);
  EXPECT_FALSE(api->hasSession());
  EXPECT_TRUE(login(true, "right", "123456").has_value());

  // A body of 4,096 bytes is not read for the flag.
  std::string big = R"({"mfaRequired":true,"pad":")";
  // The opening has 27 bytes and the closing 2, so 4,067 letters of padding bring the body to
  // exactly 4,096.
  big += std::string(4096 - big.size() - 2, 'p') + "\"}";
  ASSERT_EQ(big.size(), 4096u);
  service.fixture().reply("POST", "/api/login", Reply::json(401, big));
  auto noCode = login(false);
  // The body does say that a code is required, but at this size the client does not look, so the
  // refusal reads like a wrong password.
  EXPECT_EQ(errorOf(noCode).message, tarnwick_text::kCheckEmailPassword);
  EXPECT_FALSE(errorOf(noCode).mfaRequired);
  // The same reply reads differently once a code was sent, because the client chooses the text by
  // what it asked.
  EXPECT_EQ(errorOf(login(false, "right", "123456")).message, tarnwick_text::kCodeNotVerified);
  EXPECT_FALSE(api->hasSession());
  // A longer 401 body is refused by the proof layer before the client reads it.
  service.fixture().reply("POST", "/api/login", Reply::json(401, big + std::string(1000, ' ')));
  // The added blanks leave the JSON valid, so only the length of 5,096 bytes makes the difference.
  EXPECT_EQ(errorOf(login(false)).message, tarnwick_text::kCannotReach);
}

TEST_F(TarnwickApiTest, A401EndsTheSessionUnlessTheSignInChangedMeanwhile) {
  ASSERT_TRUE(login(true).has_value());
  // This path answers 401 even after a renewal, so the repeat fails as well and the sign-in has to
  // end.
  service.fixture().reply("GET", "/api/gone", Reply::json(401, R"({"error":"revoked"})"));
  int refreshesBefore = service.refreshes;
  auto ended = testing::run(api->request("/api/gone"));
  EXPECT_EQ(service.fixture().requestsTo("/api/gone").size(), 2u) << "renewed and sent once more";
  EXPECT_EQ(service.refreshes, refreshesBefore + 1);
  EXPECT_EQ(errorOf(ended).message, tarnwick_text::kSessionEnded);
  EXPECT_TRUE(errorOf(ended).signedOut);
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(saved().has_value());

  // A sign-out while a request waits: its late 401 belongs to the old sign-in.
  ASSERT_TRUE(login(true).has_value());
  Reply slow = Reply::json(401, R"({"error":"revoked"})");
  // The delay holds the 401 back long enough for the sign-out to finish first.
  slow.delay = std::chrono::milliseconds(400);
  service.fixture().reply("GET", "/api/slow", slow);
  auto scenario = [](TarnwickApi& api) -> QCoro::Task<TarnwickResult<base::Json>> {
    // The request is under way before the sign-out starts, and its result is awaited only after
    // it.
    auto pending = api.request("/api/slow");
    std::optional<base::Json> empty = base::Json::object();
    auto out = co_await api.request("/api/logout", std::move(empty));
    if (!out) co_return std::unexpected(out.error());
    co_return co_await pending;
  };
  auto late = testing::run(scenario(*api));
  EXPECT_EQ(errorOf(late).message, tarnwick_text::kSignInChanged);
  // The late 401 must not be reported as a sign-out, because by then the caller may have signed in
  // again.
  EXPECT_FALSE(errorOf(late).signedOut);
}

TEST_F(TarnwickApiTest, ASignOutDuringRenewalStoresNothing) {
  // The short lifetime makes the next request start a renewal, which is the moment under test.
  service.accessLifetimeMs = 50'000;
  ASSERT_TRUE(login(true).has_value());
  auto refresh = [this](const webservice::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service is slow; the client does not wait on a timer
    base::Json reply = base::Json::object();
    // The reply is a sound session under the same session id. Only the sign-out made in the
    // meantime gives the client a reason to drop it.
    reply["nativeSession"] = service.issue(*api->session().proof().thumbprint(), *api->session().sessionId());
    return Reply::json(200, reply.dump());
  };
  service.fixture().on("POST", "/api/session/refresh", refresh);
  auto scenario = [](TarnwickApi& api) -> QCoro::Task<TarnwickResult<base::Json>> {
    auto pending = api.request("/api/me");  // renews first, and waits for the service
    // The sign-in is forgotten while the refresh is still with the service. What comes back must
    // then reach neither the memory nor the store.
    auto forgotten = co_await api.session().forget();
    if (!forgotten) co_return std::unexpected(TarnwickError::plain(forgotten.error().message));
    co_return co_await pending;
  };
  auto got = testing::run(scenario(*api));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(errorOf(got).message, tarnwick_text::kSignInChanged);
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(saved().has_value());
  // The request that caused the renewal is not sent either, as there is no sign-in left to send it
  // for.
  EXPECT_EQ(service.fixture().requestsTo("/api/me").size(), 0u);
}

TEST_F(TarnwickApiTest, SavedSignInBelongsToOneSession) {
  ASSERT_TRUE(login(true).has_value());
  ASSERT_TRUE(saved().has_value());
  // Closing the page ends the sign-in here only; the next start restores it.
  api->close();
  // Closing drops the session from memory but leaves the record, in contrast to a sign-out, which
  // removes it.
  EXPECT_FALSE(api->hasSession());
  ASSERT_TRUE(saved().has_value());
  api = env.makeApi();
  // Two checks in one: the call must succeed, and its value must be true, meaning that a sign-in
  // was restored.
  ASSERT_TRUE(*testing::run(api->restore()));
  ASSERT_TRUE(login(false).has_value());
  EXPECT_FALSE(saved().has_value()) << "a sign-in that is not remembered removes the saved one";

  // Renewing or signing out this sign-in leaves one that another viewer process saved meanwhile.
  saveOtherSession();
  ASSERT_TRUE(testing::run(api->session().renew()).has_value());
  // The current sign-in was made without remembering, so its renewal has no record of its own to
  // update and must not write over this one.
  EXPECT_EQ((*saved())["sessionId"], "99999999-9999-9999-9999-999999999999");
  ASSERT_TRUE(testing::run(api->request("/api/logout", base::Json::object())).has_value());
  ASSERT_TRUE(saved().has_value());
  // The sign-out compares session ids and leaves a record that is not its own.
  EXPECT_EQ((*saved())["sessionId"], "99999999-9999-9999-9999-999999999999");

  // A remembered session whose saved record now names another session stops renewing.
  ASSERT_TRUE(login(true).has_value());
  // This time the sign-in is remembered, so the store decides. A record with another session id
  // means that this client has been replaced, and its renewal ends with Changed.
  saveOtherSession();
  auto renewed = testing::run(api->session().renew());
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().kind, TarnwickSessionFailure::Kind::Changed);
  EXPECT_FALSE(api->hasSession());
}

TEST_F(TarnwickApiTest, RestoreOutcomes) {
  auto nothing = testing::run(api->restore());
  ASSERT_TRUE(nothing.has_value());
  // Finding nothing is a success with the value false, not an error, and it asks for no retry.
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(api->restoreRetry);

  platform::credentials::CredentialStore raw(dir.path() / "credentials");
  // The store gets a bare session token instead of the JSON record. It is not restored; the user
  // is told to sign in once.
  ASSERT_TRUE(raw.write({env.credentials->targetName(), "Tarnwick Technician", env.settings.sessionTokenPrefix + std::string(43, 's')}));
  EXPECT_FALSE(*testing::run(api->restore()));
  EXPECT_EQ(api->restoreNotice,
            "Sign in once to protect automatic sign-in with this device. Future launches will sign in automatically.");

  // This record has the right shape but a token unknown to the service, so the refusal comes from
  // the service and not from reading the record.
  saveOtherSession();
  auto refused = testing::run(api->restore());
  // The service no longer knows that sign-in: it ends, and its record goes.
  EXPECT_EQ(errorOf(refused).message, tarnwick_text::kSessionEnded);
  EXPECT_TRUE(errorOf(refused).signedOut);
  EXPECT_FALSE(saved().has_value());

  // Read access for others makes the store refuse to read. The client reports this as something to
  // try again, unlike the ended session above. The step comes last because the folder stays that
  // way.
  std::filesystem::permissions(dir.path() / "credentials", std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  auto unreadable = testing::run(api->restore());
  EXPECT_EQ(errorOf(unreadable).message, tarnwick_text::kAutomaticSignInUnavailable);
  EXPECT_TRUE(api->restoreRetry);
}

TEST_F(TarnwickApiTest, SignInCompletionBecomesTheSessionOnlyWhenConfirmed) {
  service.fixture().on("POST", "/api/sign-in/complete", [this](const webservice::RecordedRequest& r) {
    auto body = base::Json::parse(r.body);
    base::Json reply = base::Json::object();
    // Both replies carry a session; only "pending" differs. A session that comes with pending set
    // must not be taken up.
    reply["pending"] = body.value("code", "") == "wait";
    // The session is bound to the key that signed this very request.
    reply["nativeSession"] = service.issue(*webservice::ProofChecker::thumbprintOf(r));
    return Reply::json(200, reply.dump());
  });
  auto complete = [this](std::string code) {
    base::Json body = base::Json::object();
    body["confirm"] = true;
    body["code"] = code;
    return testing::run(api->request("/api/sign-in/complete", body));
  };
  ASSERT_TRUE(complete("wait").has_value());
  EXPECT_FALSE(api->hasSession());
  ASSERT_TRUE(complete("done").has_value());
  EXPECT_TRUE(api->hasSession());
  // Neither the request nor the reply speaks of remembering, so the session stays in memory only.
  EXPECT_FALSE(saved().has_value());
}

TEST_F(TarnwickApiTest, ConnectChecksTheLaunchLink) {
  ASSERT_TRUE(login(false).has_value());
  std::string peer = "123456789";
  // The link joins the peer, the service's host with the rendezvous port, a key followed by '~'
  // and the route token, and the control token as password. Both tokens have the full 43-character
  // body.
  std::string link = "tarnwicktechnician://" + peer + "/r@127.0.0.1:21216?key=abc~" + env.settings.routeTokenPrefix +
                     std::string(43, 'r') + "&password=" + env.settings.controlTokenPrefix + std::string(43, 'c');
  // The '/' in the id "dev/1" must arrive as %2F, or the id would make two path segments.
  service.fixture().reply("POST", "/api/devices/dev%2F1/connect", Reply::json(200, R"({"launchUrl":")" + link + "\"}"));
  auto got = testing::run(api->connect("dev/1", peer));
  ASSERT_TRUE(got.has_value()) << errorOf(got).message;
  EXPECT_TRUE(*got == link);
  EXPECT_EQ(base::Json::parse(service.fixture().requestsTo("/api/devices/dev%2F1/connect").back().body)["mode"], "desktop");
  // The service sends the same link again, but it names another peer than the one asked for, so it
  // is refused.
  EXPECT_EQ(errorOf(testing::run(api->connect("dev/1", "987654321"))).message, tarnwick_text::kConnectionAuthorizationInvalid);

  base::Json tendline = base::Json::object();
  tendline["target"] = peer;
  tendline["connectionId"] = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  tendline["launchUrl"] = link;
  // For file transfer the word "file-transfer" takes the host's place and the peer moves into the
  // path; the rest, from "/r@" on, stays the same.
  std::string filesLink = "tarnwicktechnician://file-transfer/" + peer + link.substr(link.find("/r@"));
  service.fixture().reply("POST", "/api/devices/dev%2F1/connect", Reply::json(200, R"({"launchUrl":")" + filesLink + "\"}"));
  auto files = testing::run(api->connect("dev/1", peer, true));
  ASSERT_TRUE(files.has_value()) << errorOf(files).message;
  EXPECT_TRUE(*files == filesLink);
  EXPECT_EQ(base::Json::parse(service.fixture().requestsTo("/api/devices/dev%2F1/connect").back().body)["mode"], "files");

  base::Json upper = tendline;
  // Only the letter case of the connection id is wrong here. The link is the one accepted above.
  upper["connectionId"] = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  service.fixture().reply("POST", "/api/tendline/requests/r1/connect", Reply::json(200, upper.dump()));
  EXPECT_EQ(errorOf(testing::run(api->connectTendline("r1"))).message, tarnwick_text::kTendlineAuthorizationInvalid);
  EXPECT_FALSE(api->tendlineConnection(peer).has_value()) << "a refused reply writes neither map";
  EXPECT_FALSE(api->tendlinePeerMatches(peer, peer + "/r@127.0.0.1:21216?key=abc~" + env.settings.routeTokenPrefix + std::string(43, 'r')));

  service.fixture().reply("POST", "/api/tendline/requests/r1/connect", Reply::json(200, tendline.dump()));
  ASSERT_TRUE(testing::run(api->connectTendline("r1")).has_value());
  EXPECT_EQ(api->tendlineConnection(peer), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  // The text compared is the link without its scheme and password, and it matches only after the
  // accepted reply.
  EXPECT_TRUE(api->tendlinePeerMatches(peer, peer + "/r@127.0.0.1:21216?key=abc~" + env.settings.routeTokenPrefix + std::string(43, 'r')));
  // Closing also forgets which connection belongs to which peer, so an old entry cannot serve a
  // later sign-in.
  api->close();
  EXPECT_FALSE(api->tendlineConnection(peer).has_value());
  EXPECT_FALSE(api->hasSession());
}

TEST_F(TarnwickApiTest, SignInRequestsGoOutFreshAndSignedOutOnesPlainly) {
  ASSERT_TRUE(login(true).has_value());
  service.fixture().reply("POST", "/api/sign-in/start", Reply::json(200, R"({"pending":true})"));
  ASSERT_TRUE(testing::run(api->request("/api/sign-in/start", base::Json::object())).has_value());
  EXPECT_FALSE(api->hasSession()) << "a new sign-in drops the tokens of the old one";
  EXPECT_TRUE(saved().has_value()) << "and leaves the saved sign-in alone";
  auto start = service.fixture().requestsTo("/api/sign-in/start").back();
  EXPECT_EQ(start.headers.count("dpop"), 1u);
  // The request is proved with the device key but carries no access token of the sign-in it
  // replaces.
  EXPECT_EQ(start.headers.count("authorization"), 0u);

  // Signed out, a request carries no proof and none of the caller's credentials.
  TarnwickPreparedRequest plain;
  plain.url = env.settings.origin + "/api/status";
  // The names come in mixed case on purpose: they must be dropped whatever their case, while the
  // harmless Accept header goes through.
  plain.headers = {{"Cookie", "c=1"}, {"AUTHORIZATION", "DPoP x"}, {"dpop", "x"}, {"Accept", "application/json"}};
  service.fixture().reply("GET", "/api/status", Reply::json(200, "{}"));
  ASSERT_TRUE(testing::run(api->session().send(plain)).has_value());
  auto status = service.fixture().requestsTo("/api/status").back();
  for (const char* header : {"cookie", "authorization", "dpop"}) EXPECT_EQ(status.headers.count(header), 0u) << header;
  EXPECT_EQ(status.headers.at("accept"), "application/json");
}

TEST_F(TarnwickApiTest, ASignOutThatFailsInTransitStillEndsTheSessionHere) {
  ASSERT_TRUE(login(true).has_value());
  Reply cut = Reply::json(200, R"({"ok":true,"padding":"xxxxxxxx"})");
  // The service got the request, but its reply breaks off after 4 bytes. The caller hears of the
  // failure, yet the user asked to sign out, so the session and its saved record go all the same.
  cut.truncateAt = 4;
  service.fixture().reply("POST", "/api/logout", cut);
  auto out = testing::run(api->request("/api/logout", base::Json::object()));
  EXPECT_EQ(errorOf(out).message, tarnwick_text::kCannotReach);
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(saved().has_value());
}

TEST_F(TarnwickApiTest, OutsideTextCannotSendARequestElsewhere) {
  // A second server that no request may reach. It is a real listener, so a misdirected request
  // would be recorded and not just fail.
  webservice::Fixture elsewhere;
  ASSERT_TRUE(login(false).has_value());

  // Identifiers from the service are one path segment each, whatever they hold.
  service.fixture().reply("POST", "/api/devices/%2E%2E/connect", Reply::json(200, R"({"launchUrl":""})"));
  service.fixture().reply("POST", "/api/tendline/requests/%2E/connect", Reply::json(200, "{}"));
  // Left as it is, ".." would turn /api/devices/../connect into /api/connect; encoded as %2E%2E it
  // remains an ordinary segment.
  EXPECT_EQ(errorOf(testing::run(api->connect("..", "123456789"))).message, tarnwick_text::kConnectionAuthorizationInvalid);
  EXPECT_EQ(errorOf(testing::run(api->connectTendline("."))).message, tarnwick_text::kTendlineAuthorizationInvalid);
  EXPECT_EQ(service.fixture().requestsTo("/api/devices/%2E%2E/connect").size(), 1u);
  EXPECT_EQ(service.fixture().requestsTo("/api/tendline/requests/%2E/connect").size(), 1u);
  EXPECT_TRUE(service.fixture().requestsTo("/api/connect").empty());
  EXPECT_TRUE(service.fixture().requestsTo("/api/tendline/connect").empty());

  // A path that would name another host goes nowhere, signed in (proved) or not.
  std::string hijack = "@127.0.0.1:" + std::to_string(elsewhere.port()) + "/api/me";
  EXPECT_EQ(errorOf(testing::run(api->request(hijack))).message, tarnwick_text::kCannotReach);
  api->close();
  // The fresh client has no sign-in, so this goes down the path for requests without a proof.
  api = env.makeApi();
  EXPECT_EQ(errorOf(testing::run(api->request(hijack))).message, tarnwick_text::kCannotReach);
  EXPECT_TRUE(elsewhere.requests().empty());

  // A body that cannot be written as JSON fails like any local check.
  base::Json body = base::Json::object();
  // The bytes 0xff and 0xfe are not valid UTF-8, so the JSON writer cannot turn this text into a
  // body.
  body["path"] = std::string("C:\\\xff\xfe");
  EXPECT_EQ(errorOf(testing::run(api->request("/api/devices/1/modules", body))).message, tarnwick_text::kCannotReach);
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The real store, with writes and removals that can be made to fail: running as the
// owner (or root), the tests cannot lock the storage the way a locked user vault would.
class LockableCredentials final : public TarnwickCredentials {
 public:
  explicit LockableCredentials(std::shared_ptr<TarnwickSystemCredentials> real) : real_(std::move(real)) {}
  std::expected<std::optional<std::string>, std::string> read() override { return real_->read(); }
  std::expected<void, std::string> write(std::string_view text) override {
    // The refusal comes before the real store is touched, so the record it holds stays as it was.
    if (locked) return std::unexpected(std::string("Secure credential storage is unavailable."));
    return real_->write(text);
  }
  std::expected<void, std::string> clear() override {
    if (locked) return std::unexpected(std::string("Saved sign-in could not be removed."));
    return real_->clear();
  }
  QCoro::Task<std::expected<void, std::string>> withLock(std::function<QCoro::Task<>()> action) override {
    // The lock works even while writing is refused, so a renewal gets as far as the write and
    // fails there.
    return real_->withLock(std::move(action));
  }
  bool locked = false;

 private:
  std::shared_ptr<TarnwickSystemCredentials> real_;
};

TEST_F(TarnwickApiTest, ALockedStoreKeepsTheSignInInMemory) {
  auto store = std::make_shared<LockableCredentials>(env.credentials);
  api = std::make_shared<TarnwickApi>(TarnwickApiOptions{env.settings, store, env.key, &base::systemClock()});
  ASSERT_TRUE(login(true).has_value());
  // saved() reads the real store beneath the wrapper, so the record can be compared while the
  // wrapper refuses writes.
  auto before = *saved();

  store->locked = true;
  auto previousAccess = api->session().accessExpiresAt();
  // The renewal counts as a success although its result could not be saved, because the connection
  // can go on with what is in memory.
  ASSERT_TRUE(testing::run(api->session().renew()).has_value());
  EXPECT_TRUE(before["refreshToken"] == *api->session().refreshToken()) << "this process keeps the token the store still holds";
  EXPECT_GE(api->session().accessExpiresAt(), previousAccess);
  EXPECT_EQ(api->session().notice(),
            "Unlock secure credential storage to save this sign-in. Your current connection can continue.");
  EXPECT_TRUE(*saved() == before);

  auto out = testing::run(api->request("/api/logout", base::Json::object()));
  // The session ends in memory, but the saved record could not be removed. The message tells the
  // user to unlock the store, and signedOut is still true.
  EXPECT_EQ(errorOf(out).message, tarnwick_text::kSignedOutUnlock);
  EXPECT_TRUE(errorOf(out).signedOut);
  EXPECT_FALSE(api->hasSession());
}

TEST_F(TarnwickApiTest, AClientLetGoMidRequestEndsItCleanly) {
  ASSERT_TRUE(login(false).has_value());
  Reply slow = Reply::json(200, "{}");
  // Two seconds leave ample time to drop the client before the reply arrives.
  slow.delay = std::chrono::milliseconds(2000);
  service.fixture().reply("GET", "/api/slow", slow);
  auto pending = api->request("/api/slow");
  api->close();
  // This lets go of the test's only pointer to the client while its request is still waiting.
  api.reset();
  // The task outlives the client and must still finish with an ordinary error, so that the code
  // awaiting it is not left hanging.
  auto got = testing::run(std::move(pending));
  EXPECT_EQ(errorOf(got).message, tarnwick_text::kCannotReach);
}

}  // namespace
}  // namespace tarnwick::app
