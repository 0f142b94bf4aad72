// The method channels' standard codec on hostile bytes: values, method calls and reply
// envelopes. Whatever decodes encodes to bytes that decode to the same encoding.
#include "engine/standard_codec.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {
using engine::StandardMethodCodec;

namespace {

// The comparison is of bytes, not of values: the value is encoded, decoded and encoded again, and
// both encodings must match. A NaN, which does not equal itself, would fail a comparison of
// values.
void checkValueRoundTrip(const engine::EncodableValue& value) {
  const auto bytes = StandardMethodCodec::encodeValue(value);
  auto again = StandardMethodCodec::decodeValue(bytes.data(), bytes.size());
  fuzz::check(again.has_value(), "an encoded value decodes");
  fuzz::check(StandardMethodCodec::encodeValue(*again) == bytes, "decoding keeps every encoded value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  // The remainder picks the decoder, so a first byte of 4 gives 1 and reads the rest as a method
  // call.
  const auto mode = in.byte() % 3;
  const auto rest = in.rest();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
  switch (mode) {
    case 0:
      if (auto value = StandardMethodCodec::decodeValue(bytes, rest.size())) checkValueRoundTrip(*value);
      break;
    case 1:
      if (auto call = StandardMethodCodec::decodeMethodCall(bytes, rest.size())) {
        const auto encoded = StandardMethodCodec::encodeMethodCall(*call);
        auto again = StandardMethodCodec::decodeMethodCall(encoded.data(), encoded.size());
        // Only the method name is compared between the two calls; the arguments of the first
        // decoding get their own round trip below.
        fuzz::check(again && again->method == call->method, "an encoded call decodes");
        checkValueRoundTrip(call->arguments);
      }
      break;
    default:
      if (auto reply = StandardMethodCodec::decodeEnvelope(bytes, rest.size())) {
        // Only the value inside a reply is encoded again, never the envelope.
        if (reply->kind == engine::MethodReply::Kind::Success) checkValueRoundTrip(reply->result);
        if (reply->kind == engine::MethodReply::Kind::Error) checkValueRoundTrip(reply->error.details);
      }
  }
  return 0;
}

}  // namespace tarnwick
