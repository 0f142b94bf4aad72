#pragma once
// A view of an asynchronous result, for settings and menus that wait on the core.
#include <exception>
#include <functional>
#include <optional>

#include <QDebug>
#include <QVBoxLayout>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/native/lifetime.h"

namespace tarnwick::app {

// A view of an asynchronous result: empty until a non-null result arrives, then what
// `builder` makes of it. A result that fails writes its error to the debug output
// and leaves the view empty.
template <class T>
class FutureView : public QWidget {
 public:
  FutureView(QCoro::Task<std::optional<T>> result, std::function<QWidget*(const T&)> builder)
      : builder_(std::move(builder)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    runner_.emplace(run(std::move(result), this, lifetime_.token()));
  }

 private:
  static QCoro::Task<void> run(QCoro::Task<std::optional<T>> result, FutureView* self, LifetimeToken alive) {
    std::optional<T> value;
    try {
      value = co_await std::move(result);
    } catch (const std::exception& e) {
      // A failed result leaves the view empty; it is only worth a debug line.
      qDebug().noquote() << e.what();
      co_return;
    }
    if (alive.alive() && value) self->layout()->addWidget(self->builder_(*value));
  }
  std::function<QWidget*(const T&)> builder_;
  std::optional<QCoro::Task<void>> runner_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
