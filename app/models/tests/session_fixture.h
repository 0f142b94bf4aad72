#pragma once
// A window bound to the stand-in core, for the session models: a WindowContext over a recording
// engine host (virtual-clock timers), its binding opened by name as the windows open it, and
// the stand-in's control surface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/shell/shell_context.h"
#include "app/pages/session/session_handle.h"
#include "app/models/ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "app/entry/tests/window_fixture.h"
#include "app/window/window_context.h"
#include "app/entry/window_root.h"

namespace tarnwick::app::testing {

// A text file at `file`, its folders made first.
inline void writeTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The whole of a file, or empty when it cannot be read.
inline std::string readTextFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SessionWindow {
  BridgeEnvironmentForTesting env;
  TestUiHost host;
  std::vector<std::string> lines;
  // The window's owner, and its context for short.
  std::unique_ptr<WindowRoot> root;
  WindowContext* window = nullptr;

  explicit SessionWindow(DesktopType type = DesktopType::remote) {
    root = std::make_unique<WindowRoot>(host, makeSystemBridgeEnvironment(),
                                        [this](const std::string& line) { lines.push_back(line); });
    window = &root->instance();
    window->windowId = 1;
    auto bound = QCoro::waitFor(window->bind({"remote", 1}));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
    if (window->shell()) {
      window->shell()->desktopType = type;
      window->shell()->setNavigatorRoot(host.rootWidget());
    }
  }
  ~SessionWindow() {
    if (::testing::Test::HasFailure())
      for (const auto& line : lines) std::fprintf(stderr, "  debug: %s\n", line.c_str());
    close();
    host.shutdown();
  }
  // Opens a session of `peer` as a session page of that role opens its own (of the core's
  // session `sessionId`, or of a new one).
  std::shared_ptr<models::FFI> openSession(const std::string& peer, SessionRole role = SessionRole::remote,
                                           std::optional<std::string> sessionId = std::nullopt) {
    sessions.push_back(std::make_unique<SessionHandle>(*window, window->shell(), window->aliveToken(), peer, role));
    return sessions.back()->open(std::move(sessionId));
  }
  // The sessions close as their pages' do, and their closes run their course (each holds its
  // aggregate until the core has answered) while the window still lives.
  void closeSessions() {
    std::vector<LifetimePtr<models::FFI>> closing;
    for (const auto& s : sessions) closing.push_back(s->ffi());
    sessions.clear();
    const auto closed = [&closing] {
      for (const auto& c : closing)
        if (!c.expired()) return false;
      return true;
    };
    for (int turn = 0; turn < 200 && !closed(); ++turn) {
      env.control().flush();
      host.clock().flush();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // The window goes, pages first.
  void close() {
    closeSessions();
    window = nullptr;
    root.reset();
  }
  ShellContext& shell() { return *window->shell(); }
  const StandinControl& standin() const { return env.control(); }
  // The core calls of one name since the last take, in order.
  std::vector<nlohmann::json> callsOf(const std::string& name) {
    for (auto& c : env.control().calls()) taken.push_back(c);
    std::vector<nlohmann::json> out;
    for (const auto& c : taken)
      if (c["call"] == name) out.push_back(c["args"]);
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Runs the loop until `done`, for at most 30 s of wall-clock time. `done` is asked once a
  // turn and its last answer is the result: a check that moves the clock or reads state
  // that the loop changes must not be asked again after it held.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < end) {
      env.control().flush();
      host.clock().flush();  // work scheduled for the next turn of the loop
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return met;
  }
  void advance(std::chrono::milliseconds d) { host.clock().advance(d); }

  std::vector<std::unique_ptr<SessionHandle>> sessions;

  std::vector<nlohmann::json> taken;
};

}  // namespace tarnwick::app::testing
