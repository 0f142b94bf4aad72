/*
 * Creates links that each install one Host, and lists the account's links for copying and
 * revoking. In the dialog, load() fetches the groups, create() sends the chosen group and the
 * days, and a stored _result switches the view from the form to the link. The history page reads
 * its list again after a revocation and after the dialog has closed. Both widgets keep their state
 * in members and call rebuild() to show it. Their coroutines hold a lifetime token, because the
 * widget can be deleted during a request.
 */
#include "app/pages/admin/tarnwick_invites.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/images.h"
#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "base/json/json_numbers.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;

using Manager = OverlayDialogManager;

// The range 0 to 0 makes the bar move without a percentage, since the requests report no progress.
QProgressBar* thinBar(const char* key) {
  auto* bar = new QProgressBar;
  bar->setObjectName(key);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  return bar;
}

// One group without a string id rejects the whole reply, because the ids fill the box and go into
// the create request. An empty array passes, so that load() can tell "no group" from "not loaded".
// Names are not checked here.
bool groupsShape(const base::Json& reply) {
  if (!reply.is_object() || !reply.contains("groups") || !reply["groups"].is_array()) return false;
  for (const auto& g : reply["groups"])
    if (!g.is_object() || !g.contains("id") || !g["id"].is_string()) return false;
  return true;
}

}  // namespace

// The value counts milliseconds since 1970 in UTC and is shown in local time: 86400000 reads as
// 1970-01-02 00:00 where local time is UTC. A value that gives no integer or no valid date shows a
// dash.
std::string inviteDate(const base::Json& value) {
  const auto ms = base::truncatedInteger(value);
  if (!ms) return "—";
  const auto when = QDateTime::fromMSecsSinceEpoch(*ms);
  if (!when.isValid()) return "—";
  return when.toLocalTime().toString("yyyy-MM-dd HH:mm").toStdString();
}

// The digits are tested before toInt(), which would accept a sign: "+7" and "7.5" give nothing,
// while " 07 " gives 7. "0" and "31" fail the range, and a number too long for an int fails
// through ok.
std::optional<int> inviteDays(const std::string& s) {
  const QString trimmed = q(s).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  for (QChar c : trimmed)
    if (c < '0' || c > '9') return std::nullopt;
  bool ok = false;
  const int days = trimmed.toInt(&ok, 10);
  if (!ok || days < 1 || days > 30) return std::nullopt;
  return days;
}

// A missing or unknown status reads as not yet installed. The history offers its row buttons only
// for exactly "pending", so an unknown status gets this label without buttons.
std::string inviteStateLabel(const base::Json& invite) {
  const std::string status = jsonText(invite, "status");
  if (status == "installed") return "Installed";
  if (status == "expired") return "Expired";
  if (status == "revoked") return "Revoked";
  return "Not yet installed";
}

// The group with the fixed name wins wherever it stands in the list; otherwise the first group is
// taken. An empty list gives nothing, which keeps "Create link" disabled.
std::optional<std::string> invitePreselectedGroup(const std::vector<base::Json>& groups) {
  for (const auto& g : groups)
    if (jsonText(g, "name") == "Orvane") return jsonText(g, "id");
  if (groups.empty()) return std::nullopt;
  return jsonText(groups.front(), "id");
}

// setText() returns no result, so the text is read back and compared; only a match counts as
// copied.
bool copyToClipboard(const std::string& s) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(q(s));
  return clipboard->text() == q(s);
}

// The dialog.

TarnwickInviteDialog::TarnwickInviteDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void(bool)> close,
                                           QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _close(std::move(close)) {
  setObjectName("tarnwick-invite-dialog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _progress = thinBar("invite-loading");
  column->addWidget(_progress);

  _form = new QWidget;
  auto* form = new QVBoxLayout(_form);
  form->setContentsMargins(0, 0, 0, 0);
  form->addWidget(wrapped(
      "Create a link to invite one computer to receive remote support. The person installing Host will not need to sign in."));
  _oneGroup = wrapped("", "invite-group-name");
  _oneGroup->setStyleSheet("font-weight: 600;");
  form->addWidget(_oneGroup);
  _groupRow = new QWidget;
  auto* groupRow = new QVBoxLayout(_groupRow);
  groupRow->setContentsMargins(0, 0, 0, 0);
  groupRow->addWidget(new QLabel("Group"));
  _groupBox = new QComboBox;
  _groupBox->setObjectName("invite-group");
  // activated fires for a user's choice only. rebuild() clears, fills and positions this box, and
  // with a signal for every index change those steps would overwrite _selected.
  QObject::connect(_groupBox, &QComboBox::activated, this, [this](int index) {
    _selected = _groupBox->itemData(index).toString().toStdString();
    rebuild();
  });
  groupRow->addWidget(_groupBox);
  form->addWidget(_groupRow);
  form->addWidget(new QLabel("Invitation valid for (days)"));
  _days = new QLineEdit("7");
  _days->setObjectName("invite-days");
  _days->setMaxLength(2);
  // This limits typing only: an empty field, 0 and 99 still pass, so create() checks the range
  // with inviteDays().
  _days->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), _days));
  _days->setInputMethodHints(Qt::ImhDigitsOnly);
  form->addWidget(_days);
  auto* hint = new QLabel("1–30 days · Default: 7");
  hint->setStyleSheet("font-size: 12px;");
  form->addWidget(hint);
  column->addWidget(_form);

  _done = new QWidget;
  auto* done = new QVBoxLayout(_done);
  done->setContentsMargins(0, 0, 0, 0);
  _doneGroup = wrapped("", "invite-result-group");
  _doneGroup->setStyleSheet("font-weight: 600;");
  done->addWidget(_doneGroup);
  _expires = wrapped("", "invite-expires");
  done->addWidget(_expires);
  _link = wrapped("", "invite-link");
  // The link can be selected by hand, which still works when the clipboard refuses it.
  _link->setTextInteractionFlags(Qt::TextSelectableByMouse);
  done->addWidget(_link);
  _copy = plainOutlinedButton(ctx, "Copy link", [this] { copy(); });
  _copy->setObjectName("invite-copy");
  done->addWidget(_copy, 0, Qt::AlignLeft);
  done->addWidget(wrapped("Share this link privately. You can view or revoke it in Settings → Invite Links."));
  column->addWidget(_done);

  _errorLine = adminErrorLine(ctx.theme().current(), "invite-error");
  column->addWidget(_errorLine);

  // Cancel is ignored while a link is being created, since closing then would lose the reply that
  // holds the link.
  _cancel = plainOutlinedButton(ctx, "Cancel", [this] {
    if (!_creating && _close) _close(false);
  });
  _cancel->setObjectName("invite-cancel");
  _createButton = plainFilledButton(ctx, "Create link", [this] { create(); });
  _createButton->setObjectName("invite-create");
  _ok = plainFilledButton(ctx, "OK", [this] {
    if (_close) _close(true);
  });
  _ok->setObjectName("invite-ok");
  rebuild();
  // Loading starts last because it ends in rebuild(), which uses every widget made above.
  load();
}

// All three go to the frame at once, but rebuild() shows either Cancel and "Create link" or OK
// alone.
std::vector<QWidget*> TarnwickInviteDialog::actions() const { return {_cancel.data(), _createButton.data(), _ok.data()}; }

QCoro::Task<void> TarnwickInviteDialog::load() {
  LifetimeToken alive = _lifetime.token();
  auto api = _api;
  auto reply = co_await api->request("/api/groups");
  // Nothing of the dialog may be touched before this test, as it can be gone when the reply
  // arrives.
  if (alive.expired()) co_return;
  _loading = false;
  if (!reply) {
    _error = reply.error().message;
  } else if (!groupsShape(*reply)) {
    _error = std::string(invite_text::kGroupsNotLoaded);
  } else {
    _groups.assign((*reply)["groups"].begin(), (*reply)["groups"].end());
    // With no groups this leaves _selected empty, and create() then returns at its first line.
    _selected = invitePreselectedGroup(_groups);
    if (_groups.empty()) _error = std::string(invite_text::kNoGroup);
  }
  rebuild();
}

QCoro::Task<void> TarnwickInviteDialog::create() {
  // This stops a second click during a request from creating a second link, and a click before the
  // groups are there.
  if (_creating || _loading || !_selected) co_return;
  const auto days = inviteDays(_days ? _days->text().toStdString() : std::string());
  if (!days) {
    _error = std::string(invite_text::kDays);
    rebuild();
    co_return;
  }
  LifetimeToken alive = _lifetime.token();
  _creating = true;
  _error.reset();
  rebuild();
  base::Json body = base::Json::object();
  body["groupId"] = *_selected;
  body["validDays"] = *days;
  // The local copy keeps the service client alive for the whole request, even if the dialog and
  // its member are deleted.
  auto api = _api;
  auto reply = co_await api->request("/api/host-invites", std::move(body));
  if (alive.expired()) co_return;
  // A reply without a string "url" counts as a failure, since there would be no link to show.
  // After either failure _result stays empty, so the form remains with its group and days for
  // another try.
  if (!reply) _error = reply.error().message;
  else if (!reply->is_object() || !(*reply).contains("url") || !(*reply)["url"].is_string()) _error = std::string(invite_text::kNotCreated);
  else _result = std::move(*reply);
  _creating = false;
  rebuild();
}

void TarnwickInviteDialog::copy() {
  if (!_result) return;
  if (copyToClipboard(jsonText(*_result, "url"))) _copied = true;
  else _error = std::string(invite_text::kNotCopied);
  rebuild();
}

// Turns the current state into visible widgets without changing that state, so it can run after
// any step. The presence of _result alone decides between the form and the link view.
void TarnwickInviteDialog::rebuild() {
  const bool linked = _result.has_value();
  _progress->setVisible(_loading);
  _form->setVisible(!linked);
  _done->setVisible(linked);
  // One group is shown as plain text and two or more as a box. With none, both are hidden and the
  // error line tells why.
  _oneGroup->setVisible(!linked && _groups.size() == 1);
  if (_groups.size() == 1) _oneGroup->setText(q("Group: " + jsonText(_groups[0], "name")));
  _groupRow->setVisible(!linked && _groups.size() >= 2);
  // The box is filled once, when its count first differs: with three groups loaded it goes from 0
  // to 3, and later calls leave it alone. This relies on load() setting _groups only once.
  if (_groupBox->count() != static_cast<int>(_groups.size())) {
    _groupBox->clear();
    for (const auto& g : _groups) _groupBox->addItem(q(jsonText(g, "name")), q(jsonText(g, "id")));
  }
  // This has to follow the fill, because adding the first item to an empty box makes that item
  // current, whichever group is preselected.
  if (_selected) _groupBox->setCurrentIndex(_groupBox->findData(q(*_selected)));
  _groupBox->setEnabled(!_creating);
  _days->setEnabled(!_creating);
  if (linked) {
    _doneGroup->setText(q("Group: " + jsonText(*_result, "groupName")));
    _expires->setText(q("One installation · Expires " + inviteDate(_result->value("expiresAt", base::Json()))));
    _link->setText(q(jsonText(*_result, "url")));
    _copy->setText(_copied ? "Copied" : "Copy link");
    setAssetIcon(_ctx, _copy, _copied ? "check" : "copy", 16);
  }
  setAdminError(_errorLine, _error);
  _cancel->setVisible(!linked);
  _createButton->setVisible(!linked);
  _ok->setVisible(linked);
  _cancel->setEnabled(!_creating);
  _createButton->setText(_creating ? "Creating…" : "Create link");
  _createButton->setEnabled(!_creating && !_loading && _selected.has_value());
}

Future<bool> showTarnwickInviteDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        QPointer<TarnwickInviteDialog> content;
        // Only true completes with a value; cancelling gives nothing rather than false.
        auto finish = [close](bool done) {
          if (done) close(true);
          else close(std::nullopt);
        };
        content = new TarnwickInviteDialog(ctx, api, finish);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The scroll area takes ownership of the content here, so the cancel handler below holds
        // it through a QPointer.
        scroll->setWidget(content);
        adminClearScroll(scroll);
        adminThemePalette(scroll, ctx.theme().current(), false);
        scroll->setMinimumWidth(480);
        scroll->setMinimumHeight(300);
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Add Computer");
        p.content = scroll;
        p.contentMaxWidth = 528;
        // The buttons belong to the content's state; the frame shows them.
        p.actions = content->actions();
        // Closing through the frame follows the same rule as the Cancel button: no effect while a
        // link is being created.
        p.onCancel = [content, finish] {
          if (content && !content->creating()) finish(false);
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      true);
}

// The history page.

TarnwickInviteHistory::TarnwickInviteHistory(ShellContext& ctx, std::shared_ptr<TarnwickApi> api,
                                             std::function<Future<bool>(std::shared_ptr<TarnwickApi>)> openDialog, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _openDialog(std::move(openDialog)) {
  setObjectName("tarnwick-invite-history");
  adminThemePalette(this, ctx.theme().current(), false);
  // A caller can supply its own way to open the dialog. The default holds ctx by reference, so ctx
  // has to outlive this page.
  if (!_openDialog) _openDialog = [&ctx](std::shared_ptr<TarnwickApi> a) { return showTarnwickInviteDialog(ctx, std::move(a)); };
  auto* column = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  header->addWidget(adminTitle("Invite Links", 16), 1);
  _refresh = adminIconButton(_ctx, "refresh", "Refresh invitations", "invites-refresh");
  QObject::connect(_refresh, &QToolButton::clicked, this, [this] { load(); });
  header->addWidget(_refresh);
  _create = plainOutlinedButton(ctx, "Create", [this] { createLink(); });
  _create->setObjectName("invites-create");
  _create->setIcon(dialogIcon(DialogIcon::link, ctx.theme().current().outlinedButton.foreground, 16));
  header->addWidget(_create);
  column->addLayout(header);
  column->addWidget(wrapped("Links created by your account. Each link can register one computer."));
  _progress = thinBar("invites-busy");
  column->addWidget(_progress);
  _errorLine = adminErrorLine(ctx.theme().current(), "invites-error");
  column->addWidget(_errorLine);
  _empty = wrapped("No invitation links yet.", "invites-empty");
  _empty->setAlignment(Qt::AlignCenter);
  column->addWidget(_empty, 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("invites-list");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  _list = new QVBoxLayout(body);
  _list->setContentsMargins(0, 0, 0, 0);
  // The stretch keeps the rows at the top. It has to stay the last item, as rebuild() clears
  // everything before it.
  _list->addStretch(1);
  scroll->setWidget(body);
  adminClearScroll(scroll);
  column->addWidget(scroll, 1);
  rebuild();
  load();
}

// There is no test of _busy here, because revoke() calls this with _busy still set. The refresh
// button is disabled instead while a request runs.
QCoro::Task<void> TarnwickInviteHistory::load() {
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  _error.reset();
  rebuild();
  auto api = _api;
  auto reply = co_await api->request("/api/host-invites");
  if (alive.expired()) co_return;
  // On failure _invites is not touched, so the earlier rows stay visible under the error.
  if (!reply) _error = reply.error().message;
  else if (!reply->is_object() || !reply->contains("invites") || !(*reply)["invites"].is_array())
    _error = std::string(invite_text::kLinksNotLoaded);
  else _invites.assign((*reply)["invites"].begin(), (*reply)["invites"].end());
  _busy = false;
  rebuild();
}

// The invite is taken by value because the coroutine outlives the click: rebuild() removes the row
// it came from, and load() replaces _invites.
QCoro::Task<void> TarnwickInviteHistory::revoke(base::Json invite) {
  if (_busy) co_return;
  LifetimeToken alive = _lifetime.token();
  // The id is checked before _busy is set, so an unusable one only shows an error and sends no
  // request.
  auto segment = tarnwickIdSegment(invite);
  if (!segment) {
    _error = std::string(invite_text::kNotRevoked);
    rebuild();
    co_return;
  }
  _busy = true;
  _error.reset();
  rebuild();
  auto api = _api;
  base::Json empty = base::Json::object();
  auto reply = co_await guarded(alive, api->request("/api/host-invites/" + *segment + "/revoke", std::move(empty)));
  if (!reply) {
    _error = reply.error().message;
    _busy = false;
    rebuild();
    co_return;
  }
  // _busy stays set until load() clears it, so the buttons do not become usable between the
  // revocation and the new list.
  co_await load();
}

QCoro::Task<void> TarnwickInviteHistory::createLink() {
  if (_busy) co_return;
  LifetimeToken alive = _lifetime.token();
  // The future is kept in a local variable so that it lives for the whole wait.
  Future<bool> shown = _openDialog(_api);
  co_await shown;
  // The list is read again whether or not a link was reported. The page may have been deleted
  // while the dialog was open, hence the test.
  if (!alive.expired()) co_await load();
}

void TarnwickInviteHistory::rebuild() {
  _refresh->setEnabled(!_busy);
  _create->setEnabled(!_busy);
  _progress->setVisible(_busy);
  setAdminError(_errorLine, _error);
  // The empty text waits until the request is over, so it does not appear during the first load.
  _empty->setVisible(_invites.empty() && !_busy);
  while (_list->count() > 1) {
    QLayoutItem* item = _list->takeAt(0);
    // The click handler of a row's own button can lead here, so the widget is deleted later, not
    // at once. Deleting the layout item does not delete its widget.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  int at = 0;
  for (const auto& invite : _invites) {
    auto* row = new QFrame;
    row->setObjectName("invite-row");
    auto* line = new QHBoxLayout(row);
    auto* texts = new QVBoxLayout;
    auto* title = wrapped(q(jsonText(invite, "groupName") + " · " + inviteStateLabel(invite)), "invite-title");
    title->setStyleSheet("font-weight: 600;");
    texts->addWidget(title);
    texts->addWidget(wrapped(q("Created " + inviteDate(invite.value("createdAt", base::Json())) + "\nExpires " +
                               inviteDate(invite.value("expiresAt", base::Json())))));
    const std::string status = jsonText(invite, "status");
    if (status == "installed") {
      const std::string computer = jsonText(invite, "computerName");
      texts->addWidget(wrapped(q((computer.empty() ? std::string("Computer") : computer) + " · " +
                                 inviteDate(invite.value("installedAt", base::Json()))),
                               "invite-installed"));
    }
    line->addLayout(texts, 1);
    // Only a pending link can still be copied or revoked; the other states get no buttons.
    if (status == "pending") {
      // The mark is tied to the invite's id, not to the row, because rows are made anew on every
      // rebuild. Copying another link moves the mark there.
      const bool copied = _copiedId && *_copiedId == jsonText(invite, "id");
      const ThemeData& look = _ctx.theme().current();
      auto* copy = adminIconButton(copied ? DialogIcon::check : DialogIcon::copy, look, copied ? "Copied" : "Copy link",
                                   "invite-row-copy");
      copy->setEnabled(!_busy);
      // The handler holds its own copy of the invite, since a reload can replace _invites while
      // the row exists.
      QObject::connect(copy, &QToolButton::clicked, this, [this, invite] {
        if (copyToClipboard(jsonText(invite, "url"))) _copiedId = jsonText(invite, "id");
        else _error = std::string(invite_text::kLinkNotCopied);
        rebuild();
      });
      line->addWidget(copy);
      auto* revokeButton = adminTextButton("Revoke", "invite-revoke");
      revokeButton->setEnabled(!_busy);
      QObject::connect(revokeButton, &QPushButton::clicked, this, [this, invite] { revoke(invite); });
      line->addWidget(revokeButton);
    }
    // Each invite takes two places before the stretch: the first has its row at 0 and divider at
    // 1, the second at 2 and 3.
    _list->insertWidget(at++, row);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    _list->insertWidget(at++, divider);
  }
}

}  // namespace tarnwick::app
