#pragma once
// Worker threads for the backup engine's CPU-bound passes (hashing and compression of a
// set). Files are read on the caller's thread, which may carry the console user's
// identity; only work on bytes already read goes to the pool. A pool lives for one pass
// and finishes every job before it goes, so no job outlives the data it points at.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::dunmere {

class WorkPool {
 public:
  explicit WorkPool(unsigned threads);
  ~WorkPool();  // runs every job posted so far, then joins
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `job` on one of the threads, in no particular order with other jobs.
  void post(std::function<void()> job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Threads for one pass on this machine: the cores this process may run on, at least one.
// Capped so that a pass's buffers stay well inside its memory budget on large machines.
unsigned passThreads();

}  // namespace tarnwick::dunmere
