#pragma once
// Two files of the settings folder that show on the Host itself why the last backup
// check failed (dunmere-last-error.json) and how far the current cycle has come
// (dunmere-progress.json). Each is replaced whole; nothing reads them back.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/dunmere/worker/worker.h"
#include "platform/fs/failure.h"

namespace tarnwick::host {

inline constexpr const char* kDunmereLastErrorFile = "dunmere-last-error.json";
inline constexpr const char* kDunmereProgressFile = "dunmere-progress.json";
inline constexpr std::size_t kDunmereErrorTextLimit = 4096;

// The record of a failed check.
base::Json dunmereLocalFailure(std::chrono::system_clock::time_point checkedAt, const platform::fs::Failure& err);
// Writes the record; every failure is dropped.
void writeDunmereFailure(std::chrono::system_clock::time_point checkedAt, const std::optional<platform::fs::Failure>& err);

// The progress record of a snapshot.
base::Json dunmereProgressRecord(std::chrono::system_clock::time_point writtenAt, const dunmere::CycleActivity& a);
// Writes the progress file into `folder` (a Windows path).
Result<> writeDunmereInspectionProgress(std::string_view folder, std::chrono::system_clock::time_point writtenAt, const dunmere::CycleActivity& a);
// The activity reporter's progress hook: the settings folder, the present time.
void saveDunmereInspectionProgress(const dunmere::CycleActivity& a);

// The first `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cutUtf8(std::string_view text, std::size_t limit);

}  // namespace tarnwick::host
