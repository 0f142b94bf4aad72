// Frames read in place, textures the core draws into, and cursors of a session stream.
#include <gtest/gtest.h>

#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/texture_registry.h"

namespace tarnwick::app::testing {
namespace {

class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.control().setDisplaySize(64, 32);
    auto result = await(ffi.init({"remote", 1}));
    ASSERT_TRUE(result) << result.error();
    impl = ffi.ffiBind();
    ASSERT_NE(impl, nullptr);
    ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-9", false, false, false, false, false, "", false, "", false, std::nullopt)
                  .value(),
              "");
    subscription = impl->sessionStart(kSessionId, "peer-9").listen([this](EventToUI e) { items.push_back(std::move(e)); });
    ASSERT_TRUE(env.pumpUntil([&] { return items.size() >= 2; }));
    items.clear();
  }

  template <typename T>
  std::vector<T> itemsOf() const {
    std::vector<T> out;
    for (const auto& i : items)
      if (auto* v = std::get_if<T>(&i.value)) out.push_back(*v);
    return out;
  }

  BridgeEnvironmentForTesting env;
  PlatformFFI ffi{makeSystemBridgeEnvironment(), [](const std::string&) {}};
  CorvexaImpl* impl = nullptr;
  std::vector<EventToUI> items;
  StreamSubscription subscription;
};

TEST_F(FramesTest, AFrameIsReadInPlaceUntilItIsHandedBack) {
  EXPECT_EQ(ffi.getRgbaSize(kSessionId, 0).value(), 0u);  // nothing to read yet
  EXPECT_EQ(ffi.getRgba(kSessionId, 0, 16), std::nullopt);

  env.control().pushFrame(kSessionId, 0);
  ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Rgba>().empty(); }));
  EXPECT_EQ(itemsOf<EventToUI::Rgba>()[0].field0, 0);
  const auto size = ffi.getRgbaSize(kSessionId, 0).value();
  ASSERT_EQ(size, 64u * 32 * 4);
  auto first = ffi.getRgba(kSessionId, 0, size);
  ASSERT_TRUE(first);
  auto second = ffi.getRgba(kSessionId, 0, size);
  EXPECT_EQ(first->data(), second->data());  // a view of the core's buffer, not a copy
  EXPECT_EQ((*first)[3], 255);
  const std::vector<uint8_t> shown(first->begin(), first->end());

  // While the UI holds the frame the peer does not touch it.
  env.control().pushFrame(kSessionId, 0);
  env.pump();
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first->begin()));
  EXPECT_EQ(itemsOf<EventToUI::Rgba>().size(), 1u);

  ASSERT_TRUE(ffi.nextRgba(kSessionId, 0));
  EXPECT_EQ(ffi.getRgbaSize(kSessionId, 0).value(), 0u);
  env.control().pushFrame(kSessionId, 0);
  ASSERT_TRUE(env.pumpUntil([&] { return itemsOf<EventToUI::Rgba>().size() == 2; }));
  auto next = ffi.getRgba(kSessionId, 0, size);
  ASSERT_TRUE(next);
  EXPECT_FALSE(std::equal(shown.begin(), shown.end(), next->begin()));  // the picture moved
}

// The core keeps a handed-out buffer until the UI gives it back, whatever happens to the
// session or its display meanwhile. A full-size frame is freed back to the system at once,
// so a read of a freed one ends the process.
TEST_F(FramesTest, AFrameHandedOutOutlivesItsSessionAndAResize) {
  struct Case {
    const char* name;
    bool close;
  };
  for (const auto c : {Case{"display resized", false}, Case{"session closed", true}}) {
    SCOPED_TRACE(c.name);
    env.control().setDisplaySize(1920, 1080);
    items.clear();
    env.control().pushFrame(kSessionId, 0);
    ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Rgba>().empty(); }));
    const auto size = ffi.getRgbaSize(kSessionId, 0).value();
    ASSERT_EQ(size, 1920u * 1080 * 4);
    auto view = ffi.getRgba(kSessionId, 0, size);
    ASSERT_TRUE(view);
    const std::vector<uint8_t> copy(view->begin(), view->end());

    if (c.close) {
      ASSERT_TRUE(await(impl->sessionClose(kSessionId)));
    } else {
      env.control().setDisplaySize(64, 32);
      env.control().pushFrame(kSessionId, 0);
    }
    env.pump();
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), view->begin()));
    EXPECT_EQ(ffi.getRgbaSize(kSessionId, 0).value(), c.close ? 0u : size);
    ASSERT_TRUE(ffi.nextRgba(kSessionId, 0));
    if (!c.close) {
      // Once handed back, the display goes on at its new size.
      items.clear();
      env.control().pushFrame(kSessionId, 0);
      ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Rgba>().empty(); }));
      EXPECT_EQ(ffi.getRgbaSize(kSessionId, 0).value(), 64u * 32 * 4);
      ASSERT_TRUE(ffi.nextRgba(kSessionId, 0));
    }
  }
}

TEST_F(FramesTest, RegisteredTexturesReceiveFramesWithoutTheUi) {
  ASSERT_TRUE(env.control().setState("local", R"({"use-texture-render": "Y"})"));
  engine::TextureRegistry registry;
  struct Case {
    bool gpu;
  };
  for (const auto c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.gpu ? "gpu" : "pixel buffer");
    items.clear();
    const auto id = registry.registerTexture();
    const auto output = registry.outputAddress(id);
    auto registered = c.gpu ? ffi.registerGpuTexture(kSessionId, 0, output) : ffi.registerPixelbufferTexture(kSessionId, 0, output);
    ASSERT_TRUE(registered);
    env.control().pushFrame(kSessionId, 0);
    ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Texture>().empty(); }));
    EXPECT_EQ(itemsOf<EventToUI::Texture>()[0], (EventToUI::Texture{0, c.gpu}));
    EXPECT_TRUE(itemsOf<EventToUI::Rgba>().empty());
    EXPECT_EQ(registry.find(id)->frameInfo().serial, 1u);
    EXPECT_EQ(registry.find(id)->frameInfo().width, 64);
    ASSERT_TRUE(ffi.registerPixelbufferTexture(kSessionId, 0, 0));
    registry.unregisterTexture(id);
  }
  // With the texture gone, frames come through the buffer again.
  items.clear();
  env.control().pushFrame(kSessionId, 0);
  ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Rgba>().empty(); }));
}

// With texture rendering off a registered texture gets nothing: every frame, not only the
// first, comes through the buffer the UI reads.
TEST_F(FramesTest, WithTextureRenderingOffFramesComeThroughTheBufferDespiteARegisteredTexture) {
  engine::TextureRegistry registry;
  const auto id = registry.registerTexture();
  ASSERT_TRUE(ffi.registerPixelbufferTexture(kSessionId, 0, registry.outputAddress(id)));
  for (int frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE(frame);
    items.clear();
    env.control().pushFrame(kSessionId, 0);
    ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Rgba>().empty(); }));
    EXPECT_TRUE(itemsOf<EventToUI::Texture>().empty());
    ASSERT_TRUE(ffi.nextRgba(kSessionId, 0));  // handed back: the peer may draw the next one
  }
  EXPECT_EQ(registry.find(id)->frameInfo().serial, 0u);
  ASSERT_TRUE(ffi.registerPixelbufferTexture(kSessionId, 0, 0));
  registry.unregisterTexture(id);
}

TEST_F(FramesTest, CursorsArriveOnTheStreamAndAreKeptByTheCore) {
  env.control().pushCursor(kSessionId, "busy");
  ASSERT_TRUE(env.pumpUntil([&] { return !itemsOf<EventToUI::Cursor>().empty(); }));
  const auto cursor = itemsOf<EventToUI::Cursor>()[0];
  EXPECT_EQ(cursor.id, "busy");
  EXPECT_EQ(cursor.colors.size(), static_cast<size_t>(cursor.width * cursor.height * 4));

  auto kept = await(impl->sessionGetCursorShape(kSessionId, "busy")).value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->colors, cursor.colors);
  EXPECT_EQ(kept->width, cursor.width);
  EXPECT_EQ(await(impl->sessionGetCursorShape(kSessionId, "never-sent")).value(), std::nullopt);
}

TEST_F(FramesTest, FrameOperationsWithoutABindingGiveNothing) {
  PlatformFFI unbound(makeSystemBridgeEnvironment(), [](const std::string&) {});
  EXPECT_EQ(unbound.getRgba(kSessionId, 0, 4), std::nullopt);
  EXPECT_FALSE(unbound.getRgbaSize(kSessionId, 0));
  EXPECT_FALSE(unbound.nextRgba(kSessionId, 0));
}

}  // namespace
}  // namespace tarnwick::app::testing
