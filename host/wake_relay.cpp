#include "host/wake_relay.h"

#include <algorithm>
#include <limits>
#include <set>

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include "base/json/json_numbers.h"
#include "host/access_policy.h"
#include "host/data_dir.h"

namespace tarnwick::host {
namespace {

constexpr int kWakePort = 9;
constexpr std::int64_t kMaxLifetimeMs = 10000;
constexpr std::size_t kMaxAdapters = 16;
constexpr auto kClaimDeadline = std::chrono::seconds(5);
constexpr auto kBroadcastReportDeadline = std::chrono::milliseconds(3000);

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ipv4Text(std::uint32_t v) {
  in_addr a{};
  a.s_addr = htonl(v);
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

bool isPrivate(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "aa:bb:..", "aa-bb-.." or "aabb.ccdd.eeff" into six bytes.
std::optional<std::string> parseMac(const std::string& text) {
  std::string hex;
  if (text.size() == 17 && (text[2] == ':' || text[2] == '-')) {
    char sep = text[2];
    for (std::size_t i = 0; i < 17; ++i) {
      if (i % 3 == 2) {
        if (text[i] != sep) return std::nullopt;
      } else {
        hex += text[i];
      }
    }
  } else if (text.size() == 14 && text[4] == '.' && text[9] == '.') {
    hex = text.substr(0, 4) + text.substr(5, 4) + text.substr(10, 4);
  } else {
    return std::nullopt;
  }
  std::string bytes;
  for (std::size_t i = 0; i < 12; i += 2) {
    int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

bool current(std::int64_t nowMs, std::int64_t expiresAt) { return nowMs < expiresAt && expiresAt - nowMs <= kMaxLifetimeMs; }

bool validId(const std::string& id) { return id.size() == 36 && id.find_first_of("/\\?#") == std::string::npos; }

std::int64_t nowMillis(base::Clock& clock) { return duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(); }

std::string cleanName(const std::string& name) {
  std::string out;
  std::size_t points = 0;
  for (std::size_t i = 0; i < name.size() && points < 100;) {
    auto b = static_cast<unsigned char>(name[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > name.size()) len = 1;
    if (!(len == 1 && (b < 0x20 || b == 0x7F))) {
      out.append(name, i, len);
      ++points;
    }
    i += len;
  }
  return out.empty() ? "Ethernet" : out;
}

bool policyAllowsSending() {
  auto policy = readAccessPolicy(dataFile(kAccessPolicyFile));
  return policy && !policy->Paused;
}

}  // namespace

WakeNet systemWakeNet() {
  WakeNet net;
  net.adapters = [] { return platform::network::listAdapters().value_or(std::vector<platform::network::Adapter>{}); };
  net.send = [](const std::string& source, const std::string& broadcast, int port, const std::string& packet, std::chrono::nanoseconds budget) -> Result<> {
    auto r = platform::network::sendBroadcast(source, broadcast, port, packet, 3, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(budget), std::chrono::milliseconds(2000)));
    if (!r) return fail(r.error());
    return {};
  };
  return net;
}

Result<WakeSubnet> wakeSubnet(const std::string& address, int prefix) {
  auto a = parseIpv4(address);
  if (!a || !isPrivate(*a) || prefix < 8 || prefix > 30) return fail("wake requires a private IPv4 local network");
  std::uint32_t mask = prefix == 0 ? 0 : ~0u << (32 - prefix);
  std::uint32_t subnet = *a & mask;
  std::uint32_t broadcast = subnet | ~mask;
  if (!isPrivate(subnet) || !isPrivate(broadcast) || *a == subnet || *a == broadcast) return fail("invalid wake subnet");
  return WakeSubnet{subnet, ipv4Text(broadcast)};
}

Result<std::string> magicPacket(const std::string& mac) {
  auto bytes = parseMac(mac);
  if (!bytes || (static_cast<unsigned char>((*bytes)[0]) & 1) != 0 || *bytes == std::string(6, '\0')) return fail("invalid wake MAC address");
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet += *bytes;
  return packet;
}

std::vector<wakeAdapter> platformWakeReport(const std::vector<platform::network::Adapter>& adapters) {
  std::vector<wakeAdapter> out;
  std::set<std::string> seen;
  for (const auto& a : adapters) {
    if (out.size() >= kMaxAdapters) break;
    if (!a.ethernet || !a.up || a.mac.size() != 17 || seen.contains(a.mac) || !magicPacket(a.mac)) continue;
    for (const auto& addr : a.ipv4) {
      if (!wakeSubnet(addr.address, addr.prefix)) continue;
      seen.insert(a.mac);
      out.push_back(wakeAdapter{a.mac, addr.address, addr.prefix, cleanName(a.name)});
      break;
    }
  }
  return out;
}

base::Json wakeReportToJson(const std::vector<wakeAdapter>& adapters) {
  base::Json list = base::Json::array();
  for (const auto& a : adapters) list.push_back(base::Json{{"mac", a.MAC}, {"address", a.Address}, {"prefix", a.Prefix}, {"name", a.Name}});
  return base::Json{{"protocol", 2}, {"adapters", list}};
}

Result<wakePacketCommand> decodeWakePacketCommand(const base::Json& j) {
  if (!j.is_object()) return fail("invalid wake command");
  try {
    wakePacketCommand c;
    c.ID = j.value("id", std::string());
    c.MAC = j.value("mac", std::string());
    c.TargetAddress = j.value("targetAddress", std::string());
    c.SourceAddress = j.value("sourceAddress", std::string());
    if (j.contains("prefix")) {
      // A prefix that is not a whole number in range is a malformed command, not one to
      // round into some subnet.
      auto prefix = replyInteger(j, "prefix");
      if (!prefix || *prefix < std::numeric_limits<int>::min() || *prefix > std::numeric_limits<int>::max()) return fail("invalid wake command");
      c.Prefix = static_cast<int>(*prefix);
    }
    if (auto expires = j.find("expiresAt"); expires != j.end()) {
      // A float beyond the integers (1e300) cannot be converted; one within is cut to whole milliseconds.
      auto at = base::truncatedInteger(*expires);
      if (!at) return fail("invalid wake command");
      c.ExpiresAt = *at;
    }
    c.Mode = j.value("mode", std::string());
    if (j.contains("macs") && !j["macs"].is_null()) c.MACs = j["macs"].get<std::vector<std::string>>();
    return c;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::pair<std::string, std::string>> validateWakeCommand(const std::vector<wakeAdapter>& adapters, std::int64_t nowMs, const wakePacketCommand& c) {
  if (c.ID.size() != 36 || !current(nowMs, c.ExpiresAt)) return fail("expired wake request");
  auto source = wakeSubnet(c.SourceAddress, c.Prefix);
  if (!source) return std::unexpected(source.error());
  auto target = wakeSubnet(c.TargetAddress, c.Prefix);
  if (!target || target->subnet != source->subnet || c.TargetAddress == c.SourceAddress) return fail("wake target is not on the local network");
  bool helper = std::any_of(adapters.begin(), adapters.end(), [&](const wakeAdapter& a) {
    return a.Address == c.SourceAddress && a.Prefix == c.Prefix && a.MAC != c.MAC;
  });
  if (!helper) return fail("wake helper adapter changed");
  auto packet = magicPacket(c.MAC);
  if (!packet) return std::unexpected(packet.error());
  return std::make_pair(source->broadcast, *packet);
}

Result<std::vector<wakeDatagram>> planWakeBroadcast(const std::vector<wakeAdapter>& adapters, std::int64_t nowMs, const wakePacketCommand& c) {
  if (c.Mode != "local-broadcast" || c.ID.size() != 36 || !current(nowMs, c.ExpiresAt) || c.MACs.empty() || c.MACs.size() > kMaxAdapters ||
      adapters.size() > kMaxAdapters) {
    return fail("invalid local wake broadcast request");
  }
  std::vector<std::string> packets;
  std::set<std::string> macs;
  for (const auto& mac : c.MACs) {
    auto packet = magicPacket(mac);
    if (!packet || !macs.insert(mac).second) return fail("invalid or duplicate wake MAC");
    packets.push_back(*packet);
  }
  std::vector<wakeDatagram> plan;
  std::set<std::pair<std::string, std::string>> planned;
  for (const auto& a : adapters) {
    auto subnet = wakeSubnet(a.Address, a.Prefix);
    if (!subnet) continue;
    for (std::size_t i = 0; i < c.MACs.size(); ++i) {
      if (c.MACs[i] == a.MAC || !planned.insert({a.Address, c.MACs[i]}).second) continue;
      plan.push_back(wakeDatagram{wakeDeliveryResult{a.Address, a.Prefix, c.MACs[i], false}, subnet->broadcast, packets[i]});
    }
  }
  if (plan.empty()) return fail("no eligible local Ethernet adapters");
  return plan;
}

wakeDeliveryReport sendWakeBroadcast(std::stop_token stop, const std::vector<wakeAdapter>& adapters, const WakeNet& net, base::Clock& clock,
                                     const wakePacketCommand& c, std::chrono::steady_clock::time_point deadline) {
  wakeDeliveryReport report;
  auto plan = planWakeBroadcast(adapters, nowMillis(clock), c);
  if (!plan) return report;
  for (auto& d : *plan) {
    auto budget = deadline - clock.monotonic();
    if (!stop.stop_requested() && nowMillis(clock) < c.ExpiresAt && budget > std::chrono::nanoseconds(0)) {
      d.Result.Sent = static_cast<bool>(net.send(d.Result.SourceAddress, d.Broadcast, kWakePort, d.Packet, budget));
    }
    report.Sent = report.Sent || d.Result.Sent;
    report.Results.push_back(d.Result);
  }
  return report;
}

base::Json deliveryReportToJson(const wakeDeliveryReport& r) {
  base::Json j = base::Json::object();
  j["sent"] = r.Sent;
  if (!r.Results.empty()) {
    base::Json list = base::Json::array();
    for (const auto& x : r.Results) list.push_back(base::Json{{"sourceAddress", x.SourceAddress}, {"prefix", x.Prefix}, {"mac", x.MAC}, {"sent", x.Sent}});
    j["results"] = list;
  }
  return j;
}

void processWake(std::stop_token stop, const std::optional<base::Json>& offer, bool paused, const config& c, const HttpClient& client,
                 const WakeNet& net, base::Clock& clock) {
  if (paused || !offer || !offer->is_object()) return;
  auto id = replyText(*offer, "id");
  if (!validId(id)) return;
  const auto deadline = clock.monotonic() + kClaimDeadline;
  // A request under the claim's deadline gets what is left of it; none once it has passed.
  auto underDeadline = [&]() -> std::optional<HttpClient> {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    HttpClient bounded = client;
    bounded.timeout = std::min(client.timeout, left);
    return bounded;
  };
  auto claimClient = underDeadline();
  base::Json reply;
  if (!claimClient || !post(stop, *claimClient, c.Server, "/api/hosts/wake/" + id + "/claim", c.HostToken, base::Json::object(), &reply)) return;
  auto command = decodeWakePacketCommand(reply);
  if (!command || command->ID != id) return;
  auto adapters = platformWakeReport(net.adapters());
  std::string resultPath = "/api/hosts/wake/" + id + "/result";
  if (command->Mode == "local-broadcast") {
    wakeDeliveryReport report;
    if (policyAllowsSending()) report = sendWakeBroadcast(stop, adapters, net, clock, *command, deadline);
    HttpClient resultClient = client;
    resultClient.timeout = std::min(client.timeout, kBroadcastReportDeadline);
    (void)post(stop, resultClient, c.Server, resultPath, c.HostToken, deliveryReportToJson(report));
    return;
  }
  if (!command->Mode.empty()) return;
  auto checked = validateWakeCommand(adapters, nowMillis(clock), *command);
  bool sent = false;
  if (auto budget = deadline - clock.monotonic(); checked && policyAllowsSending() && budget > std::chrono::nanoseconds(0)) {
    sent = static_cast<bool>(net.send(command->SourceAddress, checked->first, kWakePort, checked->second, budget));
  }
  if (auto reportClient = underDeadline()) (void)post(stop, *reportClient, c.Server, resultPath, c.HostToken, base::Json{{"sent", sent}});
}

}  // namespace tarnwick::host
