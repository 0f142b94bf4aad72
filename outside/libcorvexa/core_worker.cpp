/*
 * Runs posted jobs one at a time, in posting order, on a single thread that sleeps while the queue
 * is empty.
 */
#include "outside/libcorvexa/core_worker.h"

#include <future>

namespace tarnwick::standin {

CoreWorker::CoreWorker() : _thread([this](std::stop_token stop) { run(stop); }) {}

CoreWorker::~CoreWorker() {
  _thread.request_stop();
  _wake.notify_all();
}

void CoreWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
}

void CoreWorker::flush() {
  // Waiting on the worker itself would block the thread that has to run the marker job.
  if (std::this_thread::get_id() == _thread.get_id()) return;
  std::promise<void> done;
  auto finished = done.get_future();
  post([&done] { done.set_value(); });
  finished.wait();
}

void CoreWorker::run(std::stop_token stop) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(_mutex);
      // After a stop request this still returns true while jobs remain, so the queue drains before
      // the thread ends.
      if (!_wake.wait(lock, stop, [this] { return !_jobs.empty(); })) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    job();
  }
}

}  // namespace tarnwick::standin
