// The session aggregate against the stand-in core: its models, start, stream routing and close.
#include <gtest/gtest.h>

#include "app/common/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/image_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/models/texture_model.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

TEST(FfiTest, TheWindowKeepsItsGlobalAggregateUnderNoTagForGood) {
  SessionWindow w;
  auto global = w.shell().registry.find<app::FFI>("");
  ASSERT_TRUE(global);
  EXPECT_EQ(&w.shell().globalFFI(), global.get());
  EXPECT_FALSE(w.shell().registry.remove<app::FFI>(""));
  EXPECT_TRUE(w.logged("_globalFFI init end"));
}

TEST(FfiTest, ModelsReachTheirAggregateOnlyWhileItLives) {
  SessionWindow w;
  auto ffi = FFI::create(*w.window, std::string(testing::kSessionId));
  EXPECT_EQ(ffi->sessionId(), testing::kSessionId);
  EXPECT_EQ(ffi->imageModel().sessionId, testing::kSessionId);
  EXPECT_EQ(ffi->ffiModel().sessionId, testing::kSessionId);
  // A fresh aggregate without an id gets a random version-4 UUID of its own.
  auto other = FFI::create(*w.window);
  EXPECT_EQ(other->sessionId().size(), 36u);
  EXPECT_EQ(other->sessionId()[14], '4');
  EXPECT_NE(other->sessionId(), ffi->sessionId());
}

TEST(FfiTest, ASessionDescribesItsPeerShowsFramesAndClosesItsCoreSession) {
  SessionWindow w;
  initSharedStates(w.shell(), "peer-1");
  auto ffi = FFI::create(*w.window);
  ffi->start("peer-1");
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
  const auto& info = *ffi->ffiModel().peerInfo;
  EXPECT_EQ(info.version, "1.4.0");
  EXPECT_EQ(info.platform, "Windows");
  ASSERT_EQ(info.displays.get().size(), 1u);
  EXPECT_EQ(info.displays.get()[0].width, 1920);

  w.standin().pushFrame(ffi->sessionId().c_str(), 0);
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->imageModel().image() != nullptr; }));
  EXPECT_EQ(ffi->imageModel().image()->width(), 1920);

  QCoro::waitFor(ffi->close());
  EXPECT_EQ(w.callsOf("session_close").size(), 1u);
  EXPECT_TRUE(ffi->id.empty());
  EXPECT_TRUE(ffi->closed);
  EXPECT_TRUE(w.logged("model peer-1 closed"));
}

}  // namespace
}  // namespace tarnwick::app::models
