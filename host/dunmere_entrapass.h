#pragma once
// What the module sees of the EntraPass installation: its presence (the installed
// programs list and the known executables), the registration serial numbers under the
// Kantech key, and the watch that keeps the SE workstation program running. The
// registry and file walks run in short child runs of the agent's own program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/dunmere_configuration.h"
#include "host/dunmere_runner.h"
#include "platform/fs/context.h"
#include "platform/registry/registry.h"

namespace tarnwick::host {

inline constexpr std::chrono::milliseconds kDunmereProbeBudget{1500};
inline constexpr std::chrono::milliseconds kDunmereProbeDrain{100};
inline constexpr std::size_t kDunmereUninstallNames = 4096;

// EntraPass presence ------------------------------------------------------------------

// <program files>\Kantech\Server_SE for the 64-bit program files folders of the registry.
std::vector<std::string> dunmereEntraPassRoots();
// The lookup the verb dunmere-presence-check prints.
bool platformDunmerePresence();

using DunmerePresenceProbe = std::function<std::expected<bool, Error>(const platform::fs::Context&)>;
// The probe's answer when it comes within `budget`, else the deadline's (or cancellation's) error.
std::expected<bool, Error> boundedDunmerePresence(std::stop_token stop, std::chrono::milliseconds budget, DunmerePresenceProbe probe);
// The agent's own program run with dunmere-presence-check.
std::expected<bool, Error> dunmerePresenceChild(const platform::fs::Context& ctx);
std::expected<bool, Error> quickDunmerePresence(std::stop_token stop);

// Serial numbers ------------------------------------------------------------------------

inline constexpr std::size_t dunmereSerialLimit = 16;
inline constexpr std::size_t dunmereSerialLength = 128;
inline constexpr std::size_t kDunmereSerialValueBytes = 514;
inline constexpr std::size_t kDunmereSerialKeys = 256;
inline constexpr int kDunmereSerialDepth = 16;
inline constexpr std::size_t kDunmereSerialPathBytes = 4096;
inline constexpr std::size_t kDunmereSerialNameBytes = 255;
inline constexpr std::size_t kDunmereSerialOutput = 16384;

// One registry key as the walk needs it.
class dunmereSerialKey {
 public:
  virtual ~dunmereSerialKey() = default;
  // The "SerialNumber" value into a buffer of `buffer` bytes.
  virtual platform::registry::Result<platform::registry::Value> readSerial(std::size_t buffer) = 0;
  virtual platform::registry::Result<std::vector<std::string>> subKeyNames(std::size_t n) = 0;
  virtual void close() = 0;
};
using DunmereSerialOpener =
    std::function<platform::registry::Result<std::unique_ptr<dunmereSerialKey>>(platform::registry::View view, const std::string& path)>;

// The key opener on the registry stand-in.
DunmereSerialOpener dunmereWindowsSerialKeys();
std::vector<std::string> scanDunmereSerials(std::stop_token stop, const DunmereSerialOpener& open);
std::string decodeDunmereSerialValue(std::uint32_t kind, std::string_view bytes);
std::vector<std::string> normalizeDunmereSerials(const std::vector<std::string>& values);
// The walk the verb dunmere-serial-check prints.
std::vector<std::string> platformDunmereSerialNumbers();

// A child run whose standard output may hold 16,384 bytes at most.
std::expected<std::string, Error> runDunmereSerialCommand(const platform::fs::Context& ctx, const std::string& program,
                                                          const std::vector<std::string>& arguments);
using DunmereSerialProbe = std::function<std::expected<std::string, Error>(const platform::fs::Context&)>;
std::expected<std::string, Error> quickDunmereSerialNumbers(const platform::fs::Context& ctx);
// Every failure gives an empty list.
std::vector<std::string> boundedDunmereSerialNumbers(std::stop_token stop, std::chrono::milliseconds budget, const DunmereSerialProbe& probe);

// Process watch and automatic start --------------------------------------------------------

inline constexpr const char* kDunmereProcessPath = "/api/hosts/modules/dunmere/process";
inline constexpr const char* kEntraPassWorkstation = "EpSEWorkstation.exe";
inline constexpr std::chrono::seconds kDunmereProcessCheckTime{45};
inline constexpr std::chrono::seconds kDunmereProcessTick{60};

struct dunmereProcessObservation {
  std::string Site;
  std::uint64_t Epoch = 0;
  std::string State;
  std::int64_t Last = 0;  // ms since the epoch, local clock
  std::int64_t Next = 0;
};
std::shared_ptr<const dunmereProcessObservation> latestDunmereProcess();
void publishDunmereProcess(dunmereProcessObservation o);

bool dunmereProcessDue(bool enabled, bool autoStart, std::int64_t minutes, std::optional<std::chrono::system_clock::time_point> last,
                       std::chrono::system_clock::time_point now);
std::string dunmereProcessEdition(const base::Json& publicStatus, const dunmereHostModule& module);
bool dunmereNoReparse(std::string_view path);
// The search script's answer: one JSON string naming the workstation program in one of
// the folders searched (compared without regard to case), or nothing.
std::optional<std::string> dunmereSearchAnswer(std::string_view answer, const std::vector<std::string>& folders);
// The verify script's answer: "valid", blanks around it aside.
bool dunmereVerifyAnswer(std::string_view answer);
std::string checkDunmereEntraPass(const platform::fs::Context& ctx);
void reportDunmereProcess(std::stop_token stop, std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point next,
                          const dunmereHostModule& module, const std::string& state);

struct DunmereProcessDeps {
  base::Clock* clock = &base::systemClock();
  std::function<std::string(const platform::fs::Context&)> check;  // default checkDunmereEntraPass
};
void runDunmereProcess(std::stop_token stop, DunmereQueues& queues, const DunmereProcessDeps& deps = {});

}  // namespace tarnwick::host
