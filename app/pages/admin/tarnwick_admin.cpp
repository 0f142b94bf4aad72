/*
 * Shows the audit trail, the signed-in sessions and the technician accounts in three tabs and lets
 * an administrator revoke access. The panel fetches the three lists one after another, takes them
 * over together, and then redraws its rows from the stored records. A revocation asks for
 * confirmation, sends its request and loads the lists again. Since the panel can close during a
 * request, coroutines take a lifetime token before their first wait and use the panel's members
 * afterwards just while it is alive. The dialog at the end wraps the panel, and an event filter
 * keeps its size in step with the window.
 */
#include "app/pages/admin/tarnwick_admin.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_confirm.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

// The stretch added here stays the last item of the list and pushes the rows to the top. clearList
// spares it, and the fill methods insert in front of it. The scroll area is cleared after
// setWidget, because that call turns the body's background filling on.
QVBoxLayout* adminTabList(QTabWidget* tabs, const QString& label, const char* key) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(key);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  body->setObjectName(QString(key) + "-body");
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(0, 4, 0, 4);
  list->setSpacing(2);
  list->addStretch(1);
  scroll->setWidget(body);
  adminClearScroll(scroll);
  tabs->addTab(scroll, label);
  return list;
}

// Stops at one item, the stretch at the end. takeAt hands over the layout item but not its widget,
// so the two are freed separately. The widget goes through deleteLater because the button whose
// click led here may be among the rows, as when "Older activity" starts a load.
void clearList(QVBoxLayout* list) {
  while (list->count() > 1) {
    QLayoutItem* item = list->takeAt(0);
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

// Has to hold before listOf is called, which reads the key without a check of its own.
bool isList(const base::Json& reply, const char* key) { return reply.is_object() && reply.contains(key) && reply[key].is_array(); }

std::vector<base::Json> listOf(const base::Json& reply, const char* key) {
  return std::vector<base::Json>(reply[key].begin(), reply[key].end());
}

std::string detailText(const base::Json& event, const char* key) {
  if (!event.is_object() || !event.contains("details")) return {};
  return adminText(event["details"], key);
}

// The panel's size in a window of `room`: 950 by 650 at most, 80 and 64 pixels inside the window.
QSize adminPanelSize(const QSize& room) {
  // A window of 600 by 400 gives 520 by 336. Below 480 by 364 the lower bounds take over, and the
  // panel stays at least 400 by 300 even if the margins are lost.
  return {std::min(950, std::max(400, room.width() - 80)), std::min(650, std::max(300, room.height() - 64))};
}

// Keeps the panel at the size its window leaves it: a window made smaller keeps the whole
// panel, its title and close button included, inside it.
class AdminPanelFit final : public QObject {
 public:
  // The panel is the parent, so the filter ends with it. The host is held by a QPointer because it
  // may be destroyed first, and the destructor then has nothing to detach from.
  AdminPanelFit(QWidget* panel, QWidget* host) : QObject(panel), panel_(panel), host_(host) {
    if (host_) host_->installEventFilter(this);
  }
  ~AdminPanelFit() override {
    if (host_) host_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_ && event->type() == QEvent::Resize && panel_) {
      const QSize next = adminPanelSize(host_->size());
      // Resizing a window that is larger than 1030 by 714 before and after leaves the panel at 950
      // by 650, so nothing is set or moved.
      if (next != panel_->size()) {
        panel_->setFixedSize(next);
        if (QWidget* overlay = panel_->parentWidget())
          panel_->move((overlay->width() - next.width()) / 2, (overlay->height() - next.height()) / 2);
      }
    }
    // The event is watched and not consumed, so the host still handles its own resize.
    return false;
  }

 private:
  QPointer<QWidget> panel_, host_;
};

}  // namespace

// A creation time that is missing or no integer leaves "Signed in " with nothing after it.
std::string adminSessionSubtitle(const base::Json& session) {
  std::string out = jsonText(session, "method") == "emergency_mfa" ? "Emergency administrator · " : "";
  return out + "Signed in " + tarnwickAuditTime(session.is_object() ? session.value("created", base::Json()) : base::Json());
}

// The order decides: a disabled account reads "Access revoked" even if it is also an emergency
// administrator. The flags count just as the number 1, so a JSON true does not set them.
std::string adminTechnicianSubtitle(const base::Json& t) {
  auto isOne = [&t](const char* key) {
    return t.is_object() && t.contains(key) && t[key].is_number() && t[key].get<double>() == 1;
  };
  if (isOne("disabled")) return "Access revoked";
  if (isOne("emergencyAdministrator")) return "Emergency administrator · independent MFA";
  const base::Json harrowby = t.is_object() ? t.value("harrowbyId", base::Json()) : base::Json();
  if (harrowby.is_null()) return "Local account";
  // A string id is taken as it is, since dump would put quotes around it; a number such as 42
  // gives "Harrowby account 42".
  return "Harrowby account " + (harrowby.is_string() ? harrowby.get<std::string>() : harrowby.dump());
}

TarnwickAdmin::TarnwickAdmin(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void()> close, Confirm confirm,
                             QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _close(std::move(close)), _confirm(std::move(confirm)) {
  setObjectName("tarnwick-admin");
  // The default keeps a reference to the context, which therefore has to outlive the panel.
  if (!_confirm) _confirm = [&ctx](const std::string& name) { return showRevokeAccessConfirmation(ctx, name); };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  auto* header = new QHBoxLayout;
  header->addWidget(adminTitle("Activity and access"), 1);
  _refresh = adminTextButton("Refresh", "admin-refresh");
  QObject::connect(_refresh, &QPushButton::clicked, this, [this] { load(false); });
  header->addWidget(_refresh);
  auto* closeButton = adminIconButton(_ctx, "close", "Close", "admin-close");
  QObject::connect(closeButton, &QToolButton::clicked, this, [this] {
    if (_close) _close();
  });
  header->addWidget(closeButton);
  column->addLayout(header);
  _progress = new QProgressBar;
  _progress->setObjectName("admin-busy");
  // An empty range makes Qt show a moving busy bar instead of a percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(3);
  column->addWidget(_progress);
  _errorLine = adminErrorLine(ctx.theme().current(), "admin-error");
  column->addWidget(_errorLine);
  _tabs = new QTabWidget;
  _tabs->setObjectName("admin-tabs");
  _activityList = adminTabList(_tabs, "Activity", "admin-activity");
  _sessionList = adminTabList(_tabs, "Signed-in sessions", "admin-sessions");
  _technicianList = adminTabList(_tabs, "Technicians", "admin-technicians");
  column->addWidget(_tabs, 1);
  rebuild();
  // A QCoro task starts at once and goes on when its return value is dropped, so this call and the
  // click handlers need not wait for it.
  load(false);
}

QCoro::Task<void> TarnwickAdmin::load(bool older) {
  // A call during a running load is dropped, not queued, so two replies can't mix in the lists.
  if (_busy) co_return;
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  _error.reset();
  rebuild();
  // A copy of its own keeps the API object alive until the requests end, even if the panel is
  // destroyed meanwhile.
  auto api = _api;
  std::string auditPath = "/api/audit";
  // With a stored cursor of 1200 the path becomes "/api/audit?before=1200"; a refresh leaves the
  // cursor out and gets the newest page.
  if (older && _nextBefore) auditPath += "?before=" + std::to_string(*_nextBefore);
  std::optional<TarnwickError> failure;
  bool shaped = false;
  base::Json audit, sessions, technicians;
  // The requests run one after another; the first failure or a closed panel ends the chain. Until
  // the check below, just local variables are touched.
  auto a = co_await api->request(auditPath);
  if (!alive.expired() && a) {
    audit = std::move(*a);
    auto s = co_await api->request("/api/sessions");
    if (!alive.expired() && s) {
      sessions = std::move(*s);
      auto t = co_await api->request("/api/technicians");
      if (!alive.expired() && t) {
        technicians = std::move(*t);
        shaped = true;
      } else if (!t) {
        failure = t.error();
      }
    } else if (!s) {
      failure = s.error();
    }
  } else if (!a) {
    failure = a.error();
  }
  // From here on members are used, so this check must stay in front of them.
  if (alive.expired()) co_return;
  // A missing cursor counts as null and means that there is no older page to offer.
  const base::Json cursor = audit.is_object() ? audit.value("nextBefore", base::Json()) : base::Json();
  if (failure) {
    _error = failure->message;
  } else if (shaped && isList(audit, "events") && isList(sessions, "sessions") && isList(technicians, "technicians") &&
             (cursor.is_null() || cursor.is_number_integer())) {
    std::vector<base::Json> page = listOf(audit, "events");
    // Older events go behind those already shown, while a refresh replaces the list, drops the
    // older pages and starts again with the new cursor.
    if (older) _events.insert(_events.end(), page.begin(), page.end());
    else _events = std::move(page);
    _nextBefore = cursor.is_null() ? std::nullopt : std::optional<std::int64_t>(cursor.get<std::int64_t>());
    _sessions = listOf(sessions, "sessions");
    _technicians = listOf(technicians, "technicians");
  }
  // Has to come before rebuild, which reads the flag for the Refresh button, the progress bar and
  // the "Older activity" button.
  _busy = false;
  rebuild();
}

// The arguments are taken by value because the coroutine outlives the click handler that passed
// them.
QCoro::Task<void> TarnwickAdmin::revoke(std::string path, std::string name, base::Json body) {
  LifetimeToken alive = _lifetime.token();
  Future<bool> answer = _confirm(name);
  co_await guarded(alive, answer);
  // A dismissed dialog leaves no value, which also differs from true, so just an explicit
  // confirmation goes on.
  if (answer.value() != true) co_return;
  auto api = _api;
  auto reply = co_await guarded(alive, api->request(std::move(path), std::move(body)));
  if (!reply) {
    _error = reply.error().message;
    rebuild();
    co_return;
  }
  co_await load(false);
}

QWidget* TarnwickAdmin::row(const QString& title, const QString& subtitle, std::vector<QWidget*> trailing) {
  auto* w = new QWidget;
  auto* line = new QHBoxLayout(w);
  line->setContentsMargins(8, 6, 8, 6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* t = new QLabel(title);
  t->setObjectName("row-title");
  // The texts come from the service. Without the plain format QLabel would guess, and show a name
  // such as <b>Ann</b> as bold text.
  t->setTextFormat(Qt::PlainText);
  t->setWordWrap(true);
  auto* s = new QLabel(subtitle);
  s->setObjectName("row-subtitle");
  s->setTextFormat(Qt::PlainText);
  s->setWordWrap(true);
  // Secondary text: the theme's body ink, lighter, yet readable as body text in either theme.
  const Argb ink = _ctx.theme().current().bodyMedium.color;
  // Keeps the colour and replaces the alpha with 0xB3, about 70 percent: 0xFF202020 becomes
  // 0xB3202020.
  s->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(widget_helpers::cssRgba((ink & 0x00FFFFFFu) | 0xB3000000u)));
  texts->addWidget(t);
  texts->addWidget(s);
  line->addLayout(texts, 1);
  for (QWidget* b : trailing) line->addWidget(b, 0, Qt::AlignVCenter);
  return w;
}

void TarnwickAdmin::fillActivity() {
  clearList(_activityList);
  int at = 0;
  for (const auto& e : _events) {
    const bool named = e.is_object() && e.contains("details") && e["details"].is_object() && e["details"].contains("name") &&
                       e["details"]["name"].is_string();
    // The name recorded in the details wins; the event's actor stands in when there is none or it
    // is no string.
    const std::string who = named ? e["details"]["name"].get<std::string>() : jsonText(e, "actor");
    const std::string title = who + " · " + jsonText(e, "event");
    std::string second;
    for (const char* key : {"email", "site_name", "pc_name", "reason"}) {
      // The comparison is by text. Each key after the first adds its space even if its value is
      // empty, so a site "Leeds" and a reason "expired" alone give " Leeds  expired".
      if (key != std::string_view("email")) second += ' ';
      second += detailText(e, key);
    }
    const std::string subtitle = tarnwickAuditTime(e.is_object() ? e.value("time", base::Json()) : base::Json()) + "\n" + second;
    QWidget* r = row(QString::fromStdString(title), QString::fromStdString(subtitle), {});
    r->setObjectName("activity-row");
    _activityList->insertWidget(at++, r);
  }
  if (_nextBefore) {
    auto* older = adminTextButton("Older activity", "older-activity");
    older->setEnabled(!_busy);
    QObject::connect(older, &QPushButton::clicked, this, [this] { load(true); });
    // The index now stands behind the last event, so the button lands between the rows and the
    // stretch.
    _activityList->insertWidget(at, older, 0, Qt::AlignLeft);
  }
}

void TarnwickAdmin::fillSessions() {
  clearList(_sessionList);
  int at = 0;
  for (const auto& s : _sessions) {
    const std::string name = jsonText(s, "name");
    auto* revokeButton = adminTextButton("Revoke login", "revoke-login");
    // Worked out while the row is built and captured by value, as the record may be replaced
    // before the click. A record without a usable id keeps its button, and the click then shows an
    // error instead of sending a request.
    auto segment = tarnwickIdSegment(s);
    QObject::connect(revokeButton, &QPushButton::clicked, this, [this, segment, name] {
      if (!segment) {
        _error = std::string(tarnwick_text::kRequestNotCompleted);
        rebuild();
        return;
      }
      revoke("/api/sessions/" + *segment + "/revoke", name, base::Json::object());
    });
    QWidget* r = row(QString::fromStdString(name + " · " + jsonText(s, "email")), QString::fromStdString(adminSessionSubtitle(s)),
                     {revokeButton});
    r->setObjectName("session-row");
    _sessionList->insertWidget(at++, r);
  }
}

void TarnwickAdmin::fillTechnicians() {
  clearList(_technicianList);
  int at = 0;
  for (const auto& t : _technicians) {
    const std::string name = jsonText(t, "name");
    auto segment = tarnwickIdSegment(t);
    // Both buttons share one path, and the body's "disable" tells them apart: false ends the
    // logins, true also shuts the account.
    auto action = [this, segment, name](bool disable) {
      if (!segment) {
        _error = std::string(tarnwick_text::kRequestNotCompleted);
        rebuild();
        return;
      }
      base::Json body = base::Json::object();
      body["disable"] = disable;
      revoke("/api/technicians/" + *segment + "/revoke", name, std::move(body));
    };
    auto* all = adminTextButton("Revoke all logins", "revoke-all-logins");
    QObject::connect(all, &QPushButton::clicked, this, [action] { action(false); });
    auto* disable = adminTextButton("Disable access", "disable-access");
    // Reads the flag as adminTechnicianSubtitle does, so the button is greyed out exactly when the
    // row says "Access revoked". "Revoke all logins" stays available.
    disable->setEnabled(!(t.is_object() && t.contains("disabled") && t["disabled"].is_number() && t["disabled"].get<double>() == 1));
    QObject::connect(disable, &QPushButton::clicked, this, [action] { action(true); });
    QWidget* r = row(QString::fromStdString(name + " · " + jsonText(t, "email")),
                     QString::fromStdString(adminTechnicianSubtitle(t)), {all, disable});
    r->setObjectName("technician-row");
    _technicianList->insertWidget(at++, r);
  }
}

// Discards the rows and makes them anew, so no pointer to a row or its buttons may be kept across
// a call. The three lists must exist by then, which is why the constructor builds the tabs first.
void TarnwickAdmin::rebuild() {
  if (_refresh) _refresh->setEnabled(!_busy);
  if (_progress) _progress->setVisible(_busy);
  setAdminError(_errorLine, _error);
  fillActivity();
  fillSessions();
  fillTechnicians();
}

Future<bool> showRevokeAccessConfirmation(ShellContext& ctx, const std::string& name) {
  return showPlainConfirmation(
      ctx, {.title = "Revoke access?",
            .message = QString::fromStdString("End access for " + name +
                                              "? Active support sessions will stop at their next authorization check."),
            .action = "Revoke",
            .cancelKey = "revoke-cancel",
            .actionKey = "revoke-confirm"});
}

Future<bool> showTarnwickAdmin(ShellContext& ctx, std::shared_ptr<TarnwickApi> api) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api](Manager::SetState, Manager::Close<bool> close, QWidget* host) -> QWidget* {
        // The close button completes the dialog with false; the value carries no decision here.
        auto* panel = new TarnwickAdmin(ctx, api, [close] { close(false); });
        panel->setObjectName("tarnwick-admin");
        panel->setFixedSize(adminPanelSize(host ? host->size() : QSize(1030, 714)));
        new AdminPanelFit(panel, host);
        adminThemePalette(panel, ctx.theme().current(), true);
        return withOwnTexts(panel);
      },
      true, true);
}

}  // namespace tarnwick::app
