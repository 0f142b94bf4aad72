// The administrator's "Activity and access" panel against the demo service: paging,
// failed loads that keep the lists, and the revocations behind their confirmation.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/pages/admin/tarnwick_admin.h"
#include "app/pages/technician/tests/admin_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::tap;
using testing::AdminFixture;
using testing::waitUntil;
using webservice::Reply;

// Puts the administration panel into a signed-in fixture and checks its paging, its failed reads
// and its revocations against the demo service. The base class is built first, so the shell, the
// client and the root exist when the panel is created, and the constructor then waits for the
// first load. Tests act through the panel's buttons, wait until it is idle again, and compare its
// lists with the requests recorded by the service. Rows are addressed by position, so the lists
// must have been read again before the next row is used.
struct PanelFixture : AdminFixture {
  PanelFixture() {
    panel = new TarnwickAdmin(shell(), api, [this] { closed = true; }, {}, root());
    panel->resize(950, 650);
    panel->show();
    // Kept in a field because ASSERT macros return from the function and cannot be used in a
    // constructor. Tests assert loaded before they rely on the lists.
    loaded = waitUntil([&] { return !panel->busy(); });
  }
  QPushButton* button(const char* name, int index = 0) {
    settle();
    // Rows repeat the same object name, so the index picks the row. Past the last row the result
    // is null.
    auto all = root()->findChildren<QPushButton*>(name);
    return index < all.size() ? all[index] : nullptr;
  }
  // The action has to make the panel busy before it returns, as a tap does. Otherwise the wait
  // could end at once, with the old lists still in place.
  bool settledAfter(const std::function<void()>& act) {
    act();
    return waitUntil([&] { return !panel->busy(); });
  }
  TarnwickAdmin* panel = nullptr;
  bool loaded = false, closed = false;
};

// The list grows by pages, from 10 to 20 to 26 events, and the short third page is the last.
TEST(AdminPanelTest, OlderActivityAppendsAndRefreshTakesTheNewestPageAgain) {
  PanelFixture t;
  ASSERT_TRUE(t.signedIn);
  ASSERT_TRUE(t.loaded);
  ASSERT_FALSE(t.panel->error()) << *t.panel->error();
  ASSERT_EQ(t.panel->events().size(), 10u);
  EXPECT_EQ(t.panel->sessions().size(), 3u);
  EXPECT_EQ(t.panel->technicians().size(), 4u);
  const base::Json first = t.panel->events().front();
  // Remembered because it is needed twice: as the "before" value of the next request, and to show
  // that a refresh returns to this same position.
  const std::int64_t cursor = *t.panel->nextBefore();

  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("older-activity")); }));
  ASSERT_EQ(t.panel->events().size(), 20u);
  EXPECT_EQ(t.panel->events().front(), first);
  EXPECT_EQ(t.f.service.fixture().requestsTo("/api/audit").back().query, "before=" + std::to_string(cursor));
  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("older-activity")); }));
  EXPECT_EQ(t.panel->events().size(), 26u);
  // The last page has no cursor: the button goes.
  EXPECT_FALSE(t.panel->nextBefore());
  EXPECT_EQ(t.key("older-activity"), nullptr);

  // A refresh drops the older pages and starts over with 10 events, so the cursor and the button
  // that had gone are back.
  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("admin-refresh")); }));
  EXPECT_EQ(t.panel->events().size(), 10u);
  EXPECT_EQ(t.panel->events().front(), first);
  EXPECT_EQ(t.panel->nextBefore(), cursor);
  EXPECT_NE(t.key("older-activity"), nullptr);
}

// A refresh makes several reads, and one failing must not leave new and old lists mixed.
TEST(AdminPanelTest, AFailedSessionsReadKeepsEveryListAsItWas) {
  PanelFixture t;
  ASSERT_TRUE(t.loaded);
  // Loading a second page first makes a partial update visible: the list holds 20 events, and a
  // refresh that replaced it would cut it to 10.
  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("older-activity")); }));
  const auto events = t.panel->events();
  const auto sessions = t.panel->sessions();
  const auto technicians = t.panel->technicians();
  t.f.service.fixture().reply("GET", "/api/sessions", Reply::json(400, R"({"error":"Sessions are unavailable right now."})"));
  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("admin-refresh")); }));
  // The panel shows the message from the service's answer, not a general one of its own.
  EXPECT_EQ(t.panel->error(), "Sessions are unavailable right now.");
  EXPECT_EQ(t.panel->events(), events);
  EXPECT_EQ(t.panel->sessions(), sessions);
  EXPECT_EQ(t.panel->technicians(), technicians);
  // The audit page was read, the technicians were not.
  EXPECT_EQ(t.f.service.fixture().requestsTo("/api/technicians").size(), 2u);
}

TEST(AdminPanelTest, RevocationsAskFirstAndPostTheirBodies) {
  PanelFixture t;
  ASSERT_TRUE(t.loaded);
  // Dismissed by a click outside: nothing is sent.
  tap(t.button("revoke-login", 0));
  DialogOverlay* ask = t.topDialog();
  ASSERT_NE(ask, nullptr);
  EXPECT_NE(t.key("revoke-confirm"), nullptr);
  // The test calls the handler itself in place of a click on the mask, so one has to be set.
  ASSERT_TRUE(ask->onMaskTap);
  ask->onMaskTap();
  // Cancel sends nothing either.
  tap(t.button("revoke-login", 0));
  tap(t.key("revoke-cancel"));
  AdminFixture::settle();
  EXPECT_TRUE(t.posts("/api/sessions/").empty());

  // The first case ends one login and sends an empty object. The other two post to the same kind
  // of path and differ only in the disable flag, so the body decides whether the technician is
  // also locked out.
  struct Case {
    const char* button;
    int row;
    const char* path;
    base::Json body;
  } cases[] = {{"revoke-login", 0, "/api/sessions/s-7f3a-0001/revoke", base::Json::object()},
               {"revoke-all-logins", 1, "/api/technicians/t-0002/revoke", {{"disable", false}}},
               {"disable-access", 2, "/api/technicians/t-0003/revoke", {{"disable", true}}}};
  for (const auto& c : cases) {
    // Taken before the tap, so that a higher count proves a new read. Waiting for it also keeps
    // the next case from using a row that is about to be replaced.
    const std::size_t reads = t.f.service.fixture().requestsTo("/api/technicians").size();
    tap(t.button(c.button, c.row));
    ASSERT_NE(t.key("revoke-confirm"), nullptr) << c.button;
    tap(t.key("revoke-confirm"));
    // Posted, and the lists read again after it.
    ASSERT_TRUE(waitUntil([&] {
      return t.f.service.fixture().requestsTo(c.path).size() == 1 &&
             t.f.service.fixture().requestsTo("/api/technicians").size() > reads && !t.panel->busy();
    })) << c.path;
    const auto sent = t.f.service.fixture().requestsTo(c.path)[0];
    EXPECT_EQ(nlohmann::json::parse(sent.body), c.body) << c.path;
  }
  EXPECT_TRUE(t.panel->sessions().empty());  // one revoked, the others ended with their technicians
  // A revoked technician keeps "Revoke all logins" usable, not "Disable access".
  EXPECT_EQ(adminTechnicianSubtitle(t.panel->technicians()[3]), "Access revoked");
  // Row 3 is none of the rows used above, so this technician's access had been revoked before the
  // test began.
  EXPECT_TRUE(t.button("revoke-all-logins", 3)->isEnabled());
  EXPECT_FALSE(t.button("disable-access", 3)->isEnabled());
}

TEST(AdminPanelTest, IdsReachThePathAsOneSegmentAndOthersNever) {
  PanelFixture t;
  ASSERT_TRUE(t.loaded);
  // Rows 0 and 1 have ids made of text that contain a slash, row 2 has a number and row 3 an empty
  // string. Only the first two can be made into a path.
  t.f.service.fixture().reply("GET", "/api/sessions", Reply::json(200, R"({"sessions":[
      {"id":"../x","name":"A","email":"a@x","method":"password","created":1},
      {"id":"a/b","name":"B","email":"b@x","method":"password","created":1},
      {"id":7,"name":"C","email":"c@x","method":"password","created":1},
      {"id":"","name":"D","email":"d@x","method":"password","created":1}]})"));
  ASSERT_TRUE(t.settledAfter([&] { tap(t.key("admin-refresh")); }));
  ASSERT_EQ(t.panel->sessions().size(), 4u);
  // The id is checked before the question is asked, so the user never confirms something that
  // cannot be sent.
  for (int row : {2, 3}) {
    tap(t.button("revoke-login", row));
    EXPECT_EQ(t.topDialog(), nullptr);  // refused before it asks
    EXPECT_EQ(t.panel->error(), std::string(tarnwick_text::kRequestNotCompleted));
  }
  EXPECT_TRUE(t.posts("/api/sessions/").empty());
  // One at a time: two revocations in flight at once may reach the service in either order.
  for (std::size_t row : {0u, 1u}) {
    tap(t.button("revoke-login", int(row)));
    tap(t.key("revoke-confirm"));
    ASSERT_TRUE(waitUntil([&] { return t.posts("/api/sessions/").size() == row + 1; })) << row;
  }
  // With its slash escaped, "../x" stays a single segment and cannot step up to another path.
  EXPECT_EQ(t.posts("/api/sessions/")[0].path, "/api/sessions/..%2Fx/revoke");
  EXPECT_EQ(t.posts("/api/sessions/")[1].path, "/api/sessions/a%2Fb/revoke");
  EXPECT_EQ(t.posts("/api/sessions/").size(), 2u);
}

// Fixes which fact wins in a technician's subtitle: revoked access comes before the emergency
// role, and that role before the linked account. Without any of them the account is local.
TEST(AdminPanelTest, RowTexts) {
  struct Case {
    base::Json record;
    const char* subtitle;
  } technicians[] = {
      {{{"disabled", 1}, {"emergencyAdministrator", 1}, {"harrowbyId", nullptr}}, "Access revoked"},
      {{{"disabled", 0}, {"emergencyAdministrator", 1}, {"harrowbyId", "hb-1"}}, "Emergency administrator · independent MFA"},
      {{{"disabled", true}, {"emergencyAdministrator", 0}, {"harrowbyId", nullptr}}, "Local account"},  // a boolean is not 1
      {{{"disabled", 0}, {"emergencyAdministrator", 0}, {"harrowbyId", "hb-1"}}, "Harrowby account hb-1"},
  };
  for (const auto& c : technicians) EXPECT_EQ(adminTechnicianSubtitle(c.record), c.subtitle) << c.record.dump();
  // Only the start is compared, because the time that follows depends on the time zone of the
  // machine. A record without a creation time ends after "Signed in ".
  EXPECT_TRUE(adminSessionSubtitle({{"method", "emergency_mfa"}, {"created", 0}}).starts_with("Emergency administrator · Signed in "));
  EXPECT_EQ(adminSessionSubtitle({{"method", "password"}}), "Signed in ");
  // In UTC this is 2023-11-14 22:13:20.123. The zone may shift the date and hour but not the
  // length or the milliseconds, so only those two are compared.
  const std::string t = tarnwickAuditTime(base::Json(std::int64_t(1'700'000'000'123)));
  EXPECT_EQ(t.size(), std::string("2023-11-14 22:13:20.123").size());
  EXPECT_TRUE(t.ends_with(".123"));
  // Digits in a string are not taken as a number and give an empty text.
  EXPECT_EQ(tarnwickAuditTime(base::Json("12")), "");
}

}  // namespace
}  // namespace tarnwick::app
