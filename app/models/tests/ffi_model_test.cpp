// The event table: each row's effect, the msgbox filter, the clipboard-transfer states, rows
// that depend on the window's kind, bad members and unknown names.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/recording_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

struct Dispatch : SessionWindow {
  std::shared_ptr<FFI> ffi;
  explicit Dispatch(DesktopType type = DesktopType::remote) : SessionWindow(type) {
    ffi = openSession("peer-1");
    ConnectionTypeState::init(shell(), "peer-1");
  }
  void run(const std::string& json) {
    QCoro::waitFor(ffi->ffiModel().dispatch(base::Json::parse(json), ffi->sessionId(), "peer-1"));
  }
  FfiModel& model() { return ffi->ffiModel(); }
  size_t dialogs() { return ffi->dialogManager().openTags().size(); }
};

TEST(FfiModelTest, TheMsgboxFilterTakesTheBoxAndStopsTheReconnectTimers) {
  Dispatch d;
  int filtered = 0;
  // The comma counts every box offered to the filter and then returns whether it is an error; true
  // means the filter has taken the box and no dialog opens.
  d.model().msgboxFilter = [&](const SessionEvent& e) { return ++filtered, e.value("type", "") == "error"; };
  // Arms both timers by hand so that their removal can be seen. The clock is not moved, so they
  // cannot simply have run out.
  d.model().retryTimer = d.shell().timers().singleShot(std::chrono::seconds(5), [] {});
  d.model().restartTimer = d.shell().timers().singleShot(std::chrono::seconds(5), [] {});
  d.run(R"({"name":"msgbox","type":"error","title":"Connection Error","text":"Reset","link":""})");
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(d.dialogs(), 0u);
  EXPECT_FALSE(d.model().retryTimer);
  EXPECT_FALSE(d.model().restartTimer);
  // The filter is asked again but returns false, so this box opens as usual.
  d.run(R"({"name":"msgbox","type":"info","title":"Prompt","text":"Hello","link":""})");
  EXPECT_EQ(filtered, 2);
  EXPECT_EQ(d.dialogs(), 1u);
}

// The rows run on one model, each from the state the last one left. After "cancelling" at 40,
// "failed" at 50 changes nothing; only "cancelled" ends it, and then "copying" is accepted again.
TEST(FfiModelTest, TheClipboardTransferStateKeepsCancellingUntilCancelled) {
  Dispatch d;
  struct Row {
    const char* event;
    const char* state;
    int percent;
  };
  const Row rows[] = {
      {R"({"name":"tarnwick_file_clipboard","state":"cancelling","percent":"40"})", "cancelling", 40},
      {R"({"name":"tarnwick_file_clipboard","state":"failed","percent":"50"})", "cancelling", 40},
      {R"({"name":"tarnwick_file_clipboard","state":"cancelled","percent":"x"})", "cancelled", -1},
      {R"({"name":"tarnwick_file_clipboard","state":"copying","percent":"7"})", "copying", 7},
      {R"({"name":"tarnwick_file_clipboard"})", "", -1},
  };
  for (const auto& row : rows) {
    d.run(row.event);
    EXPECT_EQ(d.model().fileClipboardState.get(), row.state) << row.event;
    EXPECT_EQ(d.model().fileClipboardPercent.get(), row.percent) << row.event;
  }
}

TEST(FfiModelTest, ConnectionReadyResetsTheTransferAndStoresTheConnectionType) {
  Dispatch d;
  // Leaves a transfer under way at 7 percent, so that the reset by the next event shows.
  d.run(R"({"name":"tarnwick_file_clipboard","state":"copying","percent":"7"})");
  d.run(R"({"name":"connection_ready","secure":"true","direct":"false","stream_type":"TCP"})");
  EXPECT_EQ(d.model().fileClipboardState.get(), "");
  EXPECT_EQ(d.model().fileClipboardPercent.get(), -1);
  auto type = ConnectionTypeState::find(d.shell(), "peer-1");
  // The shared state holds words and the cached data holds booleans: secure "true" becomes
  // "secure" and true, direct "false" becomes "_relay" and false.
  EXPECT_EQ(type->secure.get(), "secure");
  EXPECT_EQ(type->direct.get(), "_relay");
  EXPECT_EQ(type->streamType.get(), "TCP");
  EXPECT_TRUE(type->isValid());
  EXPECT_TRUE(d.model().cachedPeerData.secure);
  EXPECT_FALSE(d.model().cachedPeerData.direct);
}

// The recording event counts only in the remote and camera windows; in the other two kinds tried
// here the flag stays off.
TEST(FfiModelTest, RowsThatDependOnTheWindowKind) {
  for (auto [type, recorded] : {std::pair{DesktopType::remote, true}, std::pair{DesktopType::viewCamera, true},
                                std::pair{DesktopType::main, false}, std::pair{DesktopType::fileTransfer, false}}) {
    Dispatch d(type);
    d.run(R"({"name":"record_status","start":"true"})");
    EXPECT_EQ(d.ffi->recordingModel().start, recorded) << enumName(type);
  }
}

TEST(FfiModelTest, UnknownNamesAreLoggedRecognisedOnesAreNot) {
  Dispatch d;
  d.run(R"({"name":"selected_files"})");
  d.run(R"({"name":"send_emptry_dirs"})");
  EXPECT_FALSE(d.logged("Event is not handled in the fixed branch"));
  d.run(R"({"name":"no_such_event"})");
  EXPECT_TRUE(d.logged("Event is not handled in the fixed branch: no_such_event"));
}

// A failing event is logged and goes no further, so the good fingerprint after the bad ones is
// still stored.
TEST(FfiModelTest, ABadMemberEndsOnlyItsOwnEvent) {
  Dispatch d;
  d.run(R"({"name":"clipboard"})");
  d.run(R"({"name":"chat_server_mode","id":"seven","text":"hi"})");
  d.run(R"({"name":"shortcut_triggered","action":7})");
  d.run(R"({"name":"fingerprint","fingerprint":"ab:cd"})");
  EXPECT_EQ(FingerprintState::find(d.shell(), "peer-1")->get(), "ab:cd");
  // Takes away the holder that the fingerprint row writes to, so a well-formed event fails as
  // well.
  removeSharedStates(d.shell(), "peer-1");
  d.run(R"({"name":"fingerprint","fingerprint":"ef"})");
  int failures = 0;
  // Adds one for each matching log line. The shortcut event with a number for its action is not
  // among the three, so it passes without a failure.
  for (const auto& l : d.lines) failures += l.find("Failed to handle the session event") != std::string::npos;
  EXPECT_EQ(failures, 3);  // clipboard, chat_server_mode and the fingerprint without its holder
  d.run(R"({"name":"update_block_input_state","input_state":"on"})");  // holders gone: nothing, no failure
}

// An event that arrives before the listener is set is dropped and not kept for later: only
// sequence 2 is seen.
TEST(FfiModelTest, RecoveryEventsReachTheListenerOnlyOnceItIsSet) {
  Dispatch d;
  d.run(R"({"name":"tarnwick_recovery","sequence":"1","status":"ok"})");
  EXPECT_TRUE(d.lines.empty() || !d.logged("tarnwick_recovery"));
  std::vector<std::string> seen;
  d.model().recoveryListener = [&](const SessionEvent& e) { seen.push_back(e.value("sequence", "")); };
  d.run(R"({"name":"tarnwick_recovery","sequence":"2","status":"ok"})");
  EXPECT_EQ(seen, std::vector<std::string>{"2"});
}

TEST(FfiModelTest, PermissionsStatusAndTextureRenderRows) {
  Dispatch d;
  // One event reaches three places: the model's own permissions, the shared keyboard state and the
  // cached peer data.
  d.run(R"({"name":"permission","keyboard":"false","clipboard":"true"})");
  EXPECT_FALSE(d.model().keyboard());
  EXPECT_FALSE(KeyboardEnabledState::find(d.shell(), "peer-1")->get());
  EXPECT_EQ(d.model().cachedPeerData.permissions.at("clipboard"), true);
  d.run(R"({"name":"update_block_input_state","input_state":"on"})");
  EXPECT_TRUE(BlockInputState::find(d.shell(), "peer-1")->get());
  // Ends the wait for the first image, so that the texture-render row can be seen to start it
  // again.
  d.model().waitingForFirstImage.set(false);
  d.run(R"({"name":"use_texture_render","v":"Y"})");
  EXPECT_TRUE(d.model().waitingForFirstImage.get());
  EXPECT_TRUE(d.model().renderSwitchWait);
}

TEST(FfiModelTest, TheLastInstalledHandlerTakesTheWindowsUnclaimedEvents) {
  Dispatch d;
  // A second session on the same window; its listener is installed after the first one's, and that
  // order decides who gets the event.
  auto second = FFI::create(*d.window);
  d.model().updateEventListener(d.ffi->sessionId(), "peer-1");
  second->ffiModel().updateEventListener(second->sessionId(), "");
  d.standin().emitEvent("", R"({"name":"tarnwick_file_clipboard","state":"copying","percent":"3"})");
  ASSERT_TRUE(d.pumpUntil([&] { return second->ffiModel().fileClipboardState.get() == "copying"; }));
  // Checked after the second handler has the event, so an empty state here means that the first
  // was passed over and not merely that nothing has arrived yet.
  EXPECT_EQ(d.model().fileClipboardState.get(), "");
}

}  // namespace
}  // namespace tarnwick::app::models
