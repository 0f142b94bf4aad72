#pragma once
// Host self-update: the one in-memory update state, the operations that run the update
// program beside the agent, the receipt files that carry an install's outcome across the
// installer's restart, and the reports to the web service.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/host_config.h"
#include "host/module_seams.h"
#include "host/service_request.h"

namespace tarnwick::host {

// The update state: the pipe's reply, the update program's output and update-ready.json.
struct updateState {
  std::string Phase;
  std::string Version;
  std::int64_t Build = 0;
  std::string Stage;    // the stage folder's path
  std::string Message;  // what the user should do
};

inline constexpr std::string_view kUpdateCouldNotFinish = "The update could not finish. Please try again or contact support.";
inline constexpr std::string_view kUpdateDidNotFinish =
    "The update did not finish. Your previous version is running. Check for updates to try again.";

// "phase", "version" and "build" always; "stage" (when `withStage`) and "message" when not empty.
base::Json updateStateToJson(const updateState& state, bool withStage);
// Decodes one JSON object (unknown keys ignored; a known key of another type refused).
Result<updateState> decodeUpdateState(std::string_view text);

// The heartbeat reply's approved update command.
struct updateCommand {
  std::string ID;
  std::string Action;
  std::int64_t Build = 0;
};
// Nothing when `member` is not an object or carries no action.
std::optional<updateCommand> decodeUpdateCommand(const base::Json& member);

// True when the dotted version `candidate` is above `running` ("0.3.50" > "0.3.48");
// a text that is not dotted decimal numbers is never newer.
bool versionNewer(std::string_view candidate, std::string_view running);

// The update program in the folder of the agent's own executable.
std::string updaterExecutable();

// Runs and limits of the update program; the defaults are the agent's.
struct HostUpdateOptions {
  base::Clock* clock = &base::systemClock();
  std::string updater;  // host path; empty: updaterExecutable()
  HttpClient client = serviceClient();
  std::chrono::milliseconds programLimit = std::chrono::minutes(25);
  // The runner waits for the installer, which has its own bound inside the update program;
  // an install still running after this is taken as hung.
  std::chrono::milliseconds applyLimit = std::chrono::minutes(60);
  std::chrono::seconds checkSpacing{60};
};

// `hostUpdate`, the process-wide update record and its operations.
class hostUpdate final : public HostUpdates {
 public:
  explicit hostUpdate(HostUpdateOptions options = {});
  ~hostUpdate() override;

  // Starts an operation in a task of its own and returns at once (build 0: none approved).
  Result<> beginUpdate(const std::string& action, std::int64_t build, const std::string& job) override;
  // The state without its stage folder; an empty phase shows as "current".
  base::Json updateSnapshot() override;
  // Restores a staged release newer than the running agent, then reports an earlier install.
  void recoverUpdate(const config& c) override;
  // Reports how an install of an earlier run ended, once it has ended.
  void reportRecoveredUpdate(const config& c) override;

  // Waits until no operation runs; false past `limit`.
  bool waitUntilIdleForTesting(std::chrono::milliseconds limit);
  updateState stateForTesting();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick::host
