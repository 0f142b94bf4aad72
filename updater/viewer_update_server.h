#pragma once
// The viewer-update service's state and its pipe: four requests, one operation at a
// time, and a snapshot of the state as every reply.
#include <chrono>
#include <expected>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/strict_json.h"
#include "platform/pipes/named_pipe.h"
#include "updater/context.h"
#include "updater/manifest.h"

namespace tarnwick::updater {

inline constexpr std::string_view kViewerUpdatePipe = "\\\\.\\pipe\\TarnwickViewerUpdates";
inline constexpr std::string_view kViewerUpdatePipeSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
inline constexpr std::string_view kViewerUpdateServiceName = "TarnwickViewerUpdates";
inline constexpr std::size_t kMaxViewerRequestBytes = 1024;
inline constexpr std::size_t kMaxViewerReplyBytes = 8192;
// The time one request and its reply may take on the pipe, on either side.
inline constexpr std::chrono::seconds kExchangeDeadline{5};

// What a finished check or stage leaves behind.
struct OperationOutcome {
  std::string phase;
  Manifest manifest;
  std::filesystem::path folder;
  bool phaseOnly = false;  // a consumed failure marker changes nothing but the phase
};

// Operations run on detached threads that share ownership of the service, so that a
// stopping service never waits for a download: its outcome is lost with the process.
class ViewerUpdateService : public std::enable_shared_from_this<ViewerUpdateService> {
 public:
  // `updaterProgram` is the program file copied into a stage folder to perform an install.
  static std::shared_ptr<ViewerUpdateService> create(const Context& ctx, std::filesystem::path updaterProgram);
  ViewerUpdateService(const ViewerUpdateService&) = delete;
  ViewerUpdateService& operator=(const ViewerUpdateService&) = delete;

  // Starts "check", "stage" or "apply" unless one runs; fails with the rejection's reason.
  std::expected<void, std::string> startViewerUpdate(std::string_view action);
  base::Json viewerUpdateSnapshot();

  // Serves the pipe until `stop` fires or the pipe fails.
  std::expected<void, std::string> serveViewerUpdates(std::stop_token stop);

  // Waits for every background operation (tests).
  void waitForOperationsForTesting();

 private:
  ViewerUpdateService(const Context& ctx, std::filesystem::path updaterProgram);
  void runOperation(std::string action, std::filesystem::path folder);
  void finish(const std::expected<OperationOutcome, std::string>& outcome);
  std::expected<OperationOutcome, std::string> check();
  std::expected<OperationOutcome, std::string> stage();
  std::expected<void, std::string> apply(const std::filesystem::path& folder);
  void serveConnection(platform::pipes::PipeConnection& connection);

  const Context& ctx_;
  std::filesystem::path updaterProgram_;
  std::mutex mu_;
  std::string phase_;
  Manifest manifest_;
  std::filesystem::path folder_;
  std::condition_variable idle_;
  int running_ = 0;
};

// The action a request on the pipe asks for ("" when it names none), or nothing when the
// text is not a request: its first object, with no member but a text "action".
std::optional<std::string> viewerUpdateRequestAction(std::string_view text);

// Proves that the server end of a connected pipe is the running viewer-update service.
std::expected<void, std::string> verifyViewerPeer(const platform::pipes::PipeConnection& connection);

}  // namespace tarnwick::updater
