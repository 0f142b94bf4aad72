#pragma once
// The standard codec of method channels: values, method calls and reply envelopes.
//
// A value is a tag byte and its payload, integers little-endian: 'n' null, 't' true,
// 'f' false, 'i' int32, 'l' int64, 'd' double (IEEE 754), 's' text and 'b' bytes
// (u32 length, then the bytes), 'L' list (u32 count, then the items), 'M' map
// (u32 count, then key and value pairs). A method call is the method name as a
// text value followed by the arguments value. A reply is 0 and the result, or 1 and
// the error's code, message and details; an empty reply means "not implemented".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace tarnwick::engine {

using Bytes = std::vector<uint8_t>;

// Nesting deeper than this is refused when decoding.
inline constexpr int kMaxCodecDepth = 64;

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};

// What a reply holds: a result, an error, or nothing (not implemented).
struct MethodReply {
  enum class Kind { Success, Error, NotImplemented } kind = Kind::NotImplemented;
  EncodableValue result;
  MethodError error;
};

class StandardMethodCodec {
 public:
  static Bytes encodeValue(const EncodableValue& value);
  static std::expected<EncodableValue, std::string> decodeValue(const uint8_t* data, size_t size);

  static Bytes encodeMethodCall(const MethodCall& call);
  static std::expected<MethodCall, std::string> decodeMethodCall(const uint8_t* data, size_t size);

  static Bytes encodeSuccessEnvelope(const EncodableValue& result);
  static Bytes encodeErrorEnvelope(const MethodError& error);
  // A null `data` or an empty reply is NotImplemented.
  static std::expected<MethodReply, std::string> decodeEnvelope(const uint8_t* data, size_t size);
};

}  // namespace tarnwick::engine
