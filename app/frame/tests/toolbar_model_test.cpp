// The session menus' model against the stand-in core: which control items a session gets, the
// shortcut handlers each builder keeps, the Wayland keyboard consent, the block-input and
// restart mends, and the display and input items' rules.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/frame/file_transfer_request.h"
#include "app/frame/toolbar.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/peer_info.h"
#include "app/models/shortcut_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::toolbar_model_test {
namespace {

using testing::SessionWindow;
using Json = nlohmann::json;
using models::ConnType;
using models::FFI;

// Fixture for a remote session to one peer. The constructor describes a Windows peer at version
// 1.4.0 with sasEnabled set, and the tests then take away a permission, a display or a version to
// see which items go. The menu is never cached here: controls(), offers() and control() each build
// it anew through toolbarControls, and that build also adds or removes shortcut handlers. A test
// that changes the session must therefore call one of them before it looks at hasHandler.
struct Menus : SessionWindow {
  std::shared_ptr<FFI> ffi;
  QWidget page;
  explicit Menus(const std::string& peer = "peer-1") {
    ffi = openSession(peer);
    ffi->id = peer;
    auto& pi = *ffi->ffiModel().peerInfo;
    pi.platform = "Windows";
    pi.version = "1.4.0";
    pi.sasEnabled = true;
    // The session's dialogs are drawn in this widget, and button() and the findChild calls search
    // the same one. Without it the tests would have no place to find a prompt.
    ffi->dialogManager().setOverlayState(host.rootWidget());
  }
  models::PeerInfo& peer() { return *ffi->ffiModel().peerInfo; }
  CorvexaImpl& core() { return *ffi->core(); }
  std::string tr(const std::string& key) { return translate(shell(), key); }
  // Gives the texts in menu order with the dividers left out, so a test can compare the whole list
  // and catch an extra or misplaced item as well as a missing one.
  std::vector<std::string> controls() {
    std::vector<std::string> out;
    for (const auto& item : toolbarControls(&page, ffi->id, *ffi))
      if (!item.divider) out.push_back(item.child.current());
    return out;
  }
  bool offers(const std::string& key) {
    const auto list = controls();
    return std::find(list.begin(), list.end(), tr(key)) != list.end();
  }
  // Returns a copy of the item, so its callbacks stay usable after the built list is gone. The
  // search is by the text shown now: an item whose text changes with its state has to be asked for
  // by the new key. A missing item records a failure and yields a default one.
  TTextMenu control(const std::string& key) {
    for (auto& item : toolbarControls(&page, ffi->id, *ffi))
      if (!item.divider && item.child.current() == tr(key)) return item;
    ADD_FAILURE() << "no item " << key;
    return {};
  }
  // Blocks until the core has answered, so the option is in place before the test's next line
  // builds a menu from it.
  void toggleOption(const std::string& key) { (void)QCoro::waitFor(core().sessionToggleOption(ffi->sessionId(), key)); }
  // An option the core has no value for counts as off.
  bool toggled(const std::string& key) { return core().sessionGetToggleOptionSync(ffi->sessionId(), key).value_or(false); }
  size_t count(const std::string& call) {
    const size_t n = callsOf(call).size();
    return n;
  }
  QPushButton* button(const char* name) { return host.rootWidget()->findChild<QPushButton*>(name); }
};

TEST(ToolbarControlsTest, SessionKindsPermissionsAndViewOnlyDecideTheItems) {
  {
    Menus m;
    // The kind of session outranks the peer's abilities: the same peer that fills the whole menu
    // further down gets one item here, and the camera session gets two.
    m.ffi->connType = ConnType::fileTransfer;
    EXPECT_EQ(m.controls(), (std::vector<std::string>{m.tr("Refresh")}));
    m.ffi->connType = ConnType::viewCamera;
    EXPECT_EQ(m.controls(), (std::vector<std::string>{m.tr("Refresh"), m.tr("Take screenshot")}));
    // With no version known, Refresh goes while the screenshot stays, so the two items do not
    // share one condition.
    m.peer().version.clear();
    EXPECT_EQ(m.controls(), (std::vector<std::string>{m.tr("Take screenshot")}));
  }
  Menus m;
  for (const char* key : {"OS Password", "Send clipboard keystrokes", "Transfer file", "Insert Ctrl + Alt + Del",
                          "Restart remote device", "Insert Lock", "Block user input", "Refresh", "Take screenshot"})
    EXPECT_TRUE(m.offers(key)) << key;
  // The technician app offers a file transfer as its only connection item.
  EXPECT_FALSE(m.offers("View camera"));

  // View-only takes away what would act as input on the peer, yet a restart stays on offer. The
  // offers() calls rebuild the menu, and that rebuild is what removes the insert_lock handler
  // checked below.
  m.ffi->ffiModel().viewOnly = true;
  EXPECT_FALSE(m.offers("Insert Ctrl + Alt + Del"));
  EXPECT_FALSE(m.offers("Insert Lock"));
  EXPECT_TRUE(m.offers("Restart remote device"));
  EXPECT_FALSE(m.ffi->shortcutModel().hasHandler("insert_lock"));
  // A shortcut can still fire after its item is gone. It has to end in the log line and send no
  // lock request to the core.
  m.ffi->shortcutModel().onTriggered("insert_lock");
  EXPECT_TRUE(m.pumpUntil([&] { return m.logged("shortcut_triggered: no handler for insert_lock"); }));
  EXPECT_TRUE(m.callsOf("session_lock_screen").empty());

  m.ffi->ffiModel().viewOnly = false;
  // View-only is switched off first, so what disappears now is due to the keyboard permission
  // alone.
  m.ffi->ffiModel().permissions["keyboard"] = false;
  for (const char* key : {"OS Password", "Send clipboard keystrokes", "Insert Ctrl + Alt + Del", "Insert Lock", "Block user input",
                          "Switch Sides"})
    EXPECT_FALSE(m.offers(key)) << key;
  EXPECT_TRUE(m.offers("Restart remote device"));
  for (const auto& id : {"send_ctrl_alt_del", "insert_lock", "toggle_block_input", "send_clipboard_keystrokes", "reset_canvas"})
    EXPECT_FALSE(m.ffi->shortcutModel().hasHandler(id)) << id;
  // The handlers follow the items: the restart is still offered without the keyboard permission,
  // so its shortcut must survive the same rebuild that dropped the others.
  EXPECT_TRUE(m.ffi->shortcutModel().hasHandler("restart_remote"));
}

TEST(ToolbarControlsTest, TheTechnicianFileTransferItemAsksTheMainWindowThroughTheRequestTheWindowRegistered) {
  Menus m;
  // The window's composition root registered the technician pages' request.
  ASSERT_TRUE(fileTransferRequest(m.shell()));
  auto pressing = m.control("Transfer file").onPressed();
  // No main window answers in this window's test: the request ends with its "File Transfer" notice.
  QPushButton* ok = nullptr;
  // The predicate stores the button as it looks for it. The notice appears only after some turns
  // of the event loop, so a single lookup right after the press could come too early.
  EXPECT_TRUE(m.pumpUntil([&] { return (ok = m.button("file-transfer-ok")) != nullptr; }));
  // The main window opens the transfer: this window asks the core for no connection of its own.
  EXPECT_TRUE(m.callsOf("session_get_conn_token").empty());
}

TEST(ToolbarControlsTest, SwitchSidesNeedsOneSessionOfTheKindAndAPeerOfOneTwoZero) {
  Menus m;
  // The -1 leaves this answer standing, in contrast to the default, which serves one call. Each
  // offers() rebuilds the menu and may ask for the count again.
  m.standin().answer("peer_get_sessions_count", Json{{"value", 1}}, -1);
  EXPECT_TRUE(m.offers("Switch Sides"));
  // 1.1.9 is the nearest version below the limit of 1.2.0. The session count is still 1, so the
  // version alone removes the item.
  m.peer().version = "1.1.9";
  EXPECT_FALSE(m.offers("Switch Sides"));
  m.peer().version = "1.4.0";
  m.standin().answer("peer_get_sessions_count", Json{{"value", 1}}, 0);  // drops the script
  // Now the version is good again and the count is 2, which isolates the other condition.
  m.standin().answer("peer_get_sessions_count", Json{{"value", 2}}, -1);
  EXPECT_FALSE(m.offers("Switch Sides"));
}

TEST(ToolbarControlsTest, BlockInputFlipsOnlyOnceTheCoreTookTheRequest) {
  Menus m;
  // This state is shared through the shell under the peer's id. The menu item reads its text from
  // it, so it must change only after the core has accepted.
  auto state = BlockInputState::find(m.shell(), "peer-1");
  m.standin().answer("session_toggle_option", Json{{"error", {{"code", "REFUSED"}, {"message", "refused"}, {"details", ""}}}});
  auto press = m.control("Block user input").onPressed;
  auto refused = press();
  // Waiting for the call and then for the log line makes the check that follows meaningful: the
  // state is read after the refusal was handled, not while the request was still under way.
  m.pumpUntil([&] { return m.count("session_toggle_option") == 1; });
  m.pumpUntil([&] { return m.logged("Failed to block-input"); });
  EXPECT_FALSE(state->get());
  // Taken before the accepted press, so the later comparison shows the text of an already built
  // item changing, without a new call to toolbarControls.
  auto label = m.control("Block user input").child.reactive;
  auto accepted = press();
  ASSERT_TRUE(m.pumpUntil([&] { return state->get(); }));
  EXPECT_EQ(label->get(), m.tr("Unblock user input"));  // the open menu's text follows
  EXPECT_EQ(m.callsOf("session_toggle_option").back()["value"], "block-input");
  // The item is looked up by its new text, since a rebuilt menu takes the text from the state that
  // has just turned true.
  auto unblock = m.control("Unblock user input").onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return !state->get(); }));
  EXPECT_EQ(m.callsOf("session_toggle_option").back()["value"], "unblock-input");
}

TEST(ToolbarControlsTest, TheRestartQuestionNamesThePeerWithoutTheLaunchLinksSecrets) {
  // The id carries a query after the address, as a launch link may. The question has to show
  // 123456789 and drop everything from the question mark on, password included.
  Menus m("123456789?key=server~route&password=ctl_secret");
  auto asking = m.control("Restart remote device").onPressed();
  QLabel* question = nullptr;
  // ASSERT rather than EXPECT, because the next line reads through the pointer that this wait
  // fills.
  ASSERT_TRUE(m.pumpUntil([&] { return (question = m.host.rootWidget()->findChild<QLabel*>("restartQuestion")) != nullptr; }));
  const std::string text = question->text().toStdString();
  EXPECT_NE(text.find("(123456789)"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // Closes the question, which the test leaves unanswered, before the fixture is torn down.
  m.ffi->dialogManager().dismissAll();
}

TEST(ToolbarControlsTest, TheOsPasswordEditIconNeverTypesAndTheItemTypesASavedPassword) {
  Menus m;
  (void)QCoro::waitFor(m.core().sessionPeerOption(m.ffi->sessionId(), "os-password", "hunter2"));
  // The password is saved with the core before the item is fetched, so the item has something to
  // type and the empty call list below is due to the icon's press, not to a missing password.
  auto item = m.control("OS Password");
  ASSERT_TRUE(item.trailingIcon);
  // One press reaches the icon and the item: the item does nothing while the dialog is open.
  auto editing = item.trailingIcon->onPressed();
  // The flag in the shell links the two presses: the icon's press comes first and raises it, and
  // this press finds it and types nothing. In the opposite order the item would have typed
  // already.
  auto pressing = item.onPressed();
  m.pumpUntil([&] { return !*suppressNextOsPasswordAction(m.shell()); });
  EXPECT_TRUE(m.callsOf("session_input_os_password").empty());
  m.ffi->dialogManager().dismissAll();
  *suppressNextOsPasswordAction(m.shell()) = false;  // as the dialog's close does
  // The same item object is pressed again. With the flag down it reads the saved password and
  // sends it, which shows that the earlier silence came from the flag.
  auto typing = item.onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return !m.callsOf("session_input_os_password").empty(); }));
  EXPECT_EQ(m.callsOf("session_input_os_password").front()["value"], "hunter2");
}

TEST(ToolbarControlsTest, ATakenScreenshotDisablesTheItemUntilItsResultOrThirtySeconds) {
  Menus m;
  // The session needs one definite current display: index 0 of a list of one. The end of the test
  // uses -1, the value for all displays, and is refused.
  m.peer().displays.set({models::Display{}});
  m.peer().currentDisplay = 0;
  auto taking = m.control("Take screenshot").onPressed();
  // Checked before the event loop turns, so the press itself must start the timer. Its presence is
  // what marks a screenshot as under way.
  EXPECT_TRUE(m.ffi->ffiModel().screenshotTimer);
  auto items = toolbarControls(&m.page, "peer-1", *m.ffi);
  // The screenshot item closes the list in this session, so back() finds it although its text has
  // changed.
  const auto& last = items.back();
  EXPECT_EQ(last.child.current(), m.tr("Taking screenshot") + " ...");
  // An item is disabled by having no callback. The rebuild drops the shortcut's handler as well,
  // otherwise the key could still ask for a second screenshot.
  EXPECT_FALSE(last.onPressed);
  EXPECT_FALSE(m.ffi->shortcutModel().hasHandler("screenshot"));
  // The test delivers no screenshot result, so the thirty seconds on the virtual clock are the one
  // thing that can free the item here.
  m.advance(std::chrono::seconds(30));
  ASSERT_TRUE(m.pumpUntil([&] { return !m.ffi->ffiModel().screenshotTimer; }));
  EXPECT_TRUE(m.offers("Take screenshot"));
  // All displays in one view: refused, nothing sent.
  m.peer().currentDisplay = -1;
  (void)m.callsOf("session_take_screenshot");
  // Forgets the request of the first screenshot, so the empty list below speaks for the refused
  // press alone.
  m.taken.clear();
  auto refused = m.control("Take screenshot").onPressed();
  EXPECT_FALSE(m.ffi->ffiModel().screenshotTimer);
  EXPECT_TRUE(m.callsOf("session_take_screenshot").empty());
}

TEST(ToolbarShortcutsTest, AToggleShortcutFlipsFromItsCurrentValueEachTime) {
  Menus m;
  registerToolbarShortcuts(&m.page, "peer-1", *m.ffi);
  // Registration finishes over several turns of the event loop, since some items are built by
  // coroutines that ask the core. Firing a shortcut at once could find no handler.
  ASSERT_TRUE(m.pumpUntil([&] { return m.ffi->shortcutModel().hasHandler("toggle_mute"); }));
  EXPECT_FALSE(m.ffi->shortcutModel().hasHandler("reset_canvas"));
  m.ffi->shortcutModel().onTriggered("toggle_mute");
  ASSERT_TRUE(m.pumpUntil([&] { return m.toggled("disable-audio"); }));
  // The second press has to send the option back from on to off. A handler that kept the value it
  // saw at registration would fail here, as the menu is not rebuilt in between.
  m.ffi->shortcutModel().onTriggered("toggle_mute");
  ASSERT_TRUE(m.pumpUntil([&] { return !m.toggled("disable-audio"); }));
  // Radio shortcuts select their value.
  m.ffi->shortcutModel().onTriggered("image_quality_low");
  ASSERT_TRUE(m.pumpUntil([&] { return !m.callsOf("session_set_image_quality").empty(); }));
  EXPECT_EQ(m.callsOf("session_set_image_quality").back()["value"], "low");
}

TEST(WaylandKeyboardConsentTest, OkRunsOnceAndWithoutRememberOnlyANewConnectionPromptsAgain) {
  Menus m;
  // The item types whatever the clipboard holds, so a known text lets the test recognise the
  // string sent to the core.
  QGuiApplication::clipboard()->setText("typed text");
  m.peer().platform = "Linux";
  // Linux together with is_wayland makes the peer one that needs the consent. The other tests'
  // Windows peer gets no such prompt.
  m.peer().platformAdditions = base::Json{{"is_wayland", true}};
  EXPECT_FALSE(m.offers("wayland-keyboard-input-reset-choice-tip"));
  auto sending = m.control("Send clipboard keystrokes").onPressed();
  QPushButton* ok = nullptr;
  ASSERT_TRUE(m.pumpUntil([&] { return (ok = m.button("waylandKeyboardOk")) != nullptr; }));
  // The consent comes before the typing: while the prompt is open nothing may have reached the
  // core.
  EXPECT_TRUE(m.callsOf("session_input_string").empty());
  ok->click();
  // A second click while the dialog is still closing. The button may already be gone, hence the
  // test for null; if it is there, the click must not type again, as the count of one below shows.
  if (QPushButton* again = m.button("waylandKeyboardOk")) again->click();
  ASSERT_TRUE(m.pumpUntil([&] { return m.button("waylandKeyboardOk") == nullptr; }));
  ASSERT_TRUE(m.pumpUntil([&] { return !m.callsOf("session_input_string").empty(); }));
  ASSERT_EQ(m.callsOf("session_input_string").size(), 1u);
  EXPECT_EQ(m.callsOf("session_input_string").front()["value"], "typed text");
  // Remember was left unchecked, so nothing is stored for the peer. The consent lives on for this
  // session id alone, which is why the next press types without asking.
  EXPECT_TRUE(m.core().mainGetPeerOptionSync("peer-1", "allow-wayland-keyboard").value_or("").empty());
  // Same connection: no prompt, and the reset item appears.
  EXPECT_TRUE(m.offers("wayland-keyboard-input-reset-choice-tip"));
  auto again = m.control("Send clipboard keystrokes").onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return m.callsOf("session_input_string").size() == 2; }));
  EXPECT_EQ(m.button("waylandKeyboardOk"), nullptr);

  // A new connection to the same peer asks again.
  auto other = FFI::create(*m.window);
  // Same peer id but a new session with its own id. The suppression is kept for each session, so
  // this one starts without it.
  other->id = "peer-1";
  *other->ffiModel().peerInfo = models::PeerInfo{};
  other->ffiModel().peerInfo->platform = "Linux";
  other->ffiModel().peerInfo->version = "1.4.0";
  other->ffiModel().peerInfo->platformAdditions = base::Json{{"is_wayland", true}};
  other->dialogManager().setOverlayState(m.host.rootWidget());
  // control() builds the menu of the fixture's own session, so the item for the second one is
  // searched by hand.
  TTextMenu send;
  for (auto& item : toolbarControls(&m.page, "peer-1", *other))
    if (item.child.current() == m.tr("Send clipboard keystrokes")) send = item;
  auto third = send.onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return m.button("waylandKeyboardOk") != nullptr; }));
  // Remember stores the consent; the reset item clears it and this connection's suppression.
  m.host.rootWidget()->findChild<QCheckBox*>("waylandKeyboardRemember")->setChecked(true);
  m.button("waylandKeyboardOk")->click();
  // Once the suppression is visible the stored option is read without another wait, so the test
  // relies on the option being written first.
  ASSERT_TRUE(m.pumpUntil([&] { return isWaylandKeyboardPromptSuppressedForConnection(m.shell(), other->sessionId()); }));
  EXPECT_EQ(m.core().mainGetPeerOptionSync("peer-1", "allow-wayland-keyboard").value_or(""), "Y");
  for (auto& item : toolbarControls(&m.page, "peer-1", *other))
    if (item.child.current() == m.tr("wayland-keyboard-input-reset-choice-tip")) auto reset = item.onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return !isWaylandKeyboardPromptSuppressedForConnection(m.shell(), other->sessionId()); }));
  // A missing value is read as Y here, so the wait goes on until the core returns a value that is
  // really something else.
  ASSERT_TRUE(m.pumpUntil([&] { return m.core().mainGetPeerOptionSync("peer-1", "allow-wayland-keyboard").value_or("Y") != "Y"; }));
}

TEST(WaylandKeyboardConsentTest, AWindowThatClosesWhileTheConsentedTypingRunsStoresNothingAfterIt) {
  Menus m;
  QGuiApplication::clipboard()->setText("typed text");
  m.peer().platform = "Linux";
  m.peer().platformAdditions = base::Json{{"is_wayland", true}};
  auto sending = m.control("Send clipboard keystrokes").onPressed();
  QPushButton* ok = nullptr;
  ASSERT_TRUE(m.pumpUntil([&] { return (ok = m.button("waylandKeyboardOk")) != nullptr; }));
  // Remember is checked so that a successful typing would normally go on to store the option. The
  // empty list at the end means something only because of this.
  m.host.rootWidget()->findChild<QCheckBox*>("waylandKeyboardRemember")->setChecked(true);
  ok->click();  // the typing is on its way to the core
  // The window goes before the core answers; the session and its dialog are still held.
  m.window = nullptr;
  // The fixture still holds the session, so the coroutine can resume after the window is gone. It
  // then has to notice the loss before it writes the peer's option.
  m.root.reset();
  // There is no event to wait for when the point is that nothing happens. Twenty turns give the
  // core's answer and a possible late write time to show up.
  for (int turn = 0; turn < 20; ++turn) m.env.pump();
  EXPECT_EQ(m.callsOf("session_input_string").size(), 1u);
  EXPECT_TRUE(m.callsOf("main_set_peer_option").empty());
}

TEST(WaylandKeyboardConsentTest, WhyOpensTheIssuePageAndAFailedTypingKeepsTheDialogForAnotherTry) {
  Menus m;
  QGuiApplication::clipboard()->setText("typed text");
  m.peer().platform = "Linux";
  m.peer().platformAdditions = base::Json{{"is_wayland", true}};
  auto sending = m.control("Send clipboard keystrokes").onPressed();
  ASSERT_TRUE(m.pumpUntil([&] { return m.button("waylandKeyboardWhy") != nullptr; }));
  // The page's address is the build's, handed to the window's URL launcher.
  m.button("waylandKeyboardWhy")->click();
  // The host records each platform call. Those named launch carry a map with the address under
  // url, and comparing the whole list also proves that one click launched one page.
  std::vector<std::string> launched;
  for (const auto& c : m.host.recorder().calls)
    if (c.method == "launch")
      if (const auto* map = c.arguments.getIf<engine::EncodableMap>())
        if (const auto it = map->find(engine::EncodableValue("url")); it != map->end() && it->second.getIf<std::string>())
          launched.push_back(*it->second.getIf<std::string>());
  EXPECT_EQ(launched, (std::vector<std::string>{waylandKeyboardIssueUrl()}));
  // If the address were empty, the comparison above could succeed with an empty string on both
  // sides.
  EXPECT_FALSE(waylandKeyboardIssueUrl().empty());

  // Scripted for one call and only after the dialog is up, so the first OK fails and the second
  // goes through.
  m.standin().answer("session_input_string", Json{{"error", {{"code", "REFUSED"}, {"message", "refused"}, {"details", ""}}}});
  m.button("waylandKeyboardOk")->click();
  ASSERT_TRUE(m.pumpUntil([&] { return m.logged("Failed to enable Wayland keyboard input consent: "); }));
  // The button has to be present and enabled again: a failed typing leaves the dialog open and
  // gives back the button for another click.
  ASSERT_TRUE(m.pumpUntil([&] { return m.button("waylandKeyboardOk") && m.button("waylandKeyboardOk")->isEnabled(); }));
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(m.shell(), m.ffi->sessionId()));
  m.button("waylandKeyboardOk")->click();
  ASSERT_TRUE(m.pumpUntil([&] { return isWaylandKeyboardPromptSuppressedForConnection(m.shell(), m.ffi->sessionId()); }));
  ASSERT_TRUE(m.pumpUntil([&] { return m.button("waylandKeyboardOk") == nullptr; }));
  // One call for the refused attempt and one for the accepted one.
  EXPECT_EQ(m.callsOf("session_input_string").size(), 2u);
}

TEST(WaylandKeyboardConsentTest, AFailedResetStillEndsTheConnectionsSuppressionAndSaysFailed) {
  Menus m;
  m.peer().platform = "Linux";
  m.peer().platformAdditions = base::Json{{"is_wayland", true}};
  // Sets the suppression directly, without the dialog. That alone makes the reset item appear,
  // with no stored option needed.
  setWaylandKeyboardPromptSuppressedForConnection(m.shell(), m.ffi->sessionId());
  m.standin().answer("main_set_peer_option", Json{{"error", {{"code", "REFUSED"}, {"message", "refused"}, {"details", ""}}}});
  auto resetting = m.control("wayland-keyboard-input-reset-choice-tip").onPressed();
  // The session's suppression is cleared even though the core refuses to clear the stored option.
  // The failure log is then expected without a further wait.
  ASSERT_TRUE(m.pumpUntil([&] { return !isWaylandKeyboardPromptSuppressedForConnection(m.shell(), m.ffi->sessionId()); }));
  EXPECT_TRUE(m.logged("Failed to clear persisted Wayland keyboard permission: "));
  bool saidFailed = false;
  // More than one toast may be on screen, so the results are collected over all of them instead of
  // trusting the first.
  for (auto* toast : m.host.rootWidget()->findChildren<QLabel*>("toast")) saidFailed |= toast->text().toStdString() == m.tr("Failed");
  EXPECT_TRUE(saidFailed);
  EXPECT_FALSE(m.offers("wayland-keyboard-input-reset-choice-tip"));
}

TEST(ToolbarItemsTest, PrivacyModeItemsFollowTheListThePermissionAndTheState) {
  Menus m;
  auto texts = [&](const std::vector<TToggleMenu>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.child.current());
    return out;
  };
  // A peer that lists no implementations gets the single plain item. An empty list means something
  // else, namely none supported, and gives no item at all.
  m.peer().platformAdditions = base::Json::object();
  EXPECT_EQ(texts(toolbarPrivacyMode("", *m.ffi)), (std::vector<std::string>{m.tr("Privacy mode")}));
  m.peer().platformAdditions["supported_privacy_mode_impl"] = base::Json::array();
  EXPECT_TRUE(toolbarPrivacyMode("", *m.ffi).empty());
  // Each entry is a pair of the implementation's key and the key of its text. The key is compared
  // with the active one, the text is what the menu shows.
  m.peer().platformAdditions["supported_privacy_mode_impl"] = base::Json::array(
      {base::Json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}),
       base::Json::array({"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"})});
  EXPECT_EQ(toolbarPrivacyMode("", *m.ffi).size(), 2u);
  m.ffi->ffiModel().permissions["privacy_mode"] = false;
  EXPECT_TRUE(toolbarPrivacyMode("", *m.ffi).empty());
  // Without the permission the menu is empty while the mode is off, but an active mode keeps its
  // own item. Otherwise the user could not turn it off any more.
  const auto on = toolbarPrivacyMode("privacy_mode_impl_virtual_display", *m.ffi);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].child.current(), m.tr("privacy_mode_impl_virtual_display_tip"));
  EXPECT_TRUE(on[0].value);
  ASSERT_TRUE(on[0].onChanged);
  // Turning it on again is refused without the permission; turning it off goes through.
  auto onAgain = on[0].onChanged(true);
  auto off = on[0].onChanged(false);
  ASSERT_TRUE(m.pumpUntil([&] { return !m.callsOf("session_toggle_privacy_mode").empty(); }));
  // Two presses but one request, and the next line shows it is the one that turns the mode off.
  ASSERT_EQ(m.callsOf("session_toggle_privacy_mode").size(), 1u);
  EXPECT_EQ(m.callsOf("session_toggle_privacy_mode")[0]["on"], false);
}

TEST(ToolbarItemsTest, PrivacyModeOnAnotherDisplayIsAllowedOnlyWhereDisplaysMaySwitch) {
  Menus m;
  m.peer().displays.set({models::Display{}, models::Display{}});
  // Index 1 is a display other than the first, where the rules differ by implementation, platform
  // and version. Turning the mode off passes there regardless.
  m.peer().currentDisplay = 1;
  EXPECT_TRUE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_virtual_display", false));
  EXPECT_FALSE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_mag", true));  // Windows 1.4.0
  // The refusal also opens a dialog. It is dismissed so that it does not stay open over the checks
  // that follow.
  EXPECT_FALSE(m.ffi->dialogManager().openTags().empty());
  m.ffi->dialogManager().dismissAll();
  m.peer().version = "1.4.8";
  // At 1.4.8 this implementation may start on the second display, while the virtual display one is
  // still refused at the same version, so the version alone does not decide.
  EXPECT_TRUE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_exclude_from_capture", true));
  EXPECT_FALSE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_virtual_display", true));
  m.ffi->dialogManager().dismissAll();
  m.peer().platform = "Mac OS";
  EXPECT_TRUE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_virtual_display", true));
  m.peer().platform = "Windows";
  m.peer().version = "1.4.0";
  // Back to the older Windows peer that was refused above, now on the first display: here the
  // restriction does not apply.
  m.peer().currentDisplay = 0;
  EXPECT_TRUE(checkDisplayAllowedForPrivacyMode(*m.ffi, "privacy_mode_impl_virtual_display", true));
}

TEST(ToolbarItemsTest, APrivacyChangeThroughTheItemsMarksTheTimeARefusedOneDoesNot) {
  Menus m;
  // With no change made yet, the time reads as one hour before now, so a new session looks as if
  // its last change were long past.
  const auto first = togglePrivacyModeTime(m.shell());
  EXPECT_EQ(m.shell().timers().now() - first, std::chrono::hours(1));
  // Moves the clock so the two outcomes can be told apart. With a start at T, a refused change
  // leaves T minus one hour and an accepted one writes T plus ten seconds.
  m.advance(std::chrono::seconds(10));
  m.peer().displays.set({models::Display{}, models::Display{}});
  m.peer().currentDisplay = 1;  // a Windows 1.4.0 peer may not turn it on here
  m.peer().platformAdditions = base::Json::object();
  auto items = toolbarPrivacyMode("", *m.ffi);
  ASSERT_EQ(items.size(), 1u);
  auto refused = items[0].onChanged(true);
  EXPECT_EQ(togglePrivacyModeTime(m.shell()), first);
  m.ffi->dialogManager().dismissAll();
  m.peer().currentDisplay = 0;
  // The same item serves again: the display is checked when it is pressed, not when the menu was
  // built.
  auto accepted = items[0].onChanged(true);
  ASSERT_TRUE(m.pumpUntil([&] { return !m.callsOf("session_toggle_option").empty(); }));
  EXPECT_EQ(m.callsOf("session_toggle_option").back()["value"], "privacy-mode");
  EXPECT_EQ(togglePrivacyModeTime(m.shell()), m.shell().timers().now());
}

TEST(ToolbarItemsTest, CodecItemsComeFromThePeersAlternatives) {
  // The core answers with a JSON text. If one alternative is true, auto and vp9 come along, so
  // h265 alone gives three items; if all are false there are none. Broken text and a value of the
  // wrong type both give an empty menu and a log line.
  const struct {
    Json answer;
    std::vector<std::string> values;
    bool unreadable = false;
  } cases[] = {
      {Json{{"h265", true}}.dump(), {"auto", "vp9", "h265"}},
      {Json{{"vp8", false}, {"av1", false}, {"h264", false}, {"h265", false}}.dump(), {}},
      {Json{{"vp8", true}, {"av1", true}, {"h264", true}, {"h265", true}}.dump(), {"auto", "vp8", "vp9", "av1", "h264", "h265"}},
      {"not json", {}, true},
      {Json{{"vp8", "yes"}}.dump(), {}, true},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so a log line or a handler left by one answer cannot satisfy
    // the check for the next.
    Menus m;
    m.standin().answer("session_alternative_codecs", Json{{"value", c.answer}});
    const auto items = QCoro::waitFor(toolbarCodec(m.ffi));
    std::vector<std::string> values;
    for (const auto& i : items) values.push_back(i.value);
    // The loop after this compares handlers with the same list. An action id is a six-character
    // prefix followed by the codec's value, so substr(6) gives the name to look for.
    EXPECT_EQ(values, c.values) << c.answer;
    // Every codec id loses its handler when its item is missing.
    for (const auto& id : codecActionIds())
      EXPECT_EQ(m.ffi->shortcutModel().hasHandler(id), std::find(values.begin(), values.end(), id.substr(6)) != values.end()) << id;
    EXPECT_EQ(m.logged("Show Codec Preference err="), c.unreadable) << c.answer;
  }
}

TEST(ToolbarItemsTest, FollowingTheRemoteCursorLocksAndShowsIt) {
  Menus m;
  m.peer().displays.set({models::Display{}, models::Display{}});
  m.peer().currentDisplay = 0;
  m.toggleOption("follow-remote-cursor");
  // Confirms the starting point: showing is off and following is on, so the change seen below
  // comes from building the items.
  ASSERT_FALSE(m.toggled("show-remote-cursor"));
  const auto items = QCoro::waitFor(toolbarCursor("peer-1", m.ffi));
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].child.current(), m.tr("Show remote cursor"));
  EXPECT_FALSE(items[0].onChanged);  // locked
  EXPECT_TRUE(items[0].value);
  // Building the menu wrote this option to the core, so the checked box is more than a display.
  // The lock, shared under the peer's id, tells other views of it.
  EXPECT_TRUE(m.toggled("show-remote-cursor"));
  EXPECT_TRUE(ShowRemoteCursorLockState::find(m.shell(), "peer-1")->get());
  EXPECT_EQ(items[1].child.current(), m.tr("Follow remote cursor"));
  EXPECT_TRUE(items[1].value);
  // All displays in one view: no follow items, the lock is released.
  m.peer().currentDisplay = -1;
  const auto all = QCoro::waitFor(toolbarCursor("peer-1", m.ffi));
  EXPECT_FALSE(ShowRemoteCursorLockState::find(m.shell(), "peer-1")->get());
  for (const auto& i : all) EXPECT_NE(i.child.current(), m.tr("Follow remote cursor"));
  EXPECT_FALSE(m.ffi->shortcutModel().hasHandler("toggle_follow_remote_cursor"));
}

TEST(ToolbarItemsTest, AViewOnlySessionShowsTheClipboardDisabledAndChecked) {
  Menus m;
  m.ffi->ffiModel().viewOnly = true;
  const auto items = QCoro::waitFor(toolbarDisplayToggle("peer-1", m.ffi));
  bool found = false;
  for (const auto& i : items)
    if (i.child.current() == m.tr("Disable clipboard")) {
      found = true;
      // Being view-only overrides the stored option: the box reads as checked and has no callback.
      // Its shortcut goes with it, while one that only changes the local view, such as the quality
      // monitor, stays.
      EXPECT_TRUE(i.value);
      EXPECT_FALSE(i.onChanged);
    }
  EXPECT_TRUE(found);
  EXPECT_FALSE(m.ffi->shortcutModel().hasHandler("toggle_disable_clipboard"));
  EXPECT_TRUE(m.ffi->shortcutModel().hasHandler("toggle_quality_monitor"));
}

}  // namespace
}  // namespace tarnwick::app::toolbar_model_test
