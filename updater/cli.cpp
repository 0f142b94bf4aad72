/*
 * Turns the arguments of one run into a single update operation, and its outcome into output and
 * an exit code. runCommandLine passes the arguments to dispatch, which picks a handler by the
 * first one; the handler converts its own arguments, calls the operation and returns an Outcome.
 * An error travels back unchanged and becomes the JSON error object with exit code 1. A value is
 * printed as a line and gives 0, and an empty value means success with nothing to print.
 */
#include "updater/cli.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/stage_cache.h"
#include "updater/viewer_service.h"
#include "updater/viewer_update_client.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

using Outcome = std::expected<std::string, std::string>;  // the line to print, or the error

// Printed as a successful outcome with exit code 0: the check itself worked and reports that an
// earlier update failed.
constexpr std::string_view kFailureNotice = R"({"phase":"failed"})";

// The order matters. A recorded failure is reported first and consumed by doing so, so the next
// check goes on to the stage and the feed. For the technician, a stage that Cached returns answers
// "ready" before Check is reached; other products go straight to Check.
Outcome checkAction(const Context& ctx, std::string_view product) {
  if (!isProduct(product)) return std::unexpected("invalid product");
  if (TakeFailure(product)) return std::string(kFailureNotice);
  (void)CleanCache(false);  // whatever killed runs and replaced stages left behind
  if (product == "technician") {
    auto staged = Cached(ctx, product);
    if (!staged.folder.empty()) return Result("ready", staged.folder, staged.manifest);
  }
  auto check = Check(product, ctx.settings, ctx.clock);
  if (!check) return std::unexpected(check.error());
  if (check->document.empty()) return Result("current", {}, {});
  return Result("available", {}, check->manifest);
}

Outcome stageAction(const Context& ctx, std::string_view product) {
  auto staged = Stage(ctx, product);
  if (!staged) return std::unexpected(staged.error());
  if (staged->folder.empty()) return Result("current", {}, {});
  return Result("ready", staged->folder, staged->manifest);
}

// Takes exactly five arguments, the last being the process id that the installer waits for. A
// wrong count or a malformed id returns before the block that records a failure, so only a refused
// folder or a failed Apply can leave a marker.
Outcome applyAction(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 5) return std::unexpected("invalid apply arguments");
  const std::string& product = args[1];
  auto pid = parseDecimal(args[4]);
  if (!pid) return std::unexpected(pid.error());
  auto folder = hostPathFromArgument(args[2]);
  std::expected<void, std::string> applied = folder ? Apply(ctx, *folder, product, args[3], static_cast<pid_t>(*pid))
                                                    : std::unexpected(std::string("invalid update stage"));
  if (!applied) {
    // The marker is saved before the viewer is started again, so that a check made once it is open
    // can already find it.
    if (product == "technician") {
      SaveFailure(product);
      ReopenAfterFailure(ctx, args[3]);
    }
    return std::unexpected(applied.error());
  }
  return std::string();
}

Outcome serviceApplyAction(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "technician") return std::unexpected("invalid service apply arguments");
  auto folder = hostPathFromArgument(args[2]);
  if (!folder) return std::unexpected("invalid update stage");
  if (auto ok = ApplyViewerService(ctx, *folder); !ok) return std::unexpected(ok.error());
  return std::string();
}

Outcome viewerUpdateAction(const std::vector<std::string>& args) {
  auto reply = ViewerUpdate(args[1]);
  if (!reply) return std::unexpected(reply.error());
  return base::dumpCompact(*reply);
}

Outcome viewerRestartAction(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 3) return std::unexpected("invalid Viewer restart arguments");
  auto pid = parseDecimal(args[1]);
  if (!pid) return std::unexpected(pid.error());
  auto build = parseDecimal(args[2]);
  if (!build) return std::unexpected(build.error());
  if (auto ok = WaitForViewerUpdate(ctx, static_cast<pid_t>(*pid), *build); !ok) return std::unexpected(ok.error());
  return std::string();
}

Outcome viewerServiceAction(const Context& ctx, const std::vector<std::string>& args) {
  if (auto ok = ViewerService(ctx, args[1]); !ok) return std::unexpected(ok.error());
  return std::string();
}

// Every action needs at least two arguments, so handlers may read args[1] without a test of their
// own. The cleanup actions need the second one too, though its value is not used.
Outcome dispatch(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2) return std::unexpected("an action and product are required");
  const std::string& action = args[0];
  if (action == "check") return checkAction(ctx, args[1]);
  if (action == "stage") return stageAction(ctx, args[1]);
  if (action == "apply") return applyAction(ctx, args);
  if (action == "service-apply") return serviceApplyAction(ctx, args);
  if (action == "viewer-update") return viewerUpdateAction(args);
  if (action == "viewer-restart") return viewerRestartAction(ctx, args);
  if (action == "viewer-service") return viewerServiceAction(ctx, args);
  if (action == "cleanup" || action == "cleanup-preview") {
    auto cleaned = CleanCache(action == "cleanup-preview");
    if (!cleaned) return std::unexpected(cleaned.error());
    return cleanupResultJson(*cleaned);
  }
  return std::unexpected("unknown update action");
}

}  // namespace

std::expected<std::int64_t, std::string> parseDecimal(std::string_view text) {
  std::int64_t value = 0;
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus, so it is removed here: "+42" gives 42.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be used up: "42x" stops early, "+" leaves no digits, and a number too
  // large for 64 bits sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected("invalid decimal number \"" + std::string(text) + "\"");
  return value;
}

int runCommandLine(const Context& ctx, const std::vector<std::string>& args, std::ostream& out) {
  Outcome outcome;
  try {
    outcome = dispatch(ctx, args);
  } catch (const std::exception& e) {
    // Callers read one JSON line and nothing else, so even an unforeseen failure is
    // reported as the error object rather than as an abort on standard error.
    outcome = std::unexpected(std::string(e.what()));
  }
  if (!outcome) {
    base::Json error = base::Json::object();
    error["message"] = outcome.error();
    error["phase"] = "error";
    // Messages can quote arguments and paths that are not UTF-8; such bytes are replaced
    // so that the line is still valid JSON.
    out << error.dump(-1, ' ', false, base::Json::error_handler_t::replace) << '\n';
    out.flush();
    return 1;
  }
  if (!outcome->empty()) out << *outcome << '\n';
  out.flush();
  return 0;
}

}  // namespace tarnwick::updater
