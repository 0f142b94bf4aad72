#pragma once
// Checks for, downloads and installs updates of one locally installed product with a
// short series of dialogs: the viewer itself ("technician", through the update program's
// viewer-update runs and a restart from a temporary copy of that program) or the Host on
// this computer ("host", through the agent's update runs). Every run is bounded by its
// time limit and a check step by 45 seconds in all.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;

inline constexpr std::chrono::seconds kUpdateCheckStepLimit{45};
inline constexpr int kUpdateCheckPolls = 30;
inline constexpr int kUpdateLongPolls = 1500;
inline constexpr std::chrono::seconds kUpdateShortRun{15};
inline constexpr std::chrono::seconds kUpdateLongRun{1500};
inline constexpr const char* kViewerUpdateFolderPrefix = "tarnwick-viewer-update-";
inline constexpr const char* kViewerUpdateRunner = "viewer-update-runner";

namespace update_text {
inline constexpr std::string_view kFailedTitle = "Update could not finish";
inline constexpr std::string_view kFailedMessage =
    "The update could not be securely completed. Check your connection and try again. Your PC has not been restarted.";
}  // namespace update_text

// One finished helper run: its exit code and standard output.
struct TarnwickHelperRun {
  int exitCode = -1;
  std::string output;
};
// Runs the helper with the arguments; nothing when it could not start or ran past the limit.
using TarnwickHelperRunner =
    std::function<QCoro::Task<std::optional<TarnwickHelperRun>>(std::vector<std::string> arguments, std::chrono::milliseconds limit)>;

// Runs `program` through the platform's child processes on a worker thread.
TarnwickHelperRunner tarnwickHelperRunner(std::string program);

// The reply of a run: one JSON object (white space around it aside), else nothing.
std::optional<base::Json> tarnwickHelperReply(const std::optional<TarnwickHelperRun>& run);

// Copies the update program into a new private folder under `tempRoot` and starts the copy
// detached with viewer-restart, the viewer's process id and the build. The folder is
// removed again when the start fails.
std::expected<void, std::string> tarnwickStartViewerRestart(const std::string& updateProgram, const std::string& tempRoot,
                                                            long long viewerPid, long long build);
// Removes the folders earlier restarts left under `tempRoot` (real folders only, holding at
// most the runner); the number removed.
int tarnwickRemoveViewerRestartCopies(const std::string& tempRoot);

class TarnwickUpdates {
 public:
  struct Options {
    TarnwickHelperRunner run;  // default: the helper beside the running viewer
    std::string helperPath;    // default: the running viewer's folder
    // Waits between polls; false when the window went first. Default: the window's timers.
    std::function<QCoro::Task<bool>(std::chrono::milliseconds)> wait;
    // The question dialog; true only for the action button. Default: over the window.
    std::function<QCoro::Task<bool>(std::string title, std::string message, std::string action)> confirm;
    // Shows a dialog the user cannot dismiss; the returned call removes it.
    std::function<std::function<void()>(std::string title, std::string text)> progress;
    // The detached restart (update program, build); default: tarnwickStartViewerRestart.
    std::function<std::expected<void, std::string>(const std::string& program, long long build)> restart;
    // Where restart copies of the update program go; default: the system's temporary folder.
    std::string tempRoot;
    // Ends the viewer process with the code; default: at once.
    std::function<void(int)> exitProcess;
  };

  TarnwickUpdates(ShellContext& ctx, std::string kind, Options options = {});

  // Runs the whole flow for a page; `pageGone` tells whether the calling page has closed.
  QCoro::Task<void> check(std::function<bool()> pageGone, bool background = false, bool startup = false);

  const std::string& kind() const { return _kind; }
  bool busy() const { return _busy; }
  bool deferred() const { return _deferred; }
  const std::string& helper() const { return _options.helperPath; }

 private:
  QCoro::Task<std::optional<base::Json>> runOnce(std::string action);
  QCoro::Task<std::optional<base::Json>> checkStep(bool withDialog);
  QCoro::Task<void> failure(std::function<bool()> pageGone, bool show);
  std::string product() const { return _kind == "host" ? "Host" : "Viewer"; }

  ShellContext& _ctx;
  std::string _kind;
  Options _options;
  bool _busy = false, _deferred = false;
  Lifetime _lifetime;
};

}  // namespace tarnwick::app
