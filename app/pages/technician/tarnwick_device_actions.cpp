// The console's actions on one computer of the fleet: each menu key's gate, the dialog
// it opens with the callbacks bound to the computer, and what the console does after.
#include "app/native/soft_assert.h"
#include "app/pages/technician/tarnwick_device_actions.h"

#include <QLineEdit>
#include <QPointer>
#include <QUrl>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/service/tarnwick_uri.h"
#include "app/pages/technician/tarnwick_technician_page.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;
using WaitFn = std::function<QCoro::Task<bool>(std::chrono::milliseconds)>;

TarnwickError actionFailure(std::string_view message) { return TarnwickError::plain(message); }

// Listing a folder takes two stages: the first request yields an id, and that id is then polled
// until the reply is no longer pending. The shared pointer and the strings are held by value, so
// they stay valid across the waits even if the page is destroyed.
QCoro::Task<TarnwickResult<base::Json>> remoteFolders(std::shared_ptr<TarnwickApi> api, std::string base, std::string path,
                                                      WaitFn wait) {
  base::Json body = base::Json::object();
  body["path"] = path;
  auto first = co_await api->request(base + "/modules/dunmere/folders", std::move(body));
  if (!first) co_return std::unexpected(first.error());
  // The id goes into the next path: only the form the service hands out is taken.
  const base::Json requestId = first->is_object() ? first->value("requestId", base::Json()) : base::Json();
  if (!dunmereRequestIdValid(requestId)) co_return std::unexpected(actionFailure(tarnwick_text::kHostRequestNotConfirmed));
  const std::string follow = base + "/modules/dunmere/folders/" + tarnwickPathSegment(requestId.get<std::string>());
  // Each poll is preceded by a one-second wait, so the first look comes a second after the
  // request. A wait that returns false ends the call as closed, a failed request ends it at once
  // with its own error, and running out of polls gives the timeout error.
  for (int poll = 0; poll < kFolderPolls; ++poll) {
    if (!co_await wait(std::chrono::seconds(1))) co_return std::unexpected(actionFailure(device_action_text::kViewerClosed));
    auto reply = co_await api->request(follow);
    if (!reply) co_return std::unexpected(reply.error());
    if (!jsonTrue(*reply, "pending")) co_return std::move(*reply);
  }
  co_return std::unexpected(actionFailure(device_action_text::kFolderTimedOut));
}

// Operations other than "check" are one request. "check" is repeated until the service needs
// neither sign-in nor more time, so the panel sees a single answer. For example, pass one needs
// authorization, so the sign-in page opens; pass two still needs it, so the loop just waits; pass
// three has neither flag, and its reply is returned for the panel's question.
QCoro::Task<TarnwickResult<base::Json>> ddnsCall(std::shared_ptr<TarnwickApi> api, std::string base, std::string operation,
                                                 base::Json body, WaitFn wait, LifetimeToken alive,
                                                 std::function<bool(const QUrl&)> openBrowser) {
  if (operation != "check") co_return co_await api->request(base + "/modules/ddns/" + tarnwickPathSegment(operation), std::move(body));
  const std::string host = api->settings().ddnsDashboardHost;
  // Limits the sign-in page to one opening per call. Without it, each pass made before the user
  // has finished signing in would open another browser page.
  bool opened = false;
  for (int pass = 0; pass < kDdnsPasses; ++pass) {
    // The body is copied, not moved, because every pass sends it again.
    auto reply = co_await api->request(base + "/modules/ddns/check", body);
    if (!reply) co_return std::unexpected(reply.error());
    const bool needsAuthorization = jsonTrue(*reply, "needsAuthorization");
    if (needsAuthorization && !opened) {
      base::Json empty = base::Json::object();
      auto authorize = co_await api->request(base + "/modules/ddns/authorize", std::move(empty));
      if (!authorize) co_return std::unexpected(authorize.error());
      const base::Json url = authorize->value("authorizeUrl", base::Json());
      // A value that is not a string is dumped to text, so a missing link turns into "null" and is
      // refused by the check below for its lack of an https scheme.
      const std::string link = url.is_string() ? url.get<std::string>() : url.dump();
      // The link comes from a reply, so it must pass the host and path check before it is handed
      // to the browser.
      if (!ddnsAuthorizationLinkValid(link, host)) co_return std::unexpected(actionFailure(device_action_text::kInvalidDdns));
      if (!openBrowser || !openBrowser(QUrl(QString::fromStdString(link), QUrl::StrictMode)))
        co_return std::unexpected(actionFailure(device_action_text::kOpenDdnsSignIn));
      opened = true;
    }
    // Both flags have to be clear. A reply that no longer needs sign-in but is still pending goes
    // round again after the wait.
    if (!needsAuthorization && !jsonTrue(*reply, "pending")) co_return std::move(*reply);
    const bool waited = co_await wait(std::chrono::seconds(3));
    if (!waited || alive.expired()) co_return std::unexpected(actionFailure(device_action_text::kViewerClosed));
  }
  co_return std::unexpected(actionFailure(device_action_text::kDdnsTimedOut));
}

// Opens the host update dialog from within the modules dialog. The return value is the user's
// approval and stays true even if the page went away meanwhile; in that case marking the row and
// refreshing are skipped, since both touch the page. Without a dialog function the result is
// false.
QCoro::Task<TarnwickResult<bool>> hostUpdateFromModules(TarnwickTechnicianPage* page, LifetimeToken alive, base::Json record) {
  auto dialog = page->options().seams.dialogs.tarnwickHostUpdate;
  if (!dialog) co_return false;
  auto api = page->api();
  const bool approved = co_await dialog(api, record);
  if (approved && !alive.expired()) {
    page->markHostUpdateQueued(jsonText(record, "id"));
    co_await page->refreshInBackground();
  }
  co_return approved;
}

// Sends the given ids as one list under "groupIds". The body of a successful reply is dropped, as
// the dialog needs no more than success or the error.
QCoro::Task<TarnwickResult<void>> saveGroups(std::shared_ptr<TarnwickApi> api, std::string base, std::vector<std::string> ids) {
  base::Json body = base::Json::object();
  body["groupIds"] = ids;
  auto reply = co_await api->request(base + "/groups", std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  co_return TarnwickResult<void>{};
}

// Stands in for a request that has no device path or loader behind it. Callers get an ordinary
// failed task, so a dialog can show the error in the same way as one from the service.
QCoro::Task<TarnwickResult<base::Json>> unboundCall() {
  co_return std::unexpected(actionFailure(device_action_text::kRequestNotValid));
}

// The same refusal for module actions, whose error type carries a text beside the TarnwickError.
QCoro::Task<DunmereActionResult> unboundAction() {
  co_return std::unexpected(DunmereActionError{std::string(device_action_text::kRequestNotValid),
                                               actionFailure(device_action_text::kRequestNotValid)});
}

QCoro::Task<TarnwickResult<void>> unboundVoid() {
  co_return std::unexpected(actionFailure(device_action_text::kRequestNotValid));
}

}  // namespace

// Accepts a link only if it uses https, carries no user info and names exactly the configured host
// and the fixed path. User info is refused because text before an "@" can look like the host to a
// reader. An empty configured host refuses every link.
bool ddnsAuthorizationLinkValid(std::string_view link, std::string_view dashboardHost) {
  auto uri = TarnwickUri::parse(link);
  if (!uri || uri->scheme != "https" || uri->hasUserInfo) return false;
  std::string host(dashboardHost);
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !host.empty() && uri->host == host && uri->path == "/account/tarnwick/authorize";
}

// Gives the base path that the requests for one computer are built on. A record that is no object,
// or whose id is missing, empty or not a string, gives nullopt; a numeric id 7 is therefore
// refused and not turned into "7". Callers must handle nullopt before they add a suffix such as
// "/rename".
std::optional<std::string> tarnwickDevicePath(const base::Json& record) {
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) return std::nullopt;
  const std::string id = record["id"].get<std::string>();
  if (id.empty()) return std::nullopt;
  return "/api/devices/" + tarnwickPathSegment(id);
}

// The site name wins, then the PC name, then the fallback. With an empty siteName and the pcName
// "DESK-4" the title is "DESK-4".
std::string tarnwickComputerTitle(const base::Json& record, std::string_view fallback) {
  std::string title = jsonText(record, "siteName");
  if (title.empty()) title = jsonText(record, "pcName");
  return title.empty() ? std::string(fallback) : title;
}

// The future yields the trimmed new name, or no value after a cancel. The text sits in a shared
// object because the dialog's callbacks use it long after this function has returned.
Future<std::string> showRenameComputerDialog(ShellContext& ctx, const std::string& current) {
  auto text = std::make_shared<TextEditingController>();
  text->text = QString::fromStdString(current);
  return ctx.globalFFI().dialogManager().show<std::string>(
      [&ctx, text](Manager::SetState, Manager::Close<std::string> close, QWidget*) -> QWidget* {
        DialogTextFieldParams fp;
        fp.title = "Name";
        fp.controller = text;
        fp.maxLength = kRenameMaxCharacters;
        fp.autofocus = true;
        auto* field = new DialogTextField(ctx, std::move(fp));
        field->field()->setObjectName("rename-name");
        field->field()->setMaxLength(kRenameMaxCharacters);
        field->field()->setText(text->text);
        QPointer<QLineEdit> edit = field->field();
        QObject::connect(edit, &QLineEdit::textChanged, edit, [text](const QString& t) { text->text = t; });
        // Used by both the Save button and the dialog's submit. A name of nothing but spaces trims
        // to empty, and then the dialog stays open instead of returning a blank name.
        auto save = [text, close] {
          const QString answer = text->text.trimmed();
          if (!answer.isEmpty()) close(answer.toStdString());
        };
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Rename computer");
        p.content = field;
        p.contentMaxWidth = 500;
        auto* cancel = plainOutlinedButton(ctx, "Cancel", [close] { close(std::nullopt); });
        auto* ok = plainFilledButton(ctx, "Save", save);
        ok->setObjectName("rename-save");
        p.actions = {cancel, ok};
        p.onSubmit = save;
        p.onCancel = [close] { close(std::nullopt); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

// Answers true for Delete or submit and false for Cancel. It sends nothing itself; deleteFlow()
// makes the request after a true answer.
Future<bool> showDeleteComputerDialog(ShellContext& ctx, const std::string& siteName) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, siteName](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Delete computer?");
        p.content = dialogText(QString::fromStdString("Remove " + siteName +
                                                      " and revoke its access? The Host must be enrolled again to reconnect. "
                                                      "Activity records are retained."));
        p.contentMaxWidth = 500;
        auto* cancel = plainOutlinedButton(ctx, "Cancel", [close] { close(false); });
        auto* remove = plainFilledButton(ctx, "Delete", [close] { close(true); });
        remove->setObjectName("delete-confirm");
        p.actions = {cancel, remove};
        p.onSubmit = [close] { close(true); };
        p.onCancel = [close] { close(false); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

// Binds the modules dialog to one computer. Most callbacks capture copies of the API pointer, the
// path and the wait function, so they do not depend on the page while a request runs. Those that
// capture the page carry its lifetime token as well.
TarnwickModulesCallbacks TarnwickTechnicianPage::modulesCallbacks(const base::Json& record) {
  TarnwickModulesCallbacks cb;
  auto base = tarnwickDevicePath(record);
  if (!base) {
    // A record without a usable id reaches no path: every call fails before a request.
    cb.moduleList = [] { return unboundCall(); };
    cb.dunmereSettings = [](base::Json) { return unboundCall(); };
    cb.remoteFolders = [](std::string) { return unboundCall(); };
    cb.ddns = [](std::string, base::Json) { return unboundCall(); };
    cb.dunmereAction = [](std::string, std::string, DunmereActionListener) { return unboundAction(); };
  } else {
    auto api = _api;
    const std::string path = *base;
    WaitFn wait = _options.wait;
    LifetimeToken alive = liveness();
    cb.moduleList = [api, path] { return api->request(path + "/modules"); };
    cb.dunmereSettings = [api, path](base::Json settings) { return api->request(path + "/modules/dunmere", std::move(settings)); };
    cb.remoteFolders = [api, path, wait](std::string folder) { return remoteFolders(api, path, std::move(folder), wait); };
    auto browser = _options.openBrowser;
    cb.ddns = [api, path, wait, alive, browser](std::string operation, base::Json body) {
      return ddnsCall(api, path, std::move(operation), std::move(body), wait, alive, browser);
    };
    auto poll = _options.seams.dialogs.pollDunmereAction;
    cb.dunmereAction = [api, path, alive, poll](std::string kind, std::string folder, DunmereActionListener progress) {
      // Without a polling function the action fails like one on a record without an id, so the
      // dialog still gets a result.
      if (!poll) return unboundAction();
      // Wraps the API in a plain function, so the poller can send requests without knowing
      // TarnwickApi. The wrapper's shared pointer keeps the API alive as long as the poller holds
      // it.
      TarnwickRequestFn request = [api](std::string p, std::optional<base::Json> body) { return api->request(std::move(p), std::move(body)); };
      return poll([alive] { return alive.expired(); }, std::move(kind), std::move(folder), std::move(progress), std::move(request),
                  path + "/modules/dunmere/actions");
    };
  }
  // Set for records with and without a usable id, as it works on the backup entry and not on the
  // device path. The token is tested before the page is used. The lambda returns another
  // function's task and is no coroutine itself; with a co_await in its own body, its captures
  // would have to outlive the wait.
  cb.downloadBackup = [this, alive = liveness()](base::Json backup) -> QCoro::Task<TarnwickResult<void>> {
    if (alive.expired()) return unboundVoid();
    return downloadDunmere(std::move(backup));
  };
  // Without the right the callback stays empty, so the dialog has no update function to call.
  if (can("updateHost")) {
    cb.hostUpdate = [this, alive = liveness(), record] { return hostUpdateFromModules(this, alive, record); };
  }
  return cb;
}

// Changes the page's own copy of the device list, so the queued state shows before the service
// reports it. The whole "hostUpdate" value is replaced, and earlier fields in it are gone. An id
// that matches no device still leads to a repaint.
void TarnwickTechnicianPage::markHostUpdateQueued(const std::string& deviceId) {
  for (auto& d : _devices)
    if (jsonText(d, "id") == deviceId) d["hostUpdate"] = base::Json{{"phase", "queued"}};
  repaint();
}

// An empty function means that the action is not offered. The user's right and the record's own
// flag must both allow it, and the page must not be busy at the moment the function is built.
std::function<void()> TarnwickTechnicianPage::groupsAction(const base::Json& record) {
  if (_busy || !can("manageGroups") || !jsonTrue(record, "canManageGroups")) return {};
  return [this, record] { run([this, record] { return groupsFlow(record); }); };
}

// Maps a menu key to its action and checks rights and required dialogs first; a failed check ends
// without a message. Actions with a ConsoleOutcome go through run(), while modules, wan-ip, wake
// and update open their dialogs directly. The key and record are taken by value because the
// coroutine outlives the menu click.
QCoro::Task<void> TarnwickTechnicianPage::deviceAction(std::string kind, base::Json record) {
  LifetimeToken alive = liveness();
  const TarnwickUserGates user = gates();
  const auto& dialogs = _options.seams.dialogs;
  if (kind == "files") {
    std::function<QCoro::Task<ConsoleOutcome>()> action = [this, record] { return connect(record, true); };
    co_await run(std::move(action));
    co_return;
  }
  if (kind == "rename") {
    if (!user.can("renameComputer")) co_return;
    std::function<QCoro::Task<ConsoleOutcome>()> action = [this, record] { return renameFlow(record); };
    co_await run(std::move(action));
    co_return;
  }
  if (kind == "delete") {
    if (!user.admin()) co_return;
    std::function<QCoro::Task<ConsoleOutcome>()> action = [this, record] { return deleteFlow(record); };
    co_await run(std::move(action));
    co_return;
  }
  if (kind == "groups") {
    if (!user.can("manageGroups")) co_return;
    std::function<QCoro::Task<ConsoleOutcome>()> action = [this, record] { return groupsFlow(record); };
    co_await run(std::move(action));
    co_return;
  }
  if (kind == "share-computer" || kind == "share-group") {
    const bool group = kind == "share-group";
    // The two keys share one flow but need different rights: "share-group" needs "shareGroup" and
    // "share-computer" needs "shareComputer".
    if (!user.can(group ? "shareGroup" : "shareComputer") || !dialogs.tarnwickShareDialog) co_return;
    std::function<QCoro::Task<ConsoleOutcome>()> action = [this, group, record] { return shareFlow(group, record); };
    co_await run(std::move(action));
    co_return;
  }
  if (kind == "modules") {
    if (!user.can("manageModules") || !dialogs.tarnwickModules) co_return;
    // The function is copied into the coroutine's frame, since "dialogs" refers to the page's
    // options and the page may be destroyed while the dialog is open. The branches below do the
    // same.
    auto open = dialogs.tarnwickModules;
    co_await open(tarnwickComputerTitle(record, "Computer"), false, modulesCallbacks(record));
    co_return;
  }
  if (kind == "wan-ip") {
    if (!dialogs.tarnwickWanIp) co_return;
    auto open = dialogs.tarnwickWanIp;
    auto base = tarnwickDevicePath(record);
    auto api = _api;
    // A record without a usable id still opens the dialog, and the error then appears there when
    // the loader is called.
    TarnwickJsonCall loader = [api, base] {
      if (!base) return unboundCall();
      return api->request(*base + "/wan-ip");
    };
    co_await open(tarnwickComputerTitle(record, "Computer"), std::move(loader));
    co_return;
  }
  if (kind == "wake") {
    if (!dialogs.tarnwickWake) co_return;
    auto open = dialogs.tarnwickWake;
    co_await open(_api, record);
    // The dialog gives no result to test, so the list is refreshed after each wake dialog,
    // provided the page still exists.
    if (!alive.expired()) co_await refresh(false);
    co_return;
  }
  if (kind == "update") {
    if (!user.can("updateHost") || !dialogs.tarnwickHostUpdate) co_return;
    auto open = dialogs.tarnwickHostUpdate;
    const bool approved = co_await guarded(alive, open(_api, record));
    // Approval marks the row as queued at once, and the toast follows if there is a window to show
    // it in. The refresh below runs after a refusal as well.
    if (approved) {
      markHostUpdateQueued(jsonText(record, "id"));
      if (ShellContext* shell = _instance.shell())
        showToast(*shell, "Host update started for " + jsonText(record, "siteName") + ". You can keep using Viewer.");
    }
    co_await refreshInBackground();
    co_return;
  }
  // Any other key does nothing.
}

// Asks for a name, sends it and reloads the list. A cancel, a page that has gone or a record
// without a text siteName ends as success, because there is nothing to report. A missing device
// path gives other(), a refused request gives failed() with its error, and otherwise the result of
// the refresh is the result of the flow.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::renameFlow(base::Json record) {
  LifetimeToken alive = liveness();
  ShellContext* shell = _instance.shell();
  if (!shell || !record.is_object() || !record.contains("siteName") || !record["siteName"].is_string())
    co_return ConsoleOutcome::success();
  auto base = tarnwickDevicePath(record);
  if (!base) co_return ConsoleOutcome::other();
  Future<std::string> answer = showRenameComputerDialog(*shell, record["siteName"].get<std::string>());
  co_await answer;
  if (alive.expired() || !answer.value()) co_return ConsoleOutcome::success();
  base::Json body = base::Json::object();
  body["name"] = *answer.value();
  // The local shared pointer keeps the API object alive during the request, even if the page and
  // its _api are destroyed.
  auto api = _api;
  auto reply = co_await api->request(*base + "/rename", std::move(body));
  // Checked before the reply is looked at: once the page is gone, refresh() must not be called on
  // it and an error has nowhere to go.
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!reply) co_return ConsoleOutcome::failed(reply.error());
  co_return co_await refresh(false);
}

// Deleting is a "/revoke" request on the device path, sent after the user has confirmed. The
// outcomes follow the same pattern as in renameFlow().
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::deleteFlow(base::Json record) {
  LifetimeToken alive = liveness();
  ShellContext* shell = _instance.shell();
  TARNWICK_ASSERT(shell, co_return ConsoleOutcome::success());
  auto base = tarnwickDevicePath(record);
  if (!base) co_return ConsoleOutcome::other();
  Future<bool> answer = showDeleteComputerDialog(*shell, jsonText(record, "siteName"));
  co_await answer;
  // The answer is an optional bool. Comparing with true stops on false and on a dialog closed
  // without an answer, so nothing but an explicit yes removes the computer.
  if (alive.expired() || answer.value() != true) co_return ConsoleOutcome::success();
  auto api = _api;
  base::Json empty = base::Json::object();
  auto reply = co_await api->request(*base + "/revoke", std::move(empty));
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!reply) co_return ConsoleOutcome::failed(reply.error());
  co_return co_await refresh(false);
}

// Loads the computer's groups first and opens the dialog with them, so a failed request is
// reported without a dialog appearing. The dialog gets functions for saving and creating that hold
// the API pointer and not the page.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::groupsFlow(base::Json record) {
  LifetimeToken alive = liveness();
  auto open = _options.seams.dialogs.tarnwickDeviceGroups;
  if (!open) co_return ConsoleOutcome::success();
  auto base = tarnwickDevicePath(record);
  if (!base) co_return ConsoleOutcome::other();
  auto api = _api;
  auto reply = co_await api->request(*base + "/groups");
  if (alive.expired()) co_return ConsoleOutcome::success();
  if (!reply) co_return ConsoleOutcome::failed(reply.error());
  // A reply without a "groups" array ends here, as an empty dialog would look like a computer that
  // has no groups.
  if (!reply->contains("groups") || !(*reply)["groups"].is_array()) co_return ConsoleOutcome::other();
  std::vector<base::Json> groups((*reply)["groups"].begin(), (*reply)["groups"].end());
  const std::string path = *base;
  TarnwickConsoleDialogs::SaveGroups save = [api, path](std::vector<std::string> ids) { return saveGroups(api, path, std::move(ids)); };
  // Stays empty unless the user is an administrator and a create dialog exists; the groups dialog
  // receives it either way.
  TarnwickConsoleDialogs::CreateGroup create;
  auto createDialog = _options.seams.dialogs.tarnwickCreateGroup;
  if (gates().admin() && createDialog) {
    const std::string id = jsonText(record, "id");
    const std::string title = tarnwickComputerTitle(record, "");
    create = [createDialog, api, id, title] { return createDialog(api, id, title); };
  }
  co_await open(tarnwickComputerTitle(record, ""), std::move(groups), std::move(save), std::move(create));
  if (alive.expired()) co_return ConsoleOutcome::success();
  // The dialog's result is not read, so the list is reloaded even when nothing was saved.
  co_return co_await refresh(false);
}

// The share dialog is called without a test, so it must be set; deviceAction() checks that before
// it starts this flow. The flag tells the dialog whether a group or a single computer is shared,
// and the list is reloaded however the dialog ends.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::shareFlow(bool group, base::Json record) {
  LifetimeToken alive = liveness();
  auto open = _options.seams.dialogs.tarnwickShareDialog;
  co_await open(_api, jsonText(record, "id"), group);
  if (alive.expired()) co_return ConsoleOutcome::success();
  co_return co_await refresh(false);
}

}  // namespace tarnwick::app
