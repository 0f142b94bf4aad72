/*
 * Shows a computer's public address in a small dialog, fetched by one asynchronous call. The
 * widget first draws a waiting row; load() then awaits the caller's loader, stores the answer and
 * calls rebuild(), which clears the body and draws the one view that fits the flags and the
 * address. copy() works from the stored address and reports through a notice. showTarnwickWanIp()
 * wraps the widget in a dialog and supplies a toast when the caller gave no notice.
 */
#include "app/pages/admin/tarnwick_wan_ip.h"

#include <cmath>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/layout_clear.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;
using widget_helpers::systemClipboard;

using Manager = OverlayDialogManager;

// The locale's long date without its weekday and with short month names: "Dec 16, 2026".
QString mediumDate(const QLocale& locale, const QDate& date) {
  // Qt's long pattern is edited as text: "dddd, MMMM d, yyyy" loses "dddd, " and ends as "MMM d,
  // yyyy". The order of day, month and year stays the locale's own.
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  pattern.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
  pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(date, pattern.trimmed());
}

// Two overlapping sheets.
QIcon copyIcon(QColor ink) {
  // 36 device pixels at ratio 2 give an 18 by 18 drawing area, so the coordinates below are
  // logical ones: the sheets reach 15.5 across and 16.5 down. The ratio must be set before the
  // painter starts.
  QPixmap pixmap(36, 36);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 1.5));
  p.drawRoundedRect(QRectF(6.5, 2.5, 9, 11), 1.5, 1.5);
  p.drawRoundedRect(QRectF(2.5, 5.5, 9, 11), 1.5, 1.5);
  return QIcon(pixmap);
}

}  // namespace

std::string tarnwickWanObservedText(const base::Json& observedAt) {
  if (!observedAt.is_number()) return {};
  const double ms = observedAt.get<double>();
  // The range is checked before the cast, because converting a NaN or a double too large for
  // qint64 is undefined. Truncation goes toward zero: 1999.9 becomes 1999.
  if (!std::isfinite(ms) || std::abs(ms) > 8.64e15) return {};
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::trunc(ms)), Qt::UTC).toLocalTime();
  const QLocale locale;
  // Hours and minutes in the locale's form.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  time.remove(QRegularExpression(QStringLiteral("[:.]ss")));
  return ("Last reported: " + mediumDate(locale, local.date()) + " " + locale.toString(local.time(), time.trimmed())).toStdString();
}

TarnwickWanIp::TarnwickWanIp(std::string title, TarnwickJsonCall loader, Options options, const ThemeData& theme,
                             QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _theme(theme) {
  setObjectName("tarnwick-wan-ip");
  // copy() calls writeClipboard without testing it, so it must be filled here; notice may stay
  // empty.
  if (!_options.writeClipboard) _options.writeClipboard = systemClipboard;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* heading = wrapped(QString::fromStdString(title), "wan-ip-title");
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);
  _body = new QWidget;
  new QVBoxLayout(_body);
  _body->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_body);
  setFixedWidth(400);
  // Room for the largest answer, so that the dialog need not grow when it arrives.
  setMinimumHeight(128);
  // The waiting row is drawn before load() starts, since a QCoro task runs at once up to its first
  // suspension; without a loader it even draws the failure inside this constructor. _body and its
  // layout must exist by now.
  rebuild();
  load(std::move(loader));
}

QCoro::Task<void> TarnwickWanIp::load(TarnwickJsonCall loader) {
  // The token is taken before the wait: the widget can be destroyed while the loader runs, and
  // after that no member may be touched.
  LifetimeToken alive = _lifetime.token();
  if (!loader) {
    _answered = _failed = true;
    rebuild();
    co_return;
  }
  auto reply = co_await loader();
  if (alive.expired()) co_return;
  _answered = true;
  if (!reply || !reply->is_object()) {
    _failed = true;
  } else {
    // _result is set only for an object, and _address only from it, so a non-empty address means
    // that rebuild() may dereference _result. An "ip" that is missing or not a string leaves the
    // address empty, which leads to the "No WAN IP" text.
    _result = std::move(*reply);
    const base::Json ip = _result->value("ip", base::Json());
    _address = ip.is_string() ? ip.get<std::string>() : std::string();
  }
  rebuild();
}

void TarnwickWanIp::copy() {
  if (_address.empty()) return;
  const bool done = _options.writeClipboard(QString::fromStdString(_address));
  if (!isVisible() || !_options.notice) return;
  const std::string message(done ? wan_ip_text::kCopied : wan_ip_text::kCopyFailed);
  const auto shown = done ? std::chrono::seconds(2) : std::chrono::seconds(4);
  _options.notice(message, shown);
}

void TarnwickWanIp::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(_body->layout());
  clearLayout(layout);
  // Failure is tested first because load() sets _answered in that case too; the later tests would
  // show the "No WAN IP" text instead.
  if (_failed) {
    layout->addWidget(wrapped(q(wan_ip_text::kFailed), "wan-ip-failed"));
    return;
  }
  if (!_answered) {
    auto* row = new QHBoxLayout;
    auto* spinner = new QProgressBar;
    spinner->setObjectName("wan-ip-spinner");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 6);
    row->addWidget(spinner);
    row->addWidget(wrapped(q(wan_ip_text::kChecking), "wan-ip-checking"), 1);
    layout->addLayout(row);
    return;
  }
  if (_address.empty()) {
    layout->addWidget(wrapped(q(wan_ip_text::kNone), "wan-ip-none"));
    return;
  }
  auto* row = new QHBoxLayout;
  auto* address = new QLabel(QString::fromStdString(_address));
  address->setObjectName("wan-ip-address");
  address->setTextFormat(Qt::PlainText);
  // A failed copy tells the user to select the address, so the label has to allow it.
  address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont big = address->font();
  big.setPixelSize(24);
  big.setBold(true);
  address->setFont(big);
  row->addWidget(address);
  auto* copyButton = adminIconButton(QStringLiteral("Copy WAN IP"), "wan-ip-copy");
  copyButton->setIcon(copyIcon(QColor::fromRgba(_theme.bodyMedium.color)));
  QObject::connect(copyButton, &QToolButton::clicked, this, [this] { copy(); });
  row->addWidget(copyButton);
  row->addStretch(1);
  layout->addLayout(row);
  if (!jsonTrue(*_result, "online")) layout->addWidget(wrapped(q(wan_ip_text::kOffline), "wan-ip-offline"));
  const std::string observed = tarnwickWanObservedText(_result->value("observedAt", base::Json()));
  if (!observed.empty()) layout->addWidget(wrapped(QString::fromStdString(observed), "wan-ip-observed"));
}

Future<bool> showTarnwickWanIp(ShellContext& ctx, std::string title, TarnwickJsonCall loader, TarnwickWanIp::Options options) {
  // The default notice keeps a reference to ctx, so ctx must outlive the dialog.
  if (!options.notice)
    options.notice = [&ctx](const std::string& message, std::chrono::milliseconds shown) { showToast(ctx, message, {}, shown); };
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, title, loader, options](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new TarnwickWanIp(title, loader, options, ctx.theme().current());
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "WAN IP");
        p.content = content;
        p.contentMaxWidth = 400;
        auto* ok = plainFilledButton(ctx, "OK", [close] { close(true); });
        ok->setObjectName("wan-ip-ok");
        p.actions = {ok};
        // OK, submit and cancel all complete with true: the result tells that the dialog closed,
        // not how.
        p.onSubmit = [close] { close(true); };
        p.onCancel = [close] { close(true); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

}  // namespace tarnwick::app
