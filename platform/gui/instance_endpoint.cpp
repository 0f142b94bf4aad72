#include "platform/gui/instance_endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/encoding/base64.h"
#include "platform/gui/endpoint_wire.h"
#include "platform/gui/foreground.h"
#include "platform/gui/runtime_folder.h"
#include "platform/gui/window.h"

namespace tarnwick::platform::gui {
namespace {

bool isLiveSocket(const std::filesystem::path& path) {
  // Non-blocking: a waiting window asks again and again, and a busy owner whose
  // backlog is full must not stall this UI thread; a full backlog is a live owner.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 || errno == EAGAIN;
  ::close(fd);
  return live;
}

int bindListener(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> endpointPath(const std::string& className, const std::string& title) {
  auto folder = privateRuntimeFolder("windows");
  if (!folder) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "[gui] windows cannot be found by other processes: %s\n", folder.error().c_str());
    told = true;
    return std::nullopt;
  }
  auto name = "w-" + base::hexEncode(base::sha256(className + std::string(1, '\0') + title)).substr(0, 40) + ".sock";
  auto path = *folder / name;
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  return path;
}

std::unique_ptr<InstanceEndpoint> InstanceEndpoint::listen(const std::string& className, const std::string& title, WindowHandle window) {
  auto path = endpointPath(className, title);
  if (!path) return nullptr;
  std::unique_ptr<InstanceEndpoint> endpoint(new InstanceEndpoint(*path, window));
  switch (endpoint->claim()) {
    case Claim::Taken:
      break;
    case Claim::Held: {
      auto* waiting = endpoint.get();
      endpoint->retry_ = timerClock().start(kEndpointClaimRetry, true, [waiting] {
        if (waiting->claim() != Claim::Taken) return;
        timerClock().stop(waiting->retry_);
        waiting->retry_ = 0;
      });
      break;
    }
    case Claim::Failed:
      return nullptr;
  }
  return endpoint;
}

InstanceEndpoint::InstanceEndpoint(std::filesystem::path path, WindowHandle window) : path_(std::move(path)), window_(window) {}

InstanceEndpoint::Claim InstanceEndpoint::claim() {
  // Every window waiting on a name tries when its owner goes; without one claim at a
  // time, a second claimant could remove the socket the first has just bound, leaving
  // that window listening where nobody can find it.
  int folder = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Claim::Failed;
  if (::flock(folder, LOCK_EX) != 0) {
    ::close(folder);
    return Claim::Failed;
  }
  int fd = bindListener(path_);
  Claim result = Claim::Taken;
  if (fd < 0 && errno == EADDRINUSE) {
    // A socket file left by a process that died still holds the name; a live one
    // means the name belongs to that process's window.
    if (isLiveSocket(path_)) {
      result = Claim::Held;
    } else {
      ::unlink(path_.c_str());
      fd = bindListener(path_);
    }
  }
  if (fd < 0 && result != Claim::Held) result = Claim::Failed;
  if (fd >= 0) {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    fd_ = fd;
    inode_ = st.st_ino;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { acceptPending(); });
  }
  ::close(folder);  // releases the lock
  return result;
}

InstanceEndpoint::~InstanceEndpoint() {
  if (retry_) timerClock().stop(retry_);
  while (!pending_.empty()) {
    const int client = pending_.begin()->first;
    release(client);
    ::close(client);
  }
  if (fd_ < 0) return;
  notifier_.reset();
  struct stat st {};
  // Only remove the file when it is still ours; a later owner may have replaced it.
  if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  ::close(fd_);
}

void InstanceEndpoint::acceptPending() {
  for (;;) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The folder is private already; the peer check also keeps out a process of
    // another user that was handed an open descriptor.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid() ||
        pending_.size() >= kMaxPendingEndpointRequests) {
      ::close(client);
      continue;
    }
    auto& pending = pending_[client];
    pending.notifier = new QSocketNotifier(client, QSocketNotifier::Read);
    QObject::connect(pending.notifier, &QSocketNotifier::activated, [this, client] { readPending(client); });
    pending.deadline = timerClock().start(kEndpointRequestDeadline, false, [this, client] {
      release(client);
      ::close(client);
    });
  }
}

void InstanceEndpoint::release(int client) {
  auto it = pending_.find(client);
  if (it == pending_.end()) return;
  timerClock().stop(it->second.deadline);
  it->second.notifier->setEnabled(false);
  it->second.notifier->deleteLater();
  pending_.erase(it);
}

void InstanceEndpoint::readPending(int client) {
  auto it = pending_.find(client);
  if (it == pending_.end()) return;
  auto& bytes = it->second.bytes;
  bool ended = false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(client, chunk, std::min(sizeof(chunk), kMaxEndpointRequestBytes + 1 - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > kMaxEndpointRequestBytes) break;
  }
  EndpointRequest request;
  const auto parsed = parseEndpointRequest(bytes, request);
  if (parsed == EndpointParse::Incomplete && !ended) return;
  // The connection leaves the endpoint before the window sees the request: handling it
  // may destroy the window, and this endpoint with it.
  release(client);
  const WindowHandle window = window_;
  bool ok = false;
  if (parsed == EndpointParse::Complete && isWindow(window)) {
    switch (request.op) {
      case EndpointOp::Show:
        showWindow(window, ShowCommand::ShowNormal);
        ok = true;
        break;
      case EndpointOp::Foreground:
        ok = setForegroundWindow(window);
        break;
      case EndpointOp::CopyData:
        sendMessage(window, copyDataMessage(request.id, std::move(request.data)));
        ok = true;
        break;
    }
  }
  char reply = ok ? 1 : 0;
  (void)!::send(client, &reply, 1, MSG_NOSIGNAL);  // the client may have gone
  ::close(client);
}

}  // namespace tarnwick::platform::gui
