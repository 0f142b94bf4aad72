/*
 * Checks the host's JSON requests, its rule for server addresses and its saved config. The request
 * tests script a reply in a web service fixture, call post with a client that uses the fixture's
 * CA file, and then look at the result and at what the service received. The remaining tests need
 * no service: they try an unreachable address, a list of good and bad origins, and a host.json
 * round trip in a temporary system.
 */
#include "host/service_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/host_config.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

class PostTest : public ::testing::Test {
 protected:
  webservice::Fixture service_;
  HttpClient client() {
    HttpClient c;
    // Lets the client verify the fixture's certificate; the transport test below uses a plain
    // HttpClient without it.
    c.caFile = service_.caFile().string();
    return c;
  }
};

TEST_F(PostTest, SendsJsonWithBearerAndDecodesTheFirstValue) {
  // Text after the first complete JSON value is ignored, so this reply decodes to {"a":1}.
  service_.reply("POST", "/api/x", webservice::Reply::json(200, "{\"a\":1} trailing text"));
  base::Json out;
  // The stored origin's trailing slash is not doubled in the request address.
  auto r = post({}, client(), service_.origin() + "/", "/api/x", "tok", base::Json{{"k", "<v>"}}, &out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(out["a"], 1);
  auto seen = service_.requestsTo("/api/x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, "{\"k\":\"\\u003cv\\u003e\"}");
}

TEST_F(PostTest, OnlyStatus200Succeeds) {
  struct Case {
    webservice::Reply reply;
    int status;
  } cases[] = {{webservice::Reply::redirect(service_.origin() + "/api/other"), 302}, {webservice::Reply::json(201, "{}"), 201},
               {webservice::Reply::json(403, "{}"), 403}};
  // The redirect target would answer 200, so following it would turn the 302 case into a success.
  // The check after the loop confirms that it was never requested.
  service_.reply("POST", "/api/other", webservice::Reply::json(200, "{}"));
  for (const auto& c : cases) {
    service_.reply("POST", "/api/x", c.reply);
    auto r = post({}, client(), service_.origin(), "/api/x", "", base::Json::object());
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is(ErrorKind::api));
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().message, "Support service returned HTTP " + std::to_string(c.status));
  }
  EXPECT_TRUE(service_.requestsTo("/api/other").empty());
}

TEST_F(PostTest, ARepliedValueMustEndWithin16384Bytes) {
  // The wrapper {"p":""} takes 8 bytes, so size 16384 gets 16376 letters. A size below 8 would
  // wrap around in the subtraction.
  auto body = [](std::size_t size) { return "{\"p\":\"" + std::string(size - 8, 'x') + "\"}"; };
  ASSERT_EQ(body(16384).size(), 16384u);
  base::Json out;
  service_.reply("POST", "/api/x", webservice::Reply::json(200, body(16384)));
  // The limit is inclusive: a value ending on byte 16384 is accepted, and the 16385 case below is
  // the first to fail.
  EXPECT_TRUE(post({}, client(), service_.origin(), "/api/x", "", base::Json::object(), &out));
  // The failures name what happened and quote nothing of the reply.
  struct Case {
    std::string reply;
    // The q case is 17006 bytes long yet is reported as invalid JSON, because its syntax breaks at
    // the sixth byte, well before the limit. Too long is thus reported only for a value that is
    // still well formed when the limit is reached.
    std::string failure;
  } cases[] = {
      {body(16385), "the support server's reply is longer than 16384 bytes"},
      {body(17000), "the support server's reply is longer than 16384 bytes"},
      {"{\"p\":" + std::string(17000, 'q') + "}", "the support server's reply is not valid JSON"},
      {"", "the support server's reply is not valid JSON"},
  };
  for (const auto& c : cases) {
    service_.reply("POST", "/api/x", webservice::Reply::json(200, c.reply));
    auto r = post({}, client(), service_.origin(), "/api/x", "", base::Json::object(), &out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.failure);
  }
}

TEST(PostTransport, AServerThatCannotBeReachedIsOneFixedFailure) {
  // The message is fixed and leaves out the address and the transport's own error text.
  auto r = post({}, HttpClient{}, "https://127.0.0.1:1", "/api/x", "", base::Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not securely contact the support server");
  // The same address with http gives the origin failure, not the contact failure.
  EXPECT_EQ(testing::errorText(post({}, HttpClient{}, "http://127.0.0.1:1", "/api/x", "", base::Json::object())),
            "the support server must be an HTTPS origin");
}

TEST(ValidateServer, AcceptsOnlyHttpsOrigins) {
  // A single trailing slash, an explicit port, a numeric address and upper case in scheme or host
  // are all accepted.
  for (const char* good : {"https://support.example", "https://support.example/", "https://support.example:8443", "HTTPS://Support.Example",
                           "https://127.0.0.1:9"}) {
    EXPECT_TRUE(validateServer(good)) << good;
  }
  // Covers a wrong or absent scheme, a path, user information, a query, a fragment, missing
  // slashes, an empty host, a port that is not a number, and a doubled trailing slash.
  for (const char* bad : {"http://support.example", "https://support.example/api", "https://user@support.example", "https://support.example?x=1",
                          "https://support.example#f", "https:support.example", "https://", "ftp://support.example", "support.example",
                          "https://support.example:x", "https://support.example//"}) {
    auto r = validateServer(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "the support server must be an HTTPS origin");
  }
}

TEST(HostConfig, SavesInFieldOrderAndReadsBackIgnoringUnknownKeys) {
  testing::TempSystem system;
  // Before any save, the absent file is reported as notFound, so callers can tell it from a
  // damaged one.
  EXPECT_TRUE(readConfig().error().is(ErrorKind::notFound));
  config c{"https://s.example", "twh_x", "dev", "Site", "PC", "rv.example", "key"};
  ASSERT_TRUE(saveConfig(c));
  auto text = system.readFile(system.settings() / "host.json");
  // Pins the two-space indent and the leading members, so a change in the order of fields shows up
  // here.
  EXPECT_TRUE(text.starts_with("{\n  \"server\": \"https://s.example\",\n  \"hostToken\": \"twh_x\",")) << text;
  EXPECT_LT(text.find("\"hostToken\""), text.find("\"serverKey\""));
  // Holds an unknown key and leaves out hostToken: the first is skipped, and the second reads back
  // as an empty string instead of failing.
  system.writeFile(system.settings() / "host.json", "{\"server\":\"https://s.example\",\"extra\":1}");
  auto back = readConfig();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Server, "https://s.example");
  EXPECT_TRUE(back->HostToken.empty());
}

}  // namespace
}  // namespace tarnwick::host
