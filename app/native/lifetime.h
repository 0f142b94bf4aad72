#pragma once
// The one way of asking "is my owner still there?". A long-lived object keeps a `Lifetime` as
// its last member, so that it expires before any other member goes, and hands its tokens to
// the work it schedules for later:
//  - a callback bound with `bindToLifetime(token, callback)` is dropped once the token expired;
//  - a coroutine that awaits through `guarded(token, awaitable)` is ended instead of resumed
//    once the token expired: the code after the co_await never runs and its frame is freed.
// Do not use a guard in a coroutine whose Task someone keeps to await later: a coroutine
// ended while nobody awaits it, but its Task is still held, stays suspended until that Task
// is dropped.
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

// A weak view of a Lifetime. A default-made token is expired.
class LifetimeToken {
 public:
  LifetimeToken() = default;
  bool expired() const { return alive_.expired(); }
  bool alive() const { return !alive_.expired(); }

 private:
  friend class Lifetime;
  explicit LifetimeToken(std::weak_ptr<const void> alive) : alive_(std::move(alive)) {}
  std::weak_ptr<const void> alive_;
};

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  LifetimeToken token() const { return LifetimeToken(alive_); }
  // Expires every token at once, for an owner whose teardown must stop its waits before its
  // last member goes (a base class whose derived part is already gone).
  void expire() { alive_.reset(); }
  // Expires every token handed out so far and begins a new life with fresh tokens.
  void renew() { alive_ = std::make_shared<char>(0); }
  bool expired() const { return !alive_; }

 private:
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

// `callback` with its arguments, or nothing once `token` expired. The result is discarded.
template <class Callback>
auto bindToLifetime(LifetimeToken token, Callback callback) {
  return [token = std::move(token), callback = std::move(callback)](auto&&... arguments) mutable {
    if (token.expired()) return;
    callback(std::forward<decltype(arguments)>(arguments)...);
  };
}

// Thrown out of a guarded co_await in a coroutine that another coroutine awaits, once the
// token expired: the awaiting coroutines end the same way instead of waiting forever. It is no
// std::exception, so that a handler of failures does not take it for one and run on.
struct LifetimeEnded final {};

namespace lifetime_detail {

template <class A>
decltype(auto) awaiterOf(A&& awaitable) {
  if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
    return std::forward<A>(awaitable).operator co_await();
  else if constexpr (requires { operator co_await(std::forward<A>(awaitable)); })
    return operator co_await(std::forward<A>(awaitable));
  else
    return std::forward<A>(awaitable);
}

template <class A>
using AwaitResult = decltype(awaiterOf(std::declval<A>()).await_resume());

template <class T>
struct IsTaskPromise : std::false_type {};
template <class T>
struct IsTaskPromise<QCoro::detail::TaskPromise<T>> : std::true_type {};

}  // namespace lifetime_detail

template <class Awaitable>
class [[nodiscard]] Guarded {
 public:
  using Result = lifetime_detail::AwaitResult<Awaitable>;

  Guarded(LifetimeToken token, Awaitable awaitable) : token_(std::move(token)), awaitable_(std::move(awaitable)) {}
  // Ends the coroutine once either token expired: work that needs two owners (a widget and the
  // session it drives) goes on only while both live.
  Guarded(LifetimeToken token, LifetimeToken other, Awaitable awaitable)
      : token_(std::move(token)), other_(std::move(other)), awaitable_(std::move(awaitable)) {}
  // Moved only before it is awaited (the coroutine keeps its own copy of the operand).
  Guarded(Guarded&&) = default;
  Guarded& operator=(Guarded&&) = delete;

  bool await_ready() const noexcept { return false; }

  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> waiting) {
    static_assert(lifetime_detail::IsTaskPromise<Promise>::value, "guarded() ends QCoro tasks only");
    if (expired()) return !end(waiting);
    insideSuspend_ = true;
    wait(waiting);
    insideSuspend_ = false;
    // Done without suspending: go on at once (await_resume looks at the token again).
    return !finishedInside_;
  }

  Result await_resume() {
    if (expired()) throw LifetimeEnded();
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, char, std::remove_cvref_t<Result>>;

  // Runs as a task of its own, which nobody awaits: it frees itself when it is done.
  template <class Promise>
  QCoro::Task<void> wait(std::coroutine_handle<Promise> waiting) {
    // What the awaitable throws (a task of another owner ended by its own guard, too) goes to
    // the waiting coroutine, which would otherwise never be resumed.
    try {
      if constexpr (std::is_void_v<Result>) co_await std::move(awaitable_);
      else result_.emplace(co_await std::move(awaitable_));
    } catch (...) {
      failure_ = std::current_exception();
    }
    if (insideSuspend_) {
      finishedInside_ = true;
      co_return;
    }
    // Either may free this awaiter: nothing of it is touched after.
    if (!expired() || end(waiting)) waiting.resume();
  }

  // Ends a coroutine whose token expired. True when it must still be resumed once, to throw
  // LifetimeEnded to the coroutines that await it; otherwise it is never resumed: its frame
  // goes now when nobody holds its Task, or with its Task when someone still does.
  template <class Promise>
  static bool end(std::coroutine_handle<Promise> waiting) {
    auto& promise = waiting.promise();
    if (promise.hasAwaitingCoroutine()) return true;
    if (promise.setDestroyHandle()) waiting.destroy();
    return false;
  }

  bool expired() const { return token_.expired() || (other_ && other_->expired()); }

  LifetimeToken token_;
  std::optional<LifetimeToken> other_;
  Awaitable awaitable_;
  std::optional<Stored> result_;
  std::exception_ptr failure_;
  bool insideSuspend_ = false;
  bool finishedInside_ = false;
};

// `co_await guarded(token, awaitable)`: the awaitable's result while the token lives; once it
// expired, the awaiting coroutine ends there instead (see the top of this file).
template <class Awaitable>
Guarded<std::remove_cvref_t<Awaitable>> guarded(LifetimeToken token, Awaitable&& awaitable) {
  return Guarded<std::remove_cvref_t<Awaitable>>(std::move(token), std::forward<Awaitable>(awaitable));
}

// The same for two tokens: the coroutine ends once either expired.
template <class Awaitable>
Guarded<std::remove_cvref_t<Awaitable>> guarded(LifetimeToken token, LifetimeToken other, Awaitable&& awaitable) {
  return Guarded<std::remove_cvref_t<Awaitable>>(std::move(token), std::move(other), std::forward<Awaitable>(awaitable));
}

// A pointer to an object that keeps a Lifetime, read through a token of that lifetime: it reads
// null once the token expired. It does not keep the object: a caller that may drop the
// object's last owner while it still uses the object keeps that owner itself for the while.
template <class T>
class LifetimePtr {
 public:
  LifetimePtr() = default;
  LifetimePtr(T* object, LifetimeToken token) : object_(object), token_(std::move(token)) {}
  // From a plain or owning pointer of an object that hands out its own (`weakRef()`); a null
  // pointer gives an expired one.
  template <class P>
    requires requires(const P& p) {
      { p->weakRef() } -> std::convertible_to<LifetimePtr>;
      static_cast<bool>(p);
    }
  LifetimePtr(const P& pointer) : LifetimePtr(pointer ? LifetimePtr(pointer->weakRef()) : LifetimePtr()) {}

  T* get() const { return token_.alive() ? object_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool expired() const { return token_.expired(); }
  const LifetimeToken& token() const { return token_; }

 private:
  T* object_ = nullptr;
  LifetimeToken token_;
};

}  // namespace tarnwick::app
