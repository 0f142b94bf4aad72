#pragma once
// The remote cursor of a session: its shapes, its position in the peer's coordinates and the
// display origin the view is laid out on.
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/common/change_notifier.h"
#include "app/native/event_to_ui.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

class CursorModel : public ChangeNotifier {
 public:
  explicit CursorModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  std::string peerId;  // set by the aggregate's start
  // The cursor position in the peer's coordinates and the origin of the shown displays.
  double x = -10000;
  double y = -10000;
  double displayOriginX = 0;
  double displayOriginY = 0;

  void clear();
  // The peer's "cursor_position" event: moves the remote cursor.
  QCoro::Task<void> updateCursorPosition(const base::Json& event, const std::string& peerId);
  // The shown displays' top-left corner; with `updateCursorPos` the cursor goes there too.
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  // A cursor shape from the session stream, and the peer's choice of a known shape by id.
  QCoro::Task<void> updateCursorData(const EventToUI::Cursor& cursor);
  QCoro::Task<void> updateCursorId(const base::Json& event);

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
