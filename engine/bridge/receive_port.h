#pragma once
// Receive ports: the core posts answers and stream items to a port id from any thread, and
// the port hands them to its handler on the event loop of the thread that opened it, in
// posting order.
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/posted_object.h"
#include "engine/bridge/posted_value.h"

namespace tarnwick::engine {

using NativePort = int64_t;

class ReceivePort {
 public:
  enum class Kind {
    Reply,      // closes itself after its first message
    Broadcast,  // stays open until closed
  };
  using Handler = std::function<void(PostedValue)>;

  // Opens the port on the calling thread, which must run a Qt event loop.
  explicit ReceivePort(Kind kind = Kind::Broadcast);
  ~ReceivePort();
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  NativePort nativePort() const;
  // Messages that arrived before a handler was set are handed to it first, in order.
  void setHandler(Handler handler);
  // Stops delivery at once; messages still queued are dropped. Safe to call from the handler.
  void close();
  bool isClosed() const;

  struct Core;

 private:
  std::shared_ptr<Core> _core;
};

// The engine's native post function, the one the core is given.
tw_post_object_fn nativePostFunction();

}  // namespace tarnwick::engine

extern "C" bool tarnwick_engine_post_object(int64_t port, tw_posted_object* object);
