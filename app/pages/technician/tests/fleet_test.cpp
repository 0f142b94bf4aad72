/*
 * Checks how the computer list decides what to show and allow. Presence turns a record and the age
 * of the last service reply into online, offline or checking, using hand-moved clocks so that
 * limits are tested to the millisecond. Filtering and sorting take that status as an input, and so
 * do the menu and connect rules, which also weigh the user's rights. Records are written as JSON
 * text, in the form the service would send them.
 */
#include <gtest/gtest.h>

#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_presence.h"

namespace tarnwick::app {
namespace {

using Json = base::Json;

// Two separate clocks with very different values, so a result shows which one was read: now
// measures elapsed time, and wall stands in when the service sends no usable time.
struct Clock {
  std::int64_t now = 1'000;
  std::int64_t wall = 5'000'000;
};

// The presence object reads c by reference each time it is asked, so a test can move time simply
// by changing c.now. The Clock must outlive it.
TarnwickPresence presenceOn(Clock& c) {
  return TarnwickPresence([&c] { return c.now; }, [&c] { return c.wall; });
}

Json fleetRecord(const char* text) { return Json::parse(text); }

// The first four rows are offline despite an onlineUntil far ahead: paused, revoked, a missing
// revoked field and "online": false each win over it. Without onlineUntil, lastSeen counts for
// 75'000 ms: at 174'999 the gap is 74'999 and the computer is online, at 175'000 it is offline. A
// reply 15'000 ms old is no longer relied on and gives checking.
TEST(PresenceTest, StatusOnTheServiceClock) {
  struct Case {
    const char* record;
    std::int64_t serverTime;
    std::int64_t age;  // ms since the reply arrived
    TarnwickStatus expected;
  } cases[] = {
      {R"({"paused":true,"revoked":0,"onlineUntil":9999999})", 100'000, 0, TarnwickStatus::offline},
      {R"({"revoked":1,"onlineUntil":9999999})", 100'000, 0, TarnwickStatus::offline},
      {R"({"onlineUntil":9999999})", 100'000, 0, TarnwickStatus::offline},  // no revoked
      {R"({"revoked":0,"online":false,"onlineUntil":9999999})", 100'000, 0, TarnwickStatus::offline},
      {R"({"revoked":0,"onlineUntil":200000})", 100'000, 0, TarnwickStatus::online},
      {R"({"revoked":0,"lastSeen":100000})", 174'999, 0, TarnwickStatus::online},
      {R"({"revoked":0,"lastSeen":100000})", 175'000, 0, TarnwickStatus::offline},
      {R"({"revoked":0})", 100'000, 0, TarnwickStatus::offline},  // never reported online
      {R"({"revoked":0,"onlineUntil":200000})", 100'000, 14'999, TarnwickStatus::online},
      {R"({"revoked":0,"onlineUntil":200000})", 100'000, 15'000, TarnwickStatus::checking},
      {R"({"revoked":0,"onlineUntil":102000})", 100'000, 2'000, TarnwickStatus::checking},  // horizon passed since
  };
  for (const auto& c : cases) {
    Clock clock;
    auto presence = presenceOn(clock);
    Json reply = Json::object();
    reply["serverTime"] = c.serverTime;
    presence.received(reply);
    // Moved only after received(), because the age of a reply counts from its arrival. In the last
    // row the service time reaches 100'000 + 2'000 = 102'000, exactly onlineUntil, and the status
    // becomes checking, not offline.
    clock.now += c.age;
    EXPECT_EQ(presence.status(fleetRecord(c.record)), c.expected) << c.record << " at " << c.serverTime << " +" << c.age;
  }
}

TEST(PresenceTest, BeforeAnyReplyEverythingActiveIsCheckingAndAMissingServerTimeUsesTheWallClock) {
  Clock clock;
  auto presence = presenceOn(clock);
  // onlineUntil is long past, but with no reply there is no service time to compare it with, so
  // the answer is checking, not offline.
  EXPECT_EQ(presence.status(fleetRecord(R"({"revoked":0,"onlineUntil":1})")), TarnwickStatus::checking);
  presence.received(Json::object());
  EXPECT_EQ(presence.serverTime, clock.wall);
  clock.now += 250;
  // Service time is the time of the reply plus what now has advanced since: 5'000'000 + 250.
  EXPECT_EQ(presence.serverNow(), clock.wall + 250);
  presence.forget();
  EXPECT_EQ(presence.status(fleetRecord(R"({"revoked":0,"onlineUntil":9999999999})")), TarnwickStatus::checking);
  // A time no date holds is no server time: the wall clock stands in for it.
  for (const char* far : {R"({"serverTime":1e300})", R"({"serverTime":9223372036854775807})", R"({"serverTime":-8640000000000001})"}) {
    presence.received(fleetRecord(far));
    EXPECT_EQ(presence.serverTime, clock.wall) << far;
    // Equal to the wall clock although now moved 250 ms earlier, because each received() starts
    // the elapsed time again.
    EXPECT_EQ(presence.serverNow(), clock.wall) << far;
  }
  // The fraction is cut off, not rounded up.
  presence.received(fleetRecord(R"({"serverTime":1700000000000.9})"));
  EXPECT_EQ(presence.serverTime, 1700000000000);
}

// A blank siteName counts as missing, so pcName is used, and a fixed text when both are absent. An
// id must be text made of digits: 5 and 17 digits are refused, 6 is accepted. Since the id is
// placed in front of "/r@" in the peer string, a "/" or "&" inside it would change what that
// string means.
TEST(FleetTest, NamesHandedToTheCoreAndPeerIdsChecked) {
  EXPECT_EQ(tarnwickComputerName(fleetRecord(R"({"siteName":"  Lab  ","pcName":"PC-1"})")), "Lab");
  EXPECT_EQ(tarnwickComputerName(fleetRecord(R"({"siteName":" ","pcName":"PC-7"})")), "PC-7");
  EXPECT_EQ(tarnwickComputerName(fleetRecord(R"({})")), "Remote computer");
  EXPECT_EQ(recordPeerId(fleetRecord(R"({"corvexaId":"123456"})")), "123456");
  for (const char* bad : {R"({"corvexaId":"12345"})", R"({"corvexaId":"12345678901234567"})", R"({"corvexaId":"123456/r@x"})",
                          R"({"corvexaId":"1234567&relay"})", R"({"corvexaId":123456789})", R"({})"})
    EXPECT_FALSE(recordPeerId(fleetRecord(bad))) << bad;
  EXPECT_EQ(managedPeerString("123456789", "service.example"), "123456789/r@service.example:21216");
}

// With the service time at 1'000'000, a is online until 2'000'000, while b and c carry no online
// time and are offline. Only c has no groups, and its lower-case site name tests sorting that
// ignores case.
struct FleetFixture : ::testing::Test {
  FleetFixture() {
    Json reply = Json::object();
    reply["serverTime"] = 1'000'000;
    presence.received(reply);
    devices = {
        fleetRecord(R"({"id":"a","siteName":"Reception","pcName":"PC-1","groupName":"Front","groups":[{"id":"g1"}],"revoked":0,"onlineUntil":2000000,"enrolledAt":10})"),
        fleetRecord(R"({"id":"b","siteName":"Bench","pcName":"PC-2","groupName":"Lab North","groups":[{"id":"g2"}],"revoked":0,"enrolledAt":30})"),
        fleetRecord(R"({"id":"c","siteName":"archive","pcName":"PC-3","revoked":0,"lastConnectedAt":20})"),
    };
  }
  std::vector<std::string> ids(const std::vector<const Json*>& rows) {
    std::vector<std::string> out;
    for (const auto* r : rows) out.push_back(jsonText(*r, "id"));
    return out;
  }
  // Declared before presence, which keeps a reference to it.
  Clock clock;
  TarnwickPresence presence = presenceOn(clock);
  std::vector<Json> devices;
};

TEST_F(FleetFixture, SearchGroupsAndOnlineOnly) {
  TarnwickFleetFilter filter;
  filter.knownGroups = {"g1", "g2"};
  EXPECT_EQ(ids(filterComputers(devices, filter, presence)), (std::vector<std::string>{"a", "b", "c"}));
  // Spaces around the text are ignored. "lab" occurs in no site or PC name, only in b's group name
  // "Lab North".
  filter.search = "  LAB ";  // the group name matches, in any case
  EXPECT_EQ(ids(filterComputers(devices, filter, presence)), (std::vector<std::string>{"b"}));
  filter.search = "zzz";
  EXPECT_TRUE(filterComputers(devices, filter, presence).empty());
  filter.search.clear();
  filter.hiddenGroups = {"g2"};  // a record without groups goes as soon as any group is hidden
  EXPECT_EQ(ids(filterComputers(devices, filter, presence)), (std::vector<std::string>{"a"}));
  filter.hiddenGroups = {"g1", "g2"};
  EXPECT_TRUE(filterComputers(devices, filter, presence).empty());
  filter.hiddenGroups.clear();
  filter.onlineOnly = true;
  EXPECT_EQ(ids(filterComputers(devices, filter, presence)), (std::vector<std::string>{"a"}));
  clock.now += 20'000;  // checking now, but the last reply said online: still listed
  EXPECT_EQ(presence.status(devices[0]), TarnwickStatus::checking);
  EXPECT_EQ(ids(filterComputers(devices, filter, presence)), (std::vector<std::string>{"a"}));
}

TEST_F(FleetFixture, SortByActivityByColumnAndReversed) {
  // Sorting moves these pointers, not the records, so devices must not be resized while rows is in
  // use.
  std::vector<const Json*> rows = {&devices[0], &devices[1], &devices[2]};
  auto status = [this](const Json& r) { return presence.status(r); };
  // With no column chosen, the latest activity comes first: b enrolled at 30, c connected at 20, a
  // enrolled at 10. Being online does not lift a to the top.
  sortComputers(rows, TarnwickSortKey::none, false, status);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "c", "a"}));
  sortComputers(rows, TarnwickSortKey::siteName, false, status);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"c", "b", "a"}));  // lower-cased: archive, bench, reception
  sortComputers(rows, TarnwickSortKey::siteName, true, status);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a", "b", "c"}));
  // The rows arrive as a, b, c, so c before b comes from the site name and not from the order they
  // already had.
  sortComputers(rows, TarnwickSortKey::status, false, status);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"c", "b", "a"}));  // "Offline" x2 (ties by site name), then "Online"
  
}

TEST(FleetGatesTest, MenuEntriesAndConnect) {
  Json me = fleetRecord(R"({"role":"technician","userLevel":"technician","remoteEnabled":true,
                       "capabilities":{"deleteComputer":true,"renameComputer":true,"manageModules":"yes"}})");
  // Holds only a pointer, so the user record must outlive it.
  TarnwickUserGates user{&me};
  // The record itself does not say whether the computer is online. Status is passed separately,
  // which is why this same record serves for the online checks further down.
  Json offlineWindows = fleetRecord(R"({"id":"x","corvexaId":"123456","platform":"windows","revoked":0,"fileTransferAvailable":true})");
  auto entries = rowMenuEntries(offlineWindows, user, TarnwickStatus::offline, false);
  std::vector<std::string> kinds;
  for (const auto& e : entries) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"wan-ip", "wake", "files", "rename", "delete"}));  // "yes" grants nothing
  // An entry may be listed yet disabled: the user has the deleteComputer capability, but the
  // technician role is not enough, and files stays in the menu while the computer is offline.
  EXPECT_FALSE(entries.back().enabled);  // delete needs the admin role
  EXPECT_FALSE(entries[2].enabled);      // offline: no transfer

  Json linux = offlineWindows;
  linux["platform"] = "linux";
  EXPECT_FALSE(canWake(linux, user, TarnwickStatus::offline, false));
  Json paused = offlineWindows;
  paused["paused"] = true;
  EXPECT_FALSE(canWake(paused, user, TarnwickStatus::offline, false));
  EXPECT_FALSE(canWake(offlineWindows, user, TarnwickStatus::offline, true));  // this computer

  // For an end user the files entry is left out altogether, even with the computer online and file
  // transfer available.
  Json endUser = fleetRecord(R"({"userLevel":"end_user","remoteEnabled":true})");
  for (const auto& e : rowMenuEntries(offlineWindows, TarnwickUserGates{&endUser}, TarnwickStatus::online, false))
    EXPECT_NE(e.kind, "files");

  // This call is the baseline that passes. Each check after it changes one condition, so its
  // refusal has a single cause.
  EXPECT_TRUE(canConnect(offlineWindows, user, TarnwickStatus::online, false, false));
  EXPECT_FALSE(canConnect(offlineWindows, user, TarnwickStatus::online, false, true));   // busy
  EXPECT_FALSE(canConnect(offlineWindows, user, TarnwickStatus::checking, false, false));
  Json updating = offlineWindows;
  // The presence of hostUpdate is what blocks connecting; even an empty object is enough.
  updating["hostUpdate"] = Json::object();
  EXPECT_FALSE(canConnect(updating, user, TarnwickStatus::online, false, false));
  Json badPeer = offlineWindows;
  badPeer["corvexaId"] = "12345";
  EXPECT_FALSE(canConnect(badPeer, user, TarnwickStatus::online, false, false));
  Json remoteOff = offlineWindows;
  remoteOff["remoteEnabled"] = false;
  EXPECT_FALSE(canConnect(remoteOff, user, TarnwickStatus::online, false, false));
  // Here remote access is off in the user's record instead of the computer's, and either one is
  // enough to refuse.
  Json paused2 = fleetRecord(R"({"remoteEnabled":false})");
  EXPECT_FALSE(canConnect(offlineWindows, TarnwickUserGates{&paused2}, TarnwickStatus::online, false, false));
  // Capabilities sent as a list instead of an object must grant nothing, and must not throw.
  Json noCaps = fleetRecord(R"({"capabilities":[true]})");
  EXPECT_FALSE(TarnwickUserGates{&noCaps}.can("renameComputer"));
}

}  // namespace
}  // namespace tarnwick::app
