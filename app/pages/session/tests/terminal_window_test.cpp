// The terminal window against the stand-in core, whose peer runs real shells: tabs per
// terminal, keys, restore, the closing rules, the clipboard consent and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "app/kinds/terminal_window.h"
#include "app/pages/session/terminal_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/window_names.h"
#include "app/models/ffi.h"
#include "app/models/terminal/terminal_mouse_interaction.h"
#include "app/models/terminal_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/native/corvexa_impl.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::SessionWindow;
using Json = base::Json;

// One terminal window on the session fixture, built from a start decision, with its page state
// taken out for the tests to drive. The default start names the peer 123456789, and a tab's key is
// that id, an underscore and the terminal number, such as "123456789_1".
struct TerminalWindow {
  SessionWindow w;
  TerminalTabPageState* state = nullptr;
  explicit TerminalWindow(Json start = Json{{"type", 5}, {"id", "123456789"}, {"windowId", 1}}) {
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::terminal;
    decision.windowId = 1;
    decision.start = std::move(start);
    w.host.rootWidget()->resize(900, 560);
    buildTerminalWindow(*w.root, decision);
    w.host.rootWidget()->show();
    state = w.root->pageForTesting<TerminalTabPageState>();
  }
  // Goes down in a fixed order: close the tabs that are left, wait until the connection is gone,
  // wait for a session_close call, then pump for 200 ms more so that late work still finds its
  // window. The two waits give up after 20 seconds, so a session that does not close slows the
  // test down but does not hang it.
  ~TerminalWindow() {
    // Nothing of the window may be waiting for the core when it goes.
    if (state && state->tabController().length() > 0) QCoro::waitFor(state->_closeAllTabs());
    // The pages go, and with the last one the session closes; wait until the core was told.
    waitFor([&] { return !state->connections().hasConnection("123456789"); });
    waitFor([&] { return !w.callsOf("session_close").empty(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
      w.env.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  DesktopTabController& tabs() { return state->tabController(); }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& t : tabs().state().tabs) out.push_back(t.key);
    return out;
  }
  // Null when the key's page is not a TerminalPage. opened checks for that and type does not, so a
  // test waits for opened before it types.
  TerminalPage* page(const std::string& key) { return dynamic_cast<TerminalPage*>(tabs().pageOf(key)); }
  // Moves two clocks in each round: the fixture's by 20 ms, for its timers, and the real one by a
  // short sleep, for the shells, which run as real processes. The limit is 20 real seconds. done
  // is asked once more after the loop, so it must be a condition that can be asked repeatedly and
  // stays true once met.
  bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      w.env.pump();
      w.advance(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  bool opened(const std::string& key) {
    auto* p = page(key);
    return p && p->model()->isOpened();
  }
  // Hands the key press straight to the page's handler, past Qt's focus rules. The result says
  // whether the handler took the key.
  bool key(Qt::Key k, Qt::KeyboardModifiers mods) {
    QKeyEvent event(QEvent::KeyPress, k, mods);
    return state->_handleKeyEvent(&event);
  }
  int ownCloses() {
    int n = 0;
    for (const auto& c : w.host.recorder().calls)
      if (c.method == "close") ++n;
    return n;
  }
  CorvexaImpl& core() { return *w.window->platformFFI().ffiBind(); }
  DesktopTab* strip() {
    for (auto* widget : w.host.rootWidget()->findChildren<QWidget*>())
      if (auto* tab = dynamic_cast<DesktopTab*>(widget)) return tab;
    return nullptr;
  }
  // A button of the dialog on top of the window, or null while none is shown.
  QPushButton* dialogButton(const std::string& label) {
    // Events run first, so a dialog that has just opened or closed is seen as it now stands. Of
    // several visible frames, the last one in the child list counts as the top one.
    QApplication::processEvents();
    QWidget* last = nullptr;
    for (auto* frame : w.host.rootWidget()->findChildren<QWidget*>("dialogFrame"))
      if (frame->isVisible()) last = frame;
    return last ? qobject_cast<QPushButton*>(engine::testing::findByKey(last, QString::fromStdString("button-" + label))) : nullptr;
  }
  // Sends one character per byte and then Enter, so the text must be plain ASCII.
  void type(const std::string& key, const std::string& text) {
    for (char c : text) page(key)->model()->terminal().charInput(static_cast<char32_t>(c));
    page(key)->model()->terminal().keyInput(TerminalKey::enter);
  }
};

TEST(TerminalWindowTest, TabsAreNumberedPerTerminalAndKeysMoveBetweenThem) {
  TerminalWindow t;
  ASSERT_EQ(t.keys(), std::vector<std::string>{"123456789_1"});
  EXPECT_EQ(t.tabs().state().tabs[0].label, "123456789 #1");
  EXPECT_TRUE(t.key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  // An explicit number may leave a gap. The next tab counts on from the highest number and does
  // not fill the gap: after 1, 2 and 5 comes 6.
  t.state->_addNewTerminal("123456789", 5);
  t.state->_addNewTerminalForCurrentPeer();
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"123456789_1", "123456789_2", "123456789_5", "123456789_6"}));
  t.tabs().jumpTo(0);
  EXPECT_TRUE(t.key(Qt::Key_Left, Qt::AltModifier));  // on the first tab: nothing, and still handled
  EXPECT_EQ(t.tabs().state().selected, 0);
  EXPECT_TRUE(t.key(Qt::Key_Right, Qt::AltModifier));
  EXPECT_EQ(t.tabs().state().selected, 1);
  // The digits count from one and the selection from zero. With four tabs Ctrl+5 has no target and
  // is left unhandled, while Ctrl+4 selects index 3.
  EXPECT_FALSE(t.key(Qt::Key_5, Qt::ControlModifier));
  EXPECT_TRUE(t.key(Qt::Key_4, Qt::ControlModifier));
  EXPECT_EQ(t.tabs().state().selected, 3);
  // One session serves every tab of the peer.
  EXPECT_EQ(t.state->connections().getTerminalCount("123456789"), 4);
  EXPECT_TRUE(t.w.shell().registry.find<models::FFI>("terminal_123456789"));
}

TEST(TerminalWindowTest, TheStripLabelsTabsWithThePeersNameAndTheTerminalNumber) {
  TerminalWindow t;
  t.state->_addNewTerminal("123456789");
  ASSERT_TRUE(t.strip());
  EXPECT_EQ(t.strip()->labelOf("123456789_2"), tablabelGetter(*t.w.window, "123456789") + " #2");
  // The name changes while the tab is open, so the strip has to work the label out again and not
  // keep the one from when the tab was added.
  ASSERT_TRUE(QCoro::waitFor(t.core().mainSetPeerOption("123456789", "tarnwick-name", "Front Desk")));
  EXPECT_EQ(t.strip()->labelOf("123456789_2"), "Front Desk #2");
  // A key without a terminal number has nothing to split off and comes back whole.
  EXPECT_EQ(terminalTabLabel(*t.w.window, "no-number"), "no-number");
}

TEST(TerminalWindowTest, ClosingATabAsksForTheNoteAndCancelKeepsTheTab) {
  TerminalWindow t;
  t.state->_addNewTerminal("123456789");
  ASSERT_TRUE(t.waitFor([&] { return t.opened("123456789_1") && t.opened("123456789_2"); }));
  // The session has an audit trail and the user wants to be asked.
  ASSERT_TRUE(QCoro::waitFor(t.core().mainSetLocalOption("allow-ask-for-note", "Y")));
  t.w.standin().answer("session_get_audit_server_sync", {{"value", "https://audit.example"}}, -1);
  t.w.standin().answer("session_get_audit_guid", {{"value", "guid-1"}}, -1);
  t.w.callsOf("session_close_terminal");
  // The checks below compare with this count, so closes sent before this point do not matter.
  const size_t closesBefore = t.w.callsOf("session_close_terminal").size();

  // The task is kept and not awaited here: it finishes only after a button is clicked, and the
  // click comes further down in this same function.
  auto cancelled = t.state->_closeTab("123456789_2");
  ASSERT_TRUE(t.waitFor([&] { return t.dialogButton("Cancel") != nullptr; }));
  t.dialogButton("Cancel")->click();
  ASSERT_TRUE(t.waitFor([&] { return cancelled.isReady(); }));
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"123456789_1", "123456789_2"}));
  // Cancel must stop the close before anything goes to the peer, not merely keep the tab on the
  // strip.
  EXPECT_EQ(t.w.callsOf("session_close_terminal").size(), closesBefore);

  // The same tab may be asked again; OK closes it and its remote terminal.
  auto confirmed = t.state->_closeTab("123456789_2");
  ASSERT_TRUE(t.waitFor([&] { return t.dialogButton("OK") != nullptr; }));
  t.dialogButton("OK")->click();
  ASSERT_TRUE(t.waitFor([&] { return confirmed.isReady(); }));
  EXPECT_EQ(t.keys(), std::vector<std::string>{"123456789_1"});
  EXPECT_EQ(t.w.callsOf("session_close_terminal").size(), closesBefore + 1);

  // The window's close button asks for the last tab; Cancel keeps the window.
  auto window = t.state->handleWindowCloseButton();
  ASSERT_TRUE(t.waitFor([&] { return t.dialogButton("Cancel") != nullptr; }));
  t.dialogButton("Cancel")->click();
  ASSERT_TRUE(t.waitFor([&] { return window.isReady(); }));
  // False tells the caller that the window stays. The task is already finished, so this only
  // fetches its result.
  EXPECT_FALSE(QCoro::waitFor(std::move(window)));
  EXPECT_EQ(t.keys(), std::vector<std::string>{"123456789_1"});
}

TEST(TerminalWindowTest, PersistentTerminalsAreRestoredInOrderBesideTheSeedTab) {
  TerminalWindow t;
  t.state->_restoreSessions(R"({"peer_id":"123456789","persistent_sessions":[3,1,"a",2]})");
  // From [3,1,"a",2] the "a" is dropped because it is no number, and 1 is already there as the
  // seed tab. That leaves 2 and 3 in rising order: 2 is added at once, and 3 only after the pause
  // between restored tabs, which the 300 ms below cover.
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"123456789_1", "123456789_2"}));
  t.w.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"123456789_1", "123456789_2", "123456789_3"}));
  t.state->_restoreSessions(R"({"peer_id":"555","persistent_sessions":[1]})");
  EXPECT_TRUE(t.w.logged("[TerminalTabPage] Skip restore: no seed tab for peer 555"));
  // This is valid JSON but a list where an object is expected, so it is reported as invalid
  // arguments.
  t.state->_restoreSessions("[1]");
  EXPECT_TRUE(t.w.logged("Invalid terminal restore arguments"));
}

TEST(TerminalWindowTest, ThePeersListOfPersistentTerminalsIsCapped) {
  TerminalWindow t;
  Json ids = Json::array();
  for (int i = 1; i <= 500; ++i) ids.push_back(i);
  // Must be set before the restore starts. With 1 ms between tabs, the 40 steps below are enough
  // to reach the cap.
  t.state->restoreSpacing = std::chrono::milliseconds(1);
  t.state->_restoreSessions(Json{{"peer_id", "123456789"}, {"persistent_sessions", ids}}.dump());
  for (int i = 0; i < 40; ++i) t.w.advance(std::chrono::milliseconds(1));
  // The seed tab, number 1, is also in the peer's list and counts toward the cap: the total equals
  // it, not the cap plus one.
  EXPECT_EQ(t.keys().size(), TerminalTabPageState::kMaxRestoredTerminals);
}

TEST(TerminalWindowTest, ClosingTheWindowClosesTheRemoteTerminalsUnlessThePeerKeepsThem) {
  for (const bool keep : {false, true}) {
    TerminalWindow t;
    t.state->_addNewTerminal("123456789");
    t.state->_addNewTerminal("123456789");
    ASSERT_TRUE(t.waitFor([&] { return t.opened("123456789_1") && t.opened("123456789_2") && t.opened("123456789_3"); }));
    // Fetched before the close, because the last toggle below still needs it when the tabs are
    // gone.
    auto ffi = t.state->connections().getExistingConnection("123456789");
    // No question before closing several tabs.
    QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("enable-confirm-closing-tabs", "N"));
    // This call flips the option and does not set it, so it is made only in the round that keeps
    // the terminals, and once more at the end to put the option back.
    if (keep) QCoro::waitFor(ffi->core()->sessionToggleOption(ffi->sessionId(), "terminal-persistent"));
    t.w.callsOf("session_close_terminal");
    const size_t before = t.w.callsOf("session_close_terminal").size();
    EXPECT_TRUE(QCoro::waitFor(t.state->handleWindowCloseButton()));
    // Three tabs give three remote closes when the peer does not keep its terminals, and none when
    // it does. The tabs themselves go either way.
    EXPECT_EQ(t.w.callsOf("session_close_terminal").size() - before, keep ? 0u : 3u) << keep;
    EXPECT_TRUE(t.keys().empty());
    if (keep) QCoro::waitFor(ffi->core()->sessionToggleOption(ffi->sessionId(), "terminal-persistent"));
  }
}

TEST(TerminalWindowTest, WhenTheOnlyShellExitsItsTabGoesAndTheWindowCloses) {
  TerminalWindow t;
  ASSERT_TRUE(t.waitFor([&] { return t.opened("123456789_1"); }));
  // The shell ends by itself here and nothing on this side asks for a close, so the tab has to go
  // because the peer reports the exit.
  t.type("123456789_1", "exit");
  ASSERT_TRUE(t.waitFor([&] { return t.keys().empty(); }));
  EXPECT_GE(t.ownCloses(), 1);
}

TEST(TerminalWindowTest, ConsentEnableWritesAndStoresYesDeclineStoresNo) {
  for (const bool enable : {true, false}) {
    TerminalWindow t;
    ASSERT_TRUE(t.waitFor([&] { return t.opened("123456789_1"); }));
    // Reset at the start and the end of each round, so the answer stored by one round does not
    // decide the next.
    QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("allow-terminal-clipboard-write", ""));
    // A known text, so that declining can be checked: it must still be there afterwards.
    QGuiApplication::clipboard()->setText("before");
    // A remote program asks to write "hello" to the clipboard.
    t.type("123456789_1", "printf '\\033]52;c;aGVsbG8=\\a'");
    // The request takes the long way round: the peer's shell runs printf, the OSC 52 sequence
    // comes back as program output, and the notice shows once the terminal has read it.
    ASSERT_TRUE(t.waitFor([&] { return t.state->noticeForTesting() != nullptr; }));
    EXPECT_TRUE(t.state->noticeCoordinator().current()->asksPermission);
    auto* positive = t.state->noticeForTesting()->findChild<QPushButton*>("positive");
    auto* negative = t.state->noticeForTesting()->findChild<QPushButton*>("negative");
    ASSERT_TRUE(positive && negative);
    EXPECT_EQ(positive->text().toStdString(), "Enable");
    EXPECT_EQ(negative->text().toStdString(), "Decline");
    (enable ? positive : negative)->click();
    // The click only starts the work. The checks below count on the option and the clipboard being
    // settled by the time the notice has gone.
    ASSERT_TRUE(t.waitFor([&] { return !t.state->noticeCoordinator().visible(); }));
    const auto option = t.w.window->platformFFI().ffiBind()->mainGetLocalOption("allow-terminal-clipboard-write").value();
    EXPECT_EQ(option, enable ? "Y" : "N");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), enable ? "hello" : "before");
    QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("allow-terminal-clipboard-write", ""));
  }
}

TEST(TerminalWindowTest, Screenshot) {
  TerminalWindow t;
  ASSERT_TRUE(t.waitFor([&] { return t.opened("123456789_1"); }));
  t.state->_addNewTerminal("123456789");
  t.tabs().jumpTo(0);
  t.w.advance(std::chrono::milliseconds(200));
  t.type("123456789_1", "printf '\\033[1;32mready\\033[0m \\033[31mred\\033[0m \\033[44;97m blue \\033[0m\\n'; ls -la");
  // The listing of ls -la starts with a "total" line. The typed command does not contain that
  // word, so a match means that output has arrived and not just the echo of the input.
  ASSERT_TRUE(t.waitFor([&] {
    auto& term = t.page("123456789_1")->model()->terminal();
    for (int i = 0; i < term.lineCount(); ++i)
      if (term.lineText(i).find("total") != std::string::npos) return true;
    return false;
  }));
  QApplication::processEvents();
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/terminal_window.png"));
}

}  // namespace
}  // namespace tarnwick::app
