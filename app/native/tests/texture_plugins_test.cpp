// The two texture plugins in a running engine, driven from its UI module's end the way a
// session window's rendering drives them, with the stand-in core drawing into what they
// hand out.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/native/gpu_texture_renderer.h"
#include "app/native/platform_ffi.h"
#include "app/native/rgba_texture_renderer.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/texture_registry.h"
#include "engine/plugins/texture_gpu.h"
#include "engine/plugins/texture_rgba.h"
#include "engine/view_controller.h"

namespace tarnwick::app::testing {
namespace {

// Goes through the /proc/self/exe link, so the module is found next to the test binary whatever
// the working directory is.
std::string testModule() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/testdata/engine_test_module.so";
}

// Members are destroyed from the bottom up: the subscription goes before the vector its listener
// fills, and env, which the rest runs on, goes last.
class TexturePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size the tests count on later: a frame of 64 by 32 at four bytes a pixel makes 8192
    // bytes.
    env.control().setDisplaySize(64, 32);
    // The core draws into textures only while the user has texture rendering on.
    ASSERT_TRUE(env.control().setState("local", R"({"use-texture-render": "Y"})"));
    controller = std::make_unique<engine::ViewController>(320, 240, engine::Project{"assets", "icudtl.dat", testModule(), {}});
    uiEngine = controller->engine();
    ASSERT_NE(uiEngine, nullptr);
    // Registration holds for one engine, so it has to come before a renderer speaks over that
    // engine's messenger; a test that opens a second window registers there again.
    RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(uiEngine->ref(), engine::plugins::kGpuTexturePluginName));
    RegisterRgbaTexturePlugin(UiEngineGetPluginRegistrar(uiEngine->ref(), engine::plugins::kRgbaTexturePluginName));

    auto bound = await(ffi.init({"remote", 1}));
    ASSERT_TRUE(bound) << bound.error();
    impl = ffi.ffiBind();
    ASSERT_NE(impl, nullptr);
    ASSERT_EQ(impl->sessionAddSync(kSessionId, "peer-9", false, false, false, false, false, "", false, "", false, std::nullopt)
                  .value(),
              "");
    // Of the session's events just the texture ones are kept, in order of arrival, so back() is
    // the latest and a growing size means a new frame.
    subscription = impl->sessionStart(kSessionId, "peer-9").listen([this](EventToUI e) {
      if (auto* t = std::get_if<EventToUI::Texture>(&e.value)) textures.push_back(*t);
    });
  }

  // Lets the peer draw one frame and waits for the stream to say where it went.
  void drawFrame() {
    // Counted before the push, so that an event delivered while pushFrame still runs counts as
    // new.
    const auto before = textures.size();
    env.control().pushFrame(kSessionId, 0);
    ASSERT_TRUE(env.pumpUntil([&] { return textures.size() > before; }));
  }

  BridgeEnvironmentForTesting env;
  std::unique_ptr<engine::ViewController> controller;
  engine::Engine* uiEngine = nullptr;
  PlatformFFI ffi{makeSystemBridgeEnvironment(), [](const std::string&) {}};
  CorvexaImpl* impl = nullptr;
  std::vector<EventToUI::Texture> textures;
  StreamSubscription subscription;
};

TEST_F(TexturePluginsTest, TheCoreDrawsIntoTheGpuTextureTheEngineMade) {
  GpuTextureRenderer renderer(std::make_unique<MethodChannelGpuTextureRenderer>(uiEngine->messenger()));
  const auto id = await(renderer.registerTexture()).value();
  ASSERT_TRUE(id);
  const auto output = await(renderer.output(*id)).value();
  ASSERT_TRUE(output);
  // The output travels as a plain integer and keeps nothing alive, which is why the test replaces
  // it with 0 before it unregisters the texture.
  ASSERT_TRUE(ffi.registerGpuTexture(kSessionId, 0, static_cast<uintptr_t>(*output)));

  drawFrame();
  // The flag tells the two ways of drawing apart: true here, false in the pixel buffer test, with
  // the same display 0.
  EXPECT_EQ(textures.back(), (EventToUI::Texture{0, true}));
  auto texture = uiEngine->textures().find(*id);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->frameInfo().serial, 1u);
  EXPECT_EQ(texture->frameInfo().width, 64);
  EXPECT_EQ(texture->pixelsCopy().size(), 64u * 32 * 4);

  ASSERT_TRUE(ffi.registerGpuTexture(kSessionId, 0, 0));
  // The first call answers 1 and the repeat 0, so unregistering twice is an ordinary answer and
  // not an error.
  EXPECT_EQ(await(renderer.unregisterTexture(*id)).value(), std::optional<int64_t>(1));
  EXPECT_EQ(await(renderer.unregisterTexture(*id)).value(), std::optional<int64_t>(0));
  EXPECT_EQ(await(renderer.output(*id)).value(), std::nullopt);  // gone: nothing to hand the core
}

TEST_F(TexturePluginsTest, PixelBufferTexturesLiveUnderTheCoresKeyUntilClosed) {
  RgbaTextureRenderer renderer(uiEngine->messenger());
  // Two numbers are in play: the renderer's calls take the core's key, while the engine's registry
  // is searched by the id that createTexture answers.
  const auto key = impl->getNextTextureKey().value();
  const auto id = await(renderer.createTexture(key)).value();
  ASSERT_TRUE(id);
  ASSERT_GT(*id, 0);
  EXPECT_EQ(await(renderer.createTexture(key)).value(), id);  // one texture per key
  const auto pointer = await(renderer.texturePointer(key)).value();
  ASSERT_TRUE(pointer);
  // A closed key still answers, with 0 as the pointer, so a present value alone would not prove
  // that the texture is open.
  ASSERT_NE(*pointer, 0);
  ASSERT_TRUE(ffi.registerPixelbufferTexture(kSessionId, 0, static_cast<uintptr_t>(*pointer)));

  drawFrame();
  EXPECT_EQ(textures.back(), (EventToUI::Texture{0, false}));
  auto& registry = uiEngine->textures();
  ASSERT_TRUE(registry.find(*id));
  EXPECT_EQ(registry.find(*id)->frameInfo().serial, 1u);

  ASSERT_TRUE(ffi.registerPixelbufferTexture(kSessionId, 0, 0));
  EXPECT_EQ(await(renderer.closeTexture(key)).value(), std::optional<bool>(true));
  EXPECT_EQ(await(renderer.closeTexture(key)).value(), std::optional<bool>(false));
  EXPECT_EQ(await(renderer.texturePointer(key)).value(), std::optional<int64_t>(0));
  EXPECT_EQ(registry.find(*id), nullptr);

  // A window that goes away takes the textures it still held with it.
  const auto kept = await(renderer.createTexture(impl->getNextTextureKey().value())).value();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(registry.find(*kept));
  // A weak pointer does not keep the texture alive, so what it shows after the reset is owned
  // elsewhere. From the reset on, uiEngine and registry must not be used, as both come from the
  // controller.
  std::weak_ptr<engine::PixelTexture> watched = registry.find(*kept);
  controller.reset();
  ASSERT_FALSE(watched.expired());  // the shell stays for a core that may still draw into it
  EXPECT_TRUE(watched.lock()->pixelsCopy().empty());
}

TEST_F(TexturePluginsTest, GpuTexturesBelongToTheirWindowAndGoWithIt) {
  engine::ViewController second(320, 240, engine::Project{"assets", "icudtl.dat", testModule(), {}});
  ASSERT_NE(second.engine(), nullptr);
  RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(second.engine()->ref(), engine::plugins::kGpuTexturePluginName));
  GpuTextureRenderer mine(std::make_unique<MethodChannelGpuTextureRenderer>(uiEngine->messenger()));
  GpuTextureRenderer theirs(std::make_unique<MethodChannelGpuTextureRenderer>(second.engine()->messenger()));

  const auto id = await(mine.registerTexture()).value();
  ASSERT_TRUE(id);
  // The id is real but was made in the other window, so the second window's plugin answers as for
  // an unknown one. The check on mine.output that follows shows that the attempt removed nothing.
  EXPECT_EQ(await(theirs.unregisterTexture(*id)).value(), std::optional<int64_t>(0));
  EXPECT_EQ(await(theirs.output(*id)).value(), std::nullopt);
  ASSERT_TRUE(await(mine.output(*id)).value());

  const auto output = await(mine.output(*id)).value();
  ASSERT_TRUE(ffi.registerGpuTexture(kSessionId, 0, static_cast<uintptr_t>(*output)));
  // A frame is drawn first so that there are pixels to release; without it the empty copy at the
  // end would prove nothing.
  drawFrame();
  std::weak_ptr<engine::PixelTexture> watched = uiEngine->textures().find(*id);
  ASSERT_EQ(watched.lock()->pixelsCopy().size(), 64u * 32 * 4);
  ASSERT_TRUE(ffi.registerGpuTexture(kSessionId, 0, 0));

  // The window closes without unregistering: its frame is released all the same.
  controller.reset();
  // Has to stop the test on failure, since the next line dereferences what lock() returns.
  ASSERT_FALSE(watched.expired());
  EXPECT_TRUE(watched.lock()->pixelsCopy().empty());
}

}  // namespace
}  // namespace tarnwick::app::testing
