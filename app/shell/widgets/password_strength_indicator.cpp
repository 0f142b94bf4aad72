/*
 * Rates a password and paints the result as three coloured bars with a word beside them. The
 * widget listens to a shared reactive string; each change goes through follow(), which stores
 * colours and label and asks for a repaint, so paintEvent only draws what was stored.
 */
#include "app/shell/widgets/password_strength_indicator.h"

#include <zxcvbn.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/shell/common.h"

namespace tarnwick::app {
namespace {

const QColor kGrey(0xBD, 0xBD, 0xBD);
const QColor kStrengthYellow(0xFF, 0xC1, 0x07);
const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kGreen(0x4C, 0xAF, 0x50);
constexpr int kBarHeight = 8;
constexpr int kGap = 8;

}  // namespace

double passwordStrengthScore(const std::string& password) {
  if (password.empty()) return 0;
  // The estimator answers the entropy in bits; the score is the usual five steps of the
  // guesses it implies (10^3, 10^6, 10^8, 10^10), spread over 0 to 1.
  const double bits = ZxcvbnMatch(password.c_str(), nullptr, nullptr);
  // One bit is log10(2), about 0.301 decimal digits of guesses. 20 bits give 6.02, so step 2 and
  // score 0.5, shown as Medium; 30 bits give 9.03, step 3 and 0.75, shown as Strong.
  const double log10Guesses = bits * std::log10(2.0);
  int step = 4;
  if (log10Guesses < 3) step = 0;
  else if (log10Guesses < 6) step = 1;
  else if (log10Guesses < 8) step = 2;
  else if (log10Guesses < 10) step = 3;
  return step / 4.0;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(ShellContext& ctx, std::shared_ptr<Reactive<std::string>> password,
                                                     QWidget* parent)
    : QWidget(parent), ctx_(ctx), password_(std::move(password)) {
  setObjectName("passwordStrength");
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->addStretch(1);
  label_ = new QLabel;
  label_->setObjectName("strengthLabel");
  line->addWidget(label_);
  // A hidden label adds no height to the layout, so this keeps room for the bars while the
  // password is empty.
  setMinimumHeight(std::max(kBarHeight, label_->sizeHint().height()));
  listener_ = password_->listen([this](const std::string& p) { follow(p); });
  // The value already held is shown at once, without waiting for a change.
  follow(password_->get());
}

// The string is shared and may outlive the widget, while the listener captures this.
PasswordStrengthIndicator::~PasswordStrengthIndicator() { password_->unlisten(listener_); }

QString PasswordStrengthIndicator::label() const { return label_->text(); }

void PasswordStrengthIndicator::follow(const std::string& password) {
  if (password.empty()) {
    bars_ = {kGrey, kGrey, kGrey};
    label_->clear();
  } else {
    const double score = passwordStrengthScore(password);
    if (score < kWeakBelow) {
      bars_ = {kStrengthYellow, kGrey, kGrey};
      label_->setText(QString::fromStdString(translate(ctx_, "Weak")));
    } else if (score < kMediumBelow) {
      bars_ = {kBlue, kBlue, kGrey};
      label_->setText(QString::fromStdString(translate(ctx_, "Medium")));
    } else {
      bars_ = {kGreen, kGreen, kGreen};
      label_->setText(QString::fromStdString(translate(ctx_, "Strong")));
    }
  }
  label_->setVisible(!label_->text().isEmpty());
  update();
}

void PasswordStrengthIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A hidden label gives its room to the bars.
  const int labelWidth = label_->isVisible() ? label_->width() + kGap : 0;
  const int width = std::max(0, this->width() - labelWidth);
  const int y = (height() - kBarHeight) / 2;
  // Three equal bars share the row's width.
  for (int i = 0; i < 3; ++i) {
    // Both edges come from the same formula, so rounding leaves no stray pixels: a width of 100
    // splits at 33 and 66. The later bars start 2 pixels in, giving widths of 33, 31 and 32.
    const int left = width * i / 3, right = width * (i + 1) / 3;
    p.fillRect(QRect(left + (i ? 2 : 0), y, right - left - (i ? 2 : 0), kBarHeight), bars_[i]);
  }
}

}  // namespace tarnwick::app
