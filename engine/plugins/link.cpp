/*
 * Packs command lines into one byte string, hands them to a running instance and turns those that
 * arrive into calls to the UI. The sending side reads this process's arguments, encodes them and
 * sends them under kLinkForwardTag; the receiving side checks the tag, decodes, and reports the
 * whole list before the link. Each argument is followed by a NUL, which is also how
 * /proc/self/cmdline is laid out, so one decoder serves both.
 */
#include "engine/plugins/link.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"

namespace tarnwick::engine::plugins {

std::string encodeForwardedArguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& arg : arguments) {
    // Cut at its first NUL, which would otherwise decode as the end of an argument. "a", "" and
    // "bc" become 6 bytes, and the empty one survives as a lone NUL.
    out += arg.substr(0, arg.find('\0'));
    out.push_back('\0');
  }
  return out;
}

std::optional<std::vector<std::string>> decodeForwardedArguments(const std::string& data) {
  std::vector<std::string> arguments;
  if (data.empty()) return arguments;
  // Refuses a cut-off last argument, and guarantees that the find below hits, so end is a real
  // position.
  if (data.back() != '\0') return std::nullopt;
  size_t start = 0;
  while (start < data.size()) {
    // 4096 arguments pass; a 4097th refuses the whole data.
    if (arguments.size() == kMaxForwardedArguments) return std::nullopt;
    size_t end = data.find('\0', start);
    arguments.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::optional<std::string> linkOfArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments.front();
  const auto colon = first.find(':');
  // In "C:\maps" the colon is at 1, so it is no link; in "ab:x" it is at 2 and the scheme check
  // goes on.
  if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(first[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = first[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return first;
}

std::vector<std::string> currentProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A command line that cannot be decoded counts as one without arguments. The program name is
  // still in the list here and counts towards the limit.
  auto all = decodeForwardedArguments(raw).value_or(std::vector<std::string>{});
  if (!all.empty()) all.erase(all.begin());
  return all;
}

bool LinkPluginForwardCommandLine(const platform::gui::FoundWindow& window) {
  return platform::gui::sendCopyData(window, kLinkForwardTag, encodeForwardedArguments(currentProcessArguments()));
}

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterLinkPlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  using namespace tarnwick::engine::plugins;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  auto plugin = std::make_unique<ChannelPlugin>(*registrar, kLinkPluginChannel);
  auto* channel = &plugin->channel();
  // Taken once at registration; links forwarded later do not change what getInitialLink answers.
  auto initial = linkOfArguments(registrar->engine().project().entryArguments);
  plugin->on("getInitialLink", [initial](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success(initial ? EncodableValue(*initial) : EncodableValue());
  });
  registrar->addTopLevelMessageDelegate([channel](tarnwick::platform::gui::WindowHandle, const tarnwick::platform::gui::Message& message) -> std::optional<intptr_t> {
    // nullopt means the message is not a forwarded command line, 0 that it is one but malformed, 1
    // that it was taken.
    if (message.kind != tarnwick::platform::gui::MessageKind::CopyData || message.wparam != kLinkForwardTag) return std::nullopt;
    auto arguments = decodeForwardedArguments(message.data);
    if (!arguments) return 0;
    auto link = linkOfArguments(*arguments);
    EncodableList list(arguments->begin(), arguments->end());
    channel->invokeMethod(kLinkReceivedMethod, EncodableValue(std::move(list)));
    // A command line without a link comes only as the arguments above.
    if (link) channel->invokeMethod(kLinkMethod, EncodableValue(*link));
    return 1;
  });
  registrar->addPlugin(std::move(plugin));
}
