// A page's hold on its session, in a window bound to the stand-in core: where each kind of page
// registers its aggregate, the entry of a later session of the same peer, and the work a close
// waits for.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "app/shell/shared_state.h"
#include "app/shell/ffi.h"
#include "app/pages/session/session_handle.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::session_handle_test {
namespace {

using testing::SessionWindow;

// Every handle is for the same peer, so the role alone decides where its aggregate is registered,
// and two handles of one role compete for the same entry.
std::unique_ptr<SessionHandle> handleOf(SessionWindow& w, SessionRole role) {
  return std::make_unique<SessionHandle>(*w.window, w.window->shell(), w.window->aliveToken(), "peer-1", role);
}

TEST(SessionHandleTest, EachKindOfPageRegistersItsAggregateWhereItsReadersLookAndTheCloseRemovesIt) {
  SessionWindow w;
  auto& registry = w.shell().registry;
  {
    auto remote = handleOf(w, SessionRole::remote);
    EXPECT_TRUE(FingerprintState::find(w.shell(), "peer-1"));  // before the session opens
    const auto ffi = remote->open();
    EXPECT_EQ(registry.find<ShellSession>("peer-1"), ffi);
    // Destroying the handle is the close. Both the aggregate and the fingerprint state have to go
    // with it at once, before the event loop runs.
    remote.reset();
    EXPECT_FALSE(registry.find<ShellSession>("peer-1"));
    EXPECT_FALSE(FingerprintState::find(w.shell(), "peer-1"));
  }
  // These roles register under a prefix and the peer's id, so they can coexist with a remote
  // session of the same peer, and they create no fingerprint state.
  const struct {
    SessionRole role;
    const char* tag;
  } cases[] = {{SessionRole::fileTransfer, "ft_peer-1"},
               {SessionRole::portForward, "pf_peer-1"},
               {SessionRole::terminal, "terminal_peer-1"}};
  for (const auto& c : cases) {
    auto handle = handleOf(w, c.role);
    const auto ffi = handle->open();
    EXPECT_EQ(registry.find<models::FFI>(c.tag), ffi) << c.tag;
    EXPECT_FALSE(FingerprintState::find(w.shell(), "peer-1")) << c.tag;
    handle.reset();
    EXPECT_FALSE(registry.find<models::FFI>(c.tag)) << c.tag;
  }
  // One remote session and three others make 4 closes. They reach the core later than the handles
  // go, hence the wait.
  EXPECT_TRUE(w.pumpUntil([&] { return w.callsOf("session_close").size() == 4; }));
}

TEST(SessionHandleTest, AClosingSessionLeavesTheEntryOfALaterSessionOfItsPeer) {
  SessionWindow w;
  auto earlier = handleOf(w, SessionRole::fileTransfer);
  earlier->open();
  auto later = handleOf(w, SessionRole::fileTransfer);
  const auto ffi = later->open();
  // The later session has already taken over the shared entry, so the earlier one may remove it
  // only if it still points to itself.
  earlier.reset();
  EXPECT_EQ(w.shell().registry.find<models::FFI>("ft_peer-1"), ffi);
}

TEST(SessionHandleTest, TheCloseWaitsForTheWorkBeforeItAndEndsTheCoresSessionAfter) {
  SessionWindow w;
  auto handle = handleOf(w, SessionRole::fileTransfer);
  handle->open();
  bool started = false;
  // Empty until the work ends, so work that never finished is told apart from work that finished
  // with 0 closes seen.
  std::optional<size_t> closesWhenDone;
  handle->closeAfter([&](models::FFI&) -> QCoro::Task<void> {
    started = true;
    // The pause gives a close that did not wait the time to reach the core and be counted on the
    // next line.
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    closesWhenDone = w.callsOf("session_close").size();
  });
  handle.reset();
  // The work begins inside the reset itself, without a turn of the event loop, and goes on after
  // the handle is gone.
  EXPECT_TRUE(started);
  ASSERT_TRUE(w.pumpUntil([&] { return w.callsOf("session_close").size() == 1; }));
  EXPECT_EQ(closesWhenDone, 0u);
}

}  // namespace
}  // namespace tarnwick::app::session_handle_test
