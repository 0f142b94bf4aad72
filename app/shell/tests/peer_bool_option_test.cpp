/*
 * Checks the life of one per-peer option in its registry: a second init for the same peer resets
 * the existing holder instead of replacing it, so code that fetched it earlier sees the new value,
 * until remove drops it.
 */
#include <gtest/gtest.h>

#include "app/shell/peer_bool_option.h"
#include "app/shell/testing/shell_test_env.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(ShellPeerBoolOptionRegistry, InitResetsAndDeleteRemoves) {
  ShellTestEnv env;
  EXPECT_EQ(PeerBoolOption::tag("42"), "peer_{zoom-cursor}_42");
  PeerBoolOption::init(env.ctx, "42", true);
  auto value = PeerBoolOption::find(env.ctx, "42");
  ASSERT_TRUE(value);
  PeerBoolOption::init(env.ctx, "42", false);
  EXPECT_EQ(PeerBoolOption::find(env.ctx, "42"), value);  // the same holder, reset
  EXPECT_FALSE(value->get());
  PeerBoolOption::remove(env.ctx, "42");
  EXPECT_FALSE(PeerBoolOption::find(env.ctx, "42"));
}

}  // namespace
}  // namespace tarnwick::app
