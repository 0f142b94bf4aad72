#pragma once
// A console page in a test window, signed in (or not) against the demo service on
// loopback, with a client of its own under a temporary folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QWidget>
#include <QThread>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "app/shell/shell_context.h"
#include "app/service/tarnwick_api.h"
#include "app/pages/technician/tarnwick_computer_list.h"
#include "app/pages/technician/tarnwick_technician_page.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"
#include "outside/webservice/demo_service.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::testing {

// Runs the event loop until `done` holds (real time: replies come from the service).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Whether the whole of `w` shows: shown, not empty, and inside every widget around it up to
// its window (a scroll area's viewport cuts off what lies past its edges).
inline bool wholeInSight(QWidget* w) {
  if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
  QWidget* window = w->window();
  const QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
  for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
    if (!QRect(up->mapTo(window, QPoint(0, 0)), up->size()).contains(shown)) return false;
  return true;
}

// Whether a label shows all of its text: in sight, and given the height its wrapped lines
// need (or, unwrapped, the width of its one line).
inline bool wholeTextInSight(QLabel* label) {
  if (!wholeInSight(label)) return false;
  if (label->wordWrap()) return label->height() >= label->heightForWidth(label->width());
  return label->width() >= label->sizeHint().width();
}

inline std::string describeSight(QLabel* label) {
  if (!label) return "none";
  std::string out = "visible=" + std::to_string(label->isVisible()) + " size=" + std::to_string(label->width()) + "x" +
                    std::to_string(label->height()) + " hfw=" + std::to_string(label->heightForWidth(label->width())) + "\n";
  QWidget* window = label->window();
  const QRect shown(label->mapTo(window, QPoint(0, 0)), label->size());
  for (QWidget* up = label->parentWidget(); up; up = up->parentWidget()) {
    const QRect r(up->mapTo(window, QPoint(0, 0)), up->size());
    out += "  " + up->objectName().toStdString() + " " + up->metaObject()->className() + " " + std::to_string(r.x()) + "," +
           std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
           (r.contains(shown) ? "" : "  CUTS") + "\n";
  }
  return out + "label at " + std::to_string(shown.x()) + "," + std::to_string(shown.y());
}

// The text of the label of that key under `root` (empty when there is none).
inline QString labelText(QWidget* root, const char* key) {
  auto* label = engine::testing::findByKeyAs<QLabel>(root, key);
  return label ? label->text() : QString();
}

// The shown labels under `root` whose text holds `part`.
inline std::vector<QLabel*> labelsHolding(QWidget* root, const QString& part) {
  std::vector<QLabel*> out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisible() && label->text().contains(part)) out.push_back(label);
  return out;
}

class ConsoleTempFolder {
 public:
  ConsoleTempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "console-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ConsoleTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline webservice::DemoOptions demoOptions(int computers = 12) {
  webservice::DemoOptions options;
  options.users.push_back({"admin@demo.test", "Dana Admin", "right-password", "", "admin", "admin"});
  options.users.push_back({"two@demo.test", "Toni Two", "second-password", "123456", "technician", "technician"});
  options.users.push_back({"three@demo.test", "Tess Three", "third-password", "", "technician", "technician"});
  options.computers = computers;
  return options;
}

struct ConsoleFixture {
  explicit ConsoleFixture(int computers = 12) : service(demoOptions(computers)) {
    auto parsed = TarnwickServiceSettings::forOrigin(service.fixture().origin());
    settings = *parsed;
    settings.caFile = service.fixture().caFile().string();
    credentials = std::make_shared<TarnwickSystemCredentials>(
        settings, TarnwickSystemCredentialsOptions{folder.path() / "credentials", folder.path() / "support", &base::systemClock()});
    key = std::make_shared<TarnwickSystemDeviceKey>(settings.host(), folder.path() / "keys");
    window.instance->shell()->assetsRoot = TARNWICK_APP_SOURCE_DIR;
  }
  ~ConsoleFixture() { close(); }

  TarnwickTechnicianPage& open(TarnwickTechnicianPage::Options options = {}) {
    if (!options.makeApi) options.makeApi = [this] { return makeApi(); };
    if (!options.localIdentity) options.localIdentity = [this]() -> QCoro::Task<base::Json> { return identity(); };
    options.debugPrint = [this](const std::string& line) { debug.push_back(line); };
    // The console's own update checks would run the update program beside the tests.
    if (!options.seams.checkUpdates && !realUpdateChecks) options.seams.checkUpdates = [](const std::string&) {};
    page = new TarnwickTechnicianPage(*window.instance, std::move(options), window.host.rootWidget());
    window.host.rootWidget()->resize(1100, 760);
    page->resize(1100, 760);
    page->show();
    return *page;
  }
  void close() {
    delete page;
    page = nullptr;
  }
  std::shared_ptr<TarnwickApi> makeApi() {
    return std::make_shared<TarnwickApi>(TarnwickApiOptions{settings, credentials, key, &base::systemClock()});
  }
  // Like the real probe, the answer comes from another thread a little later.
  static base::Json slowly(base::Json answer) {
    QThread::msleep(50);
    return answer;
  }
  QCoro::Task<base::Json> identity() {
    QFuture<base::Json> probe = QtConcurrent::run(&ConsoleFixture::slowly, localIdentity);
    base::Json answer = co_await probe;
    co_return answer;
  }

  QLineEdit* edit(const char* key) { return engine::testing::findByKeyAs<QLineEdit>(page, key); }
  QWidget* find(const char* key) { return engine::testing::findByKey(page, key); }
  void type(const char* key, const QString& text) {
    edit(key)->clear();
    edit(key)->setText(text);
  }
  bool settled() { return page && !page->busy(); }
  // Signs in with the password (and code) and waits for the fleet view.
  bool signIn(const QString& email = "admin@demo.test", const QString& password = "right-password") {
    if (!waitUntil([this] { return settled(); })) return false;
    type("email", email);
    type("password", password);
    engine::testing::tap(find("sign-in"));
    return waitUntil([this] { return page->signedIn() && !page->devices().empty() && settled(); });
  }
  std::size_t requestsTo(const std::string& path) { return service.fixture().requestsTo(path).size(); }

  ConsoleTempFolder folder;
  webservice::DemoService service;
  TarnwickServiceSettings settings;
  std::shared_ptr<TarnwickCredentials> credentials;
  std::shared_ptr<TarnwickSystemDeviceKey> key;
  TestWindow window;
  TarnwickTechnicianPage* page = nullptr;
  base::Json localIdentity = base::Json::object();
  std::vector<std::string> debug;
  // Leaves the console's own update checker in place (tests that isolate the programs' folders).
  bool realUpdateChecks = false;
};

}  // namespace tarnwick::app::testing
