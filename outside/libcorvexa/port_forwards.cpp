/*
 * Runs TCP tunnels between loopback ports. open starts a listener with an acceptor thread, which
 * gives each accepted connection a thread that connects to the target and relays bytes both ways.
 * Each rule has an event descriptor that its polls watch beside the sockets; one write to it,
 * never read back, stops all the rule's threads. The mutex guards the map of rules by local port,
 * and a rule taken out of the map is destroyed after the mutex is released, because that joins
 * threads.
 */
#include "outside/libcorvexa/port_forwards.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::standin {

namespace {

// Interrupted calls are tried again this often at most.
constexpr int kMaxInterrupts = 64;
// With three tries there are at most two pauses, 100 ms in all.
constexpr int kConnectPauseMs = 50;

// Resetting to -1 makes a second call on the same variable harmless.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of `data` to a non-blocking socket, waiting while it is full; false when the
// socket failed or the rule stopped meanwhile. Each turn writes, waits, or ends.
bool writeAll(int fd, const char* data, size_t size, int wakeFd) {
  // Counts over the whole call, not per write: the 64th interrupted send ends it with false.
  int interrupts = 0;
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the other end closed would raise SIGPIPE and
    // could end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR && ++interrupts < kMaxInterrupts) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // The wait has no time limit, so the stop signal must be polled too. If a signal interrupts
    // it, revents stay zero and the loop sends again.
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[1].revents & POLLIN) return false;
  }
  return true;
}

// Reads the flags first so that the others stay set.
void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// True when the stop signal came during the wait.
bool stopDuring(int wakeFd, int ms) {
  pollfd p{wakeFd, POLLIN, 0};
  // The event is left unread, so the rule's other threads see it as well.
  return ::poll(&p, 1, ms) > 0;
}

// Returns a connected socket that the caller must close, or -1 when the tries ran out or the rule
// stopped. Each try takes a new socket, since one whose connect failed cannot be relied on for
// another.
int connectTarget(const std::string& address, int port, int wakeFd) {
  for (int attempt = 0; attempt < PortForwards::kConnectTries; ++attempt) {
    if (attempt > 0 && stopDuring(wakeFd, kConnectPauseMs)) return -1;
    // Only IPv6 text contains a colon; from loopbackTarget that is just "::1".
    const bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int rc;
    if (v6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (rc == 0) return fd;
    closeFd(fd);
  }
  return -1;
}

// Carries bytes both ways until both sides ended, either failed, or the rule stops.
void relay(int client, int target, int wakeFd) {
  // Non-blocking, so a full socket sends writeAll into its poll, where the stop signal can reach
  // it, instead of hanging in send.
  nonBlocking(client);
  nonBlocking(target);
  char buffer[16 * 1024];
  // The directions end separately: a client that has finished sending can still receive the rest
  // of the answer.
  bool open[2] = {true, true};  // client -> target, target -> client
  const int from[2] = {client, target};
  const int to[2] = {target, client};
  while (open[0] || open[1]) {
    // A side that has ended asks for no input, or its end of stream would wake the poll again and
    // again.
    pollfd p[3] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                   {target, static_cast<short>(open[1] ? POLLIN : 0), 0},
                   {wakeFd, POLLIN, 0}};
    const int ready = ::poll(p, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p[2].revents & POLLIN)) return;
    for (int side = 0; side < 2; ++side) {
      // Hang-ups and errors are read too, because recv then tells whether it is an end or a
      // failure.
      if (!open[side] || !(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(from[side], buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return;
      if (n == 0) {
        // Passes the end of stream on: the other socket is closed for writing only and can still
        // deliver data.
        open[side] = false;
        ::shutdown(to[side], SHUT_WR);
        continue;
      }
      if (!writeAll(to[side], buffer, static_cast<size_t>(n), wakeFd)) return;
    }
  }
}

}  // namespace

// Owns the descriptors and threads of one tunnel. Only the acceptor thread touches the connection
// list until the destructor has joined it, so the list needs no lock.
struct PortForwards::Rule {
  std::string sessionId;
  int listenFd = -1;
  int wakeFd = -1;
  std::string targetAddress;
  int targetPort = 0;
  struct Connection {
    std::thread thread;
    // Set as the thread's last step, so joining after it hardly waits; shared, so the thread and
    // the list entry both keep it alive.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections;
  std::thread acceptor;

  // The order matters: signal, join the acceptor so that no connection can be added, join the
  // connections, and only then close the descriptors those threads were polling. It also clears up
  // a rule that open gave up halfway, with descriptors at -1 and no threads.
  ~Rule() {
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      (void)!::write(wakeFd, &one, sizeof one);
    }
    if (acceptor.joinable()) acceptor.join();
    for (auto& c : connections)
      if (c.thread.joinable()) c.thread.join();
    closeFd(listenFd);
    closeFd(wakeFd);
  }

  // Joins only threads that reported being done, so accepting is not held up by a live connection.
  void pruneFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections.erase(it);
    }
  }

  void acceptLoop() {
    while (true) {
      pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int ready = ::poll(p, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Done before counting, so finished connections take no place. With 32 still running, the
      // next client is closed at once.
      pruneFinished();
      if (static_cast<int>(connections.size()) >= kMaxConnections) {
        closeFd(client);
        continue;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The thread owns client and closes it on every path. Using this is sound because the
      // destructor joins the thread before the rule goes away.
      connections.push_back({std::thread([this, client, done]() mutable {
                               int target = connectTarget(targetAddress, targetPort, wakeFd);
                               if (target >= 0) relay(client, target, wakeFd);
                               closeFd(target);
                               closeFd(client);
                               done->store(true);
                             }),
                             done});
    }
  }
};

PortForwards::PortForwards() = default;
PortForwards::~PortForwards() { clear(); }

// Names other than "localhost" are not looked up, they give none. The result is plain address text
// that inet_pton can read, so "[::1]" loses its brackets.
std::optional<std::string> PortForwards::loopbackTarget(const std::string& host) {
  std::string h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (h == "localhost") return "127.0.0.1";
  if (h == "::1" || h == "[::1]") return "::1";
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return h;
  return std::nullopt;
}

std::expected<int, std::string> PortForwards::open(const std::string& sessionId, int localPort, const std::string& remoteHost,
                                                   int remotePort) {
  if (localPort < 0 || localPort > 65535) return std::unexpected("invalid local port");
  if (remotePort < 1 || remotePort > 65535) return std::unexpected("invalid remote port");
  auto target = loopbackTarget(remoteHost);
  if (!target) return std::unexpected("the peer reaches only loopback hosts: " + remoteHost);
  // Held from the duplicate check to the insertion, so two calls cannot claim the same port.
  std::lock_guard lock(_mutex);
  if (localPort != 0 && _rules.count(localPort)) return std::unexpected("the local port is forwarded already");
  auto rule = std::make_unique<Rule>();
  rule->sessionId = sessionId;
  rule->targetAddress = *target;
  rule->targetPort = remotePort;
  rule->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rule->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  // Returning early destroys the rule, which closes whichever descriptor was opened.
  if (rule->listenFd < 0 || rule->wakeFd < 0) return std::unexpected(std::string("no socket: ") + std::strerror(errno));
  // Address reuse lets a port be bound again soon after a rule on it closed, while old connections
  // still linger in the system.
  const int on = 1;
  ::setsockopt(rule->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
  at.sin_port = htons(static_cast<uint16_t>(localPort));
  if (::bind(rule->listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(rule->listenFd, 16) != 0)
    return std::unexpected("cannot listen on port " + std::to_string(localPort) + ": " + std::strerror(errno));
  // For port 0 this reads back the port the system chose; the rule is stored under that one.
  socklen_t length = sizeof at;
  ::getsockname(rule->listenFd, reinterpret_cast<sockaddr*>(&at), &length);
  const int port = ntohs(at.sin_port);
  // Moving the unique_ptr into the map does not move the Rule, so the thread's pointer stays
  // valid.
  Rule* raw = rule.get();
  rule->acceptor = std::thread([raw] { raw->acceptLoop(); });
  _rules[port] = std::move(rule);
  return port;
}

void PortForwards::close(int localPort) {
  // Declared outside the locked block so that it is destroyed after the unlock: joining the
  // threads can take a while and must not hold up other calls.
  std::unique_ptr<Rule> gone;
  {
    std::lock_guard lock(_mutex);
    auto it = _rules.find(localPort);
    if (it == _rules.end()) return;
    gone = std::move(it->second);
    _rules.erase(it);
  }
}

void PortForwards::closeSession(const std::string& sessionId) {
  // A session may have several rules; they are collected under the lock and stopped after it.
  std::vector<std::unique_ptr<Rule>> gone;
  {
    std::lock_guard lock(_mutex);
    for (auto it = _rules.begin(); it != _rules.end();) {
      if (it->second->sessionId != sessionId) {
        ++it;
        continue;
      }
      gone.push_back(std::move(it->second));
      it = _rules.erase(it);
    }
  }
}

void PortForwards::clear() {
  // Swapping empties the map under the lock, and the rules stop one after another once it is
  // released.
  std::map<int, std::unique_ptr<Rule>> gone;
  {
    std::lock_guard lock(_mutex);
    gone.swap(_rules);
  }
}

// Tells whether a rule is registered; false as soon as close takes it out, even while its threads
// are still ending.
bool PortForwards::listening(int localPort) const {
  std::lock_guard lock(_mutex);
  return _rules.count(localPort) != 0;
}

}  // namespace tarnwick::standin
