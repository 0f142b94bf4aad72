// The per-peer holders in the window's registry, the connection-type record and the window's
// resolution memory and input source.
#include <gtest/gtest.h>

#include "app/shell/peer_bool_option.h"
#include "app/shell/shared_state.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SessionWindow;

// Covers state kept under a peer's id or for a whole window: what a repeated set-up keeps, what a
// lookup finds and what a removal leaves behind. Values are written through one lookup and read
// through another, so the tests depend on the registry holding the object between the two. The
// last test turns to the window's own state object, which remembers resolutions and saves a call
// to the core by caching the input source.
TEST(SharedStateTest, ASecondTabOfAPeerKeepsThePrivacyTextAndResetsTheRest) {
  SessionWindow w;
  auto& ctx = w.shell();
  initSharedStates(ctx, "peer-1");
  PrivacyModeState::find(ctx, "peer-1")->set("privacy_mode_impl_mag");
  CurrentDisplayState::find(ctx, "peer-1")->set(2);
  KeyboardEnabledState::find(ctx, "peer-1")->set(false);
  FingerprintState::find(ctx, "peer-1")->set("ab");
  PeerBoolOption::find(ctx, "peer-1")->set(true);
  // The second set-up meets holders that already carry values: the privacy text survives, while
  // display 2 goes back to 0 and the keyboard flag back to true.
  initSharedStates(ctx, "peer-1");
  EXPECT_EQ(PrivacyModeState::find(ctx, "peer-1")->get(), "privacy_mode_impl_mag");
  EXPECT_EQ(CurrentDisplayState::find(ctx, "peer-1")->get(), 0);
  EXPECT_TRUE(KeyboardEnabledState::find(ctx, "peer-1")->get());
  EXPECT_EQ(FingerprintState::find(ctx, "peer-1")->get(), "");
  EXPECT_FALSE(PeerBoolOption::find(ctx, "peer-1")->get());
  EXPECT_EQ(CurrentDisplayState::tag("peer-1"), "current_display_peer-1");

  removeSharedStates(ctx, "peer-1");
  EXPECT_FALSE(CurrentDisplayState::find(ctx, "peer-1"));
  EXPECT_FALSE(PeerBoolOption::find(ctx, "peer-1"));
  removeSharedStates(ctx, "peer-1");  // gone already: nothing
  removeSharedStates(ctx, "never-seen");
}

TEST(SharedStateTest, HoldersOfOneTagButAnotherTypeAreApart) {
  SessionWindow w;
  auto& registry = w.shell().registry;
  registry.put("x", std::make_shared<Reactive<int>>(3));
  // A lookup needs tag and type together. Asking for a bool under "x" finds nothing, and removing
  // with the wrong type returns false and leaves the int 3 in place.
  EXPECT_FALSE(registry.find<Reactive<bool>>("x"));
  EXPECT_FALSE(registry.remove<Reactive<bool>>("x"));
  EXPECT_EQ(registry.find<Reactive<int>>("x")->get(), 3);
}

TEST(SharedStateTest, TheConnectionTypeIsValidOnlyOnceAllThreeAreSet) {
  SessionWindow w;
  ConnectionTypeState::init(w.shell(), "peer-1");
  auto type = ConnectionTypeState::find(w.shell(), "peer-1");
  EXPECT_EQ(type->direct.get(), "InvalidValueStr");
  type->setDirect(true);
  // The empty text is a real value here, distinct from the unset marker, so validity cannot be
  // judged by emptiness.
  EXPECT_EQ(type->direct.get(), "");
  type->setSecure(false);
  EXPECT_FALSE(type->isValid());
  type->setStreamType("");
  EXPECT_TRUE(type->isValid());
  ConnectionTypeState::init(w.shell(), "peer-1");  // an existing record stays
  EXPECT_EQ(ConnectionTypeState::find(w.shell(), "peer-1"), type);
  ConnectionTypeState::remove(w.shell(), "peer-1");
  EXPECT_FALSE(ConnectionTypeState::find(w.shell(), "peer-1"));
  RemoteCountState::init(w.shell());
  RemoteCountState::find(w.shell())->set(3);
  // Unlike the connection record, the count is reset by a second init: 3 goes back to 1, not to 0.
  RemoteCountState::init(w.shell());
  EXPECT_EQ(RemoteCountState::find(w.shell())->get(), 1);
}

TEST(SharedStateTest, ResolutionMemoryAndTheInputSourceCache) {
  SessionWindow w;
  auto& state = w.window->stateGlobal();
  EXPECT_FALSE(state.getLastResolutionGroupValue("peer-1", 0));
  state.setLastResolutionGroupValue("peer-1", 0, "1920x1080");
  EXPECT_EQ(state.getLastResolutionGroupValue("peer-1", 0), "1920x1080");
  EXPECT_FALSE(state.getLastResolutionGroupValue("peer-1", 1));
  state.resetLastResolutionGroupValues("peer-1");
  EXPECT_FALSE(state.getLastResolutionGroupValue("peer-1", 0));

  auto* core = w.window->platformFFI().ffiBind();
  w.callsOf("main_get_input_source");
  // Forgets the calls made so far, so that the counts below start from zero.
  w.taken.clear();
  const std::string first = state.getInputSource(core);
  state.getInputSource(core);
  EXPECT_EQ(w.callsOf("main_get_input_source").size(), 1u);
  // The flag forces a new question to the core; without it the second read was served from the
  // cache.
  state.getInputSource(core, true);
  EXPECT_EQ(w.callsOf("main_get_input_source").size(), 2u);
  EXPECT_EQ(state.inputSource, first);
}

}  // namespace
}  // namespace tarnwick::app
