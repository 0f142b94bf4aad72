// A command line forwarded by a second instance, as the running viewer's link plugin reads
// it from the window message any local program can send: decoded to arguments, a link
// taken from them; arguments that decode are encoded back to the same bytes' meaning.
#include <string>

#include "engine/plugins/link.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  auto arguments = tarnwick::engine::plugins::decodeForwardedArguments(message);
  if (!arguments) return 0;
  (void)tarnwick::engine::plugins::linkOfArguments(*arguments);
  auto again = tarnwick::engine::plugins::decodeForwardedArguments(tarnwick::engine::plugins::encodeForwardedArguments(*arguments));
  tarnwick::fuzz::check(again && *again == *arguments, "forwarded arguments survive being forwarded again");
  return 0;
}
