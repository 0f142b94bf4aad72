#pragma once
// The main window of the classic viewer on the stand-in core: the core's app name set before
// the window binds, the window bound as the main window is, and helpers to find what it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "app/entry/tests/window_fixture.h"
#include "app/window/window_context.h"
#include "app/entry/window_root.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::testing {

struct HomeWindow {
  BridgeEnvironmentForTesting env;
  TestUiHost host;
  std::vector<std::string> lines;
  // The window's owner, and its context for short.
  std::unique_ptr<WindowRoot> root;
  WindowContext* window = nullptr;
  std::vector<nlohmann::json> taken;

  explicit HomeWindow(const std::string& appName = "CorvexaDesk") {
    env.control().setAppName(appName.c_str());
    root = std::make_unique<WindowRoot>(host, makeSystemBridgeEnvironment(),
                                        [this](const std::string& line) { lines.push_back(line); });
    window = &root->instance();
#ifdef TARNWICK_ASSETS_DIR
    window->assetsRoot = TARNWICK_ASSETS_DIR;
    setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
#endif
    auto bound = QCoro::waitFor(window->bind({"main"}));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
    if (window->shell()) {
      window->shell()->desktopType = DesktopType::main;
      window->shell()->setNavigatorRoot(host.rootWidget());
    }
    host.rootWidget()->resize(1100, 760);
  }
  ~HomeWindow() {
    if (::testing::Test::HasFailure())
      for (const auto& line : lines) std::fprintf(stderr, "  debug: %s\n", line.c_str());
    delete page;
    window = nullptr;
    root.reset();
    host.shutdown();
  }
  ShellContext& shell() { return *window->shell(); }
  const StandinControl& standin() const { return env.control(); }
  models::FFI& global() { return dynamic_cast<models::FFI&>(shell().globalFFI()); }
  // Shows `w` as the window's content.
  template <class W>
  W* show(W* w) {
    page = w;
    w->setParent(host.rootWidget());
    w->resize(host.rootWidget()->size());
    host.rootWidget()->show();
    w->show();
    settle();
    return w;
  }
  std::vector<nlohmann::json> callsOf(const std::string& name) {
    for (auto& c : env.control().calls()) taken.push_back(c);
    std::vector<nlohmann::json> out;
    for (const auto& c : taken)
      if (c["call"] == name) out.push_back(c["args"]);
    return out;
  }
  // Runs the loop until `done`, for at most 30 s of wall-clock time. `done` is asked once a
  // turn and its last answer is the result: a check that moves the clock or reads state
  // that the loop changes must not be asked again after it held.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < end) {
      env.control().flush();
      host.clock().flush();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return met;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      env.control().flush();
      host.clock().flush();
      QCoreApplication::processEvents();
    }
  }
  void advance(std::chrono::milliseconds d) {
    host.clock().advance(d);
    settle();
  }
  QWidget* find(const QString& key) { return engine::testing::findByKey(host.rootWidget(), key); }
  QString textOf(const QString& key) {
    if (auto* l = dynamic_cast<QLabel*>(find(key))) return l->text();
    return {};
  }
  bool shown(const QString& key) {
    QWidget* w = find(key);
    return w && w->isVisibleTo(host.rootWidget());
  }

  QWidget* page = nullptr;
};

}  // namespace tarnwick::app::testing
