// The UI side of the GPU texture renderer channel.
#include <gtest/gtest.h>

#include "app/native/gpu_texture_renderer.h"
#include "app/native/tests/channels_fixture.h"

namespace tarnwick::app::testing {
namespace {

// Three outcomes must stay distinct for the caller: a value, a success without a value, which
// becomes std::nullopt, and an error, which keeps its code.
TEST_F(ChannelsTest, TextureAnswersFailuresAndMissingAnswersReachTheCaller) {
  // The test plays the plugin on the platform end of the messenger, while the renderer calls from
  // the UI end.
  MethodChannel plugin(messenger.platformEnd(), "gpu_texture_renderer");
  std::vector<std::string> seen;
  plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back(call.method);
    if (call.method == "registerTexture") return result->success(EncodableValue(int64_t{41}));
    if (call.method == "output") {
      auto* args = call.arguments.getIf<EncodableMap>();
      // The id travels as an int64_t inside a map. EncodableValue compares the type too, so a
      // 32-bit 41 would not match.
      EXPECT_EQ(args->at(EncodableValue("id")), EncodableValue(int64_t{41}));
      return result->success();  // no output for it
    }
    result->error("GONE", "texture gone");
  });
  GpuTextureRenderer renderer(std::make_unique<MethodChannelGpuTextureRenderer>(messenger.uiEnd()));
  EXPECT_EQ(await(renderer.registerTexture()).value(), std::optional<int64_t>(41));
  EXPECT_EQ(await(renderer.output(41)).value(), std::nullopt);
  auto failed = await(renderer.unregisterTexture(41));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "GONE");
  // Each renderer method must send exactly one call under its own name.
  EXPECT_EQ(seen, (std::vector<std::string>{"registerTexture", "output", "unregisterTexture"}));

  plugin.setMethodCallHandler({});  // no plugin at all: none, not an error
  EXPECT_EQ(await(renderer.registerTexture()).value(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app::testing
