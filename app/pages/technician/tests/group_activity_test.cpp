// The group administrator's panel: older pages under one scope revision, the newest page
// when the scope changed, the 30-second refresh and the card texts.
#include <gtest/gtest.h>

#include <regex>

#include <QLabel>

#include "app/pages/admin/tarnwick_group_activity.h"
#include "app/pages/technician/tests/admin_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::tap;
using testing::AdminFixture;
using testing::waitUntil;

// Every test gets a signed-in shell with the panel already on its first page. The constructor
// cannot use ASSERT, so the outcome of the wait is kept in loaded; a test must check it before it
// reads the lists.
struct ActivityFixture : AdminFixture {
  ActivityFixture() {
    panel = new TarnwickGroupActivity(shell(), api, [] {}, root());
    panel->resize(950, 650);
    panel->show();
    loaded = waitUntil([&] { return !panel->busy(); });
  }
  // The query strings arrive in the order of the requests. An empty string is a request for the
  // newest page and "before=8" is one for an older page, so the vector shows how the panel paged
  // and when it started again.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& r : f.service.fixture().requestsTo("/api/group-activity")) out.push_back(r.query);
    return out;
  }
  // Returns false when the panel is still busy as the wait gives up. The tap has to make the panel
  // busy before it returns, or the wait would end at once on the old lists.
  bool older() {
    tap(key("older-activity"));
    return waitUntil([&] { return !panel->busy(); });
  }
  TarnwickGroupActivity* panel = nullptr;
  bool loaded = false;
};

TEST(GroupActivityTest, OlderPagesAppendUnderOneScopeAndAChangedScopeShowsOnlyTheNewest) {
  ActivityFixture t;
  ASSERT_TRUE(t.signedIn);
  ASSERT_TRUE(t.loaded);
  ASSERT_FALSE(t.panel->error()) << *t.panel->error();
  ASSERT_EQ(t.panel->connections().size(), 8u);
  EXPECT_EQ(t.panel->groups().size(), 2u);
  // A card's time is the UI language's hours and minutes, whatever the process's locale.
  auto* subtitle = qobject_cast<QLabel*>(t.key("connection-subtitle"));
  ASSERT_TRUE(subtitle);
  const std::string shown = subtitle->text().toStdString();
  // The pattern needs three colon-separated fields: "9:05:12" matches and fails the test, "9:05
  // AM" does not.
  EXPECT_FALSE(std::regex_search(shown, std::regex("[0-9]:[0-9]{2}:[0-9]{2}"))) << shown;
  EXPECT_EQ(shown, groupConnectionSubtitle(t.panel->connections().front(),
                                           groupActivityLocale(t.f.window.instance->shell()->localeName())));
  // A copy, because the panel's list is replaced and extended by the loads below.
  const base::Json first = t.panel->connections().front();
  ASSERT_TRUE(t.older());
  EXPECT_EQ(t.panel->connections().size(), 16u);
  EXPECT_EQ(t.panel->connections().front(), first);

  // The third request still goes out as "before=16". Its answer comes from a changed scope, so the
  // panel drops the 16 cards and asks again without a query, which leaves 8.
  t.f.service.admin().bumpScopeRevision();
  ASSERT_TRUE(t.older());
  EXPECT_EQ(t.panel->connections().size(), 8u);
  EXPECT_EQ(t.panel->connections().front(), first);
  EXPECT_EQ(t.queries(), (std::vector<std::string>{"", "before=8", "before=16", ""}));
}

TEST(GroupActivityTest, TheRefreshTimerReplacesOlderPagesWithTheNewest) {
  ActivityFixture t;
  ASSERT_TRUE(t.loaded);
  ASSERT_TRUE(t.older());
  ASSERT_EQ(t.panel->connections().size(), 16u);
  t.f.window.host.clock().advance(kGroupActivityRefresh);
  // Three requests are the first load, the older page and the refresh. Waiting for the count as
  // well as for idleness matters: straight after the clock moves the panel may not be busy yet.
  ASSERT_TRUE(waitUntil([&] { return t.queries().size() == 3 && !t.panel->busy(); }));
  EXPECT_EQ(t.queries().back(), "");
  EXPECT_EQ(t.panel->connections().size(), 8u);
}

TEST(GroupActivityTest, AFailedLoadLeavesTheListsEmptyWithOneErrorLine) {
  ActivityFixture t;
  ASSERT_TRUE(t.loaded);
  // The status is 200 and the body parses, but connections is an object where a list belongs, and
  // that counts as a failed load.
  t.f.service.fixture().reply("GET", "/api/group-activity", webservice::Reply::json(200, R"({"groups":[],"connections":{}})"));
  tap(t.key("group-activity-refresh"));
  ASSERT_TRUE(waitUntil([&] { return !t.panel->busy(); }));
  EXPECT_EQ(t.panel->error(), std::string(group_activity_text::kLoadFailed));
  EXPECT_TRUE(t.panel->connections().empty());
  EXPECT_TRUE(t.panel->groups().empty());
  EXPECT_EQ(t.key("no-activity"), nullptr);  // not claimed while an error shows
}

TEST(GroupActivityTest, CardTexts) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(groupActivityLocale("C"), us);
  EXPECT_EQ(groupActivityLocale("de_DE").language(), QLocale::German);
  // This instant falls in November 2023 in every time zone, which is why the year is looked for as
  // "2023" below.
  const base::Json at = std::int64_t(1'700'000'000'000);
  const std::string time = groupActivityTime(at, us);
  ASSERT_FALSE(time.empty());
  EXPECT_TRUE(time.find(" AM") != std::string::npos || time.find(" PM") != std::string::npos) << time;
  EXPECT_EQ(time.find("2023"), std::string::npos) << time;
  // The first case shows that startedAt wins over requestedAt, the second that an empty user name
  // reads as "Support user". The third has an unknown mode and no start, which gives the desktop
  // text and an empty time line before the end.
  struct Case {
    base::Json connection;
    std::string subtitle;
  } cases[] = {
      {{{"userName", "Ana"}, {"mode", "files"}, {"startedAt", at}, {"requestedAt", 5}}, "Ana · File transfer\n" + time},
      {{{"userName", ""}, {"mode", "desktop"}, {"requestedAt", at}}, "Support user · Remote desktop\n" + time},
      {{{"mode", "other"}, {"endedAt", at}}, "Support user · Remote desktop\n\nEnded " + time},
  };
  for (const auto& c : cases) EXPECT_EQ(groupConnectionSubtitle(c.connection, us), c.subtitle) << c.connection.dump();

  const base::Json group = {{"computers", {{{"id", "c1"}, {"name", "One"}}, {{"id", "c2"}, {"name", "Two"}}}}, {"users", base::Json::array()}};
  // The names follow the order of the group's computers, not that of computerIds, which lists c2
  // first.
  EXPECT_EQ(groupUserAccess(group, {{"computerIds", {"c2", "c1"}}}), "One, Two");
  // An id the group does not hold gives an empty text, unlike an empty id list, which is said in
  // words.
  EXPECT_EQ(groupUserAccess(group, {{"computerIds", {"elsewhere"}}}), "");
  EXPECT_EQ(groupUserAccess(group, {{"computerIds", base::Json::array()}}), "No computer access");
}

}  // namespace
}  // namespace tarnwick::app
