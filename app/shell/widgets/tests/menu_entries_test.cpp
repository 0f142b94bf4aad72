// Popup menu entries: buttons that close the menu only when asked and able, check boxes that
// show what was stored, and the fixed item height.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/widgets/menu_entries.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// QCheckBox derives from QAbstractButton and not from QPushButton, so in a switch entry this finds
// the row's button and boxOf finds the box. Both give null when there is no such child.
QPushButton* buttonOf(PopupMenuEntry* item) { return item->findChild<QPushButton*>(); }
QCheckBox* boxOf(PopupMenuEntry* item) { return item->findChild<QCheckBox*>(); }

// A task that finishes at once with a value.
QCoro::Task<bool> readNow(bool* stored) { co_return *stored; }
// With keep false the task completes normally but stores nothing, so a caller learns of it only by
// reading the value again.
QCoro::Task<void> writeNow(bool* stored, bool value, bool keep) {
  if (keep) *stored = value;
  co_return;
}

TEST(MenuEntriesTest, AButtonIsEnabledUntilTheCallerSwitchesItOff) {
  ShellTestEnv env;
  int pressed = 0;
  auto entry = std::make_shared<MenuEntryButton>([](const MenuTextStyle&) { return new QLabel("Copy"); }, [&] { ++pressed; });
  MenuConfig conf;
  conf.height = 40;
  conf.boxWidth = 180;
  auto items = entry->build(env.ctx, conf);
  ASSERT_EQ(items.size(), 1u);
  // Declared after env, so the entry is destroyed before the environment it was built from.
  std::unique_ptr<PopupMenuEntry> item(items[0]);
  ASSERT_TRUE(entry->enabled);
  EXPECT_TRUE(entry->enabled->get());
  EXPECT_EQ(item->height(), 20);  // whatever the configuration says
  EXPECT_EQ(buttonOf(item.get())->width(), 180);
  buttonOf(item.get())->click();
  EXPECT_EQ(pressed, 1);
  // The row already built follows this state, so no new build is needed: the next click leaves
  // pressed at 1.
  entry->enabled->set(false);
  EXPECT_EQ(item->findChild<QLabel*>()->text(), "Copy");  // redrawn in the disabled style
  buttonOf(item.get())->click();
  EXPECT_EQ(pressed, 1);
}

TEST(MenuEntriesTest, ADismissingButtonClosesOnlyAMenuThatCanClose) {
  ShellTestEnv env;
  std::vector<std::string> order;
  // The true asks for the menu to be dismissed on a click, and the last argument is the callback
  // that runs when that happens.
  auto entry = std::make_shared<MenuEntryButton>([](const MenuTextStyle&) { return new QLabel("Close"); },
                                                 [&] { order.push_back("pressed"); }, std::nullopt, true, nullptr,
                                                 [&] { order.push_back("dismissed"); });
  // The returned vector is a temporary, but it holds plain pointers, so the entry outlives it and
  // belongs to item.
  std::unique_ptr<PopupMenuEntry> item(entry->build(env.ctx, {})[0]);
  buttonOf(item.get())->click();  // no menu to close
  EXPECT_EQ(order, std::vector<std::string>{"pressed"});
  order.clear();
  // Until now the entry had no way to close a menu, so the click ran the action alone. With
  // closeMenu set, the menu closes first, the dismiss callback follows and the action comes last.
  item->closeMenu = [&] { order.push_back("closed"); };
  buttonOf(item.get())->click();
  EXPECT_EQ(order, (std::vector<std::string>{"closed", "dismissed", "pressed"}));
}

TEST(MenuEntriesTest, ASwitchShowsWhatWasStoredNotWhatWasAsked) {
  ShellTestEnv env;
  bool stored = true;
  bool keep = false;  // a setter that stores nothing
  auto entry = MenuEntrySwitch::create([&]() { return readNow(&stored); },
                                       [&](bool v) { return writeNow(&stored, v, keep); }, "Show quality monitor");
  EXPECT_TRUE(entry->curOption().get());
  std::unique_ptr<PopupMenuEntry> item(entry->build(env.ctx, {})[0]);
  EXPECT_TRUE(boxOf(item.get())->isChecked());
  // The click asks for false, writeNow drops it, and the entry reads true back, so neither the
  // option nor the box may change.
  buttonOf(item.get())->click();
  EXPECT_TRUE(entry->curOption().get());
  EXPECT_TRUE(boxOf(item.get())->isChecked());
  keep = true;
  // A check box flips itself before it reports the click, which is a different path from the row's
  // button. Here the write is kept, so stored value, option and box all end at false.
  boxOf(item.get())->click();  // the box's own change
  EXPECT_FALSE(stored);
  EXPECT_FALSE(entry->curOption().get());
  EXPECT_FALSE(boxOf(item.get())->isChecked());
}

TEST(MenuEntriesTest, ASwitchIsUncheckedUntilItsFirstReadCompletes) {
  ShellTestEnv env;
  // The completer holds the first read open, so the test can look at the option before any value
  // has arrived.
  auto later = std::make_shared<Completer<bool>>();
  auto entry = MenuEntrySwitch::create(
      [later]() -> QCoro::Task<bool> {
        auto value = co_await later->future();
        co_return value.value_or(false);
      },
      [](bool) -> QCoro::Task<void> { co_return; }, "Lock after session end");
  EXPECT_FALSE(entry->curOption().get());
  later->complete(true);
  // The waiting read may resume through the environment's clock or through Qt's event loop, so
  // both are run before the option is checked.
  env.clock.flush();
  QCoreApplication::processEvents();
  EXPECT_TRUE(entry->curOption().get());
}

TEST(MenuEntriesTest, DisabledEntriesDoNothingAndASyncEntryWritesTheCallersState) {
  ShellTestEnv env;
  auto state = std::make_shared<Reactive<bool>>(false);
  std::vector<bool> written;
  // This is the enabled state, separate from the checked value in state; false here means the
  // entry is disabled.
  auto off = std::make_shared<Reactive<bool>>(false);
  auto entry = std::make_shared<MenuEntrySwitchSync>(
      [&](bool v) -> QCoro::Task<void> {
        written.push_back(v);
        co_return;
      },
      "Show my cursor", state, true, off);
  int dismissed = 0;
  entry->dismissCallback = [&] { ++dismissed; };
  std::unique_ptr<PopupMenuEntry> disabled(entry->build(env.ctx, {})[0]);
  // Gives the entry a menu it could close, so being disabled is the only reason left for dismissed
  // to stay at 0.
  disabled->closeMenu = [] {};
  buttonOf(disabled.get())->click();
  EXPECT_FALSE(boxOf(disabled.get())->isEnabled());
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(dismissed, 0);

  // The same entry is built again once enabled. The click turns state from false to true, passes
  // true to the setter once, and closes the menu once.
  off->set(true);
  std::unique_ptr<PopupMenuEntry> item(entry->build(env.ctx, {})[0]);
  int closes = 0;
  item->closeMenu = [&] { ++closes; };
  buttonOf(item.get())->click();
  EXPECT_EQ(written, std::vector<bool>{true});
  EXPECT_TRUE(state->get());
  EXPECT_TRUE(boxOf(item.get())->isChecked());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(dismissed, 1);
}

TEST(MenuEntriesTest, ADividerTakesTheConfiguredHeight) {
  ShellTestEnv env;
  MenuConfig conf;
  conf.height = 20;
  // Differs from the entry height of 20, so the check below can tell which of the two the divider
  // used.
  conf.dividerHeight = 12;
  std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      std::make_shared<MenuEntryButton>([](const MenuTextStyle&) { return new QLabel("A"); }, [] {}),
      std::make_shared<MenuEntryDivider>()};
  auto items = buildMenuEntries(env.ctx, entries, conf);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]->height(), 12);
  // The built items are plain pointers, so the test deletes them itself.
  for (auto* item : items) delete item;
  EXPECT_EQ(MenuEntryBase::disabledStyle().color, QColor(Qt::gray));
  EXPECT_EQ(MenuEntryBase::enabledStyle(env.ctx).size, 14);
}

}  // namespace
}  // namespace tarnwick::app
