#pragma once
// "Activity and access" for a group administrator: recent connections to the computers
// of the account's assigned groups and who may reach which of them. Read only; it
// refreshes itself every 30 seconds while open.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_api.h"
#include "app/pages/admin/tarnwick_admin_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::app {

class ShellContext;

inline constexpr std::chrono::seconds kGroupActivityRefresh{30};

namespace group_activity_text {
inline constexpr std::string_view kLoadFailed = "Could not load group activity. Please try Refresh.";
inline constexpr std::string_view kNoActivity = "No connection activity is available.";
inline constexpr std::string_view kNoGroups = "No groups are assigned to your account.";
}  // namespace group_activity_text

// The locale's medium date without the year and its time of day in hours and minutes;
// empty for anything but an integer.
// The locale whose dates and times the panel writes, from the UI language's name.
QLocale groupActivityLocale(const std::string& uiLanguage);
std::string groupActivityTime(const base::Json& value, const QLocale& locale = QLocale());
// The subtitle of one connection card.
std::string groupConnectionSubtitle(const base::Json& connection, const QLocale& locale = QLocale());
// The names of the group's computers that the user may reach, in the group's order.
std::string groupUserAccess(const base::Json& group, const base::Json& user);

class TarnwickGroupActivity final : public QWidget {
 public:
  TarnwickGroupActivity(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void()> close,
                        QWidget* parent = nullptr);

  QCoro::Task<void> load(bool older = false);

  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  const std::vector<base::Json>& groups() const { return _groups; }
  const std::vector<base::Json>& connections() const { return _connections; }
  const std::optional<std::int64_t>& nextBefore() const { return _nextBefore; }

 private:
  void rebuild();
  void fillActivity();
  void fillAccess();

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  std::function<void()> _close;
  bool _busy = false;
  std::optional<std::string> _error;
  std::vector<base::Json> _groups, _connections;
  std::optional<std::string> _scopeRevision;
  std::optional<std::int64_t> _nextBefore;
  std::unique_ptr<UiTimer> _refreshTimer;

  QPointer<QProgressBar> _progress;
  QPointer<QLabel> _errorLine;
  QPointer<QToolButton> _refresh;
  QVBoxLayout *_activityList = nullptr, *_accessList = nullptr;
  Lifetime _lifetime;
};

Future<bool> showTarnwickGroupActivity(ShellContext& ctx, std::shared_ptr<TarnwickApi> api);

}  // namespace tarnwick::app
