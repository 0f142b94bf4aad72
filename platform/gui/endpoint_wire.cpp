/*
 * Encodes, reads and parses the request frame, a 13-byte header followed by the data. The parser
 * keeps no state: the receiver calls it again with its growing buffer, and each call judges the
 * whole of it.
 */
#include "platform/gui/endpoint_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::gui {

std::string encodeEndpointRequest(const EndpointRequest& request) {
  std::string out;
  out.push_back(static_cast<char>(request.op));
  // Shifting keeps the layout independent of the host's byte order: id 0x0102 goes out as 02, 01
  // and six zero bytes.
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
    // Zero is the end of the stream: a partial read counts as failure.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

EndpointParse parseEndpointRequest(std::string_view bytes, EndpointRequest& out) {
  constexpr size_t kHeader = 13;
  if (bytes.empty()) return EndpointParse::Incomplete;
  const auto op = static_cast<unsigned char>(bytes[0]);
  // Tested before the header length, so a bad first byte is refused at once.
  if (op < 1 || op > 3) return EndpointParse::Malformed;
  if (bytes.size() < kHeader) return EndpointParse::Incomplete;
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= uint64_t(static_cast<unsigned char>(bytes[1 + i])) << (8 * i);
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t(static_cast<unsigned char>(bytes[9 + i])) << (8 * i);
  // With a size of 5, 18 bytes are complete and 19 are malformed, as nothing may follow the
  // request.
  if (size > kMaxEndpointData || bytes.size() > kHeader + size) return EndpointParse::Malformed;
  if (bytes.size() < kHeader + size) return EndpointParse::Incomplete;
  out.op = static_cast<EndpointOp>(op);
  out.id = id;
  out.data.assign(bytes.substr(kHeader));
  return EndpointParse::Complete;
}

}  // namespace tarnwick::platform::gui
