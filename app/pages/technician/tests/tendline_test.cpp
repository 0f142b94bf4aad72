/*
 * Drives the Tendline dialog from typing a number to opening the connection link, against the demo
 * service or scripted answers. Connect posts the number, and the dialog then polls the request
 * until it is ready, asks for the connection and gives its link to the opener. Poll and time limit
 * run on the window's test clock, so the tests advance it by hand, while HTTP answers arrive in
 * real time and need waitUntil. A request that ends without a launch is cancelled at the service.
 */
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/ffi.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_tendline.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using webservice::Reply;

// A full number has eight digits, with at most one hyphen and only after the fourth. The accepted
// rule is looser and guards typing: it refuses a letter or a ninth digit, but lets unfinished or
// oddly split numbers stand in the field.
TEST(TendlineTest, NumberRules) {
  struct Case {
    const char* number;
    bool valid;
  } cases[] = {{"1234-5678", true}, {"12345678", true}, {"123-45678", false}, {"1234567", false},
               {"1234--5678", false}, {"12345-678", false}, {"123456789", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(tendlineNumberValid(c.number), c.valid) << c.number;
  EXPECT_TRUE(tendlineNumberAccepted("1234-5678"));
  EXPECT_FALSE(tendlineNumberAccepted("1234a"));
  EXPECT_FALSE(tendlineNumberAccepted("1234-56789"));
}

// Signs in through an API object of its own and shows the dialog on the window's root. Tests check
// signedIn first, as a constructor cannot use ASSERT.
struct TendlineFixture {
  TendlineFixture() {
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    f.window.host.rootWidget()->resize(900, 700);
    base::Json body{{"email", "admin@demo.test"}, {"password", "right-password"}, {"remembered", false}};
    signedIn = QCoro::waitFor(api->request("/api/login", body)).has_value();
  }
  void show() {
    // The opener keeps a pointer to this fixture, so the fixture has to outlive the dialog. It
    // records each link and reads openAnswer only when it is called.
    closed = showTarnwickTendline(*f.window.instance->shell(), api, [this](const std::string& link) {
      opened.push_back(link);
      return openAnswer;
    });
  }
  QWidget* key(const char* name) { return findByKey(f.window.host.rootWidget(), name); }
  QLineEdit* number() { return qobject_cast<QLineEdit*>(key("tendline-number")); }
  QPushButton* connect() { return qobject_cast<QPushButton*>(key("tendline-connect")); }
  QString label(const char* name) {
    auto* l = qobject_cast<QLabel*>(key(name));
    // A missing or hidden label gives empty text, so tests can use isEmpty() for "not shown".
    // Visibility is asked relative to the parent because some tests never show the window itself.
    return l && l->isVisibleTo(l->parentWidget()) ? l->text() : QString();
  }
  // Counts requests about one already created request, such as polls, /connect and /cancel. An
  // empty suffix matches every path of that kind; the first POST to /api/tendline/request is not
  // among them.
  std::size_t requestsEnding(const std::string& suffix) {
    std::size_t n = 0;
    for (const auto& r : f.service.fixture().requests())
      if (r.path.starts_with("/api/tendline/requests/") && r.path.ends_with(suffix)) ++n;
    return n;
  }
  // Types a number and presses Connect; true once the request is held and its poll armed.
  bool start(const QString& text = "1234-5678") {
    number()->setText(text);
    tap(connect());
    return waitUntil([&] { return label("tendline-status") == QString::fromUtf8(tendline_text::kWaiting.data()); });
  }

  ConsoleFixture f;
  // Declared after f, since its initializer calls f.makeApi() and members are initialized in the
  // order of declaration.
  std::shared_ptr<TarnwickApi> api = f.makeApi();
  bool signedIn = false;
  Future<bool> closed;
  std::vector<std::string> opened;
  bool openAnswer = true;
};

TEST(TendlineTest, ARequestIsPolledUntilReadyAndThenOpened) {
  TendlineFixture t;
  ASSERT_TRUE(t.signedIn);
  engine::testing::showWindow(t.f.window.host.rootWidget());
  t.show();
  ASSERT_TRUE(t.number());
  // The number field has the keyboard focus as the dialog opens: the technician types at once.
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == t.number(); }));
  for (const char* bad : {"123-45678", "1234567"}) {
    t.number()->clear();
    // Both texts get into the field as typed, yet are not valid numbers, so Connect has to stay
    // disabled.
    engine::testing::typeText(QApplication::focusWidget(), bad);
    EXPECT_EQ(t.number()->text(), bad);
    EXPECT_FALSE(t.connect()->isEnabled()) << bad;
  }
  ASSERT_TRUE(t.start("1234-5678"));
  auto sent = t.f.service.fixture().requestsTo("/api/tendline/request");
  ASSERT_EQ(sent.size(), 1u);
  // The hyphen is only for reading: "1234-5678" is sent as "12345678".
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"code", "12345678"}}));
  EXPECT_FALSE(t.number()->isEnabled());

  // Each answer arms the next poll; the window's other timers (its incoming-connection poll
  // among them) come and go meanwhile, so the clock moves a poll's period at a time until the
  // answer shows, far inside the request's time limit.
  auto poll = [&](const std::function<bool()>& shown) {
    return waitUntil([&] {
      t.f.window.host.clock().advance(kTendlinePoll);
      return shown();
    });
  };
  ASSERT_TRUE(poll([&] { return t.requestsEnding("") >= 1; }));  // "waiting"
  ASSERT_TRUE(poll([&] { return t.label("tendline-status") == QString::fromUtf8(tendline_text::kApproved.data()); }));
  ASSERT_TRUE(poll([&] { return t.closed.isDone(); }));  // ready: launched
  ASSERT_EQ(t.opened.size(), 1u);
  // Only the start of the link is compared; what follows key= is left open.
  EXPECT_TRUE(t.opened[0].starts_with("tarnwicktechnician://518000777/r@127.0.0.1:21216?key="));
  EXPECT_TRUE(t.api->tendlineConnection("518000777"));
  EXPECT_EQ(t.requestsEnding("/cancel"), 0u);  // a launched request is not cancelled
}

TEST(TendlineTest, ARefusedNumberGivesTheKeysBackToTheNumber) {
  TendlineFixture t;
  ASSERT_TRUE(t.signedIn);
  // The number is refused with a 404 whose error text the dialog shows. The other unmatched
  // requests get an empty object.
  t.f.service.fixture().onUnmatched([](const webservice::RecordedRequest& r) {
    if (r.path == "/api/tendline/request") return Reply::json(404, R"({"error":"No such Tendline number"})");
    return Reply::json(200, "{}");
  });
  engine::testing::showWindow(t.f.window.host.rootWidget());
  t.show();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == t.number(); }));
  engine::testing::typeText(QApplication::focusWidget(), "1234-5670");
  tap(t.connect());
  ASSERT_TRUE(waitUntil([&] { return !t.label("tendline-error").isEmpty(); }));
  // The technician corrects the last digit straight away, without a click.
  engine::testing::pressKey(QApplication::focusWidget(), Qt::Key_Backspace);
  // Keys go to whichever widget has the focus, so this works only if the field got it back after
  // being disabled for the request. Backspace takes the 0 and 9 replaces it.
  engine::testing::typeText(QApplication::focusWidget(), "9");
  EXPECT_EQ(t.number()->text(), "1234-5679");
}

TEST(TendlineTest, ClosingOrTheTimeLimitCancelsTheRequest) {
  TendlineFixture t;
  ASSERT_TRUE(t.signedIn);
  t.show();
  ASSERT_TRUE(t.start());
  tap(t.key("tendline-close"));
  // Closing while the request waits has to cancel it at the service, and the dialog's future
  // completes as well.
  ASSERT_TRUE(waitUntil([&] { return t.requestsEnding("/cancel") == 1; }));
  EXPECT_TRUE(t.closed.isDone());
  t.f.window.host.clock().flush();  // the closed dialog's view goes
  ASSERT_EQ(t.number(), nullptr);

  // Requests that never become ready end after 15 minutes.
  t.f.service.fixture().onUnmatched([](const webservice::RecordedRequest& r) {
    if (r.path == "/api/tendline/request") return Reply::json(200, R"({"requestId":"0b0b0b0b-1111-4222-8333-444444444444"})");
    if (r.method == "GET") return Reply::json(200, R"({"ready":false,"state":"waiting"})");
    return Reply::json(200, "{}");
  });
  // A second dialog on the same fixture: show() replaces the closed future with the new dialog's.
  t.show();
  ASSERT_TRUE(t.start("87654321"));
  // One jump to the limit. The scripted polls answer "waiting" for as long as they are asked, so
  // only the limit can end this request.
  t.f.window.host.clock().advance(kTendlineRequestLimit);
  ASSERT_TRUE(waitUntil([&] { return t.label("tendline-error") == QString::fromUtf8(tendline_text::kRequestEnded.data()); }));
  // The count runs over the whole test: one cancel from the closed dialog and one from the time
  // limit.
  ASSERT_TRUE(waitUntil([&] { return t.requestsEnding("/cancel") == 2; }));
  EXPECT_TRUE(t.connect()->isEnabled());  // the technician may try again
  EXPECT_TRUE(t.label("tendline-status").isEmpty());
}

TEST(TendlineTest, AnAuthorizationWithAnUpperCaseConnectionIdIsRefused) {
  TendlineFixture t;
  ASSERT_TRUE(t.signedIn);
  const std::string id = "0b0b0b0b-1111-4222-8333-444444444444";
  t.f.service.fixture().onUnmatched([&](const webservice::RecordedRequest& r) {
    if (r.path == "/api/tendline/request") return Reply::json(200, R"({"requestId":")" + id + R"("})");
    if (r.method == "GET") return Reply::json(200, R"({"ready":true,"state":"approved"})");
    if (r.path.ends_with("/connect")) {
      const std::string link = "tarnwicktechnician://518000777/r@127.0.0.1:21216?key=" +
                               std::string(43, 'A') + "%3D~twrr_" + std::string(43, 'b') + "&password=twct_" + std::string(43, 'c');
      // The reply has a target and link shaped like those of a launch that works, but its
      // connection id is in upper case.
      return Reply::json(200, nlohmann::json{{"target", "518000777"}, {"connectionId", "0B0B0B0B-1111-4222-8333-444444444444"},
                                             {"launchUrl", link}}
                                  .dump());
    }
    return Reply::json(200, "{}");
  });
  t.show();
  ASSERT_TRUE(t.start());
  t.f.window.host.clock().advance(2s);
  ASSERT_TRUE(waitUntil([&] { return !t.label("tendline-error").isEmpty(); }));
  EXPECT_EQ(t.label("tendline-error").toStdString(), tarnwick_text::kTendlineAuthorizationInvalid);
  ASSERT_TRUE(waitUntil([&] { return t.requestsEnding("/cancel") == 1; }));
  EXPECT_TRUE(t.opened.empty());
  // The dialog stays open after the refusal, so the technician can read the error; nothing was
  // launched and the request was cancelled.
  EXPECT_FALSE(t.closed.isDone());
}

TEST(TendlineTest, TheLateAnswerOfARequestThatEndedMeanwhileOpensNothing) {
  // Atomic because the service's handler writes them while the test reads them. Both are declared
  // before the fixture, so they outlive the service that holds references to them.
  std::atomic<int> polls{0};
  std::atomic<bool> answered{false};
  TendlineFixture t;
  ASSERT_TRUE(t.signedIn);
  // The first poll's answer, "ready", is held until the request has ended at its time limit.
  struct Gate {
    std::promise<void> opened;
    // A shared future can be copied into the handler, so the handler needs no reference to the
    // gate, and every held request could wait on its own copy.
    std::shared_future<void> passage = opened.get_future().share();
    bool open = false;
    void release() {
      // Setting a promise twice throws. The flag lets the test release the gate and the destructor
      // call release() again without harm.
      if (!std::exchange(open, true)) opened.set_value();
    }
    ~Gate() { release(); }  // before the service stops: it waits for the held request
  } gate;
  t.f.service.fixture().onUnmatched([&polls, &answered, passage = gate.passage](const webservice::RecordedRequest& r) {
    if (r.path == "/api/tendline/request") return Reply::json(200, R"({"requestId":"0b0b0b0b-1111-4222-8333-444444444444"})");
    if (r.method == "GET") {
      ++polls;
      passage.wait();
      // Set just before the reply is returned, so the test can tell that the held answer is on its
      // way.
      answered = true;
      return Reply::json(200, R"({"ready":true,"state":"approved"})");
    }
    return Reply::json(200, "{}");
  });
  t.show();
  ASSERT_TRUE(t.start());
  // Advances a poll's period at a time until the first poll reaches the handler. It is held there,
  // so no answer comes back to arm another.
  ASSERT_TRUE(waitUntil([&] {
    t.f.window.host.clock().advance(kTendlinePoll);
    return polls.load() == 1;
  }));
  // The limit passes while the "ready" answer is still held; the error and the cancel have to come
  // first, and only then is the gate opened.
  t.f.window.host.clock().advance(kTendlineRequestLimit);
  ASSERT_TRUE(waitUntil([&] { return t.label("tendline-error") == QString::fromUtf8(tendline_text::kRequestEnded.data()); }));
  ASSERT_TRUE(waitUntil([&] { return t.requestsEnding("/cancel") == 1; }));
  gate.release();
  ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
  // Taking the answer would ask for the connection at once; a second is far more than it takes.
  EXPECT_FALSE(waitUntil([&] { return t.requestsEnding("/connect") > 0 || !t.opened.empty(); }, 1s));
  // Still the one held poll: the late answer did not start the polling again.
  EXPECT_EQ(polls.load(), 1);
  EXPECT_FALSE(t.closed.isDone());
  EXPECT_EQ(t.label("tendline-error").toStdString(), tendline_text::kRequestEnded);
}

}  // namespace
}  // namespace tarnwick::app
