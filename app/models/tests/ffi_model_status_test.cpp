// The session's status events against the stand-in core: permissions with relative mouse
// mode, view-only by peer version, privacy mode, screenshots saved as real PNG files, links,
// and the audit-GUID query against a loopback account server on the virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/models/cursor_model.h"
#include "app/models/elevation_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/tests/session_fixture.h"
#include "base/http/http_client.h"
#include "outside/webservice/fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

struct Status : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  explicit Status(bool started = false) {
    ffi = openSession("peer-1");
    ConnectionTypeState::init(shell(), "peer-1");
    if (started) {
      // The listener is installed before the session starts, so the peer's description finds a
      // handler when it arrives.
      ffi->ffiModel().updateEventListener(ffi->sessionId(), "peer-1");
      ffi->start("peer-1");
      pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); });
    }
  }
  ~Status() {
    // The base window outlives this destructor's body, so the session finishes closing while its
    // window and shell still exist.
    if (ffi) QCoro::waitFor(ffi->close());
  }
  void run(const std::string& json) {
    QCoro::waitFor(model().dispatch(base::Json::parse(json), ffi->sessionId(), "peer-1"));
  }
  FfiModel& model() { return ffi->ffiModel(); }
  CorvexaImpl& core() { return *ffi->core(); }
  void localOption(const std::string& key, const std::string& value) {
    QCoro::waitFor(core().mainSetLocalOption(key, value));
  }
  int toasts(const std::string& text) {
    int n = 0;
    // Adds one for each toast label whose whole text matches.
    for (auto* label : host.rootWidget()->findChildren<QLabel*>("toast")) n += label->text().toStdString() == text;
    return n;
  }
  std::vector<std::string> tags() { return ffi->dialogManager().openTags(); }
};

// The toast appears only if relative mouse mode was on and the keyboard went from allowed to
// refused; the other two cases each lack one of these.
TEST(FfiModelStatusTest, LosingTheKeyboardLeavesRelativeMouseModeWithItsToast) {
  struct Case {
    bool relative;
    const char* before;
    int toasts;
  };
  for (const Case c : {Case{true, "true", 1}, Case{false, "true", 0}, Case{true, "false", 0}}) {
    Status s;
    // Sets the earlier keyboard permission, against which the model compares the next event.
    s.run(std::string(R"({"name":"permission","keyboard":")") + c.before + R"("})");
    s.ffi->inputModel().relativeMouseMode.set(c.relative);
    s.run(R"({"name":"permission","keyboard":"false","clipboard":"true"})");
    EXPECT_FALSE(s.model().keyboard());
    EXPECT_TRUE(s.model().permissions.at("clipboard"));
    // The event's own name must not be stored as if it were a permission.
    EXPECT_EQ(s.model().permissions.count("name"), 0u);
    EXPECT_FALSE(KeyboardEnabledState::find(s.shell(), "peer-1")->get());
    // Only a keyboard that was allowed before takes relative mouse mode away.
    EXPECT_EQ(s.ffi->inputModel().relativeMouseMode.get(), c.relative && c.toasts == 0);
    EXPECT_EQ(s.toasts(translate(s.shell(), "rel-mouse-permission-lost-tip")), c.toasts) << c.relative << c.before;
  }
}

// The same event is ignored for version 1.1.9 and obeyed for 1.2.0, and the remote cursor's shared
// state follows view-only in both directions.
TEST(FfiModelStatusTest, ViewOnlyNeedsAPeerOfOneTwoZero) {
  Status s;
  auto cursor = ShowRemoteCursorState::find(s.shell(), "peer-1");
  s.model().peerInfo->version = "1.1.9";
  s.run(R"({"name":"sync_peer_option","k":"view-only","v":true})");
  EXPECT_FALSE(s.model().viewOnly);
  EXPECT_FALSE(cursor->get());
  s.model().peerInfo->version = "1.2.0";
  s.run(R"({"name":"sync_peer_option","k":"view-only","v":true})");
  EXPECT_TRUE(s.model().viewOnly);
  EXPECT_TRUE(cursor->get());
  s.run(R"({"name":"sync_peer_option","k":"view-only","v":false})");  // the toggle is off
  EXPECT_FALSE(s.model().viewOnly);
  EXPECT_FALSE(cursor->get());
}

// The id may arrive as text or as a number; both are kept as text, so 13 becomes "13".
TEST(FfiModelStatusTest, TheLastCursorIdOfACachedSessionBecomesTheCursorModelsId) {
  Status s;
  s.model().updateLastCursorId(base::Json{{"id", "12"}});
  EXPECT_EQ(s.ffi->cursorModel().id(), "12");
  s.model().updateLastCursorId(base::Json{{"id", 13}});
  EXPECT_EQ(s.ffi->cursorModel().id(), "13");
  s.model().updateLastCursorId(base::Json::object());  // no id: kept
  EXPECT_EQ(s.ffi->cursorModel().id(), "13");
}

TEST(FfiModelStatusTest, PrivacyModeWithoutAnImplementationKeyIsTheMagnifier) {
  Status s;
  // The event below carries no value: the model has to read the option from the core, so the
  // option is toggled first and the event sent after.
  QCoro::waitFor(s.core().sessionToggleOption(s.ffi->sessionId(), "privacy-mode"));
  s.run(R"({"name":"update_privacy_mode"})");
  EXPECT_EQ(PrivacyModeState::find(s.shell(), "peer-1")->get(), "privacy_mode_impl_mag");
  QCoro::waitFor(s.core().sessionToggleOption(s.ffi->sessionId(), "privacy-mode"));
  s.run(R"({"name":"update_privacy_mode"})");
  EXPECT_EQ(PrivacyModeState::find(s.shell(), "peer-1")->get(), "");
}

// Four rounds share one session: a saved file, a dismissed save dialog, a folder that does not
// exist, and Cancel. The action sent to the core is "0:" with the path to save, or "2" when no
// file is to be written.
TEST(FfiModelStatusTest, AScreenshotIsSavedAsAPngCancelledOrRefused) {
  QTemporaryDir dir;
  Status s(true);
  const std::string sid = s.ffi->sessionId();
  const std::string dialogTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";
  auto take = [&] {
    QCoro::waitFor(s.core().sessionTakeScreenshot(sid, 0));
    // The screenshot dialog must be the only one open, so in the last round the error box of the
    // round before must have gone as well.
    return s.pumpUntil([&] { return s.tags() == std::vector<std::string>{dialogTag}; });
  };
  auto press = [&](const char* name) { s.host.rootWidget()->findChild<QPushButton*>(name)->click(); };
  std::string suggested;
  std::optional<std::string> chosen;
  // Answers the window's save-file call. It reads chosen by reference, so each round sets the next
  // answer beforehand; an empty value stands for a dismissed dialog.
  s.host.recorder().answers["saveFile"] = [&](const engine::EncodableValue& args) {
    const auto* map = args.getIf<engine::EncodableMap>();
    suggested = *map->at(engine::EncodableValue("suggestedName")).getIf<std::string>();
    return chosen ? engine::EncodableValue(*chosen) : engine::EncodableValue();
  };

  const std::string path = (dir.path() + "/shot.png").toStdString();
  chosen = path;
  ASSERT_TRUE(take());
  press("button-Save as");
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_handle_screenshot").empty(); }));
  EXPECT_EQ(s.callsOf("session_handle_screenshot").back()["action"], "0:" + path);
  EXPECT_TRUE(suggested.starts_with("screenshot_") && suggested.ends_with(".png")) << suggested;
  // The core writes the file in its own time, so the test waits for it to appear before reading
  // it.
  ASSERT_TRUE(s.pumpUntil([&] { return QFile::exists(QString::fromStdString(path)); }));
  s.env.pump();
  QImage saved(QString::fromStdString(path));
  // An image that fails to load has width 0, so this also shows that the file can be decoded.
  EXPECT_EQ(saved.width(), 1920);
  EXPECT_TRUE(s.tags().empty());

  // Forgets the calls of the last round, or the wait below would be met at once by the old
  // session_handle_screenshot.
  s.taken.clear();
  chosen.reset();
  ASSERT_TRUE(take());
  press("button-Save as");
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_handle_screenshot").empty(); }));
  EXPECT_EQ(s.callsOf("session_handle_screenshot").back()["action"], "2");

  // The missing folders make the write fail, and the failure comes back as an error box whose tag
  // starts with the session id.
  chosen = (dir.path() + "/no/such/folder/shot.png").toStdString();
  ASSERT_TRUE(take());
  press("button-Save as");
  ASSERT_TRUE(s.pumpUntil([&] {
    const auto t = s.tags();
    return !t.empty() && t.back().starts_with(sid + "-custom-nook-nocancel-hasclose-error-Take screenshot-");
  }));

  s.taken.clear();
  ASSERT_TRUE(take());
  press("button-Cancel");
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_handle_screenshot").empty(); }));
  EXPECT_EQ(s.callsOf("session_handle_screenshot").back()["action"], "2");
  EXPECT_TRUE(s.tags().empty());
}

// An ordinary link, even with blanks around it, brings the window to the front and must not close
// it; the word "close" in place of a link closes it.
TEST(FfiModelStatusTest, TheCloseLinkClosesThisWindowOtherLinksRaiseIt) {
  Status s;
  auto methods = [&] {
    std::vector<std::string> out;
    for (const auto& c : s.host.recorder().calls) out.push_back(c.method);
    return out;
  };
  s.run(R"({"name":"on_url_scheme_received","url":" https://example.invalid/page "})");
  // Moves the clock by nothing, giving work that is due at once a chance to run before the
  // window's calls are read.
  s.advance(std::chrono::milliseconds(0));
  auto called = methods();
  EXPECT_NE(std::find(called.begin(), called.end(), "focus"), called.end());
  EXPECT_EQ(std::find(called.begin(), called.end(), "close"), called.end());
  s.run(R"({"name":"on_url_scheme_received","url":"close"})");
  EXPECT_TRUE(s.logged("closing all instances"));
  // The log line is there as soon as the event is handled, but the close call may come later and
  // is waited for.
  ASSERT_TRUE(s.pumpUntil([&] {
    auto now = methods();
    return std::find(now.begin(), now.end(), "close") != now.end();
  }));
}

// A Windows peer can be elevated until its description says sasEnabled. A running portable service
// hides the request menu, and the second description also clears the running flag.
TEST(FfiModelStatusTest, ThePortableServiceAndThePeerDecideElevation) {
  Status s;
  auto& elevation = s.ffi->elevationModel();
  PeerInfo windows;
  windows.platform = "Windows";
  elevation.onPeerInfo(windows);
  EXPECT_TRUE(elevation.canElevate());
  s.run(R"({"name":"portable_service_running","running":"true"})");
  EXPECT_TRUE(elevation.running());
  EXPECT_FALSE(elevation.showRequestMenu(true));
  windows.sasEnabled = true;
  elevation.onPeerInfo(windows);
  EXPECT_FALSE(elevation.canElevate());
  EXPECT_FALSE(elevation.running());
}

// The audit query against an account server on loopback.
struct Audit : Status {
  webservice::Fixture server;
  // The number of timers alive before any query, so that waiting() can recognise the one the query
  // adds.
  size_t baseTimers = 0;
  Audit() : Status(true) {
    // The default CA file is shared by the whole process, so the destructor puts it back for the
    // tests that follow.
    base::http::setDefaultCaFile(server.caFile().string());
    standin().setAuditServer(server.origin().c_str());
    localOption("allow-ask-for-note", "Y");
    localOption("enable-ui-http-on-core", "N");
    localOption("access_token", "token-1");
    // Read last, once the session has started and the options are set, so that their timers are
    // not taken for the query's.
    baseTimers = host.clock().activeTimers();
  }
  ~Audit() { base::http::setDefaultCaFile({}); }
  size_t requests() { return server.requestsTo("/api/audit/conn/active").size(); }
  // Waits until the query sent `n` requests and sits in its wait.
  bool waiting(size_t n) {
    // The request count alone is not enough: if the clock moved before the wait's timer existed,
    // that time would be lost and the checks to the millisecond would fail.
    return pumpUntil([&] { return requests() == n && host.clock().activeTimers() > baseTimers; });
  }
};

TEST(FfiModelStatusTest, TheAuditQueryStopsAtOnceOnAFailedStatus) {
  Audit a;
  a.server.reply("GET", "/api/audit/conn/active", webservice::Reply(404, R"({"error":"Not found"})"));
  a.model().queryAuditGuid("123456789?password=secret&key=k~route");
  ASSERT_TRUE(a.pumpUntil([&] { return a.logged("Failed to query audit GUID. Status: 404"); }));
  EXPECT_EQ(a.requests(), 1u);
  const auto request = a.server.requestsTo("/api/audit/conn/active")[0];
  // Only the peer id goes out, not the launch link's tokens after its "?".
  EXPECT_EQ(request.query, "id=123456789&session_id=" + QUrl::toPercentEncoding(QString::fromStdString(
                               a.core().sessionGetConnSessionId(a.ffi->sessionId()).value())).toStdString() + "&conn_type=0");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer token-1");
  // All the waits of a full query add up to 9 s (1, 1, 2, 2 and 3), so 20 s would reveal any
  // further request.
  a.advance(std::chrono::seconds(20));
  EXPECT_EQ(a.requests(), 1u);
}

// An empty GUID is tried again after a growing wait. The sixth empty answer ends the query with no
// wait after it.
TEST(FfiModelStatusTest, SixEmptyAnswersTakeFiveWaits) {
  Audit a;
  // The body is valid JSON, a string with nothing in it, so this is a successful answer without a
  // GUID and not a failed one.
  a.server.reply("GET", "/api/audit/conn/active", webservice::Reply(200, R"("")"));
  a.model().queryAuditGuid("peer-1");
  const int waits[] = {1, 1, 2, 2, 3};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.waiting(i + 1)) << i;
    // In each round request i + 1 has been answered; the next must not leave until the last
    // millisecond of the wait.
    a.advance(std::chrono::seconds(waits[i]) - std::chrono::milliseconds(1));
    EXPECT_EQ(a.requests(), i + 1);
    a.advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(a.pumpUntil([&] { return a.logged("Failed to retrieve audit GUID after 6 attempts"); }));
  EXPECT_EQ(a.requests(), 6u);
}

TEST(FfiModelStatusTest, AGuidIsStoredAndAReconnectStopsTheQuery) {
  {
    Audit a;
    // The first answer is empty and the second has the GUID, so one wait of 1 s lies between them.
    a.server.replySequence("GET", "/api/audit/conn/active", {webservice::Reply(200, R"("")"), webservice::Reply(200, R"("guid-7")")});
    a.model().queryAuditGuid("peer-1");
    ASSERT_TRUE(a.waiting(1));
    a.advance(std::chrono::seconds(1));
    ASSERT_TRUE(a.pumpUntil([&] { return a.logged("Successfully retrieved audit GUID"); }));
    // The core stores it on its own thread.
    ASSERT_TRUE(a.pumpUntil([&] { return a.core().sessionGetAuditGuid(a.ffi->sessionId()).value_or("") == "guid-7"; }));
    // The GUID is now in the core, so a second query ends with the stored value.
    a.model().queryAuditGuid("peer-1");
    EXPECT_TRUE(a.logged("Get cached audit GUID"));
  }
  Audit a;
  a.server.reply("GET", "/api/audit/conn/active", webservice::Reply(200, R"("")"));
  a.model().queryAuditGuid("peer-1");
  ASSERT_TRUE(a.waiting(1));
  // Changes the connection's id while the query sits in its first wait. The query compares the id
  // before it asks again, so the count stays at one request.
  a.standin().answer("session_get_conn_session_id", {{"value", "conn-after-reconnect"}}, -1);
  a.advance(std::chrono::seconds(1));
  ASSERT_TRUE(a.pumpUntil([&] { return a.logged("connSessionId changed, stopping audit GUID query"); }));
  EXPECT_EQ(a.requests(), 1u);
}

}  // namespace
}  // namespace tarnwick::app::models
