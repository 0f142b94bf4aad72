// A file-transfer session whose window closes while its panes are still reading their first
// folders: the session's aggregate outlives the window (its owner still holds it), and what
// the panes do after each wait must leave the gone window's timers, dialogs and core alone.
#include <gtest/gtest.h>

#include <memory>

#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

TEST(FileModelLifetimeTest, PanesThatResumeAfterTheirWindowClosedStopWithoutTouchingIt) {
  SessionWindow w;
  w.standin().setPeerDescription(R"({"version":"1.4.0","platform":"Windows"})");
  auto ffi = FFI::create(*w.window, std::string(testing::kSessionId));
  StartOptions options;
  options.isFileTransfer = true;
  ffi->connType = ConnType::fileTransfer;
  // The window closes as soon as the local pane has its first answers, in the middle of its
  // first read; the pane goes on from there.
  bool closed = false;
  ffi->fileModel().localController().addListener([&] {
    if (closed) return;
    closed = true;
    w.close();
  });
  ffi->start("peer-1", options);
  ASSERT_TRUE(w.pumpUntil([&] { return closed; }));
  const auto readsBefore = w.callsOf("session_read_remote_dir").size() + w.callsOf("session_read_local_dir_sync").size();
  // Whatever was under way comes back now, and the virtual clock runs past every timeout.
  for (int i = 0; i < 40; ++i) {
    w.pumpUntil([] { return true; });
    w.advance(std::chrono::milliseconds(1000));
  }
  EXPECT_TRUE(ffi->fileModel().localController().directory.path.empty());
  EXPECT_TRUE(ffi->fileModel().remoteController().directory.path.empty());
  // No pane read on after its window went.
  EXPECT_EQ(w.callsOf("session_read_remote_dir").size() + w.callsOf("session_read_local_dir_sync").size(), readsBefore);
  ffi.reset();
}

}  // namespace
}  // namespace tarnwick::app::models
