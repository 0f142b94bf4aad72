/*
 * Hands jobs from one mutex-guarded queue to a fixed set of threads, which sleep on `wake_` until
 * a job arrives or the destructor sets `stopping_`.
 */
#include "host/dunmere/work_pool.h"

#include <sched.h>

#include <algorithm>

namespace tarnwick::dunmere {

namespace {
constexpr unsigned kMaxPassThreads = 32;
}

WorkPool::WorkPool(unsigned threads) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping; otherwise the thread goes on, so the
      // queue drains before the join.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so jobs can overlap.
    job();
  }
}

unsigned passThreads() {
  unsigned cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  // May be 0 as well, which the clamp raises to 1.
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxPassThreads);
}

}  // namespace tarnwick::dunmere
