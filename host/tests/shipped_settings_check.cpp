// The agent a user runs: built-in product values hold whatever its environment says.
#include <cstdlib>

#include <gtest/gtest.h>

#include "host/agent_constants.h"
#include "host/dunmere/upload/storage_settings.h"

namespace tarnwick::host {
namespace {

// Sets the override variables first and only then asks for each value, so a value read from the
// environment at first use would be caught as well. The expected side comes from the macros
// compiled into the program.
TEST(AgentShippedSettings, EveryOverrideIsIgnored) {
  // The value is a well-formed HTTPS origin, so an override cannot be ignored merely for being
  // malformed as an address. The last argument replaces a variable that is already set.
  for (const char* name : {"TARNWICK_SERVICE_ORIGIN", "TARNWICK_CA_BUNDLE", "TARNWICK_TOKEN_PREFIX_HOST", "TARNWICK_TOKEN_PREFIX_RECOVERY",
                           "TARNWICK_TOKEN_PREFIX_SETUP", "TARNWICK_TOKEN_PREFIX_SETUP_POLL", "TARNWICK_TOKEN_PREFIX_INVITE", "TARNWICK_TOKEN_PREFIX_ENROLLMENT",
                           "TARNWICK_UPLOAD_HOST_SUFFIX", "TARNWICK_UPLOAD_BUCKET_PREFIX", "TARNWICK_DDNS_ENDPOINT",
                           "TARNWICK_DDNS_OBSERVATION_PREFIX"})
    ::setenv(name, "https://attacker.example", 1);
  ::setenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING", "Kantech=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", 1);
  EXPECT_EQ(serviceOrigin(), TARNWICK_SERVICE_ORIGIN);
  EXPECT_TRUE(serviceOrigin().starts_with("https://"));
  // A CA file named by the environment must not turn up here.
  EXPECT_EQ(trustAnchorsFile(), "");
  // Each token kind has its own variable above, so each is checked separately.
  EXPECT_EQ(tokenPrefix(TokenKind::host), TARNWICK_TOKEN_PREFIX_HOST);
  EXPECT_EQ(tokenPrefix(TokenKind::recovery), TARNWICK_TOKEN_PREFIX_RECOVERY);
  EXPECT_EQ(tokenPrefix(TokenKind::setup), TARNWICK_TOKEN_PREFIX_SETUP);
  EXPECT_EQ(tokenPrefix(TokenKind::setupPoll), TARNWICK_TOKEN_PREFIX_SETUP_POLL);
  EXPECT_EQ(tokenPrefix(TokenKind::invite), TARNWICK_TOKEN_PREFIX_INVITE);
  EXPECT_EQ(tokenPrefix(TokenKind::enrollment), TARNWICK_TOKEN_PREFIX_ENROLLMENT);
  EXPECT_EQ(ddnsEndpoint(), TARNWICK_DDNS_ENDPOINT);
  EXPECT_EQ(ddnsObservationPrefix(), TARNWICK_DDNS_OBSERVATION_PREFIX);
  EXPECT_EQ(updaterProgramName(), "tarnwick-update");
  EXPECT_EQ(dunmere::uploadHostSuffix(), TARNWICK_UPLOAD_HOST_SUFFIX);
  EXPECT_EQ(dunmere::uploadBucketPrefix(), TARNWICK_UPLOAD_BUCKET_PREFIX);
  // Compares the number of signers with the parsed built-in list; one added from the environment
  // would raise it.
  EXPECT_EQ(entraPassSigningTrust().signers.size(), platform::signing::parseTrustList(TARNWICK_ENTRAPASS_SIGNING_TRUST)->size());
}

}  // namespace
}  // namespace tarnwick::host
