// The UI side of the GPU texture renderer channel and of the runner's host channel.
#include <gtest/gtest.h>

#include "app/native/gpu_texture_renderer.h"
#include "app/native/rd_platform_channel.h"
#include "app/native/rgba_texture_renderer.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/messenger.h"

namespace tarnwick::app::testing {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResult;

class ChannelsTest : public ::testing::Test {
 protected:
  // await runs a nested Qt event loop through QCoro::waitFor, which needs an application object.
  void SetUp() override { ensureApplication(); }
  engine::Messenger messenger;
};

// One plugin handler plays three outcomes in turn: a value, a success without a value, and an
// error. Removing the handler then gives the fourth, where nobody answers.
TEST_F(ChannelsTest, TextureAnswersFailuresAndMissingAnswersReachTheCaller) {
  MethodChannel plugin(messenger.platformEnd(), "gpu_texture_renderer");
  std::vector<std::string> seen;
  plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back(call.method);
    if (call.method == "registerTexture") return result->success(EncodableValue(int64_t{41}));
    if (call.method == "output") {
      auto* args = call.arguments.getIf<EncodableMap>();
      EXPECT_EQ(args->at(EncodableValue("id")), EncodableValue(int64_t{41}));
      return result->success();  // no output for it
    }
    // Reached by any method not matched above, here unregisterTexture.
    result->error("GONE", "texture gone");
  });
  GpuTextureRenderer renderer(std::make_unique<MethodChannelGpuTextureRenderer>(messenger.uiEnd()));
  EXPECT_EQ(await(renderer.registerTexture()).value(), std::optional<int64_t>(41));
  EXPECT_EQ(await(renderer.output(41)).value(), std::nullopt);
  auto failed = await(renderer.unregisterTexture(41));
  // Stops the test on an unexpected success, since error() may not be read from a result that
  // holds a value.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "GONE");
  EXPECT_EQ(seen, (std::vector<std::string>{"registerTexture", "output", "unregisterTexture"}));

  plugin.setMethodCallHandler({});  // no plugin at all: none, not an error
  EXPECT_EQ(await(renderer.registerTexture()).value(), std::nullopt);
}

// The same host object is used before and after a handler appears, so the first unanswered call
// must not spoil the later one.
TEST_F(ChannelsTest, BumpMouseIsFalseWithoutAnAnswer) {
  RdPlatformChannel host(messenger.uiEnd());
  EXPECT_FALSE(await(host.bumpMouse(5, -3)));  // served only in the main window

  MethodChannel runner(messenger.platformEnd(), "org.corvexa.corvexa/host");
  EncodableMap received;
  runner.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Copied out because the call is lent to the handler by reference, while the map is checked
    // after the reply.
    received = *call.arguments.getIf<EncodableMap>();
    result->success(EncodableValue(true));
  });
  EXPECT_TRUE(await(host.bumpMouse(5, -3)));
  // Compared as int32_t, the type bumpMouse puts into the map.
  EXPECT_EQ(received.at(EncodableValue("dx")), EncodableValue(int32_t{5}));
  EXPECT_EQ(received.at(EncodableValue("dy")), EncodableValue(int32_t{-3}));
}

// The plugin answers with -1, 0 and false, which must reach the caller as present values. An empty
// optional would instead mean that no usable answer came, so the two cases stay distinguishable.
TEST_F(ChannelsTest, PixelBufferTexturesGoByTheCoresKey) {
  MethodChannel plugin(messenger.platformEnd(), "tarnwick/rgba_texture");
  std::vector<std::pair<std::string, EncodableValue>> seen;
  plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Recording the key beside the method lets one loop at the end check that all three requests
    // carried key 3.
    seen.emplace_back(call.method, call.arguments.getIf<EncodableMap>()->at(EncodableValue("key")));
    if (call.method == "createTexture") return result->success(EncodableValue(int64_t{-1}));
    if (call.method == "getTexturePtr") return result->success(EncodableValue(int64_t{0}));
    result->success(EncodableValue(false));
  });
  RgbaTextureRenderer renderer(messenger.uiEnd());
  EXPECT_EQ(await(renderer.createTexture(3)).value(), std::optional<int64_t>(-1));
  EXPECT_EQ(await(renderer.texturePointer(3)).value(), std::optional<int64_t>(0));
  EXPECT_EQ(await(renderer.closeTexture(3)).value(), std::optional<bool>(false));
  // Without this count the loop below would pass on an empty record.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [method, key] : seen) EXPECT_EQ(key, EncodableValue(int64_t{3})) << method;
}

}  // namespace
}  // namespace tarnwick::app::testing
