#pragma once
// Shared set-up of the engine tests: a Qt application (offscreen by default) and
// a bounded wait for queued messages.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::engine::testing {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "engine_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Offscreen unless the test runs on a display of its own (the Xvfb tests).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Handles queued messages until `done` holds or a generous bound of turns passes;
// messages are posted to the loop, never timed.
inline bool pumpUntil(const std::function<bool()>& done) {
  application();
  for (int i = 0; i < 10000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return done();
}

inline std::string programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }
inline std::string testModulePath() { return programFolder() + "/testdata/engine_test_module.so"; }

}  // namespace tarnwick::engine::testing
