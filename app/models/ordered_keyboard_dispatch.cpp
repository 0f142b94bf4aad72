#include "app/models/ordered_keyboard_dispatch.h"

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
    busy_ = true;
    auto driving = drive(this, alive_, std::move(item.send));
    (void)driving;
  }
}

QCoro::Task<void> OrderedKeyboardDispatch::drive(OrderedKeyboardDispatch* self, std::shared_ptr<bool> alive, Send send) {
  auto sending = send();
  co_await std::move(sending);
  if (!*alive) co_return;
  self->busy_ = false;
  self->next();
}

}  // namespace tarnwick::app::models
