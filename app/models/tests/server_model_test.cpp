// The incoming-connection model against the stand-in core's simulated clients.
#include <gtest/gtest.h>

#include <chrono>

#include "app/shell/shell_context.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/tests/cm_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::CmSession;
using nlohmann::json;

// A record that reads successfully as it stands. The tests change one key at a time, so a refusal
// can be put down to that key.
base::Json fullRecord() {
  return base::Json::parse(R"({"id":7,"authorized":false,"is_file_transfer":false,"is_view_camera":false,
    "is_terminal":false,"port_forward":"","name":"Ann","avatar":"","peer_id":"111222333","keyboard":true,
    "clipboard":true,"audio":true,"file":true,"restart":true,"recording":false,"block_input":false,
    "privacy_mode":true,"disconnected":false,"from_switch":false,"in_voice_call":false,"incoming_voice_call":false})");
}

TEST(ClientRecordTest, OptionalKeysDefaultAndRequiredOnesRefuseTheRecord) {
  struct Case {
    const char* key;
    // An absent key and a JSON null are different inputs: no value erases the key, while nullptr
    // becomes a value holding null.
    std::optional<base::Json> value;  // none: the key is absent
    bool readable;
  };
  // Required keys are strict about their type: the text "true" is no boolean, 1.5 is no id and the
  // number 12 is no peer id. For an optional key null is as good as absent, but for a required one
  // such as "name" it refuses the record.
  const Case cases[] = {
      {"privacy_mode", std::nullopt, true}, {"is_terminal", std::nullopt, true}, {"avatar", std::nullopt, true},
      {"id", std::nullopt, false},          {"name", nullptr, false},            {"keyboard", "true", false},
      {"id", 1.5, false},                   {"peer_id", 12, false},              {"incoming_voice_call", std::nullopt, false},
      {"privacy_mode", nullptr, true},  // null reads as absent
  };
  for (const auto& c : cases) {
    auto record = fullRecord();
    if (c.value) record[c.key] = *c.value;
    else record.erase(c.key);
    auto client = Client::fromJson(record);
    EXPECT_EQ(client.has_value(), c.readable) << c.key << " " << (c.value ? c.value->dump() : "absent");
  }
  auto plain = fullRecord();
  plain.erase("privacy_mode");
  plain["unknown"] = 1;
  auto client = Client::fromJson(plain);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->privacyMode);
  EXPECT_EQ(client->toJson()["privacy_mode"], false);
  // The missing privacy_mode is written back as false and the unknown key is not kept, so the size
  // matches the full record again.
  EXPECT_EQ(client->toJson().size(), fullRecord().size());
}

TEST(ClientRecordTest, TheKindIsTheFirstFlagThatIsSet) {
  struct Case {
    bool file, camera, terminal;
    const char* forward;
    ClientType kind;
  };
  // Each row clears one more flag from the front while the later ones stay set, which proves the
  // precedence: file, camera, terminal, port forward. With none of them set the client is a remote
  // one.
  const Case cases[] = {{true, true, true, "80", ClientType::file},     {false, true, true, "80", ClientType::camera},
                        {false, false, true, "80", ClientType::terminal}, {false, false, false, "80", ClientType::portForward},
                        {false, false, false, "", ClientType::remote}};
  for (const auto& c : cases) {
    Client client;
    client.isFileTransfer = c.file;
    client.isViewCamera = c.camera;
    client.isTerminal = c.terminal;
    client.portForward = c.forward;
    EXPECT_EQ(client.type_(), c.kind);
  }
}

TEST(ServerModelTest, TheWindowHidesOnTheFirstEmptyRunAndClosesOnTheThirteenthAClientResetsTheCount) {
  CmSession s;
  // The run on the first turn of the loop is the first empty one.
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().emptyTickCount == 1 && !s.server().pollInFlight(); }));
  EXPECT_EQ(s.windowCalls("hide"), 1);
  // Advances one poll period and waits for both the count and the end of the poll. A period that
  // passes while a poll is still in flight would be skipped, and the count would fall behind the
  // loop.
  auto run = [&](int expectedCount) {
    s.w.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().emptyTickCount == expectedCount && !s.server().pollInFlight(); }))
        << expectedCount;
  };
  // Stops at 11, so that the client arriving next is seen by run 12, one run before the window
  // would close.
  for (int i = 2; i <= 11; ++i) run(i);
  // A client at run 12 starts the count again.
  s.connect({{"id", 1}, {"name", "Ann"}});
  ASSERT_TRUE(s.listed(1));
  // A run that finds a client sets the count to 0 instead of just not raising it.
  run(0);
  s.cm.disconnect(1, true);
  ASSERT_TRUE(s.listed(0));
  // Twelve further empty runs must not close the window. Had the earlier eleven still counted, it
  // would have closed long before.
  for (int i = 1; i <= 12; ++i) run(i);
  EXPECT_EQ(s.windowCalls("close"), 0);
  run(13);
  EXPECT_EQ(s.windowCalls("close"), 1);
}

TEST(ServerModelTest, OnePollRunsAtATimeAndNoneAfterTheModelCloses) {
  CmSession s;
  // The start-up run first.
  ASSERT_TRUE(s.w.pumpUntil([&] { return !s.w.callsOf("main_get_connect_status").empty() && !s.server().pollInFlight(); }));
  // The start-up poll has already asked once, so the later check is relative to this number.
  const size_t started = s.w.callsOf("main_get_connect_status").size();
  // The first callback is left unfinished on purpose, so that the second meets a poll in flight.
  auto first = s.server().timerCallback();
  auto second = s.server().timerCallback();
  EXPECT_TRUE(second.isReady());  // skipped while the first waits for the core
  ASSERT_TRUE(s.w.pumpUntil([&] { return first.isReady(); }));
  EXPECT_EQ(s.w.callsOf("main_get_connect_status").size(), started + 1);
  s.server().close();
  EXPECT_FALSE(s.server().polling());
  // Lets calls already handed to the core be recorded before the count is taken; otherwise a late
  // one would look like a poll after close.
  s.w.standin().flush();
  const size_t before = s.w.callsOf("main_get_connect_status").size();
  // Six poll periods, enough for a timer still running to show itself.
  for (int i = 0; i < 6; ++i) s.w.advance(std::chrono::milliseconds(500));
  s.w.standin().flush();
  EXPECT_EQ(s.w.callsOf("main_get_connect_status").size(), before);
}

TEST(ServerModelTest, AnAskingClientThatIsAuthorizedKeepsItsTabAndStartsTheMinimise) {
  CmSession s;
  // The start-up poll first: one that compares the counts while the clients below arrive finds
  // them apart and rebuilds the list (and its tabs) from the core's.
  ASSERT_TRUE(s.w.pumpUntil([&] { return !s.w.callsOf("cm_check_clients_length").empty() && !s.server().pollInFlight(); }));
  s.connect({{"id", 3}, {"name", "Ann"}, {"peer_id", "111"}});
  ASSERT_TRUE(s.listed(1));
  auto asking = s.server().clients[0];
  EXPECT_FALSE(asking->authorized);
  // No minimise is pending while the client is still asking, since the window has to stay up for
  // the answer.
  EXPECT_EQ(s.server().cmHiddenTimer, nullptr);
  // The second client arrives so that the later checks can tell "selected again" and "in its
  // place" from being the only entry.
  s.connect({{"id", 4}, {"name", "Bob"}, {"peer_id", "222"}});
  ASSERT_TRUE(s.listed(2));
  s.cm.authorize(3);
  // (A poll that finds the counts apart rebuilds the list with new entries: the id is compared.)
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().clientById(3) && s.server().clientById(3)->authorized; }));
  EXPECT_EQ(s.server().clients[0]->id, 3);  // in its place
  ASSERT_EQ(s.server().tabController().length(), 2);
  EXPECT_EQ(s.server().tabController().state().tabs[0].key, "3");
  EXPECT_EQ(s.server().tabController().state().selected, 0);  // selected again
  ASSERT_NE(s.server().cmHiddenTimer, nullptr);
  // Counted relative to this value, so that an earlier minimise doesn't matter.
  const int minimisedBefore = s.windowCalls("minimize");
  s.w.advance(std::chrono::seconds(3));
  EXPECT_EQ(s.windowCalls("minimize"), minimisedBefore + 1);
}

TEST(ServerModelTest, AReportWithoutPrivacyModeTurnsItOffAndAnAuthorizedOneOnlyTakesIt) {
  CmSession s;
  s.connect({{"id", 5}, {"privacy_mode", true}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  // Keeps the very entry that is listed now. The later checks then prove that the repeated report
  // updated it in place.
  auto client = s.server().clients[0];
  ASSERT_TRUE(client->privacyMode);
  auto record = fullRecord();
  record["id"] = 5;
  record["authorized"] = true;
  record["name"] = "Renamed";
  // With the key gone the record reads as privacy mode off, and that is a change the model has to
  // take over.
  record.erase("privacy_mode");
  // The client record is JSON text inside the event, hence the two dumps.
  base::Json event = {{"name", "add_connection"}, {"client", record.dump()}};
  s.w.standin().emitEvent("", event.dump().c_str());
  ASSERT_TRUE(s.w.pumpUntil([&] { return !client->privacyMode; }));
  EXPECT_EQ(client->name, "Peer");  // nothing else is taken from the repeated report
  EXPECT_EQ(s.server().clients.size(), 1u);
}

TEST(ServerModelTest, ANewConnectionOfAPeerReplacesItsDisconnectedEntry) {
  CmSession s;
  s.connect({{"id", 1}, {"peer_id", "111"}, {"authorized", true}});
  s.connect({{"id", 2}, {"peer_id", "222"}, {"authorized", true}});
  ASSERT_TRUE(s.listed(2));
  // With false the entry stays and is only marked disconnected; with true, as for client 2 further
  // down, it goes along with its tab.
  s.cm.disconnect(1, false);
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().clients[0]->disconnected; }));
  EXPECT_EQ(s.server().tabController().length(), 2);  // its card stays, offering Close
  s.connect({{"id", 9}, {"peer_id", "111"}, {"authorized", true}});
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().clientById(9) != nullptr; }));
  ASSERT_EQ(s.server().clients.size(), 2u);
  // The new connection doesn't take over the slot of the old entry. Client 1 is removed and 9 is
  // appended, so 2 moves to the front, and the tabs follow the same order.
  EXPECT_EQ(s.server().clients[0]->id, 2);
  EXPECT_EQ(s.server().clients[1]->id, 9);
  const auto& tabs = s.server().tabController().state().tabs;
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].key, "2");
  EXPECT_EQ(tabs[1].key, "9");
  s.cm.disconnect(2, true);
  ASSERT_TRUE(s.listed(1));
  EXPECT_EQ(s.server().tabController().length(), 1);
}

TEST(ServerModelTest, VoiceCallStateAndElevationFollowTheCore) {
  CmSession s;
  s.connect({{"id", 1}, {"authorized", true}});
  ASSERT_TRUE(s.listed(1));
  s.cm.voiceCall(1, true);
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().clients[0]->incomingVoiceCall; }));
  // The call is first incoming and then running; the two flags must not be set together, so the
  // first is cleared when the second comes on.
  s.cm.voiceCall(1, false);
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().clients[0]->inVoiceCall; }));
  EXPECT_FALSE(s.server().clients[0]->incomingVoiceCall);
  s.cm.showElevation(true);
  ASSERT_TRUE(s.w.pumpUntil([&] { return s.server().showElevation; }));
}

TEST(ServerModelTest, ThePasswordShowsADashUnderClickPermanentOrAStoppedService) {
  struct Case {
    const char* approve;
    const char* method;
    const char* stopped;
    bool dash;
  };
  // Each of the first three rows has one single reason for the dash: approval by click only, the
  // permanent password only, or the stopped service. Empty approve and method settings still show
  // a password, and "N" doesn't count as stopped.
  const Case cases[] = {{"click", "use-both-passwords", "", true},
                        {"password", "use-permanent-password", "", true},
                        {"password", "use-both-passwords", "Y", true},
                        {"password-click", "use-temporary-password", "", false},
                        {"", "", "N", false}};
  for (const auto& c : cases) {
    // A new session for each case, so that the options of one row can't reach the next.
    CmSession s;
    auto& options = s.w.shell().core();
    QCoro::waitFor(options.mainSetOption("approve-mode", c.approve));
    QCoro::waitFor(options.mainSetOption("verification-method", c.method));
    QCoro::waitFor(options.mainSetOption("stop-service", c.stopped));
    QCoro::waitFor(s.server().updatePasswordModel());
    EXPECT_EQ(s.server().serverPassword == "-", c.dash) << c.approve << " " << c.method << " " << c.stopped;
    if (!c.dash) {
      // No length is stored in these cases, so the password has the default six characters.
      EXPECT_EQ(s.server().serverPassword.size(), 6u);
    }
    // The approve mode is kept as stored, the empty one included.
    EXPECT_EQ(s.server().approveMode, c.approve);
  }
}

TEST(ServerModelTest, ALengthChangeRenewsTheOneTimePasswordOnceAndTheFirstReadDoesNot) {
  CmSession s;
  auto& options = s.w.shell().core();
  // The first read only sets the length that later reads are compared with. Renewing here would
  // change the password at each start of the window.
  QCoro::waitFor(options.mainSetOption("temporary-password-length", "6"));
  QCoro::waitFor(s.server().updatePasswordModel());
  s.w.standin().flush();
  EXPECT_TRUE(s.w.callsOf("main_update_temporary_password").empty());
  QCoro::waitFor(options.mainSetOption("temporary-password-length", "8"));
  QCoro::waitFor(s.server().updatePasswordModel());
  // The second read finds 8 again and must not renew: only a difference from the length read
  // before does.
  QCoro::waitFor(s.server().updatePasswordModel());
  s.w.standin().flush();
  EXPECT_EQ(s.w.callsOf("main_update_temporary_password").size(), 1u);
  EXPECT_EQ(s.server().temporaryPasswordLength(), "8");
}

TEST(ServerModelTest, UnknownStoredSettingsReadAsTheirDefaults) {
  CmSession s;
  auto& options = s.w.shell().core();
  QCoro::waitFor(options.mainSetOption("verification-method", "anything"));
  // A number alone is not enough: 7 isn't among the accepted lengths, so it reads as 6, just as an
  // unknown method reads as use-both-passwords.
  QCoro::waitFor(options.mainSetOption("temporary-password-length", "7"));
  QCoro::waitFor(s.server().updatePasswordModel());
  EXPECT_EQ(s.server().verificationMethod(), "use-both-passwords");
  EXPECT_EQ(s.server().temporaryPasswordLength(), "6");
  EXPECT_EQ(formatServerId("123456789"), "123 456 789");
  // The digits are grouped in threes from the right, so a ten-digit id has its single leftover
  // digit in front.
  EXPECT_EQ(formatServerId("1234567890"), "1 234 567 890");
}

}  // namespace
}  // namespace tarnwick::app::models
