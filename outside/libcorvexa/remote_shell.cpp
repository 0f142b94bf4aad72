/*
 * Runs a real shell on a pseudo-terminal for each pair of peer and terminal id and turns its bytes
 * into "terminal_response" events. open() forks the shell and starts a detached reader thread, or
 * attaches the session to a shell already in the table; input() writes straight to the terminal's
 * master side. The reader waits for output without the core's lock and takes it only to hand
 * output on or to tear down. Table and reader share a Shell by shared_ptr, so the entry can go
 * while the reader still runs. Once a shell has started, its reader reaps it, closes its
 * descriptors and removes its folder.
 */
#include "outside/libcorvexa/remote_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

namespace {

using ShellJson = nlohmann::json;

// What a detached shell keeps for the next session; older output is dropped.
constexpr size_t kMaxPendingOutput = 64 * 1024;

// Terminal output may hold arbitrary bytes or a character cut in half by a read, which a JSON
// string cannot carry, hence the encoding. "Hi" is 0x48 0x69, gives the indexes 18, 6 and 36 and
// comes out as "SGk=".
std::string base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Each char goes through uint8_t first: where char is signed, a byte from 0x80 up would
    // otherwise spread its sign over the neighbouring bits.
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // One byte left over gives two characters and "==", two bytes give three and "=".
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

void setSize(int fd, int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
  size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 80);
  // On a change of size the kernel signals the terminal's foreground programs, so a running editor
  // lays itself out again.
  ioctl(fd, TIOCSWINSZ, &size);
}

}  // namespace

// pid, master, folder and wake are set before the reader starts and stay as they are; sessionId
// and pending change only under the core's lock.
struct RemoteShells::Shell {
  std::string peerId;
  int terminalId = 0;
  std::string sessionId;  // empty while detached
  std::string pending;    // output written while detached
  pid_t pid = -1;
  int master = -1;
  std::filesystem::path folder;
  std::atomic<bool> forgotten{false};  // the table dropped it; the reader reports nothing more
  int wake[2] = {-1, -1};              // written to stop the reader
};

RemoteShells::~RemoteShells() { clear(); }

std::shared_ptr<RemoteShells::Shell> RemoteShells::find(const std::string& sessionId, int terminalId) {
  // The table is keyed by peer, so a session's shell is found by a walk. A detached shell has an
  // empty sessionId and does not match a real session.
  for (auto& [key, shell] : _shells)
    if (key.second == terminalId && shell->sessionId == sessionId) return shell;
  return nullptr;
}

void RemoteShells::send(const std::string& sessionId, int terminalId, const std::string& json) {
  (void)terminalId;
  _core.peer().pushEvent(sessionId, json);
}

namespace {

ShellJson shellEvent(int terminalId, const char* type) {
  return ShellJson{{"name", "terminal_response"}, {"terminal_id", terminalId}, {"type", type}};
}

// Reads the shell's output until it exits, then reports its exit code.
void readShell(Core* core, std::shared_ptr<RemoteShells::Shell> shell) {
  char buffer[16384];
  for (;;) {
    // The second descriptor lets clear() end this wait even when a child of the shell still holds
    // the terminal open.
    pollfd fds[2] = {{shell->master, POLLIN, 0}, {shell->wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    const ssize_t n = read(shell->master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the shell and its children have closed the terminal
    // Taken only after the read has returned, so a silent shell does not hold up the core.
    std::lock_guard lock(core->mutex);
    // clear() may have run between the read and the lock; the next poll then sees the wake byte
    // and leaves the loop.
    if (shell->forgotten) continue;
    if (shell->sessionId.empty()) {
      shell->pending.append(buffer, static_cast<size_t>(n));
      // Keeps the newest 64 KiB: 65000 bytes pending plus 1000 new ones make 66000, so the oldest
      // 464 go.
      if (shell->pending.size() > kMaxPendingOutput) shell->pending.erase(0, shell->pending.size() - kMaxPendingOutput);
      continue;
    }
    auto data = shellEvent(shell->terminalId, "data");
    data["data"] = base64(std::string_view(buffer, static_cast<size_t>(n)));
    core->peer().pushEvent(shell->sessionId, data.dump());
  }
  int status = 0;
  int code = 0;
  // Waits without the lock, as the program may take a while to end. The code follows the shells'
  // custom: exit 3 reports 3, death by SIGHUP (1) reports 129.
  if (waitpid(shell->pid, &status, 0) == shell->pid)
    code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
  std::lock_guard lock(core->mutex);
  // Closing the terminal and forgetting the shell share one hold of the lock, so input() and
  // resize() cannot find a shell whose descriptor is already closed.
  close(shell->master);
  close(shell->wake[0]);
  close(shell->wake[1]);
  std::error_code ec;
  std::filesystem::remove_all(shell->folder, ec);
  // True here means that clear() has already emptied the table and no event is due.
  if (shell->forgotten.exchange(true)) return;
  core->shells().forget(shell.get());
  if (shell->sessionId.empty()) return;
  auto closed = shellEvent(shell->terminalId, "closed");
  closed["exit_code"] = code;
  core->peer().pushEvent(shell->sessionId, closed.dump());
}

}  // namespace

void RemoteShells::forget(const Shell* shell) {
  for (auto it = _shells.begin(); it != _shells.end(); ++it)
    if (it->second.get() == shell) {
      // Matched by address, not by key, so another shell under the same peer and terminal id
      // stays. The erase ends the loop because it invalidates the iterator.
      _shells.erase(it);
      return;
    }
}

void RemoteShells::open(const std::string& sessionId, const std::string& peerId, int terminalId, int rows, int columns) {
  auto opened = shellEvent(terminalId, "opened");
  const auto key = std::make_pair(peerId, terminalId);
  auto it = _shells.find(key);
  std::string replay;
  if (it != _shells.end()) {
    auto& shell = *it->second;
    shell.sessionId = sessionId;
    // The swap empties pending, so what was written while detached is replayed once.
    replay.swap(shell.pending);
    setSize(shell.master, rows, columns);
    opened["success"] = true;
    opened["message"] = replay.empty() ? "Reconnected to existing terminal" : "Reconnected to existing terminal with pending output";
    opened["replay_terminal_output"] = !replay.empty();
  } else {
    auto shell = std::make_shared<Shell>();
    shell->peerId = peerId;
    shell->terminalId = terminalId;
    shell->sessionId = sessionId;
    std::string pattern = (std::filesystem::temp_directory_path() / "corvexa-shell-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern then holds the real path. O_CLOEXEC keeps
    // the wake pipe out of the shells.
    if (!mkdtemp(pattern.data()) || pipe2(shell->wake, O_CLOEXEC) != 0) {
      opened["success"] = false;
      opened["message"] = "Failed to create the shell's folder";
      send(sessionId, terminalId, opened.dump());
      return;
    }
    shell->folder = pattern;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
    size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 80);
    // Everything that allocates is built before the fork: another thread may hold the allocator's
    // lock at that moment, and the child would wait for it forever.
    const std::string home = shell->folder.string();
    const bool bash = access("/bin/bash", X_OK) == 0;
    const std::string homeVar = "HOME=" + home;
    const pid_t pid = forkpty(&shell->master, nullptr, nullptr, &size);
    if (pid == 0) {
      // Only async-signal-safe calls from here on: the library's process has other threads.
      if (chdir(home.c_str()) != 0) _exit(126);
      char* env[] = {const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"), const_cast<char*>("TERM=xterm-256color"),
                     const_cast<char*>("LANG=C.UTF-8"), const_cast<char*>("PS1=$ "), const_cast<char*>(homeVar.c_str()),
                     nullptr};
      if (bash) {
        char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--noprofile"), const_cast<char*>("--norc"),
                        const_cast<char*>("-i"), nullptr};
        execve("/bin/bash", argv, env);
      } else {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
        execve("/bin/sh", argv, env);
      }
      // Reached only when execve failed; the reader then reports 127 as the exit code.
      _exit(127);
    }
    // No table entry and no reader exist yet, so pipe and folder are released here.
    if (pid < 0) {
      ::close(shell->wake[0]);
      ::close(shell->wake[1]);
      std::error_code ec;
      std::filesystem::remove_all(shell->folder, ec);
      opened["success"] = false;
      opened["message"] = "Failed to start the shell";
      send(sessionId, terminalId, opened.dump());
      return;
    }
    fcntl(shell->master, F_SETFD, FD_CLOEXEC);
    shell->pid = pid;
    _shells[key] = shell;
    // The caller holds the core's lock, so the reader's first output waits until "opened" has been
    // sent.
    std::thread(readShell, &_core, shell).detach();
    opened["success"] = true;
    opened["message"] = "";
  }
  opened["service_id"] = "standin-shell";
  auto persistent = ShellJson::array();
  for (const auto& [k, shell] : _shells)
    if (k.first == peerId) persistent.push_back(k.second);
  opened["persistent_sessions"] = persistent;
  send(sessionId, terminalId, opened.dump());
  // The replay follows "opened", which has announced it.
  if (!replay.empty()) {
    auto data = shellEvent(terminalId, "data");
    data["data"] = base64(replay);
    send(sessionId, terminalId, data.dump());
  }
}

void RemoteShells::input(const std::string& sessionId, int terminalId, const std::string& data) {
  auto shell = find(sessionId, terminalId);
  if (!shell) return;
  size_t written = 0;
  // A terminal may take only part of the data at once; after an error the rest is dropped.
  while (written < data.size()) {
    const ssize_t n = ::write(shell->master, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

void RemoteShells::resize(const std::string& sessionId, int terminalId, int rows, int columns) {
  if (auto shell = find(sessionId, terminalId)) setSize(shell->master, rows, columns);
}

void RemoteShells::close(const std::string& sessionId, int terminalId) {
  // A hang-up ends the shell as closing its terminal window would; its reader reports the exit.
  if (auto shell = find(sessionId, terminalId)) kill(shell->pid, SIGHUP);
}

void RemoteShells::sessionClosed(const std::string& sessionId, bool keep) {
  for (auto& [key, shell] : _shells) {
    if (shell->sessionId != sessionId) continue;
    // Detached before the hang-up, so the reader finds no session and sends no "closed". The loop
    // goes on because a session can have several terminals.
    shell->sessionId.clear();
    if (!keep) kill(shell->pid, SIGHUP);
  }
}

void RemoteShells::clear() {
  for (auto& [key, shell] : _shells) {
    // Marked first so that the reader sends nothing more; the wake byte ends its wait, and it
    // still reaps the process and removes the folder.
    shell->forgotten = true;
    kill(shell->pid, SIGKILL);
    const char stop = 1;
    [[maybe_unused]] auto n = ::write(shell->wake[1], &stop, 1);
  }
  _shells.clear();
}

}  // namespace tarnwick::standin
