#pragma once
// "Update Host": the update view of one remote Host as the service reports it, refreshed
// every 5 seconds, and the approval of its available release. The dialog talks to the
// service only; it closes with true after the service took an approval.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_api.h"
#include "app/native/lifetime.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick::app {

class ShellContext;

inline constexpr std::chrono::seconds kHostUpdateRefreshEvery{5};

// The text of a progress phase; a missing phase reads as "queued".
std::string hostUpdatePhaseText(const base::Json& progress);

class TarnwickHostUpdate final : public QWidget {
 public:
  TarnwickHostUpdate(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record, QWidget* parent = nullptr);
  ~TarnwickHostUpdate() override;

  QCoro::Task<void> refresh();
  QCoro::Task<void> approve(long long build);
  void close(bool approved);

  const std::optional<base::Json>& data() const { return _data; }
  const std::optional<std::string>& error() const { return _error; }
  bool approving() const { return _approving; }
  // `activity`, else `pending`, when either is an object.
  std::optional<base::Json> progress() const;
  std::vector<QWidget*> actions() const;
  std::function<void(bool)> closeDialog;

 private:
  void redraw();

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  base::Json _record;
  std::string _path;
  bool _open = true, _loading = false, _approving = false;
  std::optional<base::Json> _data;
  std::optional<std::string> _error;
  std::unique_ptr<UiTimer> _timer;
  QPointer<QLabel> _installed, _latest, _status, _note, _errorLine;
  QPointer<QProgressBar> _bar;
  QPointer<QPushButton> _first, _second;
  Lifetime _lifetime;
};

// Opens the dialog; true after a successful approval, nothing otherwise.
Future<bool> showTarnwickHostUpdate(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record);

}  // namespace tarnwick::app
