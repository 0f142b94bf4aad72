#include "app/models/cursor_model.h"

#include "app/models/ffi.h"
#include "app/common/shared_state.h"

namespace tarnwick::app::models {

void CursorModel::clear() {
  x = -10000;
  y = -10000;
  displayOriginX = 0;
  displayOriginY = 0;
}

QCoro::Task<void> CursorModel::updateCursorPosition(const base::Json& event, const std::string& forPeer) {
  auto parent = parent_.lock();
  if (!parent) co_return;
  x = std::stod(event.at("x").get<std::string>());
  y = std::stod(event.at("y").get<std::string>());
  if (auto moved = RemoteCursorMovedState::find(parent->shell(), forPeer)) moved->set(true);
  notifyListeners();
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos) {
  displayOriginX = originX;
  displayOriginY = originY;
  if (updateCursorPos) {
    x = originX + 1;
    y = originY + 1;
  }
  notifyListeners();
}

QCoro::Task<void> CursorModel::updateCursorData(const EventToUI::Cursor&) { co_return; }
QCoro::Task<void> CursorModel::updateCursorId(const base::Json&) { co_return; }

}  // namespace tarnwick::app::models
