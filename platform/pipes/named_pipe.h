#pragma once
// Local named pipes. A pipe name "\\.\pipe\X" is a Unix stream socket "X.sock" in the
// computer's runtime folder (platform/fs/runtime_folder.h). Only local clients can
// reach such a socket, so "remote clients refused" holds by construction.
//
// Servers are always the first instance: a second server of the same name fails while
// the first one lives (a lock file beside the socket is held for the server's lifetime).
// The runtime folder must be owned by SYSTEM (or the server's own account) and writable by
// no one else, and so must every folder above it unless it is sticky.
// The server learns each client's uid, gid and pid from the kernel (SO_PEERCRED) and
// admits it only when the pipe's access list grants its account; a client learns the
// server's process id the same way, which is how a client proves that the pipe belongs to
// the service that must serve it.
//
// A client counts as connected only once the server has taken it up: the server then sends
// one byte that connectPipe consumes. Until then the pipe is busy and the client waits, so
// the time a client spends queued behind others is not counted against its own exchange.
// accept() takes clients up one at a time, like a pipe with one instance; serve() serves
// them side by side, each with its own deadline, and with a bound per account, like a pipe
// with several instances: a client over a bound is told the pipe is busy and tries again.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/clock/clock.h"
#include "base/files/unique_fd.h"

namespace tarnwick::platform::pipes {

// A failure with the system's error number (0 when none applies) and a text.
struct PipeError {
  int code = 0;
  std::string message;
};

// Who may open the pipe, the access list of the pipe's security descriptor turned into a
// socket mode. The owner (the server's own account) always has access.
struct PipeSecurity {
  bool administrators = true;     // the administrators group gets read and write
  bool interactiveUsers = false;  // accounts with a logon session (platform/session)
  bool everyone = false;          // every account of this computer

  // Reads a protected descriptor such as "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)".
  // Only allow entries for SY, BA, IU and WD are understood; anything else is refused.
  static std::expected<PipeSecurity, PipeError> fromSddl(std::string_view sddl);
};

// Credentials the kernel reports for the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Maps "\\.\pipe\Name" (case of "pipe" ignored) to its socket path; other names are refused.
std::expected<std::filesystem::path, PipeError> socketPathFor(std::string_view pipeName);

// One connected end of a pipe. Owns its socket; closes it when destroyed.
class PipeConnection {
 public:
  // Deadlines are read on `clock`'s monotonic time.
  explicit PipeConnection(int fd, const base::Clock& clock = base::systemClock());
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  ~PipeConnection();

  // Sets one deadline for every later read and write of this connection.
  void setDeadline(std::chrono::steady_clock::time_point deadline);
  // The same, `timeout` from now on the connection's clock.
  void setDeadlineAfter(std::chrono::nanoseconds timeout);

  // Reads what is available, at most `maxBytes`; an empty string means the peer closed.
  // Fails with ETIMEDOUT when the deadline passes first.
  std::expected<std::string, PipeError> readSome(std::size_t maxBytes);

  // Reads until the peer closes or `maxBytes` are held; fails when more would follow.
  std::expected<std::string, PipeError> readAll(std::size_t maxBytes);

  // Reads until `complete` holds for what has arrived, the peer stops, or `maxBytes`
  // are held, and gives what arrived (a message the peer sends without closing).
  std::expected<std::string, PipeError> readUntil(std::size_t maxBytes, const std::function<bool(std::string_view)>& complete);

  // Writes all of `data` before the deadline.
  std::expected<void, PipeError> writeAll(std::string_view data);

  // Ends the sending direction so the peer sees end of stream.
  void shutdownWrite();

  // The kernel's record of the other end: the client for a server connection, the server
  // process for a client connection.
  std::expected<PeerCredentials, PipeError> peerCredentials() const;

  // The process id of the server end, for a client (GetNamedPipeServerProcessId).
  std::expected<pid_t, PipeError> serverProcessId() const;

  int nativeHandle() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

 private:
  base::UniqueFd fd_;
  const base::Clock* clock_ = &base::systemClock();
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// How serve() shares a server out among its clients.
struct ServeLimits {
  std::size_t perAccount = 4;  // connections of one account served at the same time
  std::size_t total = 64;      // connections served at the same time, all accounts together
  std::chrono::nanoseconds exchange = std::chrono::seconds(5);  // each one's deadline from take-up
};

// A listening pipe. close() may be called from another thread and makes a waiting accept()
// or serve() end with ECANCELED.
class PipeServer {
 public:
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe as its first instance. Fails with EADDRINUSE when another server of
  // the name is alive, and with EACCES when the runtime folder is not private. A stale
  // socket left by a dead server is replaced. Connections use `clock` for their deadlines;
  // with `exchangeTimeout` each one's deadline is set that long after it is taken up.
  static std::expected<std::unique_ptr<PipeServer>, PipeError> create(std::string_view pipeName, const PipeSecurity& security,
                                                                      const base::Clock& clock = base::systemClock(),
                                                                      std::optional<std::chrono::nanoseconds> exchangeTimeout = std::nullopt);

  // Waits for the next client that the access list admits; others are closed unanswered.
  std::expected<PipeConnection, PipeError> accept();

  // Serves every admitted client on a thread of its own with `handler`, each connection with
  // its deadline `limits.exchange` after it is taken up (the handler may move it). A client
  // of an account that already has `limits.perAccount` connections being served, or one
  // over `limits.total`, is told that the pipe is busy. Returns the failure that ended
  // accepting (ECANCELED after close()), once every connection has ended: those still being
  // served are cut off then.
  PipeError serve(const ServeLimits& limits, const std::function<void(PipeConnection&, const PeerCredentials&)>& handler);

  // Stops listening and removes the socket; idempotent and thread-safe.
  void close();

  const std::filesystem::path& socketPath() const { return path_; }

 private:
  PipeServer() = default;
  bool admits(int fd) const;
  // The next client that the access list admits, not yet taken up.
  std::expected<PipeConnection, PipeError> acceptAdmitted();

  PipeSecurity security_;
  const base::Clock* clock_ = &base::systemClock();
  std::optional<std::chrono::nanoseconds> exchangeTimeout_;
  int dirFd_ = -1;  // the runtime folder, held from its check on
  int listenFd_ = -1;
  int lockFd_ = -1;
  int wakeFd_ = -1;  // eventfd that close() signals
  std::atomic<bool> closed_{false};
  std::filesystem::path path_;
  std::filesystem::path lockPath_;
};

// Connects to a pipe, retrying every 10 ms while it is busy (its queue full, or the server
// saying so). Fails with ENOENT when no
// server exists, EBUSY when the server has not taken the client up within `timeout`, and
// EACCES when it refused the client's account.
std::expected<PipeConnection, PipeError> connectPipe(std::string_view pipeName, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                                     base::Clock& clock = base::systemClock());

}  // namespace tarnwick::platform::pipes
