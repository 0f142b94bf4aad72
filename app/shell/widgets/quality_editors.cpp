/*
 * Two editors that pair sliders with text and report changes through callbacks, using one-second
 * debouncers for the settled values. CustomImageQualityWidget builds a bitrate row and an optional
 * frame-rate row, and its "More" box switches the bitrate slider between two ranges.
 * TrackpadSpeedWidget keeps its value in a holder shared with the caller and brings slider and
 * field into line with it. Both widgets block slider signals while setting a slider from code, so
 * that their own updates do not come back as user changes.
 */
#include "app/shell/widgets/quality_editors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

namespace {

QSlider* slider(const char* key, int min, int max, int value) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setObjectName(key);
  // The range goes first because a QSlider clamps its value to the range in force.
  s->setRange(min, max);
  s->setValue(value);
  s->setMinimumWidth(200);
  return s;
}

}  // namespace

namespace {

// A slider that keeps to the steps of its range (its single step) from its minimum.
void snapTo(QSlider* s, int step) {
  s->setSingleStep(step);
  s->setPageStep(step);
  QObject::connect(s, &QSlider::valueChanged, s, [s](int v) {
    // The step is read from the slider at the time of the change, so setMore can switch it without
    // connecting again.
    const int step = std::max(1, s->singleStep());
    // Rounds to the nearest step counted from the minimum. With minimum 10 and step 5, 13 gives 10
    // + (3 + 2) / 5 * 5 = 15, while 12 gives 10. The nested setValue ends there, since a snapped
    // value maps to itself.
    const int snapped = s->minimum() + (v - s->minimum() + step / 2) / step * step;
    if (snapped != v) s->setValue(std::min(snapped, s->maximum()));
  });
}

}  // namespace

CustomImageQualityWidget::CustomImageQualityWidget(ShellContext& ctx, CustomImageQualityParams p, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  const int upper = p.showMoreQuality ? 2000 : 100;
  // A value outside the range is replaced by the default, not clamped: a quality of 1500 without
  // showMoreQuality becomes 50, and a frame rate of 200 becomes 30.
  const double quality = (p.quality < 10 || p.quality > upper) ? 50 : p.quality;
  const double fps = (p.fps < 5 || p.fps > 120) ? 30 : p.fps;
  // A quality above 100 needs the wide range from the start, so the box opens ticked; otherwise
  // the slider would cut the value to 100.
  const bool more = p.showMoreQuality && quality > 100;
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto row = [l](QSlider* s, const QString& name, const QString& unit, QWidget* trailing) {
    auto* r = new QHBoxLayout;
    auto* label = new QLabel(name);
    label->setMinimumWidth(90);
    auto* shown = new QLabel(QString::number(s->value()) + unit);
    shown->setObjectName(s->objectName() + "Value");
    shown->setMinimumWidth(60);
    QObject::connect(s, &QSlider::valueChanged, shown,
                     [shown, unit](int v) { shown->setText(QString::number(v) + unit); });
    r->addWidget(s, 1);
    r->addWidget(shown);
    r->addWidget(label);
    if (trailing) r->addWidget(trailing);
    l->addLayout(r);
  };
  quality_ = slider("qualitySlider", 10, more ? 2000 : 100, static_cast<int>(std::lround(quality)));
  snapTo(quality_, more ? 10 : 5);
  quality_->setEnabled(static_cast<bool>(p.onQualityChanged));
  // Starts from the slider's value, that is, after rounding and range checks, and not from the raw
  // parameter.
  qualityDebounce_ = std::make_unique<Debouncer<double>>(ctx_.timers(), std::chrono::seconds(1), quality_->value(),
                                                         p.onQualityChanged);
  if (p.showMoreQuality) {
    more_ = new QCheckBox(QString::fromStdString(translate(ctx, "More")));
    more_->setObjectName("moreQuality");
    more_->setChecked(more);
    // Connected after setChecked, so the initial tick does not run setMore on a slider that is
    // already set up.
    QObject::connect(more_, &QCheckBox::toggled, this, [this](bool on) { setMore(on); });
  }
  row(quality_, QString::fromStdString(translate(ctx, "Bitrate")), "%", more_);
  QObject::connect(quality_, &QSlider::valueChanged, this, [this](int v) { qualityDebounce_->setValue(v); });
  if (p.showFps) {
    fps_ = slider("fpsSlider", 5, 120, static_cast<int>(std::lround(fps)));
    snapTo(fps_, 5);
    fps_->setEnabled(static_cast<bool>(p.onFpsChanged));
    fpsDebounce_ = std::make_unique<Debouncer<double>>(ctx_.timers(), std::chrono::seconds(1), fps_->value(), p.onFpsChanged);
    row(fps_, QString::fromStdString(translate(ctx, "FPS")), "", nullptr);
    QObject::connect(fps_, &QSlider::valueChanged, this, [this](int v) { fpsDebounce_->setValue(v); });
  }
}

void CustomImageQualityWidget::setMore(bool more) {
  // Read before setRange, which would clamp it to the new range.
  const int value = quality_->value();
  {
    // The range changes without a value of its own; the bitrate goes to the debouncer below.
    const QSignalBlocker block(quality_);
    quality_->setRange(10, more ? 2000 : 100);
    quality_->setSingleStep(more ? 10 : 5);
    quality_->setPageStep(more ? 10 : 5);
    // Unticking turns 1500 into 100; ticking keeps the value.
    quality_->setValue(more ? value : std::min(value, 100));
  }
  // The blocker has gone by now, so the handlers hear the new value. Ticking "More" at 55 leaves
  // the slider off the steps of 10, and snapTo moves it to 10 + (45 + 5) / 10 * 10 = 60.
  emit quality_->valueChanged(quality_->value());
  // Read from the slider again, because the snapping just above may have moved it.
  qualityDebounce_->setValue(quality_->value());
}

namespace {

// Empty text, stray characters and numbers too large for an int all give nullopt, which callers
// treat as no change.
std::optional<int> integerOf(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

TrackpadSpeedWidget::TrackpadSpeedWidget(ShellContext& ctx, std::shared_ptr<int> value, std::function<void(int)> onDebouncer,
                                         std::function<void(const std::string&)> onChanged,
                                         std::function<void(const std::string&)> onSubmit, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), onDebouncer_(std::move(onDebouncer)), onChanged_(std::move(onChanged)),
      onSubmit_(std::move(onSubmit)) {
  // value must not be null: it is read here and on each later update.
  debouncerSpeed_ = std::make_unique<Debouncer<int>>(ctx.timers(), kDebounce, *value_, [this](const int& v) {
    if (onDebouncer_) onDebouncer_(v);
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("trackpadSlider");
  slider_->setRange(10, 1000);
  slider_->setSingleStep(10);  // 99 steps
  slider_->setPageStep(10);
  slider_->setMinimumWidth(220);
  field_ = new QLineEdit;
  field_->setObjectName("trackpadField");
  field_->setAlignment(Qt::AlignCenter);
  field_->setTextMargins(12, 8, 12, 8);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  QFont font = field_->font();
  font.setPixelSize(13);
  field_->setFont(font);
  fitField();
  field_->installEventFilter(this);
  auto* unit = new QLabel("%");
  QFont unitFont = unit->font();
  unitFont.setPixelSize(15);
  unit->setFont(unitFont);
  row->addWidget(slider_, 3);
  auto* tail = new QHBoxLayout;
  tail->addWidget(field_);
  tail->addSpacing(8);
  tail->addWidget(unit);
  tail->addStretch(1);
  row->addLayout(tail, 1);
  // Rounds a dragged value to the nearest ten: 47 gives 52 / 10 * 10 = 50, and 44 gives 40.
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int v) { updateValue((v + 5) / 10 * 10); });
  // textEdited fires for typing and not for setText, so updateValue does not loop back here.
  // onChanged_ hears even unfinished text, while the holder and slider follow only a number from
  // 10 to 1000; typing "5" on the way to "50" moves nothing. The debouncer is not involved.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (onChanged_) onChanged_(t.toStdString());
    if (auto v = integerOf(t); v && *v >= 10 && *v <= 1000) {
      *value_ = *v;
      rebuild();
    }
  });
  rebuild();
}

TrackpadSpeedWidget::~TrackpadSpeedWidget() = default;

void TrackpadSpeedWidget::rebuild() {
  // Fills an empty field only, so text being typed is not overwritten.
  if (field_->text().isEmpty()) field_->setText(QString::number(*value_));
  // Without the block, setValue would run updateValue, which would rewrite the field and start the
  // debouncer.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(std::clamp(*value_, 10, 1000));
}

void TrackpadSpeedWidget::updateValue(int v) {
  *value_ = std::clamp(v, 10, 1000);
  // Set before rebuild, which leaves text that is already there alone.
  field_->setText(QString::number(*value_));
  rebuild();
  if (onDebouncer_) debouncerSpeed_->setValue(*value_);
  if (onChanged_) onChanged_(field_->text().toStdString());
}

void TrackpadSpeedWidget::fitField() {
  // 56 wide, or as wide as "1000" needs inside the margins and the field's own frame. Measured
  // again once the field is polished: only then does its style know the sheet's padding and
  // border, which would otherwise cut the first digit.
  QStyleOptionFrame frame;
  frame.initFrom(field_);
  // 24 is the left and right text margins of 12 each, with 8 more to spare.
  const int inner = field_->fontMetrics().horizontalAdvance(QStringLiteral("1000")) + 24 + 8;
  const int width =
      std::max(56, field_->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(inner, 0), field_).width());
  // Skipped when the width already fits, so repeated style events do not set it again.
  if (field_->minimumWidth() != width || field_->maximumWidth() != width) field_->setFixedWidth(width);
}

bool TrackpadSpeedWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange ||
                            event->type() == QEvent::FontChange))
    fitField();
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const QString text = field_->text();
      // A submit callback gets the raw text, unchecked. Without it, and without onChanged_, the
      // number is applied here and clamped, so 5000 becomes 1000.
      if (onSubmit_) onSubmit_(text.toStdString());
      else if (!onChanged_)
        if (auto v = integerOf(text)) updateValue(*v);
      // Swallows the key, so neither the field nor a surrounding dialog acts on it as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwick::app
