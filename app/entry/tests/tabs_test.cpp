/*
 * Tests the tab list model, the strip that draws it and the main window's page that uses both.
 * Tests of the model drive a DesktopTabController alone and compare keys, the selected index and
 * callback counts. The others build a DesktopTab or DesktopTabPage on a TestWindow, find widgets
 * by key, act on them and read back either widget state or the recorded host calls. Layout,
 * deferred deletion and timed scrolling don't happen by themselves here, so event processing and
 * clock advances between steps are part of each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWheelEvent>

#include "app/window/state_global.h"

#include "app/pages/home/desktop_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/window_management.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::TestWindow;

// The key doubles as the label, and each call makes a new page widget. Two tabs with the same key
// can thus be told apart by their page pointer.
TabInfo tabOf(const std::string& key) {
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.page = new QWidget;
  tab.page->setObjectName(QString::fromStdString("page:" + key));
  return tab;
}

std::vector<std::string> keysOf(const DesktopTabController& c) {
  std::vector<std::string> keys;
  for (const auto& tab : c.state().tabs) keys.push_back(tab.key);
  return keys;
}

// Each case removes one tab by index and checks the new selection, the number of tabs and the
// callbacks. An index outside the list must change nothing and call nothing.
TEST(DesktopTabControllerTest, RemovingATabMovesTheSelection) {
  struct Case {
    std::vector<std::string> tabs;
    int selected;
    int removed;
    int expected;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, 2, 2, 1},       // the selected last tab: the one before it
      {{"A", "B", "C"}, 2, 0, 1},       // left of the selection: it stays on C
      {{"A", "B", "C"}, 1, 2, 0},       // the last tab, right of the selection
      {{"A", "B", "C", "D"}, 1, 2, 0},  // neither last nor left of the selection
      {{"A"}, 0, 0, 0},
      {{"A", "B"}, 1, 5, 1},            // out of range: nothing
      {{"A", "B"}, 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tabs.size() << " tabs, selected " << c.selected << ", removed " << c.removed);
    TestWindow window;
    DesktopTabController controller(DesktopTabType::remoteScreen, window.instance->timers());
    int closed = 0;
    for (const auto& key : c.tabs) {
      TabInfo tab = tabOf(key);
      // The counter is shared by all the tabs of the case, so a total of 1 means that exactly one
      // close hook ran.
      tab.onClose = [&closed] { ++closed; };
      controller.add(std::move(tab));
    }
    controller.jumpTo(c.selected);
    std::vector<std::pair<int, std::string>> removed;
    // Set only after the tabs are in place and the selection is made, so that it records nothing
    // but the removal.
    controller.onRemoved = [&](int index, const std::string& key) { removed.emplace_back(index, key); };
    controller.remove(c.removed);
    EXPECT_EQ(controller.state().selected, c.expected);
    // Casting the size to int matters: compared as unsigned, the index -1 would become a huge
    // number.
    const bool inRange = c.removed >= 0 && c.removed < static_cast<int>(c.tabs.size());
    EXPECT_EQ(controller.length(), static_cast<int>(c.tabs.size()) - (inRange ? 1 : 0));
    EXPECT_EQ(closed, inRange ? 1 : 0);
    if (inRange) {
      ASSERT_EQ(removed.size(), 1u);
      // The callback gets the index the tab had before it was removed, along with its key.
      EXPECT_EQ(removed[0], std::make_pair(c.removed, c.tabs[c.removed]));
    }
  }
}

// Closes a set of keys in one call. Every removal is reported with the tab's index in the original
// list, so closing b and c gives 1 and 2, not 1 and 1. If the selected tab survives, the selection
// follows it: d moves from 3 to 1 once a and b are gone. If it was closed, the next survivor takes
// over, or the last one when none follows. An unknown key changes nothing.
TEST(DesktopTabControllerTest, ClosingSeveralKeysAtOnceKeepsOrMovesTheSelection) {
  struct Case {
    std::vector<std::string> close;
    int selected;
    std::vector<std::string> left;
    int selectedAfter;
    std::vector<int> removedAt;
  };
  for (const Case& c : {Case{{"b", "c"}, 1, {"a", "d", "e"}, 1, {1, 2}},    // the selected one went: the next one
                        Case{{"d", "e"}, 4, {"a", "b", "c"}, 2, {3, 4}},    // at the end: the last one
                        Case{{"a", "b"}, 3, {"c", "d", "e"}, 1, {0, 1}},    // kept: its new index
                        Case{{"a", "b", "c", "d", "e"}, 2, {}, 0, {0, 1, 2, 3, 4}},
                        Case{{"x"}, 2, {"a", "b", "c", "d", "e"}, 2, {}}}) {
    TestWindow window;
    DesktopTabController controller(DesktopTabType::remoteScreen, window.instance->timers());
    int hooks = 0;
    for (const char* key : {"a", "b", "c", "d", "e"}) {
      TabInfo tab = tabOf(key);
      tab.onClose = [&hooks] { ++hooks; };
      controller.add(std::move(tab));
    }
    controller.jumpTo(c.selected);
    std::vector<int> removedAt;
    controller.onRemoved = [&removedAt](int index, const std::string&) { removedAt.push_back(index); };
    controller.closeKeys(c.close);
    EXPECT_EQ(keysOf(controller), c.left);
    EXPECT_EQ(controller.state().selected, c.selectedAfter);
    EXPECT_EQ(removedAt, c.removedAt);
    // The close hook runs once for each tab really removed, so the unknown key x adds none.
    EXPECT_EQ(hooks, static_cast<int>(c.removedAt.size()));
  }
}

// Runs one controller through a series of calls, each building on the state before it: adding a
// key twice, jumping, closing by key and clearing.
TEST(DesktopTabControllerTest, AddingAnExistingKeySelectsItAndKeepsItsPage) {
  TestWindow window;
  DesktopTabController controller(DesktopTabType::fileTransfer, window.instance->timers());
  std::vector<std::string> selected;
  controller.onSelected = [&](const std::string& key) { selected.push_back(key); };
  TabInfo a = tabOf("A");
  // Remembered before the tab is moved into the controller, to compare with the page found after
  // the second A is added.
  QWidget* firstPage = a.page;
  controller.add(std::move(a));
  controller.add(tabOf("B"));
  // This A carries a new page of its own. The list must keep the first one, since replacing it
  // would drop a page that is already in use.
  controller.add(tabOf("A"));
  EXPECT_EQ(keysOf(controller), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(controller.state().selected, 0);
  EXPECT_EQ(controller.find("A")->page, firstPage);
  EXPECT_TRUE(selected.empty());  // adding selects without the callback

  // An index outside the list is refused with false and leaves the selection where it was.
  EXPECT_FALSE(controller.jumpTo(-1));
  EXPECT_EQ(controller.state().selected, 0);
  EXPECT_TRUE(controller.jumpToByKey("B"));
  EXPECT_EQ(selected, (std::vector<std::string>{"B"}));

  controller.closeBy("nobody");
  EXPECT_EQ(controller.length(), 2);
  // Without a key, closeBy takes the selected tab, which is B after the jump above.
  controller.closeBy();  // the selected one
  EXPECT_EQ(keysOf(controller), (std::vector<std::string>{"A"}));

  int hooks = 0;
  TabInfo c = tabOf("C");
  c.onClose = [&hooks] { ++hooks; };
  controller.add(std::move(c));
  controller.jumpTo(1);
  // Clearing runs the close hooks too. Only C was given one, hence the count of 1 for two tabs.
  controller.clear();
  EXPECT_EQ(controller.length(), 0);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(controller.state().selected, 1);  // clear leaves the selection alone
}

// Follows the main window's page through opening, selecting and closing the Settings tab, checking
// the strip and the shown page at each step.
TEST(DesktopTabPageTest, HomeAloneShowsNoTabAndSettingsOpensOne) {
  TestWindow window;
  QWidget* root = window.host.rootWidget();
  auto* page = new DesktopTabPage(*window.instance, root);
  // Both are sized by hand because no layout ties the page to the root here.
  root->resize(1000, 700);
  page->resize(1000, 700);
  engine::testing::showWindow(root);
  QApplication::processEvents();
  // With Home as the only tab there is nothing to switch between, so no tab is drawn; it appears
  // as soon as Settings joins it.
  EXPECT_EQ(findByKey(root, "tab:Home"), nullptr);
  ASSERT_NE(findByKey(root, "settings"), nullptr);
  EXPECT_NE(findByKey(root, "minimize"), nullptr);
  EXPECT_NE(findByKey(root, "maximize"), nullptr);
  EXPECT_NE(findByKey(root, "closeWindow"), nullptr);
  EXPECT_TRUE(isInHomePage(*window.instance));

  static_cast<ActionIcon*>(findByKey(root, "settings"))->click();
  QApplication::processEvents();
  DesktopTabController& controller = *window.instance->tabController();
  EXPECT_EQ(keysOf(controller), (std::vector<std::string>{"Home", "Settings"}));
  EXPECT_EQ(controller.state().selected, 1);
  EXPECT_FALSE(isInHomePage(*window.instance));
  ASSERT_NE(findByKey(root, "tab:Home"), nullptr);
  ASSERT_NE(findByKey(root, "tab:Settings"), nullptr);
  EXPECT_EQ(page->strip().pages()->currentWidget()->objectName(), "Settings");

  // Settings again only selects the open tab; Home back, then close the Settings tab.
  controller.jumpTo(0);
  static_cast<ActionIcon*>(findByKey(root, "settings"))->click();
  EXPECT_EQ(controller.length(), 2);
  EXPECT_EQ(controller.state().selected, 1);
  controller.closeBy("Settings");
  QApplication::processEvents();
  EXPECT_EQ(controller.length(), 1);
  EXPECT_EQ(page->strip().pages()->currentWidget()->objectName(), "Home");
}

// The same three buttons are tried on the main window and on a sub-window, as the two send their
// commands over different channels.
TEST(DesktopTabTest, CaptionButtonsDriveTheirOwnWindow) {
  for (std::optional<int> id : {std::optional<int>(), std::optional<int>(2)}) {
    SCOPED_TRACE(id ? "sub-window" : "main window");
    TestWindow window(id);
    const std::string channel = id ? engine::plugins::kMultiWindowPluginChannel : engine::plugins::kWindowManagementPluginChannel;
    DesktopTabController& controller =
        window.instance->makeTabController(id ? DesktopTabType::fileTransfer : DesktopTabType::main);
    controller.add(tabOf("Home"));
    DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
    // The maximise button first asks for the current state, and false makes it go on to maximize.
    // That question is why isMaximized stands between minimize and maximize in the expected calls.
    window.host.recorder().answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
    static_cast<ActionIcon*>(findByKey(&strip, "minimize"))->click();
    static_cast<ActionIcon*>(findByKey(&strip, "maximize"))->click();
    // Closing is prevented: the close button asks the window, whose close event decides.
    static_cast<ActionIcon*>(findByKey(&strip, "closeWindow"))->click();
    EXPECT_EQ(window.methods(channel), (std::vector<std::string>{"minimize", "isMaximized", "maximize", "close"}));
    // The button now offers the way back, even though no event from the host has arrived.
    EXPECT_EQ(findByKey(&strip, "maximize")->toolTip(), "Restore");
    if (id) {
      // The last call is the close. It must name window 2, or another window would get it.
      const auto& last = window.host.recorder().calls.back();
      const auto* args = last.arguments.getIf<engine::EncodableMap>();
      ASSERT_NE(args, nullptr);
      EXPECT_EQ(args->at(engine::EncodableValue("windowId")), engine::EncodableValue(int64_t(2)));
    }
  }
}

// Eight long names can't all fit in a strip 400 wide, so some tabs must be listed as hidden. Both
// kinds keep that list, but only the remote screen strip turns it into a drop-down.
TEST(DesktopTabTest, TabsScrolledOutOfSightAreListedInTheDropDown) {
  for (DesktopTabType type : {DesktopTabType::remoteScreen, DesktopTabType::terminal}) {
    TestWindow window(3);
    DesktopTabController& controller = window.instance->makeTabController(type);
    DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
    strip.resize(400, 300);
    engine::testing::showWindow(window.host.rootWidget());
    for (int i = 0; i < 8; ++i) controller.add(tabOf("peer-" + std::to_string(i) + "-with-a-long-name"), false);
    // The tabs need their final positions before updateVisibility can tell which of them are out
    // of sight.
    QApplication::processEvents();
    strip.updateVisibility();
    ASSERT_FALSE(strip.hiddenKeys().empty());
    const std::string first = strip.existingInvisibleTabs().front();
    // Entries are numbered from 1 by the tab's place in the whole strip, not in the hidden list.
    // If the tab at index 5 were the first hidden one, its entry would begin with "6. ".
    const int position = controller.indexOf(first) + 1;
    if (type == DesktopTabType::remoteScreen) {
      EXPECT_TRUE(strip.showTabDropDown());
      EXPECT_EQ(strip.dropDownEntries().front(), std::to_string(position) + ". " + first);
    } else {
      EXPECT_FALSE(strip.showTabDropDown());  // terminal strips have no drop-down
    }
    // Keys of tabs that are gone leave the list.
    controller.clear();
    controller.add(tabOf("only"));
    // The old keys were hidden a moment ago, so the update has to drop them and not merely add new
    // ones.
    strip.updateVisibility();
    EXPECT_TRUE(strip.existingInvisibleTabs().empty());
    EXPECT_FALSE(strip.showTabDropDown());
  }
}

// What a user sees of a widget, as the screen would show it.
QImage seen(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Relative luminance as WCAG defines it: each channel is turned from sRGB into linear light and
// then weighted. The weights add up to 1, so black gives 0 and white 1, while a grey of 128 gives
// only about 0.216, because the scale is not linear.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Text widths measured while the window is hidden can be out of date once the style sheet's font
// applies. The label therefore has to fit after the window shows, and again after hovering has
// made room for the close button.
TEST(DesktopTabTest, ATabAddedWhileTheWindowIsHiddenShowsItsLabelWholeAndItsCloseButtonOnHover) {
  TestWindow window(3);
  window.host.rootWidget()->setStyleSheet("QLabel { font-size: 15px; }");  // the window's look, set before it shows
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
  DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
  strip.resize(900, 300);
  TabInfo tab = tabOf("Front Desk");
  tab.closable = true;
  controller.add(std::move(tab));  // a reused window: the tab comes while it is hidden
  QApplication::processEvents();
  engine::testing::showWindow(window.host.rootWidget());
  QApplication::processEvents();
  // processEvents leaves deferred deletions waiting. Without this line, tabs the strip has already
  // replaced could still be found by key in place of the current one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* shown = findByKey(&strip, "tab:Front Desk");
  ASSERT_NE(shown, nullptr);
  auto* label = shown->findChild<QLabel*>("label");
  ASSERT_NE(label, nullptr);
  // elidedText returns the text unchanged when it fits the width, so equality means that nothing
  // is cut off.
  auto whole = [label] {
    return label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->contentsRect().width()) == label->text();
  };
  EXPECT_TRUE(whole());
  // The enter event is sent by hand, so the test doesn't depend on where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(shown, &enter);
  // Applies the new layout at once; otherwise the widths read below would be those from before the
  // close button appeared.
  shown->layout()->activate();
  QWidget* close = findByKey(shown, "close");
  ASSERT_TRUE(close->isVisible());
  EXPECT_GE(close->width(), 9);
  EXPECT_TRUE(whole());
}

// A session window's tab list sits before its "New Connection" action and takes the width its
// tabs ask for: a badge that shows once the connection is known makes its tab wider, and the
// list grows with it rather than hiding the tab's end under the action.
TEST(DesktopTabTest, TheTabListGrowsWithATabThatGetsWiderAfterItShows) {
  TestWindow window(3);
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
  DesktopTab::Options options;
  options.tabAction = new QLabel("New Connection");
  // Becomes null if its widget is deleted. Since the builder sets it each time it runs, it points
  // at the badge of the tab built last, and the assertion below makes sure that one is still
  // alive.
  QPointer<QWidget> badge;
  options.badgeBuilder = [&badge](const std::string&, QWidget* parent) -> QWidget* {
    auto* b = new QWidget(parent);
    b->setFixedSize(18, 18);
    b->hide();  // nothing to show until the connection's kind is known
    badge = b;
    return b;
  };
  DesktopTab strip(*window.instance, controller, options, window.host.rootWidget());
  strip.resize(900, 300);
  engine::testing::showWindow(window.host.rootWidget());
  TabInfo tab = tabOf("Remote computer");
  tab.closable = true;
  controller.add(std::move(tab));
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(badge);
  // The badge turns up only now, after the tab has been laid out without it, and adds to the width
  // the tab asks for.
  badge->show();
  // The wider tab first changes its own layout and then that of the list around it, which can take
  // more than one round of events.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QWidget* shown = findByKey(&strip, "tab:Remote computer");
  ASSERT_NE(shown, nullptr);
  auto* list = strip.findChild<QScrollArea*>("tabList");
  ASSERT_NE(list, nullptr);
  // The tab's rectangle in the coordinates of the list's visible area. It must lie wholly inside,
  // so a tab cut off by even one pixel at its end fails.
  const QRect inList(shown->mapTo(list->viewport(), QPoint(0, 0)), shown->size());
  EXPECT_TRUE(list->viewport()->rect().contains(inList)) << "the tab lies at " << inList.x() << "+" << inList.width()
                                                         << " in a list " << list->viewport()->width() << " wide";
}

// Draws the expected label by itself and compares it pixel by pixel with the real one, then brings
// up the tooltip and checks that it can be read.
TEST(DesktopTabTest, ASessionTabsLabelIsCutWithAnEllipsisAndItsTooltipShows) {
  TestWindow window(3);
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
  DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
  strip.resize(900, 300);
  engine::testing::showWindow(window.host.rootWidget());
  const std::string key = "123456789-front-desk-of-the-north-building-second-floor";
  TabInfo tab = tabOf(key);
  tab.closable = true;
  controller.add(std::move(tab));
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the tabs the strip replaced
  QWidget* shown = findByKey(&strip, QString::fromStdString("tab:" + key));
  ASSERT_NE(shown, nullptr);
  auto* label = shown->findChild<QLabel*>("label");
  ASSERT_NE(label, nullptr);
  // The tooltip holds the whole key, which is the only place to read it once the label is cut.
  EXPECT_EQ(label->toolTip().toStdString(), key);
  // Hovered, the close button takes room from the label, which is cut with an ellipsis at
  // the width it has then (not clipped mid-letter).
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(shown, &enter);
  ASSERT_TRUE(findByKey(shown, "close")->isVisible());
  shown->layout()->activate();
  EXPECT_LE(label->width(), 200);
  // Same size and pixel format as the grabbed label, as images that differ in format would not
  // compare reliably.
  QImage expected(label->size(), QImage::Format_RGB32);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    // The background is taken from the label's own corner pixel, so the comparison doesn't depend
    // on the theme or on the hover colour.
    p.fillRect(expected.rect(), seen(label).pixel(0, 0));
    p.setPen(label->palette().color(label->foregroundRole()));
    // The label's font may come from the application's font for labels, which sets no
    // property of its own: unresolved, a painter on an image would take the image's default size.
    QFont font = label->font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    p.setFont(font);
    p.drawText(label->contentsRect(), Qt::AlignVCenter | Qt::AlignLeft,
               label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->contentsRect().width()));
  }
  // Makes sure the text really was shortened. With a label wide enough for the whole key, the
  // picture comparison would pass without testing the ellipsis.
  EXPECT_TRUE(label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->contentsRect().width()).endsWith(QChar(0x2026)));
  EXPECT_EQ(seen(label), expected);

  // The tooltip the pointer brings up draws its box and its text (no transparent rule reaches it).
  QHelpEvent help(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
  QApplication::sendEvent(label, &help);
  QApplication::processEvents();
  QWidget* tip = nullptr;
  // Qt shows a tooltip in a top-level widget with this object name, so it has to be looked for
  // among the application's windows and not under the strip.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = w;
  ASSERT_NE(tip, nullptr);
  const QImage picture = seen(tip);
  // Counts how often each colour occurs. The commonest one is taken as the background.
  std::map<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
  const QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  // Starts at the background and moves to whichever colour lies furthest from it in luminance,
  // which stands for the text. Text drawn in the background colour would leave the two equal and
  // the contrast at 1.
  double ink = luminance(ground);
  for (const auto& [colour, n] : counts)
    if (std::abs(luminance(colour) - luminance(ground)) > std::abs(ink - luminance(ground))) ink = luminance(colour);
  // The WCAG contrast ratio, lighter over darker with 0.05 added to each. Black on white gives
  // 1.05 / 0.05 = 21, and equal colours give 1.
  const double contrast = (std::max(ink, luminance(ground)) + 0.05) / (std::min(ink, luminance(ground)) + 0.05);
  EXPECT_GT(luminance(ground), 0.02) << "the tooltip draws as a dark box";
  EXPECT_GE(contrast, 3.0);
  // The tooltip is a window of the whole application, so it is put away before other tests look at
  // the top-level widgets.
  tip->hide();
}

// With the maximise option off, a double tap must change neither the state flag nor the window.
TEST(DesktopTabTest, ADoubleTapOnTheBarMaximisesWhereMaximisingIsOffered) {
  for (bool showMaximize : {true, false}) {
    SCOPED_TRACE(showMaximize ? "with maximise" : "without maximise");
    TestWindow window(2);
    DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::fileTransfer);
    controller.add(tabOf("a"));
    DesktopTab::Options options;
    options.showMaximize = showMaximize;
    DesktopTab strip(*window.instance, controller, options, window.host.rootWidget());
    strip.doubleClickTime = [] { return 500; };
    window.host.recorder().answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
    // Two ordinary presses are sent and no double-click event, so the bar itself has to pair them
    // by the time between them, here limited to 500.
    for (int i = 0; i < 2; ++i) {
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(400, 10), QPointF(400, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(strip.bar(), &press);
    }
    EXPECT_EQ(window.instance->stateGlobal().maximized.get(), showMaximize);
    EXPECT_EQ(window.callsOf("maximize").size(), showMaximize ? 1u : 0u);
  }
}

// Wheel turns don't move the list at once. Each one restarts a wait of 50 ms, and when it ends the
// list glides to a target worked out from the last turn alone.
TEST(DesktopTabTest, TheWheelScrollsTheTabsOnceAQuickSeriesHasEnded) {
  TestWindow window(3);
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::remoteScreen);
  DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
  strip.resize(400, 300);
  engine::testing::showWindow(window.host.rootWidget());
  for (int i = 0; i < 8; ++i) controller.add(tabOf("peer-" + std::to_string(i) + "-with-a-long-name"), false);
  QApplication::processEvents();
  strip.updateVisibility();
  auto* list = strip.findChild<QScrollArea*>("tabList");
  ASSERT_NE(list, nullptr);
  QScrollBar* bar = list->horizontalScrollBar();
  // There has to be more room than the expected 75, or the end of the scroll range would decide
  // where the list stops.
  ASSERT_GT(bar->maximum(), 100);
  // The second turn comes 10 ms after the first, well within the wait. If both counted, 360 / 8 ×
  // 2.5 would give 112.5 in place of 75.
  for (int delta : {-120, -240}) {
    QWheelEvent wheel(QPointF(50, 10), list->viewport()->mapToGlobal(QPointF(50, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    window.host.clock().advance(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(bar->value(), 0);  // still within the 50 ms of quiet
  // Ends the wait and starts the glide. The advance after it stops partway, where the value must
  // lie strictly between start and target, so a jump straight to 75 would fail.
  window.host.clock().advance(std::chrono::milliseconds(50));
  window.host.clock().advance(std::chrono::milliseconds(100));
  const int midway = bar->value();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 75);
  window.host.clock().advance(std::chrono::milliseconds(200));
  EXPECT_EQ(bar->value(), 75);  // 2.5 times the last turn (240 / 8), and only that one
}

// In this mode the Home page has no use for resizing or maximising, but a second tab brings both
// back. The flag is set before the page is built, as the page arranges itself by it.
TEST(DesktopTabPageTest, TheIncomingOnlyHomePageKeepsItsSizeAndOffersNoSettings) {
  TestWindow window;
  window.windowCore.incomingOnly = true;
  QWidget* root = window.host.rootWidget();
  auto* page = new DesktopTabPage(*window.instance, root);
  page->resize(1000, 700);
  engine::testing::showWindow(root);
  QApplication::processEvents();
  EXPECT_FALSE(findByKey(root, "settings")->isVisible());
  // The window can be resized from its top edge and corners only.
  for (const char* edge : {"resizeEdge:topLeft", "resizeEdge:top", "resizeEdge:topRight"}) EXPECT_NE(findByKey(root, edge), nullptr) << edge;
  EXPECT_EQ(findByKey(root, "resizeEdge:bottom"), nullptr);
  window.host.recorder().answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  static_cast<ActionIcon*>(findByKey(root, "maximize"))->click();
  EXPECT_TRUE(window.callsOf("isMaximized").empty());  // grey and without action on the home page
  // Another tab: the window takes the settings' size, can be resized and maximised.
  DesktopTabController& controller = *window.instance->tabController();
  page->onAddSetting();
  QApplication::processEvents();
  ASSERT_EQ(controller.state().selected, 1);
  // The last setFrame and setResizable calls are the ones that count, since earlier ones may
  // belong to the Home page.
  const auto frames = window.callsOf("setFrame");
  ASSERT_FALSE(frames.empty());
  const auto& frame = *frames.back().arguments.getIf<engine::EncodableMap>();
  EXPECT_EQ(frame.at(engine::EncodableValue("width")), engine::EncodableValue(int64_t(768)));
  const auto resizable = window.callsOf("setResizable");
  ASSERT_FALSE(resizable.empty());
  EXPECT_EQ(resizable.back().arguments.getIf<engine::EncodableMap>()->at(engine::EncodableValue("resizable")), engine::EncodableValue(true));
  // The same button that did nothing on the Home page now asks for the window's state, once.
  static_cast<ActionIcon*>(findByKey(root, "maximize"))->click();
  EXPECT_EQ(window.callsOf("isMaximized").size(), 1u);
}

// The button still exists and can be found by key, but it must not be visible. The root widget is
// the page's parent and so deletes it.
TEST(DesktopTabPageTest, ABuildWithoutSettingsHidesTheSettingsButton) {
  TestWindow window;
  window.windowCore.disableSettings = true;
  QWidget* root = window.host.rootWidget();
  new DesktopTabPage(*window.instance, root);
  engine::testing::showWindow(root);
  QApplication::processEvents();
  EXPECT_FALSE(findByKey(root, "settings")->isVisible());
}

}  // namespace
}  // namespace tarnwick::app
