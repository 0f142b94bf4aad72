#pragma once
// Another account's silent connections to a pipe: a child process of that account opens
// them, sends nothing and holds them open until the object goes. Tests use it to show that
// one account's clients cannot take the pipe from another's.
#include <cstring>
#include <filesystem>
#include <utility>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform::pipes::testing {

class SilentClients {
 public:
  // Opens `count` connections to `socket` as `uid`:`gid` and waits (10 s at most) until the
  // server has answered each: taken up, busy, or closed.
  SilentClients(const std::filesystem::path& socket, uid_t uid, gid_t gid, int count) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    int result[2], hold[2];
    if (::pipe(result) != 0 || ::pipe(hold) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // System calls only: the test process has other threads.
      ::close(result[0]);
      ::close(hold[1]);
      int counts[3] = {0, 0, 0};  // taken up, busy, closed or silent
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
      int fds[256];
      if (count > 256) count = 256;
      for (int i = 0; i < count; ++i) {
        fds[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fds[i] < 0 || ::connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(4);
      }
      for (int i = 0; i < count; ++i) {
        pollfd p{fds[i], POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 10000) == 1 && ::read(fds[i], &byte, 1) == 1 && (byte == '\x06' || byte == '\x15')) ++counts[byte == '\x06' ? 0 : 1];
        else ++counts[2];
      }
      if (::write(result[1], counts, sizeof(counts)) != static_cast<ssize_t>(sizeof(counts))) ::_exit(5);
      char byte = 0;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(result[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    int counts[3] = {0, 0, 0};
    std::size_t got = 0;
    while (got < sizeof(counts)) {
      ssize_t n = ::read(result[0], reinterpret_cast<char*>(counts) + got, sizeof(counts) - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(result[0]);
    if (got == sizeof(counts)) {
      takenUp_ = counts[0];
      busy_ = counts[1];
    }
  }
  ~SilentClients() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  SilentClients(const SilentClients&) = delete;
  SilentClients& operator=(const SilentClients&) = delete;

  // Connections the server took up (and that now hold their place), and those it called busy.
  int takenUp() const { return takenUp_; }
  int busy() const { return busy_; }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
  int takenUp_ = -1;
  int busy_ = -1;
};

}  // namespace tarnwick::platform::pipes::testing
