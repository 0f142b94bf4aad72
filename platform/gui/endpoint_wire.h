#pragma once
// The framing of one request to a window's endpoint: op (1 byte), id (8 bytes,
// little-endian), length (4 bytes, little-endian), data. One request per connection,
// answered with one byte (1 done, 0 not done).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/instance_endpoint.h"

namespace tarnwick::platform::gui {

inline constexpr uint32_t kMaxEndpointData = 1u << 20;

struct EndpointRequest {
  EndpointOp op = EndpointOp::Show;
  uint64_t id = 0;
  std::string data;
};

std::string encodeEndpointRequest(const EndpointRequest& request);
// What the bytes received so far make of a request.
enum class EndpointParse { Incomplete, Malformed, Complete };
// Complete fills `out`; Malformed on a bad op or an oversized length, as soon as the
// header shows it.
EndpointParse parseEndpointRequest(std::string_view bytes, EndpointRequest& out);
// The most bytes one request can take.
inline constexpr size_t kMaxEndpointRequestBytes = 13 + kMaxEndpointData;
// Reads exactly `size` bytes within the time limit.
bool readExactly(int fd, char* out, size_t size, int timeoutMs);

}  // namespace tarnwick::platform::gui
