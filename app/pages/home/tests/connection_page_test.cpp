// The connection page: the connect box, its options, the status line and the window events.
#include "app/pages/home/connection_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include "app/shell/formatter/id_formatter.h"
#include "app/pages/home/autocomplete.h"
#include "app/pages/home/desktop_home_page.h"
#include "app/pages/home/tests/home_fixture.h"
#include "app/pages/settings/settings_env.h"
#include "app/window/state_global.h"

namespace tarnwick::app {
namespace {

using testing::HomeWindow;

// The start objects of the session windows the page asked for.
std::vector<std::string> createdWindows(HomeWindow& w) {
  // The start object can be the whole argument or a value in a map, so both shapes are read. From
  // a map every string value is taken, which means one call could add several entries.
  std::vector<std::string> out;
  for (const auto& c : w.host.recorderConst().calls) {
    if (c.method != "createWindow") continue;
    if (const auto* text = c.arguments.getIf<std::string>()) out.push_back(*text);
    if (const auto* map = c.arguments.getIf<engine::EncodableMap>())
      for (const auto& [k, v] : *map)
        if (const auto* t = v.getIf<std::string>()) out.push_back(*t);
  }
  return out;
}

TEST(ConnectionPageTest, TheBoxConnectsToTheIdWithoutBlanks) {
  HomeWindow w;
  auto* page = w.show(new ConnectionPage(*w.window));
  page->field()->setFocus();
  page->field()->setText("123 456 789");
  w.settle();
  EXPECT_EQ(page->remoteId().id(), "123456789");
  qobject_cast<QPushButton*>(w.find("connectButton"))->click();
  // The click only starts the connection; the createWindow call is recorded later, so the events
  // are pumped until it shows up.
  EXPECT_TRUE(w.pumpUntil([&] { return !createdWindows(w).empty(); }));
  const auto created = createdWindows(w);
  // Stops the test before created[0] is read from an empty vector, which the EXPECT above would
  // not do.
  ASSERT_FALSE(created.empty());
  // The quotes are part of the search, so the id must be a complete JSON string and not a piece of
  // a longer number.
  EXPECT_NE(created[0].find("\"123456789\""), std::string::npos) << created[0];
  // An empty box starts nothing.
  page->field()->clear();
  page->onConnect(true);
  w.settle();
  // Still the one window from the click above.
  EXPECT_EQ(createdWindows(w).size(), 1u);
}

TEST(ConnectionPageTest, OpensWithTheLastRemoteIdAndRegistersItsControllers) {
  HomeWindow w;
  // Set before the page is made, because the page asks for the last id when it opens.
  w.standin().answer("main_get_last_remote_id", {{"value", "987654321"}});
  auto* page = w.show(new ConnectionPage(*w.window));
  EXPECT_TRUE(w.pumpUntil([&] { return page->field()->text() == "987 654 321"; }))
      << page->field()->text().toStdString();
  // The registry must hand out the page's own controller, not another one of the same type.
  EXPECT_EQ(w.shell().registry.find<IDTextEditingController>("").get(), &page->remoteId());
  // The page is deleted by hand to see its controller leave the registry; the fixture's pointer is
  // cleared so that it does not keep the address of a deleted page.
  delete page;
  w.page = nullptr;
  EXPECT_EQ(w.shell().registry.find<IDTextEditingController>(""), nullptr);
}

TEST(ConnectionPageTest, OptionsFollowTheTypedText) {
  HomeWindow w;
  // The list must be in place before the page loads its peers. Each record lacks some fields, so
  // the matching also has to cope with empty ones.
  ASSERT_TRUE(w.standin().setState(
      "recent",
      R"([{"id":"123400","alias":"Office","hostname":"front"},{"id":"555666","username":"ana"},{"id":"777888"}])"));
  auto* page = w.show(new ConnectionPage(*w.window));
  page->field()->setFocus();
  w.settle();
  ASSERT_TRUE(w.pumpUntil([&] { return page->loader().isPeersLoaded && page->loader().peers.size() == 3; }));
  // The blank is dropped, and 1234 is found in 123400 alone.
  page->field()->setText("12 34");
  w.settle();
  ASSERT_EQ(page->options().size(), 1u);
  EXPECT_EQ(page->options()[0].id, "123400");
  EXPECT_EQ(page->optionsList()->property("listHeight").toInt(), 52);
  page->field()->setText("a");  // ana, Office (alias), front? no: hostname front has no a... "555666" user ana
  w.settle();
  EXPECT_EQ(page->options().size(), 1u);
  // Empty text offers no options at all, rather than every peer.
  page->field()->setText("");
  w.settle();
  EXPECT_TRUE(page->options().empty());
  // The options' online states are asked for once the typing stops.
  page->field()->setText("5");
  // Covers the loader's 300 ms delay after the last change of the text; the query may still need a
  // few turns of the event loop, hence the pumping below.
  w.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(w.pumpUntil([&] { return !w.callsOf("query_onlines").empty(); }));
}

TEST(ConnectionPageTest, EscapePutsTheOptionsAwayUntilTheTextChanges) {
  HomeWindow w;
  // Both ids begin with 1234, so the list has two rows until one more digit decides between them.
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"123400","hostname":"front"},{"id":"123411"}])"));
  auto* page = w.show(new ConnectionPage(*w.window));
  // Without an active window the field would not hold the keyboard focus that the hasFocus check
  // below relies on.
  w.host.rootWidget()->activateWindow();
  page->field()->setFocus();
  ASSERT_TRUE(w.pumpUntil([&] { return page->loader().isPeersLoaded && page->loader().peers.size() == 2; }));
  QTest::keyClicks(page->field(), "1234");
  w.settle();
  ASSERT_TRUE(page->optionsList()->isVisible());
  QTest::keyClick(page->field(), Qt::Key_Escape);
  w.settle();
  EXPECT_FALSE(page->optionsList()->isVisible());
  // Escape closes the list only: the field keeps both its focus and its text.
  EXPECT_TRUE(page->field()->hasFocus());
  EXPECT_EQ(page->remoteId().id(), "1234");
  // The peers' online answers arriving later do not bring it back; the next key does.
  w.advance(std::chrono::milliseconds(300));
  w.settle();
  // By now the delayed online query has had time to go out, and whatever it refreshes must leave
  // the list closed.
  EXPECT_FALSE(page->optionsList()->isVisible());
  QTest::keyClicks(page->field(), "1");
  w.settle();
  EXPECT_TRUE(page->optionsList()->isVisible());
  // The text is now 12341, which leaves 123411 as the only match.
  EXPECT_EQ(page->options().size(), 1u);
}

TEST(ConnectionPageTest, ManyOptionsScrollInTheListEachRowAtItsHeight) {
  HomeWindow w;
  nlohmann::json recent = nlohmann::json::array();
  // Thirteen peers share the host name prefix "front", so a single search offers them all.
  for (int i = 0; i < 13; ++i)
    recent.push_back({{"id", std::to_string(418207001 + i * 7919)}, {"hostname", "front-" + std::to_string(i + 1)}});
  ASSERT_TRUE(w.standin().setState("recent", recent.dump().c_str()));
  auto* page = w.show(new ConnectionPage(*w.window));
  w.host.rootWidget()->activateWindow();
  page->field()->setFocus();
  ASSERT_TRUE(w.pumpUntil([&] { return page->loader().isPeersLoaded && page->loader().peers.size() == 13; }));
  QTest::keyClicks(page->field(), "front");
  w.settle();
  ASSERT_EQ(page->options().size(), 13u);
  const std::string lastId = page->options().back().id;
  QFrame* list = page->optionsList();
  ASSERT_TRUE(list->isVisible());
  // Thirteen rows of 50 need 650, far above the 200 at which the list stops growing, so most of
  // them start out of sight.
  EXPECT_EQ(list->height(), 200);
  QScrollArea* scroll = nullptr;
  for (auto* area : list->findChildren<QScrollArea*>("autocompleteScroll"))
    if (area->isVisible()) scroll = area;
  ASSERT_NE(scroll, nullptr);
  // Every row keeps its height and its own place; the ones below the list are reached by scrolling.
  std::vector<AutocompletePeerTile*> tiles;  // the tile has no meta-object of its own: findChildren cannot pick it
  for (auto* w : scroll->widget()->findChildren<QWidget*>())
    if (auto* tile = dynamic_cast<AutocompletePeerTile*>(w)) tiles.push_back(tile);
  ASSERT_EQ(tiles.size(), 13u);
  // The order of findChildren need not be the order on screen; sorted by position, each tile can
  // be compared with the one above it.
  std::sort(tiles.begin(), tiles.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
  for (size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i]->height(), 50) << i;
    if (i > 0) {
      // A row may not start before the previous one ends, which would happen if the rows were
      // squeezed into the visible height.
      EXPECT_GE(tiles[i]->y(), tiles[i - 1]->y() + tiles[i - 1]->height()) << i;
    }
  }
  AutocompletePeerTile* last = tiles.back();
  // The tile's rectangle is moved into the list's coordinates and must lie wholly inside, so a row
  // that is cut off does not count as shown.
  const auto shownInList = [&](QWidget* tile) {
    const QRect at(tile->mapTo(list, QPoint(0, 0)), tile->size());
    return list->rect().contains(at);
  };
  EXPECT_FALSE(shownInList(last));
  // Each pass turns the wheel one notch down and stops as soon as the last row is in view. The
  // bound of 20 ends the loop when scrolling has no effect, and the assertion after it then fails.
  for (int i = 0; i < 20 && !shownInList(last); ++i) {
    QWheelEvent wheel(QPointF(50, 50), scroll->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll->viewport(), &wheel);
    w.settle();
  }
  ASSERT_TRUE(shownInList(last)) << "the last option cannot be reached";
  // Scrolling must leave the focus in the field, so that typing can go on.
  EXPECT_TRUE(page->field()->hasFocus());
  // A click on the row where it shows picks it.
  QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
  w.settle();
  EXPECT_EQ(page->remoteId().id(), lastId);
}

TEST(ConnectionPageTest, StatusLine) {
  HomeWindow w;
  // The status line is looked up inside the whole home page, so this also checks that the page
  // contains it.
  auto* home = w.show(new DesktopHomePage(*w.window));
  (void)home;
  auto* line = dynamic_cast<OnlineStatusWidget*>(w.find("OnlineStatusWidget"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(w.pumpUntil([&] { return line->message() == "Ready"; })) << line->message().toStdString();
  EXPECT_EQ(line->dotColor(), 0xFF32BEA6u);
  // A value the page would not set by itself, so an overwrite by the next reply would be noticed.
  w.window->stateGlobal().videoConnCount.set(4);
  w.standin().answer("main_get_connect_status", {{"value", R"({"status_num":2})"}}, -1);
  // The status is asked for again as time passes; one second is enough for the changed reply to be
  // fetched.
  w.advance(std::chrono::seconds(1));
  EXPECT_TRUE(w.pumpUntil([&] { return line->message() == "Not ready. Please check your connection"; })) << line->message().toStdString();
  EXPECT_EQ(line->dotColor(), 0xFFE04F5Fu);
  EXPECT_EQ(w.window->stateGlobal().videoConnCount.get(), 4);  // no count in the reply: unchanged
  // A stopped service: orange, its message and the link, whatever the status.
  w.shell().registry.find<ServiceStoppedFlag>("stop-service")->stopped.set(true);
  // No clock step is needed here: the line follows the stop flag itself and does not wait for the
  // next status reply.
  w.settle();
  EXPECT_TRUE(line->message().contains("Service is not running"));
  EXPECT_EQ(line->dotColor(), 0xFFF5853Bu);
  EXPECT_TRUE(w.shown("startService"));
}

TEST(ConnectionPageTest, WindowEvents) {
  HomeWindow w;
  auto* page = w.show(new ConnectionPage(*w.window));
  // A restore counts only after a minimize. This first one forces nothing, and of the two that
  // follow the minimize just the first does, which leaves the count at 1.
  page->onWindowEvent("restore");
  EXPECT_EQ(page->forcedRebuilds(), 0);
  page->onWindowEvent("minimize");
  page->onWindowEvent("restore");
  page->onWindowEvent("restore");
  EXPECT_EQ(page->forcedRebuilds(), 1);
  StateGlobal& global = w.window->stateGlobal();
  global.maximized.set(true);
  global.fullscreen.set(true);
  // Either state alone keeps the resize edge at 0, so leaving full screen must not bring it back
  // while the window is maximized.
  EXPECT_EQ(global.resizeEdgeSize.get(), 0);
  global.fullscreen.set(false);
  EXPECT_EQ(global.resizeEdgeSize.get(), 0);  // still maximized
}

}  // namespace
}  // namespace tarnwick::app
