/*
 * Builds and drives a panel that turns dynamic updates on for one hostname, or off again. The
 * factory at the end hands out the panel and replaces it when the record's revision changes. Edits
 * change the panel's own state, and nothing is sent until save() runs, either as one "disable"
 * call or as "check", a question to the user and "confirm". Both switch changes and saves end in
 * redraw(), which derives what is shown and clickable from the flags and the message. While a save
 * waits, the busy flag keeps a second save and switch changes out.
 */
#include "app/pages/technician/tarnwick_ddns.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_confirm.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

// Plain text format makes Qt show the string literally, so a "<" in a provider name or message is
// not taken as markup. The key becomes the object name; without one the name stays unset.
QLabel* ddnsLabel(const std::string& s, const char* key = nullptr) {
  auto* l = new QLabel(QString::fromStdString(s));
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  if (key) l->setObjectName(key);
  return l;
}

bool labelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The strings are taken by value because the coroutine suspends while the dialog is open and needs
// its own copies. A dialog that ends without an answer leaves the future's value empty, and that
// counts as no.
QCoro::Task<bool> askDdnsOnWindow(ShellContext* ctx, std::string title, std::string message, std::string action) {
  const PlainConfirmation question{.title = std::move(title),
      .message = QString::fromStdString(message),
      .action = std::move(action),
      .cancelKey = "ddns-confirm-cancel",
      .actionKey = "ddns-confirm-yes",
      .enterConfirms = true};
  Future<bool> answer = showPlainConfirmation(*ctx, question);
  co_await answer;
  co_return answer.value().value_or(false);
}

}  // namespace

// Removes the provider's suffix if present, then checks what is left as a single label. With the
// domain "ddns.tarnwick.example", "office.ddns.tarnwick.example" is cut by 22 characters to
// "office" and passes. "a.b.ddns.tarnwick.example" leaves "a.b", which fails on the dot. Capitals
// fail too, so save() lower-cases the text first.
bool ddnsHostnameValid(const std::string& name, const std::string& domain) {
  std::string label = name;
  const std::string suffix = "." + domain;
  if (!domain.empty() && label.size() > suffix.size() && label.ends_with(suffix)) label.resize(label.size() - suffix.size());
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!labelChar(c)) return false;
  return true;
}

TarnwickDdns::TarnwickDdns(const base::Json& record, ModuleCall call, TarnwickDdnsProvider provider, Confirm confirm,
                           const ThemeData& theme, QWidget* parent)
    : QWidget(parent), _call(std::move(call)), _provider(std::move(provider)), _confirm(std::move(confirm)) {
  setObjectName("tarnwick-ddns");
  _enabled = _wasEnabled = jsonTrue(record, "enabled");
  // Only an explicit false blocks the module here and in the next line; a record that lacks the
  // key counts as available and compatible.
  _available = !(record.contains("available") && record["available"] == false);
  _compatible = !(record.contains("compatible") && record["compatible"] == false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = ddnsLabel(_provider.name + " Dynamic Update Client", "ddns-title");
  QFont f = title->font();
  f.setPixelSize(20);
  f.setBold(true);
  title->setFont(f);
  header->addWidget(title, 1);
  _switch = new QCheckBox;
  _switch->setObjectName("ddns-switch");
  // Set before the signal is connected, so the starting state does not run setSwitch() while the
  // other widgets are still missing.
  _switch->setChecked(_enabled);
  _switch->setAccessibleName("Dynamic updates");
  QObject::connect(_switch, &QCheckBox::toggled, this, [this](bool on) { setSwitch(on); });
  header->addWidget(_switch);
  column->addLayout(header);
  if (!_available) column->addWidget(ddnsLabel(_provider.name + " integration is not configured on the server yet.", "ddns-unavailable"));
  if (!_compatible)
    column->addWidget(ddnsLabel("Update Host to version 0.3.17 or later to use " + _provider.name + ".", "ddns-incompatible"));
  // The label and the field share this container so that redraw() can hide both with one call.
  _hostnameBlock = new QWidget;
  auto* block = new QVBoxLayout(_hostnameBlock);
  block->setContentsMargins(0, 0, 0, 0);
  block->addWidget(ddnsLabel(_provider.name + " hostname"));
  _hostname = new QLineEdit;
  _hostname->setObjectName("ddns-hostname");
  _hostname->setPlaceholderText(QString::fromStdString("example." + _provider.domain));
  _hostname->setText(QString::fromStdString(jsonText(record, "hostname")));
  block->addWidget(_hostname);
  column->addWidget(_hostnameBlock);
  _saveButton = new QPushButton("Save Changes");
  _saveButton->setObjectName("ddns-save");
  QObject::connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
  column->addWidget(_saveButton, 0, Qt::AlignLeft);
  _progress = new QProgressBar;
  _progress->setObjectName("ddns-progress");
  // An equal minimum and maximum puts a Qt progress bar into its busy animation, since the length
  // of the wait is unknown.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  column->addWidget(_progress);
  _messageLine = ddnsLabel("", "ddns-message");
  column->addWidget(_messageLine);
  column->addStretch(1);
  (void)theme;
  redraw();
}

// By the time this runs the checkbox has already flipped. During a save the redraw therefore puts
// it back to _enabled; otherwise the new state is stored and the old message dropped. Nothing is
// sent from here.
void TarnwickDdns::setSwitch(bool on) {
  if (_busy) {
    redraw();
    return;
  }
  _enabled = on;
  _message.reset();
  redraw();
}

QCoro::Task<void> TarnwickDdns::save() {
  if (!_call || _busy) co_return;
  // The panel can be destroyed during each wait below. The token is checked after every co_await,
  // before a member is touched again.
  LifetimeToken alive = _lifetime.token();
  const std::string name = _hostname->text().trimmed().toLower().toStdString();
  if (_enabled && !ddnsHostnameValid(name, _provider.domain)) {
    _message = "Enter a valid " + _provider.name + " hostname.";
    redraw();
    co_return;
  }
  _busy = true;
  _message.reset();
  redraw();
  // This copy lives in the coroutine's frame, so the function stays valid during the waits even if
  // the panel and its _call are gone.
  auto call = _call;
  const std::string failed = _provider.name + " setup could not finish. Check sign-in and try again.";
  if (!_enabled) {
    base::Json empty = base::Json::object();
    auto done = co_await call("disable", std::move(empty));
    if (alive.expired()) co_return;
    if (done) {
      _wasEnabled = false;
      _message = "Dynamic updates disabled. Credential revocation completes when the Host checks in.";
    } else {
      _message = failed;
    }
    _busy = false;
    redraw();
    co_return;
  }
  base::Json body = base::Json::object();
  body["hostname"] = name;
  auto checked = co_await call("check", std::move(body));
  if (alive.expired()) co_return;
  // Three results are told apart: a failed call or a reply that is no object, a hostname the
  // account may not use, and an authorized one that goes on to the question.
  if (!checked || !checked->is_object()) {
    _message = failed;
  } else if (!jsonTrue(*checked, "authorized")) {
    _message = "This hostname is not available to your " + _provider.name + " account.";
  } else {
    const std::string shownName = jsonText(*checked, "hostname");
    const base::Json ip = checked->value("ip", base::Json());
    const bool exists = jsonTrue(*checked, "exists");
    std::string title, message, action;
    if (exists) {
      title = "Overwrite hostname?";
      message = "Hostname " + shownName + " already exists and is assigned to IP " +
                (ip.is_string() ? ip.get<std::string>() : std::string("not set")) + ". Overwrite?";
      action = "Overwrite";
    } else {
      title = "Create hostname?";
      message = "Hostname " + shownName + " is available. Confirm you want to create this new hostname.";
      action = "Create";
    }
    auto confirm = _confirm;
    bool yes = false;
    // Without a confirmation function, or after a no, "confirm" is not sent. The panel then just
    // leaves its busy state, with no message and _wasEnabled unchanged.
    if (confirm) yes = co_await confirm(title, message, action);
    if (alive.expired()) co_return;
    if (yes) {
      base::Json confirmation = base::Json::object();
      // The id from the check reply ties this call to the result the user was just asked about.
      confirmation["confirmationId"] = checked->value("confirmationId", base::Json());
      auto done = co_await call("confirm", std::move(confirmation));
      if (alive.expired()) co_return;
      if (done) {
        _wasEnabled = true;
        _message = "Saved. The Host will keep this hostname updated.";
      } else {
        _message = failed;
      }
    }
  }
  _busy = false;
  redraw();
}

void TarnwickDdns::redraw() {
  {
    // Without the blocker, setChecked() could emit toggled and re-enter setSwitch(), which clears
    // the message about to be shown.
    const QSignalBlocker block(_switch);
    _switch->setChecked(_enabled);
  }
  _switch->setEnabled(!_busy);
  _hostnameBlock->setVisible(_enabled);
  _hostname->setEnabled(!_busy);
  // _wasEnabled keeps the button visible after the switch is turned off, so that "disable" can
  // still be sent. Once that succeeds both flags are false and the button disappears.
  _saveButton->setVisible(_enabled || _wasEnabled);
  _saveButton->setEnabled(!_busy && _call && _available && _compatible);
  _progress->setVisible(_busy);
  _messageLine->setText(QString::fromStdString(_message.value_or("")));
  _messageLine->setVisible(_message.has_value());
}

TarnwickDdnsPanel tarnwickDdnsPanel(ShellContext& ctx, TarnwickDdnsProvider provider) {
  struct Kept {
    QPointer<TarnwickDdns> panel;
    base::Json revision;
  };
  auto kept = std::make_shared<Kept>();
  ShellContext* shell = &ctx;
  return [kept, shell, provider](const base::Json& record, TarnwickModulesCallbacks& callbacks) -> QWidget* {
    const base::Json revision = record.value("revision", base::Json());
    // The same panel comes back while the revision is unchanged, so a half-typed hostname survives
    // a redraw of the dialog. It also keeps the callbacks it was built with. The QPointer turns
    // null when the widget is destroyed, which leads to a new panel even for the same revision.
    if (kept->panel && kept->revision == revision) return kept->panel;
    TarnwickDdns::Confirm confirm = [shell](std::string title, std::string message, std::string action) {
      return askDdnsOnWindow(shell, std::move(title), std::move(message), std::move(action));
    };
    kept->panel = new TarnwickDdns(record, callbacks.ddns, provider, std::move(confirm), shell->theme().current());
    kept->revision = revision;
    return kept->panel;
  };
}

}  // namespace tarnwick::app
