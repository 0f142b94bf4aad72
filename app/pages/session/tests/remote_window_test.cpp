// The remote-desktop window against the stand-in core: its tabs and the calls of other
// windows, the tab menu's conditions, the page's focus, re-centre and release rules, the
// recovery resume and its answers, the clipboard strip, the key and pointer path to the peer,
// and a screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/shell/shared_state.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/session/remote_page.h"
#include "app/pages/session/remote_tab_page.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/pages/technician/tarnwick_clipboard_status.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/kinds/remote_desktop_window.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/remote_input.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/shortcut_model.h"
#include "app/window/state_global.h"
#include "app/pages/session/tests/remote_window_fixture.h"
#include "engine/key_usage.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::remote_window_test {
namespace {

using testing::RemoteWindow;
using testing::typeKey;
using Json = base::Json;
// The fixture's default start payload carries this id, so a RemoteWindow built without arguments
// already has one tab under this key. Tests that need an empty window pass a payload without an
// id.
constexpr const char* kPeer = testing::kRemotePeer;

TEST(RemoteWindowTest, AWindowWithoutAPeerShowsNoTabYetAnswersCalls) {
  RemoteWindow t(Json{{"type", 0}, {"windowId", 1}});
  EXPECT_EQ(t.state->tabController().length(), 0);
  EXPECT_FALSE(t.state->tabController().onSelected);
  EXPECT_EQ(t.text("get_remote_list"), "");
  auto found = t.call("active_session", kPeer);
  // The answer must hold a bool before it is read: an empty answer or one of another type would
  // leave a null pointer to dereference below.
  ASSERT_TRUE(found.value && found.value->getIf<bool>());
  EXPECT_FALSE(*found.value->getIf<bool>());
  EXPECT_TRUE(t.w.logged("[Remote Page] window event received"));
  // A payload without a peer fails back to the caller; a bad session id adds no tab.
  EXPECT_TRUE(t.call("new_remote_desktop", Json{{"type", 0}}.dump()).failure);
  EXPECT_TRUE(t.call("new_remote_desktop", Json{{"id", "a1"}, {"session_id", "no-uuid"}, {"tab_window_id", 2}}.dump()).failure);
  EXPECT_EQ(t.state->tabController().length(), 0);
}

TEST(RemoteWindowTest, TheSessionIdListNamesAGivenIdBeforeItsSessionExists) {
  RemoteWindow t(Json{{"type", 0}, {"windowId", 1}});
  t.w.host.rootWidget()->hide();  // no page shows, so none starts its session
  // Given in capitals and expected back in lower case: the list writes each entry as the tab's id,
  // a comma and the normalised session id.
  const std::string given = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  t.call("new_remote_desktop", Json{{"id", "a1"}, {"session_id", given}, {"tab_window_id", 2}, {"display", 0}, {"displays", {0}}}.dump());
  ASSERT_EQ(t.state->tabController().length(), 1);
  EXPECT_FALSE(t.page("a1")->started());
  EXPECT_EQ(t.text("get_session_id_list"), "a1,3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_TRUE(t.w.logged("[Remote Page] opening authorized Tarnwick session"));
}

TEST(RemoteWindowTest, LabelsAndTitlesShowThePeerStringWithoutTheLinkSecrets) {
  RemoteWindow t(Json{{"type", 0}, {"windowId", 1}});
  // The whole string, query included, stays the tab's key, so the lookups below need it in full.
  // Only the label is cut down to "123456789".
  const std::string peer = std::string(kPeer) + "?key=SERVERKEY~route&password=SECRET";
  t.call("new_remote_desktop", Json{{"id", peer}}.dump());
  ASSERT_EQ(t.state->tabController().length(), 1);
  EXPECT_EQ(t.state->tabController().state().tabs[0].label, kPeer);
  ASSERT_TRUE(t.described(peer));
  // Goes through every title recorded since the window was built, so a secret shown briefly while
  // the tab opened fails the test as well as one in the final title.
  for (const auto& c : t.w.host.recorder().calls) {
    if (c.method != "setTitle") continue;
    const auto* map = c.arguments.getIf<engine::EncodableMap>();
    ASSERT_TRUE(map);
    const auto it = map->find(engine::EncodableValue("title"));
    ASSERT_NE(it, map->end());
    // A title that is not a string is read as empty and then fails the product name check below.
    const std::string title = it->second.getIf<std::string>() ? *it->second.getIf<std::string>() : std::string();
    EXPECT_NE(title.find("Tarnwick Viewer"), std::string::npos);
    EXPECT_EQ(title.find("SECRET"), std::string::npos) << title;
    EXPECT_EQ(title.find("SERVERKEY"), std::string::npos) << title;
  }
}

TEST(RemoteWindowTest, CachedSessionDataKeepsOrClosesTheTabAndTheCoreSessionLives) {
  RemoteWindow t;
  ASSERT_TRUE(t.described());
  // Read now because the page is destroyed once its tab is handed over, while the checks further
  // down still need the id.
  const std::string sessionId = t.page()->sessionId();
  EXPECT_NE(t.text("get_cached_session_data", Json{{"id", kPeer}, {"close", false}}.dump()), "<none>");
  EXPECT_EQ(t.state->tabController().length(), 1);
  const std::string data = t.text("get_cached_session_data", Json{{"id", kPeer}, {"close", true}}.dump());
  EXPECT_TRUE(models::CachedPeerData::fromString(data).has_value()) << data;
  EXPECT_EQ(t.state->tabController().length(), 0);
  // The tab leaves the list before its page is disposed of. Counting the closes before this log
  // line appears would find none whatever the disposal does.
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.w.logged("REMOTE PAGE dispose session " + sessionId + " " + kPeer); }));
  t.w.pumpUntil([] { return true; });
  EXPECT_EQ(t.sessionCloses(sessionId), 0u);
  // The disposal leaves no entry behind here that a later session could pick up.
  EXPECT_TRUE(remoteCloseSessionOnDispose(t.w.shell()).empty());
  EXPECT_EQ(t.text("get_cached_session_data", Json{{"id", kPeer}, {"close", true}}.dump()), "<none>");
  EXPECT_TRUE(t.w.logged("Failed to get cached session data: "));
}

TEST(RemoteWindowTest, TwoTabsCloseAtOnceWithTheQuestionOffAndARefusalKeepsThem) {
  RemoteWindow t;
  t.call("new_remote_desktop", Json{{"id", "555"}}.dump());
  ASSERT_EQ(t.state->tabController().length(), 2);
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("enable-confirm-closing-tabs", "N"));
  // True tells the caller that the window may close. With the question switched off, both tabs are
  // gone by the time the answer comes.
  EXPECT_TRUE(QCoro::waitFor(t.state->handleWindowCloseButton()));
  EXPECT_EQ(t.state->tabController().length(), 0);

  t.call("new_remote_desktop", Json{{"id", "a1"}}.dump());
  t.call("new_remote_desktop", Json{{"id", "b2"}}.dump());
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("enable-confirm-closing-tabs", "Y"));
  // The task is kept instead of waited for: it runs as far as the open question and can end only
  // after a button is pressed, so waiting here would never return.
  auto asking = t.state->handleWindowCloseButton();
  // The question is open: refuse it.
  QPushButton* cancel = nullptr;
  // The dialog appears over later turns of the event loop, so the search is repeated until a
  // visible button turns up. Hidden buttons are passed over.
  t.w.pumpUntil([&] {
    for (auto* b : t.w.host.rootWidget()->findChildren<QPushButton*>())
      if (b->isVisible() && b->text().contains("Cancel")) cancel = b;
    return cancel != nullptr;
  });
  ASSERT_TRUE(cancel);
  cancel->click();
  // False means that the window has to stay. The click answered the question, so the task can now
  // be waited for.
  EXPECT_FALSE(QCoro::waitFor(std::move(asking)));
  EXPECT_EQ(t.state->tabController().length(), 2);
}

TEST(RemoteWindowTest, TheTabMenuNeedsASecondaryPressAKnownConnectionAndMovesOnlyWithTwoTabs) {
  RemoteWindow t;
  ASSERT_TRUE(t.described());
  auto type = ConnectionTypeState::find(t.w.shell(), kPeer);
  // Until the core says how the connection runs, the tab has no menu.
  ASSERT_TRUE(t.w.pumpUntil([&] { return type->isValid(); }));  // the stand-in's connection_ready
  type->secure.set("InvalidValueStr");
  EXPECT_FALSE(t.state->tabMenuAllowed(kPeer, true, 2));
  type->setSecure(true);
  type->setDirect(true);
  type->setStreamType("TCP");
  // The buttons are a bit mask: 2 is the secondary button alone and 3 is primary and secondary
  // together. The row with 3 has to be refused, so a mere test of the secondary bit would not do.
  struct Case {
    bool mouse;
    int buttons;
    bool opens;
  };
  for (const Case& c : {Case{true, 2, true}, Case{true, 1, false}, Case{true, 3, false}, Case{false, 2, false}})
    EXPECT_EQ(t.state->tabMenuAllowed(kPeer, c.mouse, c.buttons), c.opens) << c.mouse << " " << c.buttons;
  auto entries = [&](const std::string& key) {
    std::vector<std::string> out;
    // The menu is built without a parent, so nothing else frees it: the helper owns it and drops
    // it after copying the texts. When no menu is built the list stays empty.
    std::unique_ptr<QMenu> menu(t.state->tabMenuBuilder(key, nullptr));
    if (menu)
      for (auto* a : menu->actions())
        if (!a->isSeparator()) out.push_back(a->text().toStdString());
    return out;
  };
  const auto one = entries(kPeer);
  // The comparison is exact, order included, so it also proves that a lone tab is not offered a
  // move to a new window.
  EXPECT_EQ(one, (std::vector<std::string>{"Hide Toolbar", "Restart remote device", "Insert Lock", "Copy Fingerprint", "Close"}));
  t.call("new_remote_desktop", Json{{"id", "555"}}.dump());
  // The menu is read for the first tab, so that tab is brought to the front again and its session
  // has to be there before the entries are built.
  t.state->tabController().jumpToByKey(kPeer);
  t.w.pumpUntil([&] { return t.page()->initializedFfi() != nullptr; });
  const auto two = entries(kPeer);
  // Stops the test before the index below could run past the end of a shorter menu.
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[1], "Move tab to new window");
}

TEST(RemoteWindowTest, APageWithoutAControllerCountsAsSelectedAndAPressWhileBlurredTakesTheFocus) {
  RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  // This page stands outside any tab. It is declared after the window it refers to, so it is
  // destroyed first, while that window still exists.
  RemotePageParams params;
  params.id = "999";
  RemotePage alone(*t.w.window, nullptr, params);
  EXPECT_TRUE(alone.tabSelected());

  RemotePage* page = t.page();
  page->onWindowEvent("blur");
  EXPECT_TRUE(page->windowBlurred());
  // The press arrives with the blur mark still set, as when a click comes before the window's
  // focus event. The page has to clear the mark, log the odd order and give its key scope the
  // focus.
  QTest::mousePress(page->pointerRegion(), Qt::LeftButton, {}, QPoint(40, 40));
  QTest::mouseRelease(page->pointerRegion(), Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_FALSE(page->windowBlurred());
  EXPECT_TRUE(t.w.logged("Unexpected status: onPointerDown is triggered while the remote window is in blur status"));
  EXPECT_EQ(QApplication::focusWidget(), page->keyScope());
}

TEST(RemoteWindowTest, MaximiseAndRestoreReCentreThePointerLockOnceAfterAHundredMilliseconds) {
  RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  page->onWindowEvent("maximize");
  EXPECT_FALSE(page->pointerLockCenterPending());  // only while relative mouse mode is on
  page->ffi()->inputModel().relativeMouseMode.set(true);
  // This starts the wait at 0 ms and the restore at 60 ms starts it again. At 159 ms it is still
  // pending, although a wait left from the first event would have ended at 100 ms, and at 160 ms
  // it is over.
  page->onWindowEvent("maximize");
  t.w.advance(std::chrono::milliseconds(60));
  page->onWindowEvent("restore");
  t.w.advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(page->pointerLockCenterPending());
  t.w.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(page->pointerLockCenterPending());
  page->ffi()->inputModel().relativeMouseMode.set(false);
}

TEST(RemoteWindowTest, AnUnshownAttachedTabClosesItsCoreSessionOnce) {
  RemoteWindow t;
  ASSERT_TRUE(t.described());
  const std::string attached = "0f0e0d0c-0b0a-4908-8706-050403020100";
  RemotePageParams params;
  // The query makes this key differ from that of the tab already open, so both can stand side by
  // side, while nativePeerId keeps the plain id they share.
  params.id = std::string(kPeer) + "?tarnwick-monitor=1";
  params.sessionId = attached;
  params.attachedSession = true;
  params.nativePeerId = kPeer;
  auto* page = new RemotePage(*t.w.window, &t.state->tabController(), params);
  TabInfo tab;
  tab.key = params.id;
  tab.label = kPeer;
  // A page that was never shown has not started its session, so closing the tab has to release the
  // attached one explicitly.
  tab.onClose = [page] { page->releaseUnopenedSession(); };
  tab.page = page;
  t.state->tabController().add(std::move(tab), false);
  // Closing the tab may delete the page, and the guarded pointer then turns null. If the page is
  // still there, the release is called a second time and must not add another close: the count
  // below stays 1.
  QPointer<RemotePage> kept(page);
  t.state->tabController().closeBy(params.id);
  if (kept) kept->releaseUnopenedSession();
  t.w.pumpUntil([] { return true; });
  EXPECT_EQ(t.sessionCloses(attached), 1u);
  EXPECT_TRUE(t.page()->started());  // the shown tab keeps its own session
}

TEST(RemoteWindowTest, NoConnectingDialogWhenTheImageIsReadyBeforeTheNextFrame) {
  RemoteWindow t(Json{{"type", 0}, {"windowId", 1}});
  t.call("new_remote_desktop", Json{{"id", "a1"}}.dump());
  RemotePage* page = t.page("a1");
  // Started by hand, so that the flags below are set before the event loop runs again. The
  // connecting dialog is decided on in that later turn, which then finds the image ready and shows
  // nothing.
  page->start();
  auto& model = page->ffi()->ffiModel();
  model.peerInfo->received.set(true);
  model.waitingForFirstImage.set(false);
  t.w.pumpUntil([] { return true; });
  EXPECT_EQ(page->findChild<QProgressBar*>("loading-spinner"), nullptr);

  // Otherwise the next turn shows it.
  t.call("new_remote_desktop", Json{{"id", "b2"}}.dump());
  t.page("b2")->start();
  // Nothing was marked as ready this time, so a single turn of the loop is enough to bring up the
  // spinner.
  QApplication::processEvents();
  EXPECT_NE(t.page("b2")->findChild<QProgressBar*>("loading-spinner"), nullptr);  // still connecting
}

TEST(RemoteWindowTest, ThePointerRegionCallsThePageFirstAndSetsNoCursorInAViewOnlySession) {
  RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  auto ffi = t.page()->ffi();
  auto* child = new QWidget;
  QWidget holder;  // a child's cursor, not a window's
  auto& region = *new RawPointerMouseRegion(ffi, child, QCursor(Qt::CrossCursor), &holder);
  region.resize(200, 200);
  // Starts as true so that a callback that is never called fails the test too. It turns false only
  // if the callback runs before the input model has logged the press.
  bool inputSawPressFirst = true;
  region.onPointerDown = [&](const models::PointerEvent&) { inputSawPressFirst = t.w.logged("onPointDownImage"); };
  QTest::mousePress(&region, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseRelease(&region, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(inputSawPressFirst);
  EXPECT_TRUE(t.w.logged("onPointDownImage"));
  // The child lets mouse events through, so a press over it lands on the region, which forwards it
  // to the page and then to the input.
  EXPECT_TRUE(child->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(region.testAttribute(Qt::WA_SetCursor));
  ffi->ffiModel().viewOnly = true;
  // The flag is set directly on the model, so the region has to be told to look at it again. It
  // then drops its own cursor instead of setting another.
  region.refreshCursor();
  EXPECT_FALSE(region.testAttribute(Qt::WA_SetCursor));  // the image view's cursor applies
  ffi->ffiModel().viewOnly = false;
}

// A launch link of the page's own peer with a fresh authorization.
std::string resumeLink(const std::string& peerString) {
  // The peer string goes in unchanged, so a caller decides whether the link matches the open page.
  // Both tokens are filler of 43 repeated characters behind their prefixes.
  return "tarnwicktechnician://" + peerString + "?key=serverkey~twrr_" + std::string(43, 'R') + "&password=twct_" + std::string(43, 'C');
}

TEST(RemoteWindowTest, AResumeSendsItsSequenceAndTheOlderOfTwoIsIgnored) {
  // The tab is keyed by this whole string with its host and port, while the request to the core
  // further down carries the plain id only.
  const std::string peer = std::string(kPeer) + "/r@" + TarnwickServiceSettings::installed().host() + ":21216";
  RemoteWindow t(Json{{"type", 0}, {"id", peer}, {"windowId", 1}});
  ASSERT_TRUE(t.firstImage(peer));
  RemotePage* page = t.page(peer);
  ASSERT_TRUE(page->recovery());
  // A link of another peer touches nothing.
  EXPECT_EQ(QCoro::waitFor(page->_resumeTarnwick(resumeLink("987654321/r@x.example:21216"))), "invalid");
  // A refused link uses up no number, which is why the first accepted resume below gets sequence
  // 1.
  EXPECT_EQ(page->resumeSequence(), 0);

  // The stand-in answers the first resume with "started": sequence 1 matches the text "1".
  EXPECT_EQ(QCoro::waitFor(page->_resumeTarnwick(resumeLink(peer))), "started");
  const auto writes = t.w.callsOf("session_set_ui_option");
  ASSERT_FALSE(writes.empty());
  // The option's value is itself a JSON text, so it is parsed once more before its fields can be
  // compared.
  const auto sent = base::parseStrict(writes.back()["v"].get<std::string>());
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["sequence"], 1);
  EXPECT_EQ((*sent)["peer"], kPeer);
  EXPECT_EQ(writes.back()["k"], "tarnwick-authorized-reconnect");

  // Two in a row with no answer of the core: the second replaces the first; an answer to the
  // older sequence is ignored, the newer completes with its own status.
  t.w.standin().setBuildinOption("standin-recovery-status", "silent");
  auto first = page->_resumeTarnwick(resumeLink(peer));
  auto second = page->_resumeTarnwick(resumeLink(peer));
  // Both requests must have taken their numbers before the answers are sent, or the answer to 3
  // could arrive while no resume is waiting for it.
  t.w.pumpUntil([&] { return page->resumeSequence() == 3; });
  const std::string sid = page->sessionId();
  // The older answer says "closed" and the newer says "offline", so the result of the second task
  // shows which of the two was taken.
  t.w.standin().sessionEvent(sid.c_str(), Json{{"name", "tarnwick_recovery"}, {"sequence", "2"}, {"status", "closed"}}.dump().c_str());
  t.w.standin().sessionEvent(sid.c_str(), Json{{"name", "tarnwick_recovery"}, {"sequence", "3"}, {"status", "offline"}}.dump().c_str());
  EXPECT_EQ(QCoro::waitFor(std::move(second)), "offline");
  // Nothing completes the replaced resume, so the clock is moved on to its limit. It ends without
  // a status, not with the "closed" sent for its number.
  t.w.advance(std::chrono::seconds(5));
  EXPECT_EQ(QCoro::waitFor(std::move(first)), std::nullopt);  // its own time-out
}

TEST(RemoteWindowTest, AResumeAfterTheCloseOrDuringTheDisposalAnswersClosed) {
  const std::string peer = std::string(kPeer) + "/r@" + TarnwickServiceSettings::installed().host() + ":21216";
  RemoteWindow t(Json{{"type", 0}, {"id", peer}, {"windowId", 1}});
  ASSERT_TRUE(t.firstImage(peer));
  t.w.standin().setBuildinOption("standin-recovery-status", "silent");
  auto waiting = t.page(peer)->_resumeTarnwick(resumeLink(peer));
  // The close has to meet a resume that is already under way, so the test waits until the request
  // has its number.
  t.w.pumpUntil([&] { return t.page(peer)->resumeSequence() == 1; });
  t.state->tabController().closeBy(peer);
  // The answer comes from closing the tab: the clock is not moved, so the resume's own time limit
  // plays no part.
  EXPECT_EQ(QCoro::waitFor(std::move(waiting)), "closed");

  t.call("new_remote_desktop", Json{{"id", peer}}.dump());
  ASSERT_TRUE(t.described(peer));
  // The reopened tab has a new page, so the pointer is fetched again. The earlier page went with
  // its tab.
  RemotePage* page = t.page(peer);
  // The session counts as closed while its page and tab are still there, which is the state in the
  // middle of a disposal.
  page->ffi()->setClosedForTesting(true);
  // Counted before the call and compared after it: the resume has to give up before it writes
  // anything to the core.
  const size_t writes = t.w.callsOf("session_set_ui_option").size();
  EXPECT_EQ(QCoro::waitFor(page->_resumeTarnwick(resumeLink(peer))), "closed");
  EXPECT_EQ(t.w.callsOf("session_set_ui_option").size(), writes);
  page->ffi()->setClosedForTesting(false);
}

TEST(RemoteWindowTest, DisconnectDuringRecoveryClosesOnlyItsOwnTab) {
  RemoteWindow t;
  t.call("new_remote_desktop", Json{{"id", "555"}}.dump());
  // The second tab was opened on top, so the first is brought forward again before its image is
  // awaited.
  t.state->tabController().jumpToByKey(kPeer);
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(page->recovery());
  // A dropped connection: the controller takes the message and holds the page.
  t.w.standin().sessionEvent(page->sessionId().c_str(),
                              Json{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Connection reset by peer"},
                                   {"link", ""}, {"hasRetry", "true"}}.dump().c_str());
  // The message arrives through the event queue, so the page enters recovery some turns later.
  // From then on the input is paused too.
  ASSERT_TRUE(t.w.pumpUntil([&] { return page->recovering(); }));
  EXPECT_TRUE(page->ffi()->inputModel().recoveryPaused);
  // The button is looked up under this page, not the window, so the click can only belong to this
  // tab's recovery.
  auto* disconnect = page->findChild<QPushButton*>("recovery-disconnect");
  ASSERT_TRUE(disconnect);
  disconnect->click();
  t.w.pumpUntil([&] { return t.state->tabController().length() == 1; });
  ASSERT_EQ(t.state->tabController().length(), 1);
  EXPECT_EQ(t.state->tabController().state().tabs[0].key, "555");
}

TEST(RemoteWindowTest, TheClipboardStripShowsTheCoresStateAndItsCancelSwitchesAtOnce) {
  RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(page->clipboardStrip());
  t.w.standin().fileClipboard(page->sessionId().c_str(), "receiving", 40);
  ASSERT_TRUE(t.w.pumpUntil([&] { return page->ffi()->ffiModel().fileClipboardState.get() == "receiving"; }));
  EXPECT_EQ(page->ffi()->ffiModel().fileClipboardPercent.get(), 40);
  // Asks whether the strip would show if the page did, so the result does not depend on the state
  // of the window around it.
  EXPECT_TRUE(page->clipboardStrip()->isVisibleTo(page));
  // The task is held so that the state can be read before the event loop runs again: it has to
  // change in the call itself, ahead of the core's reply.
  auto cancelling = page->cancelFileClipboard();
  EXPECT_EQ(page->ffi()->ffiModel().fileClipboardState.get(), "cancelling");
  QCoro::waitFor(std::move(cancelling));
  bool sent = false;
  for (const auto& c : t.w.callsOf("session_toggle_option")) sent = sent || c["value"] == "tarnwick-cancel-file-clipboard";
  EXPECT_TRUE(sent);
}

TEST(RemoteWindowTest, KeysAndClicksOverTheSessionReachThePeer) {
  RemoteWindow t;
  // The option is stored first and then read again into the window's state. Both come before the
  // first image, so the session's keys already go by the chosen source.
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("input-source", "Input source 2"));
  t.w.window->stateGlobal().getInputSource(t.w.window->platformFFI().ffiBind(), true);
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  auto* region = page->pointerRegion();
  QTest::mouseMove(region, QPoint(200, 150));
  QTest::mousePress(region, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseRelease(region, Qt::LeftButton, {}, QPoint(200, 150));
  page->keyScope()->setFocus();
  // Tab is the session's, not the window's focus chain.
  typeKey(page->keyScope(), Qt::Key_Tab, 0x7002B, "\t");
  // Had Qt used Tab to move along its focus chain, another widget would hold the focus now and the
  // Q below would miss the session.
  EXPECT_EQ(QApplication::focusWidget(), page->keyScope());
  // The usage is the HID keyboard page 0x07 followed by the key, 0x14 for Q. The fixture turns it
  // into the platform's scan code.
  typeKey(page->keyScope(), Qt::Key_Q, 0x70014, "q");
  const std::string sid = page->sessionId();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.marks(sid).find("KEYS: TAB Q") != std::string::npos; }))
      << t.marks(sid) << " " << t.w.callsOf("session_handle_ui_key_event").size() << " " << t.w.window->stateGlobal().inputSource;
  bool down = false;
  // The mouse message is JSON text, so the word is searched for with its quotes.
  for (const auto& c : t.w.callsOf("session_send_mouse")) down = down || c["msg"].get<std::string>().find("\"down\"") != std::string::npos;
  EXPECT_TRUE(down);
  // A reverse search limited to position 0 succeeds only when the marks begin with this text.
  EXPECT_EQ(t.marks(sid).rfind("MOUSE: ", 0), 0u);
  // A minus here would be a negative x: the click over the image has to arrive as a position
  // inside the peer's picture.
  EXPECT_EQ(t.marks(sid).find("MOUSE: -"), std::string::npos);
}

// The peer draws its pointer into its frames: when the pointer moves on, the frame where it
// was is what it was before the pointer came.
TEST(RemoteWindowTest, ThePeersPointerLeavesNoTrailWhereItMoved) {
  RemoteWindow t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  const std::string sid = page->sessionId();
  // A deep copy, as the model's image moves on with each frame and the comparison at the end needs
  // this one untouched.
  const QImage before = page->ffi()->imageModel().image()->copy();
  auto* region = page->pointerRegion();
  // Where the peer's plate says the pointer is.
  auto marked = [&]() -> std::optional<QPoint> {
    int x = -1, y = -1;
    // Both numbers have to be read. A plate without a position gives no point, which the callers
    // treat as not there yet.
    if (std::sscanf(t.marks(sid).c_str(), "MOUSE: %d,%d", &x, &y) != 2) return std::nullopt;
    return QPoint(x, y);
  };
  // Where the peer shows the pointer, once the frame after the move holds it. The plate reads
  // "MOUSE: 0,0" before any move reached the peer: the move is seen when the plate changes.
  auto pointerAt = [&](QPoint local) -> std::optional<QPoint> {
    // Remembered before the move, because only a changed plate proves that the move arrived. A
    // target that maps to the point already marked would therefore never be seen.
    const std::optional<QPoint> last = marked();
    QTest::mouseMove(region, local);
    QPoint at;
    if (!t.w.pumpUntil([&] {
          const std::optional<QPoint> now = marked();
          if (!now || now == last) return false;
          at = *now;
          return true;
        }))
      return std::nullopt;
    // The arrow is white inside its black rim, which no colour of the picture below is. The
    // peer skips a frame while the window still holds the last one: it is asked again.
    auto drawn = [&] {
      const QImage* image = page->ffi()->imageModel().image();
      // The pixel 2 to the right of the pointer's point and 12 below it lies in the arrow's white
      // part, so it turns white once the frame with the arrow is in.
      if (image && image->pixel(at + QPoint(2, 12)) == qRgb(255, 255, 255)) return true;
      t.w.standin().pushFrame(sid.c_str(), 0);
      return false;
    };
    if (!t.w.pumpUntil(drawn)) return std::nullopt;
    return at;
  };
  const auto first = pointerAt(QPoint(region->width() / 2, region->height() / 3));
  ASSERT_TRUE(first);
  const auto second = pointerAt(QPoint(region->width() / 4, region->height() / 5));
  ASSERT_TRUE(second);
  // The area starts 2 pixels up and left of the point. For a pointer at 450,180 it covers x from
  // 448 to 481 and y from 178 to 223.
  const QRect arrow(*first - QPoint(2, 2), QSize(34, 46));
  // If the two areas met, the second arrow would be drawn inside the compared pixels and look like
  // a trail.
  ASSERT_FALSE(arrow.intersects(QRect(*second - QPoint(2, 2), QSize(34, 46))));
  const QImage after = page->ffi()->imageModel().image()->copy();
  // Reading a pixel outside the image is not valid, so the whole area has to lie inside it before
  // the loops run.
  ASSERT_TRUE(before.rect().contains(arrow));
  // Both loops include their last value, since bottom and right of a QRect are its last row and
  // column, not one past them.
  for (int y = arrow.top(); y <= arrow.bottom(); ++y)
    for (int x = arrow.left(); x <= arrow.right(); ++x)
      ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y << " pointer " << first->x() << "," << first->y();
}

// Ctrl+Alt+Shift+V as the platform reports it: each key with its scan code, released in reverse.
void typeViewOnlyCombination(QWidget* target) {
  // Each row's modifiers include the key itself and those pressed before it, so the V comes with
  // all three held.
  const struct {
    int qtKey;
    uint32_t usage;
    Qt::KeyboardModifiers held;
  } keys[] = {{Qt::Key_Control, 0x700E0, Qt::ControlModifier},
              {Qt::Key_Alt, 0x700E2, Qt::ControlModifier | Qt::AltModifier},
              {Qt::Key_Shift, 0x700E1, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier},
              {Qt::Key_V, 0x70019, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier}};
  for (const auto& k : keys) {
    QKeyEvent press(QEvent::KeyPress, k.qtKey, k.held, engine::nativeScanCodeForHidUsage(k.usage), 0, 0);
    QApplication::sendEvent(target, &press);
  }
  // Begins at the last of the four rows, so V goes up first and Control last. Each release repeats
  // the modifiers of its press, so Control's own release still reports Control. A further row
  // needs a higher start.
  for (int i = 3; i >= 0; --i) {
    QKeyEvent release(QEvent::KeyRelease, keys[i].qtKey, keys[i].held, engine::nativeScanCodeForHidUsage(keys[i].usage), 0, 0);
    QApplication::sendEvent(target, &release);
  }
}

TEST(RemoteWindowTest, ABindingFiresFromTheCoresMatchAndWhileViewOnlyFromTheLocalDispatcher) {
  RemoteWindow t;
  auto* core = t.w.window->platformFFI().ffiBind();
  QCoro::waitFor(core->mainSetLocalOption("input-source", "Input source 2"));
  t.w.window->stateGlobal().getInputSource(core, true);
  // Turning shortcuts on seeds the core's defaults, among them Ctrl+Alt+Shift+V for view-only.
  ASSERT_TRUE(QCoro::waitFor(models::ShortcutModel::setEnabled(t.w.shell(), true)));
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  page->keyScope()->setFocus();
  const std::string sid = page->sessionId();
  // Counts the toggles sent to the core so far, whichever side matched the combination. Each
  // comparison adds 1 or 0.
  auto viewOnlyToggles = [&] {
    size_t n = 0;
    for (const auto& c : t.w.callsOf("session_toggle_option")) n += c["value"] == "view-only";
    return n;
  };

  // Every key reaches the core, which matches the combination and raises the action: the
  // peer sees the modifiers but never the V (a key without a character shows as its usage).
  typeViewOnlyCombination(page->keyScope());
  ASSERT_TRUE(t.w.pumpUntil([&] { return page->ffi()->ffiModel().viewOnly; })) << t.marks(sid);
  EXPECT_EQ(viewOnlyToggles(), 1u);
  EXPECT_NE(t.marks(sid).find("KEYS: CTRL ALT SHIFT"), std::string::npos) << t.marks(sid);
  // V has the usage 0x19, which is 25, so "#25" would be the trace of a V that got through to the
  // peer.
  EXPECT_EQ(t.marks(sid).find("#25"), std::string::npos) << t.marks(sid);

  // View-only: no key reaches the core, so the UI matches the same binding itself.
  // (The combination's last releases may still be on their way to the core.)
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.w.callsOf("session_handle_ui_key_event").size() == 8; }));
  const size_t sent = 8;
  typeViewOnlyCombination(page->keyScope());
  ASSERT_TRUE(t.w.pumpUntil([&] { return !page->ffi()->ffiModel().viewOnly; }));
  EXPECT_EQ(viewOnlyToggles(), 2u);
  // Eight more events were typed and the count is still 8: the toggle came from the local match
  // alone.
  EXPECT_EQ(t.w.callsOf("session_handle_ui_key_event").size(), sent);

  // Shortcuts off: the core lets the combination through to the peer.
  ASSERT_TRUE(QCoro::waitFor(models::ShortcutModel::setEnabled(t.w.shell(), false)));
  typeViewOnlyCombination(page->keyScope());
  // With no binding to take the V, it follows the modifiers to the peer. The mode and the number
  // of toggles stay as they were.
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.marks(sid).find("SHIFT #25") != std::string::npos; })) << t.marks(sid);
  EXPECT_FALSE(page->ffi()->ffiModel().viewOnly);
  EXPECT_EQ(viewOnlyToggles(), 2u);
}

TEST(RemoteWindowTest, Screenshot) {
  RemoteWindow t;
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("input-source", "Input source 2"));
  t.w.window->stateGlobal().getInputSource(t.w.window->platformFFI().ffiBind(), true);
  ASSERT_TRUE(t.firstImage());
  t.call("new_remote_desktop", Json{{"id", "987654321"}}.dump());
  // The second tab is there for the tab bar. The first, which has the image, is brought back to
  // the front for the picture.
  t.state->tabController().jumpTo(0);
  auto type = ConnectionTypeState::find(t.w.shell(), kPeer);
  type->setSecure(true);
  type->setDirect(true);
  type->setStreamType("");
  RemotePage* page = t.page();
  // The whole picture fits the window.
  CorvexaImpl* core = t.w.window->platformFFI().ffiBind();
  // The style is stored in the core first, because the canvas then works out its scale from the
  // session's stored style.
  QCoro::waitFor(core->sessionSetViewStyle(page->sessionId(), "adaptive"));
  QCoro::waitFor(page->ffi()->canvasModel().updateViewStyle());
  QTest::mouseMove(page->pointerRegion(), QPoint(300, 200));
  page->keyScope()->setFocus();
  typeKey(page->keyScope(), Qt::Key_H, 0x7000B, "h");
  typeKey(page->keyScope(), Qt::Key_I, 0x7000C, "i");
  const std::string sid = page->sessionId();
  t.w.pumpUntil([&] { return t.marks(sid).find("KEYS: H I") != std::string::npos; });
  // Asked for after the keys have arrived, so that the frame in the picture already shows them.
  t.w.standin().pushFrame(sid.c_str(), 0);
  t.w.pumpUntil([] { return true; });
  // Moves the clock on by 200 ms in steps of 10, so that running animations pass through their
  // stages and come to rest before the window is drawn.
  for (int i = 0; i < 20; ++i) t.w.advance(std::chrono::milliseconds(10));
  QApplication::processEvents();
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  // Saving does not create directories, so a missing one would make it fail.
  QDir().mkpath(dir);
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/remote_window.png"));
}

}  // namespace
}  // namespace tarnwick::app::remote_window_test
