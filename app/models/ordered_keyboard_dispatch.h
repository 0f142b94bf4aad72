#pragma once
// The key sends of a session, in the order the keys were typed: each goes to the core once
// the core has taken the one before it. Pausing the session's input drops the sends still
// waiting, so keys typed before a pause never arrive after it.
#include <deque>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class OrderedKeyboardDispatch {
 public:
  using Send = std::function<QCoro::Task<void>()>;

  ~OrderedKeyboardDispatch() { lifetime_.expire(); }

  // Starts `send` at once when nothing is waiting, else after the sends queued before it.
  void run(Send send);
  // Drops every send that has not started; the one the core is taking completes.
  void discardPending();
  int counter() const { return counter_; }
  // Sends queued behind the one the core is taking.
  size_t pendingForTesting() const { return queue_.size(); }
  // A send is with the core.
  bool busyForTesting() const { return busy_; }

 private:
  struct Queued {
    int counter;
    Send send;
  };
  static QCoro::Task<void> drive(OrderedKeyboardDispatch* self, LifetimeToken alive, Send send);
  void next();

  int counter_ = 0;
  bool busy_ = false;
  std::deque<Queued> queue_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
