#include "platform/pipes/named_pipe.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/files/unique_fd.h"
#include "base/strings/ascii.h"
#include "platform/fs/runtime_folder.h"
#include "platform/security/security_descriptor.h"
#include "platform/session/console_session.h"

namespace tarnwick::platform::pipes {
namespace {

PipeError sysError(int code, std::string_view what) {
  return PipeError{code, std::string(what) + ": " + std::strerror(code)};
}

// The one byte a server sends when it takes a client up, and the one it sends instead when
// it has no room for the client now.
constexpr char kTakenUp = '\x06';
constexpr char kBusy = '\x15';
constexpr auto kBusyRetry = std::chrono::milliseconds(10);
constexpr int kBacklog = 16;
constexpr int kMaxFolderDepth = 256;

bool realClock(const base::Clock& clock) { return dynamic_cast<const base::SystemClock*>(&clock) != nullptr; }

int pollMillis(std::chrono::nanoseconds left) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) - std::chrono::nanoseconds(1)).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(std::max<long long>(ms, 0));
}

// Waits until `fd` is ready or `deadline` passes on `clock`. The real clock is waited on in
// one call; any other clock is read again every 10 ms, so that moving it takes effect.
std::expected<void, PipeError> waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline, const base::Clock& clock) {
  const bool real = realClock(clock);
  const bool limited = deadline != std::chrono::steady_clock::time_point::max();
  for (;;) {
    auto left = limited ? deadline - clock.monotonic() : std::chrono::nanoseconds::max();
    bool expired = limited && left <= std::chrono::nanoseconds(0);
    int timeout = expired ? 0 : !limited ? (real ? -1 : 10) : real ? pollMillis(left) : std::min(10, pollMillis(left));
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return std::unexpected(sysError(errno, "poll"));
    if (r == 0 && expired) return std::unexpected(PipeError{ETIMEDOUT, "pipe operation timed out"});
  }
}

// A folder that only its owner can change: SYSTEM or this process's own account.
bool privateOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// The runtime folder must be private, and nobody else may rename or replace it: every
// folder above it belongs to SYSTEM or us and is writable by no one else, or is sticky.
// Gives the folder, opened; the check and every later step go through that descriptor.
std::expected<base::UniqueFd, PipeError> openRuntimeFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  namespace sfs = std::filesystem;
  // Clients of every account must reach the sockets; each socket carries its own mode.
  if (sfs::create_directories(dir, ec)) {
    sfs::permissions(dir, sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec | sfs::perms::others_read | sfs::perms::others_exec, ec);
  }
  if (ec) return std::unexpected(PipeError{ec.value(), "create runtime folder: " + ec.message()});
  // Each refusal names the folder at fault and what would make it acceptable, for whoever
  // reads the service's log.
  auto notPrivate = [&](const std::string& why) {
    return std::unexpected(PipeError{EACCES, "the pipe folder " + dir.string() + " is not private to the service: " + why});
  };
  base::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return notPrivate("it is a link or not a folder; it must be a real folder");
    return std::unexpected(sysError(errno, "open runtime folder"));
  }
  struct stat st{};
  if (::fstat(folder.get(), &st) != 0 || !privateOwner(st) || (st.st_mode & 022) != 0)
    return notPrivate("it must belong to SYSTEM or the service's account and be writable by that account alone");
  base::UniqueFd current(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  std::filesystem::path above = dir.lexically_normal();
  for (int depth = 0; current.valid() && depth < kMaxFolderDepth; ++depth) {
    above = above.has_relative_path() ? above.parent_path() : above;
    base::UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat self{}, up{};
    if (!parent.valid() || ::fstat(current.get(), &self) != 0 || ::fstat(parent.get(), &up) != 0) return notPrivate("the folder " + above.string() + " above it cannot be checked");
    if (!privateOwner(up) || ((up.st_mode & 022) != 0 && (up.st_mode & S_ISVTX) == 0)) {
      return notPrivate("other accounts can change the folder " + above.string() +
                        " above it; it must belong to SYSTEM or the service's account and be writable by its owner alone, or be sticky");
    }
    if (self.st_dev == up.st_dev && self.st_ino == up.st_ino) break;  // the root
    current = std::move(parent);
  }
  return folder;
}

std::string viaFolder(int dirFd, const std::string& name) { return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name; }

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
  PipeSecurity out{false, false, false};
  if (!parsed->dacl) return out;
  for (const auto& entry : *parsed->dacl) {
    if (entry.type != security::kAccessAllowedAceType) return std::unexpected(PipeError{EINVAL, "unsupported pipe access entry"});
    if (entry.trustee == security::kSidLocalSystem) continue;
    if (entry.trustee == security::kSidAdministrators) {
      out.administrators = true;
    } else if (entry.trustee == security::kSidInteractive) {
      out.interactiveUsers = true;
    } else if (entry.trustee == security::kSidEveryone) {
      out.everyone = true;
    } else {
      return std::unexpected(PipeError{EINVAL, "unsupported pipe trustee " + entry.trustee});
    }
  }
  return out;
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
  auto path = fs::runtimeFolder() / (base::asciiLower(name) + ".sock");
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return std::unexpected(PipeError{ENAMETOOLONG, "pipe path too long"});
  return path;
}

// ---- PipeConnection ----

PipeConnection::PipeConnection(int fd, const base::Clock& clock) : fd_(fd), clock_(&clock) {}

PipeConnection::PipeConnection(PipeConnection&& other) noexcept = default;
PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept = default;
PipeConnection::~PipeConnection() = default;

void PipeConnection::setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

void PipeConnection::setDeadlineAfter(std::chrono::nanoseconds timeout) { deadline_ = clock_->monotonic() + timeout; }

std::expected<std::string, PipeError> PipeConnection::readSome(std::size_t maxBytes) {
  if (!fd_.valid()) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  std::string buf(maxBytes, '\0');
  for (;;) {
    if (auto w = waitFor(fd_.get(), POLLIN, deadline_, *clock_); !w) return std::unexpected(w.error());
    ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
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

std::expected<std::string, PipeError> PipeConnection::readUntil(std::size_t maxBytes,
                                                               const std::function<bool(std::string_view)>& complete) {
  std::string data;
  while (data.size() < maxBytes) {
    auto chunk = readSome(maxBytes - data.size());
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    data += *chunk;
    if (complete(data)) break;
  }
  return data;
}

std::expected<void, PipeError> PipeConnection::writeAll(std::string_view data) {
  if (!fd_.valid()) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  while (!data.empty()) {
    if (auto w = waitFor(fd_.get(), POLLOUT, deadline_, *clock_); !w) return w;
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(sysError(errno, "write to pipe"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void PipeConnection::shutdownWrite() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_WR);
}

std::expected<PeerCredentials, PipeError> PipeConnection::peerCredentials() const {
  if (!fd_.valid()) return std::unexpected(PipeError{EBADF, "pipe is closed"});
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(sysError(errno, "peer credentials"));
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
  if (dirFd_ >= 0) ::close(dirFd_);
}

std::expected<std::unique_ptr<PipeServer>, PipeError> PipeServer::create(std::string_view pipeName, const PipeSecurity& security, const base::Clock& clock,
                                                                         std::optional<std::chrono::nanoseconds> exchangeTimeout) {
  auto path = socketPathFor(pipeName);
  if (!path) return std::unexpected(path.error());
  std::unique_ptr<PipeServer> server(new PipeServer());
  server->security_ = security;
  server->clock_ = &clock;
  server->exchangeTimeout_ = exchangeTimeout;
  server->path_ = *path;
  server->lockPath_ = path->string() + ".lock";
  auto dir = openRuntimeFolder(path->parent_path());
  if (!dir) return std::unexpected(dir.error());
  server->dirFd_ = dir->release();
  const int dirFd = server->dirFd_;
  const std::string socketName = path->filename().string();
  const std::string lockName = socketName + ".lock";
  server->lockFd_ = ::openat(dirFd, lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lockFd_ < 0) return std::unexpected(sysError(errno, "open pipe lock"));
  // The lock is held for the server's life: it is what makes this the first instance.
  if (::flock(server->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EADDRINUSE : errno;
    return std::unexpected(sysError(err, "pipe already has a server"));
  }
  struct stat st{};
  if (::fstatat(dirFd, socketName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(st.st_mode)) {
    return std::unexpected(PipeError{EEXIST, "pipe path is not a socket"});
  }

  server->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listenFd_ < 0) return std::unexpected(sysError(errno, "create pipe"));
  server->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wakeFd_ < 0) return std::unexpected(sysError(errno, "create pipe"));

  uid_t owner = ::geteuid();
  gid_t group = owner == 0 ? security::administratorsGid() : ::getegid();
  mode_t mode = 0600 | (security.administrators ? 0060 : 0) | (security.interactiveUsers || security.everyone ? 0006 : 0);
  // The socket is made in a folder only we can enter, given its owner and mode there, and
  // then moved into place, so it never exists with wider access and the process umask,
  // which other threads rely on, is left alone. A stale socket is replaced by the move.
  const std::string bindName = "." + socketName + ".bind";
  const std::string bound = bindName + "/s";
  ::unlinkat(dirFd, bound.c_str(), 0);
  ::unlinkat(dirFd, bindName.c_str(), AT_REMOVEDIR);
  if (::mkdirat(dirFd, bindName.c_str(), 0700) != 0) return std::unexpected(sysError(errno, "bind pipe"));
  auto placed = [&]() -> std::expected<void, PipeError> {
    sockaddr_un addr = addressFor(viaFolder(dirFd, bound));
    if (::bind(server->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return std::unexpected(sysError(errno, "bind pipe"));
    if (::fchownat(dirFd, bound.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0 || ::fchmodat(dirFd, bound.c_str(), mode, 0) != 0) {
      return std::unexpected(sysError(errno, "secure pipe"));
    }
    if (::listen(server->listenFd_, kBacklog) != 0) return std::unexpected(sysError(errno, "listen on pipe"));
    if (::renameat(dirFd, bound.c_str(), dirFd, socketName.c_str()) != 0) return std::unexpected(sysError(errno, "publish pipe"));
    return {};
  }();
  ::unlinkat(dirFd, bound.c_str(), 0);
  ::unlinkat(dirFd, bindName.c_str(), AT_REMOVEDIR);
  if (!placed) {
    ::close(server->listenFd_);
    server->listenFd_ = -1;
    return std::unexpected(placed.error());
  }
  return server;
}

bool PipeServer::admits(int fd) const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == 0 || cred.uid == ::geteuid() || security_.everyone) return true;
  if (security_.administrators) {
    const gid_t admins = security::administratorsGid();
    if (cred.gid == admins) return true;
    gid_t groups[256];
    socklen_t size = sizeof(groups);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &size) == 0 &&
        std::find(groups, groups + size / sizeof(gid_t), admins) != groups + size / sizeof(gid_t)) {
      return true;
    }
  }
  return security_.interactiveUsers && session::sessions().interactiveUser(cred.uid);
}

std::expected<PipeConnection, PipeError> PipeServer::acceptAdmitted() {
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
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      // Out of descriptors for the moment: the client stays queued until one is free.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 10);
        continue;
      }
      return std::unexpected(sysError(errno, "accept pipe client"));
    }
    PipeConnection connection(fd, *clock_);
    // An account the access list does not name is closed unanswered, as a refused open.
    if (!admits(fd)) continue;
    return connection;
  }
}

namespace {

// Starts the exchange's time and tells the client it is connected. A client that already
// left finds out nothing; its reads end the exchange.
void takeUp(PipeConnection& connection, std::optional<std::chrono::nanoseconds> exchange) {
  if (exchange) connection.setDeadlineAfter(*exchange);
  (void)::send(connection.nativeHandle(), &kTakenUp, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

std::expected<PipeConnection, PipeError> PipeServer::accept() {
  auto connection = acceptAdmitted();
  if (connection) takeUp(*connection, exchangeTimeout_);
  return connection;
}

PipeError PipeServer::serve(const ServeLimits& limits, const std::function<void(PipeConnection&, const PeerCredentials&)>& handler) {
  // Shared with the threads serving connections; each lives until its connection has ended.
  struct Served {
    std::mutex mu;
    std::condition_variable ended;
    std::map<uid_t, std::size_t> perAccount;
    std::set<int> fds;
  };
  auto served = std::make_shared<Served>();
  PipeError stopped;
  for (;;) {
    auto connection = acceptAdmitted();
    if (!connection) {
      stopped = connection.error();
      break;
    }
    auto peer = connection->peerCredentials();
    if (!peer) continue;
    {
      std::lock_guard lock(served->mu);
      if (served->perAccount[peer->uid] >= limits.perAccount || served->fds.size() >= limits.total) {
        if (served->perAccount[peer->uid] == 0) served->perAccount.erase(peer->uid);
        (void)::send(connection->nativeHandle(), &kBusy, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        continue;
      }
      ++served->perAccount[peer->uid];
      served->fds.insert(connection->nativeHandle());
    }
    const int fd = connection->nativeHandle();
    const uid_t uid = peer->uid;
    auto release = [served, fd, uid] {
      std::lock_guard lock(served->mu);
      served->fds.erase(fd);
      if (--served->perAccount[uid] == 0) served->perAccount.erase(uid);
      // Told under the lock: once the server sees the last one end, this thread touches
      // nothing that the server owns.
      served->ended.notify_all();
    };
    takeUp(*connection, limits.exchange);
    try {
      std::thread([release, &handler, connection = std::move(*connection), peer = *peer]() mutable {
        handler(connection, peer);
        release();
      }).detach();
    } catch (const std::system_error&) {
      release();  // no thread to serve it: the client sees its connection close unanswered
    }
  }
  // The connections still being served are cut off, so that their reads and writes end now.
  std::unique_lock lock(served->mu);
  for (int fd : served->fds) ::shutdown(fd, SHUT_RDWR);
  served->ended.wait(lock, [&] { return served->fds.empty(); });
  return stopped;
}

void PipeServer::close() {
  if (closed_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof(one));
  }
  // Only the server that placed the socket removes it, so a refused second server never
  // removes the first one's socket.
  if (listenFd_ >= 0 && dirFd_ >= 0) ::unlinkat(dirFd_, path_.filename().c_str(), 0);
}

std::expected<PipeConnection, PipeError> connectPipe(std::string_view pipeName, std::chrono::milliseconds timeout, base::Clock& clock) {
  auto path = socketPathFor(pipeName);
  if (!path) return std::unexpected(path.error());
  const auto deadline = clock.monotonic() + timeout;
  const PipeError busy{EBUSY, "All pipe instances are busy."};
  sockaddr_un addr = addressFor(*path);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(sysError(errno, "create pipe client"));
    PipeConnection conn(fd, clock);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (errno == ECONNREFUSED || errno == ENOENT) return std::unexpected(PipeError{ENOENT, "pipe has no server"});
      // A full queue: every instance is busy, so try again shortly.
      if (errno == EAGAIN) {
        auto left = deadline - clock.monotonic();
        if (left <= std::chrono::nanoseconds(0)) return std::unexpected(busy);
        (void)clock.sleepFor(std::min<std::chrono::nanoseconds>(kBusyRetry, left), {});
        continue;
      }
      return std::unexpected(sysError(errno, "connect to pipe"));
    }
    // Queued: connected once the server takes this client up, within the same time limit.
    conn.setDeadline(deadline);
    auto first = conn.readSome(1);
    if (!first) return std::unexpected(first.error().code == ETIMEDOUT ? busy : first.error());
    if (first->empty()) return std::unexpected(PipeError{EACCES, "Access is denied."});
    if ((*first)[0] == kBusy) {
      auto left = deadline - clock.monotonic();
      if (left <= std::chrono::nanoseconds(0)) return std::unexpected(busy);
      (void)clock.sleepFor(std::min<std::chrono::nanoseconds>(kBusyRetry, left), {});
      continue;
    }
    if ((*first)[0] != kTakenUp) return std::unexpected(PipeError{EPROTO, "the pipe's server did not take the connection up"});
    conn.setDeadline(std::chrono::steady_clock::time_point::max());
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return conn;
  }
}

}  // namespace tarnwick::platform::pipes
