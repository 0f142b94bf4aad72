// The web service's replies to the agent: the heartbeat with the commands it carries (wake,
// update, backup folder), the backup module's configuration with its retry advice and
// server time, and a cleanup grant. The first byte picks the input's reading; the rest is
// one reply body, and for the configuration a Retry-After and a Date line before it.
#include <chrono>
#include <string>

#include "base/clock/outside_time.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_configuration.h"
#include "host/dunmere_service_calls.h"
#include "host/dunmere_worker_config.h"
#include "host/host_update.h"
#include "host/presence_client.h"
#include "host/server_clock.h"
#include "host/wake_relay.h"


namespace tarnwick::host {
namespace {


// Fixed adapters and a fixed time leave a wake command's outcome to the input alone, so a failing
// input can be replayed.
const std::vector<wakeAdapter> kAdapters = {{"00:11:22:33:44:55", "192.168.10.20", 24, "Ethernet"},
                                            {"66:77:88:99:aa:bb", "10.1.0.5", 16, "Wi-Fi"}};
// The same instant as the 1760000000 seconds used in configuration(), here in milliseconds.
constexpr std::int64_t kNowMs = 1760000000000;

void heartbeat(const base::Json& reply) {
  if (!checkHeartbeatReply(reply)) return;
  // A missing or null command is skipped, and a wake command that does not decode does not keep
  // the later keys from being read.
  for (const char* key : {"wakeCommand", "updateCommand", "folderCommand"}) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) continue;
    if (std::string_view(key) == "wakeCommand") {
      auto command = decodeWakePacketCommand(*it);
      if (!command) continue;
      (void)validateWakeCommand(kAdapters, kNowMs, *command);
      // 102 is six 0xFF bytes followed by sixteen copies of the six-byte MAC: 6 + 16 * 6.
      if (auto plan = planWakeBroadcast(kAdapters, kNowMs, *command))
        for (const auto& d : *plan) fuzz::check(d.Packet.size() == 102, "a magic packet is 102 bytes");
    } else if (std::string_view(key) == "updateCommand") {
      (void)decodeUpdateCommand(*it);
    } else {
      (void)decodeDunmereFolderCommand(*it);
    }
  }
}

void configuration(fuzz::FuzzInput& in) {
  const auto retryAfter = in.until('\n');
  const auto date = in.until('\n');
  const auto body = in.rest();
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1760000000));
  // The first argument runs from 1 to 3 and comes from the body's own first byte: '{' is 123, and
  // 123 % 3 = 0 gives 1. The body view was taken before this read, so it still holds that byte.
  if (auto delay = configurationRetryDelay(1 + static_cast<int>(in.byte() % 3), retryAfter, now))
    fuzz::check(*delay >= std::chrono::seconds(1) && *delay <= std::chrono::seconds(3), "a retry waits its base to 2 s");
  // A new clock for every input, so no observed time carries over to the next run.
  ServerClock clock([](const std::string&) {});
  // Wall and steady readings of one moment. The later query moves both by an hour, 100 s + 3600 s
  // = 3700 s, so they agree on the time passed.
  const LocalTime received{now, std::chrono::steady_clock::time_point(std::chrono::seconds(100))};
  // Done before the body is decoded, so the Date line reaches the clock even when the body is
  // refused.
  clock.observeServerClock(date, received);
  if (auto t = parseHttpDate(date)) fuzz::check(*t >= std::chrono::system_clock::time_point{}, "a server date is after 1970");
  auto config = decodeDunmereConfiguration(body);
  if (!config) return;
  // A serverNow that does not convert to a time point is not passed to the clock.
  if (auto t = base::outsideTimeFromMillis(config->serverNow)) clock.observeAuthenticatedServerTime(*t, received);
  (void)clock.supportServerTime(LocalTime{now + std::chrono::hours(1), std::chrono::steady_clock::time_point(std::chrono::seconds(3700))});
  base::Json previous = base::Json::object();
  // Every entry is built from the one before it, starting from an empty object, so later modules
  // also exercise the merge with an earlier result.
  for (auto& module : config->modules) {
    module.ServerNow = config->serverNow;
    previous = dunmerePublicEntry(module, previous);
  }
}

int runOne(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  // An empty input reads as byte 0 and goes to the heartbeat case with an empty text.
  switch (in.byte() % 4) {
    case 0:
      if (auto reply = base::parseStrict(in.rest())) heartbeat(*reply);
      break;
    case 1: configuration(in); break;
    case 2:
      if (auto reply = base::parseStrict(in.rest())) (void)decodeCleanupGrant(*reply);
      break;
    case 3: (void)decodeUpdateState(in.rest()); break;
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tarnwick::host::runOne(data, size);
}
