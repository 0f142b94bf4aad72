#pragma once
// The Home page of the native Host program: whether this computer is enrolled and
// whether remote access is paused, as the local agent reports it every 5 seconds; set-up
// by phone approval, the computer's modules and the Host update check.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QWidget>

#include "app/shell/ui_timers.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

class QLabel;
class QPushButton;

namespace tarnwick::app {

class WindowContext;

inline constexpr std::chrono::seconds kHostStatusEvery{5};
inline constexpr std::chrono::seconds kHostStatusLimit{25};

namespace host_page_text {
inline constexpr std::string_view kPaused = "Remote access is paused";
inline constexpr std::string_view kReady = "Ready for authorized support";
inline constexpr std::string_view kApprove = "Approve this computer with your phone to enable remote support.";
inline constexpr std::string_view kUnavailable = "Host service is unavailable. Wait a moment after installation, then try again.";
}  // namespace host_page_text

// One run of the agent: its exit code and standard output, or nothing when it could not
// start or ran past the limit.
struct TarnwickAgentRun {
  int exitCode = -1;
  std::string output;
};
using TarnwickAgentRunner = std::function<QCoro::Task<std::optional<TarnwickAgentRun>>(std::chrono::milliseconds limit)>;

// The agent's status object, or nothing for a failure (a non-zero exit, no answer in time,
// or an output that is not one JSON object).
std::optional<base::Json> tarnwickHostStatus(const std::optional<TarnwickAgentRun>& run);

// The agent program beside the running one ("fathomline-agent.exe" on the product's
// platform), which the Host page, phone set-up and the Host update check run.
std::string tarnwickAgentProgram();

// Runs the agent beside the running program with `host-status`.
TarnwickAgentRunner tarnwickAgentRunner(std::string agentPath);

class TarnwickHostPage final : public QWidget {
 public:
  struct Options {
    TarnwickAgentRunner agent;  // default: the agent beside the running program
    // The phone set-up dialog; completes when it closes.
    std::function<QCoro::Task<void>()> showPhoneSetup;
    // The modules dialog in its overview form with the computer's name and one loader.
    std::function<QCoro::Task<void>(std::string name, std::function<QCoro::Task<std::optional<base::Json>>()> moduleList)> openModules;
    // The Host update check (true: the silent start-up one); its error text, if any.
    std::function<QCoro::Task<std::optional<std::string>>(bool startup)> checkUpdates;
  };

  TarnwickHostPage(WindowContext& instance, Options options, QWidget* parent = nullptr);
  ~TarnwickHostPage() override;

  QCoro::Task<void> refresh();
  QCoro::Task<void> setUp();
  QCoro::Task<void> manageModules();

  const base::Json& status() const { return _status; }
  bool refreshing() const { return _refreshing; }
  bool settingUp() const { return _settingUp; }
  bool startupCheckDone() const { return _startupCheckDone; }
  const std::string& error() const { return _error; }

 private:
  void rebuild();
  bool enrolled() const;
  std::string computerName() const;

  WindowContext& _instance;
  Options _options;
  base::Json _status = base::Json::object();
  std::unique_ptr<UiTimer> _timer;
  bool _refreshing = false, _settingUp = false, _startupCheckDone = false;
  std::string _error;
  QLabel *_statusLine, *_nameLine, *_policyLine, *_errorLine;
  QPushButton *_setUp, *_modules, *_updates;
  Lifetime _lifetime;
};

// The Home page of the Host program.
QWidget* buildTarnwickHostPage(WindowContext& instance);

}  // namespace tarnwick::app
