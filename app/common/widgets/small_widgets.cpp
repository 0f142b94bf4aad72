#include "app/common/widgets/small_widgets.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <cmath>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/theme.h"

namespace tarnwick::app {

namespace {
QString rgba(std::uint32_t c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg((c >> 16) & 0xFF)
      .arg((c >> 8) & 0xFF)
      .arg(c & 0xFF)
      .arg(((c >> 24) & 0xFF) / 255.0);
}
}  // namespace

TurningIcon::TurningIcon(ShellContext& ctx, QWidget* child, QWidget* parent)
    : QWidget(parent), ctx_(ctx), child_(child) {
  setObjectName("turning-icon");
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (child_) l->addWidget(child_);
}

void TurningIcon::addTurn() {
  ++target_;
  if (!frames_) frames_ = ctx_.timers().periodic(std::chrono::milliseconds(16), [this] { frame(); });
}

void TurningIcon::frame() {
  // One turn per 200 ms, linear, until the target is reached.
  angle_ = std::min<double>(target_, angle_ + 16.0 / kTurnMs);
  update();
  if (angle_ < target_) return;
  frames_.reset();
  if (onTurnEnded) onTurnEnded();
}

void TurningIcon::paintEvent(QPaintEvent*) {
  if (!child_ || !frames_) {
    if (child_) child_->setVisible(true);
    return;
  }
  // While turning, the child is drawn rotated in its place.
  const QPixmap picture = child_->grab();
  child_->setVisible(false);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate((angle_ - std::floor(angle_)) * 360.0);
  p.drawPixmap(QPointF(-picture.width() / 2.0, -picture.height() / 2.0), picture);
}

namespace {
TurningIcon* holdIcon(ShellContext& ctx, QWidget* self, QWidget* child) {
  auto* l = new QHBoxLayout(self);
  l->setContentsMargins(4, 4, 4, 4);
  auto* icon = new TurningIcon(ctx, child);
  l->addWidget(icon);
  return icon;
}
}  // namespace

RefreshWidget::RefreshWidget(ShellContext& ctx, std::function<void()> onPressed, QWidget* child,
                             std::shared_ptr<Reactive<bool>> spinning, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), spinning_(std::move(spinning)) {
  setObjectName("refresh-button");
  setCursor(Qt::PointingHandCursor);
  setContentsMargins(1, 0, 1, 0);
  icon_ = holdIcon(ctx, this, child);
  // A turn that ends while the flag is still up starts the next one.
  icon_->onTurnEnded = [this] {
    if (spinning_ && spinning_->get()) icon_->addTurn();
  };
  if (spinning_) {
    listener_ = spinning_->listen([this](const bool& on) {
      if (on) icon_->addTurn();
    });
  }
}

RefreshWidget::~RefreshWidget() {
  if (spinning_) spinning_->unlisten(listener_);
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  icon_->addTurn();
  if (onPressed_) onPressed_();
}

AnimatedRotationWidget::AnimatedRotationWidget(ShellContext& ctx, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget* child, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)) {
  setObjectName("rotation-button");
  icon_ = holdIcon(ctx, this, child);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  icon_->addTurn();
  if (onPressed_) onPressed_();
}

void AnimatedRotationWidget::enterEvent(QEnterEvent*) {
  if (onHover_) onHover_(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent*) {
  if (onHover_) onHover_(false);
}

QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("radio-" + value));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(dense ? 4 : 8, dense ? 0 : 2, dense ? 4 : 8, dense ? 0 : 2);
  l->addWidget(new QLabel(title), 1);
  auto* radio = new QRadioButton;
  radio->setChecked(value == groupValue);
  QObject::connect(radio, &QRadioButton::clicked, [onChanged, value] {
    if (onChanged) onChanged(value);
  });
  l->addWidget(radio);
  return row;
}

InfoTooltipIcon::InfoTooltipIcon(ShellContext& ctx, const std::string& tipKey, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      tip_(QString::fromStdString(translate(ctx, tipKey))),
      color_(ctx.theme().current().hintColor) {
  setObjectName("info-tooltip");
  setFixedSize(16 + 12, 16);
  setAttribute(Qt::WA_Hover);
}

void InfoTooltipIcon::showTip() {
  shown_ = true;
  QToolTip::showText(mapToGlobal(QPoint(width() / 2, 0)), tip_, this, {}, kShowMs);
  hide_ = ctx_.timers().singleShot(std::chrono::milliseconds(kShowMs), [this] { shown_ = false; });
}

void InfoTooltipIcon::mouseReleaseEvent(QMouseEvent*) { showTip(); }

void InfoTooltipIcon::enterEvent(QEnterEvent*) {
  hover_ = ctx_.timers().singleShot(std::chrono::milliseconds(kHoverDelayMs), [this] { showTip(); });
}

void InfoTooltipIcon::leaveEvent(QEvent*) { hover_.reset(); }

void InfoTooltipIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(color_), 1.5));
  const QRectF circle(6 + 1, 1, 14, 14);
  p.drawEllipse(circle);
  p.drawText(circle, Qt::AlignCenter, "?");
}

ErrorBanner::ErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                         std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), error_(std::move(error)), loading_(std::move(loading)) {
  setObjectName("error-banner");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#error-banner { background: %1; }").arg(rgba(ctx.theme().color().errorBannerFill)));
  auto* l = new QHBoxLayout(this);
  auto* icon = new QLabel(QString::fromUtf8("\u24D8"));
  icon->setStyleSheet("color: #F95151;");
  l->addWidget(icon);
  text_ = new QLabel;
  text_->setObjectName("error-banner-text");
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->addWidget(text_, 1);
  auto* close = new QToolButton;
  close->setObjectName("error-banner-close");
  close->setText(QString::fromUtf8("\u2715"));
  QObject::connect(close, &QToolButton::clicked, [onClose] {
    if (onClose) onClose();
  });
  l->addWidget(close);
  errorListener_ = error_->listen([this](const std::string&) { refresh(); });
  loadingListener_ = loading_->listen([this](const bool&) { refresh(); });
  refresh();
}

ErrorBanner::~ErrorBanner() {
  error_->unlisten(errorListener_);
  loading_->unlisten(loadingListener_);
}

void ErrorBanner::refresh() {
  const bool hidden = loading_->get() || error_->get().empty();
  setVisible(!hidden);
  if (hidden) return;
  const auto text = QString::fromStdString(translate(ctx_, error_->get()));
  text_->setText(text);
  text_->setToolTip(text);
}

QWidget* buildErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                          std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading) {
  return new ErrorBanner(ctx, std::move(onClose), std::move(error), std::move(loading));
}

QWidget* netWorkErrorWidget(ShellContext& ctx, const AccountErrorState& state) {
  auto* panel = new QWidget;
  panel->setObjectName("network-error");
  auto* l = new QVBoxLayout(panel);
  l->setAlignment(Qt::AlignCenter);
  if (!state.failureFromServerReply) {
    auto* tip = new QLabel(QString::fromStdString(translate(ctx, "network_error_tip")));
    tip->setAlignment(Qt::AlignCenter);
    l->addWidget(tip);
  }
  auto* retry = new QPushButton(QString::fromStdString(translate(ctx, "Retry")));
  retry->setObjectName("button-Retry");
  QObject::connect(retry, &QPushButton::clicked, [refresh = state.refreshCurrentUser] {
    if (refresh) refresh();
  });
  l->addWidget(retry, 0, Qt::AlignHCenter);
  auto* error = new QLabel(QString::fromStdString(state.errorText));
  error->setObjectName("network-error-text");
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error->setStyleSheet("color: red; font-size: 11px;");
  error->setAlignment(Qt::AlignCenter);
  l->addWidget(error);
  return panel;
}

namespace {
class PoweredLabel : public QLabel {
 public:
  PoweredLabel(const QString& text, std::string homepage) : QLabel(text), homepage_(std::move(homepage)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!homepage_.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(homepage_)));
  }

 private:
  std::string homepage_;
};
}  // namespace

QWidget* loadPowered(ShellContext& ctx, const std::string& homepage) {
  if (ctx.core().mainGetBuildinOption("hide-powered-by-me") == "Y") return nullptr;
  auto* label = new PoweredLabel(QString::fromStdString(translate(ctx, "powered_by_me")), homepage);
  label->setObjectName("powered-by");
  label->setCursor(Qt::PointingHandCursor);
  label->setContentsMargins(0, 6, 0, 0);
  const auto c = ctx.theme().current().bodySmall.color;
  label->setStyleSheet(QStringLiteral("font-size: 9pt; text-decoration: underline; color: rgba(%1,%2,%3,0.5);")
                           .arg((c >> 16) & 0xFF)
                           .arg((c >> 8) & 0xFF)
                           .arg(c & 0xFF));
  return label;
}

QWidget* buildPresetPasswordWarningBox(ShellContext& ctx) {
  if (ctx.core().mainGetBuildinOption("remove-preset-password-warning") != "N") return nullptr;
  auto* box = new QWidget;
  box->setObjectName("preset-password-warning");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet("#preset-password-warning { background: #FFEB3B; } QLabel { color: #F44336; }");
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(8, 8, 8, 8);
  l->setSpacing(8);
  auto* title = new QLabel(QString::fromStdString(translate(ctx, "Security Alert")));
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  l->addWidget(title);
  auto* text = new QLabel(QString::fromStdString(translate(ctx, "preset_password_warning")));
  text->setWordWrap(true);
  l->addWidget(text);
  return box;
}

namespace {
class PresetPasswordWarning : public QWidget {
 public:
  explicit PresetPasswordWarning(ShellContext& ctx) : runner_(run(ctx, QPointer<PresetPasswordWarning>(this))) {}

 private:
  static QCoro::Task<void> run(ShellContext& ctx, QPointer<PresetPasswordWarning> self) {
    auto* l = new QVBoxLayout(self);
    l->setContentsMargins(0, 0, 0, 0);
    auto* waiting = new QProgressBar;
    waiting->setObjectName("preset-password-waiting");
    waiting->setRange(0, 0);
    l->addWidget(waiting);
    const auto answer = co_await ctx.core().isPresetPassword();
    if (!self) co_return;
    delete waiting;
    if (!answer) {
      l->addWidget(new QLabel(QString::fromStdString("Error: " + answer.error())));
    } else if (*answer) {
      if (auto* box = buildPresetPasswordWarningBox(ctx)) l->addWidget(box);
    }
  }
  QCoro::Task<void> runner_;
};
}  // namespace

QWidget* buildPresetPasswordWarning(ShellContext& ctx) { return new PresetPasswordWarning(ctx); }

}  // namespace tarnwick::app
