#pragma once
// Whether the session's screen is being recorded, as the core last said; the toolbar's record
// item and its shortcut ask the core to start or stop.
#include <memory>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

class RecordingModel : public ChangeNotifier {
 public:
  explicit RecordingModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {}
  bool start = false;
  // Asks the core for the opposite state (the shown displays' video refreshed first when
  // starting); the flag follows only the core's "record_status".
  QCoro::Task<void> toggle();
  void updateStatus(bool status) {
    start = status;
    notifyListeners();
  }

 private:
  LifetimePtr<FFI> parent_;
};

}  // namespace tarnwick::app::models
