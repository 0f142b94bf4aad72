// The UI side of the runner's host channel.
#include <gtest/gtest.h>

#include "app/native/rd_platform_channel.h"
#include "app/native/tests/channels_fixture.h"

namespace tarnwick::app::testing {
namespace {

TEST_F(ChannelsTest, BumpMouseIsFalseWithoutAnAnswer) {
  RdPlatformChannel host(messenger.uiEnd());
  EXPECT_FALSE(await(host.bumpMouse(5, -3)));  // served only in the main window

  MethodChannel runner(messenger.platformEnd(), "org.corvexa.corvexa/host");
  EncodableMap received;
  runner.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    received = *call.arguments.getIf<EncodableMap>();
    result->success(EncodableValue(true));
  });
  EXPECT_TRUE(await(host.bumpMouse(5, -3)));
  EXPECT_EQ(received.at(EncodableValue("dx")), EncodableValue(int32_t{5}));
  EXPECT_EQ(received.at(EncodableValue("dy")), EncodableValue(int32_t{-3}));
}

}  // namespace
}  // namespace tarnwick::app::testing
