/*
 * Shows one Host's update state and sends the approval of its available build. refresh() asks the
 * record's update path for the state, at construction and on timer ticks, and keeps the reply in
 * _data or the failure in _error; approve() sends the build to the same path. redraw() derives the
 * texts and buttons from these members and _approving. A successful approval ends in close(),
 * which reports once through closeDialog. The flags _loading, _approving and _open keep a late or
 * overlapping read from changing what an approval shows.
 */
#include "app/pages/admin/tarnwick_host_update.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_device_actions.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;
using widget_helpers::wrapped;

// Missing, null and wrongly typed members all read as nothing, so callers need one test.
// contains() has to come before data[key], because a const lookup cannot add a missing member.
std::optional<base::Json> objectMember(const base::Json& data, const char* key) {
  if (data.is_object() && data.contains(key) && data[key].is_object()) return data[key];
  return std::nullopt;
}

// An empty text hides the label, so the column leaves no gap for it.
void setLine(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
  label->setVisible(!text.empty());
}

}  // namespace

// A null phase, or progress that is not an object, also counts as "queued". A phase of another
// type, such as 3, becomes "" and gets the general last text, as does a phase name not listed
// here.
std::string hostUpdatePhaseText(const base::Json& progress) {
  const base::Json phase = progress.is_object() ? progress.value("phase", base::Json()) : base::Json();
  const std::string p = phase.is_string() ? phase.get<std::string>() : phase.is_null() ? "queued" : "";
  if (p == "queued") return "Update queued. Waiting for the Host.";
  if (p == "downloading") return "Downloading the Host update.";
  if (p == "ready") return "Download complete. Waiting to install.";
  if (p == "installing") return "Installing the Host update.";
  if (p == "verifying") return "Waiting for the Host to report its new version.";
  return "Host update in progress.";
}

TarnwickHostUpdate::TarnwickHostUpdate(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _record(std::move(record)) {
  setObjectName("tarnwick-host-update");
  // Without a device path _path stays empty and gets no suffix. refresh() then shows the "not
  // valid" error without a request, and approve() returns at once.
  _path = tarnwickDevicePath(_record).value_or("");
  if (!_path.empty()) _path += "/update";
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  _installed = wrapped(QString(), "host-update-installed");
  _latest = wrapped(QString(), "host-update-latest");
  _status = wrapped(QString(), "host-update-status");
  _note = wrapped(QString(), "host-update-note");
  _errorLine = wrapped(QString(), "host-update-error");
  for (QLabel* l : {_installed.data(), _latest.data(), _status.data(), _note.data(), _errorLine.data()}) column->addWidget(l);
  _errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(ctx.theme().current().error)));
  _bar = new QProgressBar;
  _bar->setRange(0, 0);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(4);
  column->addWidget(_bar);
  // The two buttons are not added to the column: actions() hands them to the dialog's frame, which
  // is why the destructor passes them to deleteUnplacedActions().
  _first = new QPushButton;
  _first->setObjectName("host-update-close");
  _first->setProperty("outlined", true);
  QObject::connect(_first, &QPushButton::clicked, this, [this] { close(false); });
  _second = new QPushButton("Update Host");
  _second->setObjectName("host-update-approve");
  QObject::connect(_second, &QPushButton::clicked, this, [this] {
    // The build is read at the click, not when the button was made, so it comes from the same
    // reply as the texts on screen. Without an integer build the click does nothing.
    auto available = _data ? objectMember(*_data, "available") : std::nullopt;
    if (available && available->contains("build") && (*available)["build"].is_number_integer())
      approve((*available)["build"].get<long long>());
  });
  setMinimumWidth(440);
  redraw();
  LifetimeToken alive = _lifetime.token();
  _timer = ctx.timers().periodic(kHostUpdateRefreshEvery, [this, alive] {
    if (!alive.expired()) refresh();
  });
  refresh();
}

std::vector<QWidget*> TarnwickHostUpdate::actions() const { return {_first.data(), _second.data()}; }

// The lifetime ends first, so that a tick or a resumed request finds its token expired before the
// members go.
TarnwickHostUpdate::~TarnwickHostUpdate() {
  _lifetime.expire();
  _timer.reset();
  deleteUnplacedActions(actions());
}

// When both members are objects, `activity` decides the phase shown. A failed refresh resets _data
// and with it the progress, so the first button returns from "Run in background" to "Cancel".
std::optional<base::Json> TarnwickHostUpdate::progress() const {
  if (!_data) return std::nullopt;
  if (auto activity = objectMember(*_data, "activity")) return activity;
  return objectMember(*_data, "pending");
}

// _open is cleared before the callback, so a second close reports nothing. The callback comes last
// because it may lead to the deletion of this widget.
void TarnwickHostUpdate::close(bool approved) {
  if (!_open) return;
  _open = false;
  _timer.reset();
  if (closeDialog) closeDialog(approved);
}

QCoro::Task<void> TarnwickHostUpdate::refresh() {
  // A tick during a running request is dropped, not queued; a later tick asks again.
  if (_loading || _approving || !_open) co_return;
  LifetimeToken alive = _lifetime.token();
  _loading = true;
  auto api = _api;
  TarnwickResult<base::Json> reply = std::unexpected(TarnwickError::plain(device_action_text::kRequestNotValid));
  if (!_path.empty()) {
    auto answered = co_await api->request(_path);
    reply = std::move(answered);
  }
  if (alive.expired()) co_return;
  // An approval may have begun while this read was out. Its reply is then discarded, but _loading
  // is still cleared below so that later ticks can read again.
  if (_open && !_approving) {
    if (reply) {
      // A reply that is not an object counts as an empty one, which reads as "No compatible update
      // is currently available."
      _data = reply->is_object() ? std::move(*reply) : base::Json::object();
      _error.reset();
    } else {
      // Old data is dropped on failure, which also hides the approve button until a read succeeds.
      _data.reset();
      _error = reply.error().message;
    }
    redraw();
  }
  _loading = false;
}

QCoro::Task<void> TarnwickHostUpdate::approve(long long build) {
  if (_approving || !_open || _path.empty()) co_return;
  LifetimeToken alive = _lifetime.token();
  _approving = true;
  _error.reset();
  redraw();
  base::Json body = base::Json::object();
  body["action"] = "install";
  body["build"] = build;
  auto api = _api;
  auto reply = co_await guarded(alive, api->request(_path, std::move(body)));
  if (reply) {
    close(true);
    co_return;
  }
  // _data is kept, so the approve button returns for another try; the next successful refresh
  // clears this error.
  _error = reply.error().message;
  _approving = false;
  redraw();
}

void TarnwickHostUpdate::redraw() {
  const base::Json data = _data.value_or(base::Json::object());
  // Only an explicit false means offline; a missing "online" does not.
  const bool offline = _data && data.contains("online") && data["online"] == false;
  std::string installed = jsonText(data, "installedVersion");
  if (installed.empty()) installed = jsonText(_record, "version");
  if (installed.empty()) installed = "unknown";
  setLine(_installed, std::string(offline ? "Last known installed version" : "Installed version") + ": " + installed);
  const auto available = objectMember(data, "available");
  auto latest = objectMember(data, "latest");
  if (!latest) latest = available;
  setLine(_latest, latest ? "Latest version: " + jsonText(*latest, "version") : "");
  const auto progressed = progress();
  // The order matters: progress outranks "isCurrent", which outranks an available release. The
  // last branch is reached only with progress present, so it can be dereferenced.
  std::string status;
  if (!_data && !_error) status = "Checking for updates…";
  else if (!_data) status = "Could not check for updates.";
  else if (!progressed && jsonTrue(data, "isCurrent")) status = "This computer already has the latest Host version. No update is needed.";
  else if (!progressed && !available) status = "No compatible update is currently available.";
  else if (!progressed) status = "A Host update is available.";
  else status = hostUpdatePhaseText(*progressed);
  setLine(_status, status);
  std::string note;
  if (progressed)
    note = "You can continue using Viewer and update other computers. This Host will be available to connect after its update.";
  else if (available && offline)
    note = "This computer is offline. Its update will wait for it to come online. Update approval expires after one hour.";
  setLine(_note, note);
  setLine(_errorLine, _error.value_or(""));
  // The bar runs for the first check and for an approval. Periodic refreshes keep _data, so they
  // do not make it flicker.
  _bar->setVisible((!_data && !_error) || _approving);
  _first->setText(progressed ? "Run in background" : jsonTrue(data, "isCurrent") ? "OK" : "Cancel");
  _second->setVisible(available && !progressed);
  _second->setText(_approving ? "Starting…" : "Update Host");
  _second->setEnabled(!_approving);
}

Future<bool> showTarnwickHostUpdate(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record) {
  const std::string title = "Update Host · " + jsonText(record, "siteName");
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api, record, title](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new TarnwickHostUpdate(ctx, api, record);
        content->closeDialog = [close](bool approved) {
          if (approved) close(true);
          else close(std::nullopt);
        };
        QPointer<TarnwickHostUpdate> guard = content;
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, title);
        p.content = content;
        p.contentMaxWidth = 500;
        p.actions = content->actions();
        // Cancelling goes through the content's close(), which also stops the timer; the guard
        // covers content that is already deleted.
        p.onCancel = [guard] {
          if (guard) guard->close(false);
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

}  // namespace tarnwick::app
