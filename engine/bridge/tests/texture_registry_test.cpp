#include "engine/bridge/texture_registry.h"

#include <gtest/gtest.h>

namespace tarnwick::engine {
namespace {

TEST(TextureRegistryTest, CoreDrawsThroughTheOutputAddress) {
  TextureRegistry registry;
  const auto id = registry.registerTexture();
  const auto address = registry.outputAddress(id);
  ASSERT_NE(address, 0u);
  auto* output = reinterpret_cast<const tw_texture_output*>(address);
  // 2x2 frame with 4 bytes of row padding: the texture keeps the pixels tightly packed.
  const uint8_t frame[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  output->present(output->context, frame, 2, 2, 12);
  auto texture = registry.find(id);
  EXPECT_EQ(texture->frameInfo().serial, 1u);
  EXPECT_EQ(texture->frameInfo().width, 2);
  EXPECT_EQ(texture->pixelsCopy(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(registry.unregisterTexture(id));
  EXPECT_FALSE(registry.unregisterTexture(id));
  EXPECT_EQ(registry.outputAddress(id), 0u);
}

TEST(TextureRegistryTest, ACoreStillDrawingIntoAReleasedTextureIsHarmless) {
  TextureRegistry registry;
  const auto id = registry.registerTexture();
  std::weak_ptr<PixelTexture> watched = registry.find(id);
  auto* output = reinterpret_cast<const tw_texture_output*>(registry.outputAddress(id));
  ASSERT_TRUE(registry.unregisterTexture(id));
  // The core has not heard of the release yet and draws another frame.
  const uint8_t frame[16] = {};
  output->present(output->context, frame, 2, 2, 0);
  auto texture = watched.lock();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->frameInfo().serial, 0u);
  EXPECT_TRUE(texture->pixelsCopy().empty());
}

TEST(TextureRegistryTest, EachEngineReachesOnlyItsOwnTexturesAndReleasesThemWhenItEnds) {
  std::weak_ptr<PixelTexture> watched;
  const tw_texture_output* output = nullptr;
  TextureRegistry other;
  {
    TextureRegistry registry;
    const auto id = registry.registerTexture();
    EXPECT_FALSE(other.unregisterTexture(id));  // another window's id is unknown there
    EXPECT_EQ(other.find(id), nullptr);
    EXPECT_EQ(other.outputAddress(id), 0u);
    EXPECT_NE(other.registerTexture(), id);
    watched = registry.find(id);
    output = reinterpret_cast<const tw_texture_output*>(registry.outputAddress(id));
    const uint8_t frame[16] = {};
    output->present(output->context, frame, 2, 2, 0);
    ASSERT_EQ(watched.lock()->pixelsCopy().size(), 16u);
  }
  // The engine has gone: its frame memory is released, and a late frame of the core lands nowhere.
  auto texture = watched.lock();
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->pixelsCopy().empty());
  const uint8_t frame[16] = {};
  output->present(output->context, frame, 2, 2, 0);
  EXPECT_TRUE(texture->pixelsCopy().empty());
  EXPECT_EQ(other.sizeForTesting(), 1u);
}

TEST(TextureRegistryTest, RefusesFramesShorterThanTheirSize) {
  PixelTexture texture;
  const uint8_t tooShort[8] = {};
  texture.update(tooShort, 2, 2);
  EXPECT_EQ(texture.frameInfo().serial, 0u);
}

}  // namespace
}  // namespace tarnwick::engine
