#include "app/common/ui_timers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace tarnwick::app {

Future<Unit> UiTimers::delay(std::chrono::milliseconds d) {
  Completer<Unit> done;
  // The timer keeps itself alive until it fires; the handle is held by the callback's state.
  auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
  *holder = singleShot(d, [done, holder]() mutable {
    done.complete(Unit{});
    holder.reset();
  });
  return done.future();
}

namespace {

class QtTimer final : public UiTimer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool periodic, std::function<void()> fn)
      : timer_(new QTimer), fn_(std::move(fn)) {
    timer_->setSingleShot(!periodic);
    timer_->setInterval(interval);
    QObject::connect(timer_, &QTimer::timeout, [this] { fire(); });
    timer_->start();
  }
  ~QtTimer() override {
    // deleteLater: the handle may be destroyed from inside its own timeout.
    if (timer_) {
      timer_->stop();
      timer_->disconnect();
      timer_->deleteLater();
    }
  }
  void cancel() override {
    if (timer_) timer_->stop();
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }

 private:
  void fire() {
    auto fn = fn_;  // a copy: the callback may destroy this object
    fn();
  }
  QPointer<QTimer> timer_;
  std::function<void()> fn_;
};

}  // namespace

std::unique_ptr<UiTimer> QtUiTimers::start(std::chrono::milliseconds interval, bool periodic,
                                           std::function<void()> fn) {
  return std::make_unique<QtTimer>(interval, periodic, std::move(fn));
}

std::chrono::milliseconds QtUiTimers::now() const {
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return std::chrono::milliseconds(started.elapsed());
}

}  // namespace tarnwick::app
