#pragma once
// The incoming connections of this computer, as the connection manager shows them.
#include <memory>

#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

class ServerModel {
 public:
  explicit ServerModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  bool showElevation = false;

  void addConnection(const base::Json& event);
  void onClientRemove(const base::Json& event);
  void setShowElevation(bool show) { showElevation = show; }
  void updateVoiceCallState(const base::Json& event);

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
