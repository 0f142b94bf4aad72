/*
 * Shows the server dialog and stores what it holds. OK goes through saveServerSettings and the
 * clipboard import through importConfig; both end in setServerConfig, which checks the values,
 * writes the options one after another and logs the user out if the API server changed. The form
 * is shared by the dialog, the import and the save: error texts and the signal of an import land
 * in its reactive members, and the dialog listens to these to rebuild itself.
 */
#include "app/shell/widgets/server_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// Drops a single trailing slash after trimming: "relay/ " becomes "relay", while "relay//" keeps
// one slash. An empty text stays empty.
std::string cleaned(const std::string& s) {
  std::string t = QString::fromStdString(s).trimmed().toStdString();
  if (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

// The core's verdict on a server, as the text under its field (empty when it passed).
QCoro::Task<std::string> serverError(ShellContext& ctx, std::string server) {
  // If the call itself fails, its error text goes under the field as it is, while a verdict from
  // the core is translated first. dialogCore must be set; setServerConfig sees to that before
  // calling.
  auto answer = co_await ctx.dialogCore->mainTestIfValidServer(server, true);
  if (!answer) co_return answer.error();
  co_return answer->empty() ? std::string() : translate(ctx, *answer);
}

// State that outlives each rebuild of the dialog's widgets. The listeners are kept in a fixed
// order, the three error texts at 0 to 2 and the written counter at 3, and the clean-up on closing
// relies on it.
struct SettingsState {
  std::shared_ptr<ServerConfigForm> form = std::make_shared<ServerConfigForm>();
  bool busy = false;
  std::vector<int> listeners;
};

QWidget* labelledField(ShellContext& ctx, const std::string& label, bool translated,
                       std::shared_ptr<TextEditingController> controller, const std::string& error, const char* key,
                       bool focus) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  auto* name = new QLabel(QString::fromStdString(translated ? translate(ctx, label) : label));
  name->setFixedWidth(120);
  l->addWidget(name, 0, Qt::AlignTop);
  DialogTextFieldParams p;
  p.controller = std::move(controller);
  p.autofocus = focus;
  if (!error.empty()) p.errorText = QString::fromStdString(error);
  auto* field = new DialogTextField(ctx, p);
  field->setObjectName(key);
  // Addresses and keys are taken exactly as typed.
  field->field()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  l->addWidget(field, 1);
  return row;
}

QCoro::Task<void> saveServerSettings(ShellContext& ctx, std::shared_ptr<SettingsState> s, Manager::SetState setState,
                                     Manager::Close<bool> close, std::function<void()> redraw) {
  // A second OK while saving would interleave the two saves' writes.
  if (s->busy) co_return;
  // Set before the first wait, so that the check above catches a second click, and through
  // setState so that the rebuilt dialog shows the progress bar.
  setState([s] { s->busy = true; });
  // Taken once, before the checks, so typing during the save does not alter what is stored.
  const ServerConfig config = s->form->fromFields();
  const bool stored = co_await setServerConfig(ctx, s->form, false, config);
  setState([s] { s->busy = false; });
  if (stored) {
    close(true);
    showToast(ctx, translate(ctx, "Successful"));
    if (redraw) redraw();
  } else {
    showToast(ctx, translate(ctx, "Failed"));
  }
}

}  // namespace

// Works in a fixed order: clean, fill the form if asked, check, then write. The checks come before
// the first write, so a rejected value leaves the stored options untouched. An empty value skips
// its check and is still written, which stores that option as empty.
QCoro::Task<bool> setServerConfig(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form, bool writeFields,
                                  ServerConfig config) {
  config.idServer = cleaned(config.idServer);
  config.relayServer = cleaned(config.relayServer);
  config.apiServer = cleaned(config.apiServer);
  config.key = QString::fromStdString(config.key).trimmed().toStdString();
  if (writeFields) {
    const std::string values[] = {config.idServer, config.relayServer, config.apiServer, config.key};
    for (int i = 0; i < 4; ++i) form->controllers[i]->text = QString::fromStdString(values[i]);
    form->written.set(form->written.get() + 1);
  }
  if (!ctx.dialogCore) co_return false;
  DialogCore& core = *ctx.dialogCore;
  if (!config.idServer.empty()) {
    form->errors[0].set(co_await serverError(ctx, config.idServer));
    if (!form->errors[0].get().empty()) co_return false;
  }
  if (!config.relayServer.empty()) {
    form->errors[1].set(co_await serverError(ctx, config.relayServer));
    if (!form->errors[1].get().empty()) co_return false;
  }
  if (!config.apiServer.empty()) {
    // Only the scheme is checked, in lower case, and the core is not asked about this server; a
    // bare host name is refused.
    if (!config.apiServer.starts_with("http://") && !config.apiServer.starts_with("https://")) {
      form->errors[2].set(translate(ctx, "API Server") + ": " + translate(ctx, "invalid_http"));
      co_return false;
    }
    form->errors[2].set("");
  }
  // Read before the writes because the comparison after them needs the earlier address. A failed
  // read gives an empty text, and then no logout follows.
  const std::string oldApi = (co_await core.mainGetApiServer()).value_or("");
  const std::pair<const char*, std::string> writes[] = {{"custom-rendezvous-server", config.idServer},
                                                        {"relay-server", config.relayServer},
                                                        {"api-server", config.apiServer},
                                                        {"key", config.key}};
  // Stops at the first failure; options earlier in the list have been stored by then, and the
  // logout below is not reached.
  for (const auto& [key, value] : writes) {
    auto written = co_await ctx.core().mainSetOption(key, value);
    if (!written) {
      ctx.log(std::string("Failed to store ") + key + ": " + written.error());
      co_return false;
    }
  }
  const std::string newApi = (co_await core.mainGetApiServer()).value_or("");
  UserModel* user = ctx.globalFFI().userModel();
  if (!oldApi.empty() && oldApi != newApi && user && !user->userName().empty()) user->logOut(oldApi);
  co_return true;
}

// The result tells that the text was decoded, not that it was stored: storing can go on after the
// return, and a configuration without an ID server is returned although nothing is stored for it.
std::optional<ServerConfig> importConfig(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form,
                                         std::optional<std::string> text) {
  const std::string t = QString::fromStdString(text.value_or("")).trimmed().toStdString();
  if (t.empty()) {
    showToast(ctx, translate(ctx, "Clipboard is empty"));
    return std::nullopt;
  }
  auto config = ServerConfig::decode(t);
  if (!config) {
    showToast(ctx, translate(ctx, "Invalid server configuration"));
    return std::nullopt;
  }
  if (config->idServer.empty()) {
    showToast(ctx, translate(ctx, "Invalid server configuration"));
    return config;
  }
  if (!form) form = std::make_shared<ServerConfigForm>();
  // The values come in as parameters, not captures: the lambda object is gone at the end of this
  // statement, while the coroutine's frame keeps its own form and configuration across the waits.
  [](ShellContext& c, std::shared_ptr<ServerConfigForm> f, ServerConfig conf) -> QCoro::Task<void> {
    const bool stored = co_await setServerConfig(c, f, true, conf);
    showToast(c, translate(c, stored ? "Import server configuration successfully" : "Invalid server configuration"));
  }(ctx, form, *config);
  return config;
}

QCoro::Task<void> showServerSettings(OverlayDialogManager& dialogManager, std::function<void()> redraw) {
  ShellContext& ctx = dialogManager.context();
  std::map<std::string, std::string> options;
  // Without the core, or when its answer cannot be read, the map stays empty and the dialog opens
  // with blank fields. Members that are not strings are skipped.
  if (ctx.dialogCore) {
    auto text = co_await ctx.dialogCore->mainGetOptions();
    std::string error;
    if (!text) {
      error = text.error();
    } else if (auto parsed = base::parseStrict(*text); !parsed) {
      error = parsed.error().message;
    } else {
      for (const auto& [k, v] : parsed->items())
        if (v.is_string()) options[k] = v.get<std::string>();
    }
    if (!error.empty()) ctx.log("Invalid server config: " + error);
  }
  showServerSettingsWithValue(ServerConfig::fromOptions(options), dialogManager, std::move(redraw));
}

void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> redraw) {
  ShellContext& ctx = dialogManager.context();
  auto s = std::make_shared<SettingsState>();
  const std::string values[] = {config.idServer, config.relayServer, config.apiServer, config.key};
  for (int i = 0; i < 4; ++i) s->form->controllers[i]->text = QString::fromStdString(values[i]);
  auto closed = dialogManager.show<bool>([&ctx, s, redraw](Manager::SetState setState, Manager::Close<bool> close,
                                                           QWidget*) -> QWidget* {
    // The builder runs again on each rebuild; registering only the first time keeps the listeners
    // at four.
    if (s->listeners.empty()) {
      // Rebuilt whenever an error text changes or an import writes the fields.
      for (auto& e : s->form->errors)
        s->listeners.push_back(e.listen([setState](const std::string&) { setState({}); }));
      s->listeners.push_back(s->form->written.listen([setState](const int&) { setState({}); }));
    }
    auto* title = new QWidget;
    auto* tl = new QHBoxLayout(title);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(dialogTitle(ctx, "ID/Relay Server"), 1);
    tl->addWidget(serverConfigImportExportWidgets(ctx, s->form));
    auto* body = new QWidget;
    body->setMinimumWidth(500);
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    auto& f = *s->form;
    l->addWidget(labelledField(ctx, "ID Server", true, f.controllers[0], f.errors[0].get(), "idServer", true));
    l->addWidget(labelledField(ctx, "Relay Server", true, f.controllers[1], f.errors[1].get(), "relayServer", false));
    l->addWidget(labelledField(ctx, "API Server", true, f.controllers[2], f.errors[2].get(), "apiServer", false));
    l->addWidget(labelledField(ctx, "Key", false, f.controllers[3], "", "key", false));
    if (s->busy) l->addWidget(thinProgressBar());
    CustomAlertDialogParams p;
    p.title = title;
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }),
                 filledButton(ctx, "OK", [&ctx, s, setState, close, redraw] {
                   saveServerSettings(ctx, s, setState, close, redraw);
                 })};
    return new CustomAlertDialog(ctx, std::move(p));
  });
  // The form can outlive the dialog, as a running import holds it too; without this its later
  // changes would still call setState for a closed dialog.
  closed.then([s] {
    for (std::size_t i = 0; i < 3; ++i) s->form->errors[i].unlisten(s->listeners[i]);
    if (s->listeners.size() > 3) s->form->written.unlisten(s->listeners[3]);
    s->listeners.clear();
  });
}

}  // namespace tarnwick::app
