/*
 * Lets a user share one computer or one whole group with a recipient, who is an existing user or a
 * new one invited by email. The dialog loads the computer and its groups, then the possible
 * recipients, and finally posts the share; a returned setup link switches it from the form to a
 * result view. Handlers and coroutines change member state and call rebuild(), which maps that
 * state onto widgets built once in the constructor. Lifetime tokens are checked after awaits,
 * because the dialog can be gone or a newer recipient load started by then. A wrapper function
 * places the form in a scrolling modal dialog.
 */
#include "app/pages/admin/tarnwick_sharing.h"

#include "app/shell/images.h"
#include "app/shell/own_texts.h"
#include "app/shell/widgets/scroll_into_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/pages/admin/tarnwick_device_groups.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;

using Manager = OverlayDialogManager;

// The count may arrive as a number or as text, so 12, 12.0 and "12" are all shown as 12. Groups
// are objects by the time they get here, since load() drops other entries.
std::string groupCountText(const base::Json& group) {
  const base::Json c = group.value("count", base::Json());
  if (c.is_number_integer()) return std::to_string(c.get<std::int64_t>());
  if (c.is_number()) return QString::number(c.get<double>()).toStdString();
  return c.is_string() ? c.get<std::string>() : c.dump();
}

// The id is percent-encoded so that it stays one query value: "a b&c" becomes "a%20b%26c" and
// cannot start another parameter.
std::string recipientQuery(bool group, const std::string& target) {
  return std::string("/api/sharing/users?kind=") + (group ? "group" : "computer") +
         "&targetId=" + QUrl::toPercentEncoding(q(target)).toStdString();
}

}  // namespace

bool shareEmailValid(const std::string& email) {
  static const QRegularExpression pattern("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$");
  return pattern.match(q(email)).hasMatch();
}

// Builds the widgets for both modes and both views up front; rebuild() later decides what is
// visible, enabled and labelled. The two action buttons are created without a parent and left out
// of this layout, because the surrounding dialog places them through actions().
TarnwickShareDialog::TarnwickShareDialog(std::shared_ptr<TarnwickApi> api, std::string computerId, bool groupMode,
                                         std::function<void(bool)> close, std::function<void(const QString&)> notice,
                                         const ThemeData& theme, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _computerId(std::move(computerId)),
      _groupMode(groupMode),
      _close(std::move(close)),
      _notice(std::move(notice)) {
  setObjectName("tarnwick-share");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* titleLabel = adminTitle(title(), 18);
  titleLabel->setObjectName("share-title");
  column->addWidget(titleLabel);
  _spinner = wrapped("Loading…", "share-loading");
  column->addWidget(_spinner);

  // The result view.
  _resultView = new QWidget;
  auto* result = new QVBoxLayout(_resultView);
  result->setContentsMargins(0, 0, 0, 0);
  _sentLine = wrapped("", "share-sent");
  result->addWidget(_sentLine);
  result->addWidget(wrapped("Access starts after the recipient sets a strong password. This link expires in 24 hours and works once."));
  result->addWidget(new QLabel("Private password setup link"));
  _link = new QPlainTextEdit;
  _link->setObjectName("share-link");
  _link->setReadOnly(true);
  _link->setFixedHeight(64);
  result->addWidget(_link);
  _copy = new QPushButton("Copy link");
  _copy->setObjectName("share-copy");
  _copy->setProperty("outlined", true);
  QObject::connect(_copy, &QPushButton::clicked, this, [this] { copyLink(); });
  result->addWidget(_copy, 0, Qt::AlignLeft);
  column->addWidget(_resultView);

  // The form view.
  _form = new QWidget;
  auto* form = new QVBoxLayout(_form);
  form->setContentsMargins(0, 0, 0, 0);
  _groupPart = new QWidget;
  auto* groupPart = new QVBoxLayout(_groupPart);
  groupPart->setContentsMargins(0, 0, 0, 0);
  _noGroup = wrapped("No group is available to share. Access to this computer alone does not grant access to its entire group.",
                     "share-no-group");
  groupPart->addWidget(_noGroup);
  groupPart->addWidget(new QLabel("Group to share"));
  _groupBox = new QComboBox;
  _groupBox->setObjectName("share-group");
  // The activated signal comes from a user's choice and not from setCurrentIndex(), so filling the
  // box in load() does not run selectGroup(). It also comes when the same group is picked again,
  // which reloads the recipients.
  QObject::connect(_groupBox, &QComboBox::activated, this,
                   [this](int index) { selectGroup(_groupBox->itemData(index).toString().toStdString()); });
  groupPart->addWidget(_groupBox);
  _warning = wrapped("", "share-warning");
  _warning->setStyleSheet(QStringLiteral("background: %1; color: %2; font-weight: 600; padding: 10px; border-radius: 6px;")
                              .arg(widget_helpers::cssRgba(theme.errorContainer), widget_helpers::cssRgba(theme.onErrorContainer)));
  groupPart->addWidget(_warning);
  form->addWidget(_groupPart);
  _computerLine = wrapped("", "share-computer");
  form->addWidget(_computerLine);

  _modes = new QWidget;
  auto* modes = new QHBoxLayout(_modes);
  modes->setContentsMargins(0, 0, 0, 0);
  _existingMode = new QRadioButton("Existing user");
  _existingMode->setObjectName("share-existing-mode");
  _newMode = new QRadioButton("Create a new user");
  _newMode->setObjectName("share-new-mode");
  auto* modeGroup = new QButtonGroup(_modes);
  modeGroup->addButton(_existingMode);
  modeGroup->addButton(_newMode);
  // Connected to clicked rather than toggled: rebuild() sets the checked state itself, and
  // setChecked() does not emit clicked, so the handler cannot call itself through rebuild().
  QObject::connect(_existingMode, &QRadioButton::clicked, this, [this] {
    _newUser = false;
    _error.reset();
    rebuild();
  });
  QObject::connect(_newMode, &QRadioButton::clicked, this, [this] {
    _newUser = true;
    _error.reset();
    rebuild();
  });
  modes->addWidget(_existingMode);
  modes->addWidget(_newMode);
  modes->addStretch(1);
  form->addWidget(_modes);
  _onlyNew = wrapped("Create a new user", "share-only-new");
  form->addWidget(_onlyNew);

  _existingPart = new QWidget;
  auto* existing = new QVBoxLayout(_existingPart);
  existing->setContentsMargins(0, 0, 0, 0);
  // The text field the keyboard was last in, to give it back after a refused share.
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The signal covers the whole application, hence the ancestor check. When focus goes to
    // nothing, the cast yields null and the last field is kept.
    if (qobject_cast<QLineEdit*>(now) && isAncestorOf(now)) _lastField = now;
  });
  _searchField = new QLineEdit;
  _searchField->setObjectName("share-search");
  _searchField->setPlaceholderText("Search users by name or email");
  _searchField->addAction(dialogIcon(DialogIcon::search), QLineEdit::LeadingPosition);
  QObject::connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& t) {
    // Kept in lower case for userMatches(). Typing refills the rows alone; the rest of the form
    // does not depend on the search.
    _search = t.toLower().toStdString();
    fillUsers();
  });
  existing->addWidget(_searchField);
  auto* userBody = new QWidget;
  _userRows = new QVBoxLayout(userBody);
  _userRows->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::StyledPanel);
  scroll->setWidget(userBody);
  adminClearScroll(scroll);
  scroll->setFixedHeight(180);
  existing->addWidget(scroll);
  form->addWidget(_existingPart);

  _newPart = new QWidget;
  auto* fresh = new QVBoxLayout(_newPart);
  fresh->setContentsMargins(0, 0, 0, 0);
  fresh->addWidget(new QLabel("Name"));
  _name = new QLineEdit;
  _name->setObjectName("share-name");
  _name->setMaxLength(100);
  fresh->addWidget(_name);
  _nameErrorLine = adminErrorLine(theme, "share-name-error");
  fresh->addWidget(_nameErrorLine);
  fresh->addWidget(new QLabel("Email"));
  _email = new QLineEdit;
  _email->setObjectName("share-email");
  _email->setMaxLength(254);
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  fresh->addWidget(_email);
  _emailErrorLine = adminErrorLine(theme, "share-email-error");
  fresh->addWidget(_emailErrorLine);
  fresh->addWidget(wrapped(
      "New users receive the End-User level with no management or sharing privileges. We’ll email a private link to choose a "
      "password of at least 12 characters. Two-factor and passkey requirements are off by default. You can also copy the link "
      "after saving."));
  form->addWidget(_newPart);
  _acknowledge = new QCheckBox;
  _acknowledge->setObjectName("share-acknowledge");
  // Unlike clicked, toggled also fires when code changes the box, which is why selectGroup()
  // blocks signals while it clears the tick.
  QObject::connect(_acknowledge, &QCheckBox::toggled, this, [this](bool on) {
    _acknowledged = on;
    rebuild();
  });
  form->addWidget(_acknowledge);
  column->addWidget(_form);

  _errorLine = adminErrorLine(theme, "share-error");
  column->addWidget(_errorLine);
  column->addStretch(1);

  _cancel = new QPushButton("Cancel");
  _cancel->setObjectName("share-cancel");
  _cancel->setProperty("outlined", true);
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] {
    // Ignored while a save is under way, so its outcome is not lost. The value passed on says
    // whether a share was made: false before a result, true once the same button reads "Done".
    if (!_saving && _close) _close(_result.has_value());
  });
  _primary = new QPushButton;
  _primary->setObjectName("share-save");
  QObject::connect(_primary, &QPushButton::clicked, this, [this] { save(); });
  // Must come after the last widget is created, because rebuild() uses them without null checks.
  // load() follows, since it calls rebuild() too and runs at once up to its first wait; with an
  // unusable id it finishes inside the constructor.
  rebuild();
  load();
}

// The action buttons have no parent until a dialog places them, so those still unplaced are
// cleaned up here.
TarnwickShareDialog::~TarnwickShareDialog() { deleteUnplacedActions(actions()); }

std::vector<QWidget*> TarnwickShareDialog::actions() const { return {_cancel.data(), _primary.data()}; }

QString TarnwickShareDialog::title() const {
  if (_result) return "Invitation created";
  return _groupMode ? "Share Group" : "Share Computer";
}

// Looks the chosen group up by id and returns a pointer into _groups, or null when nothing is
// chosen or no id matches. The pointer holds only while _groups is unchanged, so it is fetched
// afresh where needed rather than stored.
const base::Json* TarnwickShareDialog::group() const {
  if (!_selectedGroup) return nullptr;
  for (const auto& g : _groups)
    if (jsonText(g, "id") == *_selectedGroup) return &g;
  return nullptr;
}

// Fetches the computer and its groups, then goes on to the recipients. On failure _computer stays
// empty, which keeps the form hidden and the main button disabled, leaving the error line and
// Cancel.
QCoro::Task<void> TarnwickShareDialog::load() {
  LifetimeToken alive = _lifetime.token();
  // An id that cannot form a path segment ends the load with an error before a request is sent.
  auto segment = tarnwickIdSegment(_computerId);
  if (!segment) {
    _error = std::string(share_text::kLoadFailed);
    _loading = false;
    rebuild();
    co_return;
  }
  // The local copy keeps the client alive across the wait even if the dialog, and its own pointer
  // with it, is destroyed.
  auto api = _api;
  auto reply = co_await api->request("/api/sharing/computers/" + *segment);
  // The dialog may have been destroyed during the wait; with an expired token no member may be
  // touched.
  if (alive.expired()) co_return;
  const bool shaped = reply && reply->is_object() && reply->contains("computer") && (*reply)["computer"].is_object() &&
                      reply->contains("groups") && (*reply)["groups"].is_array();
  if (!shaped) {
    // A failed request shows its own message; one that succeeded with the wrong shape has none, so
    // a fixed text is used.
    _error = reply ? std::string(share_text::kLoadFailed) : reply.error().message;
    _loading = false;
    rebuild();
    co_return;
  }
  _computer = (*reply)["computer"];
  for (const auto& g : (*reply)["groups"])
    if (g.is_object()) _groups.push_back(g);
  // A single group is chosen in advance. With two or more the user has to pick, so that a whole
  // group is not shared by default.
  if (_groups.size() == 1) _selectedGroup = jsonText(_groups[0], "id");
  _groupBox->clear();
  for (const auto& g : _groups) _groupBox->addItem(q(jsonText(g, "name")), q(jsonText(g, "id")));
  // A combo box selects its first item when it is filled from empty. Without the -1, the first of
  // several groups would look chosen while _selectedGroup is still empty.
  _groupBox->setCurrentIndex(_selectedGroup ? 0 : -1);
  _loading = false;
  rebuild();
  co_await loadRecipients();
}

// Switches to another group and reloads its recipients. The acknowledgement named the previous
// group and its count, so it is withdrawn and must be given again.
void TarnwickShareDialog::selectGroup(const std::string& id) {
  if (_saving) return;
  _selectedGroup = id;
  _acknowledged = false;
  if (_acknowledge) {
    // Without the blocker the toggled handler would run an extra rebuild() here; loadRecipients()
    // does one anyway.
    const QSignalBlocker quiet(_acknowledge);
    _acknowledge->setChecked(false);
  }
  loadRecipients();
}

// Loads who the current target can be shared with. Several calls can overlap when groups are
// switched quickly, and the latest one wins. In group mode with no group chosen it sends nothing
// and just ends in the new-user state.
QCoro::Task<void> TarnwickShareDialog::loadRecipients() {
  LifetimeToken alive = _lifetime.token();
  // Renewing expires the token of an earlier load. If the user picks group A and then B, a late
  // reply for A finds its token expired and is dropped instead of filling B's list.
  _recipientsLoad.renew();
  const LifetimeToken load = _recipientsLoad.token();
  _loadingRecipients = true;
  _users.clear();
  _selectedUser.reset();
  _search.clear();
  if (_searchField) {
    // Clearing the field would otherwise run the search handler and refill the list in the middle
    // of the reset.
    const QSignalBlocker quiet(_searchField);
    _searchField->clear();
  }
  // Until the reply says otherwise, the form offers a new user only. This also hides the mode
  // buttons and the old user rows, which stay in the list until fillUsers() runs and must not be
  // picked for the new target.
  _canSelectExisting = false;
  _newUser = true;
  _error.reset();
  rebuild();
  const std::optional<std::string> target = _groupMode ? _selectedGroup : std::optional<std::string>(_computerId);
  if (target) {
    auto api = _api;
    auto reply = co_await api->request(recipientQuery(_groupMode, *target));
    if (alive.expired() || load.expired()) co_return;
    if (!reply) {
      _error = reply.error().message;
    } else if (!reply->is_object()) {
      _error = std::string(share_text::kMembersFailed);
    } else {
      _canSelectExisting = jsonTrue(*reply, "canSelectExisting");
      // Where existing users may be chosen, that becomes the starting mode; otherwise the new-user
      // form stays.
      _newUser = !_canSelectExisting;
      if (_canSelectExisting) {
        const base::Json list = reply->value("users", base::Json());
        if (list.is_array()) {
          for (const auto& u : list)
            if (u.is_object()) _users.push_back(u);
        } else {
          // Permission without a usable list falls back to inviting a new user, with the error
          // shown beside it.
          _error = std::string(share_text::kMembersFailed);
          _canSelectExisting = false;
          _newUser = true;
        }
      }
    }
  }
  if (alive.expired() || load.expired()) co_return;
  _loadingRecipients = false;
  // The rows are recreated before rebuild(), which also works on the row buttons.
  fillUsers();
  rebuild();
}

// Validates the form, posts the share and then closes the dialog, shows the link or reports the
// refusal. The first check repeats what the button state expresses, and _saving keeps a second
// click from posting twice.
QCoro::Task<void> TarnwickShareDialog::save() {
  if (_saving || _loading || _loadingRecipients || !_computer || _result) co_return;
  const std::string name = _name->text().trimmed().toStdString();
  const std::string email = _email->text().trimmed().toStdString();
  if (_newUser) {
    // Both fields are checked before returning, so an empty name and a bad email are reported
    // together.
    _nameError = name.empty() ? std::optional<std::string>(share_text::kEnterName) : std::nullopt;
    _emailError = shareEmailValid(email) ? std::nullopt : std::optional<std::string>(share_text::kEnterEmail);
    if (_nameError || _emailError) {
      rebuild();
      co_return;
    }
  } else if (!_selectedUser) {
    _error = std::string(share_text::kSelectUser);
    rebuild();
    co_return;
  }
  const base::Json* chosen = group();
  // rebuild() already disables the button in this state. The check also guarantees that chosen is
  // not null where the body is built below.
  if (_groupMode && (!chosen || !_acknowledged)) co_return;
  LifetimeToken alive = _lifetime.token();
  // Set before rebuild(), which then disables the fields and notes that the keyboard must be given
  // back.
  _saving = true;
  _error.reset();
  _nameError.reset();
  _emailError.reset();
  rebuild();
  base::Json body = base::Json::object();
  body["kind"] = _groupMode ? "group" : "computer";
  // The group's id is sent as the JSON value that was received, not as the text used for
  // comparing.
  body["targetId"] = _groupMode ? (*chosen)["id"] : base::Json(_computerId);
  if (_groupMode) {
    base::Json confirmation = base::Json::object();
    // Sends back the group as it was loaded, including the name and count the user saw in the
    // warning. A key the group lacks is sent as null.
    for (const char* key : {"name", "count", "revision"}) confirmation[key] = chosen->value(key, base::Json());
    body["confirmation"] = std::move(confirmation);
  }
  // The body carries either newUser or userId, never both.
  if (_newUser) body["newUser"] = base::Json{{"name", name}, {"email", email}};
  else body["userId"] = *_selectedUser;
  auto api = _api;
  auto reply = co_await api->request("/api/shares", std::move(body));
  if (alive.expired()) co_return;
  if (reply && reply->is_object()) {
    const base::Json link = reply->value("setupUrl", base::Json());
    if (!link.is_string()) {
      // Without a setup link there is nothing to show, so the dialog closes and reports a share
      // made. _saving stays set, which keeps the form from being used again while it closes.
      if (_close) _close(true);
      co_return;
    }
    // The link was copied out above, before the reply is moved from here.
    _result = std::move(*reply);
    _link->setPlainText(q(link.get<std::string>()));
  } else {
    // A successful reply that is not an object does not prove that the share was made, so it is
    // reported as not confirmed and the form stays open.
    _error = reply ? std::string(share_text::kNotConfirmed) : reply.error().message;
  }
  _saving = false;
  rebuild();
}

// When the clipboard cannot be written, the link is still in the read-only box for the user to
// select, and the error line says so.
void TarnwickShareDialog::copyLink() {
  if (copyToClipboard(_link->toPlainText().toStdString())) {
    if (_notice) _notice("Link copied");
  } else {
    _error = std::string(share_text::kCopyManually);
    rebuild();
  }
}

// Recreates the user rows from _users and the search text. Needed after either changes; a change
// of selection or saving state is left to rebuild().
void TarnwickShareDialog::fillUsers() {
  while (QLayoutItem* item = _userRows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    // takeAt() hands the layout item over, so it is deleted here apart from its widget. The
    // trailing stretch is an item with no widget.
    delete item;
  }
  if (_users.empty()) _userRows->addWidget(wrapped("No existing users are available.", "share-no-users"));
  auto* exclusive = new QButtonGroup(_userRows->parentWidget());
  for (const auto& u : _users) {
    if (!userMatches(u, _search)) continue;
    const std::string id = jsonText(u, "id");
    auto* rowButton = new QRadioButton(q(jsonText(u, "name") + "\n" + jsonText(u, "email")));
    rowButton->setObjectName(q("share-user-" + id));
    // The choice lives in _selectedUser, not in the button, so it is restored when a search change
    // recreates the row. With no choice made, the empty optional equals no id.
    rowButton->setChecked(_selectedUser == id);
    rowButton->setEnabled(!_saving);
    exclusive->addButton(rowButton);
    QObject::connect(rowButton, &QRadioButton::clicked, this, [this, id] {
      _selectedUser = id;
      _error.reset();
      rebuild();
      // Sharing a group asks for the acknowledgement next: it is brought into sight.
      if (_groupMode) scrollIntoView(_acknowledge);
    });
    _userRows->addWidget(rowButton);
  }
  _userRows->addStretch(1);
}

// Brings the widgets in line with the state and is called after state changes. While loading, the
// spinner shows; after a good load, the form; once there is a result, the link view. After a
// failed load none of the three shows, just the error line.
void TarnwickShareDialog::rebuild() {
  // A save disables the fields, which loses the keyboard: it goes back when the share is refused.
  if (_saving) _focusAfterSave = true;
  if (auto* t = findChild<QLabel*>("share-title")) t->setText(title());
  const bool resultShown = _result.has_value();
  const bool formShown = !_loading && _computer && !resultShown;
  _spinner->setVisible(_loading);
  _resultView->setVisible(resultShown);
  _form->setVisible(formShown);
  if (resultShown) {
    // Anything but an explicit "sent" status counts as not emailed, so the user is told to pass
    // the link on. The address can still be read from the field, because it was disabled during
    // the save and is hidden now.
    const bool sent = _result->contains("invitationEmail") && (*_result)["invitationEmail"].is_object() &&
                      jsonText((*_result)["invitationEmail"], "status") == "sent";
    _sentLine->setText(sent ? q("The password invitation was emailed to " + _email->text().trimmed().toStdString() + ".")
                            : q("The email could not be sent. Copy this private link, or ask an administrator to resend it from "
                                "Users on the website."));
  }
  const base::Json* chosen = group();
  _groupPart->setVisible(_groupMode);
  _noGroup->setVisible(_groups.empty());
  _warning->setVisible(chosen != nullptr);
  _acknowledge->setVisible(_groupMode && chosen != nullptr);
  if (chosen) {
    const std::string groupName = jsonText(*chosen, "name"), count = groupCountText(*chosen);
    _warning->setText(q("WARNING: You are about to share the ENTIRE GROUP \"" + groupName + "\" containing " + count +
                        " computers. The recipient will be able to remotely control every computer in this group, including "
                        "computers added later. Be very careful: review the group and recipient before continuing."));
    _acknowledge->setText(q("I understand this shares all " + count + " computers in \"" + groupName + "\" and future additions."));
  }
  _computerLine->setVisible(!_groupMode && _computer);
  if (_computer)
    _computerLine->setText(q("Share " + jsonText(*_computer, "name") + " (" + jsonText(*_computer, "pcName") + ") with one user."));
  _modes->setVisible(_canSelectExisting);
  _onlyNew->setVisible(!_canSelectExisting);
  _existingMode->setChecked(!_newUser);
  _newMode->setChecked(_newUser);
  _existingPart->setVisible(!_newUser);
  _newPart->setVisible(_newUser);
  for (QWidget* w : std::initializer_list<QWidget*>{_groupBox, _existingMode, _newMode, _searchField, _name, _email, _acknowledge})
    w->setEnabled(!_saving);
  // User rows come and go with fillUsers(), so they are found by search rather than listed with
  // the fixed widgets above.
  for (auto* b : _existingPart->findChildren<QRadioButton*>()) b->setEnabled(!_saving);
  setAdminError(_nameErrorLine, _nameError);
  setAdminError(_emailErrorLine, _emailError);
  setAdminError(_errorLine, _error);
  _cancel->setText(resultShown ? "Done" : "Cancel");
  _cancel->setEnabled(!_saving);
  _primary->setVisible(!resultShown);
  // The recipient decides before the target: a new user gives "Send invitation" even for a group,
  // while an existing one gives "Share Group" or "Share Computer".
  _primary->setText(_saving ? "Saving…" : _newUser ? "Send invitation" : _groupMode ? "Share Group" : "Share Computer");
  // A missing user, name or email does not disable the button; save() explains those in an error.
  // A group does need its acknowledgement first.
  _primary->setEnabled(!_loading && !_loadingRecipients && !_saving && _computer && (!_groupMode || (chosen && _acknowledged)));
  // When the form first shows or its mode changes, the keyboard is in the mode's text field;
  // after a refused share, back in the field last typed in (or that one).
  const bool arrived = formShown && isVisible() && !_saving && (!_formFocused || _focusAfterSave || _focusedNewUser != _newUser);
  if (arrived) {
    // The remembered field may have been deleted or belong to the hidden mode, so it is used only
    // if still visible.
    QWidget* field = _focusAfterSave && _lastField && _lastField->isVisible() ? _lastField.data()
                     : _newUser                                                            ? static_cast<QWidget*>(_name)
                                                                                           : static_cast<QWidget*>(_searchField);
    _formFocused = true;
    _focusAfterSave = false;
    _focusedNewUser = _newUser;
    field->setFocus(Qt::OtherFocusReason);
  }
}

// Shows the share form as a modal dialog; the returned future carries whether a share was made.
// The callbacks hold ctx by reference, so it must outlive the dialog.
Future<bool> showTarnwickShareDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::string computerId, bool groupMode) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api, computerId, groupMode](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto notice = [&ctx](const QString& message) { showToast(ctx, message.toStdString(), {}, std::chrono::seconds(4)); };
        auto* content = new TarnwickShareDialog(api, computerId, groupMode, [close](bool done) { close(done); }, notice,
                                                ctx.theme().current());
        // The icon needs the shell context, which the form itself is not given, so the button is
        // found by its object name; renaming it there means renaming it here.
        setAssetIcon(ctx, content->findChild<QPushButton*>("share-copy"), "copy", 16,
                     ctx.theme().current().outlinedButton.foreground);
        // The cancel callback may run after the form is destroyed; the guard is then null and the
        // callback does nothing.
        QPointer<TarnwickShareDialog> guard = content;
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        adminClearScroll(scroll);
        adminThemePalette(scroll, ctx.theme().current(), false);
        // As wide as the dialog lets it be, and as tall as its form up to where it scrolls:
        // nothing is cut at the side, and the acknowledgement and buttons show at once.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMinimumWidth(548);
        growWithContent(scroll, 640);
        CustomAlertDialogParams p;
        p.content = scroll;
        p.contentMaxWidth = 548;
        p.actions = content->actions();
        p.onCancel = [guard, close] {
          // Follows the same rule as the form's Cancel button: ignored while saving, otherwise
          // closing with whether a result exists.
          if (guard && !guard->saving()) close(guard->result().has_value());
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      false);
}

}  // namespace tarnwick::app
