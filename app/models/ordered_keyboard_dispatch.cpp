/*
 * Runs asynchronous sends one at a time: next() starts the front of the queue, and drive() awaits
 * it, then calls next() again.
 */
#include "app/models/ordered_keyboard_dispatch.h"
#include "app/shell/async_errors.h"

namespace tarnwick::app::models {

void OrderedKeyboardDispatch::run(Send send) {
  queue_.push_back(Queued{counter_, std::move(send)});
  if (!busy_) next();
}

void OrderedKeyboardDispatch::discardPending() {
  ++counter_;
  queue_.clear();
}

void OrderedKeyboardDispatch::next() {
  while (!busy_ && !queue_.empty()) {
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    if (item.counter != counter_ || !item.send) continue;
    // Set before drive() starts, since a send that finishes at once clears it and re-enters
    // next().
    busy_ = true;
    runDetached(drive(this, lifetime_.token(), std::move(item.send)));
  }
}

QCoro::Task<void> OrderedKeyboardDispatch::drive(OrderedKeyboardDispatch* self, LifetimeToken alive, Send send) {
  co_await guarded(std::move(alive), send());
  self->busy_ = false;
  self->next();
}

}  // namespace tarnwick::app::models
