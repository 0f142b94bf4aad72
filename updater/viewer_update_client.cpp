/*
 * Talks to the update service over its named pipe and runs the two short jobs around an install. A
 * request opens a fresh connection, checks that the service is at the other end, sends one JSON
 * line and reads one JSON object back. The restart job waits for the viewer to exit, requests the
 * install and polls until the service reports the wanted build.
 */
#include "updater/viewer_update_client.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/pipes/named_pipe.h"
#include "updater/first_json_value.h"
#include "updater/install.h"
#include "updater/installed_release.h"
#include "updater/private_dir.h"
#include "updater/program_names.h"
#include "updater/viewer_service.h"
#include "updater/viewer_update_server.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::seconds kConnectTimeout{5};
constexpr std::chrono::seconds kViewerCloseWait{120};
constexpr std::chrono::seconds kPollInterval{2};
constexpr std::chrono::seconds kCompletionWindow{900};

std::expected<base::Json, std::string> readReply(platform::pipes::PipeConnection& connection) {
  std::string data;
  while (data.size() < kMaxViewerReplyBytes) {
    // Asking only for the bytes still left keeps the text within the limit, and the loop condition
    // rules out a request for zero bytes.
    auto chunk = connection.readSome(kMaxViewerReplyBytes - data.size());
    if (!chunk) return std::unexpected(chunk.error().message);
    if (chunk->empty()) break;
    data += *chunk;
    if (endOfFirstObject(data)) break;
  }
  auto reply = parseFirstObject(data, kMaxViewerReplyBytes);
  if (!reply) return std::unexpected(reply.error() + ": " + data.substr(0, 200));
  return reply;
}

// The viewer is started again on every way out of the restart run once the old one closed.
class ViewerRestarter {
 public:
  explicit ViewerRestarter(const Context& ctx) : ctx_(ctx) {}
  ~ViewerRestarter() {
    if (auto dir = viewerInstallDir()) (void)ctx_.processes.startDetached(*dir / std::string(kViewerProgram), {});
  }
  // A copy would start the viewer a second time when it was destroyed.
  ViewerRestarter(const ViewerRestarter&) = delete;
  ViewerRestarter& operator=(const ViewerRestarter&) = delete;

 private:
  const Context& ctx_;
};

// A missing or non-numeric build counts as not reached, so polling goes on. Fractions are dropped
// first: for build 120, a report of 120.9 passes and 119.9 does not.
bool reachedBuild(const base::Json& status, std::int64_t build) {
  auto it = status.find("installedBuild");
  if (it == status.end() || !it->is_number()) return false;
  return std::floor(it->get<double>()) >= static_cast<double>(build);
}

bool reportsError(const base::Json& status) {
  auto it = status.find("phase");
  return it != status.end() && it->is_string() && it->get<std::string>() == "error";
}

}  // namespace

std::expected<base::Json, std::string> ViewerUpdate(std::string_view action) {
  if (action != "check" && action != "stage" && action != "status" && action != "apply") return std::unexpected("unsupported Viewer update action");
  auto connection = platform::pipes::connectPipe(kViewerUpdatePipe, kConnectTimeout);
  if (!connection) return std::unexpected(connection.error().message);
  // Checked before anything is written, so a pipe of the same name held by another process gets no
  // request.
  if (auto trusted = verifyViewerPeer(*connection); !trusted) return std::unexpected(trusted.error());
  connection->setDeadline(std::chrono::steady_clock::now() + kExchangeDeadline);
  base::Json request = base::Json::object();
  request["action"] = action;
  if (auto sent = connection->writeAll(base::dumpCompact(request) + "\n"); !sent) return std::unexpected(sent.error().message);
  auto reply = readReply(*connection);
  if (!reply) return reply;
  // A refusal becomes an error here, while a phase such as "error" comes back as an ordinary reply
  // for the caller to inspect.
  if (auto it = reply->find("phase"); it != reply->end() && it->is_string() && it->get<std::string>() == "rejected")
    return std::unexpected("Viewer update was rejected");
  return reply;
}

std::expected<void, std::string> ApplyViewerService(const Context& ctx, const std::filesystem::path& folder) {
  auto user = currentProcessUser();
  if (!user || !user->isLocalSystem()) return std::unexpected("Viewer update requires its system service");
  bool installRan = false;
  auto applied = Apply(ctx, folder, "technician", "", 0, &installRan);
  // Only an install that ran and failed is a failed install; a stage that is gone changed
  // nothing that the service should report.
  if (!applied && installRan) SaveFailure("technician");
  (void)ViewerService(ctx, "install");
  // The result is that of the install alone: registration is attempted after success and failure
  // alike, and its own result is dropped.
  return applied;
}

std::expected<void, std::string> WaitForViewerUpdate(const Context& ctx, pid_t viewerPid, std::int64_t build) {
  // The build must be above the installed one, because a service already on build 120 would
  // satisfy a wait for 120 before the install had done anything.
  if (build <= installedRelease("technician").build) return std::unexpected("invalid Viewer update build");
  // A pid of zero or less skips the wait. On a timeout no restarter exists yet, so a viewer that
  // is still open is not started twice.
  if (viewerPid > 0 && !ctx.processes.waitForExit(viewerPid, kViewerCloseWait, ctx.clock)) return std::unexpected("close Viewer before installing");
  ViewerRestarter restartViewer(ctx);
  if (auto applied = ViewerUpdate("apply"); !applied) return std::unexpected(applied.error());
  auto deadline = ctx.clock.monotonic() + kCompletionWindow;
  while (ctx.clock.monotonic() < deadline) {
    ctx.clock.sleepFor(kPollInterval, {});
    auto status = ViewerUpdate("status");
    if (!status) continue;  // the service is replaced during the install
    if (reachedBuild(*status, build)) return {};
    if (reportsError(*status)) return std::unexpected("Viewer update failed");
  }
  return std::unexpected("Viewer update did not report completion");
}

}  // namespace tarnwick::updater
