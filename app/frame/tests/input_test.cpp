// The input model's keys, pointer messages, wheel, trackpad and fling, and relative mouse mode,
// read back from the stand-in core's call record on the virtual clock.
#include <gtest/gtest.h>

#include <QTest>

#include "app/shell/shared_state.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/relative_mouse_model.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"
#include "app/frame/remote_input.h"
#include "app/pages/session/tests/remote_window_fixture.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Each test builds one of these on its stack, so no session state carries over from test to test.
// The keyboard hook set in the constructor captures this, so a fixture must stay where it was
// built.
struct Input : SessionWindow {
  std::shared_ptr<FFI> ffi;
  KeyboardState keyboard;
  Input() {
    ffi = openSession("peer-1");
    ffi->id = "peer-1";
    ffi->canvasModel().id = "peer-1";
    // Keys go out with this source. With "Input source 1" the same presses send nothing, as the
    // camera and view-only test checks.
    ffi->stateGlobal().inputSource = "Input source 2";
    ffi->ffiModel().rect = Rect{0, 0, 1920, 1080};
    ffi->ffiModel().peerInfo->platform = "Windows";
    ffi->ffiModel().peerInfo->version = "1.4.6";
    // The canvas has the size of the peer's rect, so a point in the view and a point on the peer
    // have equal numbers: a press at (100, 50) is expected as x "100", y "50".
    ffi->canvasModel().size = QSizeF(1920, 1080);
    // The hook returns the fixture's keyboard as it is at the moment of asking, so a test changes
    // locks or held keys just by writing to it between events.
    input().keyboardState = [this] { return keyboard; };
    pumpUntil([] { return true; });
    callsOf("");  // forget the set-up's calls
    // Calls pile up from here on: after three keys and one more, callsOf returns four entries, not
    // one. Counts and indexes in the tests therefore run from the end of this constructor.
    taken.clear();
  }
  InputModel& input() { return ffi->inputModel(); }
  // The arguments of a call, after the stand-in received `count` of them.
  std::vector<nlohmann::json> waitFor(const std::string& call, size_t count) {
    std::vector<nlohmann::json> got;
    // Each check of the condition stores its result, so the caller gets the last list read even
    // when the wait ends without enough calls. That is why tests assert the size before they
    // index.
    pumpUntil([&] { return (got = callsOf(call)).size() >= count; });
    return got;
  }
  // The messages come back as raw text and are compared character by character, so key order and
  // the spaces after colons matter in the expected strings.
  std::vector<std::string> mice(size_t count) {
    std::vector<std::string> out;
    for (const auto& a : waitFor("session_send_mouse", count)) out.push_back(a["msg"].get<std::string>());
    return out;
  }
  // Every call made so far has reached the stand-in.
  void settle() {
    // Tests that expect silence have no count to wait for, so they pump a fixed number of rounds
    // and then look at what arrived.
    for (int i = 0; i < 5; ++i) pumpUntil([] { return true; });
  }
  // Without ch the event carries no character, and the message then has an empty "character"
  // rather than lacking the field.
  void key(KeyKind kind, uint32_t usage, LogicalKey logical = LogicalKey::other, std::optional<std::string> ch = {}) {
    input().handleKeyEvent(KeyEvent{kind, usage, logical, std::move(ch), {}});
  }
  // The local position counts from the view's own corner and the other one from 28 px higher. The
  // buttons are a bit mask: 1 is left, 2 is right, 3 is both held together.
  PointerEvent mouse(double x, double y, int buttons = 0) {
    PointerEvent e;
    e.position = {x, y + 28};  // below the tab bar
    e.localPosition = {x, y};
    e.buttons = buttons;
    return e;
  }
};

// ---- Keys.

TEST(InputTest, KeysGoOutWithTheirUsageAndLocksAndModifiersFollowThem) {
  Input t;
  t.keyboard.capsLock = t.keyboard.scrollLock = true;
  t.key(KeyKind::down, 0x70004, LogicalKey::other, "a");
  t.key(KeyKind::repeat, 0x70004, LogicalKey::other, "a");
  t.key(KeyKind::up, 0x70004);
  t.key(KeyKind::down, 0xC00E9);  // another usage page loses its page
  const auto sent = t.waitFor("session_handle_ui_key_event", 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["character"], "a");
  // Only the low 16 bits of the usage are sent: 0x70004 becomes 4, and 0xC00E9 below becomes 0xE9.
  EXPECT_EQ(sent[0]["usbHid"], 4);
  // With Caps Lock and Scroll Lock on, the mask is 10, that is 2 + 8.
  EXPECT_EQ(sent[0]["lockModes"], 10);
  EXPECT_EQ(sent[1]["downOrUp"], true);  // a repeat is a down again
  EXPECT_EQ(sent[2]["downOrUp"], false);
  EXPECT_EQ(sent[2]["character"], "");
  EXPECT_EQ(sent[3]["usbHid"], 0xE9);
  EXPECT_FALSE(t.input().shift);
}

TEST(InputTest, EachModifierKeyHasItsSlotAndEitherReleaseClearsTheFlag) {
  Input t;
  t.key(KeyKind::down, 0x700E1, LogicalKey::shiftLeft);
  t.key(KeyKind::down, 0x700E5, LogicalKey::shiftRight);
  t.key(KeyKind::up, 0x700E1, LogicalKey::shiftLeft);
  // One flag serves both Shift keys, so letting go of the left clears it although the right is
  // still down. The slots below are kept per side and still show the right one as pressed.
  EXPECT_FALSE(t.input().shift);
  EXPECT_FALSE(t.input().toReleaseKeys.events[ToReleaseKeys::shiftLeft]);
  EXPECT_TRUE(t.input().toReleaseKeys.events[ToReleaseKeys::shiftRight]);
  t.key(KeyKind::down, 0x700E6, LogicalKey::altRight);
  EXPECT_TRUE(t.input().alt);
  t.key(KeyKind::up, 0x700E6, LogicalKey::altRight);
  EXPECT_FALSE(t.input().alt);
  EXPECT_FALSE(t.input().toReleaseKeys.events[ToReleaseKeys::altRight]);
  t.key(KeyKind::down, 0x700E3, LogicalKey::metaLeft);  // the Windows keys never leave the view
  EXPECT_FALSE(t.input().command);
  // Six events were made, and the five for Shift and Alt arrive. The sixth, the Meta press, is
  // missing.
  EXPECT_EQ(t.waitFor("session_handle_ui_key_event", 5).size(), 5u);
}

TEST(InputTest, CameraViewsViewOnlySessionsAndOtherInputSourcesSendNoKeys) {
  for (int c = 0; c < 3; ++c) {
    // A fresh session per case keeps one blocking condition from hiding another; the case number
    // is printed on a failure.
    Input t;
    if (c == 0) t.ffi->connType = ConnType::viewCamera;
    if (c == 1) t.ffi->ffiModel().viewOnly = true;
    if (c == 2) t.ffi->stateGlobal().inputSource = "Input source 1";
    // A modifier is pressed as well as a letter, to show that a blocked key leaves the ctrl flag
    // untouched and not just the wire silent.
    t.key(KeyKind::down, 0x700E0, LogicalKey::controlLeft);
    t.key(KeyKind::down, 0x70004, LogicalKey::other, "a");
    t.settle();
    EXPECT_TRUE(t.callsOf("session_handle_ui_key_event").empty()) << c;
    EXPECT_FALSE(t.input().ctrl) << c;
  }
}

TEST(InputTest, KeysGoOutOneAtATimeAndARecoveryPauseDropsThoseStillWaiting) {
  Input t;
  // Typed before the core took the first: the others wait behind it, in order.
  t.key(KeyKind::down, 0x70004, LogicalKey::other, "a");
  t.key(KeyKind::up, 0x70004);
  t.key(KeyKind::down, 0x70005, LogicalKey::other, "b");
  // Three keys were typed, but the first is already with the core and no longer counts as waiting,
  // which leaves two.
  EXPECT_EQ(t.input().keyDispatch.pendingForTesting(), 2u);
  const auto sent = t.waitFor("session_handle_ui_key_event", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["usbHid"], 4);
  EXPECT_EQ(sent[1]["downOrUp"], false);
  EXPECT_EQ(sent[2]["usbHid"], 5);

  // A pause while keys wait: only the one the core was taking arrives.
  ASSERT_TRUE(t.pumpUntil([&] { return !t.input().keyDispatch.busyForTesting(); }));
  // The queue is idle at this point, so "c" goes to the core at once while "d" and "e" wait behind
  // it. Had the queue still been busy, "c" would have waited too and been dropped by the pause.
  t.key(KeyKind::down, 0x70006, LogicalKey::other, "c");
  t.key(KeyKind::down, 0x70007, LogicalKey::other, "d");
  t.key(KeyKind::down, 0x70008, LogicalKey::other, "e");
  // Pausing empties the waiting list at once but cannot call back the key the core is already
  // taking.
  t.input().setRecoveryPaused(true);
  EXPECT_EQ(t.input().keyDispatch.pendingForTesting(), 0u);
  t.key(KeyKind::down, 0x70009, LogicalKey::other, "f");  // paused: not even queued
  t.settle();
  auto after = t.callsOf("session_handle_ui_key_event");
  // The list still holds the three keys from the first half, so 3 + 1 makes four, and index 3 is
  // "c" with usage 6.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["usbHid"], 6);

  // Resumed, keys flow again.
  t.input().setRecoveryPaused(false);
  t.key(KeyKind::down, 0x7000A, LogicalKey::other, "g");
  after = t.waitFor("session_handle_ui_key_event", 5);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4]["usbHid"], 10);
}

TEST(InputTest, LocalBindingsNeedModifiersOfThisPlatformAndNoAltGr) {
  Input t;
  // Two bindings share key "c" with the same modifiers in a different order. Modifier order does
  // not count, so both fit and the earlier in the list wins.
  base::Json config = base::Json::parse(R"({"enabled": true, "pass_through": false, "bindings": [
      {"action": "no_mods", "key": "a", "mods": []},
      {"action": "with_ctrl", "key": "b", "mods": ["ctrl"]},
      {"action": "first", "key": "c", "mods": ["alt", "primary"]},
      {"action": "second", "key": "c", "mods": ["primary", "alt"]}]})");
  // The hook reads config by reference each time it is called, so the change to pass_through
  // further down applies to the next match without setting the hook again.
  t.input().shortcutConfig = [&] { return config; };
  // No modifier is held and the binding asks for none, yet there is no match: a binding with an
  // empty list never fires.
  EXPECT_EQ(t.input()._matchUiShortcut(0x70004, false, false, false, false), std::nullopt);
  EXPECT_EQ(t.input()._matchUiShortcut(0x70005, false, false, true, false), std::nullopt);  // "ctrl" never fires here
  EXPECT_EQ(t.input()._matchUiShortcut(0x70006, true, false, true, false), "first");
  config["pass_through"] = true;
  // The very call that gave "first" now gives nothing, because pass_through switches the bindings
  // off even while enabled stays true.
  EXPECT_EQ(t.input()._matchUiShortcut(0x70006, true, false, true, false), std::nullopt);
}

// A dispatcher that fires "toggle_view_only" for its key and hands back the held modifiers once.
struct FakeShortcuts : LocalShortcutHooks {
  uint32_t firingKey = 0x70010;
  // Failed matches are kept as nullopt, so a test can tell a key that matched nothing from a key
  // that was never offered.
  std::vector<std::optional<std::string>> matches;
  bool fired = false, resumed = false;
  std::vector<uint32_t> queue;
  // The result is false even when an action matched. The fake just records the match and notes in
  // fired that resumeModifiersAfterViewOnly may now do its work.
  bool tryDispatch(const KeyEvent& e, bool, const Match& match) override {
    if (match && e.kind == KeyKind::down) {
      matches.push_back(match());
      if (matches.back()) fired = true;
    }
    return false;
  }
  std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& e, const std::set<uint32_t>&) override {
    // Releases and the modifier keys themselves (usages 0xE0 to 0xE7) get nothing and leave the
    // queue as it is, so the modifiers wait for the next ordinary key.
    if (e.kind == KeyKind::up || (e.physicalKey >= 0x700E0 && e.physicalKey <= 0x700E7)) return {};
    // The exchange hands out the queue and empties it in one step, so a second key does not press
    // the modifiers again.
    return std::exchange(queue, {});
  }
  bool resumeModifiersAfterViewOnly(uint32_t key, const std::set<uint32_t>& held) override {
    // This succeeds once, and only after a shortcut fired; later keys find resumed set and add
    // nothing.
    if (!fired || resumed) return false;
    resumed = true;
    // The set is walked in ascending order, which fixes the order of the restored presses: 0x700E0
    // before 0x700E2. The key now being handled is left out, as it is about to be sent anyway.
    for (uint32_t k : held)
      if (k != key && k >= 0x700E0 && k <= 0x700E7) queue.push_back(k);
    return true;
  }
  void clear() override {}
};

TEST(InputTest, AfterAShortcutInViewOnlyTheHeldModifiersArePressedAgainBeforeTheNextKey) {
  Input t;
  auto shortcuts = std::make_shared<FakeShortcuts>();
  // The test keeps its own pointer to the hooks so that it can read the recorded matches
  // afterwards.
  t.input().localShortcuts = shortcuts;
  t.input().shortcutConfig = [] {
    return base::Json::parse(R"({"enabled": true, "bindings": [{"action": "toggle_view_only", "key": "m", "mods": ["primary", "alt"]}]})");
  };
  t.ffi->ffiModel().viewOnly = true;
  t.keyboard.held = {0x700E0, 0x700E2};
  t.keyboard.altGraphHeld = true;
  t.key(KeyKind::down, 0x70010, LogicalKey::other, "m");
  EXPECT_EQ(shortcuts->matches.back(), std::nullopt);  // AltGr held: nothing fires
  t.keyboard.altGraphHeld = false;
  t.key(KeyKind::down, 0x70010, LogicalKey::other, "m");
  EXPECT_EQ(shortcuts->matches.back(), "toggle_view_only");
  t.settle();
  EXPECT_TRUE(t.callsOf("session_handle_ui_key_event").empty());
  // The fake only reports the action and changes no setting, so the test itself ends view-only
  // here.
  t.ffi->ffiModel().viewOnly = false;
  t.key(KeyKind::down, 0x70004, LogicalKey::other, "a");
  // One typed letter is expected to yield three messages: the two held modifiers, then "a" with
  // usage 4.
  const auto sent = t.waitFor("session_handle_ui_key_event", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["usbHid"], 0xE0);
  EXPECT_EQ(sent[1]["usbHid"], 0xE2);
  EXPECT_EQ(sent[2]["usbHid"], 4);
  // The restored presses also set the model's own flags, not just the peer's state.
  EXPECT_TRUE(t.input().ctrl);
  EXPECT_TRUE(t.input().alt);
}

// ---- Pointer.

TEST(InputTest, APressRightAfterEnteringMovesFirstAndNamesItsButton) {
  Input t;
  t.input().enterOrLeave(true);
  // No hover came before this press, so the model sends a plain move to (100, 50) first. The press
  // itself carries x and y as "0" and relies on that move for its place.
  t.input().onPointDownImage(t.mouse(100, 50, 1));
  t.input().onPointUpImage(t.mouse(100, 50, 0));
  t.input().onPointMoveImage(t.mouse(100, 50, 3));  // two buttons at once have no name
  const auto sent = t.mice(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], R"({"buttons":"","type":"","x":"100","y":"50"})");
  EXPECT_EQ(sent[1], R"({"buttons":"left","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(sent[2], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
  EXPECT_EQ(sent[3], R"({"buttons":"","type":"down","x":"0","y":"0"})");
  // The nameless press is not remembered as sent, so no release is owed for it.
  EXPECT_EQ(t.input().sentDownButtons, 0);
}

TEST(InputTest, TheDragsSecondButtonIsAPressOfItsOwn) {
  Input t;
  t.input().enterOrLeave(true);
  t.input().onPointHoverImage(t.mouse(10, 10));
  t.input().onPointDownImage(t.mouse(10, 10, 1));
  // The button comes from the change in the mask, not its value: 1 to 3 adds bit 2, a right press,
  // and 3 to 2 then drops bit 1, a left release. The two pixels of movement add no message in
  // between.
  t.input().onPointMoveImage(t.mouse(12, 10, 3));
  t.input().onPointMoveImage(t.mouse(12, 10, 2));
  const auto sent = t.mice(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], R"({"buttons":"right","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(sent[3], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
}

TEST(InputTest, WhileThePeerMovesOnlyTheReleaseOfASentPressGoesOut) {
  Input t;
  t.input().enterOrLeave(true);
  t.input().onPointHoverImage(t.mouse(10, 10));
  t.input().onPointDownImage(t.mouse(10, 10, 1));
  // Waiting for the hover and the press here makes sure that they are out before the peer starts
  // moving.
  t.mice(2);
  t.ffi->cursorModel().updateCursorPosition(base::Json{{"x", "1"}, {"y", "1"}}, "peer-1");
  t.advance(std::chrono::seconds(3));  // past the connection's first 2 s
  t.ffi->cursorModel().updateCursorPosition(base::Json{{"x", "1"}, {"y", "1"}}, "peer-1");
  // This drag sends nothing while the peer has control. The release after it does go out, since
  // otherwise the left button would stay down on the peer.
  t.input().onPointMoveImage(t.mouse(20, 10, 1));
  t.input().onPointUpImage(t.mouse(20, 10, 0));
  EXPECT_EQ(t.mice(3).back(), R"({"buttons":"left","type":"up","x":"0","y":"0"})");
  t.advance(std::chrono::seconds(1));  // protection over, control not yet taken back
  // Each hover is measured against the one before it, per axis. The second moves 12 px on both
  // axes, about 17 px diagonally, and still does not count; the third moves 13 px on one axis and
  // does.
  t.input().onPointHoverImage(t.mouse(32, 10));   // 12 px: still the peer's
  t.input().onPointHoverImage(t.mouse(44, 22));   // 12 px again
  t.input().onPointHoverImage(t.mouse(57, 22));   // 13 px: taken back
  const auto sent = t.mice(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], R"({"buttons":"","type":"","x":"57","y":"22"})");
}

TEST(InputTest, TheWheelSendsOneStepOnTheDominantAxisOpposite) {
  Input t;
  // Equal deltas go to the vertical axis, and 0.5 rounds down to a step of 0 that is still sent.
  // In the Mac rows the step follows the time since the previous event: 30 ms gives 3, 50 ms gives
  // 2, 100 ms gives 1. The last row is also 30 ms apart, but its delta of 10 is too small to be
  // sped up.
  struct Row {
    double dx, dy;
    std::chrono::microseconds at;
    const char* platform;
    const char* sent;
  } rows[] = {
      {0, 3, std::chrono::microseconds(1000000), "Windows", R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {-5, 2, std::chrono::microseconds(2000000), "Windows", R"({"type": "wheel", "x": "1", "y": "0"})"},
      {2, 2, std::chrono::microseconds(3000000), "Windows", R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {0, 0.5, std::chrono::microseconds(4000000), "Windows", R"({"type": "wheel", "x": "0", "y": "0"})"},
      {0, 120, std::chrono::microseconds(5000000), "Mac OS", R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {0, 120, std::chrono::microseconds(5030000), "Mac OS", R"({"type": "wheel", "x": "0", "y": "-3"})"},
      {0, 120, std::chrono::microseconds(5080000), "Mac OS", R"({"type": "wheel", "x": "0", "y": "-2"})"},
      {0, 120, std::chrono::microseconds(5180000), "Mac OS", R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {0, 10, std::chrono::microseconds(5210000), "Mac OS", R"({"type": "wheel", "x": "0", "y": "-1"})"},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    // The platform is changed within a single session because the step depends on the previous
    // event's time, which a new session would not have.
    t.ffi->ffiModel().peerInfo->platform = row.platform;
    PointerEvent e;
    e.scrollDelta = {row.dx, row.dy};
    e.timestamp = row.at;
    t.input().onPointerSignalImage(e);
    expected.push_back(row.sent);
  }
  EXPECT_EQ(t.mice(expected.size()), expected);
}

TEST(InputTest, TrackpadPansZoomsAndFlings) {
  Input t;
  const auto update = [&](double dx, double dy, double scale = 1.0) {
    PointerEvent e;
    e.panDelta = {dx, dy};
    e.scale = scale;
    t.input().onPointerPanZoomUpdate(e);
  };
  t.input().onPointerPanZoomStart(PointerEvent{});
  update(3.0, 0.5);
  // A delta of 0.15 is less than a whole pixel but is still sent as a step of 1, whereas the 0.05
  // in the next update is dropped.
  update(0.15, 0.05);
  update(0.05, 0.05);  // nothing
  update(0, 0, 1.0005);  // no zoom step: pans (nothing to pan)
  t.input().onPointerPanZoomStart(PointerEvent{});
  // The zoom is sent in thousandths of change: 1.01 less 1.0 gives 10, while 1.0005 above was only
  // half a thousandth and gave no step.
  update(0, 0, 1.01);  // zoom 10 and no pan
  EXPECT_EQ(t.mice(2), (std::vector<std::string>{R"({"type": "trackpad", "x": "3", "y": "0"})",
                                                 R"({"type": "trackpad", "x": "1", "y": "0"})"}));
  const auto scale = t.waitFor("session_send_pointer", 1);
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_EQ(scale[0]["msg"], R"({"k":"touch","v":{"t":"scale","v":10}})");

  t.input().onPointerPanZoomStart(PointerEvent{});
  update(100, 0);
  // Ending a gesture after a pan of 100 starts the fling. Each 30 ms step keeps 0.97 of the last
  // one and sends the whole part: 97, then 94.09 as 94, then 91.27 as 91.
  t.input().onPointerPanZoomEnd(PointerEvent{});
  EXPECT_TRUE(t.input().flingRunning);
  for (int i = 0; i < 3; ++i) t.advance(std::chrono::milliseconds(30));
  const auto sent = t.mice(6);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[3], R"({"type": "trackpad", "x": "97", "y": "0"})");
  EXPECT_EQ(sent[4], R"({"type": "trackpad", "x": "94", "y": "0"})");
  EXPECT_EQ(sent[5], R"({"type": "trackpad", "x": "91", "y": "0"})");
  // A new gesture's end ends the running fling at once, without a wait.
  t.input().onPointerPanZoomEnd(PointerEvent{});
  EXPECT_FALSE(t.input().flingRunning);
  EXPECT_FALSE(t.input().flingTimer);
  t.advance(std::chrono::milliseconds(300));
  t.settle();
  // Still six messages after another 300 ms: two small pans, the pan of 100 and three fling steps.
  EXPECT_EQ(t.callsOf("session_send_mouse").size(), 6u);
}

TEST(InputTest, AndroidBackIsARightClickBefore138) {
  // An empty version is treated like 1.3.8 and later and sends "back".
  for (const char* version : {"1.3.7", "1.3.8", ""}) {
    Input t;
    t.ffi->ffiModel().peerInfo->version = version;
    QCoro::waitFor(t.input().onMobileBack());
    const auto sent = t.mice(2);
    ASSERT_EQ(sent.size(), 2u) << version;
    EXPECT_EQ(sent[0], std::string(R"({"type":"down","buttons":")") + (std::string(version) == "1.3.7" ? "right" : "back") + "\"}")
        << version;
  }
}

TEST(InputTest, TouchRelativeMovesKeepTheirFractions) {
  Input t;
  t.input().relativeMouseMode.set(true);
  // The sums are 0.4, 0.8 and 1.2. The first two hold no whole pixel and send nothing; the third
  // sends 1 and keeps 0.2 for the next move.
  for (int i = 0; i < 3; ++i) QCoro::waitFor(t.input().sendMobileRelativeMouseMove(0.4, 0));
  EXPECT_EQ(t.mice(1), std::vector<std::string>{R"({"type":"move_relative","x":"1","y":"0"})"});
  EXPECT_NEAR(t.input().touchRelativeRemainder.x, 0.2, 1e-9);
}

// ---- Relative mouse mode.

struct Relative : Input {
  Relative() {
    window->windowId = 2;
    // The window's frame runs from (100, 100) with 800 by 600, so its middle is (500, 400), the
    // global centre that later tests set by hand.
    host.recorder().answers["getFrame"] = [](const engine::EncodableValue&) {
      engine::EncodableMap m;
      m[engine::EncodableValue("left")] = engine::EncodableValue(100.0);
      m[engine::EncodableValue("top")] = engine::EncodableValue(100.0);
      m[engine::EncodableValue("width")] = engine::EncodableValue(800.0);
      m[engine::EncodableValue("height")] = engine::EncodableValue(600.0);
      return engine::EncodableValue(m);
    };
    host.rootWidget()->resize(800, 600);
    // 572 is the window's 600 less the 28 px above the view, so the middle of the view is at y
    // 286.
    input().updateImageViewSize(QSizeF(800, 572));
  }
  RelativeMouseModel& rel() { return input().relativeMouse(); }
  // A true result from the call only means that the switch was accepted; the mode comes on later,
  // once the window's frame has been answered. A refusal returns at once, without waiting.
  bool on() {
    const bool started = input().setRelativeMouseMode(true);
    if (started) pumpUntil([&] { return input().relativeMouseMode.get(); });
    return started && input().relativeMouseMode.get();
  }
};

TEST(InputTest, RelativeMovesAreSummedEvery16MsInStepsOfAtMost10000) {
  Relative t;
  ASSERT_TRUE(t.on());
  // The lock state is set by hand so that the first move counts from (400, 300) instead of being
  // skipped.
  t.rel().skipNextMove = false;
  t.rel().lastLocalPosition = Vec2{400, 300};
  t.rel().cursorClipApplied = true;  // the lock is engaged
  t.rel().pointerLockCenterLocal = Vec2{400, 286};
  t.rel().pointerLockCenterGlobal = Vec2{500, 400};
  for (double x : {400.4, 400.8, 401.2}) t.rel().handleRelativeMouseMove({x, 300});
  t.advance(std::chrono::milliseconds(16));
  // The 0.2 left from the first step is still there, so the sum is 25000.2. One step sends 10000
  // and leaves 15000.2, the next sends 10000 and leaves 5000.2.
  t.rel().sendRelativeMouseMove(25000, 0);
  t.advance(std::chrono::milliseconds(16));
  t.rel().sendRelativeMouseMove(0, 0.5);
  t.advance(std::chrono::milliseconds(16));
  const auto sent = t.mice(4);
  ASSERT_GE(sent.size(), 4u);
  // Index 0 went out before the first move and is not looked at here.
  EXPECT_EQ(sent[1], R"({"type":"move_relative","x":"1","y":"0"})");
  EXPECT_EQ(sent[2], R"({"type":"move_relative","x":"10000","y":"0"})");
  EXPECT_EQ(sent[3], R"({"type":"move_relative","x":"10000","y":"0"})");
  EXPECT_NEAR(t.rel().accumulator.x, 5000.2, 1e-6);
}

TEST(InputTest, TheEdgeThresholdIsATenthClamped) {
  // The shorter side counts, and the tenth is held between 20 and 100: 300 gives 30, 1200 would
  // give 120 and is cut to 100, and 100 would give 10 and is raised to 20.
  EXPECT_EQ(RelativeMouseModel::_calculateEdgeThreshold(QSizeF(800, 300)), 30);
  EXPECT_EQ(RelativeMouseModel::_calculateEdgeThreshold(QSizeF(1600, 1200)), 100);
  EXPECT_EQ(RelativeMouseModel::_calculateEdgeThreshold(QSizeF(150, 100)), 20);
}

TEST(InputTest, SwitchingOnNeedsASizeAndASupportingPeer) {
  // 1.4.5 is the first version that works; 1.4.4 and an empty version are refused. Linux is
  // refused even with a newer version, and so is a view whose size is not known.
  struct Row {
    const char* platform;
    const char* version;
    bool sized;
    bool works;
  } rows[] = {{"Windows", "1.4.5", true, true}, {"Linux", "1.4.6", true, false}, {"Windows", "1.4.4", true, false},
              {"Windows", "", true, false}, {"Windows", "1.4.6", false, false}};
  for (const auto& row : rows) {
    Relative t;
    t.ffi->ffiModel().peerInfo->platform = row.platform;
    t.ffi->ffiModel().peerInfo->version = row.version;
    if (!row.sized) t.rel().imageViewSize.reset();
    EXPECT_EQ(t.on(), row.works) << row.platform << " " << row.version;
  }
}

TEST(InputTest, TogglesWithin150MsAreIgnored) {
  Relative t;
  t.input().toggleRelativeMouseMode();
  t.pumpUntil([&] { return t.input().relativeMouseMode.get(); });
  t.advance(std::chrono::milliseconds(100));
  t.input().toggleRelativeMouseMode();
  EXPECT_TRUE(t.input().relativeMouseMode.get());
  t.advance(std::chrono::milliseconds(100));
  // This is 200 ms after the toggle that worked but only 100 ms after the ignored one. It takes
  // effect, so an ignored toggle does not restart the 150 ms.
  t.input().toggleRelativeMouseMode();
  EXPECT_FALSE(t.input().relativeMouseMode.get());
}

TEST(InputTest, ASwitchOffBeforeTheSwitchOnCompletedLeavesTheModeOff) {
  Relative t;
  t.host.recorder().held.insert("getFrame");  // the switch-on waits for the window's frame
  ASSERT_TRUE(t.rel().setRelativeMouseMode(true));
  // Switching off is accepted even though the mode never came on, and it still sends the "0"
  // marker. The late frame is stored, but it must not turn the mode on again.
  ASSERT_TRUE(t.rel().setRelativeMouseMode(false));
  t.host.recorder().releaseHeld();
  ASSERT_TRUE(t.rel().pointerLockCenterGlobal);  // the frame was taken in
  EXPECT_FALSE(t.input().relativeMouseMode.get());
  EXPECT_EQ(t.mice(1).back(), R"({"relative_mouse_mode":"0"})");
}

TEST(InputTest, ThreeFailedRecentresLeaveTheMode) {
  Relative t;
  ASSERT_TRUE(t.on());
  // Exactly three refusals are scripted, one for each attempt. The first attempt comes from the
  // direct call below and the others follow on the virtual clock, so the mode is still on at 100
  // ms and gone at 200 ms.
  t.standin().script("main_set_cursor_position", R"({"value": false})", 3);
  t.input().pointerInsideImage = true;
  t.rel().pointerLockCenterGlobal = Vec2{500, 400};
  t.rel()._recenterMouse();
  t.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(t.input().relativeMouseMode.get());
  t.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(t.input().relativeMouseMode.get());
  EXPECT_EQ(t.callsOf("main_set_cursor_position").size(), 3u);
  EXPECT_EQ(t.mice(2).back(), R"({"relative_mouse_mode":"0"})");
}

TEST(InputTest, DisposingTwiceSendsTheEndMarkerOnce) {
  Relative t;
  ASSERT_TRUE(t.on());
  t.input().disposeRelativeMouseMode();
  t.input().disposeRelativeMouseMode();
  t.settle();
  std::vector<std::string> ends;
  // Switching on sends a mouse message as well, so the end markers are picked out by their text
  // instead of counting every call.
  for (const auto& a : t.callsOf("session_send_mouse"))
    if (a["msg"] == R"({"relative_mouse_mode":"0"})") ends.push_back(a["msg"]);
  EXPECT_EQ(ends.size(), 1u);
}

TEST(InputTest, TheExitCombinationSwallowsOnlyTheReleaseOfItsOwnKey) {
  Relative t;
  ASSERT_TRUE(t.on());
  t.key(KeyKind::down, 0x700E2, LogicalKey::altLeft);  // Alt goes to the peer
  t.key(KeyKind::down, 0x700E0, LogicalKey::controlLeft);  // Ctrl leaves the mode, not sent
  EXPECT_FALSE(t.input().relativeMouseMode.get());
  t.key(KeyKind::up, 0x700E2, LogicalKey::altLeft);  // Alt let go first still reaches the peer
  EXPECT_FALSE(t.input().alt);
  t.key(KeyKind::up, 0x700E0, LogicalKey::controlLeft);  // the exit key's release is swallowed
  // Four key events were made and two arrive, the press and the release of Alt. The peer sees
  // neither half of Ctrl, so no key is left hanging there.
  const auto sent = t.waitFor("session_handle_ui_key_event", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["usbHid"], 0xE2);
  EXPECT_EQ(sent[0]["downOrUp"], true);
  EXPECT_EQ(sent[1]["usbHid"], 0xE2);
  EXPECT_EQ(sent[1]["downOrUp"], false);
  t.key(KeyKind::up, 0x700E0, LogicalKey::controlLeft);  // a later release goes out again
  // Swallowing is used up by one release, which makes this the third message.
  EXPECT_EQ(t.waitFor("session_handle_ui_key_event", 3).size(), 3u);
}

TEST(InputTest, TheCoresExitReleasesEightKeysOnlyWhileOn) {
  Relative t;
  t.input().exitRelativeMouseModeWithKeyRelease();
  // With the mode off the call must do nothing, so the test gives stray key releases time to show
  // up before it checks for none.
  t.settle();
  EXPECT_TRUE(t.callsOf("session_input_key").empty());
  ASSERT_TRUE(t.on());
  t.input().exitRelativeMouseModeWithKeyRelease();
  const auto keys = t.waitFor("session_input_key", 8);
  std::vector<std::string> names;
  for (const auto& k : keys) names.push_back(k["name"]);
  // The order is part of the check: Control, Alt, Shift, Meta, with the left key before the right.
  EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}));
  EXPECT_FALSE(t.input().relativeMouseMode.get());
}

TEST(InputTest, TheRemotePageHandsItsPointerToTheInputModel) {
  testing::RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  t.w.callsOf("");
  t.w.taken.clear();
  QWidget* region = page->pointerRegion();
  QTest::mouseMove(region, QPoint(100, 100));
  std::vector<nlohmann::json> sent;
  ASSERT_TRUE(t.w.pumpUntil([&] { return !(sent = t.w.callsOf("session_send_mouse")).empty(); }));
  // A move without buttons, at the point of the remote screen under the pointer.
  const auto msg = nlohmann::json::parse(sent.back()["msg"].get<std::string>());
  EXPECT_EQ(msg["buttons"], "");
  EXPECT_EQ(msg["type"], "");
  const auto& canvas = page->ffi()->canvasModel();
  // The canvas offsets are counted from the window's edges, so the point is first mapped from the
  // region to the window.
  const QPointF inWindow = QPointF(region->mapTo(region->window(), QPoint(100, 100)));
  // This undoes the drawing: take off the edge and the canvas origin, then divide by the scale.
  // With an edge of 0, an origin of 10 and a scale of 0.5, a window x of 110 would be 200 on the
  // peer.
  const double x = (inWindow.x() - canvas.leftToEdge() - canvas.x) / canvas.scale;
  const double y = (inWindow.y() - canvas.topToEdge() - canvas.y) / canvas.scale;
  // The tolerance allows for one remote pixel of rounding, plus a little for the floating-point
  // sums.
  EXPECT_NEAR(std::stod(msg["x"].get<std::string>()), x, 1.01) << msg.dump();
  EXPECT_NEAR(std::stod(msg["y"].get<std::string>()), y, 1.01) << msg.dump();
}

// A touchpad pinch over the remote page reaches the session as the zoom so far: half
// again, then twice that (3 in all), then the gesture's end.
TEST(InputTest, TheRemotePageHandsATouchpadPinchToTheSession) {
  testing::RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  QWidget* view = t.page()->pointerRegion();
  t.w.callsOf("");
  t.w.taken.clear();
  auto gesture = [view](Qt::NativeGestureType type, double value) {
    const QPointF at(50, 50);
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, at, value, QPointF());
    // sendEvent delivers straight away, so the four gestures are handled in order before the wait
    // begins.
    QCoreApplication::sendEvent(view, &e);
  };
  gesture(Qt::BeginNativeGesture, 0);
  // Qt gives each zoom as an addition to the scale: 1 × 1.5 is 1.5, then 1.5 × 2 is 3. The
  // messages carry the change in thousandths, so 500 and then 1500. The end sends 0 and the
  // beginning sends nothing, which makes three messages from four gestures.
  gesture(Qt::ZoomNativeGesture, 0.5);
  gesture(Qt::ZoomNativeGesture, 1.0);
  gesture(Qt::EndNativeGesture, 0);
  std::vector<nlohmann::json> sent;
  ASSERT_TRUE(t.w.pumpUntil([&] { return (sent = t.w.callsOf("session_send_pointer")).size() >= 3; }));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["msg"], R"({"k":"touch","v":{"t":"scale","v":500}})");
  EXPECT_EQ(sent[1]["msg"], R"({"k":"touch","v":{"t":"scale","v":1500}})");
  EXPECT_EQ(sent[2]["msg"], R"({"k":"touch","v":{"t":"scale","v":0}})");
}

}  // namespace
}  // namespace tarnwick::app::models
