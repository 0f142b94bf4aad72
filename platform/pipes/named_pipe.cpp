#include "platform/pipes/named_pipe.h"

#include "base/strings/ascii.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/security/security_descriptor.h"

namespace tarnwick::platform::pipes {
namespace {

PipeError sysError(int code, std::string_view what) {
  return PipeError{code, std::string(what) + ": " + std::strerror(code)};
}

// Milliseconds left before `deadline`, for poll(); -1 waits forever.
int pollTimeout(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

std::expected<void, PipeError> waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int timeout = pollTimeout(deadline);
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return {};
    if (r == 0) return std::unexpected(PipeError{ETIMEDOUT, "pipe operation timed out"});
    if (errno != EINTR) return std::unexpected(sysError(errno, "poll"));
  }
}

sockaddr_un addressFor(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

}  // namespace

std::expected<PipeSecurity, PipeError> PipeSecurity::fromSddl(std::string_view sddl) {
  auto parsed = security::parseSddl(sddl);
  if (!parsed) return std::unexpected(PipeError{parsed.error().code, parsed.error().message});
  PipeSecurity out{false, false};
  if (!parsed->dacl) return out;
  for (const auto& entry : *parsed->dacl) {
    if (entry.type != security::kAccessAllowedAceType) return std::unexpected(PipeError{EINVAL, "unsupported pipe access entry"});
    if (entry.trustee == security::kSidLocalSystem) continue;
    if (entry.trustee == security::kSidAdministrators) {
      out.administrators = true;
    } else if (entry.trustee == security::kSidInteractive || entry.trustee == security::kSidEveryone) {
      out.interactiveUsers = true;
    } else {
      return std::unexpected(PipeError{EINVAL, "unsupported pipe trustee " + entry.trustee});
    }
  }
  return out;
}

std::filesystem::path runtimeDir() {
  const char* dir = std::getenv("TARNWICK_RUNTIME_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/run/tarnwick";
}

std::expected<std::filesystem::path, PipeError> socketPathFor(std::string_view pipeName) {
  constexpr std::string_view prefix = "\\\\.\\pipe\\";
  if (pipeName.size() <= prefix.size() || !base::asciiEqualsIgnoreCase(pipeName.substr(0, prefix.size()), prefix)) {
    return std::unexpected(PipeError{EINVAL, "invalid pipe name"});
  }
  std::string_view name = pipeName.substr(prefix.size());
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return std::unexpected(PipeError{EINVAL, "invalid pipe name"});
  }
  if (name == "." || name == "..") return std::unexpected(PipeError{EINVAL, "invalid pipe name"});
  // Windows pipe names ignore case, so two spellings must meet at one socket.
  auto path = runtimeDir() / (base::asciiLower(name) + ".sock");
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return std::unexpected(PipeError{ENAMETOOLONG, "pipe path too long"});
  return path;
}

// ---- PipeConnection ----

PipeConnection::PipeConnection(int fd) : fd_(fd) {}

PipeConnection::PipeConnection(PipeConnection&& other) noexcept : fd_(other.fd_), deadline_(other.deadline_) { other.fd_ = -1; }

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    other.fd_ = -1;
  }
  return *this;
}

PipeConnection::~PipeConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void PipeConnection::setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

std::expected<std::string, PipeError> PipeConnection::readSome(std::size_t maxBytes) {
  if (fd_ < 0) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  std::string buf(maxBytes, '\0');
  for (;;) {
    if (auto w = waitFor(fd_, POLLIN, deadline_); !w) return std::unexpected(w.error());
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (errno != EINTR && errno != EAGAIN) return std::unexpected(sysError(errno, "read from pipe"));
  }
}

std::expected<std::string, PipeError> PipeConnection::readAll(std::size_t maxBytes) {
  std::string out;
  for (;;) {
    auto chunk = readSome(maxBytes - out.size() + 1);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) return out;
    out += *chunk;
    if (out.size() > maxBytes) return std::unexpected(PipeError{EMSGSIZE, "pipe message too long"});
  }
}

std::expected<void, PipeError> PipeConnection::writeAll(std::string_view data) {
  if (fd_ < 0) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  while (!data.empty()) {
    if (auto w = waitFor(fd_, POLLOUT, deadline_); !w) return w;
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(sysError(errno, "write to pipe"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void PipeConnection::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::expected<PeerCredentials, PipeError> PipeConnection::peerCredentials() const {
  if (fd_ < 0) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(sysError(errno, "peer credentials"));
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::expected<pid_t, PipeError> PipeConnection::serverProcessId() const {
  auto cred = peerCredentials();
  if (!cred) return std::unexpected(cred.error());
  return cred->pid;
}

// ---- PipeServer ----

PipeServer::~PipeServer() {
  close();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::expected<std::unique_ptr<PipeServer>, PipeError> PipeServer::create(std::string_view pipeName, const PipeSecurity& security) {
  auto path = socketPathFor(pipeName);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  namespace sfs = std::filesystem;
  // Clients of every account must reach the sockets; each socket carries its own mode.
  if (sfs::create_directories(path->parent_path(), ec)) {
    sfs::permissions(path->parent_path(), sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec | sfs::perms::others_read |
                                              sfs::perms::others_exec, ec);
  }
  if (ec) return std::unexpected(PipeError{ec.value(), "create runtime folder: " + ec.message()});

  std::unique_ptr<PipeServer> server(new PipeServer());
  server->path_ = *path;
  server->lockPath_ = path->string() + ".lock";
  server->lockFd_ = ::open(server->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lockFd_ < 0) return std::unexpected(sysError(errno, "open pipe lock"));
  // The lock is held for the server's life: it is what makes this the first instance.
  if (::flock(server->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EADDRINUSE : errno;
    return std::unexpected(sysError(err, "pipe already has a server"));
  }
  struct stat st{};
  if (::lstat(path->c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(PipeError{EEXIST, "pipe path is not a socket"});
    ::unlink(path->c_str());  // left by a server that died; we hold the lock
  }

  server->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listenFd_ < 0) return std::unexpected(sysError(errno, "create pipe"));
  server->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wakeFd_ < 0) return std::unexpected(sysError(errno, "create pipe"));

  uid_t owner = ::geteuid();
  gid_t group = owner == 0 ? security::administratorsGid() : ::getegid();
  mode_t mode = 0600 | (security.administrators ? 0060 : 0) | (security.interactiveUsers ? 0006 : 0);
  // Bind under a restrictive umask so the socket never exists with wider access.
  mode_t old = ::umask(0777);
  sockaddr_un addr = addressFor(*path);
  int rc = ::bind(server->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int bindErr = errno;
  ::umask(old);
  if (rc != 0) return std::unexpected(sysError(bindErr, "bind pipe"));
  if (::chown(path->c_str(), owner, group) != 0 || ::chmod(path->c_str(), mode) != 0) {
    int err = errno;
    ::unlink(path->c_str());
    return std::unexpected(sysError(err, "secure pipe"));
  }
  if (::listen(server->listenFd_, 16) != 0) {
    int err = errno;
    ::unlink(path->c_str());
    return std::unexpected(sysError(err, "listen on pipe"));
  }
  return server;
}

std::expected<PipeConnection, PipeError> PipeServer::accept() {
  for (;;) {
    if (closed_.load()) return std::unexpected(PipeError{ECANCELED, "pipe server closed"});
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError(errno, "wait for pipe client"));
    }
    if (fds[1].revents != 0 || closed_.load()) return std::unexpected(PipeError{ECANCELED, "pipe server closed"});
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return PipeConnection(fd);
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return std::unexpected(sysError(errno, "accept pipe client"));
  }
}

void PipeServer::close() {
  if (closed_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof(one));
  }
  // Only the owner of the lock removes the socket, so a refused second server never
  // removes the first one's socket.
  if (listenFd_ >= 0) ::unlink(path_.c_str());
}

std::expected<PipeConnection, PipeError> connectPipe(std::string_view pipeName, std::chrono::milliseconds timeout) {
  auto path = socketPathFor(pipeName);
  if (!path) return std::unexpected(path.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(sysError(errno, "create pipe client"));
  PipeConnection conn(fd);
  sockaddr_un addr = addressFor(*path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno == ECONNREFUSED) return std::unexpected(PipeError{ENOENT, "pipe has no server"});
    if (errno != EINPROGRESS && errno != EAGAIN) return std::unexpected(sysError(errno, "connect to pipe"));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto w = waitFor(fd, POLLOUT, deadline); !w) return std::unexpected(w.error());
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(sysError(err, "connect to pipe"));
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return conn;
}

}  // namespace tarnwick::platform::pipes
