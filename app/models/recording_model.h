#pragma once
// Whether the session's screen is being recorded.
#include <memory>

#include "app/common/change_notifier.h"

namespace tarnwick::app::models {

class FFI;

class RecordingModel : public ChangeNotifier {
 public:
  explicit RecordingModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}
  bool start = false;
  void updateStatus(bool status) {
    start = status;
    notifyListeners();
  }

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
