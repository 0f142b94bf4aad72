/*
 * Tests how a Host wakes other computers on its local network, from judging subnets and building
 * the packet to the whole exchange with the service. The first tests pass adapters, times and
 * commands straight to the planning functions. ProcessWakeTest then runs processWake, which claims
 * an offered wake over HTTP, reads the access policy, sends and posts a result. Its adapters,
 * sends and clock are replaced, so no datagram leaves the machine and slow sends cost no real
 * time, while the claim and the report do travel to the web-service fixture.
 */
#include "host/wake_relay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/access_policy.h"
#include "host/data_dir.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

const std::string kId = "0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b";

// Expiries are milliseconds since the epoch, so tests derive them from the same clock that
// processWake is given.
std::int64_t millisOf(base::Clock& clock) { return duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(); }

platform::network::Adapter ethernet(std::string mac, std::vector<platform::network::Ipv4Address> addresses, std::string name = "eth0") {
  return platform::network::Adapter{std::move(name), std::move(mac), true, true, std::move(addresses)};
}

wakePacketCommand broadcastCommand(std::int64_t expiresAt, std::vector<std::string> macs) {
  wakePacketCommand c;
  c.ID = kId;
  c.Mode = "local-broadcast";
  c.ExpiresAt = expiresAt;
  c.MACs = std::move(macs);
  return c;
}

TEST(WakeSubnet, AcceptsOnlyPrivateLocalNetworks) {
  struct Case {
    const char* address;
    int prefix;
    bool ok;
  } cases[] = {{"192.168.1.20", 24, true}, {"10.1.2.3", 8, true},   {"172.16.5.5", 30, true}, {"192.168.1.20", 7, false},
               {"192.168.1.20", 31, false}, {"192.168.1.0", 24, false}, {"192.168.1.255", 24, false}, {"8.8.8.8", 24, false},
               {"172.32.0.1", 16, false},   {"not-an-ip", 24, false}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(wakeSubnet(c.address, c.prefix)), c.ok) << c.address << "/" << c.prefix;
  EXPECT_EQ(wakeSubnet("192.168.1.20", 24)->broadcast, "192.168.1.255");
  // A /12 keeps the upper four bits of the second byte: 20 is 0001 0100, and with the lower four
  // bits set it becomes 0001 1111, which is 31.
  EXPECT_EQ(wakeSubnet("10.20.30.40", 12)->broadcast, "10.31.255.255");
}

TEST(MagicPacket, IsSixFFsAndSixteenCopiesOfTheMac) {
  auto p = magicPacket("00-11-22-33-44-55");
  ASSERT_TRUE(p);
  // 6 bytes of FF and 16 copies of 6 bytes make 102; the last copy starts at 6 + 15 * 6 = 96.
  ASSERT_EQ(p->size(), 102u);
  EXPECT_EQ(p->substr(0, 6), std::string(6, '\xff'));
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(p->substr(96), std::string("\x00\x11\x22\x33\x44\x55", 6));
  EXPECT_TRUE(magicPacket("0011.2233.4455"));
  // In order: a multicast address (lowest bit of the first byte set), the all-zero address, one
  // with five bytes, and one that is not hexadecimal.
  for (const char* bad : {"01:00:5e:00:00:01", "00:00:00:00:00:00", "00:11:22:33:44", "zz:11:22:33:44:55"}) {
    EXPECT_EQ(testing::errorText(magicPacket(bad)), "invalid wake MAC address") << bad;
  }
}

TEST(WakeReport, ReportsEachWiredAdapterOnceWithItsFirstUsableAddressUpToSixteen) {
  std::vector<platform::network::Adapter> adapters;
  adapters.push_back(ethernet("00:11:22:33:44:01", {{"8.8.8.8", 24}, {"192.168.1.5", 24}, {"10.0.0.5", 8}}, "Ether\x01net 1"));
  adapters.push_back(platform::network::Adapter{"wlan0", "00:11:22:33:44:02", false, true, {{"192.168.2.5", 24}}});
  adapters.push_back(ethernet("00:11:22:33:44:01", {{"192.168.3.5", 24}}));
  // Gives 17 different addresses, ending in 00 to 0f and then 10. With the first adapter that
  // makes 18 candidates once the wireless one and the repeated address are left out, so the limit
  // of 16 does cut the list.
  for (int i = 0; i < 17; ++i) adapters.push_back(ethernet("00:11:22:33:45:" + std::string(i < 16 ? "0" : "1") + "0123456789abcdef0"[i % 16], {{"10.9.0.5", 16}}));
  auto report = platformWakeReport(adapters);
  ASSERT_EQ(report.size(), 16u);
  EXPECT_EQ(report[0].Address, "192.168.1.5");
  EXPECT_EQ(report[0].Name, "Ethernet 1");
}

TEST(WakeBroadcast, ExpiryIsJudgedOnTheLocalClockWithin10Seconds) {
  base::FakeClock clock;
  std::vector<wakeAdapter> adapters{{"00:11:22:33:44:01", "192.168.1.5", 24, "eth0"}};
  auto now = millisOf(clock);
  // The accepted span is open at now and closed at 10 s: an expiry equal to the present has
  // already passed, 1 ms ahead is enough, and 10001 ms is too far.
  struct Case {
    std::int64_t offset;
    bool ok;
  } cases[] = {{10000, true}, {10001, false}, {0, false}, {-1, false}, {1, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(planWakeBroadcast(adapters, now, broadcastCommand(now + c.offset, {"00:aa:bb:cc:dd:ee"}))), c.ok) << c.offset;
  }
}

TEST(WakeBroadcast, PlansEachTargetFromEachAdapterExceptItself) {
  std::vector<wakeAdapter> adapters{{"00:11:22:33:44:01", "192.168.1.5", 24, "a"}, {"00:11:22:33:44:02", "10.0.0.5", 8, "b"}};
  // Two adapters times three targets, less the first adapter's own address, gives five datagrams.
  // The second adapter does send to the first one's address. The two spellings of the same target
  // are both planned, each reported as it was written.
  auto plan = planWakeBroadcast(adapters, 0, broadcastCommand(5000, {"00:11:22:33:44:01", "00:AA:bb:cc:dd:ee", "00:aa:bb:cc:dd:ee"}));
  ASSERT_TRUE(plan);
  std::vector<std::string> seen;
  for (const auto& d : *plan) seen.push_back(d.Result.SourceAddress + ">" + d.Result.MAC + "@" + d.Broadcast);
  EXPECT_EQ(seen, (std::vector<std::string>{"192.168.1.5>00:AA:bb:cc:dd:ee@192.168.1.255", "192.168.1.5>00:aa:bb:cc:dd:ee@192.168.1.255",
                                            "10.0.0.5>00:11:22:33:44:01@10.255.255.255", "10.0.0.5>00:AA:bb:cc:dd:ee@10.255.255.255",
                                            "10.0.0.5>00:aa:bb:cc:dd:ee@10.255.255.255"}));
  // The same spelling twice refuses the whole command instead of dropping one entry.
  EXPECT_EQ(testing::errorText(planWakeBroadcast(adapters, 0, broadcastCommand(5000, {"00:aa:bb:cc:dd:ee", "00:aa:bb:cc:dd:ee"}))),
            "invalid or duplicate wake MAC");
  EXPECT_EQ(testing::errorText(planWakeBroadcast({}, 0, broadcastCommand(5000, {"00:aa:bb:cc:dd:ee"}))), "no eligible local Ethernet adapters");
}

TEST(WakeSingleTarget, ChecksTheHelperAdapterAndTheSubnet) {
  std::vector<wakeAdapter> adapters{{"00:11:22:33:44:01", "192.168.1.5", 24, "a"}};
  wakePacketCommand c;
  c.ID = kId;
  c.MAC = "00:aa:bb:cc:dd:ee";
  c.SourceAddress = "192.168.1.5";
  c.TargetAddress = "192.168.1.9";
  c.Prefix = 24;
  c.ExpiresAt = 5000;
  auto ok = validateWakeCommand(adapters, 0, c);
  ASSERT_TRUE(ok);
  // The first part of the result is the broadcast address worked out from the source address and
  // prefix.
  EXPECT_EQ(ok->first, "192.168.1.255");
  auto other = c;
  other.TargetAddress = "192.168.2.9";
  EXPECT_EQ(testing::errorText(validateWakeCommand(adapters, 0, other)), "wake target is not on the local network");
  // The target is now the helper's own adapter, which is refused with the same words as an adapter
  // that no longer matches.
  other = c;
  other.MAC = "00:11:22:33:44:01";
  EXPECT_EQ(testing::errorText(validateWakeCommand(adapters, 0, other)), "wake helper adapter changed");
  // A present equal to the expiry counts as expired, as it does for broadcasts.
  EXPECT_EQ(testing::errorText(validateWakeCommand(adapters, 5000, c)), "expired wake request");
}

TEST(WakeCommand, AnExpiryThatNoIntegerHoldsIsAMalformedCommand) {
  // A fraction is cut off, but a number beyond the 64-bit range (about 9.2e18) is refused, since
  // converting it to an integer has no defined result in C++. A text or null is refused with the
  // same message.
  auto decoded = [](const char* expires) { return decodeWakePacketCommand(base::parseStrict(std::string(R"({"id":"w","expiresAt":)") + expires + "}").value()); };
  EXPECT_EQ(decoded("1760000000000")->ExpiresAt, 1760000000000);
  EXPECT_EQ(decoded("1760000000000.7")->ExpiresAt, 1760000000000);
  for (const char* bad : {"1e300", "-1e300", "\"soon\"", "null"}) EXPECT_EQ(testing::errorText(decoded(bad)), "invalid wake command") << bad;
}

// Each test gets its own root, service and clock. The net functions capture the fixture and write
// to its members, so a test reads sends_ and budgets_ after wake() returns.
class ProcessWakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempSystem does not create the settings folder, so it is made before the policy is written.
    // An explicit unpaused policy is needed, because one that cannot be read counts as paused and
    // nothing would be sent.
    ASSERT_TRUE(protectDirectory(dataDir()));
    ASSERT_TRUE(writeAccessPolicy(dataFile("access.json"), false));
    client_.caFile = service_.caFile().string();
    net_.adapters = [] { return std::vector<platform::network::Adapter>{ethernet("00:11:22:33:44:01", {{"192.168.1.5", 24}})}; };
    // Reports success for each datagram and records its route, port and size. Moving the clock
    // forward here is what makes a send appear slow to processWake.
    net_.send = [this](const std::string& source, const std::string& broadcast, int port, const std::string& packet, std::chrono::nanoseconds budget) -> Result<> {
      sends_.push_back(source + ">" + broadcast + ":" + std::to_string(port) + "#" + std::to_string(packet.size()));
      budgets_.push_back(budget);
      clock_.advance(sendTakes_);
      return {};
    };
    auto expires = millisOf(clock_) + 5000;
    service_.reply("POST", "/api/hosts/wake/" + kId + "/claim",
                   webservice::Reply::json(200, R"({"id":")" + kId + R"(","mode":"local-broadcast","macs":["00:aa:bb:cc:dd:ee"],"expiresAt":)" +
                                                    std::to_string(expires) + "}"));
    service_.reply("POST", "/api/hosts/wake/" + kId + "/result", webservice::Reply::json(200, "{}"));
  }
  config enrolled() { return config{service_.origin(), "twh_a", "dev", "Site", "PC", "", ""}; }
  // The paused argument is the state known when the offer arrives; the policy file, read again
  // before sending, is a separate input that tests change on its own.
  void wake(bool paused) { processWake({}, base::Json{{"id", kId}}, paused, enrolled(), client_, net_, clock_); }

  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
  HttpClient client_;
  // The expiry is fixed when this is called, so a test that has moved the clock must call it again
  // before the next wake.
  void claimReplies(const std::string& members, std::int64_t lifetimeMs) {
    service_.reply("POST", "/api/hosts/wake/" + kId + "/claim",
                   webservice::Reply::json(200, R"({"id":")" + kId + R"(",)" + members + R"(,"expiresAt":)" +
                                                    std::to_string(millisOf(clock_) + lifetimeMs) + "}"));
  }
  static constexpr const char* kSingleTarget = R"("mac":"00:aa:bb:cc:dd:ee","targetAddress":"192.168.1.9","sourceAddress":"192.168.1.5","prefix":24)";

  WakeNet net_;
  std::vector<std::string> sends_;
  std::vector<std::chrono::nanoseconds> budgets_;
  std::chrono::nanoseconds sendTakes_{0};  // how far each send moves the clock
};

TEST_F(ProcessWakeTest, ClaimsSendsAndReportsEachDatagram) {
  wake(false);
  EXPECT_EQ(sends_, (std::vector<std::string>{"192.168.1.5>192.168.1.255:9#102"}));
  auto results = service_.requestsTo("/api/hosts/wake/" + kId + "/result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].body, R"({"sent":true,"results":[{"sourceAddress":"192.168.1.5","prefix":24,"mac":"00:aa:bb:cc:dd:ee","sent":true}]})");
  EXPECT_EQ(service_.requestsTo("/api/hosts/wake/" + kId + "/claim")[0].body, "{}");
}

TEST_F(ProcessWakeTest, NothingIsClaimedWhilePausedAndAPauseAfterTheClaimSendsNothing) {
  // The argument alone stops the wake before any request. In the second half it says "not paused"
  // while the file says "paused", so the claim is made, nothing is sent, and the service is told
  // so.
  wake(true);
  EXPECT_TRUE(service_.requests().empty());
  ASSERT_TRUE(writeAccessPolicy(dataFile("access.json"), true));
  wake(false);
  EXPECT_TRUE(sends_.empty());
  auto results = service_.requestsTo("/api/hosts/wake/" + kId + "/result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].body, R"({"sent":false})");
}

TEST_F(ProcessWakeTest, AnUnreadablePolicyCountsAsPausedAtTheSend) {
  // Broadcast and single-target commands are both tried, as each must check the policy before it
  // sends. The file is cut off in the middle of its JSON although it begins with "paused" as
  // false.
  for (const char* members : {R"("mode":"local-broadcast","macs":["00:aa:bb:cc:dd:ee"])", kSingleTarget}) {
    service_.clearRequests();
    claimReplies(members, 5000);
    system_.writeFile(system_.settings() / "access.json", "{\"paused\":false,");
    wake(false);
    EXPECT_TRUE(sends_.empty()) << members;
    auto results = service_.requestsTo("/api/hosts/wake/" + kId + "/result");
    ASSERT_EQ(results.size(), 1u) << members;
    EXPECT_EQ(results[0].body, R"({"sent":false})");
  }
}

TEST_F(ProcessWakeTest, ClaimAndSendsShareOneFiveSecondDeadline) {
  // Slow sends: the fourth would start 6 s after the claim, within the command's 10 s life.
  sendTakes_ = std::chrono::seconds(2);
  claimReplies(R"("mode":"local-broadcast","macs":["00:aa:bb:cc:dd:01","00:aa:bb:cc:dd:02","00:aa:bb:cc:dd:03","00:aa:bb:cc:dd:04"])", 10000);
  wake(false);
  EXPECT_EQ(sends_.size(), 3u);
  // Each send is given what is left of the 5 s: 5, then 5 - 2 = 3, then 3 - 2 = 1. The third takes
  // 2 s as well and passes the deadline, so the fourth is never started.
  EXPECT_EQ(budgets_, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5), std::chrono::seconds(3), std::chrono::seconds(1)}));
  auto results = service_.requestsTo("/api/hosts/wake/" + kId + "/result");
  ASSERT_EQ(results.size(), 1u);  // the broadcast report has its own 3 s
  auto report = base::Json::parse(results[0].body);
  EXPECT_EQ(report["sent"], true);
  // The target that was not tried is still listed, as not sent, and the report as a whole counts
  // as sent because others went out.
  ASSERT_EQ(report["results"].size(), 4u);
  EXPECT_EQ(report["results"][3]["sent"], false);

  // A single-target send that uses up the deadline leaves no time for its report.
  service_.clearRequests();
  sends_.clear();
  sendTakes_ = std::chrono::seconds(5);
  claimReplies(kSingleTarget, 10000);
  wake(false);
  EXPECT_EQ(sends_.size(), 1u);
  EXPECT_TRUE(service_.requestsTo("/api/hosts/wake/" + kId + "/result").empty());
}

TEST_F(ProcessWakeTest, ASingleTargetClaimWithAPrefixThatIsNotAWholeNumberInRangeIsRefused) {
  // Makes one claim with the prefix inserted as raw JSON, so that forms an integer variable could
  // not hold reach the decoder unchanged.
  auto claim = [this](const std::string& prefix) {
    service_.clearRequests();
    sends_.clear();
    service_.reply("POST", "/api/hosts/wake/" + kId + "/claim",
                   webservice::Reply::json(200, R"({"id":")" + kId + R"(","mac":"00:aa:bb:cc:dd:ee","targetAddress":"192.168.1.9",)" +
                                                    R"("sourceAddress":"192.168.1.5","prefix":)" + prefix + R"(,"expiresAt":)" +
                                                    std::to_string(millisOf(clock_) + 5000) + "}"));
    wake(false);
  };
  claim("24");
  EXPECT_EQ(sends_, (std::vector<std::string>{"192.168.1.5>192.168.1.255:9#102"}));
  EXPECT_EQ(service_.requestsTo("/api/hosts/wake/" + kId + "/result").size(), 1u);
  // Each of these would have become 24 had it been cut to an integer.
  for (const char* prefix : {"24.0", "24.9", "4294967320", "18446744073709551640"}) {
    // 4294967320 is 2^32 + 24 and 18446744073709551640 is 2^64 + 24, so keeping only the low 32 or
    // 64 bits would give 24. A refused claim gets no report, unlike one stopped by a pause.
    claim(prefix);
    EXPECT_TRUE(sends_.empty()) << prefix;
    EXPECT_TRUE(service_.requestsTo("/api/hosts/wake/" + kId + "/result").empty()) << prefix;
  }
}

TEST_F(ProcessWakeTest, AMismatchedClaimEndsWithoutAReport) {
  service_.reply("POST", "/api/hosts/wake/" + kId + "/claim", webservice::Reply::json(200, R"({"id":"other"})"));
  wake(false);
  EXPECT_TRUE(sends_.empty());
  EXPECT_TRUE(service_.requestsTo("/api/hosts/wake/" + kId + "/result").empty());
  // Putting "../" in place of the first three characters keeps the id at 36 characters, so its
  // length alone cannot be why it is refused. Such an id would otherwise become part of the
  // request path.
  processWake({}, base::Json{{"id", "../" + kId.substr(3)}}, false, enrolled(), client_, net_, clock_);
  // An offer whose id is not a text is dropped like a malformed one.
  for (const char* offer : {R"({"id":null})", R"({"id":5})", R"({"id":["x"]})"}) {
    processWake({}, base::Json::parse(offer), false, enrolled(), client_, net_, clock_);
  }
  // The one request is the claim of the first wake; none of the malformed offers reached the
  // service.
  EXPECT_EQ(service_.requests().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::host
