/*
 * Shows the progress of a clipboard file transfer as a small strip with an icon, a message, one
 * button and a progress row. A state name is looked up in a fixed table that decides the wording,
 * what the button does and which parts are visible. update() applies that row and the percentage
 * to the widgets, and the button looks up the same table when clicked. The strip never ends a
 * transfer or removes itself: it calls the dismiss or cancel callback and leaves the rest to its
 * owner.
 */
#include "app/pages/technician/tarnwick_clipboard_status.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/widgets/dialog_icons.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {

// The values are given by position and several neighbours are bools, so swapping two would still
// compile; keep them in the order of the struct's fields. A name not listed gives nullopt, on
// which update() hides the strip.
std::optional<TarnwickClipboardState> tarnwickClipboardState(std::string_view state) {
  if (state == "receiving")
    return TarnwickClipboardState{"Receiving copied files. Wait until ready, then paste on this computer.", false, true, false,
                                  "Cancel transfer", true, true};
  if (state == "ready")
    return TarnwickClipboardState{"Ready to paste — switch to File Explorer or another app and paste.", true, true, true, "Dismiss",
                                  false, true};
  if (state == "sending")
    return TarnwickClipboardState{"Sending copied files to the remote computer…", false, true, false, "Cancel transfer", true, true};
  if (state == "sent")
    return TarnwickClipboardState{"Files sent. The destination app is finishing the paste.", true, true, true, "Dismiss", false, true};
  if (state == "failed")
    return TarnwickClipboardState{"File copy could not finish. Copy the files again and retry.", false, false, false, "Dismiss", false,
                                  true};
  // Has the same flags as failed and cancelled except for the last one, which is off here.
  if (state == "cancelling")
    return TarnwickClipboardState{"Cancelling file transfer…", false, false, false, "Dismiss", false, false};
  if (state == "cancelled")
    return TarnwickClipboardState{"File transfer cancelled.", false, false, false, "Dismiss", false, true};
  return std::nullopt;
}

// The two finished states count as full whatever the percentage says. Otherwise 42 gives 0.42, 150
// is clamped to 1.0, and a negative value means the progress is unknown.
std::optional<double> tarnwickClipboardFraction(std::string_view state, int percent) {
  if (state == "ready" || state == "sent") return 1.0;
  if (percent < 0) return std::nullopt;
  return std::clamp(percent, 0, 100) / 100.0;
}

TarnwickClipboardStatus::TarnwickClipboardStatus(UiTimers& timers, std::function<void()> dismiss, std::function<void()> cancel,
                                                 std::uint32_t surface, std::uint32_t text, QWidget* parent)
    : QWidget(parent), _timers(timers), _dismiss(std::move(dismiss)), _cancel(std::move(cancel)) {
  setObjectName("TarnwickClipboardStatus");
  // A plain QWidget subclass does not paint a style sheet background without this attribute. The
  // object name above is what the selector in the sheet matches.
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(580);
  setStyleSheet(QString("#TarnwickClipboardStatus { background: %1; border-radius: 8px; } #TarnwickClipboardStatus QLabel { color: %2; }")
                    .arg(widget_helpers::cssRgba(surface), widget_helpers::cssRgba(text)));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 70));
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 10, 10);
  column->setSpacing(6);
  auto* first = new QHBoxLayout;
  _icon = new QLabel;
  _icon->setFixedSize(20, 20);
  first->addWidget(_icon);
  _text = new QLabel;
  _text->setObjectName("clipboard-text");
  _text->setWordWrap(true);
  first->addWidget(_text, 1);
  _button = new QToolButton;
  _button->setObjectName("clipboard-close");
  _button->setAutoRaise(true);
  _button->setIcon(dialogIcon(DialogIcon::close, 0xFF757575u, 16));
  // The row is looked up at the moment of the click, so this one connection serves every state: it
  // cancels while files are moving and dismisses otherwise.
  QObject::connect(_button, &QToolButton::clicked, this, [this] {
    auto row = _state ? tarnwickClipboardState(*_state) : std::nullopt;
    if (!row || !row->enabled) return;
    if (row->cancels) {
      if (_cancel) _cancel();
    } else if (_dismiss) {
      _dismiss();
    }
  });
  first->addWidget(_button);
  column->addLayout(first);
  // The bar and its figure share one container so that update() can show or hide them together.
  _progressRow = new QWidget;
  auto* second = new QHBoxLayout(_progressRow);
  second->setContentsMargins(30, 0, 0, 0);
  _bar = new QProgressBar;
  _bar->setObjectName("clipboard-progress");
  _bar->setTextVisible(false);
  _bar->setFixedHeight(6);
  second->addWidget(_bar, 1);
  _figure = new QLabel;
  _figure->setObjectName("clipboard-percent");
  second->addWidget(_figure);
  column->addWidget(_progressRow);
  hide();
}

void TarnwickClipboardStatus::update(const std::string& state, int percent) {
  // Only a change of state restarts the dismissal timer. Repeated reports of "ready" leave the
  // running one alone, so they cannot keep the strip open.
  if (!_state || *_state != state) {
    // The earlier timer is dropped first; otherwise one started by "ready" could close the strip
    // during a new "receiving".
    _dismissal.reset();
    _state = state;
    // "failed" is left out, so that message stays until the user dismisses it or the state
    // changes.
    if (state == "ready" || state == "sent" || state == "cancelled") {
      _dismissal = _timers.singleShot(kClipboardStripDismiss, [this] {
        // The handle is cleared before the callback, so no member is touched after _dismiss has
        // run.
        _dismissal.reset();
        if (_dismiss) _dismiss();
      });
    }
  }
  auto row = tarnwickClipboardState(state);
  if (!row) {
    hide();
    return;
  }
  _icon->setPixmap(dialogIconPixmap(row->done ? DialogIcon::checkCircle : DialogIcon::info, row->done ? 0xFF2E7D32u : 0xFF0071FFu, 20));
  _text->setText(QString::fromUtf8(row->text.data(), static_cast<int>(row->text.size())));
  _button->setToolTip(QString::fromUtf8(row->tooltip.data(), static_cast<int>(row->tooltip.size())));
  _button->setEnabled(row->enabled);
  _progressRow->setVisible(row->progressRow);
  const auto fraction = tarnwickClipboardFraction(state, percent);
  if (fraction) {
    _bar->setRange(0, 1000);
    // The bar counts in thousandths and the figure in whole percent: 0.42 sets 420 and "42%".
    _bar->setValue(static_cast<int>(std::lround(*fraction * 1000)));
    _figure->setText(QString::number(static_cast<int>(std::lround(*fraction * 100))) + "%");
    _figure->show();
  } else {
    // An empty range makes Qt draw a busy bar, and the figure is hidden because there is no number
    // to show.
    _bar->setRange(0, 0);
    _figure->clear();
    _figure->hide();
  }
  // The width is fixed but the text wraps, so the height has to be worked out again for each
  // message.
  adjustSize();
  show();
}

}  // namespace tarnwick::app
