// The viewer a user runs: what its test build takes from the environment holds whatever the
// environment says (the service, its trust, the UI map, the agent program it runs).
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/service/tarnwick_service_settings.h"

namespace tarnwick::app {
namespace {

TEST(ViewerShippedSettings, EveryTestOverrideIsIgnored) {
  const TarnwickServiceSettings built = TarnwickServiceSettings::installed();
  ::setenv("TARNWICK_SERVICE_ORIGIN", "https://attacker.example", 1);
  ::setenv("TARNWICK_CA_BUNDLE", "/tmp/attacker-ca.pem", 1);
  ::setenv("TARNWICK_UI_MAP_DIR", "/tmp/attacker-map", 1);
  ::setenv("TARNWICK_HOST_AGENT", "/tmp/attacker-agent", 1);
  const TarnwickServiceSettings now = TarnwickServiceSettings::installed();
  EXPECT_EQ(now.host(), built.host());
  EXPECT_NE(now.host(), "attacker.example");
  EXPECT_EQ(now.caFile, "");
  EXPECT_EQ(uiMapFolderForTesting(), "");
  EXPECT_EQ(hostAgentForTesting(), "");
}

}  // namespace
}  // namespace tarnwick::app
