#pragma once
// The module's public status file modules-public.json, the check record that ends every
// worker cycle, and the inventory's status report to the web service. Every
// read-change-write of the file runs under dunmerePublicMu, so no writer's update is lost.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/dunmere/inventory.h"
#include "host/dunmere/package/prepare_config.h"
#include "host/dunmere/worker/worker.h"
#include "host/service_request.h"
#include "platform/fs/failure.h"

namespace tarnwick::host {

inline constexpr const char* kDunmerePublicFile = "modules-public.json";
inline constexpr std::size_t kDunmerePublicLimit = 8192;

// Held across every read-change-write of the public status file in this process.
std::mutex& dunmerePublicMu();

// Replaces the file whole; more than 8,192 bytes give "module status too large".
Result<> writeDunmerePublic(std::string_view encoded);
// The file's object, or the default entry when it is missing, unreadable, too large or
// not an object. Never fails.
base::Json publicDunmere();
// The status of the entry with this site and epoch, or {"phase": "waiting"}.
base::Json previousDunmereStatus(const base::Json& pub, const std::string& siteId, std::uint64_t epoch);

std::string dunmereCheckPhase(const std::optional<platform::fs::Failure>& err);
std::string dunmereCheckDetail(const std::optional<platform::fs::Failure>& err);
// The discovery wire object of a discovery failure of a protocol above 0.
std::optional<base::Json> dunmereDiscoveryErrorWire(const std::optional<platform::fs::Failure>& err);
// The check record of a finished cycle.
base::Json dunmereFinalCheck(const dunmere::CycleActivity& a);
// Stores the check in the matching entry; says whether the object changed.
bool applyDunmereFinalCheck(base::Json& pub, const base::Json& check, const dunmere::CycleActivity& a);
// Read, apply, write; failures are dropped.
void saveDunmereFinalCheck(const base::Json& check, const dunmere::CycleActivity& a);

// The EntraPass serial numbers for status reports: at most 16, empty when unknown.
using DunmereSerialNumbers = std::function<std::vector<std::string>(std::stop_token)>;
void setDunmereSerialNumbers(DunmereSerialNumbers source);

// POST .../status; a refusal with 400 or 413 of a report with serial numbers is sent
// once more without them.
Result<> postDunmereSerialStatus(std::stop_token stop, const HttpClient& client, const std::string& server, const std::string& token,
                                 base::Json report);
// Merges the inventory into the file's first entry (same site and epoch only) and sends
// the status report.
void reportDunmereInventory(std::stop_token stop, const std::string& folder, const dunmere::PrepareConfig& cfg, const dunmere::Inventory& inv);

}  // namespace tarnwick::host
