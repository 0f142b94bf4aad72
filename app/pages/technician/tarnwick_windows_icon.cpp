/*
 * Draws a 30 by 30 pixel mark of four blue panes and, for a recognised version string, an outlined
 * badge in the lower right corner. One painting function serves both the widget and the pixmap, so
 * the two look alike. It works out the badge text and width from the version again at every paint,
 * and the widget hands it the version kept as a dynamic property.
 */
#include "app/pages/technician/tarnwick_windows_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace tarnwick::app {
namespace {

// The matched string is also the badge text, so a value added here needs a case for its length in
// tarnwickWindowsBadgeWidth. "server" is left out: it gets a label but no badge.
bool known(const std::string& v) { return v == "7" || v == "8" || v == "8.1" || v == "10" || v == "11"; }

// Corners run clockwise around each pane, with a gap of 1.5 between panes: 10.5 to 12.0 across,
// 11.7 to 13.2 down.
const QPointF kPanes[4][4] = {
    {{0, 4.5}, {10.5, 3.0}, {10.5, 11.7}, {0, 11.7}},
    {{12.0, 2.8}, {25.0, 0.5}, {25.0, 11.7}, {12.0, 11.7}},
    {{0, 13.2}, {10.5, 13.2}, {10.5, 22.0}, {0, 20.5}},
    {{12.0, 13.2}, {25.0, 13.2}, {25.0, 24.5}, {12.0, 22.2}},
};

}  // namespace

std::string tarnwickWindowsLabel(const std::string& version) {
  if (known(version)) return "Windows " + version;
  if (version == "server") return "Windows Server";
  return "Windows — version not yet reported";
}

std::string tarnwickWindowsBadge(const std::string& version) { return known(version) ? version : std::string(); }

// The width depends on the length alone: "7" gives 13, "11" gives 17 and "8.1" gives 21.
int tarnwickWindowsBadgeWidth(const std::string& version) {
  switch (tarnwickWindowsBadge(version).size()) {
    case 1: return 13;
    case 2: return 17;
    case 3: return 21;
    default: return 0;
  }
}

void WindowsMark::paint(QPainter& painter, const QSizeF& size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kBlue));
  // Each axis has its own scale, so a size that is not square stretches the panes.
  const qreal sx = size.width() / kWindowsMarkSize, sy = size.height() / kWindowsMarkSize;
  for (const auto& pane : kPanes) {
    QPolygonF polygon;
    for (const QPointF& p : pane) polygon << QPointF(p.x() * sx, p.y() * sy);
    painter.drawPolygon(polygon);
  }
  painter.restore();
}

void paintTarnwickWindowsIcon(QPainter& painter, const std::string& version, QColor surface) {
  painter.save();
  painter.translate(0, 1);
  WindowsMark().paint(painter, QSizeF(kWindowsMarkSize, kWindowsMarkSize));
  painter.restore();
  const std::string badge = tarnwickWindowsBadge(version);
  if (badge.empty()) return;
  const int w = tarnwickWindowsBadgeWidth(version);
  // The half pixel puts the one-pixel outline on whole pixels inside the icon: "11" gives a box
  // from 12.5, 16.5 to 29.5, 29.5.
  const QRectF box(kWindowsIconBox - w - 0.5, kWindowsIconBox - kWindowsBadgeHeight - 0.5, w, kWindowsBadgeHeight);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QColor blue = QColor::fromRgba(WindowsMark::kBlue);
  painter.setPen(QPen(blue, 1));
  painter.setBrush(surface);
  painter.drawRoundedRect(box, 3, 3);
  // Fixed pixel size: the badge never follows the system text size; shrunk to fit.
  QFont font = painter.font();
  font.setBold(true);
  qreal pixels = 9.5 * 96.0 / 72.0;
  // 9.5 * 96 / 72 is 12.67, so the font starts at 13 pixels. The loop below stops at 6 even if the
  // text is still too wide.
  font.setPixelSize(qRound(pixels));
  const QString text = QString::fromStdString(badge);
  while (QFontMetricsF(font).horizontalAdvance(text) > box.width() - 2 && font.pixelSize() > 6) font.setPixelSize(font.pixelSize() - 1);
  painter.setFont(font);
  painter.setPen(blue);
  painter.drawText(box, Qt::AlignCenter, text);
  painter.restore();
}

TarnwickWindowsIcon::TarnwickWindowsIcon(const std::string& version, QColor surface, QWidget* parent)
    : QWidget(parent), _badge(tarnwickWindowsBadge(version)), _surface(std::move(surface)) {
  setFixedSize(kWindowsIconBox, kWindowsIconBox);
  const QString label = QString::fromStdString(tarnwickWindowsLabel(version));
  setToolTip(label);
  setAccessibleName(label);
  // paintEvent reads this property back, so it must be set for the right badge to be drawn.
  setProperty("version", QString::fromStdString(version));
  if (!_badge.empty()) {
    // A child the automation can find; it paints nothing itself.
    auto* badge = new QWidget(this);
    badge->setObjectName("windows-version-badge");
    const int w = tarnwickWindowsBadgeWidth(version);
    badge->setGeometry(kWindowsIconBox - w, kWindowsIconBox - kWindowsBadgeHeight, w, kWindowsBadgeHeight);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setAccessibleName(QString());
  }
}

void TarnwickWindowsIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTarnwickWindowsIcon(painter, property("version").toString().toStdString(), _surface);
}

QPixmap tarnwickWindowsIconPixmap(const std::string& version, QColor surface, qreal devicePixelRatio) {
  // The size is in device pixels: a ratio of 2 gives 60 by 60, while painting still uses 30 by 30
  // coordinates.
  QPixmap pixmap(QSize(kWindowsIconBox, kWindowsIconBox) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap has undefined content, and the painting leaves the space around the panes
  // untouched.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintTarnwickWindowsIcon(painter, version, surface);
  return pixmap;
}

}  // namespace tarnwick::app
