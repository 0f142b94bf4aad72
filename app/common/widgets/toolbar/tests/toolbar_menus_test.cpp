// The toolbar's display, resolution, keyboard and monitor menus against the stand-in core:
// what each offers for the session's state and what it sends.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/common.h"
#include "app/common/shared_state.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/remote_toolbar_menus.h"
#include "app/desktop/widgets/screen_adjustor.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/peer_info.h"
#include "app/models/state_global.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::toolbar {
namespace {

using app::testing::SessionWindow;
using Json = nlohmann::json;
using models::FFI;

// Saves a picture of an open menu for people to look at.
void saveScreenshot(QWidget* panel, const char* name) {
#ifdef TARNWICK_SCREENSHOT_DIR
  // Runs only in a build that defines the directory; otherwise the function does nothing. The
  // panel is sized to its contents before the grab, so the picture holds all the entries.
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  panel->adjustSize();
  EXPECT_TRUE(panel->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + name + ".png"));
#else
  (void)panel, (void)name;
#endif
}

// A session window with one peer, "peer-1", ready for menus to be built on. The shared states are
// set up first, then the FFI is created, given its id and registered under the same id, because
// the menus and the display state are looked up by that name. Tests change peer() and the model
// before they build a menu.
struct MenuSession : SessionWindow {
  std::shared_ptr<FFI> ffi;
  QWidget page;
  MenuSession() {
    // The menus' icons (the monitor map's screens among them) are drawn from the assets.
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    initSharedStates(shell(), "peer-1");
    ffi = FFI::create(*window);
    ffi->id = "peer-1";
    shell().registry.put<app::FFI>("peer-1", ffi);
    auto& pi = *ffi->ffiModel().peerInfo;
    pi.platform = "Windows";
    pi.version = "1.4.0";
    page.resize(800, 600);
  }
  // The body runs before the members are destroyed, so the shared states go while the FFI and the
  // page still exist.
  ~MenuSession() { removeSharedStates(shell(), "peer-1"); }
  models::PeerInfo& peer() { return *ffi->ffiModel().peerInfo; }
  QString tr(const std::string& key) { return QString::fromStdString(translate(shell(), key)); }
  // The entries of a panel and of the sections in it, in order.
  template <class T>
  std::vector<T*> entriesOf(QWidget* root) {
    // findChildren searches the whole tree below root, which is how entries nested in sections are
    // reached. The cast also accepts classes derived from T, so asking for a base class gathers
    // every kind of entry built on it.
    std::vector<T*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
      if (auto* e = dynamic_cast<T*>(w)) out.push_back(e);
    return out;
  }
  static QString labelOf(QWidget* entry) {
    // Labels without text, such as those holding only an icon, are passed over; an entry with no
    // text at all gives an empty string.
    for (QLabel* l : entry->findChildren<QLabel*>())
      if (!l->text().isEmpty()) return l->text();
    return {};
  }
  template <class T>
  T* entryLabelled(QWidget* root, const QString& text) {
    // The first match wins and nullptr means no such entry, so the call can serve directly as a
    // waiting condition.
    for (T* e : entriesOf<T>(root))
      if (labelOf(e) == text) return e;
    return nullptr;
  }
};

TEST(DisplayMenuTest, ChoosingTheCustomScaleKeepsTheMenuOpenUnlessItIsAlreadyChosen) {
  MenuSession s;
  s.standin().answer("session_get_view_style", Json{{"value", "adaptive"}}, -1);
  DisplayMenu menu("peer-1", s.ffi, [](bool) {}, &s.page);
  menu.button()->openMenu();
  ASSERT_TRUE(menu.button()->menu());
  RdoMenuButtonBase* custom = nullptr;
  // Entries may arrive after the menu has opened, so the search is repeated until it succeeds. The
  // assignment inside the condition leaves the found entry in `custom` for the checks below.
  ASSERT_TRUE(s.pumpUntil([&] { return (custom = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("Scale custom"))); }));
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
  // The menu is opened afresh to pick up the changed style, and `custom` is looked up again rather
  // than reused, since the entry found earlier belonged to the previous opening.
  menu.button()->openMenu();
  ASSERT_TRUE(s.pumpUntil([&] { return (custom = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("Scale custom"))); }));
  EXPECT_TRUE(custom->closeOnActivate());
  EXPECT_TRUE(custom->selected());
  // The custom style shows the scroll styles, disabled while the image fits the view.
  RdoMenuButtonBase* edge = nullptr;
  ASSERT_TRUE(s.pumpUntil([&] { return (edge = s.entryLabelled<RdoMenuButtonBase>(menu.button()->menu(), s.tr("ScrollEdge"))); }));
  EXPECT_FALSE(edge->entryEnabled());
  EXPECT_FALSE(edge->closeOnActivate());
  // This wait only gives a later entry time to appear before the picture is taken.
  s.pumpUntil([&] { return s.entryLabelled<CkbMenuButton>(menu.button()->menu(), s.tr("Show quality monitor")) != nullptr; });
  saveScreenshot(menu.button()->menu(), "toolbar_display_menu");
  menu.button()->menu()->closeAll();
}

TEST(DisplayMenuTest, AThicknessIsStoredRounded) {
  MenuSession s;
  // The returned value is kept in a variable so that it lives while the events are pumped. 37.6
  // must arrive as 38; cutting off the fraction would give 37.
  auto storing = onChangeEdgeScrollEdgeThickness(s.ffi, 37.6);
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_set_edge_scroll_edge_thickness").empty(); }));
  EXPECT_EQ(s.callsOf("session_set_edge_scroll_edge_thickness").front()["value"], 38);
}

TEST(ResolutionsMenuTest, TheSelectionFollowsTheScaledSizeAndCustomSizesNeedBothFields) {
  MenuSession s;
  auto& model = s.ffi->ffiModel();
  models::Display d;
  d.width = 3840;
  d.height = 2160;
  d.scale = 2;
  d.originalWidth = 3840;
  d.originalHeight = 2160;
  // The list holds a copy of `d`, so later changes to `d` reach the peer only through another
  // set().
  s.peer().displays.set({d});
  s.peer().currentDisplay = 0;
  s.peer().resolutions = {{3840, 2160}, {1920, 1080}};
  model.rect = models::Rect{0, 0, 3840, 2160};
  ScreenAdjustor adjustor(s.ffi, [] {});
  ResolutionsMenu menu("peer-1", s.ffi, adjustor, &s.page);
  menu.rebuild();
  // The scale divides the display's pixels: 3840 / 2 = 1920 and 2160 / 2 = 1080. The selected
  // entry is therefore the scaled size, although the rectangle and the original size are both 3840
  // by 2160.
  EXPECT_EQ(menu.groupValue(), "1920x1080");
  // The page is never shown, so isVisible() would be false in any case; isVisibleTo() tells
  // whether the menu itself is hidden.
  EXPECT_TRUE(menu.isVisibleTo(&s.page));
  // The size it already runs at sends nothing.
  menu._onChanged("1920x1080");
  EXPECT_TRUE(s.callsOf("session_change_resolution").empty());

  // A virtual display takes any size typed in.
  d.originalWidth = d.originalHeight = 0;
  d.scale = 1;
  d.width = 1280;
  d.height = 720;
  s.peer().displays.set({d});
  model.rect = models::Rect{0, 0, 1280, 720};
  menu.rebuild();
  // The fields are offered for a display whose original size is 0 by 0, and they start from its
  // current size, here 1280 by 720.
  ASSERT_TRUE(menu.customWidth() && menu.customHeight());
  EXPECT_EQ(menu.customWidth()->text(), "1280");
  menu.customWidth()->setText("1600");
  // With a width but no height the choice is incomplete and must send nothing. Once 900 is filled
  // in, the same choice sends 1600 by 900 for display 0.
  menu.customHeight()->setText("");
  menu._onChanged("custom");
  EXPECT_TRUE(s.callsOf("session_change_resolution").empty());
  menu.customHeight()->setText("900");
  menu._onChanged("custom");
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_change_resolution").empty(); }));
  const auto sent = s.callsOf("session_change_resolution").front();
  EXPECT_EQ(sent["width"], 1600);
  EXPECT_EQ(sent["height"], 900);
  EXPECT_EQ(sent["display"], 0);
  // The custom choice is remembered for the next opening; the typed size too.
  menu.rebuild();
  EXPECT_EQ(menu.groupValue(), "custom");
  EXPECT_EQ(menu.customWidth()->text(), "1600");
  // The fields refuse letters and a fifth digit.
  menu.customWidth()->clear();
  // The "a" is dropped, 1, 2, 3 and 4 are taken, and the 5 is refused as a fifth digit, which
  // leaves 1234.
  QTest::keyClicks(menu.customWidth(), "12a345");
  EXPECT_EQ(menu.customWidth()->text(), "1234");
  // All displays at once: no submenu, and a late choice does nothing.
  s.peer().currentDisplay = -1;
  // The request sent earlier is still recorded; clearing it makes the last check speak only for
  // the late choice.
  s.taken.clear();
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
  d.originalWidth = 1920;
  d.originalHeight = 1080;
  s.peer().displays.set({d});
  s.peer().currentDisplay = 0;
  model.rect = models::Rect{0, 0, 1280, 720};
  ScreenAdjustor adjustor(s.ffi, [] {});
  ResolutionsMenu menu("peer-1", s.ffi, adjustor, &s.page);
  // A fixed local size replaces that of the screen the test runs on, so the outcome is the same on
  // any machine.
  menu.setLocalResolutionForTesting(std::pair{1920, 1080});
  // Finds a row by its object name. A false result after a rebuild also requires that the rows of
  // the previous build are no longer children of the menu.
  auto has = [&](const char* name) { return menu.findChild<QWidget*>(name) != nullptr; };
  s.peer().resolutions = {{1920, 1080}, {1280, 720}};
  menu.rebuild();
  EXPECT_TRUE(has("resolutionFitLocal"));
  EXPECT_TRUE(has("resolutionOriginal"));
  // 1920 by 1080, which is both the local and the original size, has left the list. The original
  // size is not zero, so the display is not virtual either, and both rows must go.
  s.peer().resolutions = {{1600, 900}, {1280, 720}};
  menu.rebuild();
  EXPECT_FALSE(has("resolutionFitLocal"));
  EXPECT_FALSE(has("resolutionOriginal"));  // the offered list lacks the original size
}

TEST(KeyboardMenuTest, ViewOnlyDisablesModesSourcesAndSpeedButNotViewMode) {
  MenuSession s;
  // The value is itself a JSON text inside the JSON answer: a list of pairs, one for each input
  // source.
  s.standin().answer("main_supported_input_source", Json{{"value", R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"}}, -1);
  s.ffi->ffiModel().viewOnly = true;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  menu.button()->openMenu();
  QWidget* panel = menu.button()->menu();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(s.pumpUntil([&] { return s.entryLabelled<RdoMenuButtonBase>(panel, s.tr("Map mode")) != nullptr; }));
  // The radios cover both the keyboard modes and the input sources. The loop after this one proves
  // that the two sources were among them, so this check cannot pass merely because they were
  // absent.
  for (auto* radio : s.entriesOf<RdoMenuButtonBase>(panel)) EXPECT_FALSE(radio->entryEnabled()) << s.labelOf(radio).toStdString();
  for (const char* source : {"Input source 1", "Input source 2"})
    EXPECT_TRUE(s.entryLabelled<RdoMenuButtonBase>(panel, s.tr(source))) << source;
  EXPECT_FALSE(dynamic_cast<ToolbarMenuEntry*>(panel->findChild<QWidget*>("trackpadSpeed"))->entryEnabled());
  EXPECT_TRUE(dynamic_cast<ToolbarMenuEntry*>(panel->findChild<QWidget*>("viewMode"))->entryEnabled());
  saveScreenshot(panel, "toolbar_keyboard_menu_view_only");
  menu.button()->menu()->closeAll();

  s.peer().version = "1.1.9";
  // View only is switched off again, so the disabled entry below comes from the older peer version
  // alone. The entry stays in the panel and is not removed.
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
    // The rows are built directly, without opening the menu, and the test deletes them at the end
    // of the pass.
    const auto entries = menu.buildChildren(*menu.button());
    int phone = 0;
    for (QWidget* e : entries)
      for (const char* key : {"Back", "Home", "Apps", "Volume up", "Volume down", "Power"})
        if (dynamic_cast<MenuButton*>(e) && MenuSession::labelOf(e) == s.tr(key)) ++phone;
    // Each row matches at most one of the six names, so the count is 6 when all the phone buttons
    // are there. The two versions sit on either side of the limit: 1.2.7 has them, 1.2.6 has none.
    EXPECT_EQ(phone, std::string(version) == "1.2.7" ? 6 : 0) << version;
    for (QWidget* e : entries) delete e;
  }
}

TEST(KeyboardMenuTest, WithoutTheKeyboardPermissionThereIsNoMenu) {
  MenuSession s;
  s.ffi->ffiModel().permissions["keyboard"] = false;
  KeyboardMenu menu("peer-1", s.ffi, &s.page);
  EXPECT_FALSE(menu.isVisibleTo(&s.page));
  // Hiding the button is not the only guard: building the entries directly must give none as well.
  EXPECT_TRUE(menu.buildChildren(*menu.button()).empty());
}

TEST(MonitorMenuTest, TheMapIsThirtyTwoUnitsTallWithTheDisplaysInItsMiddle) {
  MenuSession s;
  models::Display a, b;
  a.width = 1920;
  a.height = 1080;
  b.x = 1920;
  b.width = 1280;
  b.height = 1024;
  s.peer().displays.set({a, b});
  const auto map = monitorMapOf(*s.ffi);
  ASSERT_TRUE(map);
  // The displays fill three quarters of the height, 32 × 0.75 = 24, leaving a margin of 4 on each
  // side. The tallest display sets the factor, 24 / 1080. The widths become 1920 × 24 / 1080 =
  // 42.7 and 1280 × 24 / 1080 = 28.4, and with both margins the map is 79.1 wide. The second box
  // starts at 4 + 42.7 = 46.7.
  EXPECT_NEAR(map->width, 79.1, 0.05);
  EXPECT_NEAR(map->height, 32, 1e-9);
  ASSERT_EQ(map->boxes.size(), 2u);
  EXPECT_NEAR(map->boxes[0].left, 4, 1e-9);
  EXPECT_NEAR(map->boxes[0].top, 4, 1e-9);
  EXPECT_NEAR(map->boxes[0].width, 42.7, 0.05);
  EXPECT_NEAR(map->boxes[0].height, 24, 1e-9);
  EXPECT_NEAR(map->boxes[1].left, 46.7, 0.05);
  EXPECT_NEAR(map->boxes[1].width, 28.4, 0.05);
  EXPECT_NEAR(map->boxes[1].height, 22.8, 0.05);
  // A display of scale 2 is drawn at half its size.
  b.scale = 2;
  s.peer().displays.set({a, b});
  // 1280 / 2 = 640 units of width, drawn with the same factor as before, give about 14.2.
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
  // The number in the name is the display's index, and -1 stands for all displays together.
  for (const char* name : {"monitor_0", "monitor_1", "monitor_-1", "chooseDisplayBehavior"})
    EXPECT_TRUE(button->menu()->findChild<QWidget*>(name)) << name;
  saveScreenshot(button->menu(), "toolbar_monitor_menu");
  // Choosing the display already shown does nothing; another display shows in this tab.
  dynamic_cast<IconMenuButton*>(button->menu()->findChild<QWidget*>("monitor_0"))->click();
  EXPECT_TRUE(s.callsOf("session_switch_display").empty());
  button->openMenu();
  // The panel is asked for again after the second opening, because entries found in the first one
  // may be gone.
  dynamic_cast<IconMenuButton*>(button->menu()->findChild<QWidget*>("monitor_1"))->click();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  // The display is sent as a list even when there is just one.
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({1}));
}

TEST(MonitorMenuTest, TheCycleWrapsAndStartsFromAllDisplaysAtTheFirst) {
  MenuSession s;
  s.peer().displays.set({models::Display{}, models::Display{}, models::Display{}});
  auto current = CurrentDisplayState::find(s.shell(), "peer-1");
  current->set(-1);
  // The shown display is kept both in the shared state and in the peer's info, so the test sets
  // the two together.
  s.peer().currentDisplay = -1;
  MonitorCycle cycle("peer-1", s.ffi);
  EXPECT_EQ(cycle.label(), "*");
  EXPECT_EQ(cycle.tooltip(), translate(s.shell(), "Switch display") + " (*/3)");
  cycle.next();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  // From all displays, -1, the next one is index 0.
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({0}));
  current->set(2);
  s.peer().currentDisplay = 2;
  (void)s.callsOf("session_switch_display");
  // Both steps end in a switch to display 0, so without this clearing the first call would satisfy
  // the second wait and its check.
  s.taken.clear();
  // Labels count from one while indexes count from zero, so index 2 reads "3". The step after it
  // wraps: (2 + 1) % 3 = 0.
  EXPECT_EQ(cycle.label(), "3");
  cycle.next();
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_switch_display").empty(); }));
  EXPECT_EQ(s.callsOf("session_switch_display").back()["value"], Json::array({0}));
}

}  // namespace
}  // namespace tarnwick::app::toolbar
