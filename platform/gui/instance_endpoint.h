#pragma once
// The listening side of the top-level window search: one Unix socket per (class,
// title) in the private runtime folder, owned by the process whose window holds it.
// Internal to this layer; instance_search.h is the client.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/timer_clock.h"
#include "platform/gui/window_handle.h"

class QSocketNotifier;

namespace tarnwick::platform::gui {

enum class EndpointOp : uint8_t { Show = 1, Foreground = 2, CopyData = 3 };

// Where the socket of a (class, title) lives; none when the runtime folder is unusable.
std::optional<std::filesystem::path> endpointPath(const std::string& className, const std::string& title);

// How often a window whose name another live window holds looks again.
inline constexpr std::chrono::milliseconds kEndpointClaimRetry{500};
// How long a client may take to send its whole request.
inline constexpr std::chrono::milliseconds kEndpointRequestDeadline{2000};
// Connections read at once; more are refused until one ends.
inline constexpr size_t kMaxPendingEndpointRequests = 16;

class InstanceEndpoint {
 public:
  // None when the folder is unusable or the socket cannot be made. When a live window of
  // this or another process holds the name, the endpoint waits and takes it over once that
  // owner is gone, as a second instance's window must be found after the first ends.
  static std::unique_ptr<InstanceEndpoint> listen(const std::string& className, const std::string& title, WindowHandle window);
  ~InstanceEndpoint();
  InstanceEndpoint(const InstanceEndpoint&) = delete;
  InstanceEndpoint& operator=(const InstanceEndpoint&) = delete;

 private:
  enum class Claim { Taken, Held, Failed };
  InstanceEndpoint(std::filesystem::path path, WindowHandle window);
  // A connection whose request has not fully arrived. It is read as its bytes come and
  // never waited for, so a client that sends nothing cannot hold up the window.
  struct Pending {
    std::string bytes;
    QSocketNotifier* notifier = nullptr;  // released later: it may be the one signalling
    TimerId deadline = 0;
  };
  Claim claim();
  void acceptPending();
  void readPending(int client);
  // Forgets the connection without closing its descriptor.
  void release(int client);

  std::map<int, Pending> pending_;
  int fd_ = -1;
  std::filesystem::path path_;
  ino_t inode_ = 0;
  WindowHandle window_;
  std::unique_ptr<QSocketNotifier> notifier_;
  TimerId retry_ = 0;
};

}  // namespace tarnwick::platform::gui
