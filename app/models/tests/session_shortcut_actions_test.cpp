// The session's own shortcut handlers on the stand-in core: display switching, tabs with their
// wrap and their absence, the toolbar, show-my-cursor turning view-only on, keyboard modes
// under their rules, privacy mode on older and newer peers, and the virtual displays.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/peer_info.h"
#include "app/models/recording_model.h"
#include "app/models/session_shortcut_actions.h"
#include "app/models/shortcut_model.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Opens a session in a test window, registers the shortcut actions on its FFI, fires them by id
// and checks the recorded core calls or the model state. Peer info, permissions and privacy state
// are set directly by the tests, and the handlers read them when triggered, so a test can change
// the conditions between two triggers without registering again. switched and called clear the
// fixture's taken list, so each sees only the calls since the last check; after a plain callsOf a
// test clears the list itself.
struct Handlers : SessionWindow {
  std::shared_ptr<FFI> ffi;
  explicit Handlers(const std::string& peer = "peer-1") {
    ConnectionTypeState::init(shell(), peer);
    ffi = openSession(peer);
    ffi->id = peer;
    // Granted by default so that actions which need the keyboard can run; the keyboard test takes
    // it away again.
    ffi->ffiModel().permissions["keyboard"] = true;
  }
  PeerInfo& peer() { return *ffi->ffiModel().peerInfo; }
  // Fills the list with n default displays; a `current` of -1 means all of them are shown.
  void displays(int n, int current) {
    std::vector<Display> list(n);
    peer().displays.set(list);
    peer().currentDisplay = current;
  }
  // Triggers the action and lets its core calls complete.
  void trigger(const std::string& action) {
    // onTriggered only starts the action. A handler may make several core calls, one after
    // another's answer, so the loop below gives it 20 turns instead of one.
    ffi->shortcutModel().onTriggered(action);
    // Each turn waits until the core's thread has posted what it queued.
    for (int turn = 0; turn < 20; ++turn) {
      env.control().flush();
      host.clock().flush();
      QCoreApplication::processEvents();
    }
  }
  // One inner list for each switch call, holding the display indexes it asked for. Clearing taken
  // drops calls of other names too, so check those first.
  std::vector<std::vector<int>> switched() {
    std::vector<std::vector<int>> out;
    for (const auto& args : callsOf("session_switch_display")) out.push_back(args["value"].get<std::vector<int>>());
    taken.clear();
    return out;
  }
  bool called(const std::string& name) {
    const bool any = !callsOf(name).empty();
    taken.clear();
    return any;
  }
};

TEST(SessionShortcutActionsTest, DisplaySwitchingStepsWrapsAndStartsFromAllDisplays) {
  Handlers h;
  registerSessionShortcutActions(*h.ffi);
  h.displays(1, 0);
  h.trigger("switch_display_next");
  EXPECT_TRUE(h.switched().empty());  // one display: nothing

  // With all displays shown there is no current one to step from: next begins at the first, 0, and
  // prev at the last, 2.
  h.displays(3, -1);
  h.trigger("switch_display_next");
  EXPECT_EQ(h.switched(), (std::vector<std::vector<int>>{{0}}));
  // The state is set anew before each step, so the result does not depend on what the previous
  // switch left behind.
  h.displays(3, -1);
  h.trigger("switch_display_prev");
  EXPECT_EQ(h.switched(), (std::vector<std::vector<int>>{{2}}));
  h.displays(3, 0);
  // Going back from display 0 of 3 wraps to 2.
  h.trigger("switch_display_prev");
  EXPECT_EQ(h.switched(), (std::vector<std::vector<int>>{{2}}));

  // All displays: only on a peer of several UI sessions that does not show them all yet.
  h.displays(3, 1);
  h.trigger("switch_display_all");
  EXPECT_TRUE(h.switched().empty());
  h.peer().isSupportMultiUiSession = true;
  // All displays are asked for in one call with every index, not in one call for each.
  h.trigger("switch_display_all");
  EXPECT_EQ(h.switched(), (std::vector<std::vector<int>>{{0, 1, 2}}));

  // Privacy mode blocks the switch unless the peer allows it.
  h.displays(3, 0);
  // A non-empty implementation name in this state means privacy mode is on.
  PrivacyModeState::find(h.shell(), "peer-1")->set("privacy_mode_impl_virtual_display");
  h.trigger("switch_display_next");
  EXPECT_TRUE(h.switched().empty());
  // Only the platform changes here and privacy mode stays on, so the platform alone lifts the
  // block; the refused switch left display 0 current, and next gives 1.
  h.peer().platform = "Mac OS";
  h.trigger("switch_display_next");
  EXPECT_EQ(h.switched(), (std::vector<std::vector<int>>{{1}}));
}

TEST(SessionShortcutActionsTest, TabsWrapAndWithoutATabControllerThereAreNoTabHandlers) {
  {
    Handlers h;
    registerSessionShortcutActions(*h.ffi);
    // Registered without a tab controller or a toolbar, these ids get no handler at all, so a
    // trigger ends in a log line and not in a handler that does nothing.
    for (const char* id : {"switch_tab_next", "switch_tab_prev", "close_tab", "toggle_toolbar", "pin_toolbar"})
      EXPECT_FALSE(h.ffi->shortcutModel().hasHandler(id)) << id;
    h.trigger("close_tab");
    EXPECT_TRUE(h.logged("shortcut_triggered: no handler for close_tab"));
  }
  // The session belongs to the last of the three tabs, so its index, 2, can differ from the
  // selected one in the steps below.
  Handlers h("peer-3");
  auto& tabs = h.window->makeTabController(DesktopTabType::remoteScreen);
  for (const char* key : {"peer-1", "peer-2", "peer-3"}) {
    TabInfo tab;
    tab.key = tab.label = key;
    tabs.add(std::move(tab));
  }
  registerSessionShortcutActions(*h.ffi, {.tabController = &tabs});
  // Each added tab became the selected one, so the last is selected at the start.
  EXPECT_EQ(tabs.state().selected, 2);
  h.trigger("switch_tab_next");
  EXPECT_EQ(tabs.state().selected, 0);  // from the last tab to the first
  // The selected tab is now 0, and a step back from there would wrap to 2; ending on 1 shows that
  // the step counts from this session's own tab.
  h.trigger("switch_tab_prev");  // from this session's tab (the last) one back
  EXPECT_EQ(tabs.state().selected, 1);
  // Closes the tab of this session, although the selected one is peer-2's.
  h.trigger("close_tab");
  EXPECT_TRUE(h.pumpUntil([&] { return tabs.length() == 2; }));
  EXPECT_EQ(tabs.indexOf("peer-3"), -1);
  tabs.closeBy("peer-1");
  h.trigger("switch_tab_next");  // no tab of this session, and one tab: nothing
  EXPECT_EQ(tabs.state().selected, 0);
}

// Records what the toolbar shortcuts ask for; hiding names the session, pinning does not.
struct Toolbar : ToolbarShortcutTarget {
  std::vector<std::string> calls;
  void switchHide(const std::string& sessionId) override { calls.push_back("hide " + sessionId); }
  void switchPin() override { calls.push_back("pin"); }
};

TEST(SessionShortcutActionsTest, ToolbarChatAndRecordingReachTheirModels) {
  Handlers h;
  auto toolbar = std::make_shared<Toolbar>();
  int overlays = 0;
  // Stands in for the chat overlay by counting the requests to toggle it.
  h.ffi->chatModel().overlayToggler = [&] { ++overlays; };
  registerSessionShortcutActions(*h.ffi, {.toolbarState = toolbar});
  h.trigger("toggle_toolbar");
  h.trigger("pin_toolbar");
  EXPECT_EQ(toolbar->calls, (std::vector<std::string>{"hide " + h.ffi->sessionId(), "pin"}));
  h.trigger("toggle_recording");
  h.trigger("toggle_chat");
  // Recording was triggered before the chat, but its call is still there, since taken is cleared
  // only by a check.
  EXPECT_TRUE(h.called("session_record_screen"));
  EXPECT_EQ(overlays, 1);
  // Toggling the chat also points it at this session's peer, in client mode.
  EXPECT_EQ(h.ffi->chatModel().selectedKey, (MessageKey{"peer-1", ChatModel::clientModeID}));
  h.trigger("toggle_voice_call");
  EXPECT_TRUE(h.called("session_request_voice_call"));
  // Puts the model in the waiting state by hand; from there the same shortcut ends the call
  // instead of asking for another.
  h.ffi->chatModel().onVoiceCallWaiting();
  h.trigger("toggle_voice_call");
  EXPECT_TRUE(h.called("session_close_voice_call"));
  const bool before = h.ffi->stateGlobal().fullscreen.get();
  // Compared with the value before, so the test does not depend on how the window starts.
  h.trigger("toggle_fullscreen");
  EXPECT_NE(h.ffi->stateGlobal().fullscreen.get(), before);
}

TEST(SessionShortcutActionsTest, ShowingMyCursorTurnsViewOnlyOnAndTurningItOffLeavesViewOnly) {
  Handlers h;
  h.peer().version = "1.2.0";  // older peers have no view-only mode
  registerSessionShortcutActions(*h.ffi);
  h.trigger("toggle_show_my_cursor");
  // A single trigger turns on both flags; the cursor flag must be set by the time view-only is
  // seen.
  EXPECT_TRUE(h.pumpUntil([&] { return h.ffi->ffiModel().viewOnly; }));
  EXPECT_TRUE(h.ffi->ffiModel().showMyCursor);
  h.trigger("toggle_show_my_cursor");
  EXPECT_TRUE(h.pumpUntil([&] { return !h.ffi->ffiModel().showMyCursor; }));
  // Turning the cursor off does not undo the view-only mode it switched on; that takes its own
  // shortcut, next.
  EXPECT_TRUE(h.ffi->ffiModel().viewOnly);
  h.trigger("toggle_view_only");
  EXPECT_TRUE(h.pumpUntil([&] { return !h.ffi->ffiModel().viewOnly; }));
}

TEST(SessionShortcutActionsTest, KeyboardModesNeedThePermissionAndFollowWaylandAndTheInputSource) {
  Handlers h;
  registerSessionShortcutActions(*h.ffi);
  // Returns the modes sent since the last check, in order, and clears the list for the next one.
  auto modesSet = [&] {
    std::vector<std::string> out;
    for (const auto& a : h.callsOf("session_set_keyboard_mode")) out.push_back(a["value"]);
    h.taken.clear();
    return out;
  };
  h.ffi->ffiModel().permissions["keyboard"] = false;
  h.trigger("keyboard_mode_translate");
  EXPECT_TRUE(modesSet().empty());
  h.ffi->ffiModel().permissions["keyboard"] = true;
  h.trigger("keyboard_mode_translate");
  EXPECT_EQ(modesSet(), std::vector<std::string>{"translate"});
  h.ffi->stateGlobal().inputSource = "Input source 2";
  h.trigger("keyboard_mode_legacy");  // this input source uses "map" when the peer has it
  h.trigger("keyboard_mode_map");
  // Two triggers and one call: legacy is dropped, not turned into map, or "map" would be here
  // twice.
  EXPECT_EQ(modesSet(), std::vector<std::string>{"map"});
  // Back to the first input source, so that Wayland alone can be the reason legacy is refused.
  h.ffi->stateGlobal().inputSource = "Input source 1";
  h.peer().platformAdditions["is_wayland"] = true;
  h.trigger("keyboard_mode_legacy");
  EXPECT_TRUE(modesSet().empty());
}

TEST(SessionShortcutActionsTest, PrivacyModeFlipsTheToggleOnOlderPeersAndTheImplementationOnNewerOnes) {
  Handlers h;
  registerSessionShortcutActions(*h.ffi);
  h.trigger("privacy_mode_1");  // the peer does not offer privacy mode
  EXPECT_FALSE(h.called("session_toggle_option"));
  h.peer().features.privacyMode = true;
  // The peer lists no implementations, so the first shortcut flips the plain session option
  // instead of naming one.
  h.trigger("privacy_mode_1");
  EXPECT_EQ(h.callsOf("session_toggle_option").at(0)["value"], "privacy-mode");
  h.taken.clear();
  h.trigger("privacy_mode_2");  // an older peer knows no second implementation
  EXPECT_FALSE(h.called("session_toggle_privacy_mode"));

  // A list of pairs, key first and tip second. The number in the shortcut is the position in this
  // list, so privacy_mode_2 sends the key of the second pair, "impl_vd".
  h.peer().platformAdditions["supported_privacy_mode_impl"] =
      base::Json::parse(R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],["impl_vd","privacy_mode_impl_virtual_display_tip"]])");
  h.trigger("privacy_mode_2");
  auto toggles = h.callsOf("session_toggle_privacy_mode");
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_EQ(toggles[0]["implKey"], "impl_vd");
  EXPECT_EQ(toggles[0]["on"], true);
  h.taken.clear();
  // The state is set by hand to the same key, so the next trigger finds this implementation active
  // and sends it with `on` false.
  PrivacyModeState::find(h.shell(), "peer-1")->set("impl_vd");
  h.trigger("privacy_mode_2");  // the active one turns off
  toggles = h.callsOf("session_toggle_privacy_mode");
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_EQ(toggles[0]["on"], false);
  h.taken.clear();
  // Switching to another implementation away from the first display is refused with a message.
  h.displays(2, 1);
  // "impl_vd" is still the active one and display 1 is current, so asking for the first
  // implementation is a change away from display 0. No call goes out, and the one open dialog is
  // the message.
  h.trigger("privacy_mode_1");
  EXPECT_FALSE(h.called("session_toggle_privacy_mode"));
  EXPECT_EQ(h.ffi->dialogManager().openTags().size(), 1u);
}

TEST(SessionShortcutActionsTest, VirtualDisplaysArePluggedOutOnlyWhereTheMenuIsAndPrivacyIsOff) {
  Handlers h;
  bool menu = false;
  // The predicate is asked at each trigger, so flipping `menu` later takes effect without
  // registering again.
  registerSessionShortcutActions(*h.ffi, {.showVirtualDisplayMenu = [&](FFI&) { return menu; }});
  h.trigger("plug_out_all_virtual_displays");
  EXPECT_FALSE(h.called("session_toggle_virtual_display"));
  menu = true;
  // The menu is there now, so only privacy mode can hold the action back.
  PrivacyModeState::find(h.shell(), "peer-1")->set("privacy_mode_impl_mag");
  h.trigger("plug_out_all_virtual_displays");
  EXPECT_FALSE(h.called("session_toggle_virtual_display"));
  PrivacyModeState::find(h.shell(), "peer-1")->set("");
  // Privacy mode is off again; for this driver the action also needs a virtual display on the
  // peer, and none is reported.
  h.peer().platformAdditions["idd_impl"] = "amyuni_idd";
  h.trigger("plug_out_all_virtual_displays");  // Amyuni without a virtual display
  EXPECT_FALSE(h.called("session_toggle_virtual_display"));
  h.peer().platformAdditions.erase("idd_impl");
  h.trigger("plug_out_all_virtual_displays");
  const auto calls = h.callsOf("session_toggle_virtual_display");
  ASSERT_EQ(calls.size(), 1u);
  // Index -1 covers all virtual displays in one call, and `on` false takes them out.
  EXPECT_EQ(calls[0]["index"], -1);
  EXPECT_EQ(calls[0]["on"], false);
}

}  // namespace
}  // namespace tarnwick::app::models
