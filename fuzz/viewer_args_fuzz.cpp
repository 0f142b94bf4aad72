// The viewer's command line as anyone who starts it may write it: the runner's reading of
// the arguments and its window mode, the module's entry decision (which window, its start
// object), the connection request read from them, and a launch link turned into arguments.
// Arguments are the input's NUL-separated parts.
#include <string>
#include <vector>

#include "app/window/uri_link.h"
#include "app/entry/entry_dispatch.h"
#include "fuzz/fuzz_input.h"
#include "runner/text_conversion.h"
#include "runner/window_placement.h"

namespace tarnwick::runner {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::vector<std::string> parts{"TarnwickTechnician"};
  while (!in.rest().empty() && parts.size() < 64) parts.emplace_back(in.until('\0'));
  std::vector<const char*> argv;
  for (const auto& p : parts) argv.push_back(p.c_str());
  const auto args = ReadCommandLineArguments(static_cast<int>(argv.size()), argv.data());
  for (const auto& a : args) fuzz::check(isValidUtf8(a), "arguments reach the module as UTF-8");
  (void)windowModeFor(args);

  const auto decision = app::dispatchEntry(args);
  if (decision.windowId) fuzz::check(decision.start.is_object(), "a sub-window gets a start object");
  (void)app::readConnectionArguments(args);
  for (const auto& a : args)
    if (auto linked = app::urlLinkToCmdArgs(a)) (void)app::readConnectionArguments(*linked);
  const std::string raw(reinterpret_cast<const char*>(data), size);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8)));
  if (auto text = utf16ToUtf8(wide)) fuzz::check(isValidUtf8(*text), "converted text is UTF-8");
  return 0;
}

}  // namespace tarnwick::runner
