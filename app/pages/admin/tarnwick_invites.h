#pragma once
// Host invitation links: the dialog that creates one link for a group and a validity of
// 1 to 30 days, and the page that lists the links the account created.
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

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::app {

class ShellContext;

namespace invite_text {
inline constexpr std::string_view kNoGroup = "Your account needs access to a group before creating an invitation.";
inline constexpr std::string_view kGroupsNotLoaded = "Could not load groups.";
inline constexpr std::string_view kDays = "Enter a whole number from 1 to 30 days.";
inline constexpr std::string_view kNotCreated = "Could not create the invitation. Check Invite Links before trying again.";
inline constexpr std::string_view kNotCopied = "Could not copy the link. Select and copy it below.";
inline constexpr std::string_view kLinksNotLoaded = "Could not load invitation links.";
inline constexpr std::string_view kNotRevoked = "Could not revoke this link.";
inline constexpr std::string_view kLinkNotCopied = "Could not copy this link.";
}  // namespace invite_text

// Milliseconds since the epoch in local time as "yyyy-MM-dd HH:mm"; "—" for anything
// that is not a number.
std::string inviteDate(const base::Json& value);
// The days the field holds: a decimal whole number from 1 to 30 (blanks around it
// allowed), else nothing.
std::optional<int> inviteDays(const std::string& text);
// "Installed", "Expired", "Revoked", else "Not yet installed".
std::string inviteStateLabel(const base::Json& invite);
// The group preselected: the first named exactly "Orvane", else the first.
std::optional<std::string> invitePreselectedGroup(const std::vector<base::Json>& groups);
// Puts the text on the clipboard; whether it is there.
bool copyToClipboard(const std::string& text);

class TarnwickInviteDialog final : public QWidget {
 public:
  TarnwickInviteDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void(bool)> close,
                       QWidget* parent = nullptr);
  ~TarnwickInviteDialog() override { deleteUnplacedActions(actions()); }

  QCoro::Task<void> create();
  bool loading() const { return _loading; }
  bool creating() const { return _creating; }
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<std::string>& selectedGroup() const { return _selected; }
  const std::optional<base::Json>& result() const { return _result; }
  // Cancel, Create link and OK, for the dialog's button row.
  std::vector<QWidget*> actions() const;

 private:
  QCoro::Task<void> load();
  void copy();
  void rebuild();

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  std::function<void(bool)> _close;
  bool _loading = true, _creating = false, _copied = false;
  std::vector<base::Json> _groups;
  std::optional<std::string> _selected, _error;
  std::optional<base::Json> _result;

  QPointer<QProgressBar> _progress;
  QPointer<QWidget> _form, _done;
  QPointer<QLabel> _oneGroup, _errorLine, _doneGroup, _expires, _link;
  QPointer<QComboBox> _groupBox;
  QPointer<QWidget> _groupRow;
  QPointer<QLineEdit> _days;
  QPointer<QPushButton> _cancel, _createButton, _ok, _copy;
  Lifetime _lifetime;
};

class TarnwickInviteHistory final : public QWidget {
 public:
  // `openDialog` shows the invite dialog and completes when it closes (default: over
  // the window's dialog manager).
  TarnwickInviteHistory(ShellContext& ctx, std::shared_ptr<TarnwickApi> api,
                        std::function<Future<bool>(std::shared_ptr<TarnwickApi>)> openDialog = {}, QWidget* parent = nullptr);

  QCoro::Task<void> load();
  QCoro::Task<void> revoke(base::Json invite);
  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  const std::vector<base::Json>& invites() const { return _invites; }

 private:
  QCoro::Task<void> createLink();
  void rebuild();

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  std::function<Future<bool>(std::shared_ptr<TarnwickApi>)> _openDialog;
  bool _busy = false;
  std::vector<base::Json> _invites;
  std::optional<std::string> _error, _copiedId;
  QPointer<QToolButton> _refresh;
  QPointer<QPushButton> _create;
  QPointer<QProgressBar> _progress;
  QPointer<QLabel> _errorLine, _empty;
  QVBoxLayout* _list = nullptr;
  Lifetime _lifetime;
};

Future<bool> showTarnwickInviteDialog(ShellContext& ctx, std::shared_ptr<TarnwickApi> api);

}  // namespace tarnwick::app
