// The connection-manager window over the stand-in core's simulated clients: the cards, the
// permission board, the buttons, the click guard, closing, and the chat views and badges.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/views/chat/chat_page.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/unread_badge.h"
#include "app/pages/server/server_page.h"
#include "app/frame/desktop_tab.h"
#include "app/pages/session/tests/remote_window_fixture.h"
#include "app/models/tests/cm_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::CmSession;

// A widget of a board or panel the card has replaced (it goes on the next turn).
bool retired(QWidget* w, QWidget* card) {
  // Walks up the parents and stops at the card, whose own name is not tested. findChildren still
  // returns widgets waiting for deletion, so without this filter a replaced board's buttons would
  // be counted beside the new ones.
  for (; w && w != card; w = w->parentWidget())
    if (w->objectName() == "cmRetired") return true;
  return false;
}

// The window's page over the session's global aggregate, at the window's size.
struct CmPage {
  CmSession s;
  DesktopServerPage* page = nullptr;
  // Remote changes are allowed by default, so clicks in most tests act at once without the 120 ms
  // wait. Theme, option and assets path are set before the page is built, so its first build
  // already sees them.
  explicit CmPage(bool allowRemote = true, ThemeMode theme = ThemeMode::light) {
    s.w.shell().theme().mode().set(theme);
    if (allowRemote) QCoro::waitFor(s.w.shell().core().mainSetLocalOption("allow-remote-cm-modification", "Y"));
    s.w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    QWidget* root = s.w.host.rootWidget();
    root->resize(CmWindow::kWidth, CmWindow::kHeight);
    page = new DesktopServerPage(*s.w.window, s.ffi, root);
    page->resize(root->size());
    root->show();
  }
  // The destructor's body runs before the members are destroyed, so the session and its window
  // still exist here. Deleting the page also takes it out of its parent's children, so the root
  // widget does not delete it a second time.
  ~CmPage() { delete page; }  // before the window it shows goes
  void settle() {
    s.w.host.clock().flush();
    // Deferred deletes are sent explicitly because processEvents() called outside an event loop
    // does not carry them out; without this, widgets given to deleteLater() would linger in later
    // lookups.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  // Settles first, so the pointer is that of the current card. Take it afresh after anything that
  // may rebuild the list; it is null when no card has this id.
  QWidget* card(int id) {
    settle();
    return page->findChild<QWidget*>(QString("cmCard%1").arg(id));
  }
  // The visible buttons of a card, by object name.
  std::vector<std::string> buttons(int id) {
    // A button counts by being in the card's tree under a "cm" name, with the header button and
    // the tiles left out; visibility is not asked. The result is sorted, so expected lists must be
    // written in alphabetical order.
    std::vector<std::string> out;
    QWidget* c = card(id);
    if (!c) return out;
    for (auto* b : c->findChildren<QPushButton*>())
      if (b->objectName().startsWith("cm") && b->objectName() != "cmHeaderButton" && !b->objectName().startsWith("cmTile_") &&
          !retired(b, c))
        out.push_back(b->objectName().toStdString());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Names come in the order of the widget tree, unsorted, so expected lists also fix the board's
  // order. mid(7) drops the prefix "cmTile_", leaving "audio" of "cmTile_audio". A missing card
  // gives an empty list too, so callers first assert that the client is listed.
  std::vector<std::string> tiles(int id) {
    std::vector<std::string> out;
    if (QWidget* c = card(id))
      for (auto* b : c->findChildren<QPushButton*>())
        if (b->objectName().startsWith("cmTile_") && !retired(b, c)) out.push_back(b->objectName().mid(7).toStdString());
    return out;
  }
  // Returns the current button of that name, skipping those on replaced boards, or null when the
  // card or button is absent. Look it up again after a step that may rebuild the board.
  QPushButton* button(int id, const char* name) {
    QWidget* c = card(id);
    if (!c) return nullptr;
    for (auto* b : c->findChildren<QPushButton*>(name))
      if (!retired(b, c)) return b;
    return nullptr;
  }
  // Searches the whole application, so text in a dialog outside the page is found as well. The
  // match is by substring, and isHidden() asks about the label itself: one inside a hidden parent
  // still counts.
  bool shows(const QString& text) {
    settle();
    for (auto* widget : QApplication::allWidgets())
      if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(text) && !label->isHidden()) return true;
    return false;
  }
  void screenshot(const char* name) {
    settle();
    QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
    s.w.host.rootWidget()->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + name);
  }
};

TEST(ConnectionManagerWindowTest, AnAskingClientGetsAcceptUnlessApprovalIsByPasswordAndElevateWhenPossible) {
  struct Case {
    const char* approveMode;
    bool elevation;
    std::vector<std::string> buttons;
  };
  // Password approval leaves just Cancel even when elevation is possible, so the first case proves
  // that the approval mode outranks elevation. The third differs from it in the mode alone and
  // gets both accept buttons.
  const Case cases[] = {
      {"password", true, {"cmCancel"}},
      {"click", false, {"cmAccept", "cmCancel"}},
      {"password-click", true, {"cmAccept", "cmAcceptAndElevate", "cmCancel"}},
  };
  for (const auto& c : cases) {
    CmPage p;
    // Elevation, approval mode and the password model are all in place before the client connects,
    // so its card is built from the final settings.
    p.s.w.standin().setBuildinOption("standin-cm-can-elevate", c.elevation ? "Y" : "N");
    QCoro::waitFor(p.s.w.shell().core().mainSetOption("approve-mode", c.approveMode));
    QCoro::waitFor(p.s.server().updatePasswordModel());
    p.s.cm.showElevation(true);
    ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().showElevation; }));
    // No "authorized" field is given, which makes this a client that is still asking.
    p.s.connect({{"id", 1}, {"name", "Ann"}});
    ASSERT_TRUE(p.s.listed(1));
    EXPECT_EQ(p.buttons(1), c.buttons) << c.approveMode;
    EXPECT_TRUE(p.shows("Request access to your device..."));
    // The whole status reads beside the avatar, nothing cut at the card's edge.
    QWidget* card = p.card(1);
    ASSERT_TRUE(card);
    auto* status = card->findChild<QLabel*>("cmStatus");
    ASSERT_TRUE(status);
    const QRect room = status->contentsRect();
    // Measures the text wrapped to the label's width. Extra lines show up as too much height; too
    // much width means that a single word does not fit.
    const QRect needed = status->fontMetrics().boundingRect(room, Qt::TextWordWrap, status->text());
    EXPECT_LE(needed.width(), room.width()) << status->text().toStdString();
    EXPECT_LE(needed.height(), room.height()) << status->text().toStdString();
  }
}

TEST(ConnectionManagerWindowTest, AcceptAuthorizesTheClientAndTheConnectedCardOffersDisconnect) {
  CmPage p;
  p.s.connect({{"id", 1}, {"name", "Ann"}});
  ASSERT_TRUE(p.s.listed(1));
  p.button(1, "cmAccept")->click();
  p.s.w.standin().flush();
  EXPECT_EQ(p.s.w.callsOf("cm_login_res").size(), 1u);
  EXPECT_TRUE(p.s.server().clients[0]->authorized);
  // Accept and Cancel must both be gone once the client is authorized.
  EXPECT_EQ(p.buttons(1), (std::vector<std::string>{"cmDisconnect"}));
  EXPECT_TRUE(p.shows("Connected"));
  // The call goes through two states, incoming and then running, and each has its own buttons
  // while Disconnect stays. The flags are waited for, since they change after the core's event and
  // not within the call.
  p.s.cm.voiceCall(1, true);
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->incomingVoiceCall; }));
  EXPECT_EQ(p.buttons(1), (std::vector<std::string>{"cmAcceptVoiceCall", "cmDisconnect", "cmDismissVoiceCall"}));
  p.button(1, "cmAcceptVoiceCall")->click();
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->inVoiceCall; }));
  EXPECT_EQ(p.buttons(1), (std::vector<std::string>{"cmAudioInput", "cmDisconnect", "cmStopVoiceCall"}));
}

// The title bar, the permission tiles, the header button and the panel's buttons draw shipped
// icons, never a symbol character that no font of the machine may have.
TEST(ConnectionManagerWindowTest, TitleBarTilesAndButtonsDrawIcons) {
  CmPage p;
  p.settle();
  auto* titleIcon = p.page->findChild<QLabel*>("cmTitleIcon");
  ASSERT_TRUE(titleIcon && titleIcon->isVisible());
  EXPECT_TRUE(testing::showsPicture(titleIcon));
  EXPECT_TRUE(testing::drawsIcon(p.page->findChild<QPushButton*>("cmTitleClose")));

  // Elevation is switched on before connecting, so the asking card has "cmAcceptAndElevate" and
  // the accepted one, further down, "cmElevate".
  p.s.w.standin().setBuildinOption("standin-cm-can-elevate", "Y");
  p.s.cm.showElevation(true);
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().showElevation; }));
  p.s.connect({{"id", 1}, {"name", "Ann"}});
  ASSERT_TRUE(p.s.listed(1));
  EXPECT_TRUE(testing::drawsIcon(p.button(1, "cmAcceptAndElevate")));
  for (const char* tile : {"cmTile_keyboard", "cmTile_clipboard", "cmTile_audio", "cmTile_file", "cmTile_restart",
                           "cmTile_recording", "cmTile_block_input"})
    EXPECT_TRUE(testing::drawsIcon(p.button(1, tile))) << tile;

  p.button(1, "cmAccept")->click();
  p.s.w.standin().flush();
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->authorized; }));
  p.s.cm.voiceCall(1, true);
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->incomingVoiceCall; }));
  // The buttons are looked up anew, as accepting changed the panel. Each is asserted to exist and
  // be visible before its icon is examined.
  for (const char* name : {"cmHeaderButton", "cmElevate", "cmAcceptVoiceCall", "cmDismissVoiceCall", "cmDisconnect"}) {
    QPushButton* b = p.button(1, name);
    ASSERT_TRUE(b && b->isVisible()) << name;
    EXPECT_TRUE(testing::drawsIcon(b)) << name;
  }
  p.button(1, "cmAcceptVoiceCall")->click();
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->inVoiceCall; }));
  for (const char* name : {"cmAudioInput", "cmStopVoiceCall"}) EXPECT_TRUE(testing::drawsIcon(p.button(1, name))) << name;
}

// The outlined Cancel of an asking client reads against the page in either theme.
TEST(ConnectionManagerWindowTest, TheOutlinedCancelReadsInBothThemes) {
  for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
    CmPage p(true, theme);
    // Declared after the fixture, so it is destroyed first, while the shell and root widget it was
    // given still exist.
    RefreshWrapper styled(p.s.w.shell(), p.s.w.host.rootWidget());  // as the window is styled
    p.s.connect({{"id", 1}, {"name", "Ann"}});
    ASSERT_TRUE(p.s.listed(1));
    QPushButton* cancel = p.button(1, "cmCancel");
    ASSERT_TRUE(cancel && cancel->isVisible());
    // The page's ground beside the button, and the strongest ink of its text.
    const QImage page = p.page->grab().toImage();
    // The picture is of the whole page, so the button's corner is converted to page coordinates
    // before pixels are read.
    const QPoint at = cancel->mapTo(p.page, QPoint(0, 0));
    // Sampled four pixels in from the button's left edge at half height, away from the centred
    // text. An outlined button has no fill, so this is the ground its text stands on.
    const QColor ground = page.pixelColor(at.x() + 4, at.y() + cancel->height() / 2);
    int contrast = 0;
    // Scans the middle third of the width, where the text is, and skips six rows at top and bottom
    // so the outline is not taken for ink. The largest grey difference counts: black on white
    // would give 255, and a value above 120 is required.
    for (int y = at.y() + 6; y < at.y() + cancel->height() - 6; ++y)
      for (int x = at.x() + cancel->width() / 3; x < at.x() + cancel->width() * 2 / 3; ++x)
        contrast = std::max(contrast, std::abs(qGray(page.pixel(x, y)) - qGray(ground.rgb())));
    EXPECT_GT(contrast, 120) << (theme == ThemeMode::dark ? "dark" : "light");
  }
}

TEST(ConnectionManagerWindowTest, TheCardsNameFitsBesideItsButtonOrEndsInAnEllipsis) {
  // One name is short and one long, so both the whole and the shortened form can occur.
  for (const std::string name : {"Dispatch desk", "Reception front desk computer"}) {
    CmPage p;
    p.s.connect({{"id", 1}, {"name", name}, {"is_file_transfer", true}, {"authorized", true}});
    ASSERT_TRUE(p.s.listed(1));
    QLabel* shown = nullptr;
    // Waits until the label is visible and has text, since its text may be set after the card is
    // built. The card is fetched on every round, so a rebuilt one does not leave a stale pointer.
    ASSERT_TRUE(p.s.w.pumpUntil([&] {
      p.settle();
      QWidget* c = p.card(1);
      shown = c ? c->findChild<QLabel*>("cmName") : nullptr;
      return shown && shown->isVisible() && !shown->text().isEmpty();
    }));
    // Its text is drawn whole within the label, and the label stops before the header button.
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width()) << name;
    QPushButton* button = p.button(1, "cmHeaderButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    const QWidget* header = button->parentWidget();
    // The label's right edge is converted to the header's coordinates, the ones button->x() uses,
    // so the two can be compared.
    EXPECT_LE(shown->mapTo(header, QPoint(shown->width(), 0)).x(), button->x()) << name;
    // A name that fits is shown unchanged; once anything is cut, the text must end in the single
    // character U+2026, not in three dots.
    if (shown->text() != QString::fromStdString(name)) {
      EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << name;
    }
  }
}

TEST(ConnectionManagerWindowTest, TheBoardShowsTheTilesOfTheClientsKind) {
  struct Case {
    nlohmann::json client;
    std::vector<std::string> tiles;
  };
  // The order matters, as tiles() does not sort. All seven belong to an ordinary remote session; a
  // camera view keeps audio and recording, and the other kinds below have none, nor does a client
  // that has disconnected.
  const std::vector<std::string> remote = {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"};
  const Case cases[] = {
      {{{"authorized", true}}, remote},
      {{{"authorized", true}, {"is_view_camera", true}}, {"audio", "recording"}},
      {{{"authorized", true}, {"is_file_transfer", true}}, {}},
      {{{"authorized", true}, {"port_forward", "localhost:3389"}}, {}},
      {{{"authorized", true}, {"is_terminal", true}}, {}},
      {{{"authorized", true}, {"disconnected", true}}, {}},
  };
  for (const auto& c : cases) {
    CmPage p;
    // A copy, because the cases are const and the id is added here.
    auto client = c.client;
    client["id"] = 1;
    p.s.connect(client);
    ASSERT_TRUE(p.s.listed(1));
    EXPECT_EQ(p.tiles(1), c.tiles) << client.dump();
    if (client.contains("disconnected")) {
      EXPECT_EQ(p.buttons(1), (std::vector<std::string>{"cmClose"}));
    }
  }
}

TEST(ConnectionManagerWindowTest, TilesAreInertWhenTheBuildLocksPermissionChanges) {
  CmPage p;
  // Set before the client connects, so the board is built locked.
  p.s.w.standin().setBuildinOption("enable-perm-change-in-accept-window", "N");
  p.s.connect({{"id", 1}, {"authorized", true}});
  ASSERT_TRUE(p.s.listed(1));
  QPushButton* keyboard = p.button(1, "cmTile_keyboard");
  ASSERT_NE(keyboard, nullptr);
  EXPECT_FALSE(keyboard->isEnabled());
  // 60 % of 255 is 153, the number looked for in the style sheet.
  EXPECT_TRUE(keyboard->styleSheet().contains("153"));  // an enabled permission at 60 %
  // click() on a disabled button does nothing. The flush gives a call that did slip through the
  // chance to be recorded before the list is checked.
  keyboard->click();
  p.s.w.standin().flush();
  EXPECT_TRUE(p.s.w.callsOf("cm_switch_permission").empty());
  EXPECT_TRUE(p.s.server().clients[0]->keyboard);
}

TEST(ConnectionManagerWindowTest, ARefusedPermissionSwitchPutsTheTileBackAndShowsTheError) {
  CmPage p;
  p.s.w.standin().setBuildinOption("standin-cm-refuse-permission", "clipboard");
  p.s.connect({{"id", 1}, {"authorized", true}});
  ASSERT_TRUE(p.s.listed(1));
  // Held across the switch, so the checks before and after the refusal read the same client.
  auto client = p.s.server().clients[0];
  p.button(1, "cmTile_clipboard")->click();
  // The switch changes the model before the answer comes, so this must be checked before any
  // pumping: by the next line the refusal may already have put the value back.
  EXPECT_FALSE(client->clipboard);  // at once, before the core answers
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return client->clipboard; }));
  // The button is looked up again, as the refusal may have replaced the board. Its "on" property
  // shows that the tile follows the model and not just the click.
  EXPECT_TRUE(p.button(1, "cmTile_clipboard")->property("on").toBool());
  EXPECT_TRUE(p.s.w.logged("cannot be changed"));
  // An accepted switch stays.
  p.button(1, "cmTile_keyboard")->click();
  p.s.w.standin().flush();
  // Two calls are the refused clipboard switch and this one. The settle() that follows gives a
  // late reversal time to appear before the value is checked.
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.w.callsOf("cm_switch_permission").size() == 2; }));
  p.settle();
  EXPECT_FALSE(client->keyboard);
}

TEST(ConnectionManagerWindowTest, AClickWithin120MsOfTheRemoteSidesIsDropped) {
  // Both passes make the same click and differ in the remote input alone, so the second shows that
  // the wait by itself does not drop a click.
  for (const bool remoteJustClicked : {true, false}) {
    CmPage p(/*allowRemote=*/false);
    p.s.connect({{"id", 1}, {"authorized", true}});
    ASSERT_TRUE(p.s.listed(1));
    p.settle();
    if (remoteJustClicked) p.s.cm.remoteInput();
    p.s.w.standin().flush();
    // The baseline is taken after the page has settled, so that one more active timer means the
    // click's own wait has begun.
    const size_t timers = p.s.w.host.clock().activeTimers();
    p.button(1, "cmDisconnect")->click();
    // The clock may be advanced only once that timer exists; time advanced earlier would not count
    // towards it.
    ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.w.host.clock().activeTimers() > timers; }));  // the 120 ms wait
    p.s.w.advance(std::chrono::milliseconds(120));
    // Waits for either outcome, so a wrong one is reported by the check below and not as a timeout
    // here. No close call means the click was dropped, hence the comparison with
    // remoteJustClicked.
    ASSERT_TRUE(p.s.w.pumpUntil([&] {
      return p.s.w.logged("a click of the remote side was dropped") || !p.s.w.callsOf("cm_close_connection").empty();
    }));
    EXPECT_EQ(p.s.w.callsOf("cm_close_connection").empty(), remoteJustClicked);
  }
}

TEST(ConnectionManagerWindowTest, ClosingWithSeveralTabsAsksAndRemovingTheLastClientClosesTheWindow) {
  CmPage p;
  p.s.connect({{"id", 1}, {"name", "Ann"}, {"peer_id", "111"}, {"authorized", true}});
  p.s.connect({{"id", 2}, {"name", "Bob"}, {"peer_id", "222"}});
  // The argument is the number of clients in the list, not an id: the end of this test waits for
  // 0.
  ASSERT_TRUE(p.s.listed(2));
  p.settle();
  p.screenshot("cm_window_two_clients.png");
  auto* tabs = p.page->manager()->tabs();
  ASSERT_NE(tabs, nullptr);
  // The cast relies on the widget named "closeWindow" being an ActionIcon.
  static_cast<ActionIcon*>(tabs->findChild<QWidget*>("closeWindow"))->click();
  // With two tabs the strip's close button asks first, and the window stays open while the
  // question is unanswered. The test leaves it so and goes on by removing clients.
  EXPECT_TRUE(p.shows("Disconnect all devices?"));
  EXPECT_EQ(p.s.windowCalls("close"), 0);

  // The second argument decides the outcome: true takes the client off the list, false keeps it
  // there marked as disconnected.
  p.s.cm.disconnect(2, true);
  ASSERT_TRUE(p.s.listed(1));
  EXPECT_EQ(p.s.windowCalls("close"), 0);
  p.s.cm.disconnect(1, false);  // ended only: its card stays with Close
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.server().clients[0]->disconnected; }));
  EXPECT_EQ(p.buttons(1), (std::vector<std::string>{"cmClose"}));
  EXPECT_EQ(p.s.windowCalls("close"), 0);
  p.s.cm.disconnect(1, true);
  ASSERT_TRUE(p.s.listed(0));
  // Exactly one close, and not before the list is empty: neither removing the first of two clients
  // nor a disconnected card that stays may cause it.
  EXPECT_EQ(p.s.windowCalls("close"), 1);
}

TEST(ConnectionManagerWindowTest, AMessageOpensTheChatSidePageAndTheTitleFollowsTheSelectedPeer) {
  CmPage p;
  p.s.connect({{"id", 1}, {"name", "Ann"}, {"peer_id", "111222333"}, {"authorized", true}});
  ASSERT_TRUE(p.s.listed(1));
  p.settle();
  bool titled = false;
  // Looks through the calls recorded by the host for a title change; its text is not compared.
  for (const auto& c : p.s.w.host.recorderConst().calls)
    if (c.method == "setTitle") titled = true;
  EXPECT_TRUE(titled);
  p.s.cm.chat(1, "Hello from Ann");
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.chat().isShowCMSidePage(); }));
  QWidget* root = p.s.w.host.rootWidget();
  // The root widget and the page are widened by hand here, to make room for the side page before
  // its text is looked for.
  root->resize(CmWindow::kWidthWithSidePage, CmWindow::kHeight);
  p.page->resize(root->size());
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.shows("Hello from Ann"); }));
  // The chat view of the shown card (a rebuilt list makes new cards).
  auto readOnly = [&]() -> std::optional<bool> {
    p.settle();
    for (auto* chat : p.page->findChildren<QWidget*>("chatPage"))
      if (!chat->isHidden()) return static_cast<ChatPage*>(chat)->input()->isReadOnly();
    // No shown chat gives nullopt, which equals neither true nor false, so the waits below cannot
    // pass on a missing view.
    return std::nullopt;
  };
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return readOnly() == false; }));
  // With false the client stays listed, so its chat remains to be read while the input becomes
  // read-only.
  p.s.cm.disconnect(1, false);
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return readOnly() == true; }));  // the messages stay
  EXPECT_TRUE(p.shows("Hello from Ann"));
}

TEST(ConnectionManagerWindowTest, AMessageThatOpensTheSidePageBeforeTheStartUpShowKeepsTheWindowWide) {
  CmPage p;
  // Installed before the message arrives, so the window exists when the side page opens but has
  // not had its start-up show.
  CmWindow* window = installCmWindow(*p.s.w.window);
  ASSERT_TRUE(window);
  p.s.connect({{"id", 1}, {"name", "Ann"}, {"peer_id", "111222333"}, {"authorized", true}});
  ASSERT_TRUE(p.s.listed(1));
  p.s.cm.chat(1, "Hello from Ann");
  ASSERT_TRUE(p.s.w.pumpUntil([&] { return p.s.chat().isShowCMSidePage(); }));
  // The start-up show waits for the core to say whether the window starts hidden: on a slow
  // start its answer comes after the message.
  window->show(/*startUp=*/true);
  // Each setFrame overwrites the value, so the last one decides. If none was recorded this stays
  // empty, and the comparison with the wide width fails.
  std::optional<double> width;
  for (const auto& c : p.s.w.host.recorderConst().calls)
    if (c.method == "setFrame")
      if (const auto* frame = c.arguments.getIf<engine::EncodableMap>())
        if (const auto* w = frame->at(engine::EncodableValue("width")).getIf<double>()) width = *w;
  EXPECT_EQ(width, double(CmWindow::kWidthWithSidePage));
}

TEST(UnreadBadgeTest, ZeroShowsNothingAndOtherCountsShowThemselves) {
  CmSession s;
  QWidget host;
  auto count = std::make_shared<Reactive<int>>(0);
  auto* badge = static_cast<QLabel*>(unreadMessageCountBuilder(count, 16, 10, &host));
  host.show();
  EXPECT_FALSE(badge->isVisibleTo(&host));
  // 120 shows that large counts are written in full, without a cap such as "99+". The height
  // equals the 16 passed to the builder.
  for (int n : {1, 120}) {
    count->set(n);
    EXPECT_TRUE(badge->isVisibleTo(&host));
    EXPECT_EQ(badge->text(), QString::number(n));
    EXPECT_EQ(badge->height(), 16);
  }
  // Visibility follows set() directly, with no event processing in between, so going back to 0
  // hides the badge at once.
  count->set(0);
  EXPECT_FALSE(badge->isVisibleTo(&host));
}

TEST(FloatingChatTest, APeersMessageOpensTheFloatingChatOverTheSessionAndItsCloseHidesIt) {
  testing::RemoteWindow t(base::Json{{"type", 0}, {"id", "123456789"}, {"windowId", 1}}, QSize(900, 600));
  auto& w = t.w;
  ASSERT_TRUE(t.firstImage());
  auto ffi = t.page()->ffi();
  ASSERT_NE(ffi, nullptr);
  base::Json event = {{"name", "chat_client_mode"}, {"text", "Hi, I am the peer"}};
  w.standin().sessionEvent(ffi->sessionId().c_str(), event.dump().c_str());
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->chatModel().chatWindowShown(); }));
  auto* window = static_cast<DraggableChatWindow*>(ffi->chatModel().chatWindow());
  // The window pointer is taken after the model reports it shown. The bubble has a wait of its
  // own, since it may come later than the window.
  ASSERT_TRUE(w.pumpUntil([&] { return window->page()->bubbleCount() == 1; }));
  EXPECT_EQ(window->size(), QSize(250, 350));
  window->page()->input()->setPlainText("Hello back");
  window->page()->findChild<QPushButton*>("chatSend")->click();
  w.standin().flush();
  // One click sends exactly one message; the second bubble awaited below is the sender's own copy
  // of it.
  ASSERT_EQ(w.callsOf("session_send_chat").size(), 1u);
  EXPECT_EQ(w.callsOf("session_send_chat")[0]["text"], "Hello back");
  ASSERT_TRUE(w.pumpUntil([&] { return window->page()->bubbleCount() == 2; }));
  w.host.clock().flush();
  QCoreApplication::processEvents();
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  w.host.rootWidget()->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/floating_chat_over_session.png");
  // It stands in the page, above the picture.
  EXPECT_TRUE(t.page()->isAncestorOf(window));
  window->findChild<QPushButton*>("chatClose")->click();
  // Checked without pumping: the close button must update the model within the click itself.
  EXPECT_FALSE(ffi->chatModel().chatWindowShown());
}

}  // namespace
}  // namespace tarnwick::app
