/*
 * Runs the dialog that registers this computer as a host by phone approval. Buttons, the first
 * start and the poll timer all go through request(), which waits for any outstanding cancellation,
 * runs the agent, merges its reply into the saved state and phase, and calls redraw() to rebuild
 * the body for that phase. One request runs at a time in a dialog; others are dropped while it is
 * busy. Closing queues a cancel on a process-wide chain, which outlives the dialog and which the
 * next dialog's requests wait for. The two text fields survive each rebuild, so typed text and
 * focus are kept.
 */
#include "app/pages/technician/tarnwick_phone_setup.h"

#include <cmath>

#include <QClipboard>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/shell/images.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/themed_icon.h"
#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/scroll_into_view.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "platform/process/child_process.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using widget_helpers::systemClipboard;

using Manager = OverlayDialogManager;

// The cancellation of the most recently closed dialog; every request of any phone-setup
// dialog of the process waits for it first, so that it reaches the agent before them.
struct CancelChain {
  // Empty when no cancellation is outstanding; a request then goes straight to the agent.
  std::optional<Future<Unit>> current;
  // Raised by each close(), so that a cancellation can tell whether a newer one has taken its
  // place in the chain.
  std::uint64_t id = 0;
};
CancelChain& cancelChain() {
  static CancelChain chain;
  return chain;
}

// Blocks until the agent ends or the time limit passes, so runPhoneSetup() calls it on a pool
// thread. Both strings are taken by value, which leaves that thread with its own copies.
std::optional<base::Json> runPhoneAgentNow(std::string agentPath, std::string input) {
  platform::process::ProcessOptions options;
  options.timeout = kPhoneSetupRunLimit;
  options.standardInput = std::move(input);
  // Room for 16,384 characters of UTF-8 and one more byte, so that a longer output shows.
  options.maxOutputBytes = kPhoneSetupMaxOutput * 4 + 1;
  auto result = platform::process::runProcess(agentPath, {"phone-setup"}, options);
  // Output beyond 65,537 bytes must be over 16,384 characters, since UTF-8 uses at most four bytes
  // for each, so it is refused without decoding.
  if (!result || result->outputCut) return std::nullopt;
  return phoneSetupReply(result->exitCode, result->standardOutput);
}

// Outlives the dialog that starts it, so it takes everything by value and touches no widget. The
// order is the earlier cancellation, then this dialog's last request, then the cancel.
QCoro::Task<void> cancelAfter(std::optional<Future<Unit>> previous, std::optional<Future<Unit>> last, PhoneSetupRun run,
                              Completer<Unit> done, std::uint64_t id) {
  if (previous) co_await *previous;
  // Without this wait the cancel could overtake a start that is still running, and the start would
  // then take effect after it.
  if (last) co_await *last;
  base::Json cancel = base::Json::object();
  cancel["action"] = "host-pair-cancel";
  (void)co_await run(std::move(cancel));
  // Completed whatever the cancel's reply was, so that a failed cancel does not block the requests
  // waiting on the chain.
  done.complete(Unit{});
  // With two closes, ids 1 and 2, the first to end finds id 2 in the chain and leaves the second
  // one's future there; only the second clears it.
  if (cancelChain().id == id) cancelChain().current.reset();
}

// A missing or non-array "qr" gives no rows, and PhoneQRCode then paints nothing. Entries that are
// not strings are dropped, which makes the row count wrong and normally fails valid() too.
std::vector<std::string> qrRows(const base::Json& state) {
  std::vector<std::string> rows;
  if (!state.contains("qr") || !state["qr"].is_array()) return rows;
  for (const auto& r : state["qr"])
    if (r.is_string()) rows.push_back(r.get<std::string>());
  return rows;
}

// Holds its own copy of the code and is never updated: redraw() makes a new view each time.
class QrView final : public QWidget {
 public:
  explicit QrView(PhoneQRCode code) : _code(std::move(code)) {
    setObjectName("host-pair-qr");
    setFixedSize(264, 264);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    _code.paint(painter, size());
  }

 private:
  PhoneQRCode _code;
};

// Plain text format matters because some texts carry values from the agent's reply, such as the
// group name, which must not be read as markup. Zero pixels keeps the default font size.
QLabel* centred(const QString& s, const char* key = nullptr, int pixels = 0, bool bold = false) {
  auto* l = new QLabel(s);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignHCenter);
  if (key) l->setObjectName(key);
  if (pixels || bold) {
    QFont f = l->font();
    if (pixels) f.setPixelSize(pixels);
    f.setBold(bold);
    l->setFont(f);
  }
  return l;
}

}  // namespace

// Checks from cheapest to dearest: exit code, encoding, length, then JSON. The output of a failed
// run is not looked at.
std::optional<base::Json> phoneSetupReply(int exitCode, const std::string& output) {
  if (exitCode != 0) return std::nullopt;
  // Stateless makes a character cut off at the end of the output an error, instead of being held
  // back for a next call that never comes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(output.data(), static_cast<qsizetype>(output.size())));
  if (decoder.hasError()) return std::nullopt;
  // Characters as the text counts them: code points.
  if (static_cast<std::size_t>(decoded.toUcs4().size()) > kPhoneSetupMaxOutput) return std::nullopt;
  // The parser's byte limit is set just above the text's own size, so the character limit checked
  // before is the one that counts.
  auto parsed = base::parseStrict(output, {.maxBytes = output.size() + 1});
  // Valid JSON of another kind, such as a list or a number, also fails, because request() looks
  // its members up by key.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The request is turned into text before the thread starts, so no JSON object is shared with it.
// Awaiting the future leaves the event loop free while the agent runs.
QCoro::Task<std::optional<base::Json>> runPhoneSetup(std::string agentPath, base::Json request) {
  QFuture<std::optional<base::Json>> run = QtConcurrent::run(&runPhoneAgentNow, std::move(agentPath), request.dump());
  co_return co_await run;
}

// Also the guard for paint(): once every row is known to have n characters, it can index rows and
// columns without checking bounds.
bool PhoneQRCode::valid() const {
  const std::size_t n = _rows.size();
  // Accepts sides of 21, 25, 29 and so on up to 81; 22 fails because 22 % 4 is 2. No rows at all
  // fails the lower bound.
  if (n < 21 || n > 81 || n % 4 != 1) return false;
  for (const auto& row : _rows) {
    if (row.size() != n) return false;
    for (char c : row)
      if (c != '0' && c != '1') return false;
  }
  return true;
}

void PhoneQRCode::paint(QPainter& painter, const QSize& size) const {
  if (!valid()) return;
  const int n = static_cast<int>(_rows.size());
  // Whole pixels per module, with eight modules added for the margins on both sides. For 21 rows
  // in 264 pixels, m is 264 / 29 = 9, s is 261 and left is 1.5. An area narrower than n + 8 pixels
  // gives m = 0 and shows nothing.
  const int m = std::min(size.width(), size.height()) / (n + 8);
  const int s = m * (n + 8);
  const double left = (size.width() - s) / 2.0, top = (size.height() - s) / 2.0;
  painter.save();
  // Keeps module edges sharp even when centring puts them on half pixels.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The white square includes the quiet zone, so the code keeps its contrast on a dark theme as
  // well.
  painter.fillRect(QRectF(left, top, s, s), Qt::white);
  // Skips the four margin modules: in the 21-row example the top left module starts at 1.5 + 4 * 9
  // = 37.5.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (_rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] == '1')
        painter.fillRect(QRectF(left + (j + 4) * m, top + (i + 4) * m, m, m), Qt::black);
  painter.restore();
}

// Comparing the joined rows is enough for valid codes: they are square, so the total length n * n
// also fixes where the rows break.
bool PhoneQRCode::shouldRepaint(const PhoneQRCode& previous) const {
  std::string a, b;
  for (const auto& r : _rows) a += r;
  for (const auto& r : previous._rows) b += r;
  return a != b;
}

// Fills in the unset options, builds the lasting widgets, then sends the first request itself; the
// caller has nothing to start.
TarnwickPhoneSetup::TarnwickPhoneSetup(ShellContext& ctx, Options options, std::function<void()> closeDialog, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _options(std::move(options)), _closeDialog(std::move(closeDialog)) {
  setObjectName("tarnwick-phone-setup");
  if (!_options.run) {
    const std::string agent = tarnwickAgentProgram();
    // Captures the path by value, not this: close() hands a copy of the function to cancelAfter(),
    // which may call it after the widget is gone.
    _options.run = [agent](base::Json request) { return runPhoneSetup(agent, std::move(request)); };
  }
  if (!_options.writeClipboard) _options.writeClipboard = systemClipboard;
  if (_options.approvalHost.empty()) _options.approvalHost = TarnwickServiceSettings::installed().host();
  // Has no parent here. The dialog frame takes it through titleRow(), and the destructor deletes
  // it if none did.
  _titleRow = new QWidget;
  auto* titleLayout = new QHBoxLayout(_titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  _title = new QLabel;
  _title->setObjectName("host-pair-title");
  QFont f = _title->font();
  f.setPixelSize(18);
  f.setBold(true);
  _title->setFont(f);
  titleLayout->addWidget(_title, 1);
  auto* cancelIcon = adminIconButton(_ctx, "close", "Cancel", "host-pair-close");
  QObject::connect(cancelIcon, &QToolButton::clicked, this, [this] { close(); });
  titleLayout->addWidget(cancelIcon);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _content = new QWidget;
  _body = new QVBoxLayout(_content);
  _body->setContentsMargins(0, 0, 8, 0);
  _body->setSpacing(10);
  scroll->setWidget(_content);
  scroll->setMinimumSize(420, 480);
  outer->addWidget(scroll);

  // Both fields are made once and hidden; redraw() moves them in and out of the body, so their
  // text survives a change of phase.
  _name = new QLineEdit(this);
  _name->setObjectName("host-pair-name");
  _name->setPlaceholderText("Computer name");
  _name->setAccessibleName("Computer name");
  _name->setMaxLength(100);
  _name->setAlignment(Qt::AlignHCenter);
  _name->hide();
  // Enter submits only in the approved phase. In retry the user presses Finish, although finish()
  // accepts both phases.
  QObject::connect(_name, &QLineEdit::returnPressed, this, [this] {
    if (_phase == "approved") finish();
  });
  // Typing changes only whether Finish can be pressed; the body stays, and so does the focus.
  QObject::connect(_name, &QLineEdit::textChanged, this, [this] { updateFinish(); });
  _invitation = new QLineEdit(this);
  _invitation->setObjectName("host-pair-invitation");
  _invitation->setPlaceholderText("Invitation code or link");
  _invitation->setAccessibleName("Invitation code or link");
  _invitation->setMaxLength(512);
  _invitation->hide();
  // textEdited fires for the user's changes only, not for setText() from code, so only real
  // editing withdraws a checked invitation.
  QObject::connect(_invitation, &QLineEdit::textEdited, this, [this] { invitationEdited(); });

  // Like the title row, the two buttons are made without a parent and placed by the frame, which
  // gets them from actions().
  _closeButton = new QPushButton("Cancel");
  _closeButton->setObjectName("host-pair-cancel");
  _closeButton->setProperty("outlined", true);
  QObject::connect(_closeButton, &QPushButton::clicked, this, [this] { close(); });
  _finishButton = new QPushButton("Finish");
  _finishButton->setObjectName("host-pair-finish");
  QObject::connect(_finishButton, &QPushButton::clicked, this, [this] { finish(); });

  // Must come after all the widgets above, since redraw() uses the title, both fields and both
  // buttons.
  redraw();
  request("host-pair-start");
  LifetimeToken alive = _lifetime.token();
  // A tick that falls during a request is skipped, not queued; the next one comes three seconds
  // later.
  _timer = ctx.timers().periodic(kPhoneSetupPollEvery, [this, alive] {
    if (alive.expired() || _busy) return;
    // In invitation and retry the next step is the user's, and a poll's reply would replace the
    // phase they are working in.
    if (_phase == "pending" || _phase == "approved" || _phase == "finishing") request("host-pair-status");
  });
}

std::vector<QWidget*> TarnwickPhoneSetup::actions() const { return {_closeButton.data(), _finishButton.data()}; }

TarnwickPhoneSetup::~TarnwickPhoneSetup() {
  // Expires first, so that a request still suspended or a timer callback sees it and leaves the
  // members alone.
  _lifetime.expire();
  _timer.reset();
  _focus.reset();
  deleteUnplacedActions(actions());
  if (_titleRow && !_titleRow->parent()) delete _titleRow.data();  // the frame's title, when no frame took it
}

// Falls back to a general wording, so the sentences built around it still read well when the reply
// names no group.
std::string TarnwickPhoneSetup::group() const {
  const base::Json g = _state.value("groupName", base::Json());
  return g.is_string() ? g.get<std::string>() : "the approved group";
}

// Does nothing when busy, closing or closed. The widget may be destroyed at either wait, so what
// is needed until the expiry check is held in local variables.
QCoro::Task<void> TarnwickPhoneSetup::request(std::string action, base::Json members) {
  if (_busy || _closing || !_open) co_return;
  LifetimeToken alive = _lifetime.token();
  // Set before the first wait, so that a second click or a timer tick meanwhile is turned away by
  // the check above.
  _busy = true;
  _error.clear();
  redraw();
  base::Json body = base::Json::object();
  body["action"] = action;
  for (auto& [k, v] : members.items()) body[k] = v;
  // Lets close() place its cancel after this run: cancelAfter() waits for the future kept in
  // _lastRequest.
  Completer<Unit> finished;
  _lastRequest = finished.future();
  // A copy, because cancelAfter() may clear the chain's own entry while this coroutine is still
  // waiting.
  std::optional<Future<Unit>> pending = cancelChain().current;
  if (pending) co_await *pending;
  // Copied into the coroutine so the function stays alive during the run even if the dialog and
  // its options do not.
  auto run = _options.run;
  std::optional<base::Json> reply = co_await run(std::move(body));
  // Must precede the expiry check: if a destroyed dialog returned without completing it, the
  // waiting cancel would never be sent and later dialogs would hang on the chain.
  finished.complete(Unit{});
  if (alive.expired()) co_return;
  // Closed while the agent ran: the reply is dropped, and the queued cancel follows.
  if (!_open || _closing) {
    _busy = false;
    co_return;
  }
  // A failure keeps the phase and state, so the same page stays up with the error below it and the
  // user can try again.
  if (!reply) {
    _error = std::string(phone_text::kFailed);
    _busy = false;
    redraw();
    co_return;
  }
  // A reply without a text "phase" counts as idle, which offers the button for a new request.
  const base::Json phaseValue = reply->value("phase", base::Json());
  const std::string next = phaseValue.is_string() ? phaseValue.get<std::string>() : "idle";
  // Ends without close(), so no cancel is sent for a completed registration. The callback may
  // destroy this widget, so nothing is touched after it.
  if (next == "complete") {
    _timer.reset();
    _busy = false;
    _open = false;
    if (_closeDialog) _closeDialog();
    co_return;
  }
  const std::string before = _phase;
  // Merged, not replaced: a status reply that leaves out "qr" or "pairCode" keeps the code already
  // on screen.
  for (auto& [k, v] : reply->items()) _state[k] = v;
  _phase = next;
  // The name is filled in on retry, or while the field is empty before approval. Once approved, a
  // poll leaves it alone: a user who clears the field to type another name does not find the old
  // one back three seconds later.
  if (next == "retry" || (before != "approved" && before != "retry" && _name->text().isEmpty())) {
    // "friendlyName" wins over "pcName"; if both are empty the field is left empty and Finish
    // stays disabled.
    std::string name = jsonText(*reply, "friendlyName");
    if (name.empty()) name = jsonText(*reply, "pcName");
    _name->setText(QString::fromStdString(name));
  }
  // Only on the change to approved. Later polls report the same phase, and selecting again would
  // make the next key wipe what was typed.
  if (next == "approved" && before != "approved") {
    // Waits one turn because the field is shown only by the redraw() below, and checks again
    // because the dialog may have closed or moved on by then.
    _focus = _ctx.timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
      if (alive.expired() || !_open || _closing || _phase != "approved") return;
      _name->setFocus();
      _name->selectAll();
    });
  }
  // Cleared before redraw(), which enables the buttons and fields by it.
  _busy = false;
  redraw();
}

// Sends the trimmed name, so " Front desk " goes out as "Front desk" and a name of spaces only is
// ignored.
QCoro::Task<void> TarnwickPhoneSetup::finish() {
  const QString name = _name->text().trimmed();
  if (_busy || (_phase != "approved" && _phase != "retry") || name.isEmpty()) co_return;
  base::Json members = base::Json::object();
  members["name"] = name.toStdString();
  co_await request("host-pair-finish", std::move(members));
}

// Takes two presses. The first sends the text with approve false; if the reply's phase is
// "invitation", the group is shown and a second press with the same text sends approve true.
QCoro::Task<void> TarnwickPhoneSetup::sendInvitation() {
  const std::string typed = _invitation->text().trimmed().toStdString();
  if (_busy || typed.empty()) co_return;
  // Comparing with the text sent last ties the approval to the invitation whose group the user was
  // shown.
  const bool approve = _phase == "invitation" && typed == _sentInvitation;
  _sentInvitation = typed;
  base::Json members = base::Json::object();
  members["invitation"] = typed;
  members["approve"] = approve;
  co_await request("host-pair-invitation", std::move(members));
}

// Any edit withdraws the check. Going back to pending turns "Use this invitation" into "Check
// invitation" again and lets polling resume.
void TarnwickPhoneSetup::invitationEdited() {
  _sentInvitation.clear();
  if (_phase != "invitation") return;  // nothing shown depends on the text itself
  _phase = "pending";
  redraw();
}

// Runs on each change of the name and at the end of redraw(), so Finish follows the text, the
// phase and the busy flag.
void TarnwickPhoneSetup::updateFinish() {
  const bool approved = _phase == "approved" || _phase == "retry";
  _finishButton->setEnabled(!_busy && approved && !_name->text().trimmed().isEmpty());
}

void TarnwickPhoneSetup::copyCode() {
  const std::string code = jsonText(_state, "pairCode");
  if (code.empty()) return;
  if (!_options.writeClipboard(QString::fromStdString(code))) {
    _error = std::string(phone_text::kCopyFailed);
    redraw();
  }
}

// Only the first call counts, as _closing is never reset. The dialog goes away at once, while the
// cancel runs on by itself.
void TarnwickPhoneSetup::close() {
  if (_closing) return;
  _closing = true;
  _timer.reset();
  CancelChain& chain = cancelChain();
  Completer<Unit> done;
  // The id and the new future are in the chain before cancelAfter() starts, so its final check
  // compares the right id and a dialog opened next already waits for this cancel.
  const std::uint64_t id = ++chain.id;
  std::optional<Future<Unit>> previous = chain.current;
  chain.current = done.future();
  // The returned task is dropped on purpose: a QCoro task keeps running without its handle.
  cancelAfter(std::move(previous), _lastRequest, _options.run, done, id);
  _open = false;
  if (_closeDialog) _closeDialog();
}

// Rebuilds the whole body from the phase, state, error and busy flag. Code that changes one of
// these calls it afterwards; nothing made here, apart from the two fields, lasts beyond the next
// call.
void TarnwickPhoneSetup::redraw() {
  // The field being typed in keeps the focus through the new layout (lost, it would pass to
  // Cancel, which the next typed space presses); it gets it back below if it is still shown.
  QWidget* focused = QApplication::focusWidget();
  QLineEdit* typing = nullptr;
  for (QLineEdit* field : {_name.data(), _invitation.data()})
    if (field && field == focused) typing = field;
  // A button of the body that had it ("Check invitation") goes with the old body: the
  // keyboard then goes to the field the user works in, not to the window.
  const bool bodyHadFocus = focused && _content && _content->isAncestorOf(focused);
  while (QLayoutItem* item = _body->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The two fields outlive the body: hiding one that has the focus would hand the focus
      // to the next control (the close button), where the next key would act.
      if (w == _name || w == _invitation) {
      } else {
        // Hidden at once because deletion waits for the event loop. It has to wait: the button
        // whose click led here, such as the invitation toggle, may be among these widgets.
        w->hide();
        w->deleteLater();
      }
    }
    // One level is enough, since the code row is the only layout nested in the body.
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget()) {
          w->hide();
          w->deleteLater();
        }
        delete inner;
      }
    }
    delete item;  // a layout is its own item
  }
  // The control that takes the user's next step, kept in view below the QR code.
  QWidget* nextStep = nullptr;
  const bool approved = _phase == "approved" || _phase == "retry";
  _title->setText(_phase == "finishing" ? "Finishing registration…" : approved ? "Approved — name this computer" : "Set up Tarnwick Host");
  if (_phase == "pending" || _phase == "invitation") {
    _body->addWidget(centred("Scan with your phone, sign in with Harrowby2, check the matching code, then tap Approve."));
    _body->addWidget(new QrView(PhoneQRCode(qrRows(_state))), 0, Qt::AlignHCenter);
    const std::string code = jsonText(_state, "pairCode");
    auto* codeRow = new QHBoxLayout;
    codeRow->addStretch(1);
    auto* codeLabel = new QLabel(QString::fromStdString("Matching code: " + code));
    codeLabel->setObjectName("host-pair-code");
    // Selectable so the code can still be copied by hand when the clipboard fails, as the error
    // text suggests.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = codeLabel->font();
    big.setPixelSize(20);
    big.setBold(true);
    codeLabel->setFont(big);
    codeRow->addWidget(codeLabel);
    auto* copy = adminIconButton("Copy matching code", "host-pair-copy");
    setAssetIcon(_ctx, copy, "copy", 18);
    copy->setEnabled(!code.empty());
    QObject::connect(copy, &QToolButton::clicked, this, [this] { copyCode(); });
    codeRow->addWidget(copy);
    codeRow->addStretch(1);
    _body->addLayout(codeRow);
    _body->addWidget(centred(QString::fromStdString("Cannot scan? Open " + _options.approvalHost +
                                                    "/approve on your phone and enter the code.")));
    auto* toggle = adminTextButton("Or: use an invitation code", "host-pair-use-invitation");
    toggle->setEnabled(!_busy);
    QObject::connect(toggle, &QPushButton::clicked, this, [this] {
      _showInvitation = !_showInvitation;
      redraw();
      // The field just asked for takes the keyboard, so the code can be typed at once.
      if (_showInvitation && _invitation && !_invitation->isHidden()) _invitation->setFocus();
    });
    _body->addWidget(toggle, 0, Qt::AlignHCenter);
    if (_showInvitation) {
      _body->addWidget(_invitation);
      // Read-only, not disabled, while a request runs: a disabled field gives its focus away.
      _invitation->setReadOnly(_busy);
      _invitation->show();
      if (_phase == "invitation")
        _body->addWidget(centred(QString::fromStdString("This invitation adds the computer to " + group() + ". Confirm below to continue."),
                                 "host-pair-invitation-group"));
      // The label follows the two presses of sendInvitation(): "Check" sends approve false, "Use"
      // sends it true.
      auto* send = new QPushButton(_phase == "invitation" ? "Use this invitation" : "Check invitation");
      send->setObjectName("host-pair-send-invitation");
      send->setEnabled(!_busy && !_invitation->text().trimmed().isEmpty());
      QObject::connect(send, &QPushButton::clicked, this, [this] { sendInvitation(); });
      // The button is the connection's context, so the connection ends with it; otherwise each
      // redraw would leave one behind that points to a deleted button.
      QObject::connect(_invitation, &QLineEdit::textChanged, send, [this, send] { send->setEnabled(!_busy && !_invitation->text().trimmed().isEmpty()); });
      _body->addWidget(send, 0, Qt::AlignHCenter);
      nextStep = send;
    }
  } else if (approved) {
    auto* check = new ThemedIconLabel(themedAssetIcon("check", IconInk::of(QPalette::Highlight)), 56);
    check->setObjectName("host-pair-check");
    _body->addWidget(check, 0, Qt::AlignHCenter);
    _body->addWidget(centred(QString::fromStdString("Approved for " + group()), "host-pair-group", 16, true));
    _body->addWidget(centred("Enter the computer name, then click Finish."));
    _body->addWidget(_name);
    // In retry the name is the one from the agent's reply and is sent again as it stands.
    _name->setReadOnly(_phase != "approved");
    _name->show();
    if (_phase == "retry")
      _body->addWidget(centred("Registration did not finish. Check the connection, then retry Finish.", "host-pair-retry"));
  } else if (_phase == "finishing") {
    _body->addWidget(centred(
        "Please wait while this computer connects. You can close this window; registration continues in the background.",
        "host-pair-finishing"));
  } else if (_phase == "idle" && !_busy) {
    _body->addWidget(centred("Start a secure approval request for this computer."));
    auto* start = new QPushButton("Start new request");
    start->setObjectName("host-pair-start");
    // The only way on from idle, because the timer does not poll in that phase.
    QObject::connect(start, &QPushButton::clicked, this, [this] { request("host-pair-start"); });
    _body->addWidget(start, 0, Qt::AlignHCenter);
  }
  if (!_error.empty()) {
    auto* e = centred(QString::fromStdString(_error), "host-pair-error");
    setThemedStyleSheet(_ctx, e, [](const ThemeData& t) { return QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(t.error)); });
    _body->addWidget(e);
  }
  // Only when there is no page to show yet. In the other phases a poll leaves the page up without
  // a spinner.
  if (_busy && _phase == "idle") {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("host-pair-busy");
    // An empty range makes the bar run without showing progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    _body->addWidget(spinner, 0, Qt::AlignHCenter);
  }
  _body->addStretch(1);
  // A field left out of the new layout is still a child of the old content and would float over
  // it, so it is hidden.
  for (QLineEdit* field : {_name.data(), _invitation.data()})
    if (field && _body->indexOf(field) < 0) field->hide();
  _closeButton->setText(_phase == "finishing" || _phase == "retry" ? "Close" : "Cancel");
  updateFinish();
  // When the phase has moved on and hidden the field, for example from naming to finishing, the
  // focus is not forced back to it.
  if (typing && !typing->isHidden()) typing->setFocus();
  else if (bodyHadFocus && !typing)
    for (QLineEdit* field : {_name.data(), _invitation.data()})
      if (field && _body->indexOf(field) >= 0) {
        field->setFocus();
        break;
      }
  // The next step stays in sight while the body and the dialog around it settle on a new
  // height (the frame follows its content a turn later, which moves the scroll range).
  for (const QMetaObject::Connection& c : _keepInView) QObject::disconnect(c);
  // The old button is only marked for deletion and still exists, so its connections are cut by
  // hand, or it would compete with the new one for the scroll position.
  _keepInView.clear();
  if (nextStep) {
    scrollIntoView(nextStep);
    QPointer<QWidget> target = nextStep;
    // Goes up through all parents, because the frame around this widget may scroll as well as the
    // dialog's own area.
    for (QWidget* up = nextStep->parentWidget(); up; up = up->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(up))
        _keepInView.push_back(QObject::connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, nextStep, [area, target] {
          if (target) area->ensureWidgetVisible(target, 0, 8);
        }));
  }
}

// The result is true however the dialog was closed and does not tell whether registration
// completed. The context is held by reference and must outlive the dialog; the options are copied.
Future<bool> showPhoneSetup(ShellContext& ctx, TarnwickPhoneSetup::Options options) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, options](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new TarnwickPhoneSetup(ctx, options, [close] { close(true); });
        CustomAlertDialogParams p;
        // The title and buttons go to the frame separately, so they stay outside the scrolling
        // body.
        p.title = content->titleRow();
        p.content = content;
        p.contentMaxWidth = 480;
        p.actions = content->actions();
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

}  // namespace tarnwick::app
