/*
 * Declares the two pages and the functions that show them as dialogs. The membership page does not
 * call the service itself: it receives the groups and two callbacks, one to store the selection
 * and one to create a group. The creating page holds the API and loads its users and groups on its
 * own. Both hand their buttons to the dialog through actions() and expose a flag that the dialog's
 * cancel handler reads before closing.
 */
#pragma once
// The groups of one managed computer ("Manage groups") and the dialog that creates a
// new group with that computer as its first member ("Add Group").
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/service/tarnwick_api.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_console_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick::app {

class ShellContext;

namespace group_text {
// Used only when a failed save brings no message of its own.
inline constexpr std::string_view kSaveFailed = "Could not save groups. Please try again.";
inline constexpr std::string_view kPickOne = "Select at least one group.";
// Shown when the replies arrive but do not have the expected shape; a failed request shows its own
// message instead.
inline constexpr std::string_view kLoadFailed = "Could not load users and groups. Close and try again.";
inline constexpr std::string_view kIncomplete = "Enter a group name and choose its users or a group to copy.";
inline constexpr std::string_view kNotConfirmed = "Could not confirm the new group. Refresh groups before retrying.";
}  // namespace group_text

// Whether a user record passes the search (the typed text, lower-cased, not trimmed)
// over its lower-cased name, a blank and its e-mail address.
bool userMatches(const base::Json& user, const std::string& search);

// Edits a local copy of the groups and the ticks; nothing is stored until save() runs the
// callback. One flag, _busy, covers both saving and creating, so the two cannot overlap.
class TarnwickDeviceGroups final : public QWidget {
 public:
  TarnwickDeviceGroups(std::string computerName, std::vector<base::Json> groups, TarnwickConsoleDialogs::SaveGroups save,
                       TarnwickConsoleDialogs::CreateGroup create, std::function<void(bool)> close, const ThemeData& theme,
                       QWidget* parent = nullptr);
  // actions() reads guarded pointers, so a button that was already deleted appears as null in this
  // list and not as a dangling pointer.
  ~TarnwickDeviceGroups() override { deleteUnplacedActions(actions()); }

  QCoro::Task<void> save();
  QCoro::Task<void> addGroup();
  void toggle(const std::string& id, bool on);
  bool busy() const { return _busy; }
  // In the order of ticking, not in the order of the rows.
  const std::vector<std::string>& selected() const { return _selected; }
  const std::vector<base::Json>& groups() const { return _groups; }
  const std::optional<std::string>& error() const { return _error; }
  std::vector<QWidget*> actions() const;

 private:
  void rebuild();

  TarnwickConsoleDialogs::SaveGroups _save;
  TarnwickConsoleDialogs::CreateGroup _create;
  std::function<void(bool)> _close;
  std::vector<base::Json> _groups;
  std::vector<std::string> _selected;
  bool _busy = false;
  std::optional<std::string> _error;
  QVBoxLayout* _rows = nullptr;
  // Guarded because the dialog's frame may take over the action buttons and delete them before
  // this page goes; _add is also null when groups cannot be created.
  QPointer<QPushButton> _add, _cancel, _confirm;
  QPointer<QLabel> _pickOne, _errorLine;
  // Source of the tokens the coroutines test after a wait. Being declared last, it is the first
  // member destroyed.
  Lifetime _lifetime;
};

// Moves from loading to loaded or failed, and can save only once loaded. A successful save leaves
// _saving set, so the form stays locked until the dialog is gone.
class TarnwickCreateGroup final : public QWidget {
 public:
  TarnwickCreateGroup(std::shared_ptr<TarnwickApi> api, std::string computerId, std::string computerName,
                      std::function<void(std::optional<base::Json>)> close, const ThemeData& theme, QWidget* parent = nullptr);
  ~TarnwickCreateGroup() override { deleteUnplacedActions(actions()); }

  QCoro::Task<void> save();
  bool loading() const { return _loading; }
  bool loaded() const { return _loaded; }
  bool saving() const { return _saving; }
  const std::optional<std::string>& error() const { return _error; }
  std::vector<QWidget*> actions() const;

 private:
  QCoro::Task<void> load();
  void rebuild();
  void fillUsers();

  std::shared_ptr<TarnwickApi> _api;
  std::string _computerId;
  std::function<void(std::optional<base::Json>)> _close;
  // _loading ends with either outcome, while _loaded is set only on success; both are needed to
  // tell a failed load from a running one.
  bool _loading = true, _loaded = false, _saving = false, _inherit = false;
  // Holds the ticks independently of the rows, which come and go with the search.
  std::vector<std::string> _selectedUsers;
  // _inheritGroup keeps its value when the mode changes; it is sent only while _inherit is set.
  std::optional<std::string> _inheritGroup, _error;
  std::string _search;
  std::vector<base::Json> _users, _groups;

  QPointer<QLineEdit> _name, _searchField;
  QPointer<QWidget> _spinner, _choices, _inheritPart, _selectPart;
  QPointer<QRadioButton> _selectMode, _inheritMode;
  QPointer<QComboBox> _groupBox;
  QVBoxLayout* _userRows = nullptr;
  QPointer<QLabel> _errorLine;
  QPointer<QPushButton> _cancel, _saveButton;
  Lifetime _lifetime;
};

// The console's dialogs: "Manage groups" (true after a save) and "Add Group" (the new
// group's record {id, name, selected: true}, or nothing).
Future<bool> showTarnwickDeviceGroups(ShellContext& ctx, std::string computerName, std::vector<base::Json> groups,
                                      TarnwickConsoleDialogs::SaveGroups save, TarnwickConsoleDialogs::CreateGroup create);
Future<base::Json> showTarnwickCreateGroup(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::string computerId,
                                           std::string computerName);

}  // namespace tarnwick::app
