#pragma once
// Wake-on-LAN relay: the wake-capable adapters reported in heartbeats, and the claim,
// check, send and report of a wake command from the service.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/host_config.h"
#include "host/service_request.h"
#include "platform/network/network_adapters.h"

namespace tarnwick::host {

struct wakeAdapter {
  std::string MAC;
  std::string Address;
  int Prefix = 0;
  std::string Name;
};

struct wakePacketCommand {
  std::string ID;
  std::string MAC;
  std::string TargetAddress;
  std::string SourceAddress;
  int Prefix = 0;
  std::int64_t ExpiresAt = 0;
  std::string Mode;
  std::vector<std::string> MACs;
};

struct wakeDeliveryResult {
  std::string SourceAddress;
  int Prefix = 0;
  std::string MAC;
  bool Sent = false;
};

struct wakeDeliveryReport {
  bool Sent = false;
  std::vector<wakeDeliveryResult> Results;
};

struct wakeDatagram {
  wakeDeliveryResult Result;
  std::string Broadcast;
  std::string Packet;
};

struct WakeSubnet {
  std::uint32_t subnet = 0;
  std::string broadcast;
};

// The network the relay uses; tests capture the datagrams instead of sending them. A send
// takes at most `budget`.
struct WakeNet {
  std::function<std::vector<platform::network::Adapter>()> adapters;
  std::function<Result<>(const std::string& source, const std::string& broadcast, int port, const std::string& packet, std::chrono::nanoseconds budget)>
      send;
};
WakeNet systemWakeNet();

Result<WakeSubnet> wakeSubnet(const std::string& address, int prefix);
Result<std::string> magicPacket(const std::string& mac);
std::vector<wakeAdapter> platformWakeReport(const std::vector<platform::network::Adapter>& adapters);
base::Json wakeReportToJson(const std::vector<wakeAdapter>& adapters);

Result<wakePacketCommand> decodeWakePacketCommand(const base::Json& j);
Result<std::pair<std::string, std::string>> validateWakeCommand(const std::vector<wakeAdapter>& adapters, std::int64_t nowMs, const wakePacketCommand& c);
Result<std::vector<wakeDatagram>> planWakeBroadcast(const std::vector<wakeAdapter>& adapters, std::int64_t nowMs, const wakePacketCommand& c);
// Sends the plan one datagram after another while `stop` is not requested, the command has
// not expired and the clock is before `deadline` (monotonic).
wakeDeliveryReport sendWakeBroadcast(std::stop_token stop, const std::vector<wakeAdapter>& adapters, const WakeNet& net, base::Clock& clock,
                                     const wakePacketCommand& c, std::chrono::steady_clock::time_point deadline);
base::Json deliveryReportToJson(const wakeDeliveryReport& r);

// Claims, checks, sends and reports one wake offer; nothing while paused. Claim and sends
// share one 5 s deadline, and so does the single-target report; the broadcast report has
// 3 s of its own, so the loop is held for at most 8 s.
void processWake(std::stop_token stop, const std::optional<base::Json>& offer, bool paused, const config& c, const HttpClient& client,
                 const WakeNet& net, base::Clock& clock);

}  // namespace tarnwick::host
