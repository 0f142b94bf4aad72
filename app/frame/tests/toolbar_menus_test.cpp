// The toolbar's display, resolution, keyboard and monitor menus against the stand-in core:
// what each offers for the session's state and what it sends.
#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/testing/drawn_icon.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/remote_toolbar_menus.h"
#include "app/frame/remote_toolbar_menus_parts.h"
#include "app/frame/scale_controls.h"
#include "app/frame/screen_adjustor.h"
#include "app/models/ffi.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi_model.h"
#include "app/models/peer_info.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::toolbar {
namespace {

using app::testing::SessionWindow;
using Json = nlohmann::json;
using models::FFI;

// Saves a picture of an open menu for people to look at.
void saveScreenshot(QWidget* panel, const char* name) {
#ifdef TARNWICK_SCREENSHOT_DIR
  // Pictures are written only in a build that defines the directory; elsewhere the call does
  // nothing. mkpath also creates parent folders and succeeds when they already exist.
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  // The panel takes the size its contents ask for before it is grabbed, so entries that were
  // filled in late are not cut off. A failed save marks the test as failed but lets it run on.
  panel->adjustSize();
  EXPECT_TRUE(panel->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + name + ".png"));
#else
  (void)panel, (void)name;
#endif
}

// Each test makes its own MenuSession as a local instead of using TEST_F, so tests that loop over
// cases get a fresh session for every case. Menus are declared after it and are therefore
// destroyed before `page`, their parent. In the opposite order the page would delete a child that
// lives on the stack.
struct MenuSession : SessionWindow {
  std::shared_ptr<FFI> ffi = openSession("peer-1");
  // The page is not shown by these tests, so they ask isVisibleTo(&page): whether a widget would
  // be visible if the page were. Plain isVisible() would be false for every child.
  QWidget page;
  MenuSession() {
    // The menus' icons (the monitor map's screens among them) are drawn from the assets.
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    ffi->id = "peer-1";
    // A Windows peer of version 1.4.0 is the starting point, and tests about other peers overwrite
    // these fields before they build a menu: 1.1.9 for the view mode, 1.2.7 on Android for the
    // phone buttons, 1.4.8 for switching monitors in privacy mode.
    auto& pi = *ffi->ffiModel().peerInfo;
    pi.platform = "Windows";
    pi.version = "1.4.0";
    page.resize(800, 600);
    // The screen icons behind the display numbers.
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
  }
  // Starts the session against a stand-in peer that describes itself so.
  void startWith(const Json& description) {
    // The description has to be in place before start, because the peer answers the start with it.
    // A failed assertion in this helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(standin().setPeerDescription(description.dump().c_str()));
    ffi->start("peer-1", {});
    // Starting does not wait for the peer, so events are pumped until its information has arrived.
    // Only then do the virtual display counts and the display list mean anything.
    ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
    env.pump();
  }
  // The calls of one name the window made to its plugins, with their argument maps.
  std::vector<engine::EncodableMap> pluginCalls(const std::string& method) {
    // The maps are copied out, so the result stays valid while the recorder takes in further
    // calls. Calls whose arguments are not a map are left out.
    std::vector<engine::EncodableMap> out;
    for (const auto& c : host.recorder().calls)
      if (c.method == method)
        if (const auto* map = c.arguments.getIf<engine::EncodableMap>()) out.push_back(*map);
    return out;
  }
  // The pointer is followed anew on each call, so a test that has pumped events reads the peer
  // information the model holds by then.
  models::PeerInfo& peer() { return *ffi->ffiModel().peerInfo; }
  QString tr(const std::string& key) { return QString::fromStdString(translate(shell(), key)); }
  // The entries of a panel and of the sections in it, in order.
  template <class T>
  std::vector<T*> entriesOf(QWidget* root) {
    // dynamic_cast picks entries by their C++ type, so asking for a base such as RdoMenuButtonBase
    // finds every kind of radio entry, and the type needs no Qt meta-object of its own. The root
    // itself is not among the results, only what lies inside it.
    std::vector<T*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
      if (auto* e = dynamic_cast<T*>(w)) out.push_back(e);
    return out;
  }
  static QString labelOf(QWidget* entry) {
    // Labels without text, such as one that holds a picture, are passed over. An entry with no
    // text at all yields an empty string.
    for (QLabel* l : entry->findChildren<QLabel*>())
      if (!l->text().isEmpty()) return l->text();
    return {};
  }
  template <class T>
  T* entryLabelled(QWidget* root, const QString& text) {
    // Gives the first match, or null when there is none yet. Parts of a menu fill in after it
    // opens, so the tests usually call this inside pumpUntil and not straight after openMenu.
    for (T* e : entriesOf<T>(root))
      if (labelOf(e) == text) return e;
    return nullptr;
  }
};

TEST(DisplayMenuTest, ChoosingTheCustomScaleKeepsTheMenuOpenUnlessItIsAlreadyChosen) {
  MenuSession s;
  // The style is scripted before the menu opens, since the menu reads it from the core while it
  // fills itself.
  s.standin().answer("session_get_view_style", Json{{"value", "adaptive"}}, -1);
  DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
  menu.button()->openMenu();
  ASSERT_TRUE(menu.button()->menu());
  RdoMenuButtonBase* custom = nullptr;
  // The condition also stores what it finds in `custom`. That pointer belongs to this opening of
  // the menu, so the second opening below looks the entry up again.
  ASSERT_TRUE(s.pumpUntil([&] { return (custom = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("Scale custom"))); }));
  // Choosing the custom scale from another style must leave the menu open, because the scale
  // controls then appear inside it. Once it is already chosen there is nothing more to show, and
  // the entry closes the menu like others do.
  EXPECT_FALSE(custom->closeOnActivate());
  EXPECT_FALSE(custom->selected());
  // The adaptive style has no scroll-style entries; image quality is always there.
  EXPECT_EQ(s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("ScrollAuto")), nullptr);
  ASSERT_TRUE(s.pumpUntil([&] {
    for (auto* sub : s.entriesOf<SubmenuButton>(menu.button()->menu()))
      if (sub->label() == s.tr("Image Quality")) return true;
    return false;
  }));
  menu.button()->menu()->closeAll();

  s.standin().answer("session_get_view_style", Json{{"value", "custom"}}, 0);  // drops the script
  s.standin().answer("session_get_view_style", Json{{"value", "custom"}}, -1);
  menu.button()->openMenu();
  ASSERT_TRUE(s.pumpUntil([&] { return (custom = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("Scale custom"))); }));
  EXPECT_TRUE(custom->closeOnActivate());
  EXPECT_TRUE(custom->selected());
  // The custom style shows the scroll styles, disabled while the image fits the view.
  RdoMenuButtonBase* edge = nullptr;
  // The entry is disabled here because nothing has set the canvas model's imageOverflow. The test
  // that picks a scroll style sets that flag first for the same reason.
  ASSERT_TRUE(s.pumpUntil([&] { return (edge = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("ScrollEdge"))); }));
  EXPECT_FALSE(edge->entryEnabled());
  EXPECT_FALSE(edge->closeOnActivate());
  // The result is ignored on purpose: this wait only lets the last section fill in before the
  // picture is taken.
  s.pumpUntil([&] { return s.entryLabelled<CkbMenuButton>(menu.button()->menu(), s.tr("Show quality monitor")) != nullptr; });
  saveScreenshot(menu.button()->menu(), "toolbar_display_menu");
  menu.button()->menu()->closeAll();
}

TEST(DisplayMenuTest, TheCustomScaleControlsFadeInOnlyWhenTheCustomScaleWasJustChosen) {
  MenuSession s;
  (void)QCoro::waitFor(s.ffi->core()->sessionSetViewStyle(s.ffi->sessionId(), "adaptive"));
  DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
  menu.button()->openMenu();
  RdoMenuButtonBase* custom = nullptr;
  ASSERT_TRUE(s.pumpUntil([&] { return (custom = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("Scale custom"))); }));
  EXPECT_TRUE(s.entriesOf<CustomScaleMenuControls>(menu.button()->menu()).empty());
  // The style is still adaptive at this point, so the entry keeps the menu open and the controls
  // have to appear in the same open menu.
  custom->activate();
  CustomScaleMenuControls* controls = nullptr;
  ASSERT_TRUE(s.pumpUntil([&] {
    // The menu is asked for again on every turn, and a null menu counts as not ready yet, because
    // activating the entry runs more work while events are pumped.
    if (!menu.button()->menu()) return false;
    const auto found = s.entriesOf<CustomScaleMenuControls>(menu.button()->menu());
    return !found.empty() && (controls = found.front());
  }));
  // The controls could be deleted while events are pumped. The QPointer turns null in that case,
  // so the wait for the end of the fade fails cleanly and does not read a dead widget.
  QPointer<CustomScaleMenuControls> shown(controls);
  EXPECT_TRUE(dynamic_cast<QGraphicsOpacityEffect*>(controls->graphicsEffect()));
  // The opacity effect exists only while the fade runs. Its removal is the sign that the fade has
  // ended and the controls draw normally.
  ASSERT_TRUE(s.pumpUntil([&] { return shown && !shown->graphicsEffect(); }));
  // Decrease and Increase beside the slider draw a minus and a plus.
  const auto nudges = shown->findChildren<QToolButton*>();
  EXPECT_EQ(nudges.size(), 2);
  for (QToolButton* nudge : nudges) EXPECT_TRUE(testing::drawsIcon(nudge)) << nudge->toolTip().toStdString();
  menu.button()->menu()->closeAll();
  // Opened again with the custom scale on, the controls are simply there.
  menu.button()->openMenu();
  // This opening finds the custom style already set, so no choice was just made and no effect may
  // be attached, not even for a moment after the controls appear.
  ASSERT_TRUE(s.pumpUntil([&] { return !s.entriesOf<CustomScaleMenuControls>(menu.button()->menu()).empty(); }));
  EXPECT_EQ(s.entriesOf<CustomScaleMenuControls>(menu.button()->menu()).front()->graphicsEffect(), nullptr);
  menu.button()->menu()->closeAll();
}

TEST(DisplayMenuTest, AThicknessIsStoredRounded) {
  MenuSession s;
  // The returned task is kept in a local while events are pumped, because the call reaches the
  // core only after the function has been started.
  auto storing = onChangeEdgeScrollEdgeThickness(s.ffi, 37.6);
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_set_edge_scroll_edge_thickness").empty(); }));
  // 37.6 goes to the nearest whole number, 38. Cutting off the fraction would have stored 37.
  EXPECT_EQ(s.callsOf("session_set_edge_scroll_edge_thickness").front()["value"], 38);
}

TEST(ResolutionsMenuTest, TheSelectionFollowsTheScaledSizeAndCustomSizesNeedBothFields) {
  MenuSession s;
  auto& model = s.ffi->ffiModel();
  models::Display d;
  d.width = 3840;
  d.height = 2160;
  // The selection is compared in scaled units: 3840 / 2 = 1920 and 2160 / 2 = 1080, so the group
  // value is "1920x1080". The unscaled 3840x2160 is in the offered list as well, which would
  // expose a menu that forgot to divide.
  d.scale = 2;
  d.originalWidth = 3840;
  d.originalHeight = 2160;
  s.peer().displays.set({d});
  s.peer().currentDisplay = 0;
  s.peer().resolutions = {{3840, 2160}, {1920, 1080}};
  model.rect = models::Rect{0, 0, 3840, 2160};
  // The menu keeps working with the adjustor, so the adjustor is declared first and outlives it.
  ScreenAdjustor adjustor(s.ffi, [] {});
  ResolutionsMenu menu("peer-1", s.ffi, adjustor, &s.page);
  menu.rebuild();
  EXPECT_EQ(menu.groupValue(), "1920x1080");
  EXPECT_TRUE(menu.isVisibleTo(&s.page));
  // The size it already runs at sends nothing.
  menu._onChanged("1920x1080");
  EXPECT_TRUE(s.callsOf("session_change_resolution").empty());

  // A virtual display takes any size typed in.
  d.originalWidth = d.originalHeight = 0;
  d.scale = 1;
  d.width = 1280;
  d.height = 720;
  // The list received a copy of `d` earlier, so changing the local has no effect until it is set
  // again. An original size of 0 by 0 is what marks the display as virtual, and the model's
  // rectangle has to agree with the new size.
  s.peer().displays.set({d});
  model.rect = models::Rect{0, 0, 1280, 720};
  menu.rebuild();
  // The two fields are there for a virtual display after a rebuild. They start with the size it
  // runs at, 1280 by 720.
  ASSERT_TRUE(menu.customWidth() && menu.customHeight());
  EXPECT_EQ(menu.customWidth()->text(), "1280");
  menu.customWidth()->setText("1600");
  // With one field empty the typed size is incomplete, so choosing "custom" must send nothing,
  // even though the width of 1600 is valid.
  menu.customHeight()->setText("");
  menu._onChanged("custom");
  EXPECT_TRUE(s.callsOf("session_change_resolution").empty());
  menu.customHeight()->setText("900");
  menu._onChanged("custom");
  // The change is sent asynchronously. Since nothing was sent up to this point, the first recorded
  // call is the one with 1600 by 900.
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_change_resolution").empty(); }));
  const auto sent = s.callsOf("session_change_resolution").front();
  EXPECT_EQ(sent["width"], 1600);
  EXPECT_EQ(sent["height"], 900);
  EXPECT_EQ(sent["display"], 0);
  // The custom choice is remembered for the next opening; the typed size too.
  menu.rebuild();
  EXPECT_EQ(menu.groupValue(), "custom");
  // The display still reports a width of 1280, so 1600 can only come from the remembered typed
  // size and not from refilling the field.
  EXPECT_EQ(menu.customWidth()->text(), "1600");
  // The fields refuse letters and a fifth digit.
  menu.customWidth()->clear();
  // Traced key by key: 1 and 2 are taken, the letter is refused, 3 and 4 are taken, and 5 would be
  // the fifth digit. The field therefore holds "1234".
  QTest::keyClicks(menu.customWidth(), "12a345");
  EXPECT_EQ(menu.customWidth()->text(), "1234");
  // All displays at once: no submenu, and a late choice does nothing.
  s.peer().currentDisplay = -1;
  // The earlier custom change is dropped from the record, so the final check sees only calls made
  // after all displays were selected.
  s.taken.clear();
  // The choice is made before the rebuild on purpose. It stands for a menu that was still open
  // when the session moved to all displays, where no single display could be resized.
  menu._onChanged("1920x1080");
  menu.rebuild();
  EXPECT_FALSE(menu.isVisibleTo(&s.page));
  EXPECT_TRUE(s.callsOf("session_change_resolution").empty());
}

TEST(ResolutionsMenuTest, FitLocalIsOfferedOnlyForAnOfferedOrVirtualSize) {
  MenuSession s;
  auto& model = s.ffi->ffiModel();
  models::Display d;
  d.width = 1280;
  d.height = 720;
  // A nonzero original size means the display is not virtual, so the offered list decides which
  // extra entries appear. It also differs from the current 1280 by 720.
  d.originalWidth = 1920;
  d.originalHeight = 1080;
  s.peer().displays.set({d});
  s.peer().currentDisplay = 0;
  model.rect = models::Rect{0, 0, 1280, 720};
  ScreenAdjustor adjustor(s.ffi, [] {});
  ResolutionsMenu menu("peer-1", s.ffi, adjustor, &s.page);
  // The local screen size is set by hand, so the outcome does not depend on the machine that runs
  // the test.
  menu.setLocalResolutionForTesting(std::pair{1920, 1080});
  // The lookup goes by object name among the menu's current descendants. A rebuild has to take old
  // entries out at once, because one that was merely waiting for deletion would still be found.
  auto has = [&](const char* name) { return menu.findChild<QWidget*>(name) != nullptr; };
  s.peer().resolutions = {{1920, 1080}, {1280, 720}};
  menu.rebuild();
  EXPECT_TRUE(has("resolutionFitLocal"));
  EXPECT_TRUE(has("resolutionOriginal"));
  s.peer().resolutions = {{1600, 900}, {1280, 720}};
  menu.rebuild();
  // The local size, 1920 by 1080, is neither in the new list of 1600x900 and 1280x720 nor allowed
  // as a virtual display's free size.
  EXPECT_FALSE(has("resolutionFitLocal"));
  EXPECT_FALSE(has("resolutionOriginal"));  // the offered list lacks the original size
}

TEST(KeyboardMenuTest, ViewOnlyDisablesModesSourcesAndSpeedButNotViewMode) {
  MenuSession s;
  s.standin().answer("main_supported_input_source", Json{{"value", R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"}}, -1);
  s.ffi->ffiModel().viewOnly = true;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  menu.button()->openMenu();
  QWidget* panel = menu.button()->menu();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(s.pumpUntil([&] { return s.entryLabelled<RdoMenuButtonBase>(panel, s.tr("Map mode")) != nullptr; }));
  // Modes and input sources are both radio entries, so this one loop covers them all.
  for (auto* radio : s.entriesOf<RdoMenuButtonBase>(panel)) EXPECT_FALSE(radio->entryEnabled()) << s.labelOf(radio).toStdString();
  // The sources are looked up by name to prove that the loop above really met them; a menu without
  // them would have passed it unnoticed.
  for (const char* source : {"Input source 1", "Input source 2"})
    EXPECT_TRUE(s.entryLabelled<RdoMenuButtonBase>(panel, s.tr(source))) << source;
  EXPECT_FALSE(dynamic_cast<ToolbarMenuEntry*>(panel->findChild<QWidget*>("trackpadSpeed"))->entryEnabled());
  // This entry has to stay usable in view-only mode, since it is the way back out.
  EXPECT_TRUE(dynamic_cast<ToolbarMenuEntry*>(panel->findChild<QWidget*>("viewMode"))->entryEnabled());
  saveScreenshot(panel, "toolbar_keyboard_menu_view_only");
  menu.button()->menu()->closeAll();

  // With view-only off, the old version alone is what disables the entry. The menu is opened again
  // because entries take their state when they are built.
  s.peer().version = "1.1.9";
  s.ffi->ffiModel().viewOnly = false;
  menu.button()->openMenu();
  EXPECT_FALSE(dynamic_cast<ToolbarMenuEntry*>(menu.button()->menu()->findChild<QWidget*>("viewMode"))->entryEnabled());
  menu.button()->menu()->closeAll();
}

TEST(KeyboardMenuTest, AnAndroidPeerOfOneTwoSevenGetsTheSixPhoneButtons) {
  for (const char* version : {"1.2.7", "1.2.6"}) {
    MenuSession s;
    s.peer().platform = "Android";
    s.peer().version = version;
    KeyboardMenu menu("peer-1", s.ffi, &s.page);
    // buildChildren can be called without opening the menu. The entries it returns are the
    // caller's to delete, which the loop at the end of each case does.
    const auto entries = menu.buildChildren(*menu.button());
    int phone = 0;
    for (QWidget* e : entries)
      for (const char* key : {"Back", "Home", "Apps", "Volume up", "Volume down", "Power"})
        if (dynamic_cast<MenuButton*>(e) && MenuSession::labelOf(e) == s.tr(key)) ++phone;
    // Version 1.2.7 is the first of the two to get the buttons, so the pair checks both sides of
    // the limit: six for 1.2.7 and none for 1.2.6.
    EXPECT_EQ(phone, std::string(version) == "1.2.7" ? 6 : 0) << version;
    for (QWidget* e : entries) delete e;
  }
}

TEST(KeyboardMenuTest, WithoutTheKeyboardPermissionThereIsNoMenu) {
  MenuSession s;
  s.ffi->ffiModel().permissions["keyboard"] = false;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  EXPECT_FALSE(menu.isVisibleTo(&s.page));
  // Hiding the button is not enough: the list of entries has to be empty too, so a direct build
  // offers nothing either.
  EXPECT_TRUE(menu.buildChildren(*menu.button()).empty());
}

TEST(MonitorMenuTest, TheMapIsThirtyTwoUnitsTallWithTheDisplaysInItsMiddle) {
  MenuSession s;
  // The two displays stand side by side and cover 1920 + 1280 = 3200 by 1080. The second is a
  // little shorter, so its box must be shorter as well.
  models::Display a, b;
  a.width = 1920;
  a.height = 1080;
  b.x = 1920;
  b.width = 1280;
  b.height = 1024;
  s.peer().displays.set({a, b});
  const auto map = monitorMapOf(*s.ffi);
  ASSERT_TRUE(map);
  // The map keeps a margin of 4 around the displays, which leaves 32 - 8 = 24 for a height of
  // 1080. At that ratio the 3200 wide area takes 71.1, and with both margins the map is 79.1 wide.
  EXPECT_NEAR(map->width, 79.1, 0.05);
  EXPECT_NEAR(map->height, 32, 1e-9);
  ASSERT_EQ(map->boxes.size(), 2u);
  EXPECT_NEAR(map->boxes[0].left, 4, 1e-9);
  EXPECT_NEAR(map->boxes[0].top, 4, 1e-9);
  // 1920 * 24 / 1080 = 42.7.
  EXPECT_NEAR(map->boxes[0].width, 42.7, 0.05);
  EXPECT_NEAR(map->boxes[0].height, 24, 1e-9);
  // The second box begins where the first ends: 4 + 42.7 = 46.7. Its size is 1280 * 24 / 1080 =
  // 28.4 by 1024 * 24 / 1080 = 22.8.
  EXPECT_NEAR(map->boxes[1].left, 46.7, 0.05);
  EXPECT_NEAR(map->boxes[1].width, 28.4, 0.05);
  EXPECT_NEAR(map->boxes[1].height, 22.8, 0.05);
  // A display of scale 2 is drawn at half its size.
  b.scale = 2;
  s.peer().displays.set({a, b});
  // 1280 / 2 = 640. The factor 32 / 1080 * 0.75 is the same as 24 / 1080, so the box is about 14.2
  // wide. The first display still sets the height of 1080, so the ratio does not change.
  EXPECT_NEAR(monitorMapOf(*s.ffi)->boxes[1].width, 640 * 32.0 / 1080 * 0.75, 1e-9);
}

TEST(MonitorMenuTest, TheSubmenuOffersEachDisplayAllDisplaysAndIndividualWindows) {
  MenuSession s;
  models::Display a, b;
  a.width = 1920;
  a.height = 1080;
  b.x = 1920;
  b.width = 1280;
  b.height = 1024;
  s.peer().displays.set({a, b});
  s.peer().isSupportMultiUiSession = true;
  MonitorMenu menu("peer-1", s.ffi, ToolbarEdge::top, &s.page);
  auto* button = dynamic_cast<IconSubmenuButton*>(menu.findChild<QWidget*>("selectMonitor"));
  ASSERT_TRUE(button);
  button->openMenu();
  ASSERT_TRUE(button->menu());
  // The name ending in -1 belongs to the entry for all displays, matching the value -1 that
  // currentDisplay uses for them.
  for (const char* name : {"monitor_0", "monitor_1", "monitor_-1", "chooseDisplayBehavior"})
    EXPECT_TRUE(button->menu()->findChild<QWidget*>(name)) << name;
  saveScreenshot(button->menu(), "toolbar_monitor_menu");
  // Choosing the display already shown does nothing; another display shows in this tab.
  dynamic_cast<IconMenuButton*>(button->menu()->findChild<QWidget*>("monitor_0"))->click();
  EXPECT_TRUE(s.callsOf("session_switch_display").empty());
  // The menu is opened once more for the second choice, and the entry is looked up in what is open
  // now.
  button->openMenu();
  dynamic_cast<IconMenuButton*>(button->menu()->findChild<QWidget*>("monitor_1"))->click();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  // The switch carries a list of displays, so even a single one is sent as [1].
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({1}));
}

TEST(MonitorMenuTest, TheCycleWrapsAndStartsFromAllDisplaysAtTheFirst) {
  MenuSession s;
  s.peer().displays.set({models::Display{}, models::Display{}, models::Display{}});
  auto current = CurrentDisplayState::find(s.shell(), "peer-1");
  // The selected display is kept both in the shared state for the peer and in the peer
  // information. The test sets the two together so that they cannot disagree.
  current->set(-1);
  s.peer().currentDisplay = -1;
  MonitorCycle cycle("peer-1", s.ffi);
  EXPECT_EQ(cycle.label(), "*");
  EXPECT_EQ(cycle.tooltip(), translate(s.shell(), "Switch display") + " (*/3)");
  cycle.next();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  // From -1, all displays, the next step is -1 + 1 = 0, the first display.
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({0}));
  current->set(2);
  s.peer().currentDisplay = 2;
  (void)s.callsOf("session_switch_display");
  // The record is emptied so that the wait below is met by the next switch and not by the one
  // already seen, which carried the same value of [0].
  s.taken.clear();
  // Displays are numbered from 0 inside and from 1 for the user, so display 2 is labelled "3".
  EXPECT_EQ(cycle.label(), "3");
  cycle.next();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  // Display 2 is the last of three, so the step after it returns to 0 and not to a display 3.
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({0}));
}


// The entry of `entries` (or inside them) with that object name.
template <class T = QWidget>
T* named(const std::vector<QWidget*>& entries, const char* name) {
  // Each entry is checked itself before its descendants, because findChild does not consider the
  // widget it is called on. An entry that has the name but another type ends the search with null.
  for (QWidget* e : entries) {
    if (e->objectName() == name) return dynamic_cast<T*>(e);
    if (auto* inner = e->findChild<T*>(name)) return inner;
  }
  return nullptr;
}

TEST(VirtualDisplayMenuTest, TheOtherDriversCountStepsThroughThePeerAndPrivacyModeDisablesIt) {
  MenuSession s;
  s.startWith(Json{{"platform", "Windows"},
                   {"platform_additions", {{"idd_impl", "amyuni_idd"}, {"is_installed", true}, {"amyuni_virtual_displays", 4}}}});
  ASSERT_EQ(s.peer().amyuniVirtualDisplayCount(), 4);
  QWidget holder;
  auto rows = getVirtualDisplayMenuChildren(s.ffi, "peer-1");
  // The rows get a common parent that outlives their use. Rows deleted by hand later detach from
  // it first, so they are not deleted twice.
  for (QWidget* w : rows) w->setParent(&holder);
  // The controls are looked up on every use and not kept in pointers, because the row makes them
  // anew when it redraws.
  auto plus = [&] { return named<QToolButton>(rows, "virtualDisplayPlus"); };
  auto minus = [&] { return named<QToolButton>(rows, "virtualDisplayMinus"); };
  auto plugOut = [&] { return named<MenuButton>(rows, "virtualDisplayPlugOutAll"); };
  ASSERT_TRUE(plus() && minus() && plugOut());
  EXPECT_FALSE(plus()->isEnabled());  // four is the most
  EXPECT_TRUE(minus()->isEnabled());
  EXPECT_TRUE(plugOut()->entryEnabled());

  minus()->click();
  // The displayed count follows the peer: the click sends a request, and the number changes once
  // the peer reports three displays.
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().amyuniVirtualDisplayCount() == 3; }));
  const auto sent = s.callsOf("session_toggle_virtual_display");
  ASSERT_EQ(sent.size(), 1u);
  // For this driver a click asks for one display less, without naming which, so the index is 0 and
  // `on` is false.
  EXPECT_EQ(sent[0]["index"], 0);
  EXPECT_EQ(sent[0]["on"], false);
  // The peer's new displays arrive with it: one physical and three virtual ones.
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().displays.get().size() == 4; }));

  // Privacy mode disables every control while the menu is open, and lifting it enables them.
  auto privacy = PrivacyModeState::find(s.shell(), "peer-1");
  privacy->set("privacy_mode_impl_virtual_display");
  // Nothing in the test touches the rows between the two states, so they must listen to the
  // privacy state themselves while the menu is open.
  ASSERT_TRUE(s.pumpUntil([&] { return plus() && !minus()->isEnabled(); }));
  EXPECT_FALSE(plus()->isEnabled());
  EXPECT_FALSE(plugOut()->entryEnabled());
  privacy->set("");
  ASSERT_TRUE(s.pumpUntil([&] { return plus() && plus()->isEnabled(); }));
  EXPECT_EQ(named<QLabel>(rows, "virtualDisplayNumber")->text(), "3");  // read again as it redraws

  plugOut()->activate();
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().amyuniVirtualDisplayCount() == 0; }));
  // Index -1 stands for all virtual displays at once.
  EXPECT_EQ(s.callsOf("session_toggle_virtual_display").back()["index"], -1);
  for (QWidget* w : rows) delete w;
  // The lambdas refer to `rows` itself, so they find the new controls after this assignment. The
  // old rows were deleted just before.
  rows = getVirtualDisplayMenuChildren(s.ffi, "peer-1");
  for (QWidget* w : rows) w->setParent(&holder);
  EXPECT_FALSE(minus()->isEnabled());  // none left
  EXPECT_TRUE(plus()->isEnabled());
  EXPECT_FALSE(plugOut()->entryEnabled());
}

TEST(VirtualDisplayMenuTest, TheProjectsDriverPlugsEachOfFourDisplaysAndAllOut) {
  MenuSession s;
  s.startWith(Json{{"platform", "Windows"},
                   {"platform_additions", {{"idd_impl", "corvexa_idd"}, {"is_installed", true}, {"corvexa_virtual_displays", {2}}}}});
  QWidget holder;
  auto rows = getVirtualDisplayMenuChildren(s.ffi, "peer-1");
  for (QWidget* w : rows) w->setParent(&holder);
  for (int i = 1; i <= 4; ++i) {
    // The number is part of the object name and counts from 1, the same number the peer lists and
    // the request carries as its index.
    auto* row = named<CkbMenuButton>(rows, ("virtualDisplay" + std::to_string(i)).c_str());
    ASSERT_TRUE(row) << i;
    // The peer reported display 2 alone as plugged in, so only that row starts checked.
    EXPECT_EQ(row->value(), i == 2) << i;
    EXPECT_TRUE(row->entryEnabled()) << i;
  }
  named<CkbMenuButton>(rows, "virtualDisplay1")->activate();
  // The list is compared in order: 2 was there first, yet the result has to read 1, 2.
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().CorvexaVirtualDisplays() == std::vector<int>{1, 2}; }));
  EXPECT_EQ(s.callsOf("session_toggle_virtual_display").back()["index"], 1);
  EXPECT_EQ(s.callsOf("session_toggle_virtual_display").back()["on"], true);
  // One physical display and two virtual ones make three. After all are plugged out, the physical
  // one remains.
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().displays.get().size() == 3; }));
  named<MenuButton>(rows, "virtualDisplayPlugOutAll")->activate();
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().CorvexaVirtualDisplays().empty(); }));
  ASSERT_TRUE(s.pumpUntil([&] { return s.peer().displays.get().size() == 1; }));
  for (QWidget* w : rows) delete w;

  // A peer that is not installed, or runs neither driver, offers none.
  s.peer().platformAdditions["is_installed"] = false;
  // Everything but the installed flag still describes a working driver here, so the flag alone
  // must empty the list. The next check restores it and clears the driver name instead.
  EXPECT_TRUE(getVirtualDisplayMenuChildren(s.ffi, "peer-1").empty());
  s.peer().platformAdditions["is_installed"] = true;
  s.peer().platformAdditions["idd_impl"] = "";
  EXPECT_TRUE(getVirtualDisplayMenuChildren(s.ffi, "peer-1").empty());
}

// A peer that offers every display-menu section: several resolutions, virtual displays, privacy mode.
void offerEverything(MenuSession& s) {
  // The fields are filled directly, without starting a session, so this must run before a menu is
  // built. The original size is nonzero, which makes this a physical display, and it equals the
  // current size.
  auto& pi = s.peer();
  models::Display d;
  d.width = 1920;
  d.height = 1080;
  d.originalWidth = 1920;
  d.originalHeight = 1080;
  pi.displays.set({d});
  pi.currentDisplay = 0;
  pi.resolutions = {{1920, 1080}, {1280, 720}};
  pi.features.privacyMode = true;
  pi.platformAdditions = Json{{"idd_impl", "corvexa_idd"}, {"is_installed", true}};
  s.ffi->ffiModel().rect = models::Rect{0, 0, 1920, 1080};
}

TEST(DisplayMenuTest, ACameraViewHasNoResolutionVirtualDisplayCursorOrPrivacyEntries) {
  // Both kinds of connection get the same generous peer. The desktop pass proves that the entries
  // would appear, so their absence in the camera pass is due to the kind of connection.
  for (const auto kind : {models::ConnType::defaultConn, models::ConnType::viewCamera}) {
    MenuSession s;
    offerEverything(s);
    s.ffi->connType = kind;
    DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
    menu.button()->openMenu();
    QWidget* panel = menu.button()->menu();
    ASSERT_TRUE(panel);
    // These two waits are for entries that both kinds show. They give the sections that fill in
    // late time to arrive, so the checks for absent entries do not pass merely because they ran
    // too early.
    ASSERT_TRUE(s.pumpUntil([&] { return s.entryLabelled<CkbMenuButton>(panel, s.tr("Show quality monitor")) != nullptr; }));
    ASSERT_TRUE(s.pumpUntil([&] { return s.entryLabelled<RdoMenuButtonBase>(panel, s.tr("Scale adaptive")) != nullptr; }));
    auto submenu = [&](const char* label) {
      for (auto* sub : s.entriesOf<SubmenuButton>(panel))
        if (sub->label() == s.tr(label)) return true;
      return false;
    };
    const bool desktop = kind == models::ConnType::defaultConn;
    // The cursor entry can be waited for only where it is expected; for a camera view the wait
    // would run out and fail.
    if (desktop) {
      ASSERT_TRUE(s.pumpUntil([&] { return s.entryLabelled<CkbMenuButton>(panel, s.tr("Show remote cursor")) != nullptr; }));
    }
    EXPECT_TRUE(s.pumpUntil([&] { return submenu("Image Quality"); }));
    EXPECT_EQ(submenu("Resolution"), desktop);
    EXPECT_EQ(submenu("Virtual display"), desktop);
    EXPECT_EQ(s.entryLabelled<CkbMenuButton>(panel, s.tr("Privacy mode")) != nullptr, desktop);
    EXPECT_EQ(s.entryLabelled<CkbMenuButton>(panel, s.tr("Show remote cursor")) != nullptr, desktop);
    menu.button()->menu()->closeAll();
  }
}

TEST(DisplayMenuTest, OnePrivacyImplementationIsOneEntryAndTwoAreASubmenuKeptWhileOnWithoutTheKeyboard) {
  MenuSession s;
  offerEverything(s);
  DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
  // The privacy entry is the last in the menu, so the last two entries tell both its form and
  // whether a divider stands before it. The entries must not be empty, as back() is used
  // unchecked.
  auto lastTwo = [&] {
    auto entries = menu.buildChildren(*menu.button());
    std::pair<QWidget*, QWidget*> out{entries.size() > 1 ? entries[entries.size() - 2] : nullptr, entries.back()};
    // This widget owns all the built entries and is returned with the pair. The pointers in the
    // pair stay valid as long as the caller holds it, and leaving the caller's block deletes the
    // whole set.
    auto kept = std::make_shared<QWidget>();
    for (QWidget* w : entries) w->setParent(kept.get());
    return std::pair{out, kept};
  };
  // Each implementation is a pair of its key and the key of its tip. One pair gives a plain check
  // entry, two give a submenu behind a divider.
  s.peer().platformAdditions["supported_privacy_mode_impl"] = Json::array({Json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"})});
  {
    auto [pair, kept] = lastTwo();
    auto* entry = dynamic_cast<CkbMenuButton*>(pair.second);
    ASSERT_TRUE(entry);
    EXPECT_EQ(MenuSession::labelOf(entry), s.tr("Privacy mode"));
    EXPECT_EQ(dynamic_cast<MenuDivider*>(pair.first), nullptr);
  }
  s.peer().platformAdditions["supported_privacy_mode_impl"] = Json::array(
      {Json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}),
       Json::array({"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"})});
  {
    auto [pair, kept] = lastTwo();
    auto* sub = dynamic_cast<SubmenuButton*>(pair.second);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->label(), s.tr("Privacy mode"));
    EXPECT_TRUE(dynamic_cast<MenuDivider*>(pair.first));
  }
  // Without the keyboard permission privacy mode is offered only while it is on.
  s.ffi->ffiModel().permissions["keyboard"] = false;
  {
    auto [pair, kept] = lastTwo();
    // Both implementations are still listed, so the lack of the submenu comes from the keyboard
    // permission alone.
    EXPECT_EQ(dynamic_cast<SubmenuButton*>(pair.second), nullptr);
  }
  // Privacy mode that is already on has to remain reachable, or the user could not turn it off
  // without the permission.
  PrivacyModeState::find(s.shell(), "peer-1")->set("privacy_mode_impl_virtual_display");
  {
    auto [pair, kept] = lastTwo();
    EXPECT_TRUE(dynamic_cast<SubmenuButton*>(pair.second));
  }
}

TEST(KeyboardMenuTest, TheOfferedModesFollowTheInputSourceWaylandAndWhatThePeerSupports) {
  // Input source 2 shows a single mode even when the peer supports two: legacy and map give Map,
  // legacy and translate give Legacy. On Wayland only Map is shown, and a peer that lacks it there
  // gets no mode at all.
  const struct {
    const char* source;
    Json supported;
    bool wayland;
    std::vector<std::string> shown;
    size_t asked;  // how often the menu asks the peer whether it supports a mode
  } cases[] = {
      {"Input source 1", Json::array({"legacy", "map", "translate"}), false, {"Legacy mode", "Map mode", "Translate mode beta"}, 3},
      {"Input source 2", Json::array({"legacy", "map"}), false, {"Map mode"}, 2},
      {"Input source 2", Json::array({"legacy", "translate"}), false, {"Legacy mode"}, 3},
      {"Input source 2", Json::array({"translate"}), false, {"Translate mode beta"}, 5},
      {"Input source 1", Json::array({"legacy", "map", "translate"}), true, {"Map mode"}, 3},
      {"Input source 1", Json::array({"legacy", "translate"}), true, {}, 3},
  };
  for (const auto& c : cases) {
    MenuSession s;
    ASSERT_TRUE(s.standin().setPeerDescription(Json{{"keyboard_modes", c.supported}}.dump().c_str()));
    // The source is set and waited for before the menu is built, since the choice of modes depends
    // on it.
    QCoro::waitFor(s.ffi->stateGlobal().setInputSource(s.ffi->core(), s.ffi->sessionId(), c.source));
    if (c.wayland) s.peer().platformAdditions = Json{{"is_wayland", true}};
    KeyboardMenu menu("peer-1", s.ffi, &s.page);
    menu.button()->openMenu();
    QWidget* panel = menu.button()->menu();
    ASSERT_TRUE(panel);
    // The modes fill in right after the last mode the menu asks the peer about.
    ASSERT_TRUE(s.pumpUntil([&] { return s.callsOf("session_is_keyboard_mode_supported").size() == c.asked; }));
    std::vector<std::string> shown;
    // Input sources are radio entries too, so only labels containing "mode" are counted here.
    for (auto* radio : s.entriesOf<RdoMenuButtonBase>(panel)) {
      const std::string label = MenuSession::labelOf(radio).toStdString();
      if (label.find("mode") != std::string::npos) shown.push_back(label);
    }
    // "Translate mode beta" is not a translation key. Its label is the translated "Translate mode"
    // with " beta" added, so it is put together in the same way. The vectors are compared whole,
    // which checks the order of the modes too.
    std::vector<std::string> expected;
    for (const auto& key : c.shown)
      expected.push_back(key == "Translate mode beta" ? translate(s.shell(), "Translate mode") + " beta" : translate(s.shell(), key));
    EXPECT_EQ(shown, expected) << c.source << " " << c.supported << (c.wayland ? " wayland" : "");
    menu.button()->menu()->closeAll();
  }
}

TEST(KeyboardMenuTest, OneInputSourceShowsNoneAndAMacPeerGetsTheLocalKeyboardType) {
  auto dividers = [](const std::vector<QWidget*>& entries) {
    return std::count_if(entries.begin(), entries.end(), [](QWidget* w) { return dynamic_cast<MenuDivider*>(w) != nullptr; });
  };
  std::map<int, long> dividersBySources;
  for (int sources : {1, 2}) {
    MenuSession s;
    // The core returns the sources as a string that itself holds JSON, which is why the list is
    // dumped before it is wrapped.
    Json list = Json::array({Json::array({"Input source 1", "Input source 1"})});
    if (sources == 2) list.push_back(Json::array({"Input source 2", "Input source 2"}));
    s.standin().answer("main_supported_input_source", Json{{"value", list.dump()}}, -1);
    KeyboardMenu menu("peer-1", s.ffi, &s.page);
    auto entries = menu.buildChildren(*menu.button());
    // Only the top-level entries are counted. The mode radios go into a section that fills later,
    // so they do not disturb the number.
    int offered = 0;
    for (QWidget* e : entries)
      if (dynamic_cast<RdoMenuButtonBase*>(e)) ++offered;
    EXPECT_EQ(offered, sources == 2 ? 2 : 0);
    dividersBySources[sources] = dividers(entries);
    EXPECT_EQ(named(entries, "localKeyboardType"), nullptr);
    for (QWidget* e : entries) delete e;
  }
  // A second source brings a block of its own with one divider; a single source must leave no
  // stray divider behind.
  EXPECT_EQ(dividersBySources[2], dividersBySources[1] + 1);

  MenuSession mac;
  mac.peer().platform = "Mac OS";
  KeyboardMenu menu("peer-1", mac.ffi, &mac.page);
  auto entries = menu.buildChildren(*menu.button());
  EXPECT_NE(named(entries, "localKeyboardType"), nullptr);
  for (QWidget* e : entries) delete e;
}

TEST(KeyboardMenuTest, ShowingMyCursorMakesTheSessionViewOnlyButHidingItDoesNotUndoIt) {
  MenuSession s;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  // Every press builds the entries anew, so the second one sees the state the first left. They are
  // deleted right after activation, so the change must be able to finish without its entry.
  auto press = [&] {
    auto entries = menu.buildChildren(*menu.button());
    auto* cursor = named<CkbMenuButton>(entries, "showMyCursor");
    ASSERT_TRUE(cursor);
    cursor->activate();
    for (QWidget* e : entries) delete e;
  };
  press();
  ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->ffiModel().viewOnly; }));
  EXPECT_TRUE(s.ffi->ffiModel().showMyCursor);
  // The core must agree with the model, or the session would still pass input on while the window
  // shows view-only.
  EXPECT_TRUE(s.ffi->core()->sessionGetToggleOptionSync(s.ffi->sessionId(), "view-only").value_or(false));
  press();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.ffi->ffiModel().showMyCursor; }));
  // View-only may have been wanted for its own sake, so hiding the cursor leaves it on.
  EXPECT_TRUE(s.ffi->ffiModel().viewOnly);
  EXPECT_EQ(s.callsOf("session_toggle_option").size(), 3u);  // cursor, view-only, cursor
}

TEST(KeyboardMenuTest, AWindowThatClosesWhileTheModesAreReadFillsNothingAndAsksItsCoreNoMore) {
  MenuSession s;
  QPointer<MenuSection> modes;
  {
    KeyboardMenu menu("peer-1", s.ffi, &s.page);
    // The modes' section fills once the core has said which mode is on.
    for (QWidget* e : menu.buildChildren(*menu.button())) {
      // The first section found is kept and the other entries are deleted. The menu goes at the
      // end of the block, while the section lives on with its reading of the modes unfinished.
      if (!modes) modes = dynamic_cast<MenuSection*>(e);
      if (e != modes) delete e;
    }
  }
  ASSERT_TRUE(modes);
  // The count is taken before the window goes, as some questions may already have been asked.
  // Afterwards it may not grow.
  const size_t asked = s.callsOf("session_is_keyboard_mode_supported").size();
  // The window goes before the core answers; its aggregate is still held, and so is the section.
  s.window = nullptr;
  s.root.reset();
  // There is no event to wait for when nothing should happen, so a fixed number of turns gives the
  // suspended work every chance to resume.
  for (int turn = 0; turn < 20; ++turn) s.env.pump();
  EXPECT_EQ(s.callsOf("session_is_keyboard_mode_supported").size(), asked);
  EXPECT_TRUE(modes->findChildren<RdoMenuButtonBase*>().empty());
  // With the menu gone nothing else owns the section.
  delete modes;
}

TEST(KeyboardMenuTest, ACameraViewHasNoKeyboardMenu) {
  MenuSession s;
  s.ffi->connType = models::ConnType::viewCamera;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  EXPECT_FALSE(menu.isVisibleTo(&s.page));
  EXPECT_TRUE(menu.buildChildren(*menu.button()).empty());
}

TEST(MonitorMenuTest, TheCollapsedSwitchNeedsBothOptionsAndADisplaySwitchingPrivacyMode) {
  MenuSession s;
  s.peer().displays.set({models::Display{}, models::Display{}});
  // Each option is stored before the helper returns, so a button built next reads the new value.
  auto setLocal = [&](const char* key, const char* value) { (void)QCoro::waitFor(s.ffi->core()->mainSetLocalOption(key, value)); };
  const struct {
    const char* main;
    const char* min;
    const char* privacy;
    bool shown;
  } cases[] = {
      {"N", "Y", "", false},
      {"Y", "N", "", false},
      {"Y", "Y", "", true},
      {"Y", "Y", "privacy_mode_impl_virtual_display", false},  // Windows 1.4.0 may not switch
      {"Y", "Y", "privacy_mode_impl_mag", false},
  };
  for (const auto& c : cases) {
    setLocal("allow-monitor-switch-main-toolbar", c.main);
    setLocal("allow-monitor-switch-min-toolbar", c.min);
    PrivacyModeState::find(s.shell(), "peer-1")->set(c.privacy);
    // A new button is made for each row, since the options are read as it is built. It is
    // destroyed at the end of the turn.
    MinimizedMonitorSwitchButton button("peer-1", s.ffi, &s.page);
    EXPECT_EQ(button.isVisibleTo(&s.page), c.shown) << c.main << c.min << c.privacy;
    EXPECT_EQ(button.findChild<QWidget*>("minimizedMonitorSwitch") != nullptr, c.shown);
  }
  // A peer that may switch displays in this privacy mode keeps the button.
  s.peer().version = "1.4.8";
  // Both options are still "Y" and the privacy state still holds the last row's value, which hid
  // the button a moment ago. The version is the only difference.
  MinimizedMonitorSwitchButton button("peer-1", s.ffi, &s.page);
  EXPECT_TRUE(button.isVisibleTo(&s.page));
  // A privacy change while it is shown hides it.
  PrivacyModeState::find(s.shell(), "peer-1")->set("privacy_mode_impl_virtual_display");
  // The same button object has to react, with no rebuild by the test. The version that allows a
  // switch under the former privacy mode does not allow it under this one.
  ASSERT_TRUE(s.pumpUntil([&] { return !button.isVisibleTo(&s.page); }));
}

TEST(MonitorMenuTest, IndividualWindowsOpenTheDisplayElsewhereAndTheToolbarRowHasNoTooltips) {
  MenuSession s;
  models::Display a, b;
  a.width = b.width = 1920;
  a.height = b.height = 1080;
  b.x = 1920;
  s.peer().displays.set({a, b});
  s.peer().isSupportMultiUiSession = true;
  (void)QCoro::waitFor(s.ffi->core()->sessionSetDisplaysAsIndividualWindows(s.ffi->sessionId(), "Y"));
  chooseMonitor(*s.ffi, 1, true);
  // The display goes to another window, so this session must not switch its own.
  EXPECT_TRUE(s.callsOf("session_switch_display").empty());
  bool asked = false;
  // The request leaves through a plugin call named "invoke", and the real operation is the
  // "method" entry inside its argument map. Entries that are not strings are skipped.
  for (const auto& call : s.pluginCalls("invoke"))
    if (const auto it = call.find(engine::EncodableValue("method")); it != call.end() && it->second.getIf<std::string>() &&
                                                                       *it->second.getIf<std::string>() == "open_monitor_session")
      asked = true;
  EXPECT_TRUE(asked);

  // With this default the displays stand as a row in the toolbar itself, so the submenu button
  // must be gone.
  s.standin().answer("main_get_user_default_option", Json{{"value", "Y"}}, -1);
  for (const auto edge : {ToolbarEdge::top, ToolbarEdge::right}) {
    MonitorMenu menu("peer-1", s.ffi, edge, &s.page);
    EXPECT_EQ(menu.findChild<QWidget*>("selectMonitor"), nullptr);
    for (const char* name : {"monitor_0", "monitor_1", "monitor_-1"}) {
      auto* b = menu.findChild<QWidget*>(name);
      ASSERT_TRUE(b) << name;
      EXPECT_TRUE(b->toolTip().isEmpty()) << name;
    }
    // Docked to the right the row is turned three quarters: its first button at the bottom.
    auto* row = qobject_cast<QBoxLayout*>(menu.findChild<QWidget*>("monitor_0")->parentWidget()->layout());
    ASSERT_TRUE(row);
    // For a toolbar at the top the row reads left to right; for one on the right it runs from the
    // bottom upwards, so display 0 is the lowest.
    EXPECT_EQ(row->direction(), edge == ToolbarEdge::right ? QBoxLayout::BottomToTop : QBoxLayout::LeftToRight);
  }
}

// Opens `button`'s menu and chooses the entry labelled `label`, inside `submenu` when given.
template <class Entry>
bool choose(MenuSession& s, IconSubmenuButton& button, const QString& label, const QString& submenu = {}) {
  // Returns false when any step runs out of time, so the caller's assertion names the choice that
  // failed. A menu that is already open is used as it is.
  if (!button.menu()) button.openMenu();
  QWidget* panel = button.menu();
  if (!panel) return false;
  if (!submenu.isEmpty()) {
    SubmenuButton* sub = nullptr;
    if (!s.pumpUntil([&] {
          for (auto* b : s.entriesOf<SubmenuButton>(panel))
            if (b->label() == submenu) sub = b;
          return sub != nullptr;
        }))
      return false;
    // The entries of a submenu are looked for in its own panel, so it is opened first and the
    // search moves there.
    sub->openSubmenu();
    panel = sub->submenu();
  }
  Entry* entry = nullptr;
  if (!s.pumpUntil([&] { return (entry = s.entryLabelled<Entry>(panel, label)) != nullptr; })) return false;
  entry->activate();
  // Some entries close the menu themselves and others keep it open. Closing whatever is left makes
  // the next choice start from a fresh menu with current values.
  if (button.menu()) button.menu()->closeAll();
  return true;
}

TEST(DisplayMenuTest, EveryChoiceReachesTheCore) {
  MenuSession s;
  (void)QCoro::waitFor(s.ffi->core()->sessionSetViewStyle(s.ffi->sessionId(), "original"));
  // Scroll styles are disabled while the image fits the view, so the image is declared too large
  // for it before one is chosen.
  s.ffi->canvasModel().imageOverflow.set(true);
  DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
  IconSubmenuButton& b = *menu.button();
  // Before the first call this gives a null Json, whose "value" is null too and equals no string,
  // so the waits below simply go on.
  auto last = [&](const char* call) {
    const auto calls = s.callsOf(call);
    return calls.empty() ? Json() : calls.back();
  };
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, s.tr("Scrollbar")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_set_scroll_style")["value"] == "scrollbar"; }));
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, s.tr("Balanced"), s.tr("Image Quality")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_set_image_quality")["value"] == "balanced"; }));
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, "VP8", s.tr("Codec")));  // the stand-in peer offers VP8
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_change_prefer_codec").empty(); }));
  const auto preference = QCoro::waitFor(s.ffi->core()->sessionGetOption(s.ffi->sessionId(), "codec-preference"));
  // The wait shows only that a codec change was announced, so the stored preference is read back.
  // The outer optional covers the call, the inner one an option that is not set.
  EXPECT_EQ(preference.value_or(std::nullopt), "vp8");
  ASSERT_TRUE(choose<CkbMenuButton>(s, b, s.tr("Show quality monitor")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_toggle_option")["value"] == "show-quality-monitor"; }));
  // The adaptive style comes last because it takes the scroll styles out of the menu, and the
  // first choice needs them.
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, s.tr("Scale adaptive")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_set_view_style")["value"] == "adaptive"; }));
}

TEST(KeyboardMenuTest, EveryChoiceReachesTheCore) {
  MenuSession s;
  s.standin().answer("main_supported_input_source", Json{{"value", R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"}}, -1);
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  IconSubmenuButton& b = *menu.button();
  auto last = [&](const char* call) {
    const auto calls = s.callsOf(call);
    return calls.empty() ? Json() : calls.back();
  };
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, s.tr("Map mode")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_set_keyboard_mode")["value"] == "map"; }));
  ASSERT_TRUE(choose<RdoMenuButtonBase>(s, b, s.tr("Input source 2")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("main_set_input_source")["value"] == "Input source 2"; }));
  ASSERT_TRUE(choose<CkbMenuButton>(s, b, s.tr("swap-left-right-mouse")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_toggle_option")["value"] == "swap-left-right-mouse"; }));
  ASSERT_TRUE(choose<CkbMenuButton>(s, b, s.tr("Reverse mouse wheel")));
  ASSERT_TRUE(s.pumpUntil([&] { return last("session_set_reverse_mouse_wheel")["value"] == "Y"; }));
  // View mode is switched on last: it disables the modes and input sources, so the choices above
  // would no longer work after it.
  ASSERT_TRUE(choose<CkbMenuButton>(s, b, s.tr("View Mode")));
  ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->ffiModel().viewOnly; }));
  EXPECT_EQ(last("session_toggle_option")["value"], "view-only");
}

}  // namespace
}  // namespace tarnwick::app::toolbar
