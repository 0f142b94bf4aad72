#pragma once
// Whether the session's screen is being recorded.
#include <functional>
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
  // Starts or stops recording the session, the way the recording feature sets in `toggler`.
  void toggle() {
    if (toggler) toggler();
  }
  std::function<void()> toggler;

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
