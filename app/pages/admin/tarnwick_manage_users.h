#pragma once
// The access editor of the Manage Users window: per group a table of its computers
// against its users with one box per pair; every change is held until Save sends them
// all with the revision of the data they were made on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/theme.h"
#include "app/service/tarnwick_api.h"
#include "app/pages/admin/tarnwick_admin_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace tarnwick::app {

namespace manage_users_text {
inline constexpr std::string_view kLoadFailed = "Could not load access. Close and try again.";
inline constexpr std::string_view kNotConfirmed = "Could not confirm the changes. Close and reopen Manage Users to check access.";
}  // namespace manage_users_text

inline constexpr int kAccessHeaderHeight = 64;
inline constexpr int kAccessRowHeight = 52;
inline constexpr int kAccessFirstColumn = 204;
inline constexpr int kAccessUserColumn = 164;

// Height of one group's table: min(limit, 64 + 52 × computers + 16), where the limit is
// max(156, list height − 126).
int accessTableHeight(int listHeight, int computers);
// Width of a table's content: max(frame width, 204 + 164 × users + 14).
int accessTableContentWidth(int frameWidth, int users);

// Pending changes keyed by user id ":" computer id, in the order of their first change;
// a key dropped and set again goes last.
class AccessChanges {
 public:
  void set(const std::string& key, base::Json change);
  void drop(const std::string& key);
  const base::Json* find(const std::string& key) const;
  bool empty() const { return _entries.empty(); }
  std::size_t size() const { return _entries.size(); }
  base::Json list() const;

 private:
  std::vector<std::pair<std::string, base::Json>> _entries;
};

class AccessTableModel;

class TarnwickManageUsersState final : public QWidget {
 public:
  // `client` is used only through its request operation; `close` closes the window.
  TarnwickManageUsersState(std::shared_ptr<TarnwickApi> client, std::function<void()> close, const ThemeData& theme,
                           QWidget* parent = nullptr);
  ~TarnwickManageUsersState() override;

  void change(const base::Json& group, const base::Json& user, const base::Json& computer, bool allowed);
  bool allowed(const base::Json& user, const base::Json& computer) const;
  // Whether the boxes of this user may change now.
  bool editable(const base::Json& user) const;
  QCoro::Task<void> save();
  // The window's close request: ignored while saving.
  void requestClose();

  bool loading() const { return _loading; }
  bool saving() const { return _saving; }
  bool saveFailed() const { return _saveFailed; }
  const std::optional<std::string>& error() const { return _error; }
  const std::vector<base::Json>& groups() const { return _groups; }
  const AccessChanges& changes() const { return _changes; }
  QPushButton* saveButton() const { return _saveButton; }
  // The table of a group, by its id.
  QTableView* tableOf(const std::string& groupId) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> load();
  void finish();
  void rebuild();
  void buildGroups();
  void sizeTables();
  void refreshCells();

  std::shared_ptr<TarnwickApi> _client;
  std::function<void()> _close;
  ThemeData _theme;
  std::vector<base::Json> _groups;
  AccessChanges _changes;
  std::optional<std::string> _revision, _error;
  bool _loading = true, _saving = false, _saveFailed = false;

  QPointer<QWidget> _spinner;
  QPointer<QScrollArea> _groupList;
  QVBoxLayout* _cards = nullptr;
  QPointer<QLabel> _errorLine;
  QPointer<QPushButton> _cancel, _saveButton;
  std::vector<std::pair<QPointer<QTableView>, AccessTableModel*>> _tables;
  Lifetime _lifetime;
};

// The editor's widget, as the Manage Users window places it.
using TarnwickManageUsers = TarnwickManageUsersState;

}  // namespace tarnwick::app
