// Keeping the session's shortcut handlers in step with the menus, and the consent that guards
// typing on a Linux peer running Wayland.
#include <set>

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/shell/async_errors.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/frame/toolbar.h"
#include "app/frame/toolbar_internal.h"
#include "app/models/shortcut_model.h"

#ifndef TARNWICK_WAYLAND_KEYBOARD_ISSUE_URL
// A build that defines the macro beforehand keeps its own value; waylandKeyboardIssueUrl returns
// whichever one is in force.
#define TARNWICK_WAYLAND_KEYBOARD_ISSUE_URL "https://corvexa.example/issues/wayland-keyboard-input"
#endif

namespace tarnwick::app {

namespace {

using SuppressedIds = std::set<std::string>;

// The three functions below that ask for, add and remove a session id reach the set through this
// one key and type, so a change to either belongs here.
std::shared_ptr<SuppressedIds> suppressed(ShellContext& ctx) {
  return toolbar_detail::windowValue<SuppressedIds>(ctx, "wayland_keyboard_prompt_suppressed_connection_ids");
}

// Runs before a group is registered again, so that an action whose item has left the menu keeps no
// old handler.
void unregisterAll(models::ShortcutModel& model, const std::vector<std::string>& ids) {
  for (const auto& id : ids) model.unregister(id);
}

// One refresher for a group: rebuilds the group's items (which re-registers its handlers)
// while the page and the session are there, else clears the session's shortcuts.
models::ShortcutModel::Refresher refresherOf(QPointer<QWidget> context, LifetimePtr<models::FFI> weak,
                                             std::function<QCoro::Task<void>(std::shared_ptr<models::FFI>)> build) {
  // The page is held by QPointer and the session weakly, so a refresher keeps neither alive. With
  // the session gone there is nothing left to clear; with the page gone or the session closed the
  // shortcuts are dropped.
  return [context, weak, build]() -> QCoro::Task<void> {
    auto ffi = weak.get();
    if (!ffi) co_return;
    if (!context || ffi->closed()) {
      ffi->shortcutModel().clear();
      co_return;
    }
    // The build receives an owning pointer, so the session must already be managed by a shared_ptr
    // when a refresher runs.
    auto building = build(ffi->shared_from_this());
    // The local handle is let go before the wait, and nothing captured is read afterwards:
    // captures live in the lambda object, not in the coroutine frame.
    ffi = nullptr;
    co_await std::move(building);
  };
}

// Shared by the dialog builder, its buttons and the running consent task. The tick and the
// submitting flag live here because each redraw makes new widgets and would otherwise lose them.
struct ConsentState {
  bool submitting = false;
  Lifetime shown;  // ends when the dialog closes
  bool remember = false;
  OverlayDialogManager::SetState setState;
  OverlayDialogManager::Close<bool> close;
  LifetimeToken managerAlive;
  // The window's: the session's dialogs (and this state) may outlive it while it closes.
  LifetimeToken window;
  ShellContext* ctx = nullptr;
  CorvexaImpl* core = nullptr;
  std::string sessionId;
  std::string peerId;
  MenuAction pending;

  // A redraw after the dialog went is ignored.
  void safeSetState() {
    if (shown.expired() || managerAlive.expired() || !setState) return;
    try {
      // The change is empty because the fields were altered already; the call is there to have the
      // builder run again and read them.
      setState([] {});
    } catch (const std::exception& e) {
      ctx->log(std::string("Ignore setState after dialog disposal: ") + e.what());
    }
  }
  void closeDialog() {
    if (shown.expired()) return;
    // Expired before the close call, so a second closeDialog or a redraw asked for meanwhile stops
    // at its own check.
    shown.expire();
    // Cancel and consent both close with true; the continuation on the shown dialog takes no
    // result, so the value decides nothing.
    if (close && !managerAlive.expired()) close(true);
  }
};

// Runs the pending action first, then stores the choice if asked, then silences the prompt for the
// session and closes. The state is taken by value, so the coroutine frame shares its ownership
// across the waits.
QCoro::Task<void> enableAndContinue(std::shared_ptr<ConsentState> st) {
  // A second OK while the first is still waiting ends here, so the pending action does not run
  // twice at once.
  if (st->submitting || st->shown.expired()) co_return;
  st->submitting = true;
  st->safeSetState();
  std::string failure;
  try {
    co_await guarded(st->window, st->pending());
  } catch (const LifetimeEnded&) {
    // Passed on rather than turned into a failure text, because the failure path below logs
    // through the window's context.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "error";
  } catch (...) {
    failure = "unknown error";
  }
  // The dialog manager may have gone during the wait; then nothing is logged, stored or closed.
  if (st->managerAlive.expired()) co_return;
  if (!failure.empty()) {
    st->ctx->log("Failed to enable Wayland keyboard input consent: " + failure);
    // Makes the buttons usable again, so the user can retry with the same pending action or
    // cancel; the tick is kept.
    st->submitting = false;
    st->safeSetState();
    co_return;
  }
  bool persistFailed = false;
  // Ticked, the consent is stored under the peer id. Unticked, it is remembered only by the
  // session id further down.
  if (st->remember) {
    const std::string yes = bool2option(*st->ctx, "allow-wayland-keyboard", true);
    auto written = co_await guarded(st->window, st->core->mainSetPeerOption(st->peerId, "allow-wayland-keyboard", yes));
    if (st->managerAlive.expired()) co_return;
    if (!written) {
      st->ctx->log("Failed to persist Wayland keyboard input consent: " + written.error().toString());
      // A failed write does not undo the consent, since the action has already succeeded: the
      // dialog still closes and a toast follows.
      persistFailed = true;
    }
  }
  setWaylandKeyboardPromptSuppressedForConnection(*st->ctx, st->sessionId);
  st->closeDialog();
  if (persistFailed) showToast(*st->ctx, translate(*st->ctx, "Failed"));
}

}  // namespace

// Replaces the handlers of a whole group. Every id in actionIds is unbound first, so with ids a
// and b and one pressable item for a, only a has a handler afterwards.
void syncTextMenuShortcuts(models::FFI& ffi, const std::vector<TTextMenu>& items, const std::vector<std::string>& actionIds) {
  auto& model = ffi.shortcutModel();
  unregisterAll(model, actionIds);
  for (const auto& item : items) {
    if (!item.actionId || item.divider) continue;
    if (!item.onPressed) {
      // Not redundant: an item may carry an id that is not in actionIds, and its earlier handler
      // has to go as well.
      model.unregister(*item.actionId);
      continue;
    }
    model.registerHandler(*item.actionId, item.onPressed);
  }
}

namespace {

// Binds each item's action to its change with the value a press chooses; an item without a
// change has its action unbound.
template <class Menu, class PressedValue>
std::vector<Menu> registerChangeShortcuts(models::FFI& ffi, std::vector<Menu> items, const std::vector<std::string>& actionIds,
                                          PressedValue pressedValue) {
  auto& model = ffi.shortcutModel();
  unregisterAll(model, actionIds);
  for (const auto& item : items) {
    if (!item.actionId) continue;
    if (!item.onChanged) {
      model.unregister(*item.actionId);
      continue;
    }
    // pressedValue runs now, at registration, and the result is stored with a copy of the change,
    // so the handler does not depend on the item living on.
    model.registerHandler(*item.actionId, [change = item.onChanged, value = pressedValue(item)] { return change(value); });
  }
  return items;
}

}  // namespace

// A press asks for the opposite of the item's state: an item that is off, with value false, is
// bound to change(true).
std::vector<TToggleMenu> _registerToggleMenuShortcuts(models::FFI& ffi, std::vector<TToggleMenu> items,
                                                      const std::vector<std::string>& actionIds) {
  // The state at build time: the refresher rebuilds the item before each press.
  return registerChangeShortcuts(ffi, std::move(items), actionIds, [](const TToggleMenu& item) { return !item.value; });
}

std::vector<TRadioMenu> _registerRadioMenuShortcuts(models::FFI& ffi, std::vector<TRadioMenu> items,
                                                    const std::vector<std::string>& actionIds) {
  // A radio item is bound to its own value, so pressing its shortcut twice asks for the same
  // choice twice.
  return registerChangeShortcuts(ffi, std::move(items), actionIds, [](const TRadioMenu& item) { return item.value; });
}

// Gives seven action groups a refresher, then builds six of them once so that their handlers exist
// before the first refresh.
void registerToolbarShortcuts(QWidget* context, const std::string& peerId, models::FFI& ffi) {
  QPointer<QWidget> page(context);
  LifetimePtr<models::FFI> weak = ffi.weakRef();
  auto& model = ffi.shortcutModel();
  // The refreshers outlive this call, so they capture a copy and not the caller's reference.
  const std::string peer = peerId;
  model.registerRefresher(controlActionIds(), refresherOf(page, weak, [page, peer](std::shared_ptr<models::FFI> s) -> QCoro::Task<void> {
                            (void)toolbarControls(page.data(), peer, *s);
                            co_return;
                          }));
  model.registerRefresher(keyboardToggleActionIds(), refresherOf(page, weak, [](std::shared_ptr<models::FFI> s) -> QCoro::Task<void> {
                            (void)toolbarKeyboardToggles(*s);
                            co_return;
                          }));
  // Drops the result of a build, so that tasks of different result types all fit the refresher's
  // Task<void>. The task is moved into the parameter and so lives in this coroutine's frame.
  auto awaitBuild = [](auto task) -> QCoro::Task<void> { (void)co_await std::move(task); };
  model.registerRefresher(cursorActionIds(), refresherOf(page, weak, [peer, awaitBuild](std::shared_ptr<models::FFI> s) {
                            return awaitBuild(toolbarCursor(peer, s));
                          }));
  model.registerRefresher(displayToggleActionIds(), refresherOf(page, weak, [peer, awaitBuild](std::shared_ptr<models::FFI> s) {
                            return awaitBuild(toolbarDisplayToggle(peer, s));
                          }));
  model.registerRefresher(viewStyleActionIds(), refresherOf(page, weak, [awaitBuild](std::shared_ptr<models::FFI> s) {
                            return awaitBuild(toolbarViewStyle(s));
                          }));
  model.registerRefresher(imageQualityActionIds(), refresherOf(page, weak, [peer, awaitBuild](std::shared_ptr<models::FFI> s) {
                            return awaitBuild(toolbarImageQuality(peer, s));
                          }));
  model.registerRefresher(codecActionIds(), refresherOf(page, weak, [awaitBuild](std::shared_ptr<models::FFI> s) {
                            return awaitBuild(toolbarCodec(s));
                          }));
  // The check and radio groups get their handlers now; the control group got them already.
  (void)toolbarKeyboardToggles(ffi);
  // QCoro tasks start when called and run on after their task object is destroyed, so these five
  // are not awaited. Their handlers may be registered after this function has returned, which is
  // why they get the weak pointer.
  auto cursor = toolbarCursor(peerId, weak);
  auto display = toolbarDisplayToggle(peerId, weak);
  auto view = toolbarViewStyle(weak);
  auto quality = toolbarImageQuality(peerId, weak);
  auto codec = toolbarCodec(weak);
  (void)cursor, (void)display, (void)view, (void)quality, (void)codec;
}

std::string waylandKeyboardIssueUrl() { return TARNWICK_WAYLAND_KEYBOARD_ISSUE_URL; }

// Asks only for a Wayland Linux peer with no stored consent whose session has not been silenced.
// The set is looked up last, when the two flags have not settled it.
bool shouldShowWaylandKeyboardPrompt(ShellContext& ctx, bool consentStored, const std::string& sessionId, bool waylandLinuxPeer) {
  if (!waylandLinuxPeer || consentStored) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
}

bool isWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId) {
  return suppressed(ctx)->contains(sessionId);
}

void setWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId) {
  suppressed(ctx)->insert(sessionId);
}

// Erasing an id that is not in the set does nothing. Afterwards the session can be asked again,
// unless consent is stored.
void clearWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId) {
  suppressed(ctx)->erase(sessionId);
}

// True means that the launcher returned without throwing, not that a page is known to have opened.
bool openWaylandKeyboardIssueUrl(ShellContext& ctx) {
  if (!ctx.launchUrl) {
    ctx.log("Failed to open Wayland keyboard issue URL");
    return false;
  }
  try {
    ctx.launchUrl(waylandKeyboardIssueUrl());
  } catch (const std::exception& e) {
    ctx.log(std::string("Failed to open Wayland keyboard issue URL: ") + e.what());
    return false;
  }
  return true;
}

// Shows the consent dialog and returns at once; the pending action runs later, from the OK button.
void showWaylandKeyboardInputWarningDialog(const std::string& sessionId, models::FFI& ffi, const std::string& peerId, MenuAction pending) {
  auto st = std::make_shared<ConsentState>();
  st->ctx = &ffi.shell();
  st->core = ffi.core();
  // Without a core the consent could not be stored, so no dialog appears and the pending action is
  // dropped.
  if (!st->core) return;
  st->window = st->ctx->lifetime();
  st->sessionId = sessionId;
  st->peerId = peerId;
  st->pending = std::move(pending);
  OverlayDialogManager& dm = ffi.dialogManager();
  st->managerAlive = dm.lifetime();
  using Manager = OverlayDialogManager;
  // Called again for each redraw. It makes fresh widgets from the shared state and replaces the
  // two callbacks, so later calls go to the latest build.
  Manager::Builder<bool> builder = [st](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    st->setState = setState;
    st->close = close;
    ShellContext& ctx = *st->ctx;
    const bool enabled = !st->submitting;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(msgboxContent(ctx, "", "wayland-keyboard-input-disabled-tip", "wayland-keyboard-input-consent-tip"));
    auto* why = new QPushButton(QString::fromStdString(translate(ctx, "Why this happens")));
    why->setObjectName("waylandKeyboardWhy");
    why->setFlat(true);
    why->setCursor(Qt::PointingHandCursor);
    why->setStyleSheet("QPushButton { text-decoration: underline; color: palette(link); border: none; text-align: left; }");
    why->setEnabled(enabled);
    QObject::connect(why, &QPushButton::clicked, why, [st] { openWaylandKeyboardIssueUrl(*st->ctx); });
    column->addWidget(why, 0, Qt::AlignLeft);
    auto* remember = new QCheckBox(QString::fromStdString(translate(ctx, "remember-wayland-keyboard-choice-tip")));
    remember->setObjectName("waylandKeyboardRemember");
    // Set before the signal is connected, so restoring the tick in a redraw does not run the
    // handler.
    remember->setChecked(st->remember);
    remember->setEnabled(enabled);
    QObject::connect(remember, &QCheckBox::toggled, remember, [st](bool on) { st->remember = on; });
    column->addWidget(remember);
    auto cancel = [st] {
      // While the action is running its outcome decides whether the dialog closes, so Cancel does
      // nothing.
      if (!st->submitting) st->closeDialog();
    };
    auto ok = [st] {
      runDetached(enableAndContinue(st));
    };
    QPushButton* cancelButton = outlinedButton(ctx, "Cancel", cancel);
    QPushButton* okButton = filledButton(ctx, "OK", ok);
    cancelButton->setObjectName("waylandKeyboardCancel");
    okButton->setObjectName("waylandKeyboardOk");
    cancelButton->setEnabled(enabled);
    okButton->setEnabled(enabled);
    CustomAlertDialogParams p;
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {cancelButton, okButton};
    // While submitting, the dialog gets no submit or cancel handler, in line with the disabled
    // buttons.
    if (enabled) {
      p.onSubmit = ok;
      p.onCancel = cancel;
    }
    return new CustomAlertDialog(ctx, std::move(p));
  };
  auto shown = dm.show<bool>(std::move(builder), /*clickMaskDismiss=*/false, /*backDismiss=*/false);
  // Runs however the dialog ended, including a close that did not go through closeDialog, so later
  // redraws are ignored.
  shown.then([st] { st->shown.expire(); });
}

std::chrono::milliseconds togglePrivacyModeTime(ShellContext& ctx) {
  auto held = toolbar_detail::windowValue<std::optional<std::chrono::milliseconds>>(ctx, "toggle_privacy_mode_time");
  // The first question stores a time one hour back, so the last toggle looks long past. With now()
  // at 10,000 ms the value is -3,590,000 ms, and later calls return the same until it is set.
  if (!*held) *held = ctx.timers().now() - std::chrono::hours(1);
  return **held;
}

// Key and type must match those in togglePrivacyModeTime, or the two would not share one value.
void setTogglePrivacyModeTime(ShellContext& ctx) {
  *toolbar_detail::windowValue<std::optional<std::chrono::milliseconds>>(ctx, "toggle_privacy_mode_time") = ctx.timers().now();
}

}  // namespace tarnwick::app
