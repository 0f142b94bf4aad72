#pragma once
// Network adapters with their IPv4 unicast addresses, and IPv4 UDP broadcast sends.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::network {

struct Ipv4Address {
  std::string address;  // dotted form
  int prefix = 0;       // on-link prefix length
};

struct Adapter {
  std::string name;
  std::string mac;  // six lower-case hex bytes joined by ':'; empty without a 6-byte address
  bool ethernet = false;  // wired Ethernet (wireless adapters are not)
  bool up = false;
  std::vector<Ipv4Address> ipv4;
};

// The adapters in the system's order.
std::expected<std::vector<Adapter>, std::string> listAdapters();

// Sends `packet` `times` times from `source` to `destination`:`port` on a UDP socket with
// broadcasting allowed, under one write deadline.
std::expected<void, std::string> sendBroadcast(std::string_view source, std::string_view destination, int port, std::string_view packet, int times,
                                               std::chrono::milliseconds deadline);

// The computer's DNS host name (the physical one, without a domain).
std::expected<std::string, std::string> physicalHostName();

}  // namespace tarnwick::platform::network
