// A UI module for the engine's and the runner's tests: it shows nothing, and answers
// "entryArguments" on the channel "test/module" with the arguments its entry got.
#include <memory>

#include "engine/method_channel.h"
#include "engine/ui_host.h"

extern "C" __attribute__((visibility("default"))) int TarnwickUiMain(tarnwick::engine::UiHost* host, int argc,
                                                                     const char* const* argv) {
  using namespace tarnwick::engine;
  EncodableList arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(std::string(argv[i]));
  auto channel = std::make_shared<MethodChannel>(host->messenger(), "test/module");
  channel->setMethodCallHandler([arguments](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "entryArguments")
      result->success(EncodableValue(arguments));
    else
      result->notImplemented();
  });
  host->addShutdownHook([channel] {});
  return 0;
}
