#pragma once
// The keyboard-shortcut actions of one session: handlers and refreshers by action id.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

namespace tarnwick::app::models {

class FFI;

class ShortcutModel {
 public:
  explicit ShortcutModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  // Empties both maps.
  void clear();
  // The session event "shortcut_triggered": runs the action's handler.
  QCoro::Task<void> onTriggered(std::string actionId);

 private:
  std::weak_ptr<FFI> parent_;
  std::map<std::string, std::function<void()>> handlers_;
};

}  // namespace tarnwick::app::models
