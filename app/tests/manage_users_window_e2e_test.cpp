// Second windows as a technician reaches them: the viewer's test module in the runner's own
// window with every plugin, signed in to the stand-in web service as its admin. The
// console's "Manage Users" opens a second engine window, which loads the access data and
// saves a change through the main window's client, then closes. A computer's "Connect"
// opens a session window; when its connection drops, the session window asks the main
// window what the service knows, and resumes the same core session with a fresh link.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include "engine/testing/ui_harness.h"
#include "outside/webservice/demo_service.h"
#include "platform/gui/monitors.h"
#include "platform/gui/ui_thread.h"
#include "platform/library/shared_library.h"
#include "runner/engine_window.h"
#include "runner/tests/child_process.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

namespace gui = platform::gui;
using Json = nlohmann::ordered_json;

// Runs the loop until `done`, for at most `limit` (60 s) of wall-clock time.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    gui::UiThread::processPendingMessages();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A shown widget of that name in any window of the process; with `inside`, only below it.
template <class T = QWidget>
T* shown(const QString& name, QWidget* inside = nullptr) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() != name || !w->isVisible()) continue;
    if (inside && !inside->isAncestorOf(w)) continue;
    if (auto* t = qobject_cast<T*>(w)) return t;
  }
  return nullptr;
}

std::string moduleCheckedAt(QTableView* table, int row, int column) {
  const QModelIndex i = table->model()->index(row, column);
  return i.data(Qt::CheckStateRole).toInt() == Qt::Checked ? "on" : "off";
}

// The stand-in core's control surface, from the copy the window loaded.
class StandinControl {
 public:
  bool open() {
    auto library = platform::library::SharedLibrary::open(platform::library::kCoreLibraryFile);
    if (!library) return false;
    _library = *library;
    auto find = [&](const char* symbol) { return _library->lookup(symbol).value_or(nullptr); };
    _takeCalls = reinterpret_cast<char* (*)()>(find("corvexa_standin_take_calls"));
    _free = reinterpret_cast<void (*)(char*)>(find("corvexa_standin_free"));
    _sessionEvent = reinterpret_cast<void (*)(const char*, const char*)>(find("corvexa_standin_session_event"));
    _frameCounts = reinterpret_cast<void (*)(const char*, std::int32_t, std::int64_t*, std::int64_t*)>(find("corvexa_standin_frame_counts"));
    _emptyFrame = reinterpret_cast<void (*)(const char*, std::int32_t)>(find("corvexa_standin_push_empty_frame"));
    _flush = reinterpret_cast<void (*)()>(find("corvexa_standin_flush"));
    return _takeCalls && _free && _sessionEvent && _frameCounts && _emptyFrame && _flush;
  }
  // Every call the core received so far.
  const std::vector<Json>& calls() {
    if (char* text = _takeCalls()) {
      Json list = Json::parse(text, nullptr, false);
      _free(text);
      if (list.is_array())
        for (auto& c : list) _calls.push_back(std::move(c));
    }
    return _calls;
  }
  void sessionEvent(const std::string& session, const Json& event) { _sessionEvent(session.c_str(), event.dump().c_str()); }
  // A frame notice on the session's stream (none while the UI holds the last frame).
  void pushEmptyFrame(const std::string& session) { _emptyFrame(session.c_str(), 0); }
  // Returns once the core's thread has posted everything asked of it so far.
  void flush() { _flush(); }
  std::int64_t framesTaken(const std::string& session) {
    std::int64_t notices = 0, handbacks = 0;
    _frameCounts(session.c_str(), 0, &notices, &handbacks);
    return handbacks;
  }

 private:
  std::shared_ptr<platform::library::SharedLibrary> _library;
  char* (*_takeCalls)() = nullptr;
  void (*_free)(char*) = nullptr;
  void (*_sessionEvent)(const char*, const char*) = nullptr;
  void (*_frameCounts)(const char*, std::int32_t, std::int64_t*, std::int64_t*) = nullptr;
  void (*_emptyFrame)(const char*, std::int32_t) = nullptr;
  void (*_flush)() = nullptr;
  std::vector<Json> _calls;
};

std::string textArg(const Json& call, const char* name) {
  if (!call.contains("args") || !call["args"].is_object() || !call["args"].contains(name)) return {};
  const auto& v = call["args"][name];
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Counts the times a widget is shown.
class ShowCounter final : public QObject {
 public:
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

class ManageUsersWindowE2eTest : public ::testing::Test {
 protected:
  // Kept for the whole run: the desktop connection must not end during static teardown.
  static gui::UiThread& uiThread() {
    static auto* thread = new gui::UiThread;
    return *thread;
  }

  void SetUp() override {
    uiThread();
    const std::string root = folder_.path();
    for (const char* sub : {"/runtime", "/core", "/system", "/data", "/xdg"})
      std::filesystem::create_directories(root + sub, ec_);
    std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all, ec_);
    std::filesystem::permissions(root + "/xdg", std::filesystem::perms::owner_all, ec_);
    setenv("TARNWICK_SERVICE_ORIGIN", service_.fixture().origin().c_str(), 1);
    setenv("TARNWICK_CA_BUNDLE", service_.fixture().caFile().string().c_str(), 1);
    setenv("TARNWICK_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("CORVEXA_STANDIN_DIR", (root + "/core").c_str(), 1);
    setenv("TARNWICK_SYSTEM_ROOT", (root + "/system").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/xdg").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    gui::setMonitorsForTesting(std::vector<gui::MonitorInfo>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true}});
  }
  void TearDown() override {
    window_.reset();
    gui::UiThread::processPendingMessages();
    gui::setMonitorsForTesting(std::nullopt);
  }

  runner::EngineWindow& launch() {
    window_ = std::make_unique<runner::EngineWindow>(runner::UiProject("assets", "icudtl.dat", TARNWICK_TESTING_MODULE));
    EXPECT_TRUE(window_->Launch("Tarnwick Technician", 10, 10, 1280, 860, true));
    return *window_;
  }

  // Launches and signs in to the console as the admin.
  void signIn() {
    launch();
    ASSERT_TRUE(pumpUntil([] { return shown<QLineEdit>("email") && shown<QLineEdit>("password") && shown("sign-in"); }))
        << "the console's sign-in form never showed";
    shown<QLineEdit>("email")->setText(QString::fromStdString(admin().email));
    shown<QLineEdit>("password")->setText(QString::fromStdString(admin().password));
    engine::testing::tap(shown("sign-in"));
  }

  // Signs in and connects to the first (online) computer; returns once the session window
  // shows the peer's picture, with the core's session id and the window's recovery overlay.
  void openSession(StandinControl& core, std::string& session, QWidget*& overlay, QWidget*& mainView) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const QString row = QString::fromStdString("computer-" + std::string(kDevice));
    QPushButton* connectButton = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* b = qobject_cast<QPushButton*>(w);
        if (!b || b->objectName() != "connect" || !b->isVisible() || !b->isEnabled()) continue;
        for (QWidget* p = b->parentWidget(); p; p = p->parentWidget())
          if (p->objectName() == row) connectButton = b;
      }
      return connectButton != nullptr;
    })) << "no Connect for the online computer";
    mainView = connectButton->window();
    ASSERT_TRUE(core.open());
    engine::testing::tap(connectButton);
    // The session opens in its own engine window and shows the peer's picture.
    ASSERT_TRUE(pumpUntil([&] {
      if (session.empty())
        for (const auto& c : core.calls())
          if (c.value("call", "") == "session_add_sync" && textArg(c, "id").rfind(std::string(kDigits) + "/r@", 0) == 0)
            session = textArg(c, "sessionId");
      overlay = shown("TarnwickRecoveryOverlay");
      return overlay && !session.empty() && core.framesTaken(session) > 0;
    })) << "the session window never showed the peer";
    EXPECT_NE(overlay->window(), mainView);
  }

  // Keeps the session's stream busy (frame notices, events) while `step` runs, then runs
  // the loop until everything the core posted meanwhile has been delivered.
  static void whileFramesArrive(StandinControl& core, const std::string& session, const std::function<void()>& step) {
    auto feed = [&] {
      for (int i = 0; i < 3; ++i) {
        core.pushEmptyFrame(session);
        core.sessionEvent(session, Json{{"name", "update_quality_status"}, {"fps", "{\"0\":30}"}, {"delay", "12"}});
      }
      core.flush();
    };
    feed();
    step();
    feed();
    drainLoop();
  }

  // Runs the loop until an item queued now comes up: whatever was queued before it was delivered.
  static void drainLoop() {
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(pumpUntil([&] { return reached; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static constexpr const char* kDevice = "7d1e4b90-2c3a-4f6e-8b1d-000000000001";
  static constexpr const char* kDigits = "412000100";

  const webservice::DemoUser& admin() const {
    for (const auto& u : service_.users())
      if (u.email == "admin@demo.tarnwick.test") return u;
    return service_.users().front();
  }

  runner::testing::TempFolder folder_;
  std::error_code ec_;
  webservice::DemoService service_;
  std::unique_ptr<runner::EngineWindow> window_;
};

TEST_F(ManageUsersWindowE2eTest, TheSecondWindowLoadsAndSavesThroughTheMainWindowsClient) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  QPushButton* manage = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (manage = shown<QPushButton>("manage-users")) && manage->isEnabled(); }))
      << "no Manage Users action after signing in as the admin";
  const std::size_t accessReadsBefore = service_.fixture().requestsTo("/api/group-user-access").size();
  QWidget* mainView = manage->window();

  engine::testing::tap(manage);
  // The editor lives in another top-level view: the second engine's window.
  QWidget* editor = nullptr;
  QTableView* table = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    editor = shown("tarnwick-manage-users");
    if (!editor) return false;
    for (QTableView* t : editor->findChildren<QTableView*>())
      if (t->objectName().startsWith("access-table-") && t->isVisible() && t->model()->rowCount() > 0 &&
          t->model()->columnCount() > 0) {
        table = t;
        return true;
      }
    return false;
  })) << "the Manage Users window never showed the access tables";
  EXPECT_NE(editor->window(), mainView);
  // The load went to the service from the main window's client, not from the new window.
  const auto reads = service_.fixture().requestsTo("/api/group-user-access");
  ASSERT_GT(reads.size(), accessReadsBefore);
  EXPECT_EQ(reads.back().method, "GET");

  // Find a box the admin may change, flip it, and save.
  int row = -1, column = -1;
  for (int r = 0; r < table->model()->rowCount() && row < 0; ++r)
    for (int c = 0; c < table->model()->columnCount(); ++c)
      if (table->model()->index(r, c).flags() & Qt::ItemIsEnabled) {
        row = r;
        column = c;
        break;
      }
  ASSERT_GE(row, 0) << "no changeable box";
  const std::string before = moduleCheckedAt(table, row, column);
  const QModelIndex cell = table->model()->index(row, column);
  table->model()->setData(cell, before == "on" ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  EXPECT_NE(moduleCheckedAt(table, row, column), before);
  auto* save = editor->findChild<QPushButton*>("manage-users-save");
  ASSERT_TRUE(save);
  ASSERT_TRUE(pumpUntil([&] { return save->isEnabled(); }));
  engine::testing::tap(save);

  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& r : service_.fixture().requestsTo("/api/group-user-access"))
      if (r.method == "POST") return true;
    return false;
  })) << "the save never reached the service";
  Json sent;
  for (const auto& r : service_.fixture().requestsTo("/api/group-user-access"))
    if (r.method == "POST") sent = Json::parse(r.body, nullptr, false);
  ASSERT_TRUE(sent.is_object());
  ASSERT_EQ(sent["changes"].size(), 1u) << sent.dump();
  EXPECT_EQ(sent["changes"][0]["allowed"], before != "on");
  // A saved editor closes its window; the main window stays.
  EXPECT_TRUE(pumpUntil([] { return !shown("tarnwick-manage-users"); }));
  EXPECT_TRUE(mainView->isVisible());
}

TEST_F(ManageUsersWindowE2eTest, ADroppedSessionResumesThroughTheMainWindowsBridge) {
  StandinControl core;
  std::string session;
  QWidget* overlay = nullptr;
  QWidget* mainView = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSession(core, session, overlay, mainView));
  const std::string device = kDevice, digits = kDigits;
  const std::string connectPath = "/api/devices/" + device + "/connect", updatePath = "/api/devices/" + device + "/update";
  auto* banner = overlay->findChild<QWidget*>("recovery-banner");
  auto* message = overlay->findChild<QLabel*>("recovery-message");
  ASSERT_TRUE(banner && message);
  EXPECT_FALSE(banner->isVisible());
  ShowCounter bannerShows;
  banner->installEventFilter(&bannerShows);
  const std::size_t connectsBefore = service_.fixture().requestsTo(connectPath).size();
  ASSERT_EQ(connectsBefore, 1u);
  const std::size_t updatesBefore = service_.fixture().requestsTo(updatePath).size();

  // The connection drops.
  core.sessionEvent(session, Json{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"},
                                  {"text", "Connection reset by peer"}, {"link", ""}, {"hasRetry", "true"}});
  // The main window checks the computer with the service and gets a fresh link, which the
  // session window hands to its own core session.
  auto resumeSent = [&] {
    for (const auto& c : core.calls())
      if (c.value("call", "") == "session_set_ui_option" && textArg(c, "sessionId") == session &&
          textArg(c, "k") == "tarnwick-authorized-reconnect")
        return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(resumeSent)) << "no resume reached the core";
  EXPECT_GT(bannerShows.shows, 0) << "the banner never showed while reconnecting";
  EXPECT_GT(service_.fixture().requestsTo(updatePath).size(), updatesBefore);
  const auto connects = service_.fixture().requestsTo(connectPath);
  ASSERT_EQ(connects.size(), connectsBefore + 1);
  EXPECT_EQ(connects.back().method, "POST");
  Json sent;
  for (const auto& c : core.calls())
    if (c.value("call", "") == "session_set_ui_option" && textArg(c, "k") == "tarnwick-authorized-reconnect")
      sent = Json::parse(textArg(c, "v"), nullptr, false);
  ASSERT_TRUE(sent.is_object()) << sent.dump();
  EXPECT_EQ(sent["peer"], digits);
  // The core answers "started" and the picture comes back: the session is live again.
  EXPECT_TRUE(pumpUntil([&] { return !banner->isVisible() && message->text().isEmpty(); }));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(mainView->isVisible());
  // The technician closes the session window; the main window stays.
  QPointer<QWidget> sessionView = overlay->window();
  sessionView->close();
  EXPECT_TRUE(pumpUntil([] { return !shown("TarnwickRecoveryOverlay"); }));
  EXPECT_TRUE(mainView->isVisible());
}

// The call the core received for the session, when it did.
bool coreGot(StandinControl& core, const std::string& call, const std::string& session) {
  for (const auto& c : core.calls())
    if (c.value("call", "") == call && textArg(c, "sessionId") == session) return true;
  return false;
}

// The peer asks for a password; true once the prompt shows in the session window and waits
// for the technician's answer. The set-up of the session's first picture dismisses the
// dialogs shown before it, so the peer asks again until one stays.
bool showPasswordPrompt(StandinControl& core, const std::string& session, const QPointer<QWidget>& view) {
  const Json prompt{{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""}, {"link", ""}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    core.sessionEvent(session, prompt);
    if (pumpUntil([&] { return view && shown("dialogFrame", view); }, std::chrono::seconds(3))) return true;
  }
  return false;
}

// The viewer ends (its main window goes, as at quit) while a session window is open and its
// peer keeps sending: the session window goes with it and nothing reaches it afterwards.
TEST_F(ManageUsersWindowE2eTest, TheViewerEndsWhileASessionWindowReceivesFrames) {
  StandinControl core;
  std::string session;
  QWidget* overlay = nullptr;
  QWidget* mainView = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSession(core, session, overlay, mainView));
  QPointer<QWidget> sessionView = overlay->window();
  whileFramesArrive(core, session, [&] { window_.reset(); });
  EXPECT_TRUE(pumpUntil([&] { return !sessionView && !shown("TarnwickRecoveryOverlay"); }));
}

// The same while the session's password prompt waits for an answer.
TEST_F(ManageUsersWindowE2eTest, TheViewerEndsWhileASessionWindowsDialogWaits) {
  StandinControl core;
  std::string session;
  QWidget* overlay = nullptr;
  QWidget* mainView = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSession(core, session, overlay, mainView));
  QPointer<QWidget> sessionView = overlay->window();
  ASSERT_TRUE(showPasswordPrompt(core, session, sessionView)) << "no password prompt";
  whileFramesArrive(core, session, [&] { window_.reset(); });
  EXPECT_TRUE(pumpUntil([&] { return !sessionView && !shown("dialogFrame"); }));
}

// The technician closes the session window while its prompt waits and frames arrive: the
// core session closes, the main window stays, and the viewer then ends cleanly.
TEST_F(ManageUsersWindowE2eTest, ASessionWindowClosesWhileItsDialogWaitsAndFramesArrive) {
  StandinControl core;
  std::string session;
  QWidget* overlay = nullptr;
  QWidget* mainView = nullptr;
  ASSERT_NO_FATAL_FAILURE(openSession(core, session, overlay, mainView));
  QPointer<QWidget> sessionView = overlay->window();
  ASSERT_TRUE(showPasswordPrompt(core, session, sessionView)) << "no password prompt";
  whileFramesArrive(core, session, [&] {
    sessionView->close();
    EXPECT_TRUE(pumpUntil([] { return !shown("TarnwickRecoveryOverlay") && !shown("dialogFrame"); }));
  });
  EXPECT_TRUE(pumpUntil([&] { return coreGot(core, "session_close", session); })) << "the core session stayed open";
  EXPECT_TRUE(mainView->isVisible());
  whileFramesArrive(core, session, [&] { window_.reset(); });
  EXPECT_TRUE(pumpUntil([&] { return !sessionView; }));
}

}  // namespace
}  // namespace tarnwick::app
