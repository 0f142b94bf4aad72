/*
 * Checks the adapter listing and the broadcast send. The delivery test forks a child that enters
 * its own network namespace, gives loopback a subnet and receives its own broadcasts. The child
 * reports by exit status: 0 for success, kSkipped when the namespace cannot be set up, and another
 * value for the step that failed.
 */
#include "platform/network/network_adapters.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform::network {
namespace {

constexpr int kSkipped = 77;

// Runs in a network namespace of its own, so the broadcast never leaves this test.
int sendAndReceiveInPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return kSkipped;
  if (std::system("ip link set lo up && ip addr add 192.168.77.5/24 brd + dev lo") != 0) return kSkipped;
  int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  ::setsockopt(receiver, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  // Without a receive timeout a lost datagram would block recv for good, and the parent with it in
  // waitpid.
  timeval timeout{5, 0};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  if (::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) return 2;
  std::string packet(6, '\xff');
  // The length is given because the literal starts with a NUL. The packet comes to 6 + 16 * 6 =
  // 102 bytes, the size checked on receipt.
  for (int i = 0; i < 16; ++i) packet += std::string("\x00\x11\x22\x33\x44\x55", 6);
  if (!sendBroadcast("192.168.77.5", "192.168.77.255", 9, packet, 3, std::chrono::seconds(2))) return 3;
  for (int i = 0; i < 3; ++i) {
    char buf[256];
    ssize_t n = ::recv(receiver, buf, sizeof(buf), 0);
    if (n != 102 || std::string(buf, 102) != packet) return 4;
  }
  return 0;
}

TEST(SendBroadcast, DeliversTheDatagramThreeTimesOnThePrivateSubnet) {
  pid_t child = ::fork();
  // The namespace change stays in the child, and _exit ends it without running the test runner's
  // exit handlers a second time.
  if (child == 0) ::_exit(sendAndReceiveInPrivateNetwork());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SendBroadcast, RefusesAddressesThatAreNotIpv4) {
  EXPECT_FALSE(sendBroadcast("not-an-address", "192.168.77.255", 9, "x", 1, std::chrono::seconds(1)));
}

TEST(ListAdapters, ReportsLoopbackWithoutMarkingItEthernet) {
  auto adapters = listAdapters();
  ASSERT_TRUE(adapters);
  for (const auto& a : *adapters) {
    if (a.name == "lo") {
      EXPECT_FALSE(a.ethernet);
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform::network
