/*
 * Builds icons that are redrawn in the current ink at each paint instead of being stored as
 * coloured pixels. themedIcon wraps a parsed SVG in a drawing callback, paintedIcon puts the
 * callback into an icon engine, and the engine asks iconInkColour for the colour whenever Qt wants
 * pixels. Role colours come from the application's palette, not from the widget's own.
 */
#include "app/shell/themed_icon.h"

#include <algorithm>
#include <memory>

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPaintEvent>
#include <QSvgRenderer>

#include "app/shell/images.h"

namespace tarnwick::app {

namespace {

class PaintedGlyphEngine final : public QIconEngine {
 public:
  PaintedGlyphEngine(GlyphPainter draw, QSizeF design, IconInk ink)
      : draw_(std::move(draw)), design_(design), ink_(std::move(ink)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, render(rect.size(), mode, scale));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return render(size, mode, 1.0); }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    return render(size, mode, scale);
  }
  QIconEngine* clone() const override { return new PaintedGlyphEngine(draw_, design_, ink_); }
  QString key() const override { return QStringLiteral("tarnwick-painted-glyph"); }

 private:
  QPixmap render(const QSize& size, QIcon::Mode mode, qreal scale) const {
    if (size.isEmpty() || scale <= 0 || design_.isEmpty() || !draw_) return {};
    QPixmap pm(size * scale);
    // Set before the painter opens, so that drawing stays in logical pixels: size 24 at scale 2 is
    // a 48-pixel pixmap still drawn as 24.
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The smaller ratio keeps the proportions and the translate centres the result: a 24 by 24
    // design in 32 by 16 gets k = 2/3, is drawn 16 by 16 and starts at x = 8.
    const qreal k = std::min(size.width() / design_.width(), size.height() / design_.height());
    p.translate((size.width() - design_.width() * k) / 2, (size.height() - design_.height() * k) / 2);
    p.scale(k, k);
    draw_(p, iconInkColour(ink_, mode));
    return pm;
  }

  GlyphPainter draw_;
  QSizeF design_;
  IconInk ink_;
};

}  // namespace

QIcon paintedIcon(GlyphPainter draw, QSizeF design, IconInk ink) {
  return QIcon(new PaintedGlyphEngine(std::move(draw), design, std::move(ink)));
}

QColor iconInkColour(const IconInk& ink, QIcon::Mode mode) {
  const QPalette palette = QGuiApplication::palette();
  // Reads the Active group even for a disabled icon, because the dimming is applied separately
  // below and would otherwise count twice.
  QColor c = ink.fixed.isValid() ? ink.fixed : palette.color(QPalette::Active, ink.role);
  if (ink.share < 1) c.setAlphaF(c.alphaF() * std::max<qreal>(0, ink.share));
  if (mode == QIcon::Disabled) {
    // The same dimming as disabled text, whatever the ink.
    const QColor dim = palette.color(QPalette::Disabled, QPalette::WindowText);
    // Disabled text of alpha 0.4 keeps 0.36 of the ink's alpha; 0.2 would keep 0.18, so the floor
    // of 0.3 takes over.
    c.setAlphaF(c.alphaF() * std::max(0.3, dim.alphaF() * 0.9));
  }
  return c;
}

QIcon themedIcon(const QString& path, IconInk ink) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Shared because engine clones copy the callback, and a QSvgRenderer cannot be copied.
  auto renderer = std::make_shared<QSvgRenderer>(file.readAll());
  if (!renderer->isValid()) return {};
  QSizeF design = renderer->viewBoxF().size();
  if (design.isEmpty()) design = QSizeF(24, 24);
  // Whatever the file draws takes the ink, its coverage kept.
  return paintedIcon(
      [renderer, design](QPainter& p, const QColor& colour) {
        const QRectF box(QPointF(0, 0), design);
        renderer->render(&p, box);
        // Replaces the drawn colours but keeps their alpha. This relies on render's own
        // transparent pixmap: straight on a widget, the ground inside the box would be tinted too.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(box, colour);
      },
      design, std::move(ink));
}

QIcon themedAssetIcon(const std::string& name, IconInk ink) {
  const std::string root = moduleAssetsRoot();
  if (root.empty()) return {};
  return themedIcon(QString::fromStdString(root + "/assets/" + name + ".svg"), std::move(ink));
}

ThemedIconLabel::ThemedIconLabel(const QIcon& icon, int size, QWidget* parent)
    : QLabel(parent), icon_(icon), size_(size) {
  setFixedSize(size, size);
}

void ThemedIconLabel::setIcon(const QIcon& icon) {
  icon_ = icon;
  update();
}

void ThemedIconLabel::paintEvent(QPaintEvent* event) {
  // Runs first so that the label's frame and style sheet ground lie beneath the icon.
  QLabel::paintEvent(event);
  if (icon_.isNull()) return;
  QPainter p(this);
  const QRect box(QPoint((width() - size_) / 2, (height() - size_) / 2), QSize(size_, size_));
  icon_.paint(&p, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace tarnwick::app
