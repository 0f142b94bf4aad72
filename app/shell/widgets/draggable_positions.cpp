/*
 * Keeps the panel positions as text in the local UI options. load reads them, update changes a
 * position at once and starts a delay, and store writes whatever the position is when the delay
 * ends. DraggablePositions::of creates and loads the set on first use and then finds it in the
 * context's registry.
 */
#include "app/shell/widgets/draggable_positions.h"

#include <QString>
#include <QStringList>
#include <charconv>
#include <cmath>

#include "app/shell/dialog_core.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

namespace {

std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // A whole number such as 120 comes out of to_chars bare and gains ".0"; a text with a point or
  // an exponent, such as 1e+30, stays as it is.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string draggablePositionText(QPointF p) { return shortest(p.x()) + "," + shortest(p.y()); }

StoredDraggablePosition::StoredDraggablePosition(ShellContext& ctx, std::string key) : ctx_(ctx), key_(std::move(key)) {
  pos = QPointF(kInvalidDraggablePosition, kInvalidDraggablePosition);
}

void StoredDraggablePosition::load() {
  loaded_ = true;
  // Reset first, so each early return below leaves the invalid position. Since loaded_ is already
  // set, later updates are stored even when nothing could be read.
  pos = QPointF(kInvalidDraggablePosition, kInvalidDraggablePosition);
  if (!ctx_.dialogCore) return;
  auto text = ctx_.dialogCore->getLocalUiOption(key_);
  if (!text || text->empty()) return;
  const QStringList parts = QString::fromStdString(*text).split(',');
  if (parts.size() != 2) return;
  bool okX = false, okY = false;
  const double x = parts[0].trimmed().toDouble(&okX);
  const double y = parts[1].trimmed().toDouble(&okY);
  // Assigned directly, because update would schedule a write of what was just read.
  if (okX && okY) pos = QPointF(x, y);
}

void StoredDraggablePosition::update(QPointF p) {
  pos = p;
  if (!loaded_) return;  // nothing is stored before the position was read
  debounce_ = ctx_.timers().singleShot(std::chrono::milliseconds(500), [this] { store(); });
}

void StoredDraggablePosition::store() {
  if (ctx_.dialogCore) ctx_.dialogCore->setLocalUiOption(key_, draggablePositionText(pos));
}

void StoredDraggablePosition::tryAdjust(double width, double height, double scale, QSizeF window) {
  const double w = width * scale, h = height * scale;
  QPointF p = pos;
  if (p.x() + w > window.width()) p.setX(window.width() - w);
  // A panel 100 high in a window of 600 gets no lower than 600 - 28 - 100 = 472.
  if (p.y() + h > window.height() - 28) p.setY(window.height() - 28 - h);
  // Runs last, so an oversized panel ends at 0. The invalid position also becomes 0,0 here, after
  // which isInvalid no longer reports it.
  if (p.x() < 0) p.setX(0);
  if (p.y() < 0) p.setY(0);
  if (p != pos) update(p);
}

DraggablePositions::DraggablePositions(ShellContext& ctx)
    : chat(std::make_shared<StoredDraggablePosition>(ctx, "draggablePositionChat")),
      mobile(std::make_shared<StoredDraggablePosition>(ctx, "draggablePositionMobile")),
      iOS(std::make_shared<StoredDraggablePosition>(ctx, "draggablePositionIOS")) {}

DraggablePositions& DraggablePositions::of(ShellContext& ctx) {
  constexpr const char* kTag = "draggable_positions";
  auto found = ctx.registry.find<DraggablePositions>(kTag);
  if (!found) {
    found = std::make_shared<DraggablePositions>(ctx);
    // Loaded before it is registered, so a lookup does not find unread positions.
    found->load();
    ctx.registry.put(kTag, found, /*permanent=*/true);
  }
  return *found;
}

void DraggablePositions::load() {
  chat->load();
  mobile->load();
  iOS->load();
}

}  // namespace tarnwick::app
