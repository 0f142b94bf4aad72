/*
 * Runs the support dialog as a small state machine around one shared TendlineState. Connect or the
 * Return key starts connectRequest, which sends the digits and keeps the id it gets back; armPoll
 * and pollOnce then take turns until the service reports ready, and the link is handed to the open
 * callback. Errors and the time limit meet in tendlineFail, which returns the dialog to its
 * editable state. Each wait for the service can outlast the dialog, so the coroutines look at the
 * lifetimes again before they act on a reply. A pending request id is given back to the service on
 * failure or on closing.
 */
#include "app/pages/technician/tarnwick_tendline.h"

#include "app/shell/own_texts.h"
#include "app/shell/themed_icon.h"

#include <QAccessible>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
namespace {

// Gives a field the keyboard focus when it is first shown: a focus asked for while the
// dialog is still being built is lost to the dialog's own once it appears.
class FocusWhenShown final : public QObject {
 public:
  // The field is also the parent, so the filter is deleted with it and its creator need not keep
  // the pointer.
  explicit FocusWhenShown(QWidget* field) : QObject(field) { field->installEventFilter(this); }

 protected:
  // The filter takes itself off at the first show, so a later show does not pull the focus back.
  // It returns false to let the field handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      static_cast<QWidget*>(watched)->setFocus(Qt::OtherFocusReason);
      watched->removeEventFilter(this);
    }
    return false;
  }
};

using Manager = OverlayDialogManager;

// Looks at the length and the characters, not at where the hyphens stand. Capital letters make an
// id invalid.
bool lowerUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

// Everything the dialog keeps while it is open; the controls are made once.
struct TendlineState {
  ShellContext* ctx = nullptr;
  std::shared_ptr<TarnwickApi> api;
  // Its answer decides the outcome: false, or no function at all, is treated as a failed launch.
  std::function<bool(const std::string&)> open;
  // busy blocks a second request and locks the field; tendlineFail clears it, while a successful
  // launch leaves it set until the dialog is gone. opened tells the closing handler that the
  // request was used and must not be cancelled.
  bool busy = false, opened = false, copied = false;
  Lifetime shown;  // ends when the dialog closes
  bool closed() const { return shown.expired(); }
  std::optional<std::string> error;
  std::string status;
  // Holds a value only while a request is pending. Whoever cancels takes the id out with
  // std::exchange first, so no request is cancelled twice.
  std::optional<std::string> requestId;
  Lifetime request;  // renewed per request: a poll or a limit of an earlier request does nothing
  std::unique_ptr<UiTimer> poll, limit;
  // Empty until the dialog manager builds the view, so callers test it before use.
  Manager::Close<bool> close;
  // These pointers turn null when the widgets are destroyed. A coroutine waiting for a reply can
  // keep the state alive longer than the widgets, hence the null checks in the methods below.
  QPointer<QLineEdit> number;
  QPointer<QLabel> statusLine, errorLine;
  QPointer<QPushButton> connect;
  QPointer<QToolButton> copy;

  // Reduces "1234-5678" to "12345678". connectRequest calls this only after valid(), whose pattern
  // admits just 0 to 9, so narrowing each character to char loses nothing.
  std::string digits() const {
    std::string out;
    for (QChar c : number ? number->text() : QString())
      if (c.isDigit()) out += static_cast<char>(c.unicode());
    return out;
  }
  bool valid() const { return number && tendlineNumberValid(number->text().toStdString()); }
  // Copies the state into the controls; code that changes busy, status or error calls it
  // afterwards. It does not clear the error, so an old message stays visible while the user
  // corrects the number.
  void redraw() {
    if (number) number->setEnabled(!busy);
    if (connect) connect->setEnabled(!busy && valid());
    if (statusLine) {
      statusLine->setText(QString::fromStdString(status));
      statusLine->setVisible(!status.empty());
      // Sent after text and visibility are set, so a screen reader that asks back finds the new
      // status.
      QAccessibleEvent changed(statusLine, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&changed);
    }
    if (errorLine) {
      errorLine->setText(QString::fromStdString(error.value_or("")));
      errorLine->setVisible(error.has_value());
    }
  }
};

// The arguments are taken by value because callers do not await the task, and the coroutine must
// own what it uses once they have moved on. The reply is ignored, as nothing depends on it.
QCoro::Task<void> cancelAtService(std::shared_ptr<TarnwickApi> api, std::string requestId) {
  base::Json empty = base::Json::object();
  (void)co_await api->request("/api/tendline/requests/" + tarnwickPathSegment(requestId) + "/cancel", std::move(empty));
}

// The common way out of a failed, refused or timed-out request. After the dialog has closed it
// does nothing, since the closing handler has done the tidying.
void tendlineFail(const std::shared_ptr<TendlineState>& s, std::string message) {
  if (s->closed()) return;
  s->poll.reset();
  s->limit.reset();
  // Renewing expires the tokens held by a poll still waiting for its reply; otherwise that late
  // reply could replace the error with a waiting status and arm a new poll.
  s->request.renew();
  if (auto id = std::exchange(s->requestId, std::nullopt)) cancelAtService(s->api, *id);
  s->busy = false;
  s->status.clear();
  s->error = std::move(message);
  s->redraw();
  // The number was disabled while the request ran; the user corrects it next, so the keys go there.
  if (s->number) s->number->setFocus(Qt::OtherFocusReason);
}

// Declared ahead because pollOnce and armPoll call each other.
void armPoll(const std::shared_ptr<TendlineState>& s);

// One round of asking. It ends by failing the request, closing the dialog or arming the next
// round.
QCoro::Task<void> pollOnce(std::shared_ptr<TendlineState> s, LifetimeToken request) {
  if (s->closed() || !s->requestId || request.expired()) co_return;
  // Copied because tendlineFail may clear the member while the reply is awaited.
  const std::string id = *s->requestId;
  auto api = s->api;
  auto reply = co_await api->request("/api/tendline/requests/" + tarnwickPathSegment(id));
  // The dialog may have closed or the limit may have run out during the wait; the reply then
  // belongs to a request that is already dealt with.
  if (s->closed() || request.expired()) co_return;
  // A failed poll ends the whole request; it is not retried.
  if (!reply) {
    tendlineFail(s, reply.error().message);
    co_return;
  }
  if (!reply->is_object()) {
    tendlineFail(s, std::string(tendline_text::kRequestEnded));
    co_return;
  }
  if (jsonTrue(*reply, "ready")) {
    auto link = co_await api->connectTendline(id);
    // Fetching the link is a second wait, with the limit timer still running, so the same test is
    // needed again.
    if (s->closed() || request.expired()) co_return;
    if (!link) {
      tendlineFail(s, link.error().message);
      co_return;
    }
    if (!s->open || !s->open(*link)) {
      tendlineFail(s, std::string(tarnwick_text::kRemoteViewerNotOpened));
      co_return;
    }
    // Must be set before closing: the closing handler reads it and would otherwise cancel the
    // session that was just opened.
    s->opened = true;
    if (s->close) s->close(true);
    co_return;
  }
  // Every state other than "approved" shows the waiting text, and polling goes on until the limit.
  s->status = std::string(jsonText(*reply, "state") == "approved" ? tendline_text::kApproved : tendline_text::kWaiting);
  s->redraw();
  // The next poll is armed only after this reply is handled, so polls never overlap; the real
  // interval is two seconds plus the time of the reply.
  armPoll(s);
}

void armPoll(const std::shared_ptr<TendlineState>& s) {
  // The state owns the timer, so a shared pointer in the callback would form a cycle and keep the
  // state alive.
  std::weak_ptr<TendlineState> weak = s;
  LifetimeToken g = s->request.token();
  s->poll = s->ctx->timers().singleShot(kTendlinePoll, [weak, g] {
    if (auto state = weak.lock()) pollOnce(state, g);
  });
}

QCoro::Task<void> connectRequest(std::shared_ptr<TendlineState> s) {
  // The Return key arrives here even while the Connect button is disabled, so both conditions are
  // tested again.
  if (s->busy || !s->valid()) co_return;
  // Set before the first wait, so a second press during it returns at once.
  s->busy = true;
  s->error.reset();
  s->status = std::string(tendline_text::kAsking);
  s->redraw();
  base::Json body = base::Json::object();
  body["code"] = s->digits();
  auto api = s->api;
  auto reply = co_await api->request("/api/tendline/request", std::move(body));
  if (!reply) {
    tendlineFail(s, reply.error().message);
    co_return;
  }
  // An object without requestId yields null here and fails the test below like a malformed id.
  const base::Json id = reply->value("requestId", base::Json());
  if (!id.is_string() || !lowerUuid(id.get<std::string>())) {
    tendlineFail(s, std::string(tarnwick_text::kSupportRequestNotStarted));
    co_return;
  }
  // The dialog closed while the service was creating the request. The closing handler found no id
  // to cancel then, so it has to be done here.
  if (s->closed()) {
    cancelAtService(api, id.get<std::string>());
    co_return;
  }
  s->requestId = id.get<std::string>();
  // Renewed before the token is taken, so the poll and the limit below carry a token of this
  // request and those of an earlier one stay without effect.
  s->request.renew();
  LifetimeToken g = s->request.token();
  s->status = std::string(tendline_text::kWaiting);
  s->redraw();
  armPoll(s);
  std::weak_ptr<TendlineState> weak = s;
  // Counts from the moment the id arrived and ends the request even if the polls still answer
  // normally.
  s->limit = s->ctx->timers().singleShot(kTendlineRequestLimit, [weak, g] {
    auto state = weak.lock();
    if (state && g.alive()) tendlineFail(state, std::string(tendline_text::kRequestEnded));
  });
}

// Two overlapping sheets: the "copy" mark, in the palette's text ink when painted.
QIcon tendlineCopyIcon() {
  return paintedIcon(
      [](QPainter& p, const QColor& ink) {
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        // The second sheet lies 4 units left of and 3 below the first. With no brush, both
        // outlines stay visible where they cross.
        p.drawRoundedRect(QRectF(6.5, 2.5, 9, 11), 1.5, 1.5);
        p.drawRoundedRect(QRectF(2.5, 5.5, 9, 11), 1.5, 1.5);
      },
      QSizeF(18, 18));
}

QLabel* boldLine(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// Creates the controls, leaves guarded pointers to them in the state and wires the handlers. The
// handlers hold the state weakly, so a widget never prolongs its life.
QWidget* buildTendlineView(const std::shared_ptr<TendlineState>& s) {
  ShellContext& ctx = *s->ctx;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* intro = new QLabel(
      "Help a customer for this session only. They choose whether to allow you to view and control their screen, and can stop "
      "at any time.");
  intro->setWordWrap(true);
  column->addWidget(intro);
  column->addWidget(boldLine("1. Ask your customer to download and run Tendline"));
  auto* linkRow = new QHBoxLayout;
  const QString address = QString::fromStdString(s->api->settings().tendlineDownloadUrl);
  auto* link = new QLabel(address);
  link->setObjectName("tendline-download");
  link->setTextInteractionFlags(Qt::TextSelectableByMouse);
  linkRow->addWidget(link, 1);
  auto* copy = new QToolButton;
  copy->setObjectName("tendline-copy");
  copy->setAutoRaise(true);
  auto showCopy = [copy](bool copied) {
    copy->setIcon(copied ? dialogIcon(DialogIcon::check, 0xFF2E7D32u, 18) : tendlineCopyIcon());
    copy->setToolTip(copied ? "Copied" : "Copy link");
  };
  showCopy(s->copied);
  std::weak_ptr<TendlineState> weak = s;
  QObject::connect(copy, &QToolButton::clicked, copy, [weak, address, showCopy] {
    auto state = weak.lock();
    if (!state) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(address);
    state->copied = true;
    showCopy(true);
  });
  s->copy = copy;
  linkRow->addWidget(copy);
  column->addLayout(linkRow);
  auto* small = new QLabel("Windows · No installation or administrator password needed.");
  small->setStyleSheet("font-size: 12px;");
  column->addWidget(small);
  column->addWidget(boldLine("2. Enter their eight-digit Tendline number"));
  auto* label = new QLabel("Tendline number");
  column->addWidget(label);
  auto* number = new QLineEdit;
  number->setObjectName("tendline-number");
  number->setPlaceholderText("1234-5678");
  // Nine characters are eight digits and one hyphen.
  number->setMaxLength(9);
  number->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // The pattern must let unfinished input such as "12" through, so it counts as acceptable and
  // Return fires for it too. The full form is judged by valid().
  number->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9-]{0,9}"), number));
  label->setBuddy(number);
  QObject::connect(number, &QLineEdit::textChanged, number, [weak] {
    if (auto state = weak.lock()) state->redraw();
  });
  QObject::connect(number, &QLineEdit::returnPressed, number, [weak] {
    if (auto state = weak.lock()) connectRequest(state);
  });
  s->number = number;
  column->addWidget(number);
  column->addWidget(boldLine("3. Connect and ask the customer to click Allow"));
  auto* status = new QLabel;
  status->setObjectName("tendline-status");
  status->setWordWrap(true);
  s->statusLine = status;
  column->addWidget(status);
  auto* error = errorLine(ctx, QString(), "tendline-error");
  error->setWordWrap(true);
  s->errorLine = error;
  column->addWidget(error);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  scroll->setMinimumWidth(520 - 48);
  scroll->setMinimumHeight(360);

  auto* title = new QWidget;
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->addWidget(plainTitle(ctx, "Tendline"), 1);
  auto* closeIcon = new QToolButton;
  closeIcon->setObjectName("tendline-close");
  closeIcon->setAutoRaise(true);
  closeIcon->setIcon(dialogIcon(DialogIcon::close));
  closeIcon->setToolTip("Cancel");
  QObject::connect(closeIcon, &QToolButton::clicked, closeIcon, [weak] {
    if (auto state = weak.lock(); state && state->close) state->close(false);
  });
  titleRow->addWidget(closeIcon);

  CustomAlertDialogParams p;
  p.title = title;
  p.content = scroll;
  p.contentMaxWidth = 520;
  auto* cancel = plainOutlinedButton(ctx, "Cancel", [weak] {
    if (auto state = weak.lock(); state && state->close) state->close(false);
  });
  cancel->setObjectName("tendline-cancel");
  auto* connect = plainFilledButton(ctx, "Connect", [weak] {
    if (auto state = weak.lock()) connectRequest(state);
  });
  connect->setObjectName("tendline-connect");
  s->connect = connect;
  p.actions = {cancel, connect};
  p.onCancel = [weak] {
    if (auto state = weak.lock(); state && state->close) state->close(false);
  };
  // Comes after the pointers are stored: this first pass hides the empty status and error lines
  // and disables Connect while there is no number.
  s->redraw();
  new FocusWhenShown(number);
  return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
}

}  // namespace

// Accepts "12345678" and "1234-5678" but not "12-345678".
bool tendlineNumberValid(std::string_view number) {
  static const QRegularExpression form("^[0-9]{4}-?[0-9]{4}$");
  return form.match(QString::fromUtf8(number.data(), static_cast<int>(number.size()))).hasMatch();
}

// Looser than tendlineNumberValid: an empty text or "12-" passes, because it judges input still
// being typed.
bool tendlineNumberAccepted(std::string_view text) {
  if (text.size() > 9) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Future<bool> showTarnwickTendline(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<bool(const std::string&)> open) {
  auto s = std::make_shared<TendlineState>();
  s->ctx = &ctx;
  s->api = std::move(api);
  s->open = std::move(open);
  Future<bool> shown = ctx.globalFFI().dialogManager().show<bool>(
      [s](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // Stored before the view is built, whose buttons close the dialog through it.
        s->close = close;
        return buildTendlineView(s);
      },
      false, true);
  // Closing in any way but after a launch gives the pending request back to the service.
  shown.then([s] {
    // Expired first, so a coroutine that resumes later sees the dialog as closed and leaves the
    // state alone.
    s->shown.expire();
    s->poll.reset();
    s->limit.reset();
    if (!s->opened) {
      if (auto id = std::exchange(s->requestId, std::nullopt)) cancelAtService(s->api, *id);
    }
  });
  return shown;
}

}  // namespace tarnwick::app
