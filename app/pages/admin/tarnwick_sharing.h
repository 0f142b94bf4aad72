#pragma once
// Sharing one managed computer, or the whole group it belongs to, with an existing user
// or a new one; a new user's private password setup link is shown for copying.
#include <cstdint>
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

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick::app {

class ShellContext;

namespace share_text {
inline constexpr std::string_view kLoadFailed = "Could not load sharing options. Close and try again.";
inline constexpr std::string_view kMembersFailed = "Could not load group members. Close and try again.";
inline constexpr std::string_view kNotConfirmed = "Could not confirm sharing. Ask an administrator to check the activity log before retrying.";
inline constexpr std::string_view kSelectUser = "Select a user.";
inline constexpr std::string_view kEnterName = "Enter a name.";
inline constexpr std::string_view kEnterEmail = "Enter a valid email address.";
inline constexpr std::string_view kCopyManually = "Select the link and copy it manually.";
}  // namespace share_text

// A trimmed address matching ^[^\s@]+@[^\s@]+\.[^\s@]+$ as a whole.
bool shareEmailValid(const std::string& trimmedEmail);

class TarnwickShareDialog final : public QWidget {
 public:
  // `close` gets true after a share, false when cancelled.
  TarnwickShareDialog(std::shared_ptr<TarnwickApi> api, std::string computerId, bool groupMode, std::function<void(bool)> close,
                      std::function<void(const QString&)> notice, const ThemeData& theme, QWidget* parent = nullptr);
  ~TarnwickShareDialog() override;

  QCoro::Task<void> save();
  QCoro::Task<void> loadRecipients();
  void selectGroup(const std::string& id);
  bool loading() const { return _loading; }
  bool loadingRecipients() const { return _loadingRecipients; }
  bool saving() const { return _saving; }
  bool newUserMode() const { return _newUser; }
  bool canSelectExisting() const { return _canSelectExisting; }
  const std::vector<base::Json>& users() const { return _users; }
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<base::Json>& result() const { return _result; }
  QString title() const;
  std::vector<QWidget*> actions() const;

 private:
  QCoro::Task<void> load();
  void rebuild();
  void fillUsers();
  void copyLink();
  const base::Json* group() const;

  std::shared_ptr<TarnwickApi> _api;
  std::string _computerId;
  bool _groupMode;
  std::function<void(bool)> _close;
  std::function<void(const QString&)> _notice;
  // Where the keyboard was last put: once the form showed, after a save, for which mode.
  bool _formFocused = false, _focusAfterSave = false, _focusedNewUser = true;
  QPointer<QWidget> _lastField;
  bool _loading = true, _loadingRecipients = false, _saving = false, _newUser = true, _canSelectExisting = false,
       _acknowledged = false;
  std::optional<base::Json> _computer, _result;
  std::vector<base::Json> _groups, _users;
  std::optional<std::string> _selectedGroup, _selectedUser, _error, _nameError, _emailError;
  std::string _search;

  QPointer<QWidget> _spinner, _form, _resultView, _groupPart, _modes, _existingPart, _newPart;
  QPointer<QLabel> _noGroup, _warning, _computerLine, _onlyNew, _noUsers, _errorLine, _sentLine, _nameErrorLine,
      _emailErrorLine;
  QPointer<QComboBox> _groupBox;
  QPointer<QRadioButton> _existingMode, _newMode;
  QPointer<QLineEdit> _searchField, _name, _email;
  QPointer<QCheckBox> _acknowledge;
  QPointer<QPlainTextEdit> _link;
  QVBoxLayout* _userRows = nullptr;
  QPointer<QPushButton> _cancel, _primary, _copy;
  Lifetime _recipientsLoad;  // renewed by each load of the recipients: only the latest one shows
  Lifetime _lifetime;
};

// The dialog over the window; completes with true after a share, false when cancelled.
Future<bool> showTarnwickShareDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::string computerId, bool groupMode);

}  // namespace tarnwick::app
