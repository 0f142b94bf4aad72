/*
 * Paints a translucent panel of six label and value rows from the model's current figures. The
 * model's listener triggers refresh, which sets the visibility and asks for a repaint; the texts
 * are built anew at each paint. An event filter on the parent moves the panel when the parent is
 * resized.
 */
#include "app/frame/quality_monitor.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "app/models/quality_monitor_model.h"

namespace tarnwick::app {

namespace {

constexpr int kMaxWidth = 200;
constexpr int kPadding = 8;
constexpr int kMonitorRowHeight = 20;
constexpr int kRows = 6;
constexpr int kMinFontSize = 12;
constexpr int kFontSize = 14;
constexpr int kGap = 6;  // between a label and its value

QString orDash(const std::optional<std::string>& v) { return v ? QString::fromStdString(*v) : QStringLiteral("-"); }

// No frames known, or every display at 0 frames a second.
bool noFrames(const std::optional<std::string>& fps) {
  if (!fps) return true;
  // The text holds one figure per display, separated by spaces: "0 0" counts as no frames, "0 30"
  // does not, and an empty text has no parts and so counts as none.
  for (const auto& part : QString::fromStdString(*fps).split(' ', Qt::SkipEmptyParts))
    if (part != "0") return false;
  return true;
}

}  // namespace

QualityMonitor::QualityMonitor(models::QualityMonitorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("QualityMonitor");
  // Mouse input passes through to what lies beneath the panel.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Six rows of 20 and two paddings of 8 make the height 136.
  setFixedSize(kMaxWidth, kPadding * 2 + kMonitorRowHeight * kRows);
  listener_ = model_.addListener([this] { refresh(); });
  if (parent) parent->installEventFilter(this);
  place();
  refresh();
}

void QualityMonitor::place() {
  // An 800-pixel parent puts the panel at x = 590; one 180 wide would give -30, which is held at 0
  // so that the labels' side stays in view.
  if (QWidget* area = parentWidget()) move(std::max(0, area->width() - width() - inset), inset);
}

bool QualityMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

// The model is held by reference and must outlive this widget.
QualityMonitor::~QualityMonitor() { model_.removeListener(listener_); }

void QualityMonitor::refresh() {
  setVisible(model_.show());
  update();
}

std::vector<std::pair<QString, QString>> QualityMonitor::rowsForTesting() const {
  const auto& d = model_.data();
  // With no frames coming, the model's delay is replaced by 0. With frames but no known delay the
  // row reads "-ms".
  QString delay = noFrames(d.fps) ? QStringLiteral("0") : orDash(d.delay);
  // paintEvent colours the row at index 2, so the delay must stay third.
  return {{"Speed", orDash(d.speed)},
          {"FPS", orDash(d.fps)},
          {"Delay", delay + "ms"},
          {"Target Bitrate", orDash(d.targetBitrate) + "kb"},
          {"Codec", orDash(d.codecFormat)},
          {"Chroma", orDash(d.chroma)}};
}

void QualityMonitor::paintEvent(QPaintEvent*) {
  if (!model_.show()) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x21, 0x21, 0x21, 150));
  const auto rows = rowsForTesting();
  const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
  // The labels take the left half, or as much more as the longest needs at the smallest size
  // ("Target Bitrate"), so that none is cut.
  QFont smallest = painter.font();
  smallest.setPixelSize(kMinFontSize);
  // The inner width is 184, so the labels start with 92 - 3 = 89 pixels and the values get the
  // other 89.
  int labelWidth = inner.width() / 2 - kGap / 2;
  for (const auto& row : rows) labelWidth = std::max(labelWidth, QFontMetrics(smallest).horizontalAdvance(row.first) + 1);
  // Caps the labels at 184 - 6 - 40 = 138, so the values keep at least 40 pixels.
  labelWidth = std::min(labelWidth, inner.width() - kGap - 40);
  const int valueWidth = inner.width() - labelWidth - kGap;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const QRect label(inner.left(), inner.top() + i * kMonitorRowHeight, labelWidth, kMonitorRowHeight);
    const QRect value(inner.left() + labelWidth + kGap, inner.top() + i * kMonitorRowHeight, valueWidth, kMonitorRowHeight);
    // Each text stays on its line, shrunk to fit but not below the smallest size.
    auto draw = [&painter](const QRect& box, const QString& text, const QColor& colour, Qt::Alignment align) {
      QFont font = painter.font();
      // Every text starts again from the full size, though the painter still has the font of the
      // text before it.
      int size = kFontSize;
      font.setPixelSize(size);
      while (size > kMinFontSize && QFontMetrics(font).horizontalAdvance(text) > box.width()) font.setPixelSize(--size);
      painter.setFont(font);
      painter.setPen(colour);
      // A text too wide even at the smallest size ends in an ellipsis.
      painter.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine,
                       QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
    };
    draw(label, rows[i].first, QColor(0xBD, 0xBD, 0xBD), Qt::AlignRight);
    draw(value, rows[i].second, i == 2 ? QColor(0x4C, 0xAF, 0x50) : QColor(Qt::white), Qt::AlignLeft);
  }
}

}  // namespace tarnwick::app
