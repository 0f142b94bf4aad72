#pragma once
// Turns the worker's cycle snapshots into numbered reports to the web service: one begin
// report, progress reports when something changed (at most one every 2 s) or as a 20 s
// heartbeat, and one final check report, each retried every 5 s until accepted or
// refused. A service without the activity endpoint gets the final check report alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock/clock.h"
#include "base/clock/one_slot_queue.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/dunmere/worker/worker.h"

namespace tarnwick::host {

inline constexpr const char* kDunmereActivityPath = "/api/hosts/modules/dunmere/activity";
inline constexpr const char* kDunmereChecksPath = "/api/hosts/modules/dunmere/checks";

// (cancellation, time limit, path, payload) -> the post's result.
using dunmereActivitySend = std::function<Result<>(std::stop_token, std::chrono::milliseconds, const std::string&, const base::Json&)>;

// Reads the enrollment record and posts; no reply is read.
Result<> sendDunmereActivity(std::stop_token stop, std::chrono::milliseconds limit, const std::string& path, const base::Json& payload);

class dunmereActivityReporter {
 public:
  using Persist = std::function<void(const base::Json& payload, const dunmere::CycleActivity&)>;
  using Progress = std::function<void(const dunmere::CycleActivity&)>;

  static constexpr std::chrono::seconds kHeartbeat{20};
  static constexpr std::chrono::seconds kThrottle{2};
  static constexpr std::chrono::seconds kRetry{5};
  static constexpr std::chrono::seconds kTimeout{5};

  // Starts the reporter's task; it ends when `stop` fires or the reporter goes.
  dunmereActivityReporter(std::stop_token stop, dunmereActivitySend send, Persist persist, base::Clock& clock = base::systemClock());
  ~dunmereActivityReporter();
  dunmereActivityReporter(const dunmereActivityReporter&) = delete;
  dunmereActivityReporter& operator=(const dunmereActivityReporter&) = delete;

  // The worker's Activity adapter; never waits for the network.
  void Observe(dunmere::CycleActivity a);
  void setProgress(Progress progress);
  // Waits until the task has ended.
  void waitDone();

 private:
  struct State;
  void run(std::stop_token stop);
  // One turn; gives how long the timer waits before the next.
  std::chrono::nanoseconds turn(std::stop_token stop);

  std::mutex mu_;
  std::shared_ptr<State> state_;
  base::SignalQueue wake_;
  dunmereActivitySend send_;
  Persist persist_;
  Progress progress_;
  base::Clock& clock_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> outer_;
  std::jthread task_;
};

}  // namespace tarnwick::host
