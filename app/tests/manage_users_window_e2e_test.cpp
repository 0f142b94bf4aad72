// Manage Users as a technician reaches it: the viewer's test module in the runner's own
// window with every plugin, signed in to the stand-in web service as its admin; the
// console's "Manage Users" opens a second engine window, which loads the access data and
// saves a change through the main window's client, then closes.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "engine/testing/ui_harness.h"
#include "outside/webservice/demo_service.h"
#include "platform/gui/monitors.h"
#include "platform/gui/ui_thread.h"
#include "runner/engine_window.h"
#include "runner/tests/child_process.h"

namespace tarnwick::app {
namespace {

namespace gui = platform::gui;
using Json = nlohmann::ordered_json;

// Runs the loop until `done`, for at most 60 s of wall-clock time.
bool pumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
  launch();
  ASSERT_TRUE(pumpUntil([] { return shown<QLineEdit>("email") && shown<QLineEdit>("password") && shown("sign-in"); }))
      << "the console's sign-in form never showed";
  shown<QLineEdit>("email")->setText(QString::fromStdString(admin().email));
  shown<QLineEdit>("password")->setText(QString::fromStdString(admin().password));
  engine::testing::tap(shown("sign-in"));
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

}  // namespace
}  // namespace tarnwick::app
