/*
 * Turns a window's frame, canvas and cursor position into JSON and back. The small records are
 * filled from the live models, and the window record nests them beside two rectangles. Reading
 * goes through floatAt and objectAt, and a failure is handed up as a text, so a caller gets a
 * whole record or the reason for none.
 */
#include "app/models/remote_window_coords.h"

#include "app/models/cursor_model.h"

namespace tarnwick::app::models {

namespace {

// Integers are refused as well as texts: 3.0 is taken and 3 is not, so a writer must keep its
// numbers as doubles.
std::expected<double, std::string> floatAt(const base::Json& json, const char* key) {
  if (!json.is_object()) return std::unexpected(std::string("not an object where \"") + key + "\" is read");
  const auto it = json.find(key);
  if (it == json.end()) return std::unexpected(std::string("missing \"") + key + "\"");
  if (!it->is_number_float()) return std::unexpected(std::string("\"") + key + "\" is not a floating number");
  return it->get<double>();
}

// The pointer leads into json itself, so it holds only while that value lives unchanged. An absent
// key and a member of another type both give nullptr.
const base::Json* objectAt(const base::Json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  return it != json.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& c) {
  return CanvasCoords{c.x, c.y, c.scale, c.scrollX, c.scrollY, c.scrollStyle, c.size};
}

base::Json CanvasCoords::toJson() const {
  base::Json j = base::Json::object();
  j["x"] = x;
  j["y"] = y;
  j["scale"] = scale;
  j["scrollX"] = scrollX;
  j["scrollY"] = scrollY;
  j["scrollStyle"] = scrollStyleName(scrollStyle);
  base::Json s = base::Json::object();
  s["w"] = size.width();
  s["h"] = size.height();
  j["size"] = std::move(s);
  return j;
}

std::expected<CanvasCoords, std::string> CanvasCoords::fromJson(const base::Json& json) {
  CanvasCoords c;
  auto x = floatAt(json, "x"), y = floatAt(json, "y"), scale = floatAt(json, "scale");
  auto sx = floatAt(json, "scrollX"), sy = floatAt(json, "scrollY");
  // The first failure in this order is the one reported. It also ends the call when json is no
  // object, so the find below is reached only with an object.
  for (const auto* v : {&x, &y, &scale, &sx, &sy})
    if (!*v) return std::unexpected(v->error());
  const auto style = json.find("scrollStyle");
  if (style == json.end() || !style->is_string()) return std::unexpected(std::string("\"scrollStyle\" is not a text"));
  const base::Json* size = objectAt(json, "size");
  if (!size) return std::unexpected(std::string("\"size\" is not an object"));
  auto w = floatAt(*size, "w"), h = floatAt(*size, "h");
  if (!w) return std::unexpected(w.error());
  if (!h) return std::unexpected(h.error());
  c.x = *x;
  c.y = *y;
  c.scale = *scale;
  c.scrollX = *sx;
  c.scrollY = *sy;
  // A style text that scrollStyleNamed does not know falls back to scrollauto, while a missing or
  // non-text style has already refused the record.
  c.scrollStyle = scrollStyleNamed(style->get<std::string>()).value_or(ScrollStyle::scrollauto);
  c.size = QSizeF(*w, *h);
  return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor) { return CursorCoords{{cursor.x, cursor.y}}; }

base::Json CursorCoords::toJson() const {
  base::Json j = base::Json::object();
  j["offset_x"] = offset.x;
  j["offset_y"] = offset.y;
  return j;
}

std::expected<CursorCoords, std::string> CursorCoords::fromJson(const base::Json& json) {
  auto x = floatAt(json, "offset_x"), y = floatAt(json, "offset_y");
  if (!x) return std::unexpected(x.error());
  if (!y) return std::unexpected(y.error());
  return CursorCoords{{*x, *y}};
}

base::Json RemoteWindowCoords::rectToJson(const Rect& r) {
  base::Json j = base::Json::object();
  j["l"] = r.left;
  j["t"] = r.top;
  j["w"] = r.width();
  j["h"] = r.height();
  return j;
}

std::expected<Rect, std::string> RemoteWindowCoords::rectFromJson(const base::Json& json) {
  auto l = floatAt(json, "l"), t = floatAt(json, "t"), w = floatAt(json, "w"), h = floatAt(json, "h");
  for (const auto* v : {&l, &t, &w, &h})
    if (!*v) return std::unexpected(v->error());
  // The JSON holds a corner and a size, and Rect holds edges: l 10 and w 5 give a right edge of
  // 15. A negative w or h is not refused here.
  return Rect{*l, *t, *l + *w, *t + *h};
}

base::Json RemoteWindowCoords::toJson() const {
  base::Json j = base::Json::object();
  j["canvas"] = canvas.toJson();
  j["cursor"] = cursor.toJson();
  j["windowRect"] = rectToJson(windowRect);
  j["remoteRect"] = rectToJson(remoteRect);
  return j;
}

std::expected<RemoteWindowCoords, std::string> RemoteWindowCoords::fromJson(const base::Json& json) {
  const base::Json* canvas = objectAt(json, "canvas");
  const base::Json* cursor = objectAt(json, "cursor");
  const base::Json* window = objectAt(json, "windowRect");
  const base::Json* remote = objectAt(json, "remoteRect");
  if (!canvas || !cursor || !window || !remote)
    return std::unexpected(std::string("a record needs the objects \"canvas\", \"cursor\", \"windowRect\" and \"remoteRect\""));
  auto c = CanvasCoords::fromJson(*canvas);
  if (!c) return std::unexpected(c.error());
  auto k = CursorCoords::fromJson(*cursor);
  if (!k) return std::unexpected(k.error());
  auto w = rectFromJson(*window);
  if (!w) return std::unexpected(w.error());
  auto r = rectFromJson(*remote);
  if (!r) return std::unexpected(r.error());
  // The braces follow the member order of the struct, with windowRect first, not the order of the
  // keys. The empty last one leaves relativeOffset at its default, for the receiver to set.
  return RemoteWindowCoords{*w, *c, *k, *r, {}};
}

}  // namespace tarnwick::app::models
