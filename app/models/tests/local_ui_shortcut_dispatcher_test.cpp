// The local dispatcher: which key events it consumes, actions at the key up, the clipboard
// keystrokes' modifier release, release-first actions, clear and what it stops, modifiers
// to restore, and the fired keys shared by the dispatchers of one window.
#include <gtest/gtest.h>

#include "app/shell/future.h"
#include "app/models/local_ui_shortcut_dispatcher.h"

namespace tarnwick::app::models {
namespace {

constexpr PhysicalKey kW = 0x7001A;
constexpr PhysicalKey kK = 0x7000E;
constexpr PhysicalKey kLeftControlKey = 0x700E0;
constexpr PhysicalKey kLeftShift = 0x700E1;
constexpr PhysicalKey kLeftAlt = 0x700E2;

using Options = LocalUiShortcutDispatcher::DispatchOptions;
using RawOptions = LocalUiShortcutDispatcher::RawDispatchOptions;

ShortcutKeyEvent down(PhysicalKey k) { return {k, KeyEventKind::down}; }
ShortcutKeyEvent up(PhysicalKey k) { return {k, KeyEventKind::up}; }
ShortcutKeyEvent repeat(PhysicalKey k) { return {k, KeyEventKind::repeat}; }

LocalUiShortcutDispatcher::Match matching(std::string action) {
  return [action] { return std::optional<std::string>(action); };
}

// A step on the peer that completes when the test says so.
struct PeerStep {
  int started = 0;
  Completer<Unit> done;
  LocalUiShortcutDispatcher::AsyncStep fn() {
    return [this]() -> QCoro::Task<void> {
      ++started;
      auto f = done.future();
      co_await f;
    };
  }
};

struct Window {
  std::shared_ptr<LocalUiShortcutWindowState> state = std::make_shared<LocalUiShortcutWindowState>();
  std::vector<std::string> ran;
  std::vector<std::string> lines;
  Window() {
    state->log = [this](const std::string& l) { lines.push_back(l); };
  }
  std::unique_ptr<LocalUiShortcutDispatcher> dispatcher(std::string tag = {}) {
    return std::make_unique<LocalUiShortcutDispatcher>(
        state, [this, tag](const std::string& id) { ran.push_back(tag + id); });
  }
};

TEST(LocalUiShortcutDispatcherTest, AKeyUpActionFiresAtTheUpAndItsRepeatsAreConsumed) {
  Window w;
  auto d = w.dispatcher();
  EXPECT_TRUE(d->tryDispatch(down(kW), {.match = matching("close_tab")}));
  EXPECT_TRUE(w.ran.empty());
  EXPECT_TRUE(d->tryDispatch(repeat(kW), {.match = matching("close_tab")}));
  EXPECT_TRUE(d->tryDispatch(down(kW), {.match = matching("close_tab")}));  // a second down of a fired key
  EXPECT_TRUE(d->tryDispatch(repeat(kW)));
  EXPECT_TRUE(w.ran.empty());
  EXPECT_TRUE(d->tryDispatch(up(kW)));
  EXPECT_EQ(w.ran, std::vector<std::string>{"close_tab"});
  // The key is free again: its next up passes.
  EXPECT_FALSE(d->tryDispatch(up(kW)));
}

TEST(LocalUiShortcutDispatcherTest, OtherActionsRunAtTheDownAndUnmatchedKeysPass) {
  Window w;
  auto d = w.dispatcher();
  EXPECT_FALSE(d->tryDispatch(up(kK)));  // an up whose down did not fire
  EXPECT_FALSE(d->tryDispatch(down(kK)));  // no matcher: nothing can fire
  EXPECT_FALSE(d->tryDispatch(down(kK), {.match = [] { return std::optional<std::string>(); }}));
  EXPECT_FALSE(d->tryDispatch(repeat(kK), {.match = matching("toggle_mute")}));  // a repeat never fires
  EXPECT_TRUE(d->tryDispatch(down(kK), {.match = matching("toggle_mute")}));
  EXPECT_EQ(w.ran, std::vector<std::string>{"toggle_mute"});
  EXPECT_TRUE(d->tryDispatch(up(kK)));
  EXPECT_EQ(w.ran.size(), 1u);
  // A raw repeat is no down either.
  EXPECT_FALSE(d->tryDispatchRaw({kK, true, true}, {.match = matching("toggle_mute")}));
}

TEST(LocalUiShortcutDispatcherTest, ClipboardKeystrokesReleaseAtTheDownAndTypeAtTheUpAfterTheRelease) {
  Window w;
  auto d = w.dispatcher();
  PeerStep release;
  EXPECT_TRUE(d->tryDispatchRaw({kK, true, false},
                                {.match = matching("send_clipboard_keystrokes"), .releaseModifiers = release.fn()}));
  EXPECT_EQ(release.started, 1);
  EXPECT_TRUE(d->tryDispatchRaw({kK, false, false}));
  EXPECT_TRUE(w.ran.empty());  // the release has not completed yet
  release.done.complete(Unit{});
  EXPECT_EQ(w.ran, std::vector<std::string>{"send_clipboard_keystrokes"});
  EXPECT_EQ(release.started, 1);
}

TEST(LocalUiShortcutDispatcherTest, ClearStopsRecordedKeyUpActionsAndPendingTriggers) {
  Window w;
  auto d = w.dispatcher();
  EXPECT_TRUE(d->tryDispatch(down(kW), {.match = matching("switch_tab_next")}));
  PeerStep release;
  EXPECT_TRUE(d->tryDispatchRaw({kK, true, false}, {.match = matching("toggle_mute"), .releaseModifiers = release.fn()}));
  d->clear();
  release.done.complete(Unit{});
  EXPECT_TRUE(d->tryDispatch(up(kW)));  // still consumed: the fired keys stay
  EXPECT_TRUE(d->tryDispatchRaw({kK, false, false}));
  EXPECT_TRUE(w.ran.empty());
}

TEST(LocalUiShortcutDispatcherTest, ReleaseFirstActionsReleaseTheForwardedKeysBeforeTheyRun) {
  Window w;
  auto d = w.dispatcher();
  PeerStep keyA, keyB, ctrl;
  d->recordForwardedKey(0x70004, true, keyA.fn());
  d->recordForwardedKey(0x70004, true, keyB.fn());  // recorded already: the first release stays
  d->recordForwardedKey(kLeftControlKey, true, ctrl.fn());  // modifiers are not recorded
  d->recordForwardedKey(0x70005, true, keyB.fn());
  d->recordForwardedKey(0x70005, false, {});  // an up forgets it
  EXPECT_EQ(d->forwardedKeyCount(), 1u);

  // An action that is not release-first leaves them.
  EXPECT_TRUE(d->tryDispatch(down(kK), {.match = matching("toggle_mute")}));
  EXPECT_EQ(keyA.started, 0);
  EXPECT_TRUE(d->tryDispatch(up(kK)));

  EXPECT_TRUE(d->tryDispatch(down(kW), {.match = matching("toggle_view_only")}));
  EXPECT_EQ(keyA.started, 1);
  EXPECT_EQ(keyB.started, 0);
  EXPECT_EQ(ctrl.started, 0);
  EXPECT_EQ(w.ran, std::vector<std::string>{"toggle_mute"});
  keyA.done.complete(Unit{});
  EXPECT_EQ(w.ran, (std::vector<std::string>{"toggle_mute", "toggle_view_only"}));
  EXPECT_EQ(d->forwardedKeyCount(), 0u);
}

TEST(LocalUiShortcutDispatcherTest, AFailedStepIsLoggedAndTheKeyStaysConsumed) {
  Window w;
  auto d = w.dispatcher();
  auto failing = []() -> QCoro::Task<void> {
    throw std::runtime_error("peer gone");
    co_return;
  };
  EXPECT_TRUE(d->tryDispatchRaw({kK, true, false}, {.match = matching("toggle_mute"), .releaseModifiers = failing}));
  EXPECT_TRUE(w.ran.empty());
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], "Local shortcut failed for toggle_mute: peer gone\n");
  EXPECT_TRUE(d->tryDispatchRaw({kK, false, false}));
}

TEST(LocalUiShortcutDispatcherTest, ModifiersHeldThroughAViewOnlyShortcutAreRestoredBeforeTheNextKey) {
  Window w;
  auto d = w.dispatcher();
  EXPECT_FALSE(d->resumeModifiersAfterViewOnly(kK, {kLeftControlKey}));
  EXPECT_TRUE(d->tryDispatch(down(kK), {.match = matching("toggle_mute"), .viewOnly = true}));
  EXPECT_TRUE(d->firedInViewOnly());
  // The event's own key is not restored, nor a key that is no modifier.
  EXPECT_TRUE(d->resumeModifiersAfterViewOnly(kLeftAlt, {kLeftShift, kLeftControlKey, kLeftAlt, kW}));
  EXPECT_FALSE(d->firedInViewOnly());
  // A modifier's own down takes nothing; a modifier no longer held is dropped.
  EXPECT_TRUE(d->takeModifiersToRestore(down(kLeftShift), {kLeftControlKey, kLeftShift}).empty());
  EXPECT_TRUE(d->takeModifiersToRestore(up(kW), {kLeftControlKey, kLeftShift}).empty());
  EXPECT_EQ(d->takeModifiersToRestore(repeat(kW), {kLeftControlKey}), std::vector<PhysicalKey>{kLeftControlKey});
  EXPECT_TRUE(d->takeModifiersToRestore(down(kW), {kLeftControlKey}).empty());  // taken once

  EXPECT_TRUE(d->tryDispatch(up(kK)));
  EXPECT_TRUE(d->tryDispatch(down(kK), {.match = matching("toggle_mute"), .viewOnly = true}));
  EXPECT_TRUE(d->resumeModifiersAfterViewOnly(kK, {kLeftControlKey, kLeftShift}));
  // Every raw down counts, a repeat included.
  EXPECT_EQ(d->takeRawModifiersToRestore({kW, true, true}, {kLeftControlKey, kLeftShift}),
            (std::vector<PhysicalKey>{kLeftControlKey, kLeftShift}));
}

TEST(LocalUiShortcutDispatcherTest, TheWindowsDispatchersShareFiredKeysAndRunUpActionsOnTheirRecorder) {
  Window w;
  auto first = w.dispatcher("first:");
  auto second = w.dispatcher("second:");
  EXPECT_TRUE(first->tryDispatch(down(kW), {.match = matching("close_tab")}));
  EXPECT_TRUE(second->tryDispatch(repeat(kW)));
  EXPECT_TRUE(second->tryDispatch(up(kW)));
  EXPECT_EQ(w.ran, std::vector<std::string>{"first:close_tab"});

  // Clearing one dispatcher leaves the other's pending actions.
  EXPECT_TRUE(first->tryDispatch(down(kW), {.match = matching("close_tab")}));
  EXPECT_TRUE(second->tryDispatch(down(kK), {.match = matching("toggle_chat")}));
  second->clear();
  EXPECT_TRUE(first->tryDispatch(up(kK)));
  EXPECT_TRUE(second->tryDispatch(up(kW)));
  EXPECT_EQ(w.ran, (std::vector<std::string>{"first:close_tab", "first:close_tab"}));

  // A dispatcher that goes takes its pending actions along; the key's up is still consumed.
  EXPECT_TRUE(second->tryDispatch(down(kK), {.match = matching("toggle_chat")}));
  second.reset();
  EXPECT_TRUE(first->tryDispatch(up(kK)));
  EXPECT_EQ(w.ran.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::app::models
