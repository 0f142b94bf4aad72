#include "platform/gui/endpoint_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::gui {

std::string encodeEndpointRequest(const EndpointRequest& request) {
  std::string out;
  out.push_back(static_cast<char>(request.op));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((request.id >> (8 * i)) & 0xff));
  const auto size = static_cast<uint32_t>(request.data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  out += request.data;
  return out;
}

bool readExactly(int fd, char* out, size_t size, int timeoutMs) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<EndpointRequest> readEndpointRequest(int fd, int timeoutMs) {
  unsigned char header[13];
  if (!readExactly(fd, reinterpret_cast<char*>(header), sizeof(header), timeoutMs)) return std::nullopt;
  if (header[0] < 1 || header[0] > 3) return std::nullopt;
  EndpointRequest request;
  request.op = static_cast<EndpointOp>(header[0]);
  for (int i = 0; i < 8; ++i) request.id |= uint64_t(header[1 + i]) << (8 * i);
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t(header[9 + i]) << (8 * i);
  if (size > kMaxEndpointData) return std::nullopt;
  request.data.resize(size);
  if (size && !readExactly(fd, request.data.data(), size, timeoutMs)) return std::nullopt;
  return request;
}

}  // namespace tarnwick::platform::gui
