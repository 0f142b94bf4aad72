/*
 * Sets up the world that the plugin tests run in and gives them short ways to talk to it.
 * PluginWorld builds a top-level window, puts an engine's view in it and registers the plugins.
 * The functions call and success send a method from the UI end and pump the event loop until the
 * reply is there, while UiEnd takes the other direction and records what a plugin sends. A UiEnd
 * uses its engine's messenger in its destructor, so it must go before that engine does; declaring
 * it after the world is enough as long as the engine isn't ended early.
 */
#pragma once
// A main window as the program makes it (a top-level window holding the engine's view,
// with every plugin the program registers) and the UI end's view of the plugins.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_instance.h"
#include "engine/method_channel.h"
#include "engine/plugins/custom_cursor.h"
#include "engine/plugins/file_drop.h"
#include "engine/plugins/file_selection.h"
#include "engine/plugins/link.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/screen_list.h"
#include "engine/plugins/url_launch.h"
#include "engine/plugins/window_management.h"
#include "engine/plugins/window_size.h"
#include "engine/tests/engine_test_support.h"
#include "engine/view_controller.h"
#include "platform/gui/window.h"

namespace tarnwick::engine::testing {

// Builds an argument map with text keys. If a key is given twice, the later value stays.
inline EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> fields) {
  EncodableMap map;
  for (const auto& [key, value] : fields) map[EncodableValue(key)] = value;
  return EncodableValue(std::move(map));
}

// Calls a plugin method from the engine's UI end and waits for the answer.
inline MethodReply call(Engine& engine, const std::string& channel, const std::string& method,
                        const EncodableValue& arguments = EncodableValue()) {
  std::optional<MethodReply> reply;
  MethodChannel(engine.messenger(), channel).invokeMethod(method, arguments, [&reply](const MethodReply& r) { reply = r; });
  // A reply that never comes is recorded as a failure under the method's name, and the caller then
  // gets a default reply instead of an empty optional.
  EXPECT_TRUE(pumpUntil([&] { return reply.has_value(); })) << method;
  return reply.value_or(MethodReply{});
}

// For calls that must succeed. A failure is recorded with the plugin's own error text, but the
// test goes on with whatever result the reply holds.
inline EncodableValue success(Engine& engine, const std::string& channel, const std::string& method,
                              const EncodableValue& arguments = EncodableValue()) {
  auto reply = call(engine, channel, method, arguments);
  EXPECT_EQ(reply.kind, MethodReply::Kind::Success) << method << ": " << reply.error.code << " " << reply.error.message;
  return reply.result;
}

// The UI end of a plugin channel: records what the plugin sends and answers it.
class UiEnd {
 public:
  using Answer = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;
  UiEnd(Engine& engine, const std::string& channel, Answer answer = {}) : channel_(engine.messenger(), channel) {
    // The call is recorded before it is answered, so it is in the list even when the answer is
    // held back. The handler keeps a pointer to this object, which is why the destructor has to
    // clear it.
    channel_.setMethodCallHandler([this, answer](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      calls.push_back(call);
      if (answer)
        answer(call, std::move(result));
      else
        result->success();
    });
  }
  ~UiEnd() { channel_.setMethodCallHandler({}); }
  // The calls of one method, in order.
  std::vector<EncodableValue> of(const std::string& method) const {
    // The arguments are copied, so the result stays valid when calls is cleared or grows.
    std::vector<EncodableValue> found;
    for (const auto& c : calls)
      if (c.method == method) found.push_back(c.arguments);
    return found;
  }
  std::vector<MethodCall> calls;

 private:
  MethodChannel channel_;
};

// The members are destroyed in reverse order, so the temporary settings folder, declared first,
// outlasts the window and the engine.
class PluginWorld {
 public:
  explicit PluginWorld(std::vector<std::string> entryArguments = {}) {
    application();
    // File dialogs keep their history in the user's settings; the tests keep theirs here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    // The callback belongs to no single engine, so one left by an earlier test would also be
    // called for the windows made here.
    MultiWindowPluginSetWindowCreatedCallback(nullptr);
    platform::gui::CreateWindowParams params;
    params.frame = {100, 100, 740, 580};
    top = platform::gui::createWindow(params);
    controller = std::make_unique<ViewController>(640, 480, Project{"assets", "icudtl.dat", testModulePath(), std::move(entryArguments)});
    platform::gui::setParent(controller->viewWindow(), top);
    auto* e = controller->engine();
    auto reg = [e](const char* name) { return UiEngineGetPluginRegistrar(e->ref(), name); };
    using namespace plugins;
    RegisterFileDropPlugin(reg(kFileDropPluginName));
    RegisterMultiWindowPlugin(reg(kMultiWindowPluginName));
    RegisterFileSelectionPlugin(reg(kFileSelectionPluginName));
    RegisterCustomCursorPlugin(reg(kCustomCursorPluginName));
    RegisterScreenListPlugin(reg(kScreenListPluginName));
    RegisterLinkPlugin(reg(kLinkPluginName));
    RegisterUrlLaunchPlugin(reg(kUrlLaunchPluginName));
    RegisterWindowManagementPlugin(reg(kWindowManagementPluginName));
    RegisterWindowSizePlugin(reg(kWindowSizePluginName));
    QCoreApplication::processEvents();  // the module's entry
  }
  ~PluginWorld() {
    // The view is a child of the top window, so its controller goes first; destroying the window
    // first would delete the view while the controller still held it.
    controller.reset();
    platform::gui::destroyWindow(top);
    QCoreApplication::processEvents();
    // Widgets that wait on deleteLater are not deleted by processEvents outside a running loop, so
    // this keeps them from reaching the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Engine& main() { return *controller->engine(); }
  QWidget* topWidget() { return platform::gui::widgetForWindow(top); }

  // Creates a sub-window and answers its id.
  int64_t newWindow(const std::string& startText = "{}") {
    auto id = success(main(), plugins::kMultiWindowPluginChannel, "createWindow", args({{"arguments", EncodableValue(startText)}}));
    QCoreApplication::processEvents();
    auto* value = id.getIf<int64_t>();
    // The id must come as a 64-bit integer; any other answer gives -1, which no test expects as an
    // id.
    return value ? *value : -1;
  }

  QTemporaryDir settings_;
  platform::gui::WindowHandle top;
  std::unique_ptr<ViewController> controller;
};

}  // namespace tarnwick::engine::testing
