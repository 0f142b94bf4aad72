// The toolbar's menu entries and submenu buttons over a session: what a choice sends to the
// peer first, which entries close the menu, the pointer tracking over an open menu, and the
// rebuild of an open submenu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/shell/shared_state.h"
#include "app/frame/remote_toolbar.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/tests/session_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using models::FFI;

// ---- entries ----

struct Entries : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  QWidget* view = nullptr;
  // The view sits at the origin of the root widget with the same size, so a point in the view has
  // the same window coordinates. Both are shown because the tests ask menus whether they are
  // visible, which in Qt also depends on the parents.
  Entries() {
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    ffi = openSession("peer-1");
    ffi->id = "peer-1";
    ffi->ffiModel().rect = models::Rect{0, 0, 1920, 1080};
    ffi->canvasModel().size = QSizeF(1920, 1080);
    host.rootWidget()->resize(1000, 800);
    view = new QWidget(host.rootWidget());
    view->setGeometry(0, 0, 1000, 800);
    host.rootWidget()->show();
    view->show();
    settle();
  }
  // The condition already holds, so these rounds cannot fail. They give queued work a chance to
  // reach the core before calls are counted.
  void settle() {
    for (int i = 0; i < 5; ++i) pumpUntil([] { return true; });
  }
  // Opens a submenu of the given entries from a button of the bar.
  toolbar::IconSubmenuButton* open(std::function<std::vector<QWidget*>()> entries) {
    // The button is a child of the view, which deletes it. The entries function is copied into the
    // button and runs again on a rebuild, so it must create new widgets each time, and the locals
    // a test captures by reference must outlive the menu.
    auto* button = new toolbar::IconSubmenuButton(&shell(), "Control Actions", toolbar::ToolbarIcon::ofAsset("assets/actions.svg"),
                                                  [entries](toolbar::IconSubmenuButton&) { return entries(); }, ffi, 32, view);
    button->move(100, 0);
    button->show();
    button->openMenu();
    return button;
  }
  // Counts the mouse calls since the previous count, then empties the record. Tests also call it
  // just to discard moves caused by their own setup; doing so drops the other recorded calls too.
  size_t mice() {
    settle();
    const size_t n = callsOf("session_send_mouse").size();
    taken.clear();
    return n;
  }
};

TEST(ToolbarEntriesTest, ChoosingAnEntrySendsThePointerFirstAndClosesTheMenu) {
  Entries t;
  std::vector<std::string> order;
  auto* button = t.open([&] {
    return std::vector<QWidget*>{
        new toolbar::MenuButton(std::function<void()>([&] { order.push_back("action"); }), "Refresh", t.ffi),
        new toolbar::MenuButton(std::nullopt, "Disabled", t.ffi)};
  });
  ASSERT_NE(button->menu(), nullptr);
  auto* panel = button->menu();
  auto* enabled = dynamic_cast<toolbar::MenuButton*>(panel->entries()[0].data());
  auto* disabled = dynamic_cast<toolbar::MenuButton*>(panel->entries()[1].data());
  ASSERT_TRUE(enabled && disabled);
  // An entry without an action is built disabled, both by its own flag and as a Qt widget.
  EXPECT_FALSE(disabled->entryEnabled());
  EXPECT_FALSE(disabled->isEnabled());
  // The pointer over the menu is the session's last pointer position, in window coordinates.
  panel->trackPointer(t.view->mapToGlobal(QPoint(140, 60)));
  EXPECT_EQ(t.ffi->inputModel().lastPointerPosition, (models::Vec2{140, 60}));
  // Discards what the tracking may have sent, so that the single mouse call counted at the end
  // belongs to the choice.
  t.mice();
  enabled->activate();
  EXPECT_EQ(order, (std::vector<std::string>{"action"}));
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(t.mice(), 1u);
}

TEST(ToolbarEntriesTest, ARadioThatKeepsTheMenuOpenSendsNoPointerMove) {
  Entries t;
  std::vector<std::string> chosen;
  auto* button = t.open([&] {
    std::function<void(const std::string&)> choose = [&](const std::string& v) { chosen.push_back(v); };
    return std::vector<QWidget*>{
        new toolbar::RdoMenuButton<std::string>("a", "b", choose, "A", t.ffi, /*closeOnActivate=*/false),
        new toolbar::RdoMenuButton<std::string>("b", "b", choose, "B", t.ffi),
        new toolbar::CkbMenuButton(false, std::function<void(bool)>([&](bool v) { chosen.push_back(v ? "on" : "off"); }),
                                   "Check", t.ffi)};
  });
  auto* panel = button->menu();
  auto* stay = dynamic_cast<toolbar::RdoMenuButton<std::string>*>(panel->entries()[0].data());
  auto* selected = dynamic_cast<toolbar::RdoMenuButton<std::string>*>(panel->entries()[1].data());
  ASSERT_TRUE(stay && selected);
  // A radio is selected when its own value equals the group value: "a" against "b" is not, "b"
  // against "b" is.
  EXPECT_FALSE(stay->selected());
  EXPECT_TRUE(selected->selected());
  panel->trackPointer(t.view->mapToGlobal(QPoint(150, 70)));
  t.mice();
  // With closeOnActivate false the choice still runs, but the menu stays and no pointer move goes
  // out. The check entry below keeps the default, so it closes the menu and sends one.
  stay->activate();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(t.mice(), 0u);
  auto* check = dynamic_cast<toolbar::CkbMenuButton*>(panel->entries()[2].data());
  // The entry was built unchecked, so activating it passes true and records "on".
  check->activate();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(chosen, (std::vector<std::string>{"a", "on"}));
  EXPECT_EQ(t.mice(), 1u);
}

TEST(ToolbarEntriesTest, RebuildRefreshesTheOpenSubmenuAndNestedSubmenusOpenBeside) {
  Entries t;
  int builds = 0;
  auto* button = t.open([&] {
    ++builds;
    return std::vector<QWidget*>{new toolbar::SubmenuButton(
        {new toolbar::MenuButton(std::function<void()>([] {}), "Inner", t.ffi)}, "More", t.ffi)};
  });
  EXPECT_EQ(builds, 1);
  // Runs the entries function a second time while the menu is open, which the counter shows.
  button->rebuild();
  EXPECT_EQ(builds, 2);
  // Fetched after the rebuild, since that replaced the entries; a pointer taken earlier would
  // refer to the old set.
  auto* more = dynamic_cast<toolbar::SubmenuButton*>(button->menu()->entries()[0].data());
  ASSERT_NE(more, nullptr);
  more->openSubmenu();
  ASSERT_NE(more->submenu(), nullptr);
  EXPECT_TRUE(more->submenu()->isVisible());
  auto* inner = dynamic_cast<toolbar::MenuButton*>(more->submenu()->entries()[0].data());
  ASSERT_NE(inner, nullptr);
  // The entry sits one level down, yet the outer menu has to go as well. The check accepts either
  // a menu that is gone or one that is merely hidden.
  inner->activate();
  // Choosing in the nested menu closes the whole menu.
  EXPECT_FALSE(button->menu() && button->menu()->isVisible());
}

}  // namespace
}  // namespace tarnwick::app
