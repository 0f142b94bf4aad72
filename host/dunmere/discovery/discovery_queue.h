#pragma once
// The work queue of the backup-folder search: directories still to read, first in,
// first out. The memory queue serves searches without a spool folder; the spool queue
// (spool_queue.h) keeps the tasks on disk so that a whole-drive search stays bounded.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::Result;
using platform::fs::Status;

// "discovery resource limit": a queue, spool or table limit of the search was reached.
const Failure& errDiscoveryResource();

inline constexpr std::int64_t discoveryQueueBytes = 67108864;
inline constexpr std::int64_t discoveryRecordBytes = 131072;
inline constexpr std::int64_t discoverySegmentBytes = 1048576;

// One directory that the search has still to read.
struct discoveryTask {
  std::int64_t Scope = 0;
  std::string Relative;  // "." for the scope root; components joined by '\'
  std::int64_t Match = 0;
  bool operator==(const discoveryTask&) const = default;
};

// The JSON record form: {"scope":..,"relative":..,"match":..} in that order.
std::string encodeDiscoveryTask(const discoveryTask& task);
// Reads a record back; anything but exactly those three keys with their types is refused.
Result<discoveryTask> decodeDiscoveryTask(std::string_view json);

struct PoppedTask {
  discoveryTask task;
  bool present = false;
};

class discoveryQueue {
 public:
  virtual ~discoveryQueue() = default;
  // Appends a task, or fails without adding it.
  virtual Status Push(const discoveryTask& task) = 0;
  // The oldest task; an empty queue gives present false and no failure.
  virtual Result<PoppedTask> Pop() = 0;
  virtual std::int64_t Len() const = 0;
  // Releases everything the queue holds and reports every failure met on the way.
  virtual Status Close() = 0;
};

class memoryDiscoveryQueue : public discoveryQueue {
 public:
  Status Push(const discoveryTask& task) override;
  Result<PoppedTask> Pop() override;
  std::int64_t Len() const override { return static_cast<std::int64_t>(tasks.size()); }
  Status Close() override;
  std::int64_t charged() const { return size; }

 private:
  std::deque<discoveryTask> tasks;
  std::int64_t size = 0;  // length of Relative + 32 per task
};

// Several failures met together: their texts joined by line feeds; the first one stays
// attached so callers can still test the kind.
Failure joinFailures(const std::vector<Failure>& failures);

}  // namespace tarnwick::dunmere
