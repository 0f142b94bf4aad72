/*
 * Decides, per key stroke, whether a bound action consumes it, and runs that action at the down or
 * at the up. Both public entry points reduce their event to an edge and meet in dispatch(), which
 * records the key in the window's shared collections and hands the work to the detached coroutine
 * trigger(). What outlives a call is reached through weak pointers to the dispatcher's state,
 * checked again after waits, so a destroyed or cleared dispatcher runs nothing late. Forwarded
 * keys and modifiers to restore belong to one dispatcher; fired keys belong to the window.
 */
#include "app/models/local_ui_shortcut_dispatcher.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "app/shell/shell_context.h"
#include "app/native/lifetime.h"
#include "engine/key_usage.h"

namespace tarnwick::app::models {

// Kept apart from the dispatcher so that window entries and running triggers can hold it weakly:
// once the dispatcher is gone, lock() yields null and they stop.
struct LocalUiShortcutWindowState::DispatcherState {
  std::weak_ptr<LocalUiShortcutWindowState> window;
  LocalUiShortcutDispatcher::RunAction runAction;
  std::vector<PhysicalKey> modifiersToRestore;  // in the order they were added
  // Maps each non-modifier key held on the peer to the step that releases it there.
  std::map<PhysicalKey, LocalUiShortcutDispatcher::AsyncStep> forwardedKeys;
  bool firedInViewOnly = false;
  Lifetime sinceClear;  // renewed by clear(): a trigger started before it does not run
};

namespace {

using DispatcherState = LocalUiShortcutWindowState::DispatcherState;

constexpr std::array<std::string_view, 7> kKeyUpActions = {
    "close_tab", "switch_tab_next", "switch_tab_prev", "restart_remote", "switch_sides", "toggle_chat",
    "send_clipboard_keystrokes"};
// These run at the down, yet still need the forwarded keys released first. The key-up actions
// share that need and are added by isReleaseFirstShortcutAction.
constexpr std::array<std::string_view, 5> kReleaseFirstOnly = {
    "toggle_view_only", "toggle_show_my_cursor", "keyboard_mode_map", "keyboard_mode_translate", "keyboard_mode_legacy"};
constexpr std::string_view kClipboardKeystrokes = "send_clipboard_keystrokes";

void logTo(const std::shared_ptr<DispatcherState>& state, const std::string& line) {
  if (auto window = state->window.lock(); window && window->log) window->log(line);
}

// Runs `step` now; its completion (or failure text) can be awaited any number of times.
Future<Unit> startStep(LocalUiShortcutDispatcher::AsyncStep step) {
  Completer<Unit> done;
  // The lambda captures nothing and takes both values as parameters, so they live in the
  // coroutine's frame; captures would die with the lambda when startStep returns, while the step
  // may still be running.
  auto run = [](LocalUiShortcutDispatcher::AsyncStep step, Completer<Unit> done) -> QCoro::Task<void> {
    try {
      co_await step();
      done.complete(Unit{});
    } catch (const std::exception& e) {
      done.fail(e.what());
    } catch (...) {
      done.fail("unknown error");
    }
  };
  run(std::move(step), done);
  return done.future();
}

// Awaits `first` (if any), then, unless the dispatcher was cleared meanwhile, releases the
// forwarded keys for a release-first action and runs the action.
QCoro::Task<void> trigger(std::weak_ptr<DispatcherState> weak, std::optional<std::string> action,
                          std::optional<Future<Unit>> first, std::string loggedAction) {
  auto state = weak.lock();
  if (!state) co_return;
  // Taken before the first wait, so that a clear() during any later wait is noticed even though
  // the state itself still exists.
  const LifetimeToken sinceClear = state->sinceClear.token();
  // Holding no strong reference across the wait lets the dispatcher's destruction cancel the
  // action.
  state.reset();
  if (first) {
    co_await *first;
    if (first->hasError()) {
      if (auto s = weak.lock()) logTo(s, "Local shortcut failed for " + loggedAction + ": " + first->error() + "\n");
      co_return;
    }
  }
  // Without an action the call only waited for `first` in order to log its failure.
  if (!action) co_return;
  state = weak.lock();
  if (!state || sinceClear.expired()) co_return;
  if (isReleaseFirstShortcutAction(*action) && !state->forwardedKeys.empty()) {
    // The map is emptied before any release starts, so a second action triggered meanwhile does
    // not release the same keys again.
    auto releases = std::move(state->forwardedKeys);
    state->forwardedKeys.clear();
    state.reset();
    std::vector<Future<Unit>> pending;
    // All releases start before the first is awaited, so one slow key does not hold back the
    // others.
    for (auto& [key, release] : releases) pending.push_back(startStep(release));
    std::optional<std::string> failure;
    for (auto& p : pending) {
      // Every release is awaited even after a failure; the first failure text is kept, and it
      // stops the action.
      co_await p;
      if (p.hasError() && !failure) failure = p.error();
    }
    state = weak.lock();
    if (!state) co_return;
    if (failure) {
      logTo(state, "Local shortcut failed for " + loggedAction + ": " + *failure + "\n");
      co_return;
    }
  }
  if (sinceClear.expired()) co_return;
  // The action may destroy the dispatcher, so a copy of the callback is run and the state is let
  // go first.
  auto run = state->runAction;
  state.reset();
  try {
    if (run) run(*action);
  } catch (const std::exception& e) {
    if (auto s = weak.lock()) logTo(s, "Local shortcut failed for " + loggedAction + ": " + e.what() + "\n");
  }
}

template <class Map>
void eraseEntriesOf(Map& map, const std::shared_ptr<DispatcherState>& state) {
  // An entry whose dispatcher is gone locks to null and never equals a live `state`, so only this
  // dispatcher's own entries go.
  std::erase_if(map, [&](const auto& entry) { return entry.second.dispatcher.lock() == state; });
}

}  // namespace

std::shared_ptr<LocalUiShortcutWindowState> localUiShortcutWindowState(ShellContext& ctx) {
  auto state = ctx.registry.find<LocalUiShortcutWindowState>("");
  if (!state) {
    state = std::make_shared<LocalUiShortcutWindowState>();
    state->log = [&ctx](const std::string& line) { ctx.log(line); };
    ctx.registry.put<LocalUiShortcutWindowState>("", state, /*permanent=*/true);
  }
  return state;
}

bool isKeyUpShortcutAction(const std::string& actionId) {
  return std::find(kKeyUpActions.begin(), kKeyUpActions.end(), actionId) != kKeyUpActions.end();
}

bool isReleaseFirstShortcutAction(const std::string& actionId) {
  return isKeyUpShortcutAction(actionId) ||
         std::find(kReleaseFirstOnly.begin(), kReleaseFirstOnly.end(), actionId) != kReleaseFirstOnly.end();
}

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutWindowState> window,
                                                     RunAction runAction)
    : window_(std::move(window)), state_(std::make_shared<DispatcherState>()) {
  state_->window = window_;
  state_->runAction = std::move(runAction);
}

LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher() {
  // Entries of a dispatcher that is gone can never run; the fired keys stay so that
  // their ups are still consumed.
  eraseEntriesOf(window_->keyUpActions, state_);
  eraseEntriesOf(window_->clipboardModifierReleases, state_);
}

bool LocalUiShortcutDispatcher::tryDispatch(const ShortcutKeyEvent& event, const DispatchOptions& options) {
  // A repeat becomes `neither`: it is consumed when its key has fired, but it cannot fire an
  // action.
  const Edge edge = event.kind == KeyEventKind::down ? Edge::down
                    : event.kind == KeyEventKind::up ? Edge::up
                                                     : Edge::neither;
  return dispatch(event.physicalKey, edge, options.match, {}, options.viewOnly);
}

bool LocalUiShortcutDispatcher::tryDispatchRaw(const RawShortcutKeyEvent& event, const RawDispatchOptions& options) {
  const Edge edge = !event.down ? Edge::up : event.repeat ? Edge::neither : Edge::down;
  return dispatch(event.physicalKey, edge, options.match, options.releaseModifiers, options.viewOnly);
}

bool LocalUiShortcutDispatcher::dispatch(PhysicalKey key, Edge edge, const Match& match,
                                         const AsyncStep& releaseModifiers, bool viewOnly) {
  auto& window = *window_;
  if (edge == Edge::up) {
    // An up whose down fired nothing is not consumed, so the peer still gets the end of a key it
    // saw go down.
    if (!window.firedKeys.erase(key)) return false;
    std::optional<LocalUiShortcutWindowState::KeyUpAction> upAction;
    if (auto it = window.keyUpActions.find(key); it != window.keyUpActions.end()) {
      upAction = std::move(it->second);
      window.keyUpActions.erase(it);
    }
    std::optional<Future<Unit>> release;
    if (auto it = window.clipboardModifierReleases.find(key); it != window.clipboardModifierReleases.end()) {
      // The release began at the down and may be finished or still running; the trigger below
      // waits for it either way.
      release = it->second.task;
      window.clipboardModifierReleases.erase(it);
    }
    // The action goes to the dispatcher that saw the down, even when another one of the window
    // receives the up.
    if (upAction) trigger(upAction->dispatcher, upAction->actionId, release, upAction->actionId);
    return true;
  }
  // Also swallows a second down without an up between, so a press fires at most once.
  if (window.firedKeys.contains(key)) return true;
  if (edge != Edge::down) return false;
  if (!match) return false;
  const auto action = match();
  if (!action) return false;

  // Recorded before anything is triggered, because a trigger with nothing to wait for can run its
  // action within this call.
  window.firedKeys.insert(key);
  if (viewOnly) state_->firedInViewOnly = true;
  if (isKeyUpShortcutAction(*action)) {
    window.keyUpActions[key] = {state_, *action};
  } else {
    window.keyUpActions.erase(key);
  }

  std::optional<Future<Unit>> first;
  if (releaseModifiers) first = startStep(releaseModifiers);
  // For example, with Ctrl held, the down starts releasing Ctrl on the peer and stores that
  // future; the up then waits for it before the action runs. If the release failed, the action
  // does not run.
  if (*action == kClipboardKeystrokes && first) {
    window.clipboardModifierReleases[key] = {state_, *first};
    trigger(state_, std::nullopt, first, *action);
  } else if (isKeyUpShortcutAction(*action)) {
    // The action itself waits in keyUpActions; this call only reports a failed release, and the up
    // does not wait for it.
    trigger(state_, std::nullopt, first, *action);
  } else {
    trigger(state_, *action, first, *action);
  }
  return true;
}

void LocalUiShortcutDispatcher::recordForwardedKey(PhysicalKey key, bool down, AsyncStep release) {
  if (engine::isHidModifierUsage(key)) return;
  if (down) {
    state_->forwardedKeys.try_emplace(key, std::move(release));
  } else {
    state_->forwardedKeys.erase(key);
  }
}

std::vector<PhysicalKey> LocalUiShortcutDispatcher::takeModifiers(PhysicalKey key, bool countsAsDown,
                                                                  const std::set<PhysicalKey>& pressed) {
  auto& restore = state_->modifiersToRestore;
  // Runs for ups and modifier events too, so a modifier the user has let go is never pressed again
  // on the peer. With Ctrl and Shift to restore and only Shift and A held, the down of A returns
  // Shift alone and empties the list.
  std::erase_if(restore, [&](PhysicalKey k) { return !pressed.contains(k); });
  if (!countsAsDown || engine::isHidModifierUsage(key)) return {};
  return std::exchange(restore, {});
}

std::vector<PhysicalKey> LocalUiShortcutDispatcher::takeModifiersToRestore(const ShortcutKeyEvent& event,
                                                                           const std::set<PhysicalKey>& pressed) {
  return takeModifiers(event.physicalKey, event.kind != KeyEventKind::up, pressed);
}

std::vector<PhysicalKey> LocalUiShortcutDispatcher::takeRawModifiersToRestore(const RawShortcutKeyEvent& event,
                                                                              const std::set<PhysicalKey>& pressed) {
  return takeModifiers(event.physicalKey, event.down, pressed);
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(PhysicalKey key, const std::set<PhysicalKey>& pressed) {
  if (!state_->firedInViewOnly) return false;
  // The flag is spent here: a second call returns false until another shortcut fires in view-only.
  state_->firedInViewOnly = false;
  auto& restore = state_->modifiersToRestore;
  for (PhysicalKey k : pressed) {
    if (k == key || !engine::isHidModifierUsage(k)) continue;
    // Modifiers already waiting keep their place and are not added twice.
    if (std::find(restore.begin(), restore.end(), k) == restore.end()) restore.push_back(k);
  }
  return true;
}

// The window's fired keys are left alone, so the ups of keys that already fired are still
// consumed.
void LocalUiShortcutDispatcher::clear() {
  eraseEntriesOf(window_->keyUpActions, state_);
  eraseEntriesOf(window_->clipboardModifierReleases, state_);
  state_->modifiersToRestore.clear();
  state_->forwardedKeys.clear();
  state_->firedInViewOnly = false;
  // Expires the tokens held by waiting triggers; releases already started on the peer still run
  // on.
  state_->sinceClear.renew();
}

bool LocalUiShortcutDispatcher::firedInViewOnly() const { return state_->firedInViewOnly; }
std::size_t LocalUiShortcutDispatcher::forwardedKeyCount() const { return state_->forwardedKeys.size(); }

}  // namespace tarnwick::app::models
