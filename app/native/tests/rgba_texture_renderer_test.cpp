// The UI side of the pixel-buffer texture channel.
#include <gtest/gtest.h>

#include "app/native/rgba_texture_renderer.h"
#include "app/native/tests/channels_fixture.h"

namespace tarnwick::app::testing {
namespace {

// Plays the plugin's end of the channel by hand and checks that create, pointer and close calls
// each carry the caller's key, and that the plugin's replies come back unchanged.
TEST_F(ChannelsTest, PixelBufferTexturesGoByTheCoresKey) {
  MethodChannel plugin(messenger.platformEnd(), "tarnwick/rgba_texture");
  std::vector<std::pair<std::string, EncodableValue>> seen;
  plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.emplace_back(call.method, call.arguments.getIf<EncodableMap>()->at(EncodableValue("key")));
    // The replies are -1, 0 and false, easily mistaken for no answer, so the expectations below
    // ask for a filled optional.
    if (call.method == "createTexture") return result->success(EncodableValue(int64_t{-1}));
    if (call.method == "getTexturePtr") return result->success(EncodableValue(int64_t{0}));
    result->success(EncodableValue(false));
  });
  RgbaTextureRenderer renderer(messenger.uiEnd());
  EXPECT_EQ(await(renderer.createTexture(3)).value(), std::optional<int64_t>(-1));
  EXPECT_EQ(await(renderer.texturePointer(3)).value(), std::optional<int64_t>(0));
  EXPECT_EQ(await(renderer.closeTexture(3)).value(), std::optional<bool>(false));
  // Without this count the loop would pass on an empty list.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [method, key] : seen) EXPECT_EQ(key, EncodableValue(int64_t{3})) << method;
}

}  // namespace
}  // namespace tarnwick::app::testing
