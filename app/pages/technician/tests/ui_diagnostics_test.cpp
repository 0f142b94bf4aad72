/*
 * Checks what the error log puts into its file and what it keeps out, by feeding it a settable
 * clock and reading the file back line by line. The fixture owns a temporary folder, the current
 * time and the log, and a test moves time by assigning to `now`. A test calls
 * waitForWritesForTesting() after logging and before reading, so that the file is complete when it
 * is compared. One test also puts the log into the shared async error hook and takes it out again
 * before handing the outer hook back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorotimer.h>

#include "app/shell/async_errors.h"
#include "app/pages/technician/tarnwick_ui_diagnostics.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

// A file that cannot be opened gives an empty list, so a log that wrote nothing fails a size check
// rather than throwing here.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct DiagnosticsTest : ::testing::Test {
  testing::ConsoleTempFolder folder;
  // This many seconds after the epoch is 2027-01-15T08:00:00Z, the time in the first expected
  // record. It is declared before `log`, whose clock reads it.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  TarnwickUiDiagnostics log{folder.path() / "support" / "viewer-ui-errors.log", [this] { return now; }};
};

TEST_F(DiagnosticsTest, TheSameErrorIsWrittenOncePer30Seconds) {
  for (int i = 0; i < 100; ++i) {
    log.error("framework", "QtWarning", "QWidget::setMinimumSize: negative", std::nullopt);
    // The 100 calls fall at 0 to 9.9 seconds, all within 30 seconds of the first, so they leave
    // one line. The call at 31 seconds adds the second.
    now += std::chrono::milliseconds(100);
    log.waitForWritesForTesting();
  }
  now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'031));
  log.error("framework", "QtWarning", "QWidget::setMinimumSize: negative", std::nullopt);
  log.waitForWritesForTesting();
  auto written = lines(log.file());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0],
            R"({"time":"2027-01-15T08:00:00.000Z","event":"ui_error","origin":"framework","kind":"QtWarning","category":"layout_overflow","frames":[]})");
}

TEST_F(DiagnosticsTest, InventoryLinesKindsAndFrames) {
  log.inventory("TW_INVENTORY event=recovered online=3 total=10 age_ms=-5");
  log.waitForWritesForTesting();
  // The flaws are a trailing space, an unexpected field and a 13-digit number. Such a line is
  // dropped whole, not written with its good fields.
  for (const char* bad : {"TW_INVENTORY event=recovered online=3 total=10 age_ms=-5 ", "TW_INVENTORY event=recovered name=3",
                          "TW_INVENTORY event=recovered online=1234567890123"})
    log.inventory(std::string(bad));
  log.waitForWritesForTesting();
  auto written = lines(log.file());
  ASSERT_EQ(written.size(), 1u);
  auto line = nlohmann::ordered_json::parse(written[0]);
  EXPECT_EQ(line["event"], "inventory_recovered");
  EXPECT_EQ(line["online"], 3);
  EXPECT_EQ(line["total"], 10);
  EXPECT_EQ(line["age_ms"], -5);

  log.error("async", "std::vector<int>", "secret text", std::nullopt);
  log.waitForWritesForTesting();
  written = lines(log.file());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].find(R"("kind":"other")"), std::string::npos);
  EXPECT_EQ(written[1].find("secret"), std::string::npos);

  std::string stack;
  // Each line names a relative and an absolute path. Only relative ones may come back, cut to 24,
  // and i = 0 gives "x.cpp:1:2".
  for (int i = 0; i < 40; ++i) stack += "#" + std::to_string(i) + " f (app/desktop/pages/x.cpp:" + std::to_string(i + 1) + ":2) (/usr/lib/libc.so:1:1)\n";
  auto frames = TarnwickUiDiagnostics::safeFrames(stack);
  ASSERT_EQ(frames.size(), 24u);
  EXPECT_EQ(frames[0], "app/desktop/pages/x.cpp:1:2");
  EXPECT_TRUE(TarnwickUiDiagnostics::safeFrames(std::string("(/home/user/secret.cpp:1:1)")).empty());
}

TEST_F(DiagnosticsTest, AnErrorEndingDetachedWorkIsAnAsyncRecordAndStillReachesTheHookBefore) {
  std::vector<std::string> before;
  AsyncErrorHook outer = exchangeAsyncErrorHook([&before](const UncaughtAsyncError& e) {
    before.push_back(e.typeName);
    // False means the error was not handled, so it goes on to be printed.
    return false;
  });
  // The fixture owns the log, so the deleter does nothing; the default one would delete a member
  // object.
  auto shared = std::shared_ptr<TarnwickUiDiagnostics>(&log, [](TarnwickUiDiagnostics*) {});
  std::function<void()> restore = installTarnwickUiDiagnosticHandlers(shared);
  bool finished = false;
  // Fails after waiting on the loop, as work does that nobody awaits any more.
  auto failing = [&finished]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    // No suspension lies between this and the throw, so the loop below cannot see the flag before
    // the exception is thrown.
    finished = true;
    throw std::runtime_error("PeerModel not found in the window's registry");
  };
  ::testing::internal::CaptureStderr();
  runDetached(failing());
  QElapsedTimer waited;
  waited.start();
  while (!finished && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The capture ends before the first assertion that can leave the test, so stderr is not left
  // redirected.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  log.waitForWritesForTesting();
  auto written = lines(log.file());
  ASSERT_EQ(written.size(), 1u);
  auto line = nlohmann::ordered_json::parse(written[0]);
  EXPECT_EQ(line["origin"], "async");
  EXPECT_EQ(line["kind"], "runtime_error");
  EXPECT_EQ(line["category"], "missing_state");
  EXPECT_EQ(written[0].find("PeerModel"), std::string::npos);  // the message itself stays out of the file
  // The earlier hook got it too, and as nobody handled it, it was still printed.
  EXPECT_EQ(before, std::vector<std::string>{"runtime_error"});
  EXPECT_NE(printed.find("runtime_error"), std::string::npos) << printed;

  // Taken out again, the log records nothing more and the earlier hook is back in place.
  restore();
  ::testing::internal::CaptureStderr();
  reportUncaughtAsyncError(std::make_exception_ptr(std::logic_error("late")));
  (void)::testing::internal::GetCapturedStderr();
  log.waitForWritesForTesting();
  EXPECT_EQ(lines(log.file()).size(), 1u);
  EXPECT_EQ(before.size(), 2u);
  (void)exchangeAsyncErrorHook(std::move(outer));
}

TEST_F(DiagnosticsTest, APastTheCapFileIsEmptiedBeforeTheNewLine) {
  std::filesystem::create_directories(log.file().parent_path());
  {
    std::ofstream out(log.file());
    out << std::string(524'200, 'x');
  }
  log.inventory("TW_INVENTORY event=delayed duration_ms=" + std::string(60, '1').substr(0, 12) + " http_status=429");
  log.waitForWritesForTesting();
  auto written = lines(log.file());
  ASSERT_EQ(written.size(), 1u);
  // The old text has no line break, so appending to it would also give one line. Only this prefix
  // check shows that the x's are gone.
  EXPECT_EQ(written[0].rfind(R"({"time":)", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::app
