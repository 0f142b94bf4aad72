#pragma once
// Matches bound key combinations in the window, where keys do not reach the core (view-only
// sessions, raw keys in the legacy and translate keyboard modes), and decides which key events
// the shortcut machinery consumes: a key whose down fired an action swallows its repeats and
// its up; some actions run only at that up; some first release on the peer the keys that were
// forwarded to it. One dispatcher per input model; the fired keys and pending key-up actions
// are the window's, shared by every dispatcher of the window.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/future.h"

namespace tarnwick::app {
class ShellContext;
}

namespace tarnwick::app::models {

// A physical key: its full USB HID code (0x70000 | usage, see engine/key_usage.h).
using PhysicalKey = uint32_t;

enum class KeyEventKind { down, up, repeat };

// A key event of the window's key path.
struct ShortcutKeyEvent {
  PhysicalKey physicalKey = 0;
  KeyEventKind kind = KeyEventKind::down;
};

// A raw key event: a down (possibly a repeat) or an up.
struct RawShortcutKeyEvent {
  PhysicalKey physicalKey = 0;
  bool down = true;
  bool repeat = false;
};

class LocalUiShortcutDispatcher;

// The collections every dispatcher of one window shares (kept in the window's registry).
struct LocalUiShortcutWindowState {
  struct DispatcherState;
  struct KeyUpAction {
    std::weak_ptr<DispatcherState> dispatcher;
    std::string actionId;
  };
  struct ModifierRelease {
    std::weak_ptr<DispatcherState> dispatcher;
    Future<Unit> task;
  };
  // Keys whose down fired a shortcut and whose up has not been seen.
  std::set<PhysicalKey> firedKeys;
  // Actions that run when their key goes up.
  std::map<PhysicalKey, KeyUpAction> keyUpActions;
  // The peer's modifier release started at the down of "send_clipboard_keystrokes".
  std::map<PhysicalKey, ModifierRelease> clipboardModifierReleases;
  // The window's debug log; failures of local shortcuts are written there.
  std::function<void(const std::string&)> log;
};

// The named arguments of tryDispatch and tryDispatchRaw.
struct ShortcutDispatchOptions {
  // The action id of the binding matching the current key and held modifiers, or none;
  // absent: nothing can fire.
  std::function<std::optional<std::string>()> match{};
  bool viewOnly = false;  // the session is view-only
};
struct RawShortcutDispatchOptions {
  std::function<std::optional<std::string>()> match{};
  // Releases on the peer the modifiers that are down there; absent: nothing is released.
  std::function<QCoro::Task<void>()> releaseModifiers{};
  bool viewOnly = false;
};

class LocalUiShortcutDispatcher {
 public:
  // Runs a matched action (the input model calls its session's ShortcutModel::onTriggered).
  using RunAction = std::function<void(const std::string& actionId)>;
  // The action id of the binding matching the current key and held modifiers, or none.
  using Match = std::function<std::optional<std::string>()>;
  // Asynchronous work on the peer (releasing its modifiers, or one forwarded key).
  using AsyncStep = std::function<QCoro::Task<void>()>;

  using DispatchOptions = ShortcutDispatchOptions;
  using RawDispatchOptions = RawShortcutDispatchOptions;

  LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutWindowState> window, RunAction runAction);
  ~LocalUiShortcutDispatcher();
  LocalUiShortcutDispatcher(const LocalUiShortcutDispatcher&) = delete;
  LocalUiShortcutDispatcher& operator=(const LocalUiShortcutDispatcher&) = delete;

  // True when the event is consumed by the shortcut machinery and must not reach the peer.
  bool tryDispatch(const ShortcutKeyEvent& event, const DispatchOptions& options = {});
  // The same for a raw key event; a raw down counts as a down only when it is not a repeat.
  bool tryDispatchRaw(const RawShortcutKeyEvent& event, const RawDispatchOptions& options = {});

  // A key forwarded to the peer in the legacy and translate modes; modifier keys are ignored.
  // A down records `release` (unless the key is recorded already); an up forgets the key.
  void recordForwardedKey(PhysicalKey key, bool down, AsyncStep release);

  // The modifiers to press on the peer before this event is forwarded, forgotten once taken.
  // Downs and repeats count as downs here.
  std::vector<PhysicalKey> takeModifiersToRestore(const ShortcutKeyEvent& event, const std::set<PhysicalKey>& pressed);
  // The same for a raw event, where every raw down counts.
  std::vector<PhysicalKey> takeRawModifiersToRestore(const RawShortcutKeyEvent& event,
                                                     const std::set<PhysicalKey>& pressed);
  // Whether a shortcut fired while view-only; if so, the held modifiers other than `key`
  // become modifiers to restore.
  bool resumeModifiersAfterViewOnly(PhysicalKey key, const std::set<PhysicalKey>& pressed);

  // Forgets everything this dispatcher has pending; an action started before does not run.
  void clear();

  bool firedInViewOnly() const;
  std::size_t forwardedKeyCount() const;

 private:
  enum class Edge { down, up, neither };
  bool dispatch(PhysicalKey key, Edge edge, const Match& match, const AsyncStep& releaseModifiers, bool viewOnly);
  std::vector<PhysicalKey> takeModifiers(PhysicalKey key, bool countsAsDown, const std::set<PhysicalKey>& pressed);

  std::shared_ptr<LocalUiShortcutWindowState> window_;
  std::shared_ptr<LocalUiShortcutWindowState::DispatcherState> state_;
};

// The window's shared state, made on first use and kept for the window's life.
std::shared_ptr<LocalUiShortcutWindowState> localUiShortcutWindowState(ShellContext& ctx);

// Actions that run at the key up of their main key on the local road.
bool isKeyUpShortcutAction(const std::string& actionId);
// Actions before which the keys forwarded to the peer are released there.
bool isReleaseFirstShortcutAction(const std::string& actionId);

}  // namespace tarnwick::app::models
