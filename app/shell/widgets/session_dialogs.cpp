/*
 * Builds a session's dialogs for image quality, trackpad speed and the OS password. Each keeps its
 * state in shared objects that the widget callbacks capture, so it lives on through rebuilds and
 * waits, and sends its results through dialogCore. They differ in when they write: quality goes
 * out on every change, with a last call on Close; a changed speed has to be accepted by the core
 * before the dialog closes; the password is sent on OK without waiting for an answer.
 */
#include "app/shell/widgets/session_dialogs.h"

#include <QLabel>
#include <QVBoxLayout>
#include <charconv>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/quality_editors.h"
#include "app/shell/widgets/toast.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// Versions that cannot be compared count as not older, so a failed comparison hides nothing.
bool olderThan(ShellContext& ctx, const std::string& version, const std::string& than) {
  auto cmp = versionCmp(ctx, version, than);
  return cmp && *cmp < 0;
}

// The whole text has to be a number: "29.5" is read, while "30 fps" and " 30" are not, since
// from_chars skips no leading space and must reach the end.
std::optional<double> readNumber(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// quality and fps hold the values at opening and are not updated by later changes. The two sent
// flags record whether this dialog has sent anything yet, so each opening value goes out at most
// once.
struct QualityState {
  std::string sessionId;
  double quality = 50, fps = 30;
  bool qualitySent = false, fpsSent = false;
  bool hideFps = false;
};

// std::to_string writes six decimals, so 50 goes from "50.000000" to "50." to "50", and 29.5 ends
// as "29.5".
std::string shown(std::optional<double> v) {
  if (!v) return "null";
  std::string s = std::to_string(*v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Sends the given values, then the opening value of whatever has not been sent yet, leaving out a
// hidden fps. Moving quality to 70 first sends 70 and then the opening fps, say 30; closing an
// untouched dialog passes neither and sends both. Fractions are cut off, so 70.9 goes out as 70.
QCoro::Task<void> setCustomValues(ShellContext& ctx, std::shared_ptr<QualityState> s, std::optional<double> quality,
                                  std::optional<double> fps) {
  ctx.log("setCustomValues quality:" + shown(quality) + ", fps:" + shown(fps));
  if (!ctx.dialogCore) co_return;
  DialogCore& core = *ctx.dialogCore;
  if (quality) {
    // Raised before the wait: another change can start a second run while this one is suspended,
    // and that run must not send the opening value over the new one.
    s->qualitySent = true;
    co_await core.sessionSetCustomImageQuality(s->sessionId, static_cast<std::int32_t>(*quality));
  }
  if (fps) {
    s->fpsSent = true;
    co_await core.sessionSetCustomFps(s->sessionId, static_cast<std::int32_t>(*fps));
  }
  if (!s->qualitySent) {
    s->qualitySent = true;
    co_await core.sessionSetCustomImageQuality(s->sessionId, static_cast<std::int32_t>(s->quality));
  }
  if (!s->hideFps && !s->fpsSent) {
    s->fpsSent = true;
    co_await core.sessionSetCustomFps(s->sessionId, static_cast<std::int32_t>(s->fps));
  }
}

QCoro::Task<void> closeQuality(ShellContext& ctx, std::shared_ptr<QualityState> s, Manager* manager) {
  // Taken before the wait, while the manager still exists; afterwards the pointer is used only if
  // the token has not expired.
  LifetimeToken alive = manager->lifetime();
  co_await setCustomValues(ctx, s, std::nullopt, std::nullopt);
  if (!alive.expired()) manager->dismissAll();
}

struct SpeedState {
  int atOpening = 100;
  std::shared_ptr<int> value = std::make_shared<int>(100);
  std::string pending;
  bool saving = false;
};

QCoro::Task<void> submitSpeed(ShellContext& ctx, ShellSession* ffi, std::shared_ptr<SpeedState> s, Manager::SetState setState,
                              Manager::Close<bool> close, std::optional<std::string> text) {
  if (s->saving) co_return;
  if (text) s->pending = *text;
  auto value = validTrackpadSpeed(s->pending);
  if (!value) {
    showErrorToast(ctx, translate(ctx, "Invalid format") + ": " + std::to_string(10) + "-" + std::to_string(1000));
    co_return;
  }
  setState([s] { s->saving = true; });
  if (*value != s->atOpening) {
    // Starts as a failure, so a missing core takes the same path as a refused write: a message,
    // saving reset, and the dialog left open for another try.
    CoreWritten sent = std::unexpected(std::string("the core is not bound"));
    if (ctx.dialogCore) sent = co_await ctx.dialogCore->sessionSetTrackpadSpeed(ffi->sessionId(), *value);
    if (!sent) {
      ctx.log("Failed to save trackpad speed: " + sent.error());
      showErrorToast(ctx, translate(ctx, "Failed"));
      setState([s] { s->saving = false; });
      co_return;
    }
    ffi->updateTrackpadSpeed();
  }
  close(true);
}

}  // namespace

// The whole text must be used up, so "50.5", "50%" and "+50" give none, and a number too large for
// int fails through ec. 10 and 1000 themselves pass.
std::optional<int> validTrackpadSpeed(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < 10 || v > 1000) return std::nullopt;
  return v;
}

QCoro::Task<void> customImageQualityDialog(std::string sessionId, std::string peerId, ShellSession& ffi) {
  Manager& manager = ffi.dialogManager();
  ShellContext& ctx = manager.context();
  if (!ctx.dialogCore) co_return;
  DialogCore& core = *ctx.dialogCore;
  (void)peerId;  // the connection state is the session's own
  const bool direct = ffi.directConnection();
  const std::string version = ffi.peerInfo().version;
  auto s = std::make_shared<QualityState>();
  s->sessionId = sessionId;
  // The window may go while the core answers: stop there.
  LifetimeToken alive = manager.lifetime();
  const bool publicForFps = (co_await guarded(alive, core.mainIsUsingPublicServer())).value_or(false);
  // Hidden on a connection that is not direct while the public server is in use, or for an old
  // peer. The quality test below has the same form with a later version, so a directly connected
  // peer at 1.2.1 gets the fps control but not the wider quality range.
  s->hideFps = (publicForFps && !direct) || olderThan(ctx, version, "1.2.0");
  const bool publicForQuality = (co_await guarded(alive, core.mainIsUsingPublicServer())).value_or(false);
  const bool hideMore = (publicForQuality && !direct) || olderThan(ctx, version, "1.2.2");
  auto stored = co_await guarded(alive, core.sessionGetCustomImageQuality(sessionId));
  double quality = stored && !stored->empty() ? stored->front() : 50;
  // Values out of range fall back to 50, not to the nearest limit: a stored 150 opens as 150 with
  // the wide range, but as 50 when hideMore lowers the limit to 100.
  if (quality < 10 || quality > (hideMore ? 100 : 2000)) quality = 50;
  auto fpsText = co_await guarded(alive, core.sessionGetOption(sessionId, "custom-fps"));
  double fps = 30;
  if (fpsText && fpsText->present) fps = readNumber(fpsText->value).value_or(30);
  if (fps < 5 || fps > 120) fps = 30;
  s->quality = quality;
  s->fps = fps;

  CustomImageQualityParams p;
  p.onQualityChanged = [&ctx, s](double v) { setCustomValues(ctx, s, v, std::nullopt); };
  p.onFpsChanged = [&ctx, s](double v) { setCustomValues(ctx, s, std::nullopt, v); };
  p.showFps = !s->hideFps;
  p.showMoreQuality = !hideMore;
  p.fps = fps;
  p.quality = quality;
  auto* editor = new CustomImageQualityWidget(ctx, p);
  Manager* m = &manager;
  auto* close = filledButton(ctx, "Close", [&ctx, s, m] { closeQuality(ctx, s, m); });
  msgBoxCommon(manager, "Custom Image Quality", editor, {close});
}

void trackpadSpeedDialog(const std::string& sessionId, ShellSession& ffi) {
  Manager& manager = ffi.dialogManager();
  ShellContext& ctx = manager.context();
  (void)sessionId;  // the aggregate's own
  auto s = std::make_shared<SpeedState>();
  s->atOpening = ffi.trackpadSpeed();
  *s->value = s->atOpening;
  s->pending = std::to_string(s->atOpening);
  ShellSession* session = &ffi;
  manager.show<bool>([&ctx, s, session](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto submit = [&ctx, s, session, setState, close](std::optional<std::string> text) {
      submitSpeed(ctx, session, s, setState, close, std::move(text));
    };
    auto cancel = [close] { close(false); };
    auto* editor = new TrackpadSpeedWidget(
        ctx, s->value, {}, [s](const std::string& t) { s->pending = t; }, [submit](const std::string& t) { submit(t); });
    auto* title = dialogTitle(ctx, "Trackpad speed");
    CustomAlertDialogParams p;
    p.title = title;
    p.content = column({editor, s->saving ? thinProgressBar() : nullptr});
    p.contentMaxWidth = 500;
    p.actions = {
        outlinedButton(ctx, "Cancel", s->saving ? std::function<void()>() : cancel, DialogIcon::close),
        filledButton(
            ctx, "OK", s->saving ? std::function<void()>() : [submit] { submit(std::nullopt); }, DialogIcon::check)};
    // While a save runs, neither these nor the buttons carry an action, so submit and cancel
    // cannot close the dialog before the core has answered.
    if (!s->saving) {
      p.onSubmit = [submit] { submit(std::nullopt); };
      p.onCancel = cancel;
    }
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

QCoro::Task<void> showSetOSPassword(std::string sessionId, bool login, OverlayDialogManager& dialogManager,
                                    std::optional<std::string> osPassword, std::function<void()> closeCallback) {
  ShellContext& ctx = dialogManager.context();
  if (!ctx.dialogCore) co_return;
  DialogCore& core = *ctx.dialogCore;
  auto password = std::make_shared<TextEditingController>();
  // The window may go while the core answers: stop there.
  LifetimeToken alive = dialogManager.lifetime();
  // A password handed in wins, even an empty one, and the stored option is then not read.
  if (osPassword) {
    password->text = QString::fromStdString(*osPassword);
  } else {
    auto stored = co_await guarded(alive, core.sessionGetOption(sessionId, "os-password"));
    if (stored && stored->present) password->text = QString::fromStdString(stored->value);
  }
  auto autoLogin = std::make_shared<bool>(true);
  auto stored = co_await guarded(alive, core.sessionGetOption(sessionId, "auto-login"));
  // Only an option that is present but empty turns the box off, matching submit below, which
  // writes "Y" or an empty text; an option never stored leaves it on.
  if (stored && stored->present && stored->value.empty()) *autoLogin = false;

  dialogManager.show<bool>([&ctx, sessionId, login, password, autoLogin, closeCallback](
                               Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    // closeCallback runs after close here and in submit, so the caller hears of Cancel as well as
    // OK.
    auto cancel = [close, closeCallback] {
      close(false);
      if (closeCallback) closeCallback();
    };
    auto submit = [&ctx, sessionId, login, password, autoLogin, close, closeCallback] {
      const std::string pw = password->text.trimmed().toStdString();
      // Checked again because this runs later than the check at opening. An empty password is
      // stored too, replacing an earlier one; typing it remotely needs both a non-empty text and
      // login.
      if (ctx.dialogCore) {
        ctx.dialogCore->sessionPeerOption(sessionId, "os-password", pw);
        ctx.dialogCore->sessionPeerOption(sessionId, "auto-login", *autoLogin ? "Y" : "");
        if (!pw.empty() && login) ctx.dialogCore->sessionInputOsPassword(sessionId, pw);
      }
      close(true);
      if (closeCallback) closeCallback();
    };
    PasswordWidgetParams pp;
    pp.controller = password;
    pp.autoFocus = true;
    auto* body = column({new PasswordWidget(ctx, pp),
                         dialogCheckBox(ctx, "Auto Login", *autoLogin, [autoLogin](bool on) { *autoLogin = on; })});
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "OS Password", DialogIcon::password);
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close),
                 filledButton(ctx, "OK", submit, DialogIcon::check)};
    p.onSubmit = submit;
    p.onCancel = cancel;
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

}  // namespace tarnwick::app
