#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "app/shell/future.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/tests/account_test_env.h"
#include "app/models/user_model.h"

namespace tarnwick::app::models {
namespace {

using accountserver::AccountOptions;
using webservice::RecordedRequest;
using webservice::Reply;

using testing::waitUntil;

// The three account models of one window over the account-server stand-in.
struct Models {
  explicit Models(AccountOptions options = {}, const std::string& user = "alice")
      : owned(std::make_unique<testing::AccountTestEnv>(std::move(options), user)), t(*owned) {
    bindAll();
  }
  // The models alone, over an environment that outlives them (as a window's shell and server do).
  explicit Models(testing::AccountTestEnv& outer) : t(outer) { bindAll(); }
  void bindAll() {
    user_.bind(&ab, &group);
    ab.bind(&user_, &group);
    group.bind(&user_);
    env.raiseUiEvent = [this](const std::string& name) { events.push_back(name); };
  }
  std::unique_ptr<testing::AccountTestEnv> owned;
  testing::AccountTestEnv& t;
  AccountEnv env{t.shell.ctx, t.core, {}, nullptr};
  UserModel user_{env};
  AbModel ab{env};
  GroupModel group{env};
  std::vector<std::string> events;

  // A refresh and the pulls it starts without awaiting them.
  void signIn() {
    QCoro::waitFor(user_.refreshCurrentUser());
    EXPECT_TRUE(waitUntil([&] { return ab.current().pulled && !ab.current().pulling && !group.groupLoading.get(); }));
  }
  // Lets the current book's pull end first, unless the test closes the window mid-pull.
  bool settleOnClose = true;
  ~Models() {
    if (settleOnClose) waitUntil([&] { return !ab.current().pulling; });
  }

  std::size_t requestsTo(const std::string& path) { return t.server.fixture().requestsTo(path).size(); }
};

TEST(UserModelRefresh, AnEmptyTokenSendsNothingAndTwoRefreshesSendOne) {
  Models m;
  m.t.shell.core.localOptions["access_token"] = "";
  QCoro::waitFor(m.user_.refreshCurrentUser());
  EXPECT_TRUE(m.t.server.fixture().requests().empty());

  Models both;
  auto first = both.user_.refreshCurrentUser();
  auto second = both.user_.refreshCurrentUser();
  QCoro::waitFor(std::move(first));
  QCoro::waitFor(std::move(second));
  ASSERT_TRUE(waitUntil([&] { return both.ab.current().pulled; }));
  EXPECT_EQ(both.requestsTo("/api/currentUser"), 1u);
  EXPECT_EQ(both.user_.userName(), "alice");
  EXPECT_EQ(both.user_.accountLabelWithHandle(), "Alice Archer (@alice)");
  EXPECT_TRUE(both.user_.isAdmin.get());
  // The sign-in pulled the books and the groups once.
  EXPECT_EQ(both.requestsTo("/api/ab/personal"), 1u);
  EXPECT_EQ(both.requestsTo("/api/peers"), 1u);
  EXPECT_EQ(both.ab.addressBookNames(), (std::vector<std::string>{"My address book", "Support Team", "Warehouse"}));
  EXPECT_EQ(both.ab.current().peers.get().size(), 3u);
  EXPECT_EQ(both.group.peers.get().size(), 8u);
  EXPECT_EQ(both.group.users.get()[0].name, "alice");
}

TEST(UserModelRefresh, A401ClearsTheAccountBooksAndGroupsA400OnlyTheAccount) {
  for (int status : {401, 400}) {
    Models m;
    m.signIn();
    ASSERT_FALSE(m.ab.addressBooks.empty());
    m.t.server.fixture().reply("POST", "/api/currentUser", Reply::json(status, R"({"error":"no"})"));
    QCoro::waitFor(m.user_.refreshCurrentUser());
    EXPECT_EQ(m.user_.userName(), "") << status;
    EXPECT_EQ(m.t.shell.core.localOptions["access_token"], "");
    EXPECT_EQ(m.ab.addressBooks.empty(), status == 401);
    EXPECT_EQ(m.group.peers.get().empty(), status == 401);
    EXPECT_EQ(m.t.core.abCache.has_value(), status == 400);
  }
}

TEST(UserModelRefresh, AServerErrorIsShownAndAUserIsTakenOnlyFromASuccess) {
  Models m;
  m.t.server.fixture().reply("POST", "/api/currentUser", Reply::json(500, R"({"error":"maintenance"})"));
  QCoro::waitFor(m.user_.refreshCurrentUser());
  EXPECT_EQ(m.user_.networkError.get(), "maintenance");
  EXPECT_TRUE(m.user_.isServerError.get());

  Models n;
  n.t.server.fixture().reply("POST", "/api/currentUser", Reply::json(500, R"({"name":"mallory"})"));
  QCoro::waitFor(n.user_.refreshCurrentUser());
  EXPECT_NE(n.user_.userName(), "mallory");
  EXPECT_EQ(n.user_.networkError.get(), "HTTP 500");
  // The books and groups refuse to pull while the refresh failed.
  EXPECT_EQ(n.requestsTo("/api/ab/personal"), 0u);
}

TEST(UserModelLogin, PasswordCodesAndTheServersRefusals) {
  Models m;
  const auto& alice = m.t.server.users()[0];
  LoginRequest r;
  r.username = alice.name;
  r.password = "wrong";
  r.id = "1";
  r.uuid = "u";
  r.type = "account";
  auto refused = QCoro::waitFor(m.user_.login(r));
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().request.has_value());
  EXPECT_EQ(refused.error().request->statusCode, 401);
  EXPECT_EQ(refused.error().request->error, "Wrong credentials");

  r.password = alice.password;
  auto ok = QCoro::waitFor(m.user_.login(r));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->type, "access_token");
  EXPECT_EQ(m.user_.userName(), "alice");
  const auto sent = AbJson::parse(m.t.server.fixture().requestsTo("/api/login")[1].body);
  EXPECT_EQ(sent["deviceInfo"]["os"], "Linux");
  EXPECT_FALSE(sent.contains("tfaCode"));

  // A two-factor account: a verification step, and a wrong code answered 200 with "error".
  const auto& carol = m.t.server.users()[2];
  r.username = carol.name;
  r.password = carol.password;
  auto step = QCoro::waitFor(m.user_.login(r));
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->type, "email_check");
  EXPECT_EQ(step->tfa_type, "tfa_check");
  LoginRequest v;
  v.username = carol.name;
  v.id = "1";
  v.uuid = "u";
  v.type = "email_code";
  v.verificationCode = v.tfaCode = "000000";
  v.secret = step->secret;
  auto wrong = QCoro::waitFor(m.user_.login(v));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().request->statusCode, 0);
  EXPECT_EQ(wrong.error().request->error, "Wrong 2FA code");
  v.verificationCode = v.tfaCode = carol.code;
  auto done = QCoro::waitFor(m.user_.login(v));
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->access_token.has_value());
}

TEST(UserModelLogin, LoginOptions) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } cases[] = {
      {{"oidc/github", R"(common-oidc/[{"name":"okta"}])", "oidc/google"}, {"okta"}},
      {{"account", "oidc/github", "oidc/google"}, {"github", "google"}},
      {{"account"}, {}},
  };
  for (const auto& c : cases) {
    AccountOptions o;
    o.loginOptions = c.options;
    Models m(o);
    auto got = QCoro::waitFor(m.user_.queryOidcLoginOptions());
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> names;
    for (const auto& e : *got) names.push_back(e["name"].get<std::string>());
    EXPECT_EQ(names, c.names);
  }
  // A reply of ten thousand providers (each a button with its icon) makes a hundred of them.
  for (const bool common : {true, false}) {
    AccountOptions o;
    std::string many = "common-oidc/[";
    for (int i = 0; i < 10000; ++i) {
      if (common) many += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + R"(","icon":")" + std::string(40, 'x') + "\"}";
      else o.loginOptions.push_back("oidc/p" + std::to_string(i));
    }
    if (common) o.loginOptions = {many + "]"};
    Models m(o);
    auto got = QCoro::waitFor(m.user_.queryOidcLoginOptions());
    ASSERT_TRUE(got.has_value()) << common << " " << got.error().other << (got.error().request ? got.error().request->error : "");
    ASSERT_EQ(got->size(), kMaxLoginProviders);
    EXPECT_EQ(std::count(m.t.log.begin(), m.t.log.end(), "the login options' providers: the server lists more than 100; the rest is left out"), 1);
  }
  Models blank;
  blank.t.core.apiServer = "   ";
  auto none = QCoro::waitFor(blank.user_.queryOidcLoginOptions());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(blank.t.server.fixture().requests().empty());
}

TEST(UserModelLogout, AnUnreachableServerEndsTheLocalSignInAfterTwoSeconds) {
  Models m;
  m.signIn();
  m.t.server.fixture().on("POST", "/api/logout", [](const RecordedRequest&) { return Reply(200).withDelay(std::chrono::seconds(5)); });
  auto out = m.user_.logOutAt("");
  m.t.shell.clock.advance(std::chrono::seconds(2));
  QCoro::waitFor(std::move(out));
  EXPECT_EQ(m.user_.userName(), "");
  EXPECT_TRUE(m.ab.addressBooks.empty());
}

TEST(AbModelPull, AnUnforcedPullRunsOncePerResetAndTheCacheKeepsNoToken) {
  Models m;
  m.signIn();
  const auto personal = m.requestsTo("/api/ab/personal");
  QCoro::waitFor(m.ab.pullAb());
  EXPECT_EQ(m.requestsTo("/api/ab/personal"), personal);
  ASSERT_TRUE(m.t.core.abCache.has_value());
  const auto token = m.t.shell.core.localOptions["access_token"];
  EXPECT_EQ(m.t.core.abCache->find(token), std::string::npos);
  EXPECT_EQ(m.t.core.groupCache->find(token), std::string::npos);
  QCoro::waitFor(m.ab.reset());
  m.user_.userNameValue.set("alice");
  QCoro::waitFor(m.ab.pullAb());
  EXPECT_EQ(m.requestsTo("/api/ab/personal"), personal + 1);
}

TEST(AbModelPull, A404FromThePersonalBookGivesTheLegacyBookOnly) {
  AccountOptions o;
  o.legacy = true;
  Models m(o);
  m.signIn();
  EXPECT_TRUE(m.ab.legacyMode.get());
  EXPECT_EQ(m.ab.addressBookNames(), std::vector<std::string>{"Legacy address book"});
  EXPECT_EQ(m.requestsTo("/api/ab/settings"), 0u);
  EXPECT_EQ(m.requestsTo("/api/ab/shared/profiles"), 0u);
  EXPECT_EQ(m.ab.current().peers.get().size(), 1u);
}

TEST(AbModelPull, A401DuringTheBooksPullSignsOutAndTheBookOutlivesItsOwnPull) {
  // The 401 makes the pull sign out, which empties the model that owns the book being pulled;
  // the pull then still writes its state into that book (caught by the sanitizer build).
  struct Case {
    bool legacy;
    const char* method;
    const char* path;
  } cases[] = {{true, "GET", "/api/ab"}, {false, "POST", "/api/ab/peers"}};
  for (const auto& c : cases) {
    AccountOptions o;
    o.legacy = c.legacy;
    Models m(o);
    m.t.server.fixture().reply(c.method, c.path, Reply::json(401, R"({"error":"Invalid token"})"));
    QCoro::waitFor(m.user_.refreshCurrentUser());
    ASSERT_TRUE(waitUntil([&] { return !m.ab.pulling && !m.group.groupLoading.get() && m.user_.userName().empty(); }))
        << c.path;
    EXPECT_EQ(m.requestsTo(c.path), 1u) << c.path;
    EXPECT_TRUE(m.ab.addressBooks.empty()) << c.path;
    EXPECT_TRUE(m.ab.current().isDummy()) << c.path;
    EXPECT_EQ(m.t.shell.core.localOptions["access_token"], "") << c.path;
  }
}

TEST(AbModelPull, APullWhoseModelsWentWhileItWaitedStopsThere) {
  // The window closes while the server still owes the book's first reply, a 401 as a token
  // that expired gets. The pull holds its book, so it resumes when the reply comes: it must
  // then touch nothing of the models and send nothing more.
  struct Case {
    bool legacy;
    const char* method;
    const char* path;
  } cases[] = {{true, "GET", "/api/ab"}, {false, "POST", "/api/ab/peers"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AccountOptions o;
    o.legacy = c.legacy;
    testing::AccountTestEnv t(o);
    auto m = std::make_unique<Models>(t);
    m->signIn();
    auto& fixture = t.server.fixture();
    fixture.on(c.method, c.path, [](const RecordedRequest&) {
      return Reply::json(401, R"({"error":"Invalid token"})").withDelay(std::chrono::milliseconds(300));
    });
    const std::size_t before = fixture.requestsTo(c.path).size();
    std::weak_ptr<BaseAb> book = m->ab.current().weak_from_this();
    auto pulling = m->ab.pullAb(ForcePullAb::current);
    ASSERT_TRUE(waitUntil([&] { return fixture.requestsTo(c.path).size() == before + 1; }));
    const std::size_t sent = fixture.requests().size();
    m->settleOnClose = false;
    m.reset();
    ASSERT_TRUE(waitUntil([&] { return book.expired(); }));
    EXPECT_EQ(fixture.requests().size(), sent);
  }
}

TEST(AccountModelsClose, ARequestWhoseModelsWentWhileItWaitedTouchesNothingAndSendsNoMore) {
  // The window closes while the server owes the account's refresh (a 401, which would sign
  // out) or the first page of the device groups (after which the users and devices follow).
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::function<QCoro::Task<void>(Models&)> start;
  } cases[] = {
      {"POST", "/api/currentUser", 401, [](Models& m) { return m.user_.refreshCurrentUser(); }},
      {"GET", "/api/device-group/accessible", 200, [](Models& m) { return m.group.pull(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::AccountTestEnv t;
    auto m = std::make_unique<Models>(t);
    m->signIn();
    auto& fixture = t.server.fixture();
    const int status = c.status;
    fixture.on(c.method, c.path, [status](const RecordedRequest&) {
      return Reply::json(status, status == 200 ? R"({"total":0,"data":[]})" : R"({"error":"Invalid token"})")
          .withDelay(std::chrono::milliseconds(300));
    });
    const std::size_t before = fixture.requestsTo(c.path).size();
    const std::string token = t.shell.core.localOptions["access_token"];
    bool ended = false;
    auto awaitEnd = [](QCoro::Task<void> task, bool& ended) -> QCoro::Task<void> {
      try {
        co_await std::move(task);
      } catch (const LifetimeEnded&) {
      }
      ended = true;
    };
    auto running = awaitEnd(c.start(*m), ended);
    ASSERT_TRUE(waitUntil([&] { return fixture.requestsTo(c.path).size() == before + 1; }));
    const std::size_t sent = fixture.requests().size();
    m.reset();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(fixture.requests().size(), sent);
    EXPECT_EQ(t.shell.core.localOptions["access_token"], token);
  }
}

// One wait of the account models, started as a page starts it and recorded from outside
// them: whether the coroutine awaiting it went on, what it answered, and its frame.
struct Awaited {
  int live = 0;
  bool ranOn = false;
  bool answer = false;
};

using ModelsCall = std::function<QCoro::Task<bool>(Models&)>;

QCoro::Task<void> awaitAndRecord(ModelsCall call, Models& m, Awaited& seen) {
  ++seen.live;
  struct Leave {
    int& live;
    ~Leave() { --live; }
  } leave{seen.live};
  seen.answer = co_await call(m);
  seen.ranOn = true;
}

std::string personalBookPath(Models& m, const std::string& action) {
  auto* book = dynamic_cast<Ab*>(m.ab.bookNamed(kPersonalAbName));
  return book ? action + book->profile().guid : action;
}

// A sync of the current book with the recent sessions, which has a new host name for its
// first peer to upload; it answers nothing of its own.
QCoro::Task<bool> syncFirstPeer(Models& m) {
  const auto& peers = m.ab.current().peers.get();
  const std::string id = peers.empty() ? std::string("123456789") : peers.front().id;
  m.t.shell.core.localOptions["sync-ab-with-recent-sessions"] = "Y";
  m.t.core.recentPeers = AbJson::array({AbJson{{"id", id}, {"hostname", "FRONT-NEW"}}}).dump();
  co_await m.ab._syncFromRecent();
  co_return false;
}

QCoro::Task<bool> renameFirstPeer(Models& m) {
  const auto& peers = m.ab.current().peers.get();
  const std::string id = peers.empty() ? std::string("123456789") : peers.front().id;
  co_return co_await m.ab.changeAlias(id, "Renamed");
}

TEST(AccountModelsClose, ASignOutsClearingAndABooksChangeWhoseWindowClosedEndThere) {
  // The window closes while the core still owes the clearing of a sign-out (after a 401 of the
  // refresh) or the server the answer to a change of a book (a 401, as an expired token gets):
  // each wait must end there, touching nothing of the models (the sanitizer build and valgrind
  // catch a touch) and sending nothing more.
  struct Case {
    const char* what;
    bool legacy;
    const char* method;
    std::function<std::string(Models&)> path;
    ModelsCall call;
    bool holdCoreClears = false;  // the wait is the core's clearing of the caches after the 401
  } cases[] = {
      {"sign-out after the refresh's 401", false, "POST", [](Models&) { return std::string("/api/currentUser"); },
       [](Models& m) -> QCoro::Task<bool> {
         co_await m.user_.refreshCurrentUser();
         co_return true;
       },
       true},
      {"change of a book", false, "PUT", [](Models& m) { return personalBookPath(m, "/api/ab/peer/update/"); },
       [](Models& m) { return m.ab.changeAlias("123456789", "Renamed"); }},
      {"upload of the legacy book", true, "POST", [](Models&) { return std::string("/api/ab"); }, renameFirstPeer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountOptions o;
    o.legacy = c.legacy;
    testing::AccountTestEnv t(o);
    auto m = std::make_unique<Models>(t);
    m->signIn();
    auto& fixture = t.server.fixture();
    const std::string path = c.path(*m);
    Completer<bool> clears;
    if (c.holdCoreClears) {
      t.core.clearsWaitFor = clears.future();
      fixture.reply(c.method, path, Reply::json(401, R"({"error":"Invalid token"})"));
    } else {
      fixture.on(c.method, path, [](const RecordedRequest&) {
        return Reply::json(401, R"({"error":"Invalid token"})").withDelay(std::chrono::milliseconds(300));
      });
    }
    const std::size_t before = fixture.requestsTo(path).size();
    Awaited seen;
    { auto started = awaitAndRecord(c.call, *m, seen); }
    ASSERT_TRUE(waitUntil([&] {
      return c.holdCoreClears ? t.core.clearsWaiting > 0 : fixture.requestsTo(path).size() == before + 1;
    }));
    const std::size_t sent = fixture.requests().size();
    const int groupClears = t.core.groupClears;
    m->settleOnClose = false;
    m.reset();
    clears.complete(true);
    ASSERT_TRUE(waitUntil([&] { return seen.live == 0; }));
    EXPECT_FALSE(seen.ranOn);
    EXPECT_EQ(fixture.requests().size(), sent);
    EXPECT_EQ(t.core.groupClears, groupClears);
  }
}

TEST(AbModelOps, AFailedChangeWhoseBookASignOutDroppedStillEndsInThatBook) {
  // A sign-out while the server has not answered a change (or a sync's upload) yet drops the
  // model's books; the answer still arrives, into the book the change holds, and nothing is
  // pulled or added back for the account that went.
  struct Case {
    const char* what;
    bool legacy;
    const char* method;
    std::function<std::string(Models&)> path;
    ModelsCall call;
  } cases[] = {
      {"change", false, "PUT", [](Models& m) { return personalBookPath(m, "/api/ab/peer/update/"); },
       [](Models& m) { return m.ab.changeAlias("123456789", "Renamed"); }},
      {"legacy change", true, "POST", [](Models&) { return std::string("/api/ab"); }, renameFirstPeer},
      {"sync", false, "PUT", [](Models& m) { return personalBookPath(m, "/api/ab/peer/update/"); }, syncFirstPeer},
      {"legacy sync", true, "POST", [](Models&) { return std::string("/api/ab"); }, syncFirstPeer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountOptions o;
    o.legacy = c.legacy;
    Models m(o);
    m.signIn();
    auto& fixture = m.t.server.fixture();
    const std::string path = c.path(m);
    fixture.on(c.method, path, [](const RecordedRequest&) {
      return Reply::json(401, R"({"error":"Invalid token"})").withDelay(std::chrono::milliseconds(300));
    });
    std::weak_ptr<BaseAb> book = m.ab.current().weak_from_this();
    const std::size_t before = fixture.requestsTo(path).size();
    Awaited seen;
    { auto started = awaitAndRecord(c.call, m, seen); }
    ASSERT_TRUE(waitUntil([&] { return fixture.requestsTo(path).size() == before + 1; }));
    { auto signingOut = m.user_.reset(true); }
    EXPECT_TRUE(m.ab.addressBooks.empty());
    EXPECT_FALSE(book.expired());
    const std::size_t sent = fixture.requests().size();
    ASSERT_TRUE(waitUntil([&] { return seen.live == 0; }));
    EXPECT_TRUE(seen.ranOn);
    EXPECT_FALSE(seen.answer);
    EXPECT_TRUE(book.expired());
    EXPECT_TRUE(m.ab.addressBooks.empty());
    EXPECT_EQ(fixture.requests().size(), sent);
  }
}

TEST(AbModelPull, SharedBooksPageAndOneNamedLikeThePersonalBookNeverTakesItsPlace) {
  AccountOptions o;
  o.extraSharedBooks = 248;
  Models m(o);
  m.t.server.fixture().on("POST", "/api/ab/shared/profiles", [&](const RecordedRequest& r) {
    // Page 1 carries a shared book named like the personal one.
    const bool first = r.query.starts_with("current=1&");
    AbJson data = AbJson::array();
    for (int i = 0; i < (r.query.starts_with("current=3&") ? 50 : 100); ++i)
      data.push_back(AbJson{{"guid", "g" + r.query.substr(8, 1) + std::to_string(i)}, {"name", "S" + r.query.substr(8, 1) + std::to_string(i)}, {"rule", 2}});
    if (first) data[0] = AbJson{{"guid", "evil"}, {"name", "My address book"}, {"rule", 3}};
    return Reply::json(200, AbJson{{"total", 250}, {"data", data}}.dump());
  });
  m.signIn();
  EXPECT_EQ(m.requestsTo("/api/ab/shared/profiles"), 3u);
  auto* mine = dynamic_cast<Ab*>(m.ab.bookNamed("My address book"));
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->isPersonal());
  EXPECT_NE(mine->profile().guid, "evil");
  EXPECT_EQ(m.ab.addressBooks.size(), 250u);
}

TEST(AbModelOps, TheSyncRunsOnTicksThatAreMultiplesOfSix) {
  Models m;
  m.t.shell.core.localOptions["sync-ab-with-recent-sessions"] = "Y";
  m.signIn();
  m.t.core.recentPeers = R"([{"id":"123456789","hostname":"FRONT-NEW"}])";
  m.ab.onSyncTick();
  ASSERT_TRUE(waitUntil([&] { return !m.ab.syncFromRecentLock; }));
  // The first tick took all recent peers and sent the changed host name.
  EXPECT_EQ(m.t.core.recentFilters, std::vector<std::string>{"[]"});
  EXPECT_EQ(m.requestsTo("/api/ab/peer/update/" + dynamic_cast<Ab&>(m.ab.current()).profile().guid), 1u);
  // Ticks 1 to 5 do nothing; tick 6 asks for newly stored peers only (none here).
  m.t.core.newStoredPeers = R"(["123456789"])";
  for (int tick = 1; tick < 6; ++tick) m.ab.onSyncTick();
  EXPECT_EQ(m.t.core.newStoredPeers, R"(["123456789"])");
  m.ab.onSyncTick();
  ASSERT_TRUE(waitUntil([&] { return !m.ab.syncFromRecentLock; }));
  EXPECT_EQ(m.t.core.recentFilters, (std::vector<std::string>{"[]", R"(["123456789"])"}));
  // After the switch is set the very next tick syncs, with all recent peers again.
  QCoro::waitFor(m.ab.setShouldAsync(true));
  m.ab.onSyncTick();
  ASSERT_TRUE(waitUntil([&] { return !m.ab.syncFromRecentLock; }));
  EXPECT_EQ(m.t.core.recentFilters.back(), "[]");
}

TEST(AbModelOps, AddIdAndTagsThroughTheModel) {
  Models m;
  m.signIn();
  EXPECT_EQ(QCoro::waitFor(m.ab.addIdToCurrent("123456789", "", "", {}, "")),
            std::optional<std::string>("123456789 already exists in address book My address book"));
  EXPECT_EQ(QCoro::waitFor(m.ab.addPeersTo({AbJson{{"id", "1"}}}, "nope")), std::optional<std::string>("no such addressbook: nope"));
  EXPECT_EQ(QCoro::waitFor(m.ab.addIdToCurrent("555666777", "New", "", {"Lab", "Ghost"}, "")), std::nullopt);
  const auto added = AbJson::parse(m.t.server.fixture().requestsTo("/api/ab/peer/add/" + dynamic_cast<Ab&>(m.ab.current()).profile().guid)[0].body);
  EXPECT_EQ(added["tags"], AbJson::array({"Lab"}));
  EXPECT_FALSE(added.contains("password"));
  EXPECT_FALSE(added.contains("note"));
  EXPECT_TRUE(m.ab.idContainByCurrent("555666777"));
  EXPECT_TRUE(QCoro::waitFor(m.ab.addTags({"Untagged", "New"})));
  EXPECT_EQ(m.ab.current().tags.get().back(), "New");
  EXPECT_EQ(m.ab.getCurrentAbTagColor("Untagged"), 0xFF0071FF);
  EXPECT_EQ(m.ab.addressBooksCanWrite(), (std::vector<std::string>{"My address book", "Support Team"}));
}

TEST(AbModelOps, AChangeHoldsItsBookWhenASignOutEmptiesTheModelMeanwhile) {
  // The reset of a sign-out (a 401 of another request) drops the books while the server still
  // owes the change's reply; the change resumes in its book afterwards.
  Models m;
  m.signIn();
  auto& fixture = m.t.server.fixture();
  const std::string path = "/api/ab/peer/update/" + dynamic_cast<Ab&>(m.ab.current()).profile().guid;
  fixture.on("PUT", path, [](const RecordedRequest&) {
    return Reply(200).withDelay(std::chrono::milliseconds(300));
  });
  std::weak_ptr<BaseAb> book = m.ab.current().weak_from_this();
  std::optional<bool> result;
  auto change = [](AbModel& ab, std::optional<bool>& into) -> QCoro::Task<void> {
    into = co_await ab.changeAlias("123456789", "Front desk");
  };
  auto changing = change(m.ab, result);
  ASSERT_TRUE(waitUntil([&] { return fixture.requestsTo(path).size() == 1; }));
  QCoro::waitFor(m.ab.reset());
  ASSERT_TRUE(m.ab.addressBooks.empty());
  EXPECT_FALSE(book.expired());
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_TRUE(book.expired());
}

TEST(GroupModelPull, ACacheWrittenUnderAnotherTokenIsIgnored) {
  Models m;
  m.signIn();
  ASSERT_TRUE(m.t.core.groupCache.has_value());
  Models other;
  other.t.core.groupCache = m.t.core.groupCache;
  QCoro::waitFor(other.group.loadCache());
  EXPECT_TRUE(other.group.peers.get().empty());
  Models same;
  same.t.shell.core.localOptions["access_token"] = m.t.shell.core.localOptions["access_token"];
  same.t.core.groupCache = m.t.core.groupCache;
  QCoro::waitFor(same.group.loadCache());
  ASSERT_EQ(same.group.peers.get().size(), 8u);
  EXPECT_EQ(same.group.peers.get()[0].loginName, "alice");
}

}  // namespace
}  // namespace tarnwick::app::models
