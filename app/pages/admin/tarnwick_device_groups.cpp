/*
 * Runs two dialogs for one computer's groups: one edits which groups it belongs to, the other
 * creates a group and hands its record back. Each page keeps its state in members, changes that
 * state first and then calls rebuild(), which brings the widgets into line. Steps that wait are
 * coroutines: a flag locks the form meanwhile, and a lifetime token tells afterwards whether the
 * page still exists. A page reports its outcome through its close callback, and the two show
 * functions at the end connect that callback, the action buttons and the cancel path to the dialog
 * frame.
 */
#include "app/pages/admin/tarnwick_device_groups.h"

#include "app/shell/images.h"
#include "app/shell/own_texts.h"
#include "app/shell/widgets/scroll_into_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;

using Manager = OverlayDialogManager;

// Empties a layout, spacers included, so that a refill starts from nothing. Widgets go through
// deleteLater because one of these rows can itself start the refill: a tick box's handler calls
// toggle(), which rebuilds. Deleting the box at once would destroy it, and the id its handler
// captured, in the middle of its own signal.
void clearRows(QVBoxLayout* rows) {
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

// Checks the whole list before anything is taken from it: the member must be an array, and every
// entry an object with a text id. An empty array passes, while one bad entry rejects the whole
// reply.
bool listOfObjects(const base::Json& reply, const char* key) {
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_array()) return false;
  for (const auto& e : reply[key])
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) return false;
  return true;
}

QScrollArea* scrolled(QWidget* content, int width) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  adminClearScroll(scroll);
  scroll->setMinimumWidth(width);
  return scroll;
}

// Keeps the low 24 bits and pads them to six hex digits, as the style sheet needs: 0xFF00AA11
// becomes "#00aa11". Without the padding, a colour with a small red part would come out too short.
QString redStyle(const ThemeData& theme) {
  return QStringLiteral("color: #%1;").arg(theme.error & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

}  // namespace

// The search must arrive lower-cased, since only the record's side is lowered here. An empty
// search matches every user, and because name and address are joined, a match may span the blank
// between them.
bool userMatches(const base::Json& user, const std::string& search) {
  const QString haystack = (q(jsonText(user, "name")) + " " + q(jsonText(user, "email"))).toLower();
  return haystack.contains(q(search));
}

// Manage groups.

TarnwickDeviceGroups::TarnwickDeviceGroups(std::string computerName, std::vector<base::Json> groups,
                                           TarnwickConsoleDialogs::SaveGroups save, TarnwickConsoleDialogs::CreateGroup create,
                                           std::function<void(bool)> close, const ThemeData& theme, QWidget* parent)
    : QWidget(parent), _save(std::move(save)), _create(std::move(create)), _close(std::move(close)), _groups(std::move(groups)) {
  setObjectName("tarnwick-device-groups");
  // The records' selected marks only give the starting ticks. From here on _selected alone
  // decides, and the marks in _groups are not kept up to date.
  for (const auto& g : _groups)
    if (jsonTrue(g, "selected")) _selected.push_back(jsonText(g, "id"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(wrapped(q("Select the groups that " + computerName + " belongs to.")));
  _rows = new QVBoxLayout;
  column->addLayout(_rows);
  // Without a create callback there is no button and _add stays null, which is why rebuild() tests
  // it.
  if (_create) {
    _add = adminTextButton("Add Group", "groups-add");
    QObject::connect(_add, &QPushButton::clicked, this, [this] { addGroup(); });
    column->addWidget(_add, 0, Qt::AlignLeft);
  }
  _pickOne = wrapped(q(std::string(group_text::kPickOne)), "groups-pick-one");
  _pickOne->setStyleSheet(redStyle(theme));
  column->addWidget(_pickOne);
  _errorLine = wrapped("", "groups-error");
  _errorLine->setStyleSheet(redStyle(theme));
  column->addWidget(_errorLine);
  _cancel = new QPushButton("Cancel");
  _cancel->setObjectName("groups-cancel");
  _cancel->setProperty("outlined", true);
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] {
    if (!_busy && _close) _close(false);
  });
  _confirm = new QPushButton("Confirm");
  _confirm->setObjectName("groups-confirm");
  QObject::connect(_confirm, &QPushButton::clicked, this, [this] { this->save(); });
  // Comes last because rebuild() uses the rows, lines and buttons made above.
  rebuild();
}

std::vector<QWidget*> TarnwickDeviceGroups::actions() const { return {_cancel.data(), _confirm.data()}; }
std::vector<QWidget*> TarnwickCreateGroup::actions() const { return {_cancel.data(), _saveButton.data()}; }

// Called by a row's tick box. With a single group the choice is fixed, so nothing changes. The id
// is erased before it is added, so it is held at most once and the latest tick stands last: with a
// and b selected, switching a on again gives b, a.
void TarnwickDeviceGroups::toggle(const std::string& id, bool on) {
  if (_busy || _groups.size() == 1) return;
  std::erase(_selected, id);
  if (on) _selected.push_back(id);
  _error.reset();
  rebuild();
}

// Hands the selection to the save callback and closes the dialog on success. The conditions behind
// the disabled Confirm button are tested again here, because the method can also be called without
// the button.
QCoro::Task<void> TarnwickDeviceGroups::save() {
  if (_busy || _selected.empty() || !_save) co_return;
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  _error.reset();
  rebuild();
  // The coroutine calls its own copy of the callback, because the page and its _save may be
  // deleted during the wait.
  auto save = _save;
  auto done = co_await save(_selected);
  // Everything below uses members, so the coroutine must end here if the page is gone.
  if (alive.expired()) co_return;
  // _busy stays set after a success, so the form remains locked while the dialog closes and a
  // second save cannot start.
  if (done) {
    if (_close) _close(true);
    co_return;
  }
  _busy = false;
  _error = done.error().message.empty() ? std::string(group_text::kSaveFailed) : done.error().message;
  rebuild();
}

// Runs the create callback with the form locked. A result without a text id, such as a cancelled
// dialog, leaves the groups, the ticks and any earlier error as they were.
QCoro::Task<void> TarnwickDeviceGroups::addGroup() {
  if (_busy || !_create) co_return;
  LifetimeToken alive = _lifetime.token();
  _busy = true;
  rebuild();
  auto create = _create;
  // The lines after this wait touch members without testing the token themselves; they rely on
  // guarded() and the token passed to it.
  std::optional<base::Json> created = co_await guarded(alive, create());
  if (created && created->is_object() && created->contains("id") && (*created)["id"].is_string()) {
    // The new group joins the list already ticked. If it is the second one, the fixed state ends
    // as well: one group gives a locked box, two give free ones after the rebuild below.
    _groups.push_back(*created);
    const std::string id = (*created)["id"].get<std::string>();
    std::erase(_selected, id);
    _selected.push_back(id);
    _error.reset();
  }
  _busy = false;
  rebuild();
}

// Makes the rows anew from _groups and _selected on each call, so no state may live in the tick
// boxes alone. An empty selection shows the "pick one" line and disables Confirm together.
void TarnwickDeviceGroups::rebuild() {
  clearRows(_rows);
  const bool fixed = _groups.size() == 1;
  for (const auto& g : _groups) {
    const std::string id = jsonText(g, "id");
    auto* box = new QCheckBox(q(jsonText(g, "name")));
    box->setObjectName(q("group-" + id));
    // The tick is set before the signal is connected. Otherwise restoring it would call toggle(),
    // which would rebuild the rows from inside this loop.
    box->setChecked(std::find(_selected.begin(), _selected.end(), id) != _selected.end());
    box->setEnabled(!_busy && !fixed);
    QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
    _rows->addWidget(box);
  }
  if (_add) _add->setEnabled(!_busy);
  _pickOne->setVisible(_selected.empty());
  _errorLine->setText(q(_error.value_or("")));
  _errorLine->setVisible(_error.has_value());
  _cancel->setEnabled(!_busy);
  _confirm->setText(_busy ? "Saving…" : "Confirm");
  _confirm->setEnabled(!_busy && !_selected.empty());
}

// Add Group.

TarnwickCreateGroup::TarnwickCreateGroup(std::shared_ptr<TarnwickApi> api, std::string computerId, std::string computerName,
                                         std::function<void(std::optional<base::Json>)> close, const ThemeData& theme,
                                         QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _computerId(std::move(computerId)), _close(std::move(close)) {
  setObjectName("tarnwick-create-group");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(wrapped(q("Save Group creates the group immediately and adds " + computerName + " to it.")));
  column->addWidget(new QLabel("Group name"));
  _name = new QLineEdit;
  _name->setObjectName("create-group-name");
  _name->setMaxLength(100);
  column->addWidget(_name);
  _spinner = wrapped("Loading…", "create-group-loading");
  column->addWidget(_spinner);

  _choices = new QWidget;
  auto* choices = new QVBoxLayout(_choices);
  choices->setContentsMargins(0, 0, 0, 0);
  _selectMode = new QRadioButton("Select users");
  _selectMode->setObjectName("create-group-select-mode");
  _inheritMode = new QRadioButton("Inherit users from another group");
  _inheritMode->setObjectName("create-group-inherit-mode");
  auto* modes = new QButtonGroup(_choices);
  modes->addButton(_selectMode);
  modes->addButton(_inheritMode);
  _selectMode->setChecked(true);
  // Listening to one radio button covers both directions: the two exclude each other, so choosing
  // "Select users" makes this one report false.
  QObject::connect(_inheritMode, &QRadioButton::toggled, this, [this](bool on) {
    _inherit = on;
    rebuild();
  });
  choices->addWidget(_selectMode);
  choices->addWidget(_inheritMode);

  _inheritPart = new QWidget;
  auto* inherit = new QVBoxLayout(_inheritPart);
  inherit->setContentsMargins(0, 0, 0, 0);
  inherit->addWidget(new QLabel("Copy users from group"));
  _groupBox = new QComboBox;
  _groupBox->setObjectName("create-group-inherit");
  // activated fires only when the user picks an entry, not when load() fills the box or resets its
  // index. _inheritGroup therefore stays empty until a deliberate choice.
  QObject::connect(_groupBox, &QComboBox::activated, this, [this](int index) {
    _inheritGroup = _groupBox->itemData(index).toString().toStdString();
  });
  inherit->addWidget(_groupBox);
  inherit->addWidget(wrapped("Copies the group’s current active users. Later membership changes are managed separately."));
  choices->addWidget(_inheritPart);

  _selectPart = new QWidget;
  auto* select = new QVBoxLayout(_selectPart);
  select->setContentsMargins(0, 0, 0, 0);
  _searchField = new QLineEdit;
  _searchField->setObjectName("create-group-search");
  _searchField->setPlaceholderText("Search users");
  // Only the visible rows change with the search. The ticks are kept in _selectedUsers, so a
  // chosen user who is filtered out stays chosen.
  QObject::connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& t) {
    _search = t.toLower().toStdString();
    fillUsers();
  });
  select->addWidget(_searchField);
  auto* userBody = new QWidget;
  _userRows = new QVBoxLayout(userBody);
  _userRows->setContentsMargins(0, 0, 0, 0);
  auto* users = scrolled(userBody, 420);
  users->setFixedHeight(220);
  select->addWidget(users);
  choices->addWidget(_selectPart);
  choices->addWidget(wrapped("Administrators and users with access to all computers already have access to this group."));
  column->addWidget(_choices);

  _errorLine = wrapped("", "create-group-error");
  _errorLine->setStyleSheet(redStyle(theme));
  column->addWidget(_errorLine);
  _cancel = new QPushButton("Cancel");
  _cancel->setObjectName("create-group-cancel");
  _cancel->setProperty("outlined", true);
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] {
    if (!_saving && _close) _close(std::nullopt);
  });
  _saveButton = new QPushButton("Save Group");
  _saveButton->setObjectName("create-group-save");
  QObject::connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
  rebuild();
  // Called last because the coroutine starts at once and later fills the widgets made above.
  load();
}

// Starts both requests before waiting for either, so they overlap. Users and groups are stored
// only when both replies pass the check; if either fails, _loaded stays false and Save Group stays
// disabled. Nothing calls load() again, so a new attempt needs a new dialog.
QCoro::Task<void> TarnwickCreateGroup::load() {
  LifetimeToken alive = _lifetime.token();
  auto api = _api;
  QCoro::Task<TarnwickResult<base::Json>> usersRead = api->request("/api/admin/sharing/users");
  QCoro::Task<TarnwickResult<base::Json>> groupsRead = api->request("/api/admin/groups");
  auto users = co_await std::move(usersRead);
  auto groups = co_await std::move(groupsRead);
  if (alive.expired()) co_return;
  _loading = false;
  if (!users) _error = users.error().message;
  else if (!groups) _error = groups.error().message;
  else if (!listOfObjects(*users, "users") || !listOfObjects(*groups, "groups")) _error = std::string(group_text::kLoadFailed);
  else {
    _users.assign((*users)["users"].begin(), (*users)["users"].end());
    _groups.assign((*groups)["groups"].begin(), (*groups)["groups"].end());
    _loaded = true;
    for (const auto& g : _groups) _groupBox->addItem(q(jsonText(g, "name")), q(jsonText(g, "id")));
    // Adding the first entry to an empty box makes it current. Clearing the index keeps the box
    // from showing a group that _inheritGroup does not hold.
    _groupBox->setCurrentIndex(-1);
  }
  fillUsers();
  rebuild();
}

// Checks the form, sends it and closes with the new group's record. A refusal keeps the dialog
// open with the entries intact, so the user can correct them and try again.
QCoro::Task<void> TarnwickCreateGroup::save() {
  if (!_loaded || _loading || _saving) co_return;
  const std::string name = _name->text().trimmed().toStdString();
  // A name of blanks counts as empty after trimming. The group to copy is required only in inherit
  // mode.
  if (name.empty() || (_inherit && !_inheritGroup)) {
    _error = std::string(group_text::kIncomplete);
    rebuild();
    co_return;
  }
  LifetimeToken alive = _lifetime.token();
  _saving = true;
  _error.reset();
  rebuild();
  base::Json body = base::Json::object();
  body["name"] = name;
  body["deviceIds"] = base::Json::array({_computerId});
  // Exactly one of the two members is sent. Ticks made before switching to inherit mode stay in
  // memory but do not reach the request.
  if (_inherit) body["inheritGroupId"] = *_inheritGroup;
  else body["userIds"] = _selectedUsers;
  auto api = _api;
  auto reply = co_await api->request("/api/admin/groups", std::move(body));
  if (alive.expired()) co_return;
  // Only a reply with a text id counts as success. The record handed back takes its id from the
  // reply and its name from the trimmed input.
  if (reply && reply->is_object() && reply->contains("id") && (*reply)["id"].is_string()) {
    base::Json group = base::Json::object();
    group["id"] = (*reply)["id"];
    group["name"] = name;
    group["selected"] = true;
    if (_close) _close(std::move(group));
    co_return;
  }
  // A reply without a usable id gets its own message, since the group may exist already and a
  // plain retry could create it twice.
  _error = reply ? std::string(group_text::kNotConfirmed) : reply.error().message;
  _saving = false;
  rebuild();
}

// Rebuilds the user rows for the current search. Each tick is restored before its handler is
// connected, and the handler only edits _selectedUsers, so ticking a user does not rebuild the
// list.
void TarnwickCreateGroup::fillUsers() {
  clearRows(_userRows);
  for (const auto& u : _users) {
    if (!userMatches(u, _search)) continue;
    const std::string id = jsonText(u, "id");
    auto* box = new QCheckBox(q(jsonText(u, "name") + "\n" + jsonText(u, "email")));
    box->setObjectName(q("create-group-user-" + id));
    box->setChecked(std::find(_selectedUsers.begin(), _selectedUsers.end(), id) != _selectedUsers.end());
    box->setEnabled(!_saving);
    QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
      std::erase(_selectedUsers, id);
      if (on) _selectedUsers.push_back(id);
    });
    _userRows->addWidget(box);
  }
  // The stretch keeps a short list at the top. clearRows() removes it with the rows, so repeated
  // searches do not pile up stretches.
  _userRows->addStretch(1);
}

void TarnwickCreateGroup::rebuild() {
  _name->setEnabled(!_saving);
  _spinner->setVisible(_loading);
  _choices->setVisible(!_loading);
  _inheritPart->setVisible(_inherit);
  _selectPart->setVisible(!_inherit);
  for (QWidget* w : std::initializer_list<QWidget*>{_selectMode, _inheritMode, _groupBox, _searchField}) w->setEnabled(!_saving);
  // User rows are only enabled or disabled here, not made anew as in the other page; fillUsers()
  // alone creates them.
  for (auto* box : _selectPart->findChildren<QCheckBox*>()) box->setEnabled(!_saving);
  // Must be worked out before setText() overwrites the old line. Pressing Save Group twice with an
  // empty name scrolls only the first time, because the text is unchanged. A refusal by the
  // service scrolls each time, as save() blanks the line before sending.
  const bool newError = _error && _errorLine->text() != q(*_error);
  _errorLine->setText(q(_error.value_or("")));
  _errorLine->setVisible(_error.has_value());
  // The refusal stands under the form: it is brought into sight, or "Save Group" would
  // seem to do nothing.
  if (newError) scrollIntoView(_errorLine);
  _cancel->setEnabled(!_saving);
  _saveButton->setText(_saving ? "Saving…" : "Save Group");
  _saveButton->setEnabled(_loaded && !_loading && !_saving);
}

Future<bool> showTarnwickDeviceGroups(ShellContext& ctx, std::string computerName, std::vector<base::Json> groups,
                                      TarnwickConsoleDialogs::SaveGroups save, TarnwickConsoleDialogs::CreateGroup create) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, computerName, groups, save, create](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // The dialog's result is either true or nothing: a cancel is passed on as an empty value,
        // not as false.
        auto finish = [close](bool done) {
          if (done) close(true);
          else close(std::nullopt);
        };
        auto* content = new TarnwickDeviceGroups(computerName, groups, save, create, finish, ctx.theme().current());
        setAssetIcon(ctx, content->findChild<QPushButton*>("groups-add"), "add", 16, 0xFF0071FF);
        QPointer<TarnwickDeviceGroups> guard = content;
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Manage groups");
        p.content = scrolled(content, 420);
        adminThemePalette(p.content, ctx.theme().current(), false);
        p.contentMaxWidth = 468;
        p.actions = content->actions();
        // The frame's own cancel follows the same rule as the Cancel button and does nothing while
        // the page is busy. The guarded pointer covers a cancel that arrives after the content was
        // deleted.
        p.onCancel = [guard, finish] {
          if (guard && !guard->busy()) finish(false);
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      true);
}

Future<base::Json> showTarnwickCreateGroup(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::string computerId,
                                           std::string computerName) {
  return ctx.globalFFI().dialogManager().show<base::Json>(
      [&ctx, api, computerId, computerName](Manager::SetState, Manager::Close<base::Json> close, QWidget*) -> QWidget* {
        // The page's close callback is the dialog's own, so the new record or the empty value
        // passes through unchanged.
        auto* content = new TarnwickCreateGroup(api, computerId, computerName, close, ctx.theme().current());
        QPointer<TarnwickCreateGroup> guard = content;
        auto* scroll = scrolled(content, 480);
        adminThemePalette(scroll, ctx.theme().current(), false);
        scroll->setMinimumHeight(360);
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Add Group");
        p.content = scroll;
        p.contentMaxWidth = 528;
        p.actions = content->actions();
        // Only a running save blocks the cancel; the dialog can be left while users and groups are
        // still loading.
        p.onCancel = [guard, close] {
          if (guard && !guard->saving()) close(std::nullopt);
        };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      false);
}

}  // namespace tarnwick::app
