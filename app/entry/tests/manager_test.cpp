/*
 * Drives the multi-window manager against a recording host, where lambdas answer createWindow and
 * invoke, so the messages to other windows can be compared as text. Most tests follow a session
 * request: a window of the same kind is asked or given a tab, or else a new one is created and
 * placed. The tests that stand in a session window look at what is sent to window 0, the main
 * window.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "app/shell/shell_context.h"
#include "app/window/multi_window_manager.h"
#include "app/entry/peer_connector.h"
#include "app/models/testing/fake_peer_core.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/plugins/multi_window.h"

namespace tarnwick::app {
namespace {

using testing::TestWindow;

// Runs an event loop until the task has finished and hands back its result, so that the tests can
// call coroutines like plain functions.
template <class T>
T runTask(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// The fixture's window acts as the main window, and its manager creates and messages the others.
// New windows get the ids 1, 2, 3 from lastId, so lastId also tells how many were created. Tests
// steer the answers by filling openPeers and shownDisplays under a window's id.
struct ManagerTest : ::testing::Test {
  ManagerTest() {
    auto& answers = window.host.recorder().answers;
    answers["createWindow"] = [this](const engine::EncodableValue&) { return engine::EncodableValue(int64_t(++lastId)); };
    answers["invoke"] = [this](const engine::EncodableValue& args) {
      const auto& m = *args.getIf<engine::EncodableMap>();
      const int id = static_cast<int>(*m.at(engine::EncodableValue("windowId")).getIf<int64_t>());
      const std::string method = *m.at(engine::EncodableValue("method")).getIf<std::string>();
      const std::string argument = *m.at(engine::EncodableValue("arguments")).getIf<std::string>();
      // Logged before the answer is chosen, so a window that is asked and says no still shows up
      // in the list.
      invoked.push_back(std::to_string(id) + " " + method + " " + argument);
      // A window without an entry gets an empty string from operator[], which matches no real peer
      // id, so it answers false.
      if (method == "active_session") return engine::EncodableValue(openPeers[id] == argument);
      if (method == "active_display_session") return engine::EncodableValue(shownDisplays[id] == argument);
      if (method == "remote_window_coords") return engine::EncodableValue("{\"w\":" + std::to_string(id) + "}");
      return engine::EncodableValue();
    };
  }
  // The recorder keeps the calls of the whole test, so the list grows with each placed window and
  // has to be fetched again after a further step.
  std::vector<engine::EncodableMap> framesSet() {
    std::vector<engine::EncodableMap> frames;
    for (const auto& c : window.host.recorder().calls)
      if (c.method == "setFrame") frames.push_back(*c.arguments.getIf<engine::EncodableMap>());
    return frames;
  }
  static int64_t field(const engine::EncodableMap& m, const char* k) { return *m.at(engine::EncodableValue(k)).getIf<int64_t>(); }

  TestWindow window;
  // Must stay below window: members are initialised in the order of declaration, and this
  // reference is taken from window's instance.
  CorvexaMultiWindowManager& manager = window.instance->windowManager();
  int lastId = 0;
  std::vector<std::string> invoked;
  // Window id to the one peer that window answers "active_session" with true for.
  std::map<int, std::string> openPeers;
  std::map<int, std::string> shownDisplays;  // window → the "active_display_session" query it answers true
};

TEST_F(ManagerTest, SessionsGoToTabsOfTheKindsWindowOrANewWindow) {
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("111", {})));
  EXPECT_EQ(manager.findWindowsByType(WindowType::remoteDesktop), std::vector<int>{1});
  auto frames = framesSet();
  ASSERT_EQ(frames.size(), 1u);
  // The first two windows fit 1280 + 20 × id by 720 + 20 × id: id 1 gives 1300 × 740, and id 2
  // further down gives 1320 × 760.
  EXPECT_EQ(field(frames[0], "width"), 1300);
  EXPECT_EQ(field(frames[0], "height"), 740);
  EXPECT_EQ(manager.activeWindows(), std::vector<int>{1});

  ASSERT_TRUE(runTask(manager.newRemoteDesktop("222", {})));
  ASSERT_EQ(invoked.size(), 1u);
  // rfind with position 0 matches only at the start, which makes this a prefix test. The unset
  // password and relay choice are sent as null.
  EXPECT_EQ(invoked[0].rfind("1 new_remote_desktop {\"tendline\":false,\"type\":1,\"id\":\"222\",\"password\":null,\"forceRelay\":null}", 0), 0u)
      << invoked[0];

  // A second kind gets its own window: id 2 at 1320 × 760.
  ASSERT_TRUE(runTask(manager.newFileTransfer("333", {})));
  frames = framesSet();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(field(frames[1], "width"), 1320);
  EXPECT_EQ(field(frames[1], "height"), 760);
}

TEST_F(ManagerTest, WithoutTabsAHiddenWindowIsReused) {
  window.core.localOptions["enable-open-new-connections-in-tabs"] = "N";
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("111", {})));
  // Unregistering moves window 1 from the active to the inactive list but keeps it known to the
  // manager, which is the state that allows its reuse.
  runTask(manager.unregisterActiveWindow(1));
  EXPECT_EQ(manager.inactiveWindows(), std::vector<int>{1});
  // Window 1 holds no peer, so it denies having 222 and is reused instead of merely brought
  // forward.
  openPeers[1] = "";
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("222", {})));
  EXPECT_EQ(lastId, 1);  // no new window
  ASSERT_EQ(invoked.size(), 2u);
  EXPECT_EQ(invoked[0], "1 active_session 222");
  EXPECT_EQ(invoked[1].rfind("1 new_remote_desktop ", 0), 0u);
  EXPECT_EQ(manager.activeWindows(), std::vector<int>{1});
  EXPECT_TRUE(manager.inactiveWindows().empty());
}

TEST_F(ManagerTest, WithoutTabsANewPeerGetsAWindowOfItsOwn) {
  window.core.localOptions["enable-open-new-connections-in-tabs"] = "N";
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("111", {})));
  openPeers[1] = "111";
  // Window 1 is shown and holds another peer. With tabs off it may not take 222, and as it is not
  // hidden it cannot be reused either, so a second window is created.
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("222", {})));
  EXPECT_EQ(lastId, 2);  // window 1 is shown: it is asked, and keeps its tab alone
  EXPECT_EQ(invoked, std::vector<std::string>{"1 active_session 222"});
  // The same peer again only brings its tab forward.
  invoked.clear();
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("111", {})));
  EXPECT_EQ(lastId, 2);
  // The yes from window 1 ends the search. Comparing the whole list also shows that no
  // new_remote_desktop message followed.
  EXPECT_EQ(invoked, std::vector<std::string>{"1 active_session 111"});
}

TEST_F(ManagerTest, AManagedComputersTabIsFoundByItsPeerStringOnly) {
  manager.managedPeerId = [](const std::string& peer) {
    const std::string suffix = "/r@service.example:21216";
    const auto slash = peer.find('/');
    return slash != std::string::npos && peer.substr(slash, peer.find('?') - slash) == suffix ? peer.substr(0, slash)
                                                                                            : std::string();
  };
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("123456789", {})));
  // The window holds a plain tab whose id begins with the digits, then the managed one.
  window.host.recorder().answers["invoke"] = [this](const engine::EncodableValue& args) {
    // This answer replaces the fixture's, so the logged lines carry no window id here and
    // openPeers is not consulted.
    const auto& m = *args.getIf<engine::EncodableMap>();
    const std::string method = *m.at(engine::EncodableValue("method")).getIf<std::string>();
    const std::string argument = *m.at(engine::EncodableValue("arguments")).getIf<std::string>();
    invoked.push_back(method + " " + argument);
    if (method == "get_remote_list")
      return engine::EncodableValue("123456789?x=1,123456789/r@service.example:21216?key=k");
    return engine::EncodableValue(argument == "123456789/r@service.example:21216?key=k");
  };
  EXPECT_TRUE(runTask(manager.activateTarnwickDesktop("123456789")));
  // The list is read first, and then the full peer string is asked for rather than the bare
  // digits. "123456789?x=1" comes earlier in the list but has no slash, so managedPeerId gives an
  // empty string for it.
  EXPECT_EQ(invoked, (std::vector<std::string>{"get_remote_list ", "active_session 123456789/r@service.example:21216?key=k"}));
  invoked.clear();
  // Neither the first eight digits of the id nor a text with a letter in it finds the tab.
  EXPECT_FALSE(runTask(manager.activateTarnwickDesktop("12345678")));
  EXPECT_FALSE(runTask(manager.activateTarnwickDesktop("12345x789")));
}

TEST_F(ManagerTest, TerminalsAreProbedNewestFirst) {
  ASSERT_TRUE(runTask(manager.newTerminal("111", {})));
  ASSERT_TRUE(runTask(manager.newTerminal("222", {})));  // window 1 does not have it: a new window
  EXPECT_EQ(lastId, 2);
  openPeers[1] = "111";
  invoked.clear();
  ASSERT_TRUE(runTask(manager.newTerminal("111", {})));
  // Window 2 is the newer one and is asked first; it says no, window 1 says yes, and no third
  // window is created.
  EXPECT_EQ(invoked, (std::vector<std::string>{"2 active_session 111", "1 active_session 111"}));
  EXPECT_EQ(lastId, 2);
}

// Takes the peer by value, so the string lives in the coroutine frame and does not depend on the
// caller's copy. A text is the reason for refusing, and nullopt lets the session go on.
QCoro::Task<std::optional<std::string>> refusal(std::string peer) {
  if (peer == "999999") co_return "This computer's own Host cannot be controlled from here.";
  co_return std::nullopt;
}

TEST_F(ManagerTest, TheOwnHostIsRefusedBeforeAnyWindowIsTouched) {
  manager.ownHostRefusal = [](const std::string& peer) { return refusal(peer); };
  auto refused = runTask(manager.newRemoteDesktop("999999", {}));
  ASSERT_FALSE(refused);
  // Still 0, so the refusal came before any createWindow call. The next peer passes through the
  // same hook and gets its window.
  EXPECT_EQ(lastId, 0);
  EXPECT_TRUE(runTask(manager.newRemoteDesktop("123456", {})));
}

TEST_F(ManagerTest, TheLastWindowGoingEndsTheViewer) {
  int ran = 0;
  manager.activityListeners.push_back([&ran]() -> QCoro::Task<void> {
    ++ran;
    co_return;
  });
  // Window 0 stands for the main window and is registered by hand, so that the test can see it
  // remain in the active list when the others are closed.
  runTask(manager.registerActiveWindow(0));
  ASSERT_TRUE(runTask(manager.newTerminal("a", {})));
  ASSERT_TRUE(runTask(manager.newTerminal("b", {})));
  runTask(manager.closeAllSubWindows());
  EXPECT_TRUE(manager.findWindowsByType(WindowType::terminal).empty());
  EXPECT_EQ(manager.activeWindows(), std::vector<int>{0});
  // The count is exact, so a lost or an extra notification while registering, opening or closing
  // fails here.
  EXPECT_EQ(ran, 3);
}

TEST_F(ManagerTest, MonitorsOpenInTheirOwnWindowUnlessOneShowsThemAlready) {
  // One window: never asked; the monitor gets a window of its own.
  ASSERT_TRUE(runTask(manager.newRemoteDesktop("111", {})));
  invoked.clear();
  // Asks for display 1 of a peer with three displays, from window 1 and without a chosen screen.
  runTask(manager.openMonitorSession(1, "111", 1, 3, std::nullopt, 1));
  EXPECT_EQ(lastId, 2);
  EXPECT_TRUE(invoked.empty());
  const auto& created = window.host.recorder().calls;
  // Overwritten by each match in the loop, so it ends up as the start text of the newest window,
  // not that of the first remote desktop window.
  std::string start;
  for (const auto& c : created)
    if (c.method == "createWindow")
      start = *c.arguments.getIf<engine::EncodableMap>()->at(engine::EncodableValue("arguments")).getIf<std::string>();
  EXPECT_EQ(start, R"({"type":1,"id":"111","tab_window_id":1,"display":1,"displays":[1]})");

  // Two windows, one showing the display: it takes it.
  shownDisplays[2] = R"({"id":"111","display":1})";
  invoked.clear();
  runTask(manager.openMonitorSession(1, "111", 1, 3, std::nullopt, 1));
  // Window 1 has no entry in shownDisplays and says no; window 2 says yes, so the search ends and
  // lastId stays at 2.
  EXPECT_EQ(invoked, (std::vector<std::string>{R"(1 active_display_session {"id":"111","display":1})",
                                               R"(2 active_display_session {"id":"111","display":1})"}));
  EXPECT_EQ(lastId, 2);

  // All displays of a three-monitor peer, on a chosen screen: a new window placed by itself.
  runTask(manager.openMonitorSession(1, "111", -1, 3, ScreenRect{0, 0, 1920, 1080}, 1));
  EXPECT_EQ(lastId, 3);
  EXPECT_EQ(framesSet().size(), 2u);  // the placed window got no default frame

  // Coordinates of the other shown remote-desktop windows only.
  runTask(manager.unregisterActiveWindow(3));
  // Window 1 is the one asking and window 3 has just been hidden, which leaves window 2. The
  // fixture answers with the window's own id as w, hence the single {"w":2}.
  EXPECT_EQ(runTask(manager.getOtherRemoteWindowCoords(1)), std::vector<std::string>{"{\"w\":2}"});
}

TEST(ManagerInSessionWindowTest, OtherWindowsCoordinatesComeFromTheMainWindow) {
  // The id 3 makes this a session window, which has to ask the main window instead of its own
  // lists.
  TestWindow session(3);
  std::string answer;
  std::vector<std::string> asked;
  session.host.recorder().answers["invoke"] = [&](const engine::EncodableValue& args) {
    const auto& m = *args.getIf<engine::EncodableMap>();
    asked.push_back(std::to_string(*m.at(engine::EncodableValue("windowId")).getIf<int64_t>()) + " " +
                    *m.at(engine::EncodableValue("method")).getIf<std::string>() + " " +
                    *m.at(engine::EncodableValue("arguments")).getIf<std::string>());
    return engine::EncodableValue(answer);
  };
  CorvexaMultiWindowManager& manager = session.instance->windowManager();
  // A JSON list whose elements are JSON texts themselves. Only the outer list is unpacked, and the
  // elements come back as strings.
  answer = R"(["{\"w\":2}","{\"w\":4}"])";
  EXPECT_EQ(runTask(manager.getOtherRemoteWindowCoordsFromMain()), (std::vector<std::string>{"{\"w\":2}", "{\"w\":4}"}));
  // The single question goes to window 0 and carries the asking window's id as its argument, so
  // that the main window knows which one to leave out.
  EXPECT_EQ(asked, std::vector<std::string>{"0 remote_window_coords 3"});
  // Empty text, an object, a list of numbers and unreadable text all give nullopt, never a partial
  // list.
  for (const char* bad : {"", "{}", "[1]", "not json"}) {
    answer = bad;
    EXPECT_EQ(runTask(manager.getOtherRemoteWindowCoordsFromMain()), std::nullopt) << bad;
  }
}

TEST(PeerConnectorTest, ASessionWindowCleansTheIdAndHandsTheRequestToTheMainWindow) {
  TestWindow session(2);
  auto peers = std::make_shared<testing::FakePeerCore>();
  // Registered under the empty name, which is where the connector looks for the core.
  session.instance->shell()->registry.put<PeerCore>("", peers);
  std::vector<std::string> asked;
  session.host.recorder().answers["invoke"] = [&](const engine::EncodableValue& args) {
    const auto& m = *args.getIf<engine::EncodableMap>();
    asked.push_back(std::to_string(*m.at(engine::EncodableValue("windowId")).getIf<int64_t>()) + " " +
                    *m.at(engine::EncodableValue("method")).getIf<std::string>() + " " +
                    *m.at(engine::EncodableValue("arguments")).getIf<std::string>());
    return engine::EncodableValue();
  };
  ConnectRequest request;
  request.isFileTransfer = true;
  request.password = "pw";
  // The connector is a temporary, but runTask finishes the coroutine inside this same expression,
  // so the object outlives its use.
  runTask(makeWindowPeerConnector(*session.instance)->connect("123 456 789/r", request));
  // The core receives the id with the blanks already gone. Its answer lacks the "/r" and so
  // differs from what was asked, which is why forceRelay is true below although the request never
  // set it.
  EXPECT_EQ(peers->calls.back(), "relay id 123456789/r");
  EXPECT_EQ(asked, std::vector<std::string>{
                       "0 connect {\"id\":\"123456789\",\"isFileTransfer\":true,\"isViewCamera\":false,\"isTerminal\":false,"
                       "\"isTcpTunneling\":false,\"isRDP\":false,\"password\":\"pw\",\"isSharedPassword\":false,"
                       "\"forceRelay\":true,\"connToken\":null}"});
}

TEST_F(ManagerTest, DroppedFilesAndMovedTabsNeverBecomeTabsOfAShownWindow) {
  ASSERT_TRUE(runTask(manager.newFileTransfer("111", {})));
  // Window 1 is a shown file transfer window and tabs are not turned off, yet the drop creates
  // window 2.
  ASSERT_TRUE(runTask(manager.newFileDrop("222", std::nullopt, {"/home/u/a.txt"})));
  EXPECT_EQ(lastId, 2);
  runTask(manager.moveTabToNewWindow(5, "333", "5b1e", WindowType::terminal));
  EXPECT_EQ(lastId, 2);  // only remote desktop and camera tabs move
  runTask(manager.moveTabToNewWindow(5, "333", "5b1e", WindowType::remoteDesktop));
  EXPECT_EQ(lastId, 3);
  std::vector<std::string> starts;
  for (const auto& c : window.host.recorder().calls)
    if (c.method == "createWindow")
      starts.push_back(*c.arguments.getIf<engine::EncodableMap>()->at(engine::EncodableValue("arguments")).getIf<std::string>());
  // One start text each for the first transfer, the drop and the moved desktop tab; the terminal
  // move added none.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1], R"({"type":2,"id":"222","password":null,"initialDroppedFiles":["/home/u/a.txt"]})");
  // A moved tab takes its running session along by session_id, and tab_window_id names the window
  // it left.
  EXPECT_EQ(starts[2], R"({"type":1,"id":"333","tab_window_id":5,"session_id":"5b1e"})");
}

}  // namespace
}  // namespace tarnwick::app
