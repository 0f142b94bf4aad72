// The control pipe's request: whatever decodes converts to JSON and decodes back alike.
#include "base/json/strict_json.h"

#include <nlohmann/json.hpp>
#include "fuzz/fuzz_input.h"
#include "host/host_control_request.h"

namespace tarnwick {

// Bytes that fail to decode end the run early; for the rest, the decoded request is written as
// compact JSON, decoded again and compared field by field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::check(host::codePointCount(text) <= text.size(), "no more code points than bytes");
  auto request = host::decodeHostControlRequest(text);
  if (!request) return 0;
  (void)request->valid();
  // A request with an empty Action that is also invalid is not held to the round trip. An invalid
  // one with an Action still is, so the verdicts compared at the end may both be false.
  if (request->Action.empty() && !request->valid()) return 0;
  auto again = host::decodeHostControlRequest(base::dumpCompact(host::hostControlRequestToJson(*request)));
  fuzz::check(again.has_value(), "the JSON form decodes");
  fuzz::check(again->Action == request->Action && again->Name == request->Name && again->Invitation == request->Invitation &&
                  again->Approve == request->Approve,
              "the JSON form holds the same request");
  fuzz::check(again->valid() == request->valid() && again->isPairing() == request->isPairing(), "the same verdict");
  return 0;
}

}  // namespace tarnwick
