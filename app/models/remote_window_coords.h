#pragma once
// How a session window describes its frame, canvas and shown remote area to the other session
// windows of the process, so that a pointer or finger leaving one window continues on another.
#include <expected>
#include <string>

#include "app/models/canvas_model.h"
#include "app/models/peer_info.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class CursorModel;

// A snapshot of a canvas's geometry.
struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1.0;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel& canvas);
  base::Json toJson() const;
  static std::expected<CanvasCoords, std::string> fromJson(const base::Json& json);
};

// The remote point under a canvas's top-left corner.
struct CursorCoords {
  Vec2 offset;
  static CursorCoords fromCursorModel(const CursorModel& cursor);
  base::Json toJson() const;
  static std::expected<CursorCoords, std::string> fromJson(const base::Json& json);
};

struct RemoteWindowCoords {
  Rect windowRect;  // the sender's frame, physical pixels
  CanvasCoords canvas;
  CursorCoords cursor;
  Rect remoteRect;     // the sender's displays rectangle, remote coordinates
  Vec2 relativeOffset;  // not sent: the sender's frame corner less the receiver's, set by the receiver

  // Keys in the order "canvas", "cursor", "windowRect", "remoteRect"; every number a float.
  base::Json toJson() const;
  // Every key is required and every number must be a float.
  static std::expected<RemoteWindowCoords, std::string> fromJson(const base::Json& json);
  static base::Json rectToJson(const Rect& rect);
  static std::expected<Rect, std::string> rectFromJson(const base::Json& json);
};

}  // namespace tarnwick::app::models
