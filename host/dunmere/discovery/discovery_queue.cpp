#include "host/dunmere/discovery/discovery_queue.h"

#include <nlohmann/json.hpp>

#include "base/json/json_text.h"

namespace tarnwick::dunmere {

using base::appendJsonString;
using platform::fs::fail;
using platform::fs::FailureKind;

const Failure& errDiscoveryResource() {
  static const Failure f("discovery resource limit");
  return f;
}

std::string encodeDiscoveryTask(const discoveryTask& task) {
  std::string out = "{\"scope\":" + std::to_string(task.Scope) + ",\"relative\":";
  appendJsonString(out, task.Relative);
  out += ",\"match\":" + std::to_string(task.Match) + "}";
  return out;
}

Result<discoveryTask> decodeDiscoveryTask(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != 3)
    return fail(Failure("discovery record does not decode"));
  auto scope = value.find("scope");
  auto relative = value.find("relative");
  auto match = value.find("match");
  if (scope == value.end() || relative == value.end() || match == value.end() || !scope->is_number_integer() ||
      !match->is_number_integer() || !relative->is_string())
    return fail(Failure("discovery record does not decode"));
  discoveryTask task;
  task.Scope = scope->get<std::int64_t>();
  task.Relative = relative->get<std::string>();
  task.Match = match->get<std::int64_t>();
  return task;
}

Status memoryDiscoveryQueue::Push(const discoveryTask& task) {
  const std::int64_t charge = static_cast<std::int64_t>(task.Relative.size()) + 32;
  if (size + charge > discoveryQueueBytes) return fail(errDiscoveryResource());
  tasks.push_back(task);
  size += charge;
  return {};
}

Result<PoppedTask> memoryDiscoveryQueue::Pop() {
  if (tasks.empty()) return PoppedTask{};
  PoppedTask out{std::move(tasks.front()), true};
  tasks.pop_front();
  size -= static_cast<std::int64_t>(out.task.Relative.size()) + 32;
  return out;
}

Status memoryDiscoveryQueue::Close() {
  tasks.clear();
  size = 0;
  return {};
}

Failure joinFailures(const std::vector<Failure>& failures) {
  if (failures.size() == 1) return failures.front();
  std::string rest;
  for (std::size_t i = 1; i < failures.size(); ++i) rest += "\n" + failures[i].message();
  return Failure::wrap("%w" + rest, failures.front());
}

}  // namespace tarnwick::dunmere
