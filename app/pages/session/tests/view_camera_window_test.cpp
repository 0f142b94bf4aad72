// The camera-view window against the stand-in core: its tabs and calls, the fingerprint in
// the tab's badge, pages that send nothing to the peer, sessions kept for another window,
// the bounded close loop, the keyboard-layout chooser, and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>
#include <QWheelEvent>

#include "app/shell/shared_state.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/session/view_camera_page.h"
#include "app/kinds/view_camera_window.h"
#include "app/pages/session/view_camera_tab_page.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/kb_layout_type_chooser.h"
#include "app/frame/remote_toolbar.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/models/wakelock_manager.h"
#include "engine/plugins/multi_window.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::view_camera_window_test {
namespace {

using testing::SessionWindow;
using Json = base::Json;

constexpr const char* kCameraPeer = "123456789";

// One camera window on the session fixture, with helpers to call it as another window would and to
// count what it sent to the core and to its host. The start arguments may leave out the id, which
// gives a window without tabs.
struct CameraWindow {
  SessionWindow w{DesktopType::viewCamera};
  ViewCameraTabPageState* state = nullptr;
  explicit CameraWindow(Json start = Json{{"type", 3}, {"id", kCameraPeer}, {"windowId", 1}}, const char* platform = "Windows") {
    // Set before the window is built, because a start with an id opens the peer's tab at once and
    // its session reports this platform.
    EXPECT_TRUE(w.standin().setPeerDescription(Json{{"platform", platform}}.dump().c_str()));
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::viewCamera;
    decision.windowId = 1;
    decision.start = std::move(start);
    w.host.rootWidget()->resize(900, 560);
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    buildViewCameraWindow(*w.root, decision);
    w.host.rootWidget()->show();
    state = w.root->pageForTesting<ViewCameraTabPageState>();
  }
  // Clears the tabs and then runs the deferred deletions by hand, because pumping events outside a
  // running event loop does not carry out deleteLater. The last turn lets work queued by the
  // leaving pages run while the fixture is still whole.
  ~CameraWindow() {
    if (state) state->tabController().clear();
    // The pages go while their window still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.pumpUntil([] { return true; });
  }
  ViewCameraPage* page(const std::string& id = kCameraPeer) { return state->page(id); }
  // Sends a method to the window as another window would, and blocks until its answer is there.
  std::optional<engine::EncodableValue> call(const std::string& method, const std::string& argument = {}) {
    return QCoro::waitFor(state->handleCall(method, argument));
  }
  std::string text(const std::string& method, const std::string& argument = {}) {
    auto answer = call(method, argument);
    const auto* s = answer ? answer->getIf<std::string>() : nullptr;
    return s ? *s : std::string("<none>");
  }
  // True once the peer's description has reached the page's model. A missing page counts as not
  // yet there, so this can be called right after a tab was asked for.
  bool described(const std::string& id = kCameraPeer) {
    return w.pumpUntil([&] { return page(id) && page(id)->ffi()->ffiModel().peerInfo->received.get(); });
  }
  // Until the page's first-image work ran (it reads the recording status last).
  bool firstImage(const std::string& id = kCameraPeer) {
    // The frame is addressed by session id, so the session has to be up before it is pushed.
    if (!described(id)) return false;
    w.standin().pushFrame(page(id)->sessionId().c_str(), 0);
    return w.pumpUntil([&] {
      // The picture alone is not enough, because the work that follows it may still be under way.
      // The recording query is matched by session id, since other tabs can make the same call.
      if (!page(id)->ffi()->imageModel().image()) return false;
      for (const auto& c : w.callsOf("session_get_is_recording"))
        if (c["sessionId"] == page(id)->sessionId()) return true;
      return false;
    });
  }
  int ownCloses() {
    int n = 0;
    for (const auto& c : w.host.recorder().calls)
      if (c.method == "close") ++n;
    return n;
  }
  // Counts for one session, so that a session handed over and one that was closed can be told
  // apart within the same window.
  size_t sessionCloses(const std::string& sessionId) {
    size_t n = 0;
    for (const auto& c : w.callsOf("session_close"))
      if (c["sessionId"] == sessionId) ++n;
    return n;
  }
};

TEST(ViewCameraWindowTest, TheFingerprintWrapsPastFortyCharactersDroppingTheFortieth) {
  const std::string forty(40, 'a');
  EXPECT_EQ(fingerprintForTooltip(forty), forty);
  // With 41 characters the first 39 stay, the fortieth, here the X, gives its place to the line
  // break, and the rest follows: 39 times a, X, b becomes 39 times a, a line break, b. Exactly 40
  // characters stay on one line.
  const std::string fortyOne = std::string(39, 'a') + "X" + "b";
  EXPECT_EQ(fingerprintForTooltip(fortyOne), std::string(39, 'a') + "\nb");
  EXPECT_EQ(fingerprintForTooltip(""), "");

  CameraWindow t;
  ASSERT_TRUE(t.described());
  auto type = ConnectionTypeState::find(t.w.shell(), kCameraPeer);
  ASSERT_TRUE(type);
  // Secure but not direct reads as "Relayed and encrypted", and the stream type "Relay" is shown
  // as TCP. No fingerprint has been set yet, so the first tooltip ends in N/A.
  type->setSecure(true);
  type->setDirect(false);
  type->setStreamType("Relay");
  EXPECT_EQ(t.state->badgeTooltip(kCameraPeer), "Relayed and encrypted connection (TCP)\nFingerprint:\nN/A");
  FingerprintState::find(t.w.shell(), kCameraPeer)->set(fortyOne);
  EXPECT_EQ(t.state->badgeTooltip(kCameraPeer), "Relayed and encrypted connection (TCP)\nFingerprint:\n" + std::string(39, 'a') + "\nb");
}

TEST(ViewCameraWindowTest, TabsPerPeerAndTheListsOtherWindowsAskFor) {
  CameraWindow t(Json{{"type", 3}, {"windowId", 1}});
  EXPECT_EQ(t.state->tabController().length(), 0);  // an empty window
  t.call("new_view_camera", Json{{"type", 3}, {"id", "a1"}}.dump());
  t.call("new_view_camera", Json{{"type", 3}, {"id", "b2"}}.dump());
  t.call("new_view_camera", Json{{"type", 3}, {"id", "a1"}}.dump());  // selects, adds nothing
  ASSERT_EQ(t.state->tabController().length(), 2);
  // b2 was added last, so index 0 shows that the repeated request for a1 moved the selection back
  // to its tab.
  EXPECT_EQ(t.state->tabController().state().selected, 0);
  EXPECT_EQ(t.text("get_remote_list"), "a1,b2");
  // An id and its session id are joined by a comma and the pairs by a semicolon, in the order of
  // the tabs.
  EXPECT_EQ(t.text("get_session_id_list"), "a1," + t.page("a1")->sessionId() + ";b2," + t.page("b2")->sessionId());
  EXPECT_EQ(RemoteCountState::find(t.w.shell())->get(), 2);
  // A moved tab's session id must be a UUID; it is kept in lower case.
  t.call("new_view_camera", Json{{"type", 3}, {"id", "c3"}, {"session_id", "not-a-uuid"}, {"tab_window_id", 2}}.dump());
  // The malformed session id refuses the whole request: c3 gets no tab at all, not one with a
  // session of its own.
  EXPECT_EQ(t.state->tabController().length(), 2);
  // The answer is true when the window has a tab for the peer, and that tab is selected as a side
  // effect, as the index below shows.
  auto found = t.call("active_session", "b2");
  ASSERT_TRUE(found && found->getIf<bool>());
  EXPECT_TRUE(*found->getIf<bool>());
  EXPECT_EQ(t.state->tabController().state().selected, 1);
  EXPECT_TRUE(t.w.logged("[View Camera Page] window event received"));
  // Every camera session was added as one.
  for (const auto& add : t.w.callsOf("session_add_sync")) EXPECT_EQ(add["isViewCamera"], true);
}

// A chat message of a peer whose tab is not shown counts on its tab's badge, 4 pixels after
// the label; showing the tab clears it.
TEST(ViewCameraWindowTest, AChatMessageOfAnUnselectedTabShowsItsUnreadBadgeUntilTheTabIsSelected) {
  CameraWindow t(Json{{"type", 3}, {"windowId", 1}});
  t.call("new_view_camera", Json{{"type", 3}, {"id", "a1"}}.dump());
  t.call("new_view_camera", Json{{"type", 3}, {"id", "b2"}}.dump());
  ASSERT_TRUE(t.described("a1") && t.described("b2"));
  // Selects b2 explicitly, so that a1 is certain to be the tab out of view when the messages come.
  t.state->tabController().jumpToByKey("b2");
  // Looks the badge up anew at each use, so no check holds on to a widget that may have gone
  // since.
  auto badgeOf = [&](const char* key) -> QLabel* {
    QWidget* tab = t.w.host.rootWidget()->findChild<QWidget*>(QString("tab:") + key);
    return tab ? tab->findChild<QLabel*>("unreadBadge") : nullptr;
  };
  ASSERT_TRUE(t.w.pumpUntil([&] { return badgeOf("a1") != nullptr; }));
  EXPECT_FALSE(badgeOf("a1")->isVisible());
  const std::string message = Json{{"name", "chat_client_mode"}, {"text", "Hello from the camera"}}.dump();
  // Two messages go to a1 and one to b2, so a count of 2 on a1 also shows that the messages are
  // counted per peer.
  for (int i = 0; i < 2; ++i) t.w.standin().sessionEvent(t.page("a1")->sessionId().c_str(), message.c_str());
  t.w.standin().sessionEvent(t.page("b2")->sessionId().c_str(), message.c_str());
  ASSERT_TRUE(t.w.pumpUntil([&] { return UnreadChatCountState::find(t.w.shell(), "a1")->get() == 2; }));
  ASSERT_TRUE(t.w.pumpUntil([&] { return badgeOf("a1") && badgeOf("a1")->isVisible(); }));
  EXPECT_EQ(badgeOf("a1")->text(), "2");
  QWidget* label = badgeOf("a1")->parentWidget()->findChild<QWidget*>("label");
  ASSERT_TRUE(label);
  // QRect::right() is the last column inside the rectangle, so 1 is added to reach the edge and 4
  // for the gap. A label covering columns 0 to 49 puts the badge at 54.
  EXPECT_EQ(badgeOf("a1")->geometry().left(), label->geometry().right() + 1 + 4);
  // The shown tab's message is read at once.
  EXPECT_EQ(UnreadChatCountState::find(t.w.shell(), "b2")->get(), 0);
  EXPECT_FALSE(badgeOf("b2")->isVisible());

  ASSERT_TRUE(t.call("active_session", "a1"));
  EXPECT_EQ(UnreadChatCountState::find(t.w.shell(), "a1")->get(), 0);
  ASSERT_TRUE(t.w.pumpUntil([&] { return badgeOf("a1") && !badgeOf("a1")->isVisible(); }));
}

TEST(ViewCameraWindowTest, HoverMovesOnlyTheLocalCursorAndNothingReachesThePeer) {
  CameraWindow t;
  ASSERT_TRUE(t.firstImage());
  QApplication::processEvents();
  auto* region = t.page()->pointerRegion();
  ASSERT_TRUE(region);
  t.w.callsOf("");  // take what came so far
  // The list of fetched calls keeps growing, so its size here marks where the calls caused by the
  // input below begin.
  const size_t before = t.w.taken.size();
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), region->mapToGlobal(QPointF(10, 10)));
  QApplication::sendEvent(region, &enter);
  for (int i = 0; i < 5; ++i) QTest::mouseMove(region, QPoint(100 + 10 * i, 80));
  QTest::mousePress(region, Qt::LeftButton, {}, QPoint(120, 80));
  QTest::mouseMove(region, QPoint(200, 120));  // a drag
  QTest::mouseRelease(region, Qt::LeftButton, {}, QPoint(200, 120));
  QTest::mouseDClick(region, Qt::RightButton, {}, QPoint(200, 120));
  QWheelEvent wheel(QPointF(50, 50), region->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(region, &wheel);
  QTest::keyClick(region, Qt::Key_A);
  QTest::keyClick(region, Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(region, &leave);
  // Lets the last events take effect and then fetches what the core has received since. Without
  // this the loop below could miss calls and pass for lack of them.
  t.w.pumpUntil([] { return true; });
  t.w.callsOf("");
  std::vector<std::string> names;
  for (size_t i = before; i < t.w.taken.size(); ++i) names.push_back(t.w.taken[i]["call"]);
  // Matches on parts of the names, so a call with mouse, key or input in its name fails whichever
  // one it is. The exception is needed because its own name contains "key".
  for (const auto& name : names) {
    if (name == "host_stop_system_key_propagate") continue;  // this computer's own keys
    EXPECT_EQ(name.find("mouse"), std::string::npos) << name;
    EXPECT_EQ(name.find("key"), std::string::npos) << name;
    EXPECT_EQ(name.find("input"), std::string::npos) << name;
  }
  const auto stops = t.w.callsOf("host_stop_system_key_propagate");
  ASSERT_GE(stops.size(), 2u);
  // Read from the end, since earlier calls of this kind may be in the list. The last two must be
  // false and then true, the true one standing at the end once the pointer has left.
  EXPECT_EQ(stops[stops.size() - 2]["stopped"], false);
  EXPECT_EQ(stops.back()["stopped"], true);
  EXPECT_FALSE(t.page()->pointerOverImage());
  EXPECT_TRUE(region->hasFocus());
}

TEST(ViewCameraWindowTest, APageHandedToAnotherWindowLeavesItsSessionOpen) {
  CameraWindow t;
  ASSERT_TRUE(t.described());
  const std::string sessionId = t.page()->sessionId();
  EXPECT_TRUE(models::WakelockManager::of(t.w.shell()).holds(t.page()->wakelockKey()));
  // close false: the tab stays.
  EXPECT_NE(t.text("get_cached_session_data", Json{{"id", kCameraPeer}, {"close", false}}.dump()), "<none>");
  EXPECT_EQ(t.state->tabController().length(), 1);
  // close true: the tab goes with the window's data, the core session stays.
  const std::string data = t.text("get_cached_session_data", Json{{"id", kCameraPeer}, {"close", true}}.dump());
  EXPECT_TRUE(models::CachedPeerData::fromString(data).has_value()) << data;
  EXPECT_EQ(t.state->tabController().length(), 0);
  // Waits for the page's dispose before counting. Counted earlier, zero closes would prove
  // nothing, because the page might simply not have gone yet.
  t.w.pumpUntil([&] { return t.w.logged("VIEW CAMERA PAGE dispose session " + sessionId); });
  t.w.pumpUntil([] { return true; });
  EXPECT_EQ(t.sessionCloses(sessionId), 0u);
  EXPECT_TRUE(closeSessionOnDispose(t.w.shell()).empty());  // the entry was used up
  // The handed-over page was the only tab, so with it gone nothing may keep the wakelock.
  EXPECT_FALSE(models::WakelockManager::of(t.w.shell()).held());
  EXPECT_EQ(t.text("get_cached_session_data", Json{{"id", kCameraPeer}, {"close", true}}.dump()), "<none>");
  EXPECT_TRUE(t.w.logged("Failed to get cached session data: "));

  // Without an entry the session closes with its page.
  t.call("new_view_camera", Json{{"type", 3}, {"id", "555"}}.dump());
  ASSERT_TRUE(t.described("555"));
  const std::string second = t.page("555")->sessionId();
  t.state->tabController().closeBy("555");
  // The counterpart to the hand-over above: this page goes with a plain close, and its session is
  // closed exactly once.
  EXPECT_TRUE(t.w.pumpUntil([&] { return t.sessionCloses(second) == 1; }));
}

TEST(ViewCameraWindowTest, TheCloseLoopStopsAfterTwentyTriesOrWhenATabArrives) {
  CameraWindow t;
  // The window keeps claiming to be visible, so the loop has a reason to go on and only its own
  // limit can end it.
  t.w.host.recorder().answers["isHidden"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  t.state->tabController().closeBy(kCameraPeer);
  // Runs more rounds than the twenty tries of the test's name, so that stopping at the limit is
  // the loop's doing and not the end of the test.
  for (int i = 0; i < 40; ++i) {
    t.w.pumpUntil([] { return true; });
    t.w.advance(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(t.state->closeTries(), ViewCameraTabPageState::kMaxCloseTries);
  EXPECT_EQ(t.ownCloses(), ViewCameraTabPageState::kMaxCloseTries);

  // A tab that arrives meanwhile stops the loop at its next turn.
  t.call("new_view_camera", Json{{"type", 3}, {"id", "555"}}.dump());
  t.state->tabController().closeBy("555");
  t.w.pumpUntil([] { return true; });
  const int tries = t.state->closeTries();
  // Makes sure the loop was running before the new tab came. Otherwise the unchanged count below
  // would also hold for a loop that did not start.
  EXPECT_GE(tries, 1);
  t.call("new_view_camera", Json{{"type", 3}, {"id", "666"}}.dump());
  for (int i = 0; i < 10; ++i) {
    t.w.advance(std::chrono::milliseconds(100));
    t.w.pumpUntil([] { return true; });
  }
  EXPECT_EQ(t.state->closeTries(), tries);
  // A hidden window is not asked again.
  t.w.host.recorder().answers["isHidden"] = [](const engine::EncodableValue&) { return engine::EncodableValue(true); };
  t.state->tabController().closeBy("666");
  t.w.pumpUntil([] { return true; });
  // The count starts over with each loop: it was at least 1 before, and a window that is already
  // hidden leaves it at 0.
  EXPECT_EQ(t.state->closeTries(), 0);
}

TEST(ViewCameraWindowTest, TheKeyboardLayoutIsAskedOnlyForMacPeersWithoutAStoredLayout) {
  struct Case {
    const char* platform;
    const char* stored;
    bool asked;
  };
  // The Mac OS rows with a stored layout show that either value is enough to skip the question.
  // The Windows and Linux rows have nothing stored, so there the platform alone decides.
  for (const Case& c : {Case{"Mac OS", "", true}, Case{"Mac OS", "Not ISO", false}, Case{"Mac OS", "ISO", false},
                        Case{"Windows", "", false}, Case{"Linux", "", false}}) {
    CameraWindow t(Json{{"type", 3}, {"id", kCameraPeer}, {"windowId", 1}}, c.platform);
    // Stored before the first image, because the page decides about the question in the work that
    // follows that image.
    QCoro::waitFor(t.w.window->platformFFI().ffiBind()->setLocalKbLayoutType(c.stored));
    ASSERT_TRUE(t.firstImage());
    EXPECT_EQ(t.page()->ffi()->dialogManager().existing("kb-layout-type-chooser"), c.asked) << c.platform << " " << c.stored;
    EXPECT_EQ(getLocalPlatformForKBLayoutType(c.platform), std::string(c.platform) == "Mac OS" ? "Windows" : "");
  }
}

TEST(ViewCameraWindowTest, AChoiceTheCoreDoesNotStoreLeavesTheSelectionWhereItWas) {
  CameraWindow t;
  CorvexaImpl* core = t.w.window->platformFFI().ffiBind();
  QCoro::waitFor(core->setLocalKbLayoutType("Not ISO"));
  auto current = KBLayoutType(t.w.shell());
  refreshKBLayoutType(t.w.shell(), core);
  // The captures live in the closure and not in the coroutine's frame, and they are used after the
  // co_await, so the setter must outlive each call it starts. Waiting for choose to finish, as
  // done below, keeps to that.
  KBLayoutTypeChooser::Setter setter = [&t, core](std::string type) -> QCoro::Task<bool> {
    auto stored = co_await core->setLocalKbLayoutType(type);
    if (!stored) co_return false;
    refreshKBLayoutType(t.w.shell(), core);
    // Success is judged by reading the layout back after a refresh. A core that takes the call but
    // keeps its old value therefore counts as a failure, even though the call itself returned a
    // result.
    co_return KBLayoutType(t.w.shell())->get() == type;
  };
  KBLayoutTypeChooser chooser(t.w.shell(), current, setter);
  auto* iso = chooser.findChild<QRadioButton*>("radio:ISO");
  auto* notIso = chooser.findChild<QRadioButton*>("radio:Not ISO");
  ASSERT_TRUE(iso && notIso);
  EXPECT_TRUE(notIso->isChecked());
  // The core takes the call but keeps what it had.
  t.w.standin().answer("set_local_kb_layout_type", Json{{"value", nullptr}});
  QCoro::waitFor(chooser.choose("ISO"));
  EXPECT_EQ(current->get(), "Not ISO");
  EXPECT_TRUE(notIso->isChecked());
  EXPECT_FALSE(iso->isChecked());
  // Stored: the selection follows at once.
  QCoro::waitFor(chooser.choose("ISO"));
  EXPECT_EQ(current->get(), "ISO");
  EXPECT_TRUE(iso->isChecked());
  EXPECT_FALSE(notIso->isChecked());
}

// Turned on from the toolbar's display menu, the connection's figures stand 10 pixels from
// the top and right edges of the camera's picture, as on the remote page.
TEST(ViewCameraWindowTest, TheQualityMonitorStandsTenPixelsFromTheTopRightCorner) {
  CameraWindow t;
  ASSERT_TRUE(t.firstImage());
  ViewCameraPage* page = t.page();
  toolbar::IconSubmenuButton* display = nullptr;
  // The button is found by type, visibility and tooltip, and the search is repeated until it
  // shows, because the toolbar may not be up when the first image is.
  ASSERT_TRUE(t.w.pumpUntil([&] {
    for (QWidget* w : page->findChildren<QWidget*>())
      if (auto* b = dynamic_cast<toolbar::IconSubmenuButton*>(w); b && b->isVisible() && b->tooltipText() == "Display Settings")
        display = b;
    return display != nullptr;
  }));
  QTest::mouseClick(display, Qt::LeftButton, {}, display->rect().center());
  // The menu opens some time after the click, and its entries are waited for separately below.
  ASSERT_TRUE(t.w.pumpUntil([&] { return display->menu() && display->menu()->isVisible(); }));
  toolbar::CkbMenuButton* show = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] {
    for (QWidget* w : display->menu()->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<toolbar::CkbMenuButton*>(w); c && c->isVisible())
        for (QLabel* l : c->findChildren<QLabel*>())
          if (l->text() == "Show quality monitor") show = c;
    return show != nullptr;
  }));
  QTest::mouseClick(show, Qt::LeftButton, {}, show->rect().center());
  QWidget* monitor = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] { return (monitor = page->findChild<QWidget*>("QualityMonitor")) && monitor->isVisible(); }));
  // Two sizes show that the figures move with the right edge when the window is resized and are
  // not just placed well once.
  for (QSize size : {QSize(900, 560), QSize(640, 480)}) {
    t.w.host.rootWidget()->resize(size);
    t.w.pumpUntil([] { return true; });
    QApplication::processEvents();
    // Taken in the page's coordinates, so the check holds however deep the monitor sits among the
    // page's widgets.
    const QRect at(monitor->mapTo(page, QPoint(0, 0)), monitor->size());
    EXPECT_EQ(at.top(), 10) << size.width();
    // right() is the last column inside. On a page 900 pixels wide the last column is 899, so the
    // monitor must end at 889: 899 - 889 = 10.
    EXPECT_EQ(page->width() - 1 - at.right(), 10) << size.width();
  }
}

TEST(ViewCameraWindowTest, Screenshot) {
  CameraWindow t(Json{{"type", 3}, {"id", kCameraPeer}, {"windowId", 1}}, "Mac OS");
  ASSERT_TRUE(t.firstImage());
  t.call("new_view_camera", Json{{"type", 3}, {"id", "987654321"}}.dump());
  // Brings the first peer's tab, the one that has a picture, to the front after the second was
  // added.
  t.state->tabController().jumpTo(0);
  auto type = ConnectionTypeState::find(t.w.shell(), kCameraPeer);
  type->setSecure(true);
  type->setDirect(true);
  type->setStreamType("");
  t.w.pumpUntil([] { return true; });
  // Lets 200 ms of the fixture's time pass in small steps, so that timed changes have run before
  // the picture is taken.
  for (int i = 0; i < 20; ++i) t.w.advance(std::chrono::milliseconds(10));
  QApplication::processEvents();
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  // The chooser asks over the picture: a Mac OS peer and no layout stored.
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/view_camera_window.png"));
  // Dismissed between the two shots, so the second one shows the camera's picture without the
  // question over it.
  t.page()->ffi()->dialogManager().dismissAll();
  QApplication::processEvents();
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/view_camera_window_picture.png"));
}

}  // namespace
}  // namespace tarnwick::app::view_camera_window_test
