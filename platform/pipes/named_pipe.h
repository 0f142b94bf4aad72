#pragma once
// Local named pipes. A pipe name "\\.\pipe\X" is a Unix stream socket "X.sock" in the
// runtime folder (TARNWICK_RUNTIME_DIR, default /run/tarnwick). Only local clients can
// reach such a socket, so "remote clients refused" holds by construction.
//
// Servers are always the first instance: a second server of the same name fails while
// the first one lives (a lock file beside the socket is held for the server's lifetime).
// The server learns each client's uid, gid and pid from the kernel (SO_PEERCRED); a
// client learns the server's process id the same way, which is how a client proves that
// the pipe belongs to the service that must serve it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tarnwick::platform::pipes {

// A failure with the system's error number (0 when none applies) and a text.
struct PipeError {
  int code = 0;
  std::string message;
};

// Who may open the pipe, the access list of the pipe's security descriptor turned into a
// socket mode. The owner (the server's own account) always has access.
struct PipeSecurity {
  bool administrators = true;    // group 0 gets read and write
  bool interactiveUsers = false; // everyone else on this computer gets read and write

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

// The runtime folder (read from the environment on each call).
std::filesystem::path runtimeDir();

// Maps "\\.\pipe\Name" (case of "pipe" ignored) to its socket path; other names are refused.
std::expected<std::filesystem::path, PipeError> socketPathFor(std::string_view pipeName);

// One connected end of a pipe. Owns its socket; closes it when destroyed.
class PipeConnection {
 public:
  explicit PipeConnection(int fd);
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  ~PipeConnection();

  // Sets one deadline for every later read and write of this connection.
  void setDeadline(std::chrono::steady_clock::time_point deadline);

  // Reads what is available, at most `maxBytes`; an empty string means the peer closed.
  // Fails with ETIMEDOUT when the deadline passes first.
  std::expected<std::string, PipeError> readSome(std::size_t maxBytes);

  // Reads until the peer closes or `maxBytes` are held; fails when more would follow.
  std::expected<std::string, PipeError> readAll(std::size_t maxBytes);

  // Writes all of `data` before the deadline.
  std::expected<void, PipeError> writeAll(std::string_view data);

  // Ends the sending direction so the peer sees end of stream.
  void shutdownWrite();

  // The kernel's record of the other end: the client for a server connection, the server
  // process for a client connection.
  std::expected<PeerCredentials, PipeError> peerCredentials() const;

  // The process id of the server end, for a client (GetNamedPipeServerProcessId).
  std::expected<pid_t, PipeError> serverProcessId() const;

  int nativeHandle() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// A listening pipe. close() may be called from another thread and makes a waiting accept()
// fail with ECANCELED.
class PipeServer {
 public:
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe as its first instance. Fails with EADDRINUSE when another server of
  // the name is alive. A stale socket left by a dead server is replaced.
  static std::expected<std::unique_ptr<PipeServer>, PipeError> create(std::string_view pipeName, const PipeSecurity& security);

  // Waits for the next client.
  std::expected<PipeConnection, PipeError> accept();

  // Stops listening and removes the socket; idempotent and thread-safe.
  void close();

  const std::filesystem::path& socketPath() const { return path_; }

 private:
  PipeServer() = default;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int wakeFd_ = -1;  // eventfd that close() signals
  std::atomic<bool> closed_{false};
  std::filesystem::path path_;
  std::filesystem::path lockPath_;
};

// Connects to a pipe; fails with ENOENT when no server exists and ETIMEDOUT when none
// accepts before `timeout`.
std::expected<PipeConnection, PipeError> connectPipe(std::string_view pipeName, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace tarnwick::platform::pipes
