#pragma once
// The state a service process reports, shared by the manager and the dispatcher.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/services/service_manager.h"

namespace tarnwick::platform::services {

struct ServiceStateRecord {
  ServiceStatus status;
  // The kernel's start time of the process, so a reused process id is not taken for it.
  std::uint64_t processStartTime = 0;
};

std::expected<ServiceStateRecord, ServiceError> readServiceState(const std::filesystem::path& path);
std::expected<void, ServiceError> writeServiceState(const std::filesystem::path& path, const ServiceStateRecord& record);

// The start time of a live (not zombie) process, from /proc.
std::optional<std::uint64_t> processStartTime(pid_t pid);
bool processMatches(pid_t pid, std::uint64_t startTime);

}  // namespace tarnwick::platform::services
