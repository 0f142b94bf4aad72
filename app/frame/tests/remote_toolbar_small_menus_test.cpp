// The toolbar's small menus against the stand-in core: what each offers for the session's
// state, and what each choice sends to the core.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/widgets/audio_input.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/frame/toolbar.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/toolbar_state.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/recording_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/native/corvexa_impl.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::toolbar {
namespace {

using models::FFI;
using models::VoiceCallStatus;
using nlohmann::json;

// Compared byte for byte with the names the menu lists: the call-menu test expects it as the
// second device, after the system's sound, and expects the core to be handed this same text when
// it is chosen.
constexpr const char* kMic = "Microphone (stand-in)";

// One described session of the stand-in's peer, and a strip that holds the menus under test.
struct Menus : app::testing::SessionWindow {
  // Set only once the constructor reaches FFI::create, which is why the destructor tests it before
  // closing.
  std::shared_ptr<FFI> ffi;
  // A child of the host's root widget and the parent of each menu given to place(), so deleting
  // the strip deletes those menus too.
  QWidget* strip = nullptr;

  // The order matters: the peer is described before the session starts, because the description is
  // what the session reports, and the listener is registered before start() so that the first
  // events find it. The constructor then waits for the peer's info, so a test begins with the
  // platform known, and ends with forget(), so the calls of the start-up are not counted as the
  // test's own.
  explicit Menus(const std::string& platform = "Windows") {
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    initSharedStates(shell(), "peer-1");
    EXPECT_TRUE(standin().setPeerDescription(json{{"version", "1.4.0"}, {"platform", platform}}.dump().c_str()));
    ffi = FFI::create(*window);
    host.rootWidget()->resize(1000, 800);
    strip = new QWidget(host.rootWidget());
    strip->setGeometry(100, 0, 800, 60);
    host.rootWidget()->show();
    strip->show();
    ffi->ffiModel().updateEventListener(ffi->sessionId(), "peer-1");
    ffi->start("peer-1");
    EXPECT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
    forget();
  }
  ~Menus() {
    // The menus were built with the session's ffi, so they go first, while it is still open; only
    // then is the session closed, and waitFor blocks until that has finished.
    delete strip;
    if (ffi) QCoro::waitFor(ffi->close());
  }
  // The reference is borrowed from ffi and must not be used after the fixture has closed it.
  CorvexaImpl& core() { return *ffi->core(); }
  template <class M>
  M* place(M* menu) {
    // Reparenting hands the menu to the strip, so a test never deletes it. Qt also hides a widget
    // whose parent changes, hence the show() further down.
    menu->setParent(strip);
    menu->move(10, 10);
    // As the bar does: a menu that hid itself (its condition fails) stays hidden.
    if (!(menu->testAttribute(Qt::WA_WState_ExplicitShowHide) && menu->isHidden())) menu->show();
    // Returned with its own type, so that a test can create, place and keep a menu in one
    // expression.
    return menu;
  }
  // Tests call this just before the step they examine, so that an index such as callsOf(name)[0]
  // means the first call made by that step and not one left from opening a menu.
  void forget() {
    // The result is dropped on purpose: this runs before taken is emptied, so that calls already
    // made do not turn up in a later lookup.
    callsOf("");
    taken.clear();
  }
  // A call recorded earlier satisfies this at once, so use forget() first when only a new one
  // counts. The result is false when pumpUntil gives up, which the tests turn into a failure.
  bool called(const std::string& name) {
    return pumpUntil([&] { return !callsOf(name).empty(); });
  }
  // Returning does not mean the event was handled; tests wait with pumpUntil for its effect before
  // they check anything.
  void sessionEvent(const json& event) {
    standin().sessionEvent(ffi->sessionId().c_str(), event.dump().c_str());
  }
  // The option is stored when this returns, because waitFor runs the coroutine to its end. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void localOption(const std::string& key, const std::string& value) {
    ASSERT_TRUE(QCoro::waitFor(core().mainSetLocalOption(key, value)));
  }
  // A few turns of the loop, for what must not happen.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      standin().flush();
      host.clock().flush();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
  void click(QWidget* w) {
    // Lookups in the tests leave a null pointer when nothing matched. That ends here as a failure
    // instead of a crash, but the ASSERT returns from click() only, so the test's next lines still
    // run.
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
};

// The text an entry shows (its first label).
std::string entryText(QWidget* entry) {
  // A text no real entry shows, so a missing entry fails a comparison readably.
  if (!entry) return "<none>";
  // findChildren does not include the widget itself, so an entry that is a bare label needs its
  // own case.
  if (auto* label = qobject_cast<QLabel*>(entry)) return label->text().toStdString();
  // The key combination is a label too; skipping it by object name keeps the result "Insert Lock"
  // whether or not a key is bound to it.
  for (auto* label : entry->findChildren<QLabel*>())
    if (label->objectName() != "toolbar-shortcut-hint") return label->text().toStdString();
  return "";
}

// Flattens a menu into one comparable list, in order. An open call menu gives
// "<toolbar-voice-call-input>", "---" and then the text of its last button. Hidden entries are
// listed as well, since visibility is not looked at; entries already deleted are skipped, and a
// null menu gives an empty list.
std::vector<std::string> textsOf(ToolbarMenuPanel* menu) {
  std::vector<std::string> out;
  if (!menu) return out;
  for (const auto& e : menu->entries()) {
    if (dynamic_cast<MenuDivider*>(e.data())) out.push_back("---");
    else if (auto* b = dynamic_cast<MenuButton*>(e.data())) out.push_back(entryText(b->child()));
    else if (e) out.push_back("<" + e->objectName().toStdString() + ">");
  }
  return out;
}

// The device entries of an open voice-call menu, once the devices were read.
std::vector<RdoMenuButton<std::string>*> devicesOf(ToolbarMenuPanel* menu) {
  // The devices sit inside the audio input entry rather than among the menu's own entries, so the
  // whole widget tree is searched. The type is tested with dynamic_cast because a class template
  // cannot carry Q_OBJECT, so findChildren could not pick it out. Before the devices are read the
  // list is empty, so callers wait for the expected size.
  std::vector<RdoMenuButton<std::string>*> out;
  if (!menu) return out;
  for (auto* w : menu->findChildren<QWidget*>())
    if (auto* r = dynamic_cast<RdoMenuButton<std::string>*>(w)) out.push_back(r);
  return out;
}

// ---- pin ----

TEST(SmallMenusTest, ThePinButtonFollowsThePinAndStoresEachChange) {
  Menus t;
  // Shared with the menu, so the test sees the very value a press changes.
  auto state = std::make_shared<ToolbarState>(&t.core());
  auto* pin = t.place(new PinMenu(&t.shell(), state));
  // The rows form a sequence, not independent cases: each press must lead from one row to the
  // next, unpinned, pinned, unpinned.
  struct Case {
    bool pinned;
    const char* asset;
    const char* tooltip;
    QRgb color;
  } cases[] = {
      {false, "assets/unpinned.svg", "Pin Toolbar", ToolbarTheme::inactiveColor},
      {true, "assets/pinned.svg", "Unpin Toolbar", ToolbarTheme::blueColor},
      {false, "assets/unpinned.svg", "Pin Toolbar", ToolbarTheme::inactiveColor},
  };
  // The first row checks the state before any press, so three rows make two presses and therefore
  // two stored values.
  bool first = true;
  for (const auto& c : cases) {
    if (!first) t.click(pin->button());
    first = false;
    ASSERT_NE(pin->button(), nullptr);
    EXPECT_EQ(state->pin.get(), c.pinned);
    EXPECT_EQ(pin->button()->icon().asset, c.asset);
    EXPECT_EQ(pin->button()->tooltipText(), c.tooltip);
    EXPECT_EQ(pin->button()->color(), QColor::fromRgba(c.color));
  }
  // Each press stored the pin.
  ASSERT_TRUE(t.pumpUntil([&] { return t.callsOf("set_local_ui_option").size() >= 2; }));
  // The value is JSON carried inside a string, so it is parsed before comparing and its spacing
  // does not matter. Entry 0 belongs to the press that pinned, entry 1 to the one that unpinned.
  const auto stored = t.callsOf("set_local_ui_option");
  EXPECT_EQ(stored[0]["k"], "remoteMenubarState");
  EXPECT_EQ(json::parse(stored[0]["v"].get<std::string>()), json({{"pin", true}}));
  EXPECT_EQ(json::parse(stored[1]["v"].get<std::string>()), json({{"pin", false}}));
}

// ---- mobile actions ----

TEST(SmallMenusTest, OnlyAnAndroidPeerGetsTheMobileActionsButton) {
  // Each platform needs a fixture of its own, because the platform is part of the peer description
  // given before the session starts.
  for (const char* platform : {"Windows", "Linux", "Mac OS", "Android"}) {
    Menus t(platform);
    auto* mobile = t.place(new MobileActionMenu(t.ffi));
    const bool android = std::string(platform) == "Android";
    EXPECT_EQ(mobile->isVisibleTo(t.strip), android) << platform;
    EXPECT_EQ(mobile->button() != nullptr, android) << platform;
  }
}

// The overlay is first set to hidden, so the first press must show it and the second hide it.
// Whatever that setup stored is dropped before the loop, and each round drops its own call at the
// end, so the next round waits for a fresh one instead of finding the old.
TEST(SmallMenusTest, TheMobileActionsButtonFlipsTheBarAndStoresTheFlag) {
  Menus t("Android");
  auto& manager = t.ffi->dialogManager();
  manager.setMobileActionsOverlayVisible(false);
  auto* mobile = t.place(new MobileActionMenu(t.ffi));
  t.forget();
  for (bool shown : {true, false}) {
    t.click(mobile->button());
    EXPECT_EQ(manager.mobileActionsOverlayVisible.get(), shown);
    ASSERT_NE(mobile->button(), nullptr);
    EXPECT_EQ(mobile->button()->tooltipText(), "Mobile Actions");
    EXPECT_EQ(mobile->button()->color(), QColor::fromRgba(shown ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor));
    ASSERT_TRUE(t.pumpUntil([&] { return !t.callsOf("set_local_ui_option").empty(); }));
    const auto stored = t.callsOf("set_local_ui_option").back();
    EXPECT_EQ(stored["k"], "showMobileActions");
    EXPECT_EQ(stored["v"], shown ? "Y" : "N");
    t.forget();
  }
}

// ---- control actions ----

TEST(SmallMenusTest, TheControlMenuShowsTheModelsItemsInOrderAndRunsThem) {
  Menus t;
  auto* control = t.place(new ControlMenu("peer-1", t.ffi));
  EXPECT_EQ(control->button()->tooltipText(), "Control Actions");
  control->button()->openMenu();
  ASSERT_NE(control->button()->menu(), nullptr);
  // The very items the menu model builds for this session, dividers as lines.
  std::vector<std::string> expected;
  // Built from the model at run time, so the comparison covers the whole list and its order
  // without a copy of the entries here that would need upkeep.
  for (const auto& item : toolbarControls(control, "peer-1", *t.ffi))
    expected.push_back(item.divider ? "---" : item.child.current());
  const auto shown = textsOf(control->button()->menu());
  EXPECT_EQ(shown, expected);
  // Translated the same way as the menu's own text, so the lookup does not depend on the language
  // in use.
  const std::string lock = translate(t.shell(), "Insert Lock");
  ASSERT_NE(std::find(shown.begin(), shown.end(), lock), shown.end());
  // Choosing an entry closes the menu and runs the item's action.
  t.forget();
  // Stays null if no button carries the text; click() then reports it.
  MenuButton* entry = nullptr;
  for (const auto& e : control->button()->menu()->entries())
    if (auto* b = dynamic_cast<MenuButton*>(e.data()); b && entryText(b->child()) == lock) entry = b;
  t.click(entry);
  EXPECT_TRUE(t.called("session_lock_screen"));
  EXPECT_EQ(control->button()->menu(), nullptr);
}

// The binding is stored before the menu is created, so the menu is built with it in place. The
// action "insert_lock" with key "l" and the modifiers "primary" and "alt" must be shown as
// "Ctrl+Alt+L".
TEST(SmallMenusTest, AControlEntryWithABoundKeyShowsItsCombinationBesideItsText) {
  Menus t;
  ASSERT_TRUE(QCoro::waitFor(t.core().mainSetLocalOption(
      "keyboard-shortcuts", R"({"enabled":true,"bindings":[{"action":"insert_lock","key":"l","mods":["primary","alt"]}]})")));
  auto* control = t.place(new ControlMenu("peer-1", t.ffi));
  control->button()->openMenu();
  ASSERT_NE(control->button()->menu(), nullptr);
  std::map<std::string, std::string> hints;
  for (const auto& e : control->button()->menu()->entries()) {
    auto* b = dynamic_cast<MenuButton*>(e.data());
    if (!b) continue;
    auto* hint = b->findChild<QLabel*>("toolbar-shortcut-hint");
    // An entry without a hint label is recorded with an empty text, which is what the check for
    // "Refresh" compares against.
    hints[entryText(b->child())] = hint ? hint->text().toStdString() : "";
  }
  EXPECT_EQ(hints[translate(t.shell(), "Insert Lock")], "Ctrl+Alt+L");
  EXPECT_EQ(hints[translate(t.shell(), "Refresh")], "");  // no key bound: its text alone
}

// An entry with a trailing icon has two targets, and this test presses only the icon. A stored
// password is needed beforehand, both to recognise the dialog by its pre-filled field and to give
// the session something it could have typed.
TEST(SmallMenusTest, TheOsPasswordEditIconOpensTheDialogAndNeverTypes) {
  Menus t;
  ASSERT_TRUE(QCoro::waitFor(t.core().sessionPeerOption(t.ffi->sessionId(), "os-password", "secret")));
  auto* control = t.place(new ControlMenu("peer-1", t.ffi));
  control->button()->openMenu();
  MenuButton* entry = nullptr;
  for (const auto& e : control->button()->menu()->entries())
    if (auto* b = dynamic_cast<MenuButton*>(e.data()); b && entryText(b->child()) == translate(t.shell(), "OS Password"))
      entry = b;
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->trailing(), nullptr);
  t.forget();
  t.click(entry->trailing());
  // The dialog that only saves, pre-filled with the stored password.
  EXPECT_TRUE(t.pumpUntil([&] {
    // The dialog is looked for in all top-level windows, so the test does not depend on which of
    // them holds it.
    for (auto* w : QApplication::topLevelWidgets())
      for (auto* field : w->findChildren<QLineEdit*>())
        if (field->isVisible() && field->text() == "secret") return true;
    return false;
  }));
  // The absence of a call means something only after it has had time to arrive, so the loop turns
  // a few times before the check.
  t.settle();
  EXPECT_TRUE(t.callsOf("session_input_os_password").empty());
  EXPECT_EQ(control->button()->menu(), nullptr);
}

// ---- chat ----

TEST(SmallMenusTest, TextChatOpensTheSessionsConversationBelowTheButton) {
  Menus t;
  auto* chat = t.place(new ChatMenu(t.ffi));
  // Empty until the builder runs, so the comparison at the end also fails if the chat window was
  // never built.
  std::optional<QPointF> openedAt;
  auto& model = t.ffi->chatModel();
  model.chatHost = t.strip;
  // Replaces the real chat window with a bare widget and notes the position it was asked for. The
  // widget is a child of the host, here the strip, and is deleted with it.
  model.chatWindowBuilder = [&openedAt](models::ChatModel&, QWidget* host, QPointF at) {
    openedAt = at;
    return new QWidget(host);
  };
  chat->button()->openMenu();
  EXPECT_EQ(textsOf(chat->button()->menu()),
            (std::vector<std::string>{translate(t.shell(), "Text chat"), translate(t.shell(), "Voice call")}));
  t.click(chat->button()->menu()->entries().front());
  ASSERT_TRUE(model.chatWindowShown());
  EXPECT_EQ(model.selectedKey.peerId, "peer-1");
  EXPECT_EQ(model.selectedKey.connId, models::ChatModel::clientModeID);
  // The button's top left corner in its window's coordinates. The chat must open 12 pixels below
  // that corner: a corner at (110, 10) gives (110, 22).
  const QPoint corner = chat->button()->mapTo(chat->button()->window(), QPoint(0, 0));
  EXPECT_EQ(openedAt, QPointF(corner.x(), corner.y() + 12));
}

// ---- voice call, through the stand-in's call events ----

TEST(SmallMenusTest, TheVoiceCallButtonFollowsTheCallsState) {
  Menus t;
  // Keeps the request pending, so that the waiting state lasts long enough to be examined; set
  // before the call is asked for.
  t.standin().setBuildinOption("standin-voice-call", "wait");
  auto* chat = t.place(new ChatMenu(t.ffi));
  // place() puts both menus at the same spot, which does no harm: QTest sends a click to the
  // widget it is given, whichever lies on top.
  auto* voice = t.place(new VoiceCallMenu(t.ffi));
  EXPECT_EQ(voice->button(), nullptr);
  // An incoming call (the connection manager's side) shows nothing here.
  t.sessionEvent({{"name", "on_voice_call_incoming"}});
  // A marker: events are handled in order, so once the recording flag is set the incoming call has
  // been handled too. Without it the null check below could pass merely because the call had not
  // arrived yet.
  t.sessionEvent({{"name", "record_status"}, {"start", "true"}});  // handled after it
  ASSERT_TRUE(t.pumpUntil([&] { return t.ffi->recordingModel().start; }));
  EXPECT_EQ(voice->button(), nullptr);
  // "Voice call" asks the peer; while it waits, a red "Waiting" button withdraws the request.
  chat->button()->openMenu();
  t.click(chat->button()->menu()->entries().back());
  ASSERT_TRUE(t.called("session_request_voice_call"));
  EXPECT_EQ(t.callsOf("session_request_voice_call")[0]["sessionId"], t.ffi->sessionId());
  ASSERT_TRUE(t.pumpUntil([&] { return t.ffi->chatModel().voiceCallStatus.get() == VoiceCallStatus::waitingForResponse; }));
  auto* waiting = dynamic_cast<IconMenuButton*>(voice->button());
  ASSERT_NE(waiting, nullptr);
  // The waiting button must be the plain kind, which acts on a press, and not the kind that opens
  // a menu.
  EXPECT_EQ(dynamic_cast<IconSubmenuButton*>(waiting), nullptr);
  EXPECT_EQ(waiting->tooltipText(), "Waiting");
  EXPECT_EQ(waiting->icon().asset, "assets/call_wait.svg");
  EXPECT_EQ(waiting->color(), QColor::fromRgba(ToolbarTheme::redColor));
  t.forget();
  t.click(waiting);
  ASSERT_TRUE(t.called("session_close_voice_call"));
  ASSERT_TRUE(t.pumpUntil([&] { return voice->button() == nullptr; }));
  // The peer takes the call: the call menu.
  t.sessionEvent({{"name", "on_voice_call_started"}});
  ASSERT_TRUE(t.pumpUntil([&] { return dynamic_cast<IconSubmenuButton*>(voice->button()) != nullptr; }));
  // The cast relies on the wait above, which ends only when the button has this type; a mere
  // non-null check would not be enough.
  auto* call = static_cast<IconSubmenuButton*>(voice->button());
  EXPECT_EQ(call->tooltipText(), "Voice call");
  EXPECT_EQ(call->icon().asset, "assets/voice_call.svg");
}

TEST(SmallMenusTest, TheCallMenuChoosesTheCallsInputDeviceAndEndsTheCall) {
  Menus t;
  auto* voice = t.place(new VoiceCallMenu(t.ffi));
  t.sessionEvent({{"name", "on_voice_call_started"}});
  ASSERT_TRUE(t.pumpUntil([&] { return dynamic_cast<IconSubmenuButton*>(voice->button()) != nullptr; }));
  auto* call = static_cast<IconSubmenuButton*>(voice->button());
  // Docked to the bottom edge the menu opens upwards, so it must move up as the devices come.
  t.strip->setGeometry(100, 0, 800, 500);
  // Leaves 400 of the strip's 500 pixels above the menu button.
  voice->move(10, 400);
  call->setDockedEdge(ToolbarEdge::bottom);
  // The button's box is taken to begin 6 pixels below the widget's top: a widget at y 400 gives
  // 406, and the menu's last row must then be 405 or less.
  const int buttonBoxTop = call->mapToGlobal(QPoint(0, 0)).y() + 6;
  const std::string systemSound = translate(t.shell(), "System Sound");
  struct Case {
    const char* choose;     // the device chosen in this round
    const char* selected;   // the device shown selected when the menu opens
    const char* stored;     // what the core is given for the choice
  } cases[] = {
      {kMic, "", kMic},            // nothing stored yet: the default, "System Sound"
      {"", kMic, ""},              // "System Sound" again is stored as the empty text
  };
  // The rounds build on each other: the microphone chosen in the first must be shown selected when
  // the second opens the menu, which proves that the stored choice is read back.
  for (const auto& c : cases) {
    // The table holds constants, while the name of the system's sound is translated at run time,
    // so a row without a device name is replaced by it here.
    const std::string choose = *c.choose ? c.choose : systemSound;
    const std::string selected = *c.selected ? c.selected : systemSound;
    call->openMenu();
    ASSERT_NE(call->menu(), nullptr);
    // The menu opens before its devices are known, so the entries are examined only once both are
    // there.
    ASSERT_TRUE(t.pumpUntil([&] { return devicesOf(call->menu()).size() == 2; }));
    EXPECT_EQ(textsOf(call->menu()),
              (std::vector<std::string>{"<toolbar-voice-call-input>", "---", translate(t.shell(), "End call")}));
    auto devices = devicesOf(call->menu());
    EXPECT_EQ(devices[0]->value(), systemSound);  // the system's sound comes first
    EXPECT_EQ(devices[1]->value(), kMic);
    RdoMenuButton<std::string>* target = nullptr;
    for (auto* d : devices) {
      // Checked for every device, so exactly the expected one is selected and the other is not.
      EXPECT_EQ(d->selected(), d->value() == selected) << d->value();
      if (d->value() == choose) target = d;
    }
    // The open menu took the size of the devices, which came after it opened, and still ends
    // above the button.
    ASSERT_TRUE(t.pumpUntil([&] {
      // Asked for anew on each try, because the menu resizes and moves while the loop runs.
      // QRect::bottom() is the last row inside the menu, y + height - 1, so a menu at 300 with
      // height 100 ends at 399.
      auto* menu = call->menu();
      return menu->height() >= menu->sizeHint().height() && menu->geometry().bottom() < buttonBoxTop;
    }));
    t.forget();
    t.click(target);
    ASSERT_TRUE(t.called("set_voice_call_input_device"));
    const auto stored = t.callsOf("set_voice_call_input_device")[0];
    EXPECT_EQ(stored["device"], c.stored);
    EXPECT_EQ(stored["isCm"], false);
    EXPECT_TRUE(t.pumpUntil([&] { return call->menu() == nullptr; }));  // a choice closes the menu
    EXPECT_TRUE(t.callsOf("main_set_option").empty());                // not the settings' audio input
  }
  // "End call" ends it; the peer's answer takes the button away.
  call->openMenu();
  // Only after opening, so that calls made by opening the menu are not taken for the effect of the
  // press.
  t.forget();
  t.click(call->menu()->entries().back());
  ASSERT_TRUE(t.called("session_close_voice_call"));
  EXPECT_TRUE(t.pumpUntil([&] { return voice->button() == nullptr; }));
}

// With no inputs and no loopback there is neither a microphone nor a system sound to offer. Both
// answers are set before the menu opens, since the devices are read on opening.
TEST(SmallMenusTest, WithoutAnInputDeviceTheCallMenuOffersOnlyEndCall) {
  Menus t;
  t.standin().answer("main_get_sound_inputs", {{"value", json::array()}}, -1);
  t.standin().answer("main_audio_support_loopback", {{"value", false}}, -1);
  auto* voice = t.place(new VoiceCallMenu(t.ffi));
  t.sessionEvent({{"name", "on_voice_call_started"}});
  ASSERT_TRUE(t.pumpUntil([&] { return dynamic_cast<IconSubmenuButton*>(voice->button()) != nullptr; }));
  auto* call = static_cast<IconSubmenuButton*>(voice->button());
  call->openMenu();
  auto* input = call->menu()->findChild<AudioInput*>("toolbar-voice-call-input");
  ASSERT_NE(input, nullptr);
  // Until the reading has finished an empty device list proves nothing, so this wait comes before
  // the checks.
  ASSERT_TRUE(t.pumpUntil([&] { return input->ready(); }));
  EXPECT_FALSE(input->isVisible());
  EXPECT_TRUE(devicesOf(call->menu()).empty());
  // Only the last text is compared, because textsOf() also lists the hidden input entry.
  EXPECT_EQ(textsOf(call->menu()).back(), translate(t.shell(), "End call"));
  // A menu closed before the devices arrive takes its reading with it.
  call->menu()->closeAll();
  ASSERT_TRUE(t.pumpUntil([&] { return call->menu() == nullptr; }));
  // Opened and closed without a turn of the loop between, so the device reading is still under way
  // when the menu goes.
  call->openMenu();
  ASSERT_NE(call->menu(), nullptr);
  call->menu()->closeAll();
  ASSERT_TRUE(t.pumpUntil([&] { return call->menu() == nullptr; }));
  // Lets the late answers arrive after their menu is gone. There is no value to check: the test
  // passes if handling them does not crash.
  t.settle();
  // Withdraws the answers set at the start; 0 in place of -1 ends them, as in the test of the
  // close button.
  t.standin().answer("main_get_sound_inputs", json::object(), 0);
  t.standin().answer("main_audio_support_loopback", json::object(), 0);
}

// ---- recording ----

TEST(SmallMenusTest, TheRecordButtonFollowsPermissionRecordingAndTheHideOption) {
  // Together the rows say: a "Y" in the hide option wins over everything; otherwise the button is
  // there unless the permission is refused and nothing is being recorded. A running recording must
  // stay stoppable, so it keeps the button even without permission.
  struct Case {
    std::optional<bool> permitted;  // the peer's "recording" permission; none: not sent
    bool recording;
    const char* hideOption;
    const char* tooltip;  // nullptr: no button
  } cases[] = {
      {std::nullopt, false, "", "Start session recording"},
      {true, true, "", "Stop session recording"},
      {false, false, "", nullptr},
      {false, true, "", "Stop session recording"},  // started before the permission went
      {true, true, "Y", nullptr},
      {true, false, "N", "Start session recording"},
  };
  Menus t;
  auto* record = t.place(new RecordMenu(t.ffi));
  for (const auto& c : cases) {
    t.localOption("hide-recording-button", c.hideOption);
    // A reference to the model's own map. A permission that was never sent differs from a refused
    // one, so the first row erases the key instead of storing false.
    auto& permissions = t.ffi->ffiModel().permissions;
    if (c.permitted) permissions["recording"] = *c.permitted;
    else permissions.erase("recording");
    t.ffi->recordingModel().updateStatus(c.recording);
    // Comes after the option, the permission and the recording status are all set, so the menu is
    // judged on the complete row and not on a mix with the previous one.
    t.ffi->ffiModel().notifyListeners();
    const std::string label = std::string(c.tooltip ? c.tooltip : "none") + " " + c.hideOption;
    ASSERT_EQ(record->button() != nullptr, c.tooltip != nullptr) << label;
    // A row without a button has nothing more to check, and button() is null there.
    if (!c.tooltip) continue;
    EXPECT_EQ(record->button()->tooltipText(), c.tooltip);
    EXPECT_EQ(record->button()->icon().asset, "assets/rec.svg");
    EXPECT_EQ(record->button()->color(), QColor::fromRgba(c.recording ? ToolbarTheme::redColor : ToolbarTheme::blueColor));
  }
}

TEST(SmallMenusTest, TheRecordButtonStartsAndStopsTheRecordingThroughTheCore) {
  Menus t;
  auto* record = t.place(new RecordMenu(t.ffi));
  // The second round depends on the first: the same button must ask for a start, then, once the
  // model says it is recording, for a stop.
  for (bool start : {true, false}) {
    t.forget();
    t.click(record->button());
    ASSERT_TRUE(t.called("session_record_screen"));
    EXPECT_EQ(t.callsOf("session_record_screen")[0]["start"], start);
    // The core's "record_status" answer turns the button.
    ASSERT_TRUE(t.pumpUntil([&] { return t.ffi->recordingModel().start == start; }));
    EXPECT_EQ(record->button()->tooltipText(), start ? "Stop session recording" : "Start session recording");
  }
}

// ---- close ----

TEST(SmallMenusTest, CloseClosesTheSessionsTabUnlessTheEndNoteIsCancelled) {
  Menus t;
  // Two tabs are added, so that closing the wrong one, or both, would be noticed.
  auto& tabs = t.window->makeTabController(DesktopTabType::remoteScreen);
  for (const char* key : {"peer-0", "peer-1"}) {
    TabInfo tab;
    tab.key = key;
    tab.label = key;
    tabs.add(std::move(tab));
  }
  auto* close = t.place(new CloseMenu("peer-1", t.ffi));
  EXPECT_EQ(close->button()->tooltipText(), "Close");
  EXPECT_EQ(close->button()->icon().asset, "assets/close.svg");
  EXPECT_EQ(close->button()->color(), QColor::fromRgba(ToolbarTheme::redColor));
  // Reads the controller's current tabs at each call, so it can be polled while the loop runs.
  auto hasTab = [&](const std::string& key) {
    for (const auto& tab : tabs.state().tabs)
      if (tab.key == key) return true;
    return false;
  };
  // The end-of-connection note is asked for: cancelling it keeps the tab.
  t.localOption("allow-ask-for-note", "Y");
  // The option and these two answers together bring up the note; all three are taken back before
  // the second press, which must then close the tab without asking.
  t.standin().answer("session_get_audit_server_sync", {{"value", "https://audit.invalid/api/audit/conn"}}, -1);
  t.standin().answer("session_get_audit_guid", {{"value", "guid-1"}}, -1);
  t.click(close->button());
  QWidget* note = nullptr;
  ASSERT_TRUE(t.pumpUntil([&] {
    for (auto* w : QApplication::topLevelWidgets())
      if (auto* n = w->findChild<QWidget*>("noteField"); n && n->isVisible()) note = n;
    return note != nullptr;
  }));
  note->setFocus();
  // Closing the dialog may delete the field. The QPointer turns null in that case, so the wait
  // below accepts either a deleted or a merely hidden field without touching freed memory.
  QPointer<QWidget> shownNote = note;
  QTest::keyClick(note, Qt::Key_Escape);
  ASSERT_TRUE(t.pumpUntil([&] { return !shownNote || !shownNote->isVisible(); }));
  // A tab closed by mistake would go a little later, so the loop turns before the tab is looked
  // for.
  t.settle();
  EXPECT_TRUE(hasTab("peer-1"));
  // Without a note to ask for, the session's own tab closes.
  t.standin().answer("session_get_audit_server_sync", json::object(), 0);
  t.standin().answer("session_get_audit_guid", json::object(), 0);
  t.localOption("allow-ask-for-note", "");
  t.click(close->button());
  EXPECT_TRUE(t.pumpUntil([&] { return !hasTab("peer-1"); }));
  // The neighbouring tab must survive, which shows that the menu closes by the session's key.
  EXPECT_TRUE(hasTab("peer-0"));
}

}  // namespace
}  // namespace tarnwick::app::toolbar
