#include "app/main.h"

#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string_view>

#include "engine/method_channel.h"
#include "engine/plugins/link.h"
#include "engine/plugins/window_management.h"

namespace tarnwick::app {
namespace {

// Everything one window of this module keeps; it lives as long as the engine.
struct WindowState {
  explicit WindowState(engine::UiHost& host)
      : windowManagement(host.messenger(), engine::plugins::kWindowManagementPluginChannel),
        links(host.messenger(), engine::plugins::kLinkPluginChannel) {}
  engine::MethodChannel windowManagement;
  engine::MethodChannel links;
  std::unique_ptr<QObject> firstFrameWatcher;
};

// Writes one debug line when the window's first frame has been drawn.
class FirstFrameWatcher final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      std::fprintf(stderr, "[ui] first frame drawn\n");
      std::fflush(stderr);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool reported_ = false;
};

// Arguments as the debug output may show them: passwords and keys, whether given
// as "--password <value>" or as link query values, never appear.
std::string describeArguments(const std::vector<std::string>& arguments) {
  std::string out;
  bool hideNext = false;
  for (const auto& argument : arguments) {
    std::string shown = hideNext ? std::string("***") : argument;
    hideNext = argument == "--password" || argument == "--key";
    for (const char* name : {"password=", "key="}) {
      for (size_t at = shown.find(name); at != std::string::npos; at = shown.find(name, at + 1)) {
        if (at > 0 && shown[at - 1] != '?' && shown[at - 1] != '&') continue;
        const size_t value = at + std::string_view(name).size();
        const size_t end = shown.find('&', value);
        shown.replace(value, end == std::string::npos ? std::string::npos : end - value, "***");
      }
    }
    out += (out.empty() ? "" : " ") + shown;
  }
  return out;
}

void listenForLinks(WindowState& state) {
  state.links.setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method != engine::plugins::kLinkReceivedMethod) {
      result->notImplemented();
      return;
    }
    std::vector<std::string> forwarded;
    if (const auto* list = call.arguments.getIf<engine::EncodableList>()) {
      for (const auto& item : *list) {
        if (const auto* text = item.getIf<std::string>()) forwarded.push_back(*text);
      }
    }
    std::fprintf(stderr, "[link] received: %s\n", describeArguments(forwarded).c_str());
    std::fflush(stderr);
    result->success();
  });
}

// The first screen is an empty page for now; the window shows itself once it is
// built, as the runner leaves it hidden.
void showEmptyWindow(engine::UiHost& host, WindowState& state) {
  if (QWidget* root = host.rootWidget()) {
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::white);
    root->setPalette(palette);
    state.firstFrameWatcher = std::make_unique<FirstFrameWatcher>();
    root->installEventFilter(state.firstFrameWatcher.get());
  }
  state.windowManagement.invokeMethod("show", engine::EncodableValue());
  state.windowManagement.invokeMethod("focus", engine::EncodableValue());
}

}  // namespace

int uiMain(engine::UiHost& host, const std::vector<std::string>& arguments) {
  // Window routing by the arguments plugs in here; for now every window is empty.
  std::fprintf(stderr, "[ui] entry: %s\n", describeArguments(arguments).c_str());
  auto state = std::make_shared<WindowState>(host);
  host.addShutdownHook([state]() mutable { state.reset(); });
  listenForLinks(*state);
  showEmptyWindow(host, *state);
  return 0;
}

}  // namespace tarnwick::app

extern "C" int TarnwickUiMain(tarnwick::engine::UiHost* host, int argc, const char* const* argv) {
  if (!host) return 1;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return tarnwick::app::uiMain(*host, arguments);
}
