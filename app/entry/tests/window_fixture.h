#pragma once
// A window of the UI module for tests: an engine host whose messenger records every
// call the window makes to its plugins (and answers them as a test says), timers on a
// virtual clock, a root view, and a WindowContext whose shell runs on a fake core.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/shell/testing/fake_shell_core.h"
#include "app/entry/tests/fake_window_core.h"
#include "app/window/window_context.h"
#include "app/entry/window_root.h"
#include "engine/standard_codec.h"
#include <optional>

#include "engine/testing/virtual_clock.h"
#include "engine/timers.h"
#include "engine/ui_host.h"

namespace tarnwick::app::testing {

struct PluginCall {
  std::string channel;
  std::string method;
  engine::EncodableValue arguments;
};

class RecordingMessenger final : public engine::BinaryMessenger {
 public:
  void send(const std::string& channel, const uint8_t* data, size_t size, engine::BinaryReply reply) const override {
    auto call = engine::StandardMethodCodec::decodeMethodCall(data, size);
    if (!call) return;
    calls.push_back({channel, call->method, call->arguments});
    if (!reply) return;
    auto answer = answers.find(call->method);
    auto failure = failures.find(call->method);
    std::optional<engine::MethodError> error;
    if (failure != failures.end()) error = failure->second;
    auto deliver = [reply, error, value = answer == answers.end() ? engine::EncodableValue() : answer->second(call->arguments)] {
      const engine::Bytes bytes = error ? engine::StandardMethodCodec::encodeErrorEnvelope(*error)
                                        : engine::StandardMethodCodec::encodeSuccessEnvelope(value);
      reply(bytes.data(), bytes.size());
    };
    if (held.contains(call->method)) heldReplies.push_back(std::move(deliver));
    else deliver();
  }
  // Gives the answers of the held methods, in the order they were asked for.
  void releaseHeld() {
    auto replies = std::exchange(heldReplies, {});
    for (auto& deliver : replies) deliver();
  }
  void setMessageHandler(const std::string& channel, engine::BinaryMessageHandler handler) override {
    if (handler) handlers[channel] = std::move(handler);
    else handlers.erase(channel);
  }
  mutable std::vector<PluginCall> calls;
  std::map<std::string, std::function<engine::EncodableValue(const engine::EncodableValue&)>> answers;
  std::map<std::string, engine::MethodError> failures;  // methods answered with an error
  std::map<std::string, engine::BinaryMessageHandler> handlers;
  std::set<std::string> held;  // methods answered only by releaseHeld()
  mutable std::vector<std::function<void()>> heldReplies;
};

class TestUiHost final : public engine::UiHost {
 public:
  TestUiHost() : root_(std::make_unique<QWidget>()) {}
  engine::BinaryMessenger& messenger() override { return messenger_; }
  QWidget* rootWidget() override { return root_.get(); }
  engine::EngineTimers& timers() override { return timers_; }
  const std::vector<std::string>& entryArguments() const override { return arguments_; }
  void addShutdownHook(std::function<void()> hook) override { hooks_.push_back(std::move(hook)); }
  RecordingMessenger& recorder() { return messenger_; }
  const RecordingMessenger& recorderConst() const { return messenger_; }
  void shutdown() {
    for (auto& hook : hooks_) hook();
    hooks_.clear();
  }

 private:
  engine::testing::VirtualClock clock_;  // first: every timer goes before the real clock is back
  engine::EngineTimers timers_;
  RecordingMessenger messenger_;
  std::unique_ptr<QWidget> root_;
  std::vector<std::string> arguments_;
  std::vector<std::function<void()>> hooks_;

 public:
  engine::testing::VirtualClock& clock() { return clock_; }
};

struct TestWindow {
  explicit TestWindow(std::optional<int> windowId = std::nullopt) {
    root = std::make_unique<WindowRoot>(host);
    instance = &root->instance();
    instance->windowId = windowId;
    instance->useShellForTesting(core);
    instance->useWindowCoreForTesting(windowCore);
  }
  // Delivers a plugin's message to the window's handler of `channel`, as the engine would.
  void deliver(const std::string& channel, const std::string& method, engine::EncodableValue arguments) {
    auto& handlers = host.recorder().handlers;
    auto it = handlers.find(channel);
    if (it == handlers.end()) return;
    const engine::Bytes bytes = engine::StandardMethodCodec::encodeMethodCall(engine::MethodCall{method, std::move(arguments)});
    it->second(bytes.data(), bytes.size(), [](const uint8_t*, size_t) {});
  }
  std::vector<PluginCall> callsOf(const std::string& method) const {
    std::vector<PluginCall> out;
    for (const auto& c : host.recorderConst().calls)
      if (c.method == method) out.push_back(c);
    return out;
  }
  ~TestWindow() {
    instance = nullptr;
    root.reset();
    host.shutdown();
  }
  std::vector<std::string> methods(const std::string& channel) const {
    std::vector<std::string> out;
    for (const auto& c : host.recorderConst().calls)
      if (c.channel == channel) out.push_back(c.method);
    return out;
  }
  TestUiHost host;
  FakeShellCore core;
  FakeWindowCore windowCore;
  // The window's owner, and its context for short.
  std::unique_ptr<WindowRoot> root;
  WindowContext* instance = nullptr;
};

}  // namespace tarnwick::app::testing
