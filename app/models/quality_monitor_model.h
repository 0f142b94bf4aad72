#pragma once
// The connection's quality figures (speed, fps, delay, codec) as the session shows them.
#include <memory>

#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

class QualityMonitorModel {
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}
  void updateQualityStatus(const base::Json&) {}

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
