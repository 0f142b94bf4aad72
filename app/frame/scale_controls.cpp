/*
 * Provides a slider with its value written on the thumb, and builds two editors on it: one for a
 * session's custom scale in percent, one for an edge thickness in pixels. In the scale editor,
 * slider and buttons feed a controls object that updates its percent and position at once, has the
 * widget redrawn and passes the percent to a debouncer. When the debouncer fires, a coroutine
 * stores the percent in the session and refreshes the canvas. The read and the apply can outlast
 * the editor, so both carry a lifetime token that is tested before the editor is touched.
 */
#include "app/frame/scale_controls.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/images.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/models/custom_scale_base.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

namespace {

// The point on the track where 100 percent sits: the first third covers 5 to 100, the other two
// thirds 100 to 1000, so the small scales get finer control.
constexpr double kThird = 1.0 / 3.0;

QColor primaryOf(ShellContext& ctx) {
  MyTheme& theme = ctx.theme();
  const ThemeData& data = theme.currentThemeMode() == ThemeMode::dark ? theme.darkTheme() : theme.lightTheme();
  // A primary of 0 counts as not set and gives way to the fixed blue.
  return data.primary ? QColor::fromRgba(data.primary) : QColor(0x00, 0x71, 0xFF);
}

QToolButton* nudgeButton(ShellContext& ctx, const char* tooltip, const char* icon, QWidget* parent) {
  auto* button = new QToolButton(parent);
  setAssetIcon(ctx, button, icon, 16);
  button->setToolTip(QString::fromStdString(translate(ctx, tooltip)));
  button->setAutoRaise(true);
  button->setContentsMargins(1, 1, 1, 1);
  button->setMinimumSize(28, 28);
  return button;
}

}  // namespace

// t is the thumb's place on the track, from 0 to 1. Without a formatter the value runs evenly from
// min to max: with 20, 150 and "px", t = 0.5 gives 20 + 0.5 * 130 = "85px".
QString RectValueThumbShape::label(double t) const {
  const double value = formatter ? formatter(t) : min + t * (max - min);
  return QString::number(static_cast<long long>(std::llround(value))) + QString::fromStdString(unit);
}

void RectValueThumbShape::paint(QPainter& painter, QPointF centre, double t, QColor fill) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(centre.x() - width / 2, centre.y() - height / 2, width, height);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill.isValid() ? fill : QColor(0x00, 0x71, 0xFF));
  QFont font = painter.font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // The text area is 48 pixels wide whatever the thumb's width; in the 52 pixel thumbs used below
  // that leaves 2 pixels on either side.
  const QRectF text(centre.x() - 24, box.top(), 48, height);
  painter.drawText(text, Qt::AlignCenter, painter.fontMetrics().elidedText(label(t), Qt::ElideRight, 48));
  painter.restore();
}

ValueSlider::ValueSlider(RectValueThumbShape thumb, QColor primary, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), thumb_(std::move(thumb)), primary_(primary) {
  setMinimumHeight(static_cast<int>(thumb_.height) + 4);
  // Narrower, the thumb as wide as it is leaves a few pixels for the whole range.
  setMinimumWidth(static_cast<int>(thumb_.width) + kMinTravel);
}

// The inverse of the geometry in paintEvent: the thumb's centre travels from half its width to the
// same distance from the right edge. With a width of 252 and a thumb of 52 the travel is 200, so x
// = 126 gives t = 0.5. The lower bound of 1 prevents a division by zero when the widget is no
// wider than its thumb.
void ValueSlider::followPointer(double x) {
  const double half = thumb_.width / 2, travel = std::max(1.0, width() - thumb_.width);
  const double t = std::clamp((x - half) / travel, 0.0, 1.0);
  setValue(minimum() + static_cast<int>(std::lround(t * (maximum() - minimum()))));
}

// Replaces the handling of QSlider, which goes by the style's handle and not by the thumb painted
// here. A left press brings the thumb's centre to the pointer at once and starts a drag.
void ValueSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return QSlider::mousePressEvent(event);
  dragging_ = true;
  setSliderDown(true);
  followPointer(event->position().x());
  event->accept();
}

void ValueSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QSlider::mouseMoveEvent(event);
  followPointer(event->position().x());
  event->accept();
}

void ValueSlider::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button in the middle of a drag does not end it.
  if (!dragging_ || event->button() != Qt::LeftButton) return QSlider::mouseReleaseEvent(event);
  dragging_ = false;
  // The last position is taken while the slider still counts as held, so the value is final when
  // sliderReleased is emitted.
  followPointer(event->position().x());
  setSliderDown(false);
  event->accept();
}

double ValueSlider::fraction() const {
  const int span = maximum() - minimum();
  // An empty range would divide by zero; the thumb then rests at the left end.
  return span > 0 ? double(value() - minimum()) / span : 0.0;
}

void ValueSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double half = thumb_.width / 2;
  // The track is inset by half a thumb on each side, so the thumb stays inside the widget at both
  // ends. The maximum keeps the track from getting a negative length in a widget narrower than the
  // thumb.
  const double left = half, right = std::max(left, width() - half);
  const double t = fraction();
  const double x = left + t * (right - left);
  const double cy = height() / 2.0;
  QColor inactive = primary_;
  inactive.setAlphaF(0.1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(inactive);
  painter.drawRoundedRect(QRectF(left, cy - 2, right - left, 4), 2, 2);
  painter.setBrush(primary_);
  painter.drawRoundedRect(QRectF(left, cy - 2, x - left, 4), 2, 2);
  QColor fill = primary_;
  if (!isEnabled()) fill = QColor(0x9E, 0x9E, 0x9E);
  thumb_.paint(painter, QPointF(x, cy), t, fill);
}

CustomScaleControls::CustomScaleControls(ShellContext& ctx, std::shared_ptr<models::FFI> ffi, std::function<void()> rebuild,
                                         std::function<void(int)> onChanged)
    : ctx_(ctx), ffi_(std::move(ffi)), rebuild_(std::move(rebuild)), onChanged_(std::move(onChanged)) {
  _debouncerScale = std::make_unique<Debouncer<int>>(ctx_.timers(), kApplyDelay, 100, [this](const int& p) { _applyScale(p); });
  // After the first frame: the stored percent, unknown to the debouncer.
  initialRead_ = ctx_.timers().singleShot(std::chrono::milliseconds(0), [this] { readInitial(); });
}

CustomScaleControls::~CustomScaleControls() {
  // Expired before the flush, so that the apply started by the flush finds the token dead and
  // leaves this object and its callbacks alone.
  lifetime_.expire();
  // Closing the editor right after a change still applies it.
  _debouncerScale->flushAndCancel();
}

// Gives the track position of a percent: 5 lies at 0, 100 at one third and 1000 at 1. For 550 it
// is 1/3 + 450 / 900 * 2/3 = 2/3.
double CustomScaleControls::_mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p > 100) return kThird + (p - 100) / 900.0 * (2 * kThird);
  return (p - 5) / 95.0 * kThird;
}

// The inverse of _mapPercentToPos, rounded to whole percents: x = 0.5 gives 100 + (1/6) / (2/3) *
// 900 = 325. Many positions share one percent, which is why the position is kept beside it and not
// worked out from it after a drag.
int CustomScaleControls::_mapPosToPercent(double x) {
  double p;
  if (x <= 0) p = 5;
  else if (x >= 1) p = 1000;
  else if (x <= kThird) p = 5 + x / kThird * 95;
  else p = 100 + (x - kThird) / (2 * kThird) * 900;
  return clampCustomScalePercent(static_cast<int>(std::round(p)));
}

double CustomScaleControls::_snapNormalizedPos(double x) {
  // Makes 100 percent easy to hit. Just above the third, 0.006 of the track is about 8 percent
  // (0.006 / 0.667 * 900), so without the snap a small slip would miss it.
  if (std::abs(x - kThird) <= 0.006) return kThird;
  return std::clamp(x, 0.0, 1.0);
}

void CustomScaleControls::readInitial() {
  CorvexaImpl* core = ffi_ ? ffi_->core() : nullptr;
  if (!core) {
    initialValueRead_ = true;
    return;
  }
  LifetimeToken alive = lifetime_.token();
  // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
  // the coroutine's frame, whereas captures would live in the lambda object, which is gone once
  // readInitial returns.
  auto read = [](CorvexaImpl* core, std::string sessionId, LifetimeToken alive, CustomScaleControls* self,
                 ShellContext* ctx) -> QCoro::Task<void> {
    auto percent = co_await getSessionCustomScalePercent(*core, std::move(sessionId));
    // Must come before any use of self or ctx, since the editor may have closed during the wait.
    if (alive.expired()) co_return;
    // Set on failure too: it says that the read is over, not that it brought a value.
    self->initialValueRead_ = true;
    if (!percent) {
      ctx->log("[CustomScale] Failed to get initial value: " + percent.error().message);
      co_return;
    }
    // Set directly and not through onSliderChanged, so a value just read is neither reported as a
    // change nor written back.
    self->_scaleValue = *percent;
    self->_sliderPos = _mapPercentToPos(*percent);
    if (self->rebuild_) self->rebuild_();
  };
  runDetached(read(core, ffi_->sessionId(), alive, this, &ctx_));
}

void CustomScaleControls::onSliderChanged(double v) {
  const double position = _snapNormalizedPos(v);
  const int percent = _mapPosToPercent(position);
  // Both are compared because the position can move within one percent. The return stops a repeat
  // that changes neither from restarting the debouncer.
  if (percent == _scaleValue && position == _sliderPos) return;
  _scaleValue = percent;
  _sliderPos = position;
  // The redraw also puts the slider on the snapped position. The caller hears of the percent at
  // once, while the write to the session waits for the debouncer.
  if (rebuild_) rebuild_();
  if (onChanged_) onChanged_(percent);
  _debouncerScale->setValue(percent);
}

// Goes from percent to position, the reverse of the slider's way, and does not snap: 101 percent
// lies only 0.0007 above the third, so a snap would pull each step up from 100 back again.
void CustomScaleControls::nudgeScale(int delta) {
  const int percent = clampCustomScalePercent(_scaleValue + delta);
  _scaleValue = percent;
  _sliderPos = _mapPercentToPos(percent);
  if (rebuild_) rebuild_();
  if (onChanged_) onChanged_(percent);
  _debouncerScale->setValue(percent);
}

void CustomScaleControls::_applyScale(int percent) {
  runDetached(applyScale(ffi_, percent, lifetime_.token(), this));
}

// Stores the percent, makes sure the view style is "custom" and then refreshes the canvas, giving
// up at the first step that fails. It reaches the session through weak and the editor through self
// guarded by alive, so it can finish after the editor closed.
QCoro::Task<void> CustomScaleControls::applyScale(LifetimePtr<models::FFI> weak, int percent, LifetimeToken alive,
                                                  CustomScaleControls* self) {
  const int p = clampCustomScalePercent(percent);
  if (!alive.expired()) {
    self->_scaleValue = p;
    if (self->rebuild_) self->rebuild_();
  }
  auto ffi = weak.get();
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  if (!core) co_return;
  const std::string sessionId = ffi->sessionId();
  auto fail = [&weak](const std::string& error) {
    if (auto f = weak.get()) f->log("[CustomScale] Apply failed: " + error);
  };
  // Cleared so that no pointer taken before a wait is used after it.
  ffi = nullptr;
  // The window and its core may go while the core answers: the core is asked for anew after
  // every wait, and the apply ends with the window.
  auto liveCore = [&weak]() -> CorvexaImpl* {
    auto f = weak.get();
    return f ? f->core() : nullptr;
  };
  auto written = co_await core->sessionSetUiOption(sessionId, "custom_scale_percent", std::to_string(p));
  if (!written) co_return fail(written.error().message);
  if (!(core = liveCore())) co_return;
  auto style = co_await core->sessionGetViewStyle(sessionId);
  if (!style) co_return fail(style.error().message);
  // A session with no stored style is treated like one with another style. If it is "custom"
  // already, the write is spared.
  if (!*style || **style != "custom") {
    if (!(core = liveCore())) co_return;
    auto set = co_await core->sessionSetViewStyle(sessionId, "custom");
    if (!set) co_return fail(set.error().message);
  }
  ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  // The core's calls return their errors, whereas this one can throw, so the exception is caught
  // to end in the same log line.
  try {
    co_await ffi->canvasModel().updateViewStyle();
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
  // The editor that went has already reported this percent.
  if (!alive.expired() && self->onChanged_) self->onChanged_(p);
}

CustomScaleMenuControls::CustomScaleMenuControls(ShellContext& ctx, std::shared_ptr<models::FFI> ffi,
                                                 std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName("custom-scale-controls");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 0);
  minus_ = nudgeButton(ctx, "Decrease", "remove", this);
  plus_ = nudgeButton(ctx, "Increase", "add", this);
  // The formatter takes the place of the even run from 5 to 1000, which would not match the split
  // track: halfway along it would show 503% where the scale is 325%.
  RectValueThumbShape thumb{5, 1000, 52, 24, 4, "%", [](double t) { return double(CustomScaleControls::_mapPosToPercent(t)); }};
  slider_ = new ValueSlider(std::move(thumb), primaryOf(ctx), this);
  slider_->setRange(0, CustomScaleControls::kDivisions);
  slider_->setAccessibleName(QString::fromStdString(translate(ctx, "Custom scale slider")));
  row->addWidget(minus_);
  row->addWidget(slider_, 1);
  row->addWidget(plus_);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  // Made after the slider, which the rebuild callback draws on, and before the connections, whose
  // handlers use controls_ without a check.
  controls_ = std::make_unique<CustomScaleControls>(ctx, std::move(ffi), [this] { rebuild(); }, std::move(onChanged));
  connect(minus_, &QToolButton::clicked, this, [this] { controls_->nudgeScale(-1); });
  connect(plus_, &QToolButton::clicked, this, [this] { controls_->nudgeScale(+1); });
  connect(slider_, &QSlider::valueChanged, this,
          [this](int v) { controls_->onSliderChanged(double(v) / CustomScaleControls::kDivisions); });
  rebuild();
}

// Ends the controls, and with them a pending change, while the slider still exists. reset() clears
// controls_ before it runs the destructor, so a rebuild called from there would return at its null
// check.
CustomScaleMenuControls::~CustomScaleMenuControls() { controls_.reset(); }

void CustomScaleMenuControls::rebuild() {
  if (!controls_) return;
  // Without the blocker, setValue would emit valueChanged and come back through onSliderChanged,
  // where the rounded slider step and the snap could alter the percent just set by a button.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(std::lround(controls_->sliderPosition() * CustomScaleControls::kDivisions)));
  slider_->setAccessibleDescription(QString::number(controls_->scaleValue()) + "%");
  slider_->update();
}

EdgeThicknessControl::EdgeThicknessControl(ShellContext& ctx, double value, std::function<void(double)> onChanged,
                                           std::optional<QColor> primary, QWidget* parent)
    : QWidget(parent) {
  setObjectName("edge-thickness-control");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // No formatter is given and the thumb's 20 to 150 equals the slider's range below, so the label
  // shows the slider's own value.
  slider_ = new ValueSlider(RectValueThumbShape{20, 150, 52, 24, 4, "px", {}}, primary.value_or(primaryOf(ctx)), this);
  slider_->setRange(20, 150);
  // Clamped and cut to a whole pixel: 200 becomes 150 and 42.7 becomes 42. As the connection is
  // made further down, this first value is not reported to onChanged.
  slider_->setValue(static_cast<int>(std::clamp(value, 20.0, 150.0)));
  slider_->setAccessibleDescription(QString::number(static_cast<int>(value)));
  slider_->setAccessibleName(QString::number(std::lround(value)) + "px");
  row->addWidget(slider_);
  // Called for each step of a drag with no debouncer in between, so onChanged has to cope with
  // quick repeats.
  connect(slider_, &QSlider::valueChanged, this, [this, onChanged = std::move(onChanged)](int v) {
    slider_->setAccessibleDescription(QString::number(v));
    slider_->setAccessibleName(QString::number(v) + "px");
    if (onChanged) onChanged(double(v));
  });
}

}  // namespace tarnwick::app
