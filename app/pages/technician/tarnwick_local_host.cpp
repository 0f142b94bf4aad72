/*
 * Finds out whether a Host is installed on this computer and which peer id it has, so that a
 * session to the computer itself can be refused. installedPaths gives the program paths,
 * identityNow runs the programs and blocks, and identity moves that work to a Qt worker thread.
 * requireOtherComputer awaits identity and hands its object to matchesPeer. Nothing is kept
 * between calls, so each call probes again.
 */
#include "app/pages/technician/tarnwick_local_host.h"

#include <cstdlib>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "app/pages/technician/tarnwick_fleet.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"

namespace tarnwick::app {
namespace {

std::string trimmedOutput(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

TarnwickLocalHostPaths TarnwickLocalHost::installedPaths() {
  std::string folder = "C:\\Program Files";
  if (const char* v = std::getenv("ProgramW6432"); v && *v) folder = v;
  else if (const char* p = std::getenv("ProgramFiles"); p && *p) folder = p;
  const std::string agent = folder + "\\TarnwickHost\\fathomline-agent.exe";
  const std::string native = folder + "\\TarnwickHost\\TarnwickHost.exe";
  TarnwickLocalHostPaths paths;
  // Programs are named as on the product's platform and found at their mapped place.
  auto mapped = [](const std::string& windowsPath) -> std::string {
    // A path that cannot be mapped becomes an empty string, which identityNow takes as a program
    // that is not installed.
    auto host = platform::fs::toHostPath(windowsPath);
    if (!host) return {};
    std::string path = host->string();
    if (path.ends_with(".exe")) path.resize(path.size() - 4);
    return path;
  };
  paths.agent = mapped(agent);
  paths.nativeHost = mapped(native);
  return paths;
}

base::Json TarnwickLocalHost::identityNow(const TarnwickLocalHostPaths& paths, std::chrono::milliseconds limit) {
  base::Json empty = base::Json::object();
  std::error_code ec;
  if (paths.agent.empty() || !std::filesystem::is_regular_file(paths.agent, ec)) return empty;
  platform::process::ProcessOptions options;
  // The limit holds for each process by itself, so with the default of 5 seconds the two probes
  // together can take about 10.
  options.timeout = limit;
  options.maxOutputBytes = 256 * 1024;
  auto status = platform::process::runProcess(paths.agent, {"host-status"}, options);
  if (!status) return empty;  // could not start, or past the limit
  base::Json identity = base::Json::object();
  // A non-zero exit leaves the object empty and goes on to the native program below, while
  // unreadable output ends the probe here.
  if (status->exitCode == 0) {
    auto parsed = base::parseStrict(status->standardOutput, {.maxBytes = 256 * 1024});
    if (!parsed) return empty;  // output that is not a JSON object
    identity = std::move(*parsed);
  }
  if (!identity.contains("corvexaId") || identity["corvexaId"].is_null()) {
    if (paths.nativeHost.empty() || !std::filesystem::is_regular_file(paths.nativeHost, ec)) return identity;
    auto id = platform::process::runProcess(paths.nativeHost, {"--get-id"}, options);
    if (!id) return empty;
    const std::string digits = trimmedOutput(id->standardOutput);
    if (id->exitCode == 0 && validPeerDigits(digits)) identity["corvexaId"] = digits;
  }
  return identity;
}

QCoro::Task<base::Json> TarnwickLocalHost::identity(TarnwickLocalHostPaths paths, std::chrono::milliseconds limit) {
  // QtConcurrent copies the paths and the limit for the worker, so it does not refer to this
  // coroutine's parameters.
  QFuture<base::Json> probe = QtConcurrent::run(&TarnwickLocalHost::identityNow, paths, limit);
  base::Json identity = co_await probe;
  co_return identity;
}

bool TarnwickLocalHost::matchesPeer(const base::Json& identity, const std::string& peer) {
  if (!identity.is_object()) return false;
  const std::string id = jsonText(identity, "corvexaId");
  if (!validPeerDigits(id)) return false;
  // A peer may carry a suffix: "123456789@relay" is compared as "123456789". Without one, cut is
  // npos and substr keeps the whole text.
  const auto cut = peer.find_first_of("/?@");
  return peer.substr(0, cut) == id;
}

QCoro::Task<std::optional<std::string>> TarnwickLocalHost::requireOtherComputer(std::string peer, TarnwickLocalHostPaths paths) {
  base::Json own = co_await identity(std::move(paths));
  if (matchesPeer(own, peer)) co_return std::string(kOwnComputerRefusal);
  co_return std::nullopt;
}

}  // namespace tarnwick::app
