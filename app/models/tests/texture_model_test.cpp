// Textures of the shown displays over the engine's texture plugins: which displays get them,
// the published ids, the 100 ms withdrawal before a texture goes, one destroy at a time, no GPU
// call without GPU support, and the core drawing into a pixel-buffer texture.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/models/texture_model.h"
#include "engine/bridge/texture_registry.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Follows textures from creation to removal by answering the engine's plugin calls with prepared
// replies and counting what was asked. Each texture is found by the key in the call's arguments,
// which also decides its id, 100 + key, so a published id can be checked against its texture.
// Showing or hiding displays creates textures and withdraws them; a texture goes away in two
// steps, the core letting go first and the plugin closing it after 100 ms moved by hand. The last
// tests let the core draw real frames.
int64_t keyOf(const engine::EncodableValue& args) {
  const auto* map = args.getIf<engine::EncodableMap>();
  return *map->at(engine::EncodableValue("key")).getIf<int64_t>();
}

struct Textured : SessionWindow {
  std::shared_ptr<FFI> ffi;
  // The engine side: one pixel texture per key, with ids 100 + key.
  std::map<int64_t, std::shared_ptr<engine::PixelTexture>> textures;
  // The replies must be in place before the session opens at the end, since a texture created
  // without them would have no id or pointer.
  Textured() {
    // The core draws into textures only while the user has texture rendering on.
    EXPECT_TRUE(standin().setState("local", R"({"use-texture-render": "Y"})"));
    auto& answers = host.recorder().answers;
    answers["createTexture"] = [this](const engine::EncodableValue& args) {
      const int64_t key = keyOf(args);
      textures[key] = std::make_shared<engine::PixelTexture>();
      return engine::EncodableValue(int64_t{100} + key);
    };
    answers["getTexturePtr"] = [this](const engine::EncodableValue& args) {
      // The plugin passes the output's address as an integer. at() throws for an unknown key, so a
      // pointer cannot be asked for before the texture was created.
      return engine::EncodableValue(static_cast<int64_t>(reinterpret_cast<intptr_t>(textures.at(keyOf(args))->output())));
    };
    answers["closeTexture"] = [](const engine::EncodableValue&) { return engine::EncodableValue(true); };
    ffi = openSession("peer-1");
  }
  // Counts a method over all channels, whereas channelCalls counts everything on one channel.
  size_t pluginCalls(const std::string& method) const {
    size_t n = 0;
    for (const auto& c : host.recorderConst().calls) n += c.method == method;
    return n;
  }
  size_t channelCalls(const std::string& channel) const {
    size_t n = 0;
    for (const auto& c : host.recorderConst().calls) n += c.channel == channel;
    return n;
  }
  void threeDisplays() {
    auto& info = *ffi->ffiModel().peerInfo;
    info.displays.set({Display{}, Display{}, Display{}});
    // -1 stands for all displays together; 0, 1 and 2 name single ones.
    info.currentDisplay = -1;
  }
};

// The page goes first and its texture 100 ms later, after the session closed: the lines of
// both ends name the session's peer.
TEST(TextureModelTest, TheTextureLinesNameThePeerAlsoAfterTheSessionClosed) {
  Textured t;
  auto& model = t.ffi->textureModel();
  t.ffi->start("peer-1");
  ASSERT_TRUE(t.pumpUntil([&] { return t.logged("create pixelbuffer texture: "); }));
  // The task is kept but not awaited, so the session closes inside the 100 ms, and the later log
  // line has to name the peer without an open session.
  auto disposing = model.onRemotePageDispose(true);
  QCoro::waitFor(t.ffi->close());
  t.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(t.pumpUntil([&] { return t.logged("destroy pixelbuffer texture: "); }));
  EXPECT_TRUE(t.logged("create pixelbuffer texture: peerId: peer-1 display:0"));
  EXPECT_TRUE(t.logged("destroy pixelbuffer texture: peerId: peer-1 display:0"));
}

TEST(TextureModelTest, ShowingDisplayOneOfThreeDropsTheOthersAndAllBringsThemBack) {
  Textured t;
  t.threeDisplays();
  auto& model = t.ffi->textureModel();
  model.updateCurrentDisplay(-1);
  // The pointer is asked for late in the creation, so three such calls show that all three
  // textures exist.
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("getTexturePtr") == 3; }));
  EXPECT_EQ(model.controls().at(1)->textureId.get(), 100 + model.pixelbufferTextures().at(1)->textureKey);
  model.updateCurrentDisplay(1);
  // The model forgets the two hidden displays at once, although their textures are not closed yet.
  EXPECT_EQ(model.pixelbufferTextures().size(), 1u);
  EXPECT_EQ(model.controls().count(0), 0u);
  EXPECT_EQ(t.pluginCalls("closeTexture"), 0u);  // the core lets go first, for 100 ms
  t.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("closeTexture") == 2; }));
  size_t withdrawn = 0;
  // Registering the pointer 0 takes a texture away from the core, which must happen before the
  // memory it draws into is closed.
  for (const auto& c : t.callsOf("session_register_pixelbuffer_texture")) withdrawn += c["ptr"] == 0;
  EXPECT_EQ(withdrawn, 2u);
  model.updateCurrentDisplay(-1);
  // Three from the start and two new ones make five: display 1 kept its texture throughout.
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("createTexture") == 5; }));
  EXPECT_EQ(model.pixelbufferTextures().size(), 3u);
}

TEST(TextureModelTest, ASecondDestroyWithinTheWithdrawalDoesNothing) {
  Textured t;
  auto& model = t.ffi->textureModel();
  model.updateCurrentDisplay(0);
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("getTexturePtr") == 1; }));
  auto texture = model.pixelbufferTextures().at(0);
  texture->destroy(true, t.ffi);
  // Comes while the first destroy is still waiting out its 100 ms, and must not close the same
  // texture again.
  texture->destroy(true, t.ffi);
  t.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("closeTexture") == 1; }));
  // Gives a second close, if there were one, the chance to arrive before the count is taken.
  t.env.pump();
  EXPECT_EQ(t.pluginCalls("closeTexture"), 1u);
  // -1 marks a texture object that no longer has a texture.
  EXPECT_EQ(texture->textureKey, -1);
}

TEST(TextureModelTest, NoGpuPluginCallWithoutGpuRendering) {
  Textured t;
  t.threeDisplays();
  t.ffi->textureModel().updateCurrentDisplay(-1);
  ASSERT_TRUE(t.pumpUntil([&] { return t.pluginCalls("getTexturePtr") == 3; }));
  QCoro::waitFor(t.ffi->textureModel().onRemotePageDispose(false));
  // Even the removal stays away from the GPU plugin, while the three pixel-buffer textures are
  // closed as usual.
  EXPECT_EQ(t.channelCalls("gpu_texture_renderer"), 0u);
  EXPECT_EQ(t.pluginCalls("closeTexture"), 3u);
}

TEST(TextureModelTest, ControlsPublishTheIdOfTheKindTheCoreFills) {
  // Both ids are remembered, but just the one of the current kind is published, and a control
  // starts with the pixel-buffer kind. Setting the GPU id 7 therefore changes nothing at first;
  // switching the kind then publishes it without its being set again.
  TextureControl c;
  c.setGpuTextureId(7);
  EXPECT_EQ(c.textureId.get(), -1);
  c.setRgbaTextureId(3);
  EXPECT_EQ(c.textureId.get(), 3);
  c.setTextureType(true);
  EXPECT_EQ(c.textureId.get(), 7);
}

TEST(TextureModelTest, TheCoreDrawsTheSessionIntoItsPixelBufferTexture) {
  Textured t;
  t.ffi->start("peer-1");
  ASSERT_TRUE(t.pumpUntil([&] { return t.ffi->ffiModel().peerInfo->received.get() && !t.textures.empty(); }));
  // The core must have the texture's pointer before a frame is pushed, or there would be nothing
  // to draw into.
  ASSERT_TRUE(t.pumpUntil([&] { return !t.callsOf("session_register_pixelbuffer_texture").empty(); }));
  t.standin().pushFrame(t.ffi->sessionId().c_str(), 0);
  auto& texture = *t.textures.begin()->second;
  // The serial counts drawn frames. The flag drops with the first image, so both the texture and
  // the session must have noticed it.
  ASSERT_TRUE(t.pumpUntil([&] { return texture.frameInfo().serial == 1 && !t.ffi->ffiModel().waitingForFirstImage.get(); }));
  EXPECT_EQ(texture.frameInfo().width, 1920);
  EXPECT_EQ(t.ffi->textureModel().controls().at(0)->textureId.get(), 100 + t.textures.begin()->first);
  // Later frames write nothing to the debug log.
  const size_t lines = t.lines.size();
  t.standin().pushFrame(t.ffi->sessionId().c_str(), 0);
  ASSERT_TRUE(t.pumpUntil([&] { return texture.frameInfo().serial == 2; }));
  // On a failure the last line written is printed, to show what broke the silence.
  EXPECT_EQ(t.lines.size(), lines) << (t.lines.empty() ? std::string() : t.lines.back());
  QCoro::waitFor(t.ffi->close());
}

TEST(TextureModelTest, AGpuNoticeWithoutGpuSupportIsIgnored) {
  Textured t;
  t.ffi->start("peer-1");
  ASSERT_TRUE(t.pumpUntil([&] { return t.ffi->ffiModel().peerInfo->received.get(); }));
  // The call below needs an existing texture, whose output serves as the address handed over.
  ASSERT_TRUE(t.pumpUntil([&] { return !t.textures.empty(); }));
  // The core is handed a GPU output for the display: its notices then carry the GPU flag.
  (void)t.window->platformFFI().registerGpuTexture(t.ffi->sessionId(), 0,
                                                   reinterpret_cast<uintptr_t>(t.textures.begin()->second->output()));
  t.standin().pushFrame(t.ffi->sessionId().c_str(), 0);
  ASSERT_TRUE(t.pumpUntil([&] { return t.logged("the gpuTexture is not supported."); }));
  // An ignored notice does not count as a first image, so the session goes on waiting.
  EXPECT_TRUE(t.ffi->ffiModel().waitingForFirstImage.get());
}

}  // namespace
}  // namespace tarnwick::app::models
