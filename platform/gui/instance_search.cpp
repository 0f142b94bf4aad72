/*
 * Finds a window by class and title, first in this process and then through its socket, and
 * carries out requests on the result. A FoundWindow holds either a local handle or a socket path:
 * requests act directly on the first and send one framed message for the second. The search closes
 * its own connection, so each remote request connects and checks the owner again.
 */
#include "platform/gui/instance_search.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/files/unique_fd.h"
#include "platform/gui/endpoint_wire.h"
#include "platform/gui/foreground.h"
#include "platform/gui/instance_endpoint.h"
#include "platform/gui/window.h"

namespace tarnwick::platform::gui {
namespace {

constexpr int kReplyTimeoutMs = 5000;

int connectTo(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The owner must be this user: a socket of anyone else is not our instance.
std::optional<pid_t> ownerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return std::nullopt;
  return cred.pid;
}

bool request(const FoundWindow& window, EndpointOp op, uint64_t id, const std::string& data) {
  base::UniqueFd socket(connectTo(window.endpoint));
  // The owner is checked before any bytes are sent, so the data does not reach another user's
  // process.
  if (socket.get() < 0 || !ownerPid(socket.get())) return false;
  auto bytes = encodeEndpointRequest(EndpointRequest{op, id, data});
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  char reply = 0;
  // False can also mean that the reply came too late, so the owner may still have acted on the
  // request.
  return readExactly(socket.get(), &reply, 1, kReplyTimeoutMs) && reply == 1;
}

}  // namespace

std::optional<FoundWindow> findTopLevelWindow(const std::string& className, const std::string& title) {
  FoundWindow found;
  if (auto local = findLocalWindow(className, title)) {
    found.local = local;
    found.processId = ::getpid();
    return found;
  }
  auto path = endpointPath(className, title);
  if (!path) return std::nullopt;
  // A socket file can outlive its process; connecting shows that somebody is listening, and only a
  // connection can tell whose it is.
  base::UniqueFd socket(connectTo(*path));
  if (socket.get() < 0) return std::nullopt;
  auto pid = ownerPid(socket.get());
  if (!pid) return std::nullopt;
  found.endpoint = *path;
  found.processId = *pid;
  return found;
}

pid_t windowProcessId(const FoundWindow& window) { return window.processId; }

bool showFoundWindow(const FoundWindow& window) {
  if (window.local) {
    showWindow(window.local, ShowCommand::ShowNormal);
    return true;
  }
  return request(window, EndpointOp::Show, 0, {});
}

bool bringFoundWindowToForeground(const FoundWindow& window) {
  if (window.local) return setForegroundWindow(window.local);
  return request(window, EndpointOp::Foreground, 0, {});
}

bool sendCopyData(const FoundWindow& window, uint64_t id, const std::string& data) {
  // Applied to local windows as well, so the limit does not depend on where the window lives; the
  // receiving parser refuses anything larger.
  if (data.size() > kMaxEndpointData) return false;
  if (window.local) {
    sendMessage(window.local, copyDataMessage(id, data));
    return true;
  }
  return request(window, EndpointOp::CopyData, id, data);
}

}  // namespace tarnwick::platform::gui
