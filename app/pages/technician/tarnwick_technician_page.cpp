/*
 * Runs the technician's console page: signing in by password, e-mail link or browser, keeping the
 * list of computers fresh and starting connections. An action passed to run excludes other actions
 * until its outcome is shown, while timers drive refreshInBackground and statusTick. Both routes
 * lead to refresh, which joins a read already under way where it can. Two kinds of token guard the
 * code after a co_await: one tells whether the page still exists, the other, _signIn, is renewed
 * by clearSession so that reads begun under an earlier sign-in leave the new state alone.
 */
#include "app/shell/own_texts.h"
#include "app/shell/refresh_wrapper.h"
#include "app/native/soft_assert.h"
#include "app/pages/technician/tarnwick_technician_page.h"

#include <utility>
#include <QApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>

#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_shared_step.h"
#include "app/service/tarnwick_uri.h"
#include "app/pages/admin/tarnwick_admin.h"
#include "app/pages/technician/tarnwick_ddns.h"
#include "app/pages/admin/tarnwick_host_update.h"
#include "app/pages/technician/tarnwick_updates.h"
#include "app/pages/technician/tarnwick_settings.h"
#include "app/pages/admin/tarnwick_wake.h"
#include "app/pages/admin/tarnwick_wan_ip.h"
#include "app/pages/admin/tarnwick_group_activity.h"
#include "app/pages/admin/tarnwick_device_groups.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/admin/tarnwick_manage_users_window.h"
#include "app/pages/admin/tarnwick_sharing.h"
#include "app/pages/technician/tarnwick_local_host.h"
#include "app/pages/technician/tarnwick_modules.h"
#include "app/pages/technician/tarnwick_sign_in_callback.h"
#include "app/pages/technician/tarnwick_tendline.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {



// Accepts ASCII digits only and keeps leading zeros: "012345" passes, "12 456" does not. signIn
// trims the text before it asks.
bool sixDigits(const std::string& code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The credentials store and the api are built from the same settings object, so both work for the
// same service.
std::shared_ptr<TarnwickApi> defaultApi() {
  TarnwickServiceSettings settings = TarnwickServiceSettings::installed();
  auto credentials = std::make_shared<TarnwickSystemCredentials>(settings);
  return std::make_shared<TarnwickApi>(TarnwickApiOptions{settings, credentials, nullptr, &base::systemClock()});
}

// The code is an empty string on the first attempt; signIn sends the same body again with six
// digits once the service has asked for them.
base::Json loginBody(const std::string& email, const std::string& password, const std::string& code) {
  base::Json body = base::Json::object();
  body["email"] = email;
  body["password"] = password;
  body["code"] = code;
  body["remembered"] = true;
  return body;
}

// Ties the code from the browser to the flow that was started: pollToken comes from the start
// reply, and null is sent when that reply has none.
base::Json completeBody(const base::Json& start, const std::string& code) {
  base::Json body = base::Json::object();
  body["pollToken"] = start.value("pollToken", base::Json());
  body["callbackToken"] = code;
  body["confirm"] = true;
  return body;
}

UriLinkRequest linkRequest(const std::string& link) {
  UriLinkRequest request;
  request.uriString = link;
  return request;
}

// The listener of a finished flow goes on a later turn of the loop: the flow may
// have been resumed from inside one of its calls.
void retire(std::unique_ptr<TarnwickSignInCallback> callback) {
  if (!callback) return;
  callback->close();
  // The queued lambda becomes the last owner. The listener is closed at once, but its destructor,
  // which joins the thread, runs only when the loop has dealt with that lambda.
  std::shared_ptr<TarnwickSignInCallback> shared(std::move(callback));
  QMetaObject::invokeMethod(QCoreApplication::instance(), [shared] {}, Qt::QueuedConnection);
}

// Gives true only when the delay ran to its end and the window is still there, so a polling loop
// can stop on false. The token is tested before the raw window pointer is used.
QCoro::Task<bool> waitOnTimers(WindowContext* instance, LifetimeToken alive, std::chrono::milliseconds d) {
  if (alive.expired()) co_return false;
  Future<Unit> delay = instance->timers().delay(d);
  co_await delay;
  co_return !delay.hasError() && !alive.expired();
}

// The administration dialogs of the row menu, each awaited until it closes.
QCoro::Task<void> openDeviceGroups(WindowContext* instance, LifetimeToken alive, std::string title, std::vector<base::Json> groups,
                                   TarnwickConsoleDialogs::SaveGroups save, TarnwickConsoleDialogs::CreateGroup create) {
  // The parameters of these coroutines are taken by value because they must live in the frame
  // across the wait; references to a caller's temporaries would dangle. The token comes first,
  // since instance may no longer be readable.
  if (alive.expired()) co_return;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return);
  Future<bool> shown = showTarnwickDeviceGroups(*shell, std::move(title), std::move(groups), std::move(save), std::move(create));
  co_await shown;
}

QCoro::Task<std::optional<base::Json>> openCreateGroup(WindowContext* instance, LifetimeToken alive,
                                                       std::shared_ptr<TarnwickApi> api, std::string id, std::string title) {
  if (alive.expired()) co_return std::nullopt;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return std::nullopt);
  Future<base::Json> shown = showTarnwickCreateGroup(*shell, std::move(api), std::move(id), std::move(title));
  co_await shown;
  // The result is optional, so a dialog that completes without a group gives the caller nothing to
  // add.
  co_return shown.value();
}

QCoro::Task<void> openShare(WindowContext* instance, LifetimeToken alive, std::shared_ptr<TarnwickApi> api, std::string id,
                            bool group) {
  if (alive.expired()) co_return;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return);
  Future<bool> shown = showTarnwickShareDialog(*shell, std::move(api), std::move(id), group);
  co_await shown;
}

QCoro::Task<void> openWanIp(WindowContext* instance, LifetimeToken alive, std::string title, TarnwickJsonCall loader) {
  if (alive.expired()) co_return;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return);
  Future<bool> shown = showTarnwickWanIp(*shell, std::move(title), std::move(loader));
  co_await shown;
}

QCoro::Task<bool> openHostUpdate(WindowContext* instance, LifetimeToken alive, std::shared_ptr<TarnwickApi> api, base::Json record) {
  if (alive.expired()) co_return false;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return false);
  Future<bool> shown = showTarnwickHostUpdate(*shell, std::move(api), std::move(record));
  co_await shown;
  // A dialog that completes without a value counts as false.
  co_return shown.value().value_or(false);
}

QCoro::Task<void> openWake(WindowContext* instance, LifetimeToken alive, std::shared_ptr<TarnwickApi> api, base::Json record) {
  if (alive.expired()) co_return;
  ShellContext* shell = instance->shell();
  TARNWICK_ASSERT(shell, co_return);
  Future<bool> shown = showTarnwickWake(*shell, std::move(api), std::move(record));
  co_await shown;
}

}  // namespace

// The order of the body matters: missing options are filled in first, then the api is made, then
// the views are built, and only then do timers and requests start. Later defaults copy earlier
// ones, and the coroutines started at the end run at once up to their first suspension, so they
// need the finished state.
TarnwickTechnicianPage::TarnwickTechnicianPage(WindowContext& instance, Options options, QWidget* parent)
    : QWidget(parent),
      _instance(instance),
      _options(std::move(options)),
      _presence([this] { return clockNow(); }, [] { return QDateTime::currentMSecsSinceEpoch(); }) {
  setObjectName("TarnwickTechnicianPage");
  withOwnTexts(this);
  if (!_options.makeApi) _options.makeApi = defaultApi;
  if (!_options.openBrowser) _options.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!_options.localIdentity) _options.localIdentity = [] { return TarnwickLocalHost::identity(); };
  if (!_options.debugPrint) _options.debugPrint = [&instance](const std::string& line) { instance.log(line); };
  // Holds the window's token, not the page's, so a wait that outlasts the page still gets a proper
  // answer.
  if (!_options.wait) _options.wait = [&instance, alive = instance.aliveToken()](std::chrono::milliseconds d) {
    return waitOnTimers(&instance, alive, d);
  };

  if (!_options.seams.dialogs.pollDunmereAction) {
    // The wait function is copied here, so its default must already have been set above.
    _options.seams.dialogs.pollDunmereAction = [&instance, wait = _options.wait](
                                                   std::function<bool()> gone, std::string kind, std::string path,
                                                   DunmereActionListener progress, TarnwickRequestFn request, std::string prefix) {
      // The window's clock is read only while `gone` says the window is still there.
      DunmerePollClock clock{[&instance] { return instance.timers().now(); }, wait};
      return pollDunmereAction(std::move(clock), std::move(gone), std::move(kind), std::move(path), std::move(progress),
                               std::move(request), std::move(prefix));
    };
  }
  if (!_options.seams.dialogs.tarnwickModules) {
    // The opener is copied as well, which makes links in the modules window go through the same
    // function as the page's own, including one supplied in the options.
    _options.seams.dialogs.tarnwickModules = [&instance, browser = _options.openBrowser](std::string title, bool settingsOnly,
                                                                                      TarnwickModulesCallbacks callbacks) {
      TarnwickModulesInputs inputs;
      inputs.title = std::move(title);
      inputs.settingsOnly = settingsOnly;
      inputs.callbacks = std::move(callbacks);
      inputs.links = tarnwickModulesLinks();
      inputs.links.openBrowser = browser;
      // Without a shell the inputs simply carry no such panel.
      if (ShellContext* shell = instance.shell()) inputs.ddnsPanel = tarnwickDdnsPanel(*shell);
      return openTarnwickModules(instance.shell(), std::move(inputs));
    };
  }
  if (!_options.seams.openTendline) {
    _options.seams.openTendline = [&instance](std::shared_ptr<TarnwickApi> api) {
      ShellContext* shell = instance.shell();
      TARNWICK_ASSERT(shell, return);
      // Links from this window are marked with the tendline flag, which is why linkRequest is not
      // used here.
      showTarnwickTendline(*shell, std::move(api), [&instance](const std::string& link) {
        UriLinkRequest request;
        request.uriString = link;
        request.tendline = true;
        return handleUriLink(instance, request);
      });
    };
  }
  if (!_options.seams.openActivity) {
    _options.seams.openActivity = [&instance](std::shared_ptr<TarnwickApi> api, bool admin) {
      ShellContext* shell = instance.shell();
      TARNWICK_ASSERT(shell, return);
      // One entry leads to two dialogs: administrators get the administration, other users the
      // group activity.
      if (admin) showTarnwickAdmin(*shell, std::move(api));
      else showTarnwickGroupActivity(*shell, std::move(api));
    };
  }
  if (!_options.seams.openAddComputer) {
    _options.seams.openAddComputer = [&instance](std::shared_ptr<TarnwickApi> api) {
      if (ShellContext* shell = instance.shell()) showTarnwickInviteDialog(*shell, std::move(api));
    };
  }
  TarnwickConsoleDialogs& dialogs = _options.seams.dialogs;
  WindowContext* ui = &instance;
  if (!dialogs.tarnwickDeviceGroups) {
    // The window is held as a raw pointer with its token beside it, because the page or a dialog
    // may call this late. openDeviceGroups tests the token before it touches the pointer; the
    // seams below that capture ui keep the same rule.
    dialogs.tarnwickDeviceGroups = [ui, alive = instance.aliveToken()](std::string title, std::vector<base::Json> groups,
                                                                       TarnwickConsoleDialogs::SaveGroups save,
                                                                       TarnwickConsoleDialogs::CreateGroup create) {
      return openDeviceGroups(ui, alive, std::move(title), std::move(groups), std::move(save), std::move(create));
    };
  }
  if (!dialogs.tarnwickCreateGroup) {
    dialogs.tarnwickCreateGroup = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, std::string id, std::string title) {
      return openCreateGroup(ui, alive, std::move(api), std::move(id), std::move(title));
    };
  }
  if (!dialogs.tarnwickShareDialog) {
    dialogs.tarnwickShareDialog = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, std::string id, bool group) {
      return openShare(ui, alive, std::move(api), std::move(id), group);
    };
  }
  if (!_options.seams.openSettings) {
    _options.seams.openSettings = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, bool admin) {
      ShellContext* shell = alive.expired() ? nullptr : ui->shell();
      if (shell) showTarnwickSettings(*shell, std::move(api), admin);
    };
  }
  if (!dialogs.tarnwickHostUpdate) {
    dialogs.tarnwickHostUpdate = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, base::Json record) {
      return openHostUpdate(ui, alive, std::move(api), std::move(record));
    };
  }
  if (!_options.seams.checkUpdates) {
    // Without a shell the seam stays empty, which is why its callers test it first.
    if (ShellContext* shell = instance.shell()) {
      auto updates = std::make_shared<TarnwickUpdates>(*shell, "technician");
      _options.seams.checkUpdates = [this, updates](const std::string& kind) {
        LifetimeToken alive = liveness();
        // The kind becomes two flags: "background" gives true and false, "startup" gives false and
        // true, and another word, such as one for a check the user asked for, gives false twice.
        // The callback lets the check find out that the page has gone.
        updates->check([alive] { return alive.expired(); }, kind == "background", kind == "startup");
      };
    }
  }
  if (!dialogs.tarnwickWanIp) {
    dialogs.tarnwickWanIp = [ui, alive = instance.aliveToken()](std::string title, TarnwickJsonCall loader) {
      return openWanIp(ui, alive, std::move(title), std::move(loader));
    };
  }
  if (!dialogs.tarnwickWake) {
    dialogs.tarnwickWake = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, base::Json record) {
      return openWake(ui, alive, std::move(api), std::move(record));
    };
  }
  if (!_options.seams.configureManageUsers) {
    _options.seams.configureManageUsers = [ui, alive = instance.aliveToken()](std::shared_ptr<TarnwickApi> api, bool allowed) {
      if (!alive.expired()) ui->manageUsersWindow().configure(std::move(api), allowed);
    };
  }
  _api = _options.makeApi();
  // The window shares this api while the page lives; the destructor takes it back.
  _instance.activeConsoleApi = _api;
  // User management starts out forbidden. readMetadata decides again once the account is known.
  if (_options.seams.configureManageUsers) _options.seams.configureManageUsers(_api, false);
  // The fields must exist before the reads below start: readMetadata writes to _email without
  // testing it for null.
  buildViews();
  // A theme switch draws the page's own ground and controls again.
  onRebuild(this, [this] { repaint(); });

  LifetimeToken alive = liveness();
  UiTimers& timers = _instance.timers();
  // Waits for a later turn of the loop, so the startup check does not run inside the constructor.
  // The one-shot then replaces itself with the periodic timer in the same member, and one reset in
  // the destructor stops whichever is there.
  _updateTimer = timers.singleShot(std::chrono::milliseconds(0), [this, alive] {
    if (alive.expired()) return;
    if (_options.seams.checkUpdates) _options.seams.checkUpdates("startup");
    _updateTimer = _instance.timers().periodic(kUpdateTick, [this, alive] {
      if (alive.expired()) return;
      // Only while nothing is shown over the page.
      if (isVisible() && !QApplication::activeModalWidget() && _options.seams.checkUpdates) _options.seams.checkUpdates("background");
    });
  });
  readSignInOptions();
  // Goes through run so that the page is busy while the saved sign-in is tried; another action
  // started meanwhile is dropped.
  run([this] { return restoreAtStart(); });
  _inventoryTimer = timers.periodic(kInventoryTick, [this, alive] {
    if (!alive.expired()) inventoryTick();
  });
  _statusTimer = timers.periodic(kStatusTick, [this, alive] {
    if (!alive.expired()) statusTick();
  });
}

// The token expires first, because closing the listener and the api can resume coroutines of this
// page, and they must find it gone before they touch a member.
TarnwickTechnicianPage::~TarnwickTechnicianPage() {
  _lifetime.expire();
  _inventoryTimer.reset();
  _statusTimer.reset();
  _updateTimer.reset();
  if (_signInCallback) retire(std::move(_signInCallback));
  // Cleared only if it is still this page's api; one that was put there since stays.
  if (_instance.activeConsoleApi == _api) _instance.activeConsoleApi.reset();
  if (_options.seams.configureManageUsers) _options.seams.configureManageUsers(nullptr, false);
  _api->close();
}

// Milliseconds of the window's timer clock. Retry times, read durations and the metadata interval
// are measured with it, so they must not be mixed with wall-clock times.
std::int64_t TarnwickTechnicianPage::clockNow() const { return _instance.timers().now().count(); }

void TarnwickTechnicianPage::print(const std::string& line) const {
  if (_options.debugPrint) _options.debugPrint(line);
}

// Started without being awaited. A failed reply leaves both offers as they were, and a missing key
// or a value other than true counts as not offered, so the form shows these ways in only when the
// service names them.
QCoro::Task<void> TarnwickTechnicianPage::readSignInOptions() {
  LifetimeToken alive = liveness();
  auto api = _api;
  auto reply = co_await guarded(alive, api->request("/api/sign-in/options"));
  if (!reply) co_return;
  _harrowbyOffered = reply->value("harrowby", base::Json()) == true;
  _emailSignInOffered = reply->value("emailSignIn", base::Json()) == true;
  repaint();
}

// Three results are possible: an error is passed on to run, a restored session is followed by a
// full refresh, and no session leaves the sign-in form in place.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::restoreAtStart() {
  LifetimeToken alive = liveness();
  auto api = _api;
  auto restored = co_await api->restore();
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!restored) co_return ConsoleOutcome::failed(restored.error());
  if (*restored) co_return co_await refresh(false);
  // The notice survives although the outcome is a success: run clears _error before the action and
  // writes it afterwards only on failure.
  if (api->restoreNotice) _error = *api->restoreNotice;
  co_return ConsoleOutcome::success();
}

// A call made while another action is running is dropped, not queued. The action is held by value,
// so what its lambda captured lives as long as this coroutine.
QCoro::Task<void> TarnwickTechnicianPage::run(std::function<QCoro::Task<ConsoleOutcome>()> action) {
  if (_busy) co_return;
  LifetimeToken alive = liveness();
  _busy = true;
  _error.reset();
  // The fields are disabled while the request runs, which takes their focus; a refusal gives
  // it back to the field the user has to correct.
  QPointer<QLineEdit> typing = qobject_cast<QLineEdit*>(focusWidget());
  // A field outside this page is not given the focus back later.
  if (typing && !isAncestorOf(typing)) typing = nullptr;
  repaint();
  ConsoleOutcome outcome = co_await action();
  if (alive.expired()) co_return;
  if (!outcome.ok) {
    if (outcome.error) {
      // The session goes first and the message is set after it, so the sign-in form that comes
      // back shows why.
      if (outcome.error->signedOut) clearSession();
      _error = outcome.error->message;
    } else {
      _error = std::string(console_text::kRequestFailed);
    }
  }
  // Must come before repaint and the focus calls below, since Qt ignores setFocus on a disabled
  // widget.
  _busy = false;
  repaint();
  // The flag is taken and cleared in one step even when the code field is not shown, so it cannot
  // steer the focus after a later action.
  if (std::exchange(_focusCodeField, false) && _codeStep && _code) {
    _code->setFocus(Qt::OtherFocusReason);
  } else if (!outcome.ok) {
    // typing is a QPointer, so a field destroyed during the request reads as null and another one
    // is chosen.
    if (QLineEdit* field = fieldToCorrect(typing)) field->setFocus(Qt::OtherFocusReason);
  } else {
    // The view was busy when it opened (the saved sign-in was being tried): it takes the
    // keyboard now that its fields take input.
    focusSignInView();
  }
}

// Prefers the field the user was typing in, then the code in the code step, then the password,
// then the e-mail address. Hidden or disabled fields are passed over; null means that the focus
// stays where it is.
QLineEdit* TarnwickTechnicianPage::fieldToCorrect(QLineEdit* typing) const {
  auto usable = [](QLineEdit* f) { return f && f->isVisible() && f->isEnabled(); };
  if (usable(typing)) return typing;
  if (_me) return nullptr;  // signed in: a failed list action has no field to correct
  if (_codeStep) return usable(_code) ? _code : nullptr;
  if (usable(_password)) return _password;
  return usable(_email) ? _email : nullptr;
}

// A signed-out page does not poll. The exception is a restore marked to be tried again, which the
// next tick picks up.
void TarnwickTechnicianPage::inventoryTick() {
  if (_api->hasSession() || _api->restoreRetry) refreshInBackground();
}

QCoro::Task<void> TarnwickTechnicianPage::refreshInBackground() {
  // Without a session, a busy page may be in the middle of signing in or of the first restore, and
  // a second restore must not run beside it. With a session, the list is refreshed even while an
  // action runs.
  if (_busy && !_api->hasSession()) co_return;
  // One background round at a time, and none before the moment set by a 429 answer.
  if (_backgroundRefreshing || clockNow() < _inventoryRetryAt) co_return;
  LifetimeToken alive = liveness();
  _backgroundRefreshing = true;
  const LifetimeToken g = _signIn.token();
  ConsoleOutcome outcome;
  if (!_api->hasSession()) {
    auto api = _api;
    // The session is missing but a retry was asked for, so the saved sign-in is tried before the
    // list is read.
    auto restored = co_await api->restore();
    if (alive.expired()) co_return;
    if (!restored) {
      outcome = ConsoleOutcome::failed(restored.error());
    } else if (!*restored) {
      // clearSession resets this flag itself. If the sign-in has changed meanwhile, the flag may
      // belong to a newer round and must be left alone.
      if (g.alive()) _backgroundRefreshing = false;
      co_return;
    }
  }
  // A new ConsoleOutcome is ok, so with a session already present this goes straight to the
  // refresh.
  if (outcome.ok) {
    outcome = co_await refresh(true);
    if (alive.expired()) co_return;
  }
  if (!outcome.ok) refreshFailed(outcome, g);
  if (g.alive()) _backgroundRefreshing = false;
}

namespace {
QCoro::Task<void> reportMetadataFailure(LifetimeToken alive, TarnwickTechnicianPage* page, QCoro::Task<ConsoleOutcome> metadata,
                                        LifetimeToken g) {
  // refresh does not wait for this coroutine in the background, so a metadata failure reaches the
  // page through refreshFailed and not through the result of the refresh.
  ConsoleOutcome outcome = co_await guarded(alive, std::move(metadata));
  if (outcome.ok) co_return;
  page->refreshFailed(outcome, g);
}
}  // namespace

// QCoro tasks start when they are called, so the inventory request is under way before the
// metadata is considered, and in a full refresh the two run side by side.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::refresh(bool background) {
  LifetimeToken alive = liveness();
  const LifetimeToken g = _signIn.token();
  QCoro::Task<ConsoleOutcome> inventory = refreshInventory(!background);
  // A background round repeats the metadata only after kMetadataEveryMs. An empty start time, as
  // clearSession leaves it, means they are read now.
  if (background && _metadataStartedAt && clockNow() - *_metadataStartedAt < kMetadataEveryMs)
    co_return co_await std::move(inventory);
  QCoro::Task<ConsoleOutcome> metadata = refreshMetadata();
  if (background) {
    // The returned task is dropped; the coroutine runs on without it, and the list need not wait
    // for slower metadata.
    reportMetadataFailure(alive, this, std::move(metadata), g);
    co_return co_await std::move(inventory);
  }
  ConsoleOutcome a = co_await std::move(inventory);
  ConsoleOutcome b = co_await std::move(metadata);
  // Both reads are awaited before one is judged. If both fail, the inventory's failure is the one
  // reported.
  co_return a.ok ? b : a;
}

// A background caller that finds a read running takes its result. A foreground caller waits for it
// and then starts a read of its own, so its list was requested after the user's action.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::refreshInventory(bool foreground) {
  LifetimeToken alive = liveness();
  if (_inventoryRead) {
    // The future is copied, because clearSession may empty the member while this coroutine waits
    // on it.
    QFuture<ConsoleOutcome> running = *_inventoryRead;
    ConsoleOutcome joined = co_await running;
    if (!foreground || alive.expired()) co_return joined;
  }
  const std::uint64_t id = ++_inventoryReadId;
  const LifetimeToken g = _signIn.token();
  QFuture<ConsoleOutcome> read =
      startSharedStep<ConsoleOutcome>([this, g, foreground] { return readInventory(g, foreground); });
  _inventoryRead = read;
  ConsoleOutcome outcome = co_await read;
  if (alive.expired()) co_return outcome;
  // Only the latest read may clear the member. If read 4 is running when clearSession raises the
  // number to 5, the next sign-in starts read 6, and the late end of read 4 leaves that one in
  // place.
  if (_inventoryReadId == id) _inventoryRead.reset();
  co_return outcome;
}

// Unlike the inventory, a running metadata read is shared by foreground callers too.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::refreshMetadata() {
  LifetimeToken alive = liveness();
  if (_metadataRead) {
    QFuture<ConsoleOutcome> running = *_metadataRead;
    co_return co_await running;
  }
  // Taken at the start and not at success, so a failed read also holds off the next background one
  // for the whole interval.
  _metadataStartedAt = clockNow();
  const std::uint64_t id = ++_metadataReadId;
  const LifetimeToken g = _signIn.token();
  QFuture<ConsoleOutcome> read = startSharedStep<ConsoleOutcome>([this, g] { return readMetadata(g); });
  _metadataRead = read;
  ConsoleOutcome outcome = co_await read;
  if (alive.expired()) co_return outcome;
  if (_metadataReadId == id) _metadataRead.reset();
  co_return outcome;
}

// g is the sign-in the read belongs to. The list, the presence data and the retry time change only
// while it is still current.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::readInventory(LifetimeToken g, bool foreground) {
  LifetimeToken alive = liveness();
  const std::int64_t t0 = clockNow();
  auto api = _api;
  auto reply = co_await api->request("/api/devices");
  if (alive.expired()) co_return ConsoleOutcome::success();
  ConsoleOutcome failure;
  if (!reply) {
    failure = ConsoleOutcome::failed(reply.error());
  } else if (g.expired() || !api->hasSession()) {
    // A reply for a sign-in that has ended is dropped as a success, so the computers of the former
    // user do not appear and no error is shown.
    co_return ConsoleOutcome::success();
  } else if (!reply->contains("devices") || !(*reply)["devices"].is_array()) {
    failure = ConsoleOutcome::other();
  }
  if (!failure.ok) {
    if (g.alive()) {
      // A failure without an error object counts as status 0, so a status of 429 also proves that
      // failure.error can be read below.
      const int status = failure.error ? failure.error->statusCode : 0;
      // The first failure in a row writes the log line; later ones stay silent until a good reply
      // resets the flag.
      if (!_inventoryDelayed)
        print("TW_INVENTORY event=delayed duration_ms=" + std::to_string(clockNow() - t0) + " http_status=" + std::to_string(status));
      _inventoryDelayed = true;
      // A retryAfter of 30 holds background rounds off for 30000 ms, and a missing one for 60000
      // ms. Foreground refreshes do not look at this time.
      if (status == 429) _inventoryRetryAt = clockNow() + std::int64_t(failure.error->retryAfter.value_or(60)) * 1000;
    }
    co_return failure;
  }
  const base::Json& list = (*reply)["devices"];
  // The presence data must know the new reply before the log line and the snapshot below ask for
  // the status of its computers.
  _presence.received(*reply);
  _devices.assign(list.begin(), list.end());
  if (foreground) ++_inventoryRefreshCount;
  handNamesToCore();
  const std::int64_t t1 = clockNow();
  // A slow first success is logged as well: 5000 ms or more is enough, even without an earlier
  // failure.
  if (_inventoryDelayed || t1 - t0 >= 5000) {
    int online = 0;
    for (const auto& d : _devices) online += _presence.online(d) ? 1 : 0;
    print("TW_INVENTORY event=recovered duration_ms=" + std::to_string(t1 - t0) + " online=" + std::to_string(online) +
          " total=" + std::to_string(_devices.size()));
  }
  _inventoryDelayed = false;
  _inventoryRetryAt = 0;
  // Replaces the message of an earlier failure, and clears it when there is no notice.
  _error = api->restoreNotice;
  // Taken here so that the next statusTick does not mistake changes brought by this reply for
  // statuses that ran out.
  _lastStatusSnapshot = statusSnapshot();
  repaint();
  co_return ConsoleOutcome::success();
}

void TarnwickTechnicianPage::handNamesToCore() {
  ShellContext* shell = _instance.shell();
  TARNWICK_ASSERT(shell, return);
  ShellCore& core = shell->core();
  const std::string host = _api->settings().host();
  for (const auto& record : _devices) {
    auto peer = recordPeerId(record);
    if (!peer) continue;  // a record without a valid peer id names nothing in the core
    // The key combines the peer id with the service's host, so the name is kept for this service's
    // computer.
    const std::string key = managedPeerString(*peer, host);
    const std::string name = tarnwickComputerName(record);
    auto current = core.mainGetPeerOptionSync(key, "tarnwick-name");
    // Written only when it is missing or different, so a refresh without renamed computers stores
    // nothing.
    if (!current || *current != name) (void)core.mainSetPeerOptionSync(key, "tarnwick-name", name);
  }
}

// Both requests are started before the first wait and therefore run together. Replies are checked
// completely before _me or _groups changes, so a failure leaves the previous account and groups as
// they were.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::readMetadata(LifetimeToken g) {
  LifetimeToken alive = liveness();
  auto api = _api;
  QCoro::Task<TarnwickResult<base::Json>> meRead = api->request("/api/me");
  QCoro::Task<TarnwickResult<base::Json>> groupsRead = api->request("/api/groups");
  TarnwickResult<base::Json> me = co_await std::move(meRead);
  TarnwickResult<base::Json> groups = co_await std::move(groupsRead);
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!me) co_return ConsoleOutcome::failed(me.error());
  if (!groups) co_return ConsoleOutcome::failed(groups.error());
  if (g.expired() || !api->hasSession()) co_return ConsoleOutcome::success();
  std::vector<std::pair<std::string, std::string>> known;
  // A reply without the key means no groups; a key that holds something other than an array is a
  // failure.
  if (groups->contains("groups")) {
    const auto& list = (*groups)["groups"];
    if (!list.is_array()) co_return ConsoleOutcome::other();
    for (const auto& group : list) known.emplace_back(jsonText(group, "id"), jsonText(group, "name"));
  }
  // Must be read before _me is assigned, or the first read of a sign-in could not be told from
  // later ones.
  const bool first = !_me;
  _me = std::move(*me);
  _groups = std::move(known);
  std::set<std::string> kept;
  for (const auto& [id, name] : _groups)
    if (_hiddenGroups.count(id)) kept.insert(id);
  // Groups that no longer exist leave the hidden set, and with one group or none nothing stays
  // hidden. If A and B were known with B hidden and only B remains, its computers show again.
  _hiddenGroups = _groups.size() <= 1 ? std::set<std::string>() : std::move(kept);
  repaint();
  if (_options.seams.configureManageUsers) _options.seams.configureManageUsers(_api, gates().canManageUsers());
  // Only on the first read of a sign-in, so periodic reads do not write the field and the saved
  // name again.
  if (first && _me->contains("email") && (*_me)["email"].is_string()) {
    const std::string email = (*_me)["email"].get<std::string>();
    _email->setText(QString::fromStdString(email));
    if (ShellContext* shell = _instance.shell()) {
      (void)co_await shell->core().mainSetLocalOption("tarnwick-last-username", email);
      if (alive.expired()) co_return ConsoleOutcome::success();
    }
  }
  // The sign-in can have ended during the wait for the core, so its token is tested once more.
  if (g.alive()) refreshLocalIdentity(g);
  co_return ConsoleOutcome::success();
}

// The flag keeps a second identity read from starting beside the first; identityRead clears it, or
// clearSession does at sign-out.
void TarnwickTechnicianPage::refreshLocalIdentity(LifetimeToken g) {
  if (_identityRead) return;
  _identityRead = true;
  identityRead(g);
}

QCoro::Task<void> TarnwickTechnicianPage::identityRead(LifetimeToken g) {
  LifetimeToken alive = liveness();
  base::Json identity = co_await guarded(alive, _options.localIdentity());
  if (g.expired()) co_return;  // a newer sign-in reads its own (the flag was cleared)
  _identityRead = false;
  if (!_api->hasSession()) co_return;
  // Anything but an object becomes an empty one, so isThisComputer finds no device id in it.
  _localIdentity = identity.is_object() ? std::move(identity) : base::Json::object();
  repaint();
  // Leaving the loop right after the wait is necessary: _devices may be replaced while this
  // coroutine is suspended, and another step would use an invalid iterator. The name is copied
  // beforehand for the same reason.
  for (const auto& record : _devices) {
    if (!isThisComputer(record)) continue;
    const std::string name = tarnwickComputerName(record);
    if (ShellContext* shell = _instance.shell()) (void)co_await shell->core().mainSetLocalOption("tarnwick-local-name", name);
    break;
  }
}

// Compares the device id first and falls back to the peer id. The test for an empty device id
// matters, because a missing id on both sides would otherwise count as a match.
bool TarnwickTechnicianPage::isThisComputer(const base::Json& record) const {
  const std::string deviceId = jsonText(_localIdentity, "deviceId");
  if (!deviceId.empty() && deviceId == jsonText(record, "id")) return true;
  std::string peer;
  if (record.is_object() && record.contains("corvexaId")) {
    const auto& id = record["corvexaId"];
    // The id may arrive as text or as a number; dump turns 123456789 into the same digits as text.
    peer = id.is_string() ? id.get<std::string>() : id.dump();
  }
  return TarnwickLocalHost::matchesPeer(_localIdentity, peer);
}

// A failure from an earlier sign-in is ignored, so a late answer cannot sign out the user who came
// after.
void TarnwickTechnicianPage::refreshFailed(const ConsoleOutcome& failure, const LifetimeToken& signIn) {
  if (signIn.expired()) return;
  if (failure.error) {
    if (failure.error->signedOut) clearSession();
    _error = failure.error->message;
  } else {
    _error = std::string(console_text::kListNotRefreshed);
  }
  repaint();
}

// Returns the page to its signed-out state. The e-mail field and _error are left alone: the
// address stays filled in, and callers set their message afterwards.
void TarnwickTechnicianPage::clearSession() {
  // Renewed before anything else, so reads still under way find their token expired when they
  // resume.
  _signIn.renew();
  // A menu of the signed-out user's computers has nothing left to act on.
  if (_rowMenu) _rowMenu->close();
  // The reads themselves run on, but the next sign-in must not join them. Raising the numbers also
  // keeps their late end from clearing a newer read.
  _inventoryRead.reset();
  _metadataRead.reset();
  ++_inventoryReadId;
  ++_metadataReadId;
  _identityRead = false;
  _backgroundRefreshing = false;
  _metadataStartedAt.reset();
  _presence.forget();
  _lastStatusSnapshot.clear();
  _inventoryDelayed = false;
  _inventoryRetryAt = 0;
  if (_options.seams.configureManageUsers) _options.seams.configureManageUsers(_api, false);
  _codeStep = false;
  _me.reset();
  _showPassword = false;
  _signInNotice.reset();
  _devices.clear();
  _groups.clear();
  _hiddenGroups.clear();
  _onlineOnly = false;
  if (_password) _password->clear();
  if (_code) _code->clear();
  if (_search) _search->clear();
  repaint();
}

// Gives one comparable text, such as "a1:online|b2:offline". Only ids and statuses are in it, so a
// renamed computer alone does not count as a change.
std::string TarnwickTechnicianPage::statusSnapshot() const {
  std::string out;
  for (const auto& d : _devices) {
    if (!out.empty()) out += '|';
    out += jsonText(d, "id");
    out += ':';
    switch (_presence.status(d)) {
      case TarnwickStatus::online: out += "online"; break;
      case TarnwickStatus::checking: out += "checking"; break;
      case TarnwickStatus::offline: out += "offline"; break;
    }
  }
  return out;
}

// A status can change as time passes without a new reply, so this compares the present statuses
// with those last recorded and draws the page again only when they differ.
void TarnwickTechnicianPage::statusTick() {
  const std::string snapshot = statusSnapshot();
  if (snapshot == _lastStatusSnapshot) return;
  int online = 0, checking = 0;
  for (const auto& d : _devices) {
    const TarnwickStatus s = _presence.status(d);
    online += s == TarnwickStatus::online;
    checking += s == TarnwickStatus::checking;
  }
  print("TW_INVENTORY event=status_expiry online=" + std::to_string(online) + " checking=" + std::to_string(checking) +
        " total=" + std::to_string(_devices.size()) + " age_ms=" + std::to_string(_presence.ageMilliseconds()));
  _lastStatusSnapshot = snapshot;
  repaint();
}

// One computer in the checking state is enough to switch the whole line to the last reported
// numbers. With 5 computers, 3 of them reported online and one checking, it reads "Status delayed
// · Last reported 3 online · 5 enrolled"; with none checking it counts present statuses.
std::string TarnwickTechnicianPage::onlineSummary() const {
  int reported = 0, online = 0;
  bool anyChecking = false;
  for (const auto& d : _devices) {
    const TarnwickStatus s = _presence.status(d);
    anyChecking = anyChecking || s == TarnwickStatus::checking;
    online += s == TarnwickStatus::online;
    reported += _presence.reportedOnline(d);
  }
  const std::string total = std::to_string(_devices.size());
  if (anyChecking) return "Status delayed · Last reported " + std::to_string(reported) + " online · " + total + " enrolled";
  return std::to_string(online) + " online · " + total + " enrolled";
}

// Combines the search text, the hidden groups and the online filter. The result holds pointers, so
// use it at once and do not keep it across a refresh, which replaces _devices.
std::vector<const base::Json*> TarnwickTechnicianPage::shownComputers() const {
  TarnwickFleetFilter filter;
  filter.search = _search ? _search->text().toStdString() : std::string();
  filter.hiddenGroups = _hiddenGroups;
  for (const auto& [id, name] : _groups) filter.knownGroups.push_back(id);
  filter.onlineOnly = _onlineOnly;
  return filterComputers(_devices, filter, _presence);
}

// Sign-in flows.

QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::signIn() {
  // Runs once or twice for a sign-in. The first pass sends an empty code; if the service asks for
  // one, the code step opens and the second pass sends address, password and code together. The
  // password field must therefore keep its text until the login is accepted.
  LifetimeToken alive = liveness();
  const std::string email = _email->text().trimmed().toStdString();
  const std::string password = _password->text().toStdString();
  std::string code;
  if (_codeStep) {
    code = _code->text().trimmed().toStdString();
    if (!sixDigits(code)) co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kEnterCode));
  } else if (email.empty() || password.empty()) {
    co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kEnterEmailPassword));
  }
  // The field is emptied before the request, so a refused code has to be typed afresh; the local
  // copy is what is sent.
  _code->clear();
  auto api = _api;
  auto reply = co_await api->request("/api/login", loginBody(email, password, code));
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!reply) {
    // Asked for a code again although one was sent: the code was wrong, and the user is told so
    // in the step they are in.
    if (reply.error().mfaRequired && !code.empty()) {
      _focusCodeField = true;
      co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kCodeNotVerified));
    }
    if (reply.error().mfaRequired) {
      // Being asked for a code the first time is not an error: the outcome is a success, and run
      // moves the focus to the new field.
      _codeStep = true;
      _showPassword = false;
      _focusCodeField = true;
      repaint();
      co_return ConsoleOutcome::success();
    }
    co_return ConsoleOutcome::failed(reply.error());
  }
  _codeStep = false;
  _password->clear();
  co_return co_await refresh(false);
}

void TarnwickTechnicianPage::cancelPasswordSignIn() {
  // A request under way would go on to change the same fields and the code step, so cancelling
  // waits until it has ended.
  if (_busy) return;
  _codeStep = false;
  _password->clear();
  _code->clear();
  _showPassword = false;
  _error.reset();
  repaint();
}

// The e-mail address stays, so it carries over to the other form; the password, the code and an
// old message do not.
void TarnwickTechnicianPage::switchSignInForm() {
  _emailLinkMode = !_emailLinkMode;
  _password->clear();
  _code->clear();
  _showPassword = false;
  _error.reset();
  repaint();
}

QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::emailSignIn() {
  LifetimeToken alive = liveness();
  const std::string email = _email->text().trimmed().toStdString();
  if (email.empty()) co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kEnterEmail));
  // The listener comes first because its port is part of the start request.
  auto bound = TarnwickSignInCallback::bind(_api->settings().emailDeliveryTokenPrefix, true);
  if (!bound) co_return ConsoleOutcome::other();
  _signInCallback = std::move(*bound);
  // The member keeps the listener alive until retire. After each wait the page's token is tested
  // before this pointer is used, since the page's destructor gives the listener away.
  TarnwickSignInCallback* callback = _signInCallback.get();
  base::Json body = base::Json::object();
  body["email"] = email;
  body["flow"] = "app";
  body["port"] = callback->port();
  body["remembered"] = true;
  auto api = _api;
  auto start = co_await api->request("/api/email-sign-in/start", std::move(body));
  if (alive.expired()) co_return ConsoleOutcome::success();
  ConsoleOutcome outcome;
  if (!start) {
    outcome = ConsoleOutcome::failed(start.error());
  } else if (!(*start)["state"].is_string() || !callback->expectState((*start)["state"].get<std::string>())) {
    outcome = ConsoleOutcome::other();  // the generic text: the state has the wrong form
  } else {
    _signInNotice = std::string(console_text::kEmailNotice);
    repaint();
    SignInCallbackResult result = co_await callback->result(_instance.timers());
    if (alive.expired()) co_return ConsoleOutcome::success();
    callback->close();
    // A result with neither a timeout nor a code means that the listener was closed; the outcome
    // stays a success and no message appears.
    if (result.timedOut) {
      outcome = ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kEmailLinkExpired));
    } else if (result.code) {
      auto done = co_await api->request("/api/email-sign-in/complete", completeBody(*start, *result.code));
      if (alive.expired()) co_return ConsoleOutcome::success();
      if (!done) outcome = ConsoleOutcome::failed(done.error());
      else outcome = co_await refresh(false);
      if (alive.expired()) co_return ConsoleOutcome::success();
    }
  }
  // Moving the listener out leaves the member null, so the destructor does not retire it a second
  // time.
  retire(std::move(_signInCallback));
  _signInNotice.reset();
  repaint();
  co_return outcome;
}

// Follows the same path as emailSignIn, but the address to open comes from the service and is
// checked before the browser gets it. The listener learns the state before the browser opens; a
// quick return would otherwise be refused.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::harrowbySignIn() {
  LifetimeToken alive = liveness();
  auto bound = TarnwickSignInCallback::bind(_api->settings().callbackTokenPrefix, false);
  if (!bound) co_return ConsoleOutcome::other();
  _signInCallback = std::move(*bound);
  TarnwickSignInCallback* callback = _signInCallback.get();
  base::Json body = base::Json::object();
  body["port"] = callback->port();
  body["remembered"] = true;
  auto api = _api;
  auto start = co_await api->request("/api/sign-in/start", std::move(body));
  if (alive.expired()) co_return ConsoleOutcome::success();
  ConsoleOutcome outcome;
  if (!start) {
    outcome = ConsoleOutcome::failed(start.error());
  } else {
    const base::Json& url = (*start)["browserUrl"];
    const base::Json& state = (*start)["state"];
    auto uri = url.is_string() ? TarnwickUri::parse(url.get<std::string>()) : std::nullopt;
    // The address must have the origin of the configured service, the exact path, no fragment and
    // a readable query. Its state must equal the one in the reply, because that is the value the
    // listener will compare with.
    const bool verified = uri && state.is_string() && uri->origin() == api->settings().origin && uri->path == "/auth/harrowby/start" &&
                          !uri->fragment && uri->queryPairs() && uri->lastQueryValue("state") == state.get<std::string>();
    if (!verified) {
      outcome = ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kSignInAddressNotVerified));
    } else if (!callback->expectState(state.get<std::string>())) {
      outcome = ConsoleOutcome::other();
    } else if (!_options.openBrowser(QUrl(QString::fromStdString(uri->normalized()), QUrl::StrictMode))) {
      outcome = ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kBrowserNotOpened));
    } else {
      SignInCallbackResult result = co_await callback->result(_instance.timers());
      if (alive.expired()) co_return ConsoleOutcome::success();
      callback->close();
      // As with the e-mail link, a closed listener gives neither a timeout nor a code and ends
      // without a message.
      if (result.timedOut) {
        outcome = ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kSignInTimedOut));
      } else if (result.code) {
        auto done = co_await api->request("/api/sign-in/complete", completeBody(*start, *result.code));
        if (alive.expired()) co_return ConsoleOutcome::success();
        if (!done) outcome = ConsoleOutcome::failed(done.error());
        else outcome = co_await refresh(false);
        if (alive.expired()) co_return ConsoleOutcome::success();
      }
    }
  }
  retire(std::move(_signInCallback));
  repaint();
  co_return outcome;
}

QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::signOut() {
  LifetimeToken alive = liveness();
  // User management is withdrawn before the request, so it is not offered while the sign-out is
  // under way.
  if (_options.seams.configureManageUsers) _options.seams.configureManageUsers(_api, false);
  auto api = _api;
  auto reply = co_await api->request("/api/logout", base::Json::object());
  if (alive.expired()) co_return ConsoleOutcome::success();
  // The local session ends whether or not the service accepted the request; a refusal is still
  // reported afterwards.
  clearSession();
  if (!reply) co_return ConsoleOutcome::failed(reply.error());
  co_return ConsoleOutcome::success();
}

// Device actions.

QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::connect(base::Json record, bool files) {
  // The record is a copy because the list may be replaced during the waits below. This computer
  // and a record without a valid peer id are refused before a request is made.
  LifetimeToken alive = liveness();
  if (isThisComputer(record)) co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kThisIsYourComputer));
  auto peer = recordPeerId(record);
  if (!peer) co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kConnectionAuthorizationInvalid));
  // For a desktop connection, a window already open for this peer is brought forward and no new
  // link is requested. File transfers skip this step and ask for a link each time.
  if (!files) {
    const bool activated = co_await _instance.windowManager().activateTarnwickDesktop(*peer);
    if (alive.expired() || activated) co_return ConsoleOutcome::success();
  }
  auto api = _api;
  auto link = co_await api->connect(jsonText(record, "id"), *peer, files);
  if (alive.expired()) co_return ConsoleOutcome::success();  // the link is dropped
  if (!link) co_return ConsoleOutcome::failed(link.error());
  if (!handleUriLink(_instance, linkRequest(*link)))
    co_return ConsoleOutcome::failed(TarnwickError::plain(tarnwick_text::kRemoteViewerNotOpenedRetry));
  co_return ConsoleOutcome::success();
}

// Returns an empty function when connecting is not possible, so the caller can test it. That
// decision holds for the moment of the call and must be made again after a change of status; if
// the page has become busy by the time the action is used, run drops it.
std::function<void()> TarnwickTechnicianPage::connectionAction(const base::Json& record) {
  if (!canConnect(record, gates(), _presence.status(record), isThisComputer(record), _busy)) return {};
  return [this, record] { run([this, record] { return connect(record, false); }); };
}

}  // namespace tarnwick::app

namespace tarnwick::app {

// open gives back an error or nothing. Nothing counts as a success, and an error is passed on as
// the outcome, for run to display.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::manageUsersFlow(bool dark) {
  LifetimeToken alive = liveness();
  WindowContext* instance = &_instance;
  std::optional<TarnwickError> failed = co_await instance->manageUsersWindow().open(dark);
  if (alive.expired() || !failed) co_return ConsoleOutcome::success();
  co_return ConsoleOutcome::failed(*failed);
}

}  // namespace tarnwick::app
