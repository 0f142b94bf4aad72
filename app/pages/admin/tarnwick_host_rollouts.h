#pragma once
// The administrators' Host update rollouts: the organisation's Hosts with their update
// eligibility, a selection of up to 500 (by hand, by group or all eligible ones), the
// start of a rollout at the service, its results and the stop of the remaining updates.
// The service runs the rollout; the dialog reads and asks, refreshing every 5 seconds.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_api.h"
#include "app/native/lifetime.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;

inline constexpr std::size_t kRolloutMaxHosts = 500;
inline constexpr std::chrono::seconds kRolloutRefreshEvery{5};

class TarnwickHostRollouts final : public QWidget {
 public:
  // The start question (count of Hosts); true for "Start updates". Default: a dialog.
  using ConfirmStart = std::function<QCoro::Task<bool>(std::size_t count)>;

  TarnwickHostRollouts(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, ConfirmStart confirm = {}, QWidget* parent = nullptr);
  ~TarnwickHostRollouts() override;

  QCoro::Task<void> refresh(bool initial = false);
  QCoro::Task<void> start();
  QCoro::Task<void> stop();
  void check(const std::string& id, bool on);
  void selectAllEligible();
  void selectGroup();
  void clearSelection();
  void setGroupFilter(const std::string& id);
  void setShowResults(bool on);
  void close();

  // Derived values.
  std::vector<base::Json> devices() const;
  std::optional<base::Json> rollout() const;
  bool running() const;
  std::vector<base::Json> visible() const;
  // Every group of any device (a later name wins), sorted by name without regard to case.
  std::vector<std::pair<std::string, std::string>> groupList() const;

  const std::vector<std::string>& selection() const { return _selection; }
  const std::string& groupFilter() const { return _groupFilter; }
  const std::optional<std::string>& error() const { return _error; }
  bool busy() const { return _busy; }
  bool showResults() const { return _showResults; }
  std::vector<QWidget*> actions() const;

 private:
  bool eligible(const base::Json& device) const;
  void rebuild();
  void showSelection();
  void showUpdateButton();
  QString countText() const;

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  ConfirmStart _confirm;
  bool _open = true;
  std::optional<base::Json> _data;
  std::vector<std::string> _selection;
  std::string _groupFilter;
  std::optional<std::string> _error;
  bool _busy = false, _showResults = false;
  std::unique_ptr<UiTimer> _timer;
  QVBoxLayout* _body = nullptr;
  QPointer<QScrollArea> _scroll;
  // The rows' boxes by device id, and the count above them, for updates in place.
  std::vector<std::pair<std::string, QPointer<QCheckBox>>> _rowBoxes;
  QPointer<QLabel> _countLabel;
  QPointer<QWidget> _closeButton, _stop, _update;
  std::function<void()> _closeDialog;
  friend Future<bool> showTarnwickHostRollouts(ShellContext&, std::shared_ptr<TarnwickApi>);
  Lifetime _lifetime;
};

// Opens the dialog over the window; completes when "Close" closes it.
Future<bool> showTarnwickHostRollouts(ShellContext& ctx, std::shared_ptr<TarnwickApi> api);

}  // namespace tarnwick::app
