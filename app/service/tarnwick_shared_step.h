#pragma once
// Single-flight steps on the event loop: one running coroutine whose outcome any number
// of callers can await (QFuture may be awaited many times; a QCoro::Task only once).
#include <functional>
#include <memory>

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

namespace tarnwick::app {

namespace detail {
template <class T>
QCoro::Task<> fulfil(std::shared_ptr<QPromise<T>> promise, std::function<QCoro::Task<T>()> work) {
  T value = co_await work();
  promise->addResult(std::move(value));
  promise->finish();
}
}  // namespace detail

// Starts `work` at once (it runs until its first wait) and returns its shared outcome.
template <class T>
QFuture<T> startSharedStep(std::function<QCoro::Task<T>()> work) {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> future = promise->future();
  detail::fulfil<T>(promise, std::move(work));
  return future;
}

template <class T>
QFuture<T> completedStep(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

}  // namespace tarnwick::app
