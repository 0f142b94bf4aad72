#pragma once
// The core's own thread: async answers, events and stream items are posted from here, in
// the order in which the work was queued.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::standin {

class CoreWorker {
 public:
  CoreWorker();
  ~CoreWorker();
  void post(std::function<void()> job);
  // Returns once every job queued before the call has run.
  void flush();

 private:
  void run(std::stop_token stop);

  std::mutex _mutex;
  std::condition_variable_any _wake;
  std::deque<std::function<void()>> _jobs;
  std::jthread _thread;
};

}  // namespace tarnwick::standin
