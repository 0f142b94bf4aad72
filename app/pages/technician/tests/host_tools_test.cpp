// The console's WAN address and Wake PC dialogs and the dynamic-DNS panel of the modules
// dialog, against the demo service on loopback (scripted where a case needs a reply the
// seeded data does not give).
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QCoroTask>
#include <QDateTime>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/ffi.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_ddns.h"
#include "app/pages/admin/tarnwick_wake.h"
#include "app/pages/admin/tarnwick_wan_ip.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app::host_tools_test {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using webservice::RecordedRequest;
using webservice::Reply;

// Lets queued shows and deletions of a redraw happen.
void settleEvents() {
  // Deferred deletions are sent explicitly because processEvents() does not deliver them by
  // itself. They go first, so that a lookup by key does not find a widget that is about to vanish.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Gives an empty text for a label that is missing, hidden or empty, so one call answers both "is
// it shown" and "what does it say".
QString visibleLabelText(QWidget* root, const char* key) {
  settleEvents();
  auto* l = qobject_cast<QLabel*>(findByKey(root, key));
  return l && l->isVisibleTo(root) ? l->text() : QString();
}

// Builds a loader with a fixed reply that counts its calls. The counter belongs to the caller and
// must outlive the dialog that holds the loader.
TarnwickJsonCall answering(base::Json reply, int* calls) {
  return [reply, calls]() -> QCoro::Task<TarnwickResult<base::Json>> {
    ++*calls;
    co_return reply;
  };
}

// A console signed in at the demo service, with the browser replaced by a list of the addresses it
// was asked to open. The callback points at this object, so it must stay where it was built.
struct Signed {
  Signed() {
    // Set before the console opens, so that its dialogs appear under the root in which the tests
    // search by key.
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    TarnwickTechnicianPage::Options options;
    options.openBrowser = [this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return true;
    };
    f.open(std::move(options));
    signedIn = f.signIn();
  }
  QWidget* root() { return f.window.host.rootWidget(); }
  ShellContext& shell() { return *f.window.instance->shell(); }
  // The first seeded computer in the given state.
  base::Json computer(const std::string& online) {
    // Just the word "offline" picks a computer that is not online; any other text picks one that
    // is. Without a match the result is a null value, which callers should check.
    for (const auto& d : f.page->devices())
      if ((online == "offline") != jsonTrue(d, "online")) return d;
    return base::Json();
  }
  ConsoleFixture f;
  bool signedIn = false;
  std::vector<std::string> opened;
};

// WAN address.

TEST(WanIpTest, ShowsTheAnswerAsTheServiceGivesIt) {
  ConsoleFixture f;
  QWidget root;
  const ThemeData theme = lightThemeData();
  // With no address, the offline and observed lines stay hidden even if the reply has an
  // observedAt, as in the first case. The last case carries a fractional time, which is still
  // accepted.
  struct Case {
    base::Json reply;
    const char* address;  // empty: the missing-address text
    bool offline, observed;
  } cases[] = {
      {{{"ip", ""}, {"online", true}, {"observedAt", 1'700'000'000'000}}, "", false, false},
      {{{"ip", nullptr}, {"online", false}}, "", false, false},
      {{{"ip", "203.0.113.9"}, {"online", false}}, "203.0.113.9", true, false},
      {{{"ip", "203.0.113.9"}, {"online", true}, {"observedAt", 1'700'000'000'123.9}}, "203.0.113.9", false, true},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // Declared after root and so destroyed before it, which keeps root from deleting a child that
    // lives on the stack.
    TarnwickWanIp dialog("Front Desk", answering(c.reply, &calls), {}, theme, &root);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.answered(); }));
    EXPECT_EQ(visibleLabelText(&dialog, "wan-ip-address").toStdString(), c.address) << c.reply.dump();
    EXPECT_EQ(!visibleLabelText(&dialog, "wan-ip-none").isEmpty(), std::string(c.address).empty()) << c.reply.dump();
    EXPECT_EQ(!visibleLabelText(&dialog, "wan-ip-offline").isEmpty(), c.offline) << c.reply.dump();
    EXPECT_EQ(visibleLabelText(&dialog, "wan-ip-observed").startsWith("Last reported: "), c.observed) << c.reply.dump();
    EXPECT_EQ(calls, 1);
  }
  // A reply that is not an object and a service error read the same.
  TarnwickJsonCall broken = []() -> QCoro::Task<TarnwickResult<base::Json>> { co_return base::Json::array(); };
  TarnwickJsonCall refused = []() -> QCoro::Task<TarnwickResult<base::Json>> {
    co_return std::unexpected(TarnwickError::plain("Forbidden"));
  };
  // The first loader returns an array, the second an error; both must end with the same text and
  // count as answered.
  for (auto& loader : {broken, refused}) {
    TarnwickWanIp dialog("Front Desk", loader, {}, theme, &root);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.answered(); }));
    EXPECT_EQ(visibleLabelText(&dialog, "wan-ip-failed").toStdString(), wan_ip_text::kFailed);
  }
}

TEST(WanIpTest, ObservedTimeIsLocalAndCutToWholeMilliseconds) {
  const qint64 at = 1'700'000'000'123;
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(at).toLocalTime();
  // The 0.9 is a part of a millisecond, to be dropped. The expected parts are taken from the same
  // instant in local time, so the test holds in any time zone.
  const std::string shown = tarnwickWanObservedText(base::Json(static_cast<double>(at) + 0.9));
  EXPECT_TRUE(shown.starts_with("Last reported: ")) << shown;
  EXPECT_NE(shown.find(QLocale().toString(local.time(), "H").toStdString()), std::string::npos) << shown;
  // Minutes followed by seconds must not appear: the text stops at the minute.
  EXPECT_EQ(shown.find(QLocale().toString(local.time(), "mm:ss").toStdString()), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::to_string(local.date().year())), std::string::npos) << shown;
  // The right number given as a string is not accepted and leaves the line empty, as a null does.
  EXPECT_EQ(tarnwickWanObservedText(base::Json("1700000000123")), "");
  EXPECT_EQ(tarnwickWanObservedText(base::Json()), "");
}

TEST(WanIpTest, CopyTellsWhetherTheClipboardTookIt) {
  QWidget root;
  root.show();
  int calls = 0;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> notices;
  bool clipboardWorks = true;
  std::vector<QString> written;
  TarnwickWanIp::Options options;
  // The callback reads clipboardWorks by reference, so the test can make the clipboard fail
  // between two copies.
  options.writeClipboard = [&](const QString& text) {
    written.push_back(text);
    return clipboardWorks;
  };
  options.notice = [&](const std::string& text, std::chrono::milliseconds shown) { notices.emplace_back(text, shown); };
  TarnwickWanIp dialog("Front Desk", answering({{"ip", "198.51.100.4"}, {"online", true}}, &calls), options, lightThemeData(), &root);
  dialog.show();
  ASSERT_TRUE(waitUntil([&] { return dialog.answered(); }));
  tap(findByKey(&dialog, "wan-ip-copy"));
  clipboardWorks = false;
  // The second copy is called directly and not through the button. Both attempts hand over the
  // address, and just the notice differs: 2 seconds for success, 4 for a failure.
  dialog.copy();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(written, (std::vector<QString>{"198.51.100.4", "198.51.100.4"}));
  EXPECT_EQ(notices[0], std::make_pair(std::string(wan_ip_text::kCopied), std::chrono::milliseconds(2000)));
  EXPECT_EQ(notices[1], std::make_pair(std::string(wan_ip_text::kCopyFailed), std::chrono::milliseconds(4000)));
}

TEST(WanIpTest, TheConsoleAsksOncePerOpening) {
  Signed s;
  ASSERT_TRUE(s.signedIn);
  const base::Json record = s.f.page->devices().at(0);
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/wan-ip";
  // Each opening adds one request, so the count equals the number of the opening: 1, then 2.
  for (int opening = 1; opening <= 2; ++opening) {
    auto action = s.f.page->deviceAction("wan-ip", record);
    ASSERT_TRUE(waitUntil([&] { return !visibleLabelText(s.root(), "wan-ip-address").isEmpty(); }));
    // Moved before the count is taken, so a dialog that asked again on a timer would be caught.
    s.f.window.host.clock().advance(std::chrono::seconds(30));
    EXPECT_EQ(s.f.requestsTo(path), static_cast<std::size_t>(opening));
    EXPECT_TRUE(visibleLabelText(s.root(), "wan-ip-address").startsWith("203.0.113."));
    tap(findByKey(s.root(), "wan-ip-ok"));
    QCoro::waitFor(std::move(action));
  }
}

// Wake PC.

TEST(WakeTest, PortRulesAndLabels) {
  // Valid ports are 7, 9 and 1024 to 65535, with spaces around them ignored. The refused ones
  // stand next to those limits (8, 1023, 65536) or are not plain digits, such as "+9".
  for (const char* good : {"7", "9", "1024", "65535", " 9 "}) EXPECT_TRUE(wakePortValid(good)) << good;
  for (const char* bad : {"8", "1023", "65536", "", "  ", "abc", "9a", "-9", "+9", "0009000000"}) EXPECT_FALSE(wakePortValid(bad)) << bad;
  EXPECT_EQ(wakeStatusLabel("not_sent"), "Host did not collect request");
  EXPECT_EQ(wakeStatusLabel("rate_limited"), "Too many recent attempts");
  // A status with no label of its own reads as still waiting.
  EXPECT_EQ(wakeStatusLabel("later"), "Waiting for result");
  // The 7 in the list is not an object and is skipped, so one line comes back.
  EXPECT_EQ(wakeAdapterLines(base::Json::parse(R"([{"address":"10.0.0.2","prefix":24,"mac":"AA"},7])")),
            std::vector<std::string>{"10.0.0.2/24 · AA"});
}

// Tests the wake state against scripted replies, mostly without the dialog. The address of the
// wake routes is built from the record, so the record must be picked first.
struct WakeFixture : Signed {
  WakeFixture() {
    record = computer("offline");
    base = "/api/devices/" + record.value("id", std::string()) + "/wake";
    state = std::make_shared<TarnwickWakeState>(f.page->api(), record);
  }
  void serveOptions(const std::string& json, std::chrono::milliseconds delay = {}) {
    // A later call replaces the reply of an earlier one, which is how a test changes what the next
    // refresh sees. The delay holds a reply back so that another request can overtake it.
    f.service.fixture().on("GET", base + "/options", [json, delay](const RecordedRequest&) {
      return Reply::json(200, json).withDelay(delay);
    });
  }
  void refresh() { QCoro::waitFor(state->refresh()); }
  // Gives the body of the latest attempt, or a null value if none was posted.
  base::Json lastAttempt() {
    auto posted = f.service.fixture().requestsTo(base + "/attempts");
    return posted.empty() ? base::Json() : base::Json::parse(posted.back().body);
  }
  base::Json record;
  std::string base;
  std::shared_ptr<TarnwickWakeState> state;
};

TEST(WakeTest, RefreshFillsThePortUntilTheTechnicianTypes) {
  WakeFixture w;
  ASSERT_TRUE(w.signedIn);
  w.serveOptions(R"({"remote":{"port":4000}})");
  w.refresh();
  EXPECT_EQ(w.state->portText, "4000");
  w.serveOptions(R"({"remote":{}})");
  // The reply names no port, so the field falls back to 9 and does not keep the 4000 of the
  // refresh before.
  w.refresh();
  EXPECT_EQ(w.state->portText, "9");
  // Typing ends the filling-in from the service, even though "40" is not a valid port: the next
  // refresh offers 4000 and the field keeps "40".
  w.state->portTyped("40");
  EXPECT_FALSE(w.state->canAttempt("router"));  // not a valid port
  w.serveOptions(R"({"remote":{"port":4000}})");
  w.refresh();
  EXPECT_EQ(w.state->portText, "40");
  w.state->portTyped("7000");
  EXPECT_TRUE(w.state->canAttempt("router"));
  QCoro::waitFor(w.state->attempt("router"));
  // The typed text is sent as a number.
  EXPECT_EQ(w.lastAttempt(), base::Json::parse(R"({"method":"router","port":7000})"));
}

TEST(WakeTest, ASentRequestKeepsItsButtonDisabledWhateverTheCooldown) {
  WakeFixture w;
  ASSERT_TRUE(w.signedIn);
  // The two methods are blocked for different reasons: the router's cooldown is 0 but its request
  // is sent, while the helper has no request but 5000 ms of cooldown left.
  w.serveOptions(R"({"sameLan":{"ready":true},"remote":{"port":9},
                     "requests":{"router":{"status":"sent","message":"Sent"}},"cooldownMs":{"router":0,"helper":5000}})");
  // Built before the refresh, so the widgets have to follow a change of the state and not just its
  // first value.
  TarnwickWake view(w.shell(), w.state);
  view.resize(800, 500);
  view.show();
  w.refresh();
  // These pointers are used again after the second refresh, so the view must update its buttons in
  // place. Replacing them would leave the pointers dangling.
  auto* router = qobject_cast<QPushButton*>(findByKey(&view, "wake-attempt-router"));
  auto* helper = qobject_cast<QPushButton*>(findByKey(&view, "wake-attempt-helper"));
  EXPECT_EQ(router->text(), "Waiting for PC…");
  EXPECT_FALSE(router->isEnabled());
  EXPECT_EQ(visibleLabelText(&view, "wake-status-router"), "Sent");
  EXPECT_FALSE(helper->isEnabled());  // cooling down
  EXPECT_EQ(helper->text(), "Attempt Wake");

  // Nothing is pending or cooling down in this reply; the computer being online is enough to
  // disable both buttons.
  w.serveOptions(R"({"online":true,"sameLan":{"ready":true},"remote":{"port":9}})");
  w.refresh();
  EXPECT_FALSE(router->isEnabled());
  EXPECT_FALSE(helper->isEnabled());
  EXPECT_EQ(visibleLabelText(&view, "wake-online").toStdString(), wake_text::kOnline);
}

TEST(WakeTest, ARefreshStartedBeforeAnAttemptIsDropped) {
  WakeFixture w;
  ASSERT_TRUE(w.signedIn);
  w.serveOptions(R"({"sameLan":{"ready":true},"remote":{"port":9}})");
  w.refresh();
  // This is the outdated answer: same-network wake not ready and no requests. Held back for 1.5
  // seconds, it arrives after the attempt's own reply.
  w.serveOptions(R"({"sameLan":{"ready":false},"remote":{"port":9},"requests":{}})", std::chrono::milliseconds(1500));
  w.f.service.fixture().reply("POST", w.base + "/attempts",
                              Reply::json(200, R"({"sameLan":{"ready":true},"requests":{"helper":{"status":"queued"}}})"));
  auto late = w.state->refresh();
  // The count includes the first refresh, so 2 means that the slow request has reached the
  // service. The attempt may start after that; earlier, the order under test would not be certain.
  ASSERT_TRUE(waitUntil([&] { return w.f.requestsTo(w.base + "/options") == 2; }));
  QCoro::waitFor(w.state->attempt("helper"));
  // The late reply has to arrive before the checks, or the test would pass just because nothing
  // had come to overwrite the state.
  QCoro::waitFor(std::move(late));
  EXPECT_EQ(w.state->request("helper").value("status", ""), "queued");
  EXPECT_TRUE(w.state->active("helper"));
  // A helper attempt sends no port, unlike a router attempt.
  EXPECT_EQ(w.lastAttempt(), base::Json::parse(R"({"method":"helper"})"));
}

TEST(WakeTest, FailuresShowTheServiceMessage) {
  WakeFixture w;
  ASSERT_TRUE(w.signedIn);
  w.serveOptions(R"({"sameLan":{"ready":true},"remote":{"port":9}})");
  w.refresh();
  w.f.service.fixture().reply("POST", w.base + "/attempts", Reply::json(409, R"({"error":"Slow down."})"));
  QCoro::waitFor(w.state->attempt("helper"));
  ASSERT_TRUE(w.state->attemptError);
  // The text begins with the fixed sentence and must be longer than it, so something about the
  // cause follows. The exact wording is left open.
  EXPECT_TRUE(w.state->attemptError->starts_with(wake_text::kNotSent)) << *w.state->attemptError;
  EXPECT_GT(w.state->attemptError->size(), wake_text::kNotSent.size());
  EXPECT_TRUE(w.state->options.has_value());  // kept
  w.f.service.fixture().reply("GET", w.base + "/options", Reply::json(403, R"({"error":"No access."})"));
  w.refresh();
  // A failed load drops the options, whereas a failed attempt keeps them. With no options neither
  // the port nor the readiness is known, so no attempt is possible.
  EXPECT_FALSE(w.state->options.has_value());
  ASSERT_TRUE(w.state->loadError);
  EXPECT_FALSE(w.state->loadError->empty());
  EXPECT_FALSE(w.state->canAttempt("router"));
}

TEST(WakeTest, HandPickedHelpersAndTheChooser) {
  WakeFixture w;
  ASSERT_TRUE(w.signedIn);
  base::Json manual = base::Json::array();
  // Helper 3 is not eligible, which leaves 101 that can be ticked, one more than the limit of 100.
  // Odd numbers belong to the group "Lab" and even ones to "Warehouse", for the search below.
  for (int i = 0; i < 102; ++i)
    manual.push_back({{"id", "h" + std::to_string(i)}, {"name", "Helper " + std::to_string(i)}, {"version", "2.4.1"},
                      {"eligible", i != 3}, {"groups", base::Json::array({{{"name", i % 2 ? "Lab" : "Warehouse"}}})}});
  base::Json options = {{"sameLan", {{"ready", false}, {"manualAllowed", true}, {"manualHelpers", manual}}}, {"remote", {{"port", 9}}}};
  w.serveOptions(options.dump());
  TarnwickWake view(w.shell(), w.state);
  // The chooser's boxes are looked up under the root, so the view is placed there first.
  view.setParent(w.root());
  view.resize(800, 500);
  view.show();
  w.refresh();
  auto chosen = view.chooseHelpers();
  ASSERT_TRUE(waitUntil([&] { return findByKey(w.root(), "wake-helper-h0") != nullptr; }));
  // Looks the box up at each call, because a tick can redraw the list and leave an older pointer
  // invalid.
  auto box = [&](int i) { return qobject_cast<QCheckBox*>(findByKey(w.root(), ("wake-helper-h" + std::to_string(i)).c_str())); };
  EXPECT_FALSE(box(3)->isEnabled());
  for (int i = 0; i < 102; ++i)
    if (i != 3) {
      box(i)->setChecked(true);
      settleEvents();
    }
  auto* save = qobject_cast<QPushButton*>(findByKey(w.root(), "wake-helper-save"));
  // Boxes 0 to 100 without number 3 make exactly 100, so box 100 is the last to fit.
  EXPECT_EQ(save->text(), "Use selected PCs (100)");
  EXPECT_TRUE(box(100)->isChecked());
  EXPECT_FALSE(box(101)->isChecked());  // the 101st does not fit
  // The search ignores case and looks at group names: "lab" is in none of the helpers' own names,
  // such as "Helper 1".
  qobject_cast<QLineEdit*>(findByKey(w.root(), "wake-helper-search"))->setText("lab");
  settleEvents();
  EXPECT_EQ(findByKey(w.root(), "wake-helper-h2"), nullptr);  // Warehouse
  EXPECT_NE(findByKey(w.root(), "wake-helper-h1"), nullptr);
  tap(save);
  QCoro::waitFor(std::move(chosen));
  ASSERT_TRUE(w.state->helperIds);
  // Filtering hides boxes but does not untick them. The even helpers were out of sight when the
  // choice was saved, and h0, one of them, is still first.
  EXPECT_EQ(w.state->helperIds->size(), 100u);
  EXPECT_EQ(w.state->helperIds->front(), "h0");
  // Same-network wake is not ready in the reply, so it is the hand-picked list that makes this
  // attempt possible.
  EXPECT_TRUE(w.state->canAttempt("helper"));

  // A chosen helper that stops being eligible spoils the choice.
  options["sameLan"]["manualHelpers"][0]["eligible"] = false;
  w.serveOptions(options.dump());
  w.refresh();
  // One helper out of the 100 is enough; the remaining 99 are not used by themselves.
  EXPECT_FALSE(w.state->canAttempt("helper"));
  EXPECT_EQ(visibleLabelText(&view, "wake-not-available").toStdString(), wake_text::kNotAvailable);

  // "Use automatic matches" goes back to the service's matches: no ids are sent.
  options["sameLan"]["ready"] = true;
  // Helper 0 stays ineligible in this reply. The attempt below works because the choice is
  // cleared, not because the helper came back.
  w.serveOptions(options.dump());
  w.refresh();
  auto automatic = view.chooseHelpers();
  ASSERT_TRUE(waitUntil([&] { return findByKey(w.root(), "wake-helper-automatic") != nullptr; }));
  tap(findByKey(w.root(), "wake-helper-automatic"));
  QCoro::waitFor(std::move(automatic));
  // An empty optional means automatic matching, and the attempt then leaves the ids out of its
  // body.
  EXPECT_FALSE(w.state->helperIds);
  w.f.service.fixture().reply("POST", w.base + "/attempts", Reply::json(200, "{}"));
  QCoro::waitFor(w.state->attempt("helper"));
  EXPECT_EQ(w.lastAttempt(), base::Json::parse(R"({"method":"helper"})"));
}

TEST(WakeTest, TheConsoleDialogFollowsTheDemoServiceAndStopsWhenClosed) {
  Signed s;
  ASSERT_TRUE(s.signedIn);
  const base::Json record = s.computer("offline");
  ASSERT_TRUE(record.is_object());
  const std::string options = "/api/devices/" + record["id"].get<std::string>() + "/wake/options";
  auto action = s.f.page->deviceAction("wake", record);
  // Waits for the first options request as well as the button, so the later counts start from a
  // known 1.
  ASSERT_TRUE(waitUntil([&] { return findByKey(s.root(), "wake-attempt-router") != nullptr && s.f.requestsTo(options) == 1; }));
  auto* router = qobject_cast<QPushButton*>(findByKey(s.root(), "wake-attempt-router"));
  ASSERT_TRUE(waitUntil([&] { return router->isEnabled(); }));
  tap(router);
  ASSERT_TRUE(waitUntil([&] { return router->text() == "Waiting for PC…"; }));
  // One polling period on the window's clock, which leads to exactly one more request.
  s.f.window.host.clock().advance(std::chrono::seconds(3));
  ASSERT_TRUE(waitUntil([&] { return s.f.requestsTo(options) == 2; }));
  ASSERT_TRUE(waitUntil([&] { return visibleLabelText(s.root(), "wake-status-router").startsWith("Wake packets"); }));
  tap(findByKey(s.root(), "wake-close"));
  QCoro::waitFor(std::move(action));
  // Three more polling periods after closing. Events are processed as well, so a request from a
  // timer left running would get its chance before the count.
  s.f.window.host.clock().advance(std::chrono::seconds(9));
  QCoreApplication::processEvents();
  EXPECT_EQ(s.f.requestsTo(options), 2u);
}

TEST(WakeTest, TheConsoleDialogShowsEveryLineOfItsCards) {
  Signed s;
  ASSERT_TRUE(s.signedIn);
  const base::Json record = s.computer("offline");
  ASSERT_TRUE(record.is_object());
  // The check below measures which text is in sight, so the root needs a real size and must be
  // shown.
  s.root()->resize(1100, 760);
  s.root()->show();
  auto action = s.f.page->deviceAction("wake", record);
  ASSERT_TRUE(waitUntil([&] { return findByKey(s.root(), "wake-attempt-router") != nullptr; }));
  // The same-network card ends with its note on port forwarding: all of it shows, also after
  // the options' refresh has filled the cards again.
  for (int refresh = 0; refresh < 2; ++refresh) {
    EXPECT_TRUE(waitUntil([&] {
      // The test for an empty list is needed because all_of is true for no elements, which would
      // let a missing note pass.
      const auto notes = testing::labelsHolding(s.root(), "forwarding is needed.");
      return !notes.empty() && std::all_of(notes.begin(), notes.end(), testing::wholeTextInSight);
    })) << "refresh " << refresh << " " << [&] {
      // Evaluated by the test macro just when the check fails, to say where each label was cut
      // off.
      std::string out;
      for (auto* l : testing::labelsHolding(s.root(), "forwarding is needed.")) out += testing::describeSight(l) + "\n";
      return out;
    }();
    // Moves to the next options refresh, so the second round looks at cards that may have been
    // filled again.
    s.f.window.host.clock().advance(std::chrono::seconds(3));
  }
  tap(findByKey(s.root(), "wake-close"));
  QCoro::waitFor(std::move(action));
}

// Dynamic DNS.

TEST(DdnsTest, HostnameRules) {
  const std::string domain = "ddns.tarnwick.example";
  // A label may have 1 to 63 characters, and the full name is accepted when it ends in the given
  // domain.
  for (const std::string& good : {std::string("a"), std::string("office-1"), std::string("0abc"), std::string(63, 'x'),
                                  std::string("office.ddns.tarnwick.example")})
    EXPECT_TRUE(ddnsHostnameValid(good, domain)) << good;
  // 64 characters are one too many. "Office" fails because the rule takes lower case; the panel
  // lowers the text before it applies the rule.
  for (const std::string& bad : {std::string(), std::string(64, 'x'), std::string("-office"), std::string("office-"),
                                std::string("off_ice"), std::string("office.other.example"), std::string("a.b"),
                                std::string(".ddns.tarnwick.example"), std::string("Office")})
    EXPECT_FALSE(ddnsHostnameValid(bad, domain)) << bad;
}

// Stands in for the service's module calls: it records each operation with its body and answers
// from replies. An operation without an entry gets an empty object, which the panel takes as
// success for "confirm" and "disable".
struct DdnsCalls {
  std::vector<std::pair<std::string, base::Json>> calls;
  std::map<std::string, TarnwickResult<base::Json>> replies;
  TarnwickDdns::ModuleCall fn() {
    // The call keeps a pointer to this object, so it is declared before the panel that uses it.
    return [this](std::string op, base::Json body) { return answer(std::move(op), std::move(body)); };
  }
  QCoro::Task<TarnwickResult<base::Json>> answer(std::string op, base::Json body) {
    calls.emplace_back(op, body);
    auto it = replies.find(op);
    co_return it == replies.end() ? TarnwickResult<base::Json>(base::Json::object()) : it->second;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }
};

TEST(DdnsTest, SaveValidatesSendsAndConfirms) {
  std::vector<std::string> asked;
  // Read by reference in the confirmation below, so the test can switch from accepting to
  // declining.
  bool answer = true;
  TarnwickDdns::Confirm confirm = [&](std::string title, std::string message, std::string) -> QCoro::Task<bool> {
    asked.push_back(title + " | " + message);
    co_return answer;
  };
  const base::Json off = {{"enabled", false}, {"available", true}, {"compatible", true}, {"revision", 1}};
  {
    DdnsCalls calls;
    TarnwickDdns panel(off, calls.fn(), {}, confirm, lightThemeData());
    EXPECT_FALSE(findByKey(&panel, "ddns-save")->isVisibleTo(&panel));  // off and never on: no button
    panel.setSwitch(true);
    for (const char* bad : {"off_ice", "-office", "office.example.com"}) {
      qobject_cast<QLineEdit*>(findByKey(&panel, "ddns-hostname"))->setText(bad);
      QCoro::waitFor(panel.save());
      EXPECT_EQ(panel.message(), "Enter a valid Vexmoor hostname.") << bad;
    }
    // None of the three names led to a call: validation happens before anything is sent.
    EXPECT_TRUE(calls.calls.empty());
    // The name exists, so the panel must ask before it goes on. The null address is put into the
    // question as "not set".
    calls.replies["check"] = base::Json{{"authorized", true}, {"exists", true}, {"hostname", "office.ddns.tarnwick.example"},
                                        {"ip", nullptr}, {"confirmationId", "c-1"}};
    // Spaces and capitals are removed before the name is checked and sent, so "office" goes out.
    qobject_cast<QLineEdit*>(findByKey(&panel, "ddns-hostname"))->setText("  OFFICE  ");
    QCoro::waitFor(panel.save());
    EXPECT_EQ(calls.names(), (std::vector<std::string>{"check", "confirm"}));
    EXPECT_EQ(calls.calls[0].second, base::Json::parse(R"({"hostname":"office"})"));
    // The second call carries just the id from the check, not the name again.
    EXPECT_EQ(calls.calls[1].second, base::Json::parse(R"({"confirmationId":"c-1"})"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Overwrite hostname? | Hostname office.ddns.tarnwick.example already exists and is assigned to IP not set. "
                        "Overwrite?");
    EXPECT_EQ(panel.message(), "Saved. The Host will keep this hostname updated.");
    EXPECT_TRUE(panel.wasEnabled());

    // Declining stops without a message; a name the account may not use stops before asking.
    answer = false;
    // Clears the two earlier calls, so the list shows what the declined save did: a check and no
    // "confirm".
    calls.calls.clear();
    QCoro::waitFor(panel.save());
    EXPECT_EQ(calls.names(), std::vector<std::string>{"check"});
    EXPECT_FALSE(panel.message());
    calls.replies["check"] = base::Json{{"authorized", false}};
    QCoro::waitFor(panel.save());
    EXPECT_EQ(panel.message(), "This hostname is not available to your Vexmoor account.");
    // One question was accepted and one declined. The unauthorised name added none.
    EXPECT_EQ(asked.size(), 2u);
    // The error's own text is not shown; the panel puts its fixed sentence in its place.
    calls.replies["check"] = std::unexpected(TarnwickError::plain("DDNS setup timed out"));
    QCoro::waitFor(panel.save());
    EXPECT_EQ(panel.message(), "Vexmoor setup could not finish. Check sign-in and try again.");
  }
  {
    DdnsCalls calls;
    TarnwickDdns panel({{"enabled", true}, {"hostname", "office"}}, calls.fn(), {}, confirm, lightThemeData());
    panel.setSwitch(false);
    // The button appears for a panel that is off but was on when opened, since there is something
    // to switch off.
    EXPECT_TRUE(findByKey(&panel, "ddns-save")->isVisibleTo(&panel));
    QCoro::waitFor(panel.save());
    // Turning it off needs no check of the name and no question.
    EXPECT_EQ(calls.names(), std::vector<std::string>{"disable"});
    EXPECT_EQ(panel.message(), "Dynamic updates disabled. Credential revocation completes when the Host checks in.");
    // After the save the panel counts as not enabled, so there is nothing left to save and the
    // button goes away.
    EXPECT_FALSE(findByKey(&panel, "ddns-save")->isVisibleTo(&panel));
  }
  {
    // Without a module call, or for an old Host, the button stays disabled.
    TarnwickDdns noCall({{"enabled", true}}, {}, {}, confirm, lightThemeData());
    EXPECT_FALSE(findByKey(&noCall, "ddns-save")->isEnabled());
    DdnsCalls calls;
    TarnwickDdns old({{"enabled", true}, {"compatible", false}}, calls.fn(), {}, confirm, lightThemeData());
    EXPECT_FALSE(findByKey(&old, "ddns-save")->isEnabled());
    EXPECT_EQ(visibleLabelText(&old, "ddns-incompatible"), "Update Host to version 0.3.17 or later to use Vexmoor.");
  }
}

TEST(DdnsTest, TheModulesDialogSignsInOnceAndSavesAtTheDemoService) {
  Signed s;
  ASSERT_TRUE(s.signedIn);
  const base::Json record = s.f.page->devices().at(1);
  auto action = s.f.page->deviceAction("modules", record);
  ASSERT_TRUE(waitUntil([&] { return findByKey(s.root(), "module-ddns-vexmoor") != nullptr; }));
  tap(findByKey(s.root(), "module-ddns-vexmoor"));
  ASSERT_TRUE(waitUntil([&] { return findByKey(s.root(), "ddns-switch") != nullptr; }));
  qobject_cast<QCheckBox*>(findByKey(s.root(), "ddns-switch"))->setChecked(true);
  settleEvents();
  // The name field is shown once the switch is on, so the test waits for it to be visible before
  // typing.
  ASSERT_TRUE(waitUntil([&] { return findByKey(s.root(), "ddns-hostname") && findByKey(s.root(), "ddns-hostname")->isVisibleTo(s.root()); }));
  qobject_cast<QLineEdit*>(findByKey(s.root(), "ddns-hostname"))->setText("frontdesk");
  tap(findByKey(s.root(), "ddns-save"));
  // Check, sign-in page, then more checks 3 seconds apart on the window's clock.
  ASSERT_TRUE(waitUntil([&] {
    // Advancing inside the condition moves the clock on each look, so the test need not know how
    // many checks the sign-in takes.
    s.f.window.host.clock().advance(std::chrono::seconds(3));
    return findByKey(s.root(), "ddns-confirm-yes") != nullptr;
  }));
  // However many checks were made, the sign-in page was opened once.
  EXPECT_EQ(s.opened.size(), 1u);
  tap(findByKey(s.root(), "ddns-confirm-yes"));
  ASSERT_TRUE(waitUntil([&] { return visibleLabelText(s.root(), "ddns-message") == "Saved. The Host will keep this hostname updated."; }));
  const std::string base = "/api/devices/" + record["id"].get<std::string>() + "/modules/ddns/";
  // Repeated checks must not start a new authorisation each time, and one accepted question gives
  // one "confirm".
  EXPECT_EQ(s.f.requestsTo(base + "authorize"), 1u);
  EXPECT_EQ(s.f.requestsTo(base + "confirm"), 1u);
  tap(findByKey(s.root(), "modules-close"));
  QCoro::waitFor(std::move(action));
}

}  // namespace
}  // namespace tarnwick::app::host_tools_test
