/*
 * Resolves a host name on a detached thread while the caller waits for a bounded time. Both sides
 * share ownership of one Pending, guarded by its mutex, so a lookup that ends after the caller has
 * left still writes to live memory.
 */
#include "platform/network/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::platform::network {
namespace {

struct Pending {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  NameLookup outcome = NameLookup::Temporary;
};

NameLookup resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc == 0) {
    ::freeaddrinfo(list);
    return NameLookup::Found;
  }
  if (rc == EAI_AGAIN) return NameLookup::Temporary;
  // EAI_SYSTEM leaves the cause in errno, so only timeouts and interruptions there count as
  // temporary.
  if (rc == EAI_SYSTEM && (errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR)) return NameLookup::Temporary;
  return NameLookup::Missing;
}

}  // namespace

NameLookup lookUpName(std::string_view host, std::chrono::milliseconds limit) {
  // A NUL inside the name would end it early at c_str(): "local\0host" would be looked up as
  // "local".
  if (host.empty() || host.find('\0') != std::string_view::npos) return NameLookup::Missing;
  auto pending = std::make_shared<Pending>();
  // The system resolver cannot be cancelled; a lookup past the limit finishes on its own.
  std::thread([pending, name = std::string(host)] {
    // Resolved before the lock is taken, since holding it here would keep the caller from
    // returning at its limit.
    const NameLookup outcome = resolve(name);
    std::lock_guard lock(pending->mu);
    pending->outcome = outcome;
    pending->finished = true;
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mu);
  if (!pending->done.wait_for(lock, limit, [&] { return pending->finished; })) return NameLookup::Temporary;
  return pending->outcome;
}

}  // namespace tarnwick::platform::network
