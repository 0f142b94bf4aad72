/*
 * Keeps a service's reported state as a small JSON file and checks through /proc that a recorded
 * process id still names the same process. writeServiceState stores the status with the pid and
 * the kernel start time, and readServiceState gives them back for processMatches to test. Nothing
 * is kept in memory between calls, so the file is the only link between writer and reader.
 */
#include "platform/services/service_state_file.h"

#include <cerrno>
#include <string>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"

namespace tarnwick::platform::services {
namespace {

std::string stateText(ServiceState s) {
  switch (s) {
    case ServiceState::stopped: return "stopped";
    case ServiceState::startPending: return "start-pending";
    case ServiceState::stopPending: return "stop-pending";
    case ServiceState::running: return "running";
  }
  return "stopped";
}

// An unknown word reads as stopped, so it does not count as damage the way a missing key does.
ServiceState stateFromText(const std::string& s) {
  if (s == "start-pending") return ServiceState::startPending;
  if (s == "stop-pending") return ServiceState::stopPending;
  if (s == "running") return ServiceState::running;
  return ServiceState::stopped;
}

}  // namespace

std::expected<ServiceStateRecord, ServiceError> readServiceState(const std::filesystem::path& path) {
  auto text = base::readFileLimited(path, 4096);
  if (!text) return std::unexpected(ServiceError{ENOENT, text.error().message});
  auto j = base::parseStrict(*text);
  if (!j) return std::unexpected(ServiceError{EINVAL, j.error().message});
  try {
    // at() throws on a missing key and get() on a wrong type, so the one catch below covers every
    // field and no half-filled record is returned.
    ServiceStateRecord r;
    r.status.state = stateFromText(j->at("state").get<std::string>());
    r.status.processId = j->at("pid").get<pid_t>();
    r.status.acceptsStop = j->at("acceptsStop").get<bool>();
    r.status.win32ExitCode = j->at("win32ExitCode").get<std::uint32_t>();
    r.status.serviceSpecificExitCode = j->at("serviceSpecificExitCode").get<std::uint32_t>();
    r.processStartTime = j->at("startTime").get<std::uint64_t>();
    return r;
  } catch (const std::exception&) {
    return std::unexpected(ServiceError{EINVAL, "damaged service state"});
  }
}

std::expected<void, ServiceError> writeServiceState(const std::filesystem::path& path, const ServiceStateRecord& r) {
  base::Json j = base::Json::object();
  j["state"] = stateText(r.status.state);
  j["pid"] = r.status.processId;
  j["acceptsStop"] = r.status.acceptsStop;
  j["win32ExitCode"] = r.status.win32ExitCode;
  j["serviceSpecificExitCode"] = r.status.serviceSpecificExitCode;
  j["startTime"] = r.processStartTime;
  // Clients of a service's pipe read its process id from here to verify the server.
  auto w = base::writeFileAtomic(path, base::dumpCompact(j), 0644);
  if (!w) return std::unexpected(ServiceError{EIO, w.error().message});
  return {};
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = base::readFileLimited("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  // The command name may hold spaces and parentheses; fields resume after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  std::string rest = text->substr(close + 2);
  // rest starts at field 3, the state letter. Each round steps over one space, so 19 rounds bring
  // pos to field 22, the start time.
  std::size_t field = 3, pos = 0;
  char state = rest.empty() ? '?' : rest[0];
  // A zombie keeps its /proc entry until its parent reaps it, yet must count as ended.
  if (state == 'Z' || state == 'X') return std::nullopt;
  while (field < 22) {
    pos = rest.find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
    ++field;
  }
  try {
    return std::stoull(rest.substr(pos, rest.find(' ', pos) - pos));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool processMatches(pid_t pid, std::uint64_t startTime) {
  auto t = processStartTime(pid);
  // A start time of 0 means it was not known; then any live process with this pid matches.
  return t.has_value() && (startTime == 0 || *t == startTime);
}

}  // namespace tarnwick::platform::services
