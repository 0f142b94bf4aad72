#pragma once
// A window bound to the stand-in core, for the session models: a UiInstance over a recording
// engine host (virtual-clock timers), its binding opened by name as the windows open it, and
// the stand-in's control surface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/common/shell_context.h"
#include "app/models/ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "app/tests/window_fixture.h"
#include "app/ui_instance.h"

namespace tarnwick::app::testing {

struct SessionWindow {
  BridgeEnvironmentForTesting env;
  TestUiHost host;
  std::vector<std::string> lines;
  std::unique_ptr<UiInstance> window;

  explicit SessionWindow(DesktopType type = DesktopType::remote) {
    window = std::make_unique<UiInstance>(host, makeSystemBridgeEnvironment(),
                                          [this](const std::string& line) { lines.push_back(line); });
    window->windowId = 1;
    auto bound = QCoro::waitFor(window->bind({"remote", 1}));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
    if (window->shell()) window->shell()->desktopType = type;
  }
  ~SessionWindow() {
    window.reset();
    host.shutdown();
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
  bool pumpUntil(const std::function<bool()>& done) { return env.pumpUntil(done, 4000); }
  void advance(std::chrono::milliseconds d) { host.clock().advance(d); }

  std::vector<nlohmann::json> taken;
};

}  // namespace tarnwick::app::testing
