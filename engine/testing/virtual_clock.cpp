#include "engine/testing/virtual_clock.h"

#include <QCoreApplication>

namespace tarnwick::engine::testing {

struct VirtualClock::Slot {
  std::uint64_t id = 0;
  std::chrono::milliseconds interval{0};
  bool periodic = false;
  bool cancelled = false;
  std::function<void()> fn;
};

class VirtualTimer final : public app::UiTimer {
 public:
  VirtualTimer(VirtualClock& clock, std::uint64_t id, std::shared_ptr<bool> alive)
      : clock_(clock), id_(id), alive_(std::move(alive)) {}
  ~VirtualTimer() override { cancel(); }
  void cancel() override {
    if (*alive_) clock_.cancel(id_);
  }
  bool isActive() const override { return *alive_ && clock_.isActive(id_); }

 private:
  VirtualClock& clock_;
  std::uint64_t id_;
  std::shared_ptr<bool> alive_;
};

VirtualClock::VirtualClock() : alive_(std::make_shared<bool>(true)) {}
VirtualClock::~VirtualClock() { *alive_ = false; }

std::unique_ptr<app::UiTimer> VirtualClock::start(std::chrono::milliseconds interval, bool periodic,
                                                  std::function<void()> fn) {
  auto slot = std::make_shared<Slot>();
  slot->id = nextId_++;
  slot->interval = interval;
  slot->periodic = periodic;
  slot->fn = std::move(fn);
  queue_.emplace(std::make_pair(now_ + interval, slot->id), slot);
  return std::make_unique<VirtualTimer>(*this, slot->id, alive_);
}

void VirtualClock::cancel(std::uint64_t id) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->second->id == id) {
      it->second->cancelled = true;
      queue_.erase(it);
      return;
    }
  }
}

bool VirtualClock::isActive(std::uint64_t id) const {
  for (const auto& [key, slot] : queue_) {
    if (slot->id == id) return true;
  }
  return false;
}

int VirtualClock::pendingTimers() const { return static_cast<int>(queue_.size()); }

void VirtualClock::advance(std::chrono::milliseconds d) {
  const auto target = now_ + d;
  QCoreApplication::processEvents();
  // Bounded: a periodic timer of zero interval could otherwise spin for ever.
  for (int fired = 0; fired < 1000000; ++fired) {
    if (queue_.empty() || queue_.begin()->first.first > target) break;
    auto it = queue_.begin();
    auto slot = it->second;
    now_ = it->first.first;
    queue_.erase(it);
    if (slot->periodic) {
      const auto step = slot->interval.count() > 0 ? slot->interval : std::chrono::milliseconds(1);
      queue_.emplace(std::make_pair(now_ + step, slot->id), slot);
    }
    auto fn = slot->fn;
    fn();
    QCoreApplication::processEvents();
  }
  now_ = target;
}

}  // namespace tarnwick::engine::testing
