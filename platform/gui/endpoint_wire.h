#pragma once
// The framing of one request to a window's endpoint: op (1 byte), id (8 bytes,
// little-endian), length (4 bytes, little-endian), data. One request per connection,
// answered with one byte (1 done, 0 not done).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/instance_endpoint.h"

namespace tarnwick::platform::gui {

inline constexpr uint32_t kMaxEndpointData = 1u << 20;

struct EndpointRequest {
  EndpointOp op = EndpointOp::Show;
  uint64_t id = 0;
  std::string data;
};

std::string encodeEndpointRequest(const EndpointRequest& request);
// None on a malformed, oversized or late request.
std::optional<EndpointRequest> readEndpointRequest(int fd, int timeoutMs);
// Reads exactly `size` bytes within the time limit.
bool readExactly(int fd, char* out, size_t size, int timeoutMs);

}  // namespace tarnwick::platform::gui
