#pragma once
// "Activity and access" for an administrator: the organisation's audit trail, the
// signed-in device sessions and the technician accounts, with the three revocations.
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

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnwick::app {

class ShellContext;

// The subtitle of a session row and of a technician row.
std::string adminSessionSubtitle(const base::Json& session);
std::string adminTechnicianSubtitle(const base::Json& technician);

class TarnwickAdmin final : public QWidget {
 public:
  // Answers whether the user confirmed "Revoke access?" for the display name; no value
  // (dismissed) counts as no. Default: the confirmation on the window's dialog manager.
  using Confirm = std::function<Future<bool>(const std::string& name)>;

  TarnwickAdmin(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void()> close, Confirm confirm = {},
                QWidget* parent = nullptr);

  QCoro::Task<void> load(bool older = false);
  QCoro::Task<void> revoke(std::string path, std::string name, base::Json body);

  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  const std::vector<base::Json>& events() const { return _events; }
  const std::vector<base::Json>& sessions() const { return _sessions; }
  const std::vector<base::Json>& technicians() const { return _technicians; }
  const std::optional<std::int64_t>& nextBefore() const { return _nextBefore; }

 private:
  void rebuild();
  void fillActivity();
  void fillSessions();
  void fillTechnicians();
  QWidget* row(const QString& title, const QString& subtitle, std::vector<QWidget*> trailing);

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  std::function<void()> _close;
  Confirm _confirm;
  bool _busy = false;
  std::optional<std::string> _error;
  std::vector<base::Json> _events, _sessions, _technicians;
  std::optional<std::int64_t> _nextBefore;

  QPointer<QProgressBar> _progress;
  QPointer<QLabel> _errorLine;
  QPointer<QPushButton> _refresh;
  QPointer<QTabWidget> _tabs;
  QVBoxLayout *_activityList = nullptr, *_sessionList = nullptr, *_technicianList = nullptr;
  Lifetime _lifetime;
};

// The panel as a modal dialog 950 by 650 over the window; completes when it closes.
Future<bool> showTarnwickAdmin(ShellContext& ctx, std::shared_ptr<TarnwickApi> api);
// "Revoke access?" with Cancel and Revoke; a click outside answers nothing.
Future<bool> showRevokeAccessConfirmation(ShellContext& ctx, const std::string& name);

}  // namespace tarnwick::app
