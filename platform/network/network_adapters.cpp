/*
 * Lists the system's network adapters, sends UDP datagrams from a chosen local address and reads
 * the short host name. listAdapters folds the system's entries, which repeat a name for each
 * address, into one Adapter per name, taking the wired flag from sysfs and the prefix length from
 * the netmask. Failures come back as text, with errno's wording where a system call set it.
 */
#include "platform/network/network_adapters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::platform::network {
namespace {

int prefixOf(const sockaddr* mask) {
  if (mask == nullptr || mask->sa_family != AF_INET) return 0;
  uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  int n = 0;
  while (m & 0x80000000u) {
    ++n;
    m <<= 1;
  }
  return n;
}

// Wi-Fi adapters can report type 1 as well, so the type alone is not enough and their sysfs
// entries rule them out. An unreadable type file counts as not wired.
bool isWiredEthernet(const std::string& name) {
  std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
  std::ifstream type(sys / "type");
  int t = 0;
  if (!(type >> t) || t != 1) return false;  // ARPHRD_ETHER
  std::error_code ec;
  return !std::filesystem::exists(sys / "wireless", ec) && !std::filesystem::exists(sys / "phy80211", ec);
}

}  // namespace

std::expected<std::vector<Adapter>, std::string> listAdapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(std::string("list adapters: ") + std::strerror(errno));
  std::vector<Adapter> out;
  std::map<std::string, std::size_t> index;
  // Positions are kept instead of pointers because push_back may move the adapters. For the same
  // reason the returned reference holds only until the next new name, and the loop below fetches
  // it again for each entry.
  auto adapterFor = [&](const char* name) -> Adapter& {
    auto it = index.find(name);
    if (it != index.end()) return out[it->second];
    index[name] = out.size();
    out.push_back(Adapter{name, "", isWiredEthernet(name), false, {}});
    return out.back();
  };
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    Adapter& adapter = adapterFor(a->ifa_name);
    adapter.up = adapter.up || ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING));
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen == 6) {
        // Twelve hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
        char mac[18];
        std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3],
                      ll->sll_addr[4], ll->sll_addr[5]);
        adapter.mac = mac;
      }
    } else if (a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
      adapter.ipv4.push_back(Ipv4Address{text, prefixOf(a->ifa_netmask)});
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::expected<void, std::string> sendBroadcast(std::string_view source, std::string_view destination, int port, std::string_view packet, int times,
                                               std::chrono::milliseconds deadline) {
  auto fail = [](std::string what) { return std::unexpected(what + ": " + std::strerror(errno)); };
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("wake socket");
  // Closes the socket on every return below. The error text is built before this destructor runs,
  // so close cannot change the errno being reported.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int on = 1;
  // Has to come before connect, which Linux refuses for a broadcast address while this option is
  // off.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) return fail("allow broadcast");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr) != 1) return std::unexpected(std::string("invalid source address"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) return fail("bind wake socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, std::string(destination).c_str(), &to.sin_addr) != 1) return std::unexpected(std::string("invalid destination address"));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return fail("connect wake socket");
  // One end time covers all the sends: with three sends and a 2 s deadline, a first send that
  // waits 1.5 s leaves 0.5 s for the other two.
  auto end = std::chrono::steady_clock::now() + deadline;
  for (int i = 0; i < times; ++i) {
    pollfd p{fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::unexpected(std::string("wake packet write timed out"));
    ssize_t n = ::send(fd, packet.data(), packet.size(), 0);
    if (n < 0) return fail("write wake packet");
    if (static_cast<std::size_t>(n) != packet.size()) return std::unexpected(std::string("incomplete wake packet"));
  }
  return {};
}

std::expected<std::string, std::string> physicalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::unexpected(std::string("host name unavailable: ") + std::strerror(errno));
  std::string text(name);
  // "pc7.lan" becomes "pc7"; a name that starts with a dot becomes empty and is refused below.
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  if (text.empty()) return std::unexpected(std::string("host name unavailable"));
  return text;
}

}  // namespace tarnwick::platform::network
