#pragma once
// A one-shot result that UI code hands out before the value exists (a dialog's
// result, a delay). It completes exactly once, runs its continuations on the
// completing call's stack (the window's event loop), and can be awaited from
// any coroutine, QCoro tasks included.
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app {

namespace detail {
template <class T>
struct FutureState {
  bool done = false;
  std::optional<T> value;       // empty when completed with no value (a dismissed dialog)
  std::optional<std::string> error;
  std::vector<std::function<void()>> waiters;
  // What the producer needs while someone still holds the future (a delay's timer);
  // it goes with the last Future, so a result nobody waits for stops being made.
  std::shared_ptr<void> keepAlive;
};
}  // namespace detail

template <class T>
class Future {
 public:
  Future() : state_(std::make_shared<detail::FutureState<T>>()) {}
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}

  static Future failed(std::string error) {
    Future f;
    f.state_->done = true;
    f.state_->error = std::move(error);
    return f;
  }

  bool isDone() const { return state_->done; }
  bool hasError() const { return state_->error.has_value(); }
  const std::string& error() const { return *state_->error; }
  // The completed value; empty while pending, on error, or when completed with none.
  const std::optional<T>& value() const { return state_->value; }

  // Runs `fn` once the future completes (at once when it already has).
  void then(std::function<void()> fn) const {
    if (state_->done) {
      fn();
      return;
    }
    state_->waiters.push_back(std::move(fn));
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> h) const {
    state_->waiters.push_back([h] { h.resume(); });
  }
  // Awaiting yields the optional value; an error yields an empty optional.
  std::optional<T> await_resume() const { return state_->value; }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The writing side of a Future. Completing twice is ignored: the first result stands.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::FutureState<T>>()) {}
  explicit Completer(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}
  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->done; }

  bool complete(std::optional<T> value = std::nullopt) {
    if (state_->done) return false;
    state_->done = true;
    state_->value = std::move(value);
    runWaiters();
    return true;
  }
  bool fail(std::string error) {
    if (state_->done) return false;
    state_->done = true;
    state_->error = std::move(error);
    runWaiters();
    return true;
  }

 private:
  void runWaiters() {
    auto waiters = std::move(state_->waiters);
    state_->waiters.clear();
    for (auto& w : waiters) w();
  }
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The value type of futures that carry no value.
struct Unit {};

}  // namespace tarnwick::app
