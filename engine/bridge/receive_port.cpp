#include "engine/bridge/receive_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_THREAD_SANITIZER 1
#endif
#ifdef TARNWICK_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tarnwick::engine {

struct ReceivePort::Core {
  NativePort id = 0;
  Kind kind = Kind::Broadcast;
  std::unique_ptr<QObject> receiver;  // lives on the opening thread; deliveries are posted to it
  bool closed = false;                // touched on the opening thread only
  Handler handler;
  std::deque<PostedValue> pending;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<NativePort, std::shared_ptr<ReceivePort::Core>> ports;
  // Ids start high so that a stale or made-up small id never reaches a live port.
  std::atomic<NativePort> next{0x10000};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void unregister(NativePort id) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.ports.erase(id);
}

void closeCore(const std::shared_ptr<ReceivePort::Core>& core) {
  if (core->closed) return;
  core->closed = true;
  core->handler = nullptr;
  core->pending.clear();
  unregister(core->id);
  // The receiver may be the one running this very delivery, so it goes later; deliveries
  // still queued for it see the closed flag and drop themselves.
  if (core->receiver) core->receiver.release()->deleteLater();
}

void deliver(const std::shared_ptr<ReceivePort::Core>& core, PostedValue value) {
  if (core->closed) return;
  if (!core->handler) {
    core->pending.push_back(std::move(value));
    return;
  }
  auto handler = core->handler;  // the handler may close the port, and so drop itself
  if (core->kind == ReceivePort::Kind::Reply) closeCore(core);
  handler(std::move(value));
}

// A message on its way to a port. Once posted it belongs to the event queue of the port's
// thread, which hands it to the receiver and then deletes it there; the posting thread never
// touches it again, so the message and the port's last reference end on the port's thread.
class Delivery final : public QEvent {
 public:
  Delivery(std::shared_ptr<ReceivePort::Core> core, PostedValue value) : QEvent(type()), core(std::move(core)), value(std::move(value)) {}
  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }
  std::shared_ptr<ReceivePort::Core> core;
  PostedValue value;
};

// The queue's lock lives inside Qt, where a thread sanitizer does not see it; these tell it
// that the message was complete when it was posted.
void handOver([[maybe_unused]] const Delivery* delivery) {
#ifdef TARNWICK_THREAD_SANITIZER
  __tsan_release(const_cast<Delivery*>(delivery));
#endif
}

void takeOver([[maybe_unused]] const Delivery* delivery) {
#ifdef TARNWICK_THREAD_SANITIZER
  __tsan_acquire(const_cast<Delivery*>(delivery));
#endif
}

class Receiver final : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() != Delivery::type()) return QObject::event(e);
    auto* delivery = static_cast<Delivery*>(e);
    takeOver(delivery);
    deliver(delivery->core, std::move(delivery->value));
    return true;
  }
};

}  // namespace

ReceivePort::ReceivePort(Kind kind) : _core(std::make_shared<Core>()) {
  _core->kind = kind;
  _core->receiver = std::make_unique<Receiver>();
  auto& reg = registry();
  _core->id = reg.next.fetch_add(1);
  std::lock_guard lock(reg.mutex);
  reg.ports.emplace(_core->id, _core);
}

ReceivePort::~ReceivePort() { closeCore(_core); }

NativePort ReceivePort::nativePort() const { return _core->id; }

void ReceivePort::setHandler(Handler handler) {
  if (_core->closed) return;
  _core->handler = std::move(handler);
  auto core = _core;
  while (!core->closed && core->handler && !core->pending.empty()) {
    auto value = std::move(core->pending.front());
    core->pending.pop_front();
    deliver(core, std::move(value));
  }
}

void ReceivePort::close() { closeCore(_core); }

bool ReceivePort::isClosed() const { return _core->closed; }

tw_post_object_fn nativePostFunction() { return &tarnwick_engine_post_object; }

}  // namespace tarnwick::engine

extern "C" bool tarnwick_engine_post_object(int64_t port, tw_posted_object* object) {
  using namespace tarnwick::engine;
  if (!object) return false;
  auto value = copyPostedObject(*object);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.ports.find(port);
  if (it == reg.ports.end()) return false;
  // Events posted to one receiver arrive in posting order; the registry lock keeps the
  // receiver alive until the event is queued (a receiver deleted later deletes its events).
  auto* delivery = new Delivery(it->second, std::move(value));
  handOver(delivery);
  QCoreApplication::postEvent(it->second->receiver.get(), delivery);
  return true;
}

#undef TARNWICK_THREAD_SANITIZER
