/*
 * Shows one session's port forwards as a table of rules, or, for an RDP session, a button that
 * starts a remote desktop through the tunnel. The constructor starts the session, builds the fixed
 * widgets and then listens to tunnels_, the shared list from which the rule rows and the banner
 * are drawn. Adding or removing a rule goes to the session core first; on success
 * refreshTunnelConfig reads the peer's stored record again and sets tunnels_, and its listener
 * redraws the table. The rows are thus not edited directly after a click. An RDP page has no rule
 * fields and skips that reading.
 */
#include "app/pages/session/port_forward_page.h"

#include <algorithm>
#include <charconv>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/ffi.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {

namespace {

// Lower bounds for the port and action columns, in pixels: headerRow widens them when a translated
// title needs more. The arrow column keeps its width.
constexpr int kPortColumn = 120;
constexpr int kArrowColumn = 40;
constexpr int kActionColumn = 100;
constexpr int kRowHeight = 40;

// The whole text must be a number: for "80a" from_chars stops at the "a", so the end check gives
// nothing, as do an empty text and a value too large for int. The port range is not checked here;
// it comes from the fields' validator.
std::optional<int> parsePort(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True for an empty text as well, so a caller that treats empty differently must test for that
// first.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// A width of 0 leaves the label's width to the layout, as the stretching host column needs.
QLabel* forwardCell(const QString& text, QWidget* parent, int width = 0) {
  auto* label = new QLabel(text, parent);
  if (width > 0) label->setFixedWidth(width);
  return label;
}

// The arrow from the local port to the remote end, in the theme's text colour (drawn again
// when the window's theme changes).
QLabel* arrowCell(QWidget* parent, ShellContext* shell) {
  // Without a shell there is no picture, but the empty label still takes up the column, so the
  // cells after it stay aligned.
  QLabel* label = shell ? assetIconLabel(*shell, "files_arrow", 18) : new QLabel;
  label->setParent(parent);
  label->setObjectName("arrow");
  label->setFixedWidth(kArrowColumn);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// All or nothing: one malformed item rejects the whole record, so a caller doesn't mistake a
// partial list for the full one. An item is [local port, host, remote port], so {"port_forwards":
// [[8080, "localhost", 80]]} gives one rule. An empty array is a valid result with no rules,
// unlike a missing key, which gives nothing.
std::optional<std::vector<PortForwardRule>> portForwardsOfRecord(const std::string& record) {
  auto decoded = base::parseStrict(record);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  const auto list = decoded->find("port_forwards");
  if (list == decoded->end() || !list->is_array()) return std::nullopt;
  std::vector<PortForwardRule> rules;
  for (const auto& item : *list) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_number_integer() || !item[1].is_string() ||
        !item[2].is_number_integer())
      return std::nullopt;
    rules.push_back({item[0].get<int>(), item[1].get<std::string>(), item[2].get<int>()});
  }
  return rules;
}

// Admits an empty text or 0 to 65535 without leading zeros. The alternatives split the range by
// digits: 65535 matches the last one, 6553[0-5], while 65536 and 080 match none.
bool portFieldAdmits(const QString& text) {
  static const QRegularExpression pattern(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$");
  return text.isEmpty() || pattern.match(text).hasMatch();
}

// Invalid makes the line edit refuse the keystroke. Typing a port is not blocked on the way,
// because the beginnings of an admitted number are admitted too: 6, 65, 655, 6553, 65535. Empty is
// Intermediate, so a field can be cleared, though it is not yet a finished value.
QValidator::State PortFieldValidator::validate(QString& input, int&) const {
  return portFieldAdmits(input) ? (input.isEmpty() ? Intermediate : Acceptable) : Invalid;
}

// The session must be opened before anything uses its aggregate, and the body is built before the
// listener is attached, since the listener redraws rows inside that body.
PortForwardPage::PortForwardPage(WindowContext& window, DesktopTabController& tabController, PortForwardPageParams params,
                                 QWidget* parent)
    : QWidget(parent), window_(window), tabController_(tabController), params_(std::move(params)),
      session_(window, window.shell(), window.aliveToken(), params_.id, SessionRole::portForward) {
  setObjectName(QString::fromStdString("port_forward:" + models::peerIdForDisplay(params_.id)));
  const std::shared_ptr<models::FFI>& aggregate = session_.open();
  // The session's message boxes open over its own page.
  aggregate->dialogManager().setOverlayState(this);
  models::StartOptions options;
  options.isPortForward = true;
  options.isRdp = params_.isRDP;
  options.password = params_.password;
  options.isSharedPassword = params_.isSharedPassword;
  options.forceRelay = params_.forceRelay;
  options.connToken = params_.connToken;
  aggregate->start(params_.id, options);
  window_.log("Port forward page init success with id " + models::peerIdForDisplay(params_.id));
  buildBody();
  if (!params_.isRDP) refreshTunnelConfig();
  tunnels_.listen([this](const std::vector<PortForwardRule>&) {
    rebuildRows();
    updateBanner();
  });
  updateBanner();
  // The selection callback waits for the next turn of the event loop, after construction has
  // finished. The token and the copied id let it check that the page still exists before it reads
  // a member.
  LifetimeToken alive = lifetime_.token();
  const std::string id = params_.id;
  QTimer::singleShot(0, this, [this, alive, id] {
    if (!alive.expired() && tabController_.onSelected) tabController_.onSelected(id);
  });
}

// The first time the page shows, the keyboard is in its first field.
void PortForwardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // An RDP page has no localPort_, so it takes no focus here. Later shows leave the focus where
  // the user put it.
  if (focusedOnce_ || !localPort_) return;
  focusedOnce_ = true;
  QPointer<QLineEdit> field = localPort_;
  QTimer::singleShot(0, this, [field] {
    if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
  });
}

// The token expires before any member is destroyed, so pending work that holds it can tell that
// the page is going.
PortForwardPage::~PortForwardPage() {
  lifetime_.expire();
  // The session closes as session_ goes.
}

// Without a shell the untranslated key itself is shown.
std::string PortForwardPage::tr(const std::string& text) const {
  ShellContext* shell = window_.shell();
  return shell ? translate(*shell, text) : text;
}

// Besides building the titles this sets portColumn_ and actionColumn_, which the action row and
// the rule rows read, so it must run before either is built.
QWidget* PortForwardPage::headerRow(bool withAction) {
  auto* row = new QWidget(this);
  row->setObjectName("header");
  row->setFixedHeight(kRowHeight);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 0, 12, 0);
  auto* local = forwardCell(QString::fromStdString(tr("Local Port")), row);
  auto* host = forwardCell(QString::fromStdString(tr("Remote Host")), row);
  auto* remote = forwardCell(QString::fromStdString(tr("Remote Port")), row);
  QLabel* action = withAction ? forwardCell(QString::fromStdString(tr("Action")), row) : nullptr;
  for (auto* label : row->findChildren<QLabel*>()) {
    label->setStyleSheet("font-weight: bold;");
    label->ensurePolished();  // measured in the bold face its sheet gives
  }
  // A column is as wide as its title needs (a longer language's too), so the fields below it
  // line up with a title that is never cut.
  portColumn_ = std::max({kPortColumn, local->sizeHint().width(), remote->sizeHint().width()});
  // Without an action title the minimum width stands. With one, a title needing 130 gives a column
  // of 130 instead of 100.
  actionColumn_ = std::max(kActionColumn, action ? action->sizeHint().width() : 0);
  local->setFixedWidth(portColumn_);
  remote->setFixedWidth(portColumn_);
  line->addWidget(local);
  line->addSpacing(kArrowColumn);
  line->addWidget(host, 1);
  line->addWidget(remote);
  if (action) {
    action->setFixedWidth(actionColumn_);
    line->addWidget(action);
  }
  return row;
}

void PortForwardPage::buildBody() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  banner_ = new QWidget(this);
  banner_->setObjectName("listening-banner");
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet("#listening-banner { background: #2E7D32; border-radius: 4px; } QLabel { color: white; }");
  auto* bannerLines = new QVBoxLayout(banner_);
  bannerLines->setContentsMargins(8, 6, 8, 6);
  auto* listening = new QLabel(QString::fromStdString(tr("Listening ...")), banner_);
  listening->setAlignment(Qt::AlignCenter);
  auto* tip = new QLabel(QString::fromStdString(tr("not_close_tcp_tip")), banner_);
  tip->setAlignment(Qt::AlignCenter);
  tip->setStyleSheet("font-size: 11px;");
  bannerLines->addWidget(listening);
  bannerLines->addWidget(tip);
  column->addWidget(banner_);

  auto* panel = new QFrame(this);
  panel->setObjectName("tunnel-panel");
  panel->setStyleSheet("#tunnel-panel { border: 1px solid palette(midlight); }");
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(panel);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  // Built first, because the widths used below are measured in it.
  rows_->addWidget(headerRow(!params_.isRDP));

  auto* action = new QWidget(list);
  action->setObjectName(params_.isRDP ? "rdp-row" : "add-row");
  action->setFixedHeight(kRowHeight + 8);
  auto* line = new QHBoxLayout(action);
  line->setContentsMargins(12, 0, 12, 0);
  if (params_.isRDP) {
    auto* button = new QPushButton(QString::fromStdString(tr("New RDP")), action);
    button->setObjectName("new-rdp");
    button->setFixedWidth(portColumn_);
    QObject::connect(button, &QPushButton::clicked, this, [this] { newRdp(); });
    line->addWidget(button);
    line->addWidget(arrowCell(action, window_.shell()));
    line->addWidget(forwardCell("localhost", action), 1);
    line->addWidget(forwardCell("RDP", action, portColumn_));
  } else {
    localPort_ = new QLineEdit(action);
    localPort_->setObjectName("local-port");
    // The 8 taken off here returns as spacing after the field, so the arrow lines up with the rows
    // below. At the minimum widths the part after the host is 8 + 112 + 8 + 92 = 220, the same as
    // the header's 120 + 100.
    localPort_->setFixedWidth(portColumn_ - 8);
    localPort_->setValidator(new PortFieldValidator(localPort_));
    remoteHost_ = new QLineEdit(action);
    remoteHost_->setObjectName("remote-host");
    remoteHost_->setPlaceholderText("localhost");
    remotePort_ = new QLineEdit(action);
    remotePort_->setObjectName("remote-port");
    remotePort_->setFixedWidth(portColumn_ - 8);
    remotePort_->setValidator(new PortFieldValidator(remotePort_));
    auto* add = new QPushButton(QString::fromStdString(tr("Add")), action);
    add->setObjectName("add");
    add->setFixedWidth(actionColumn_ - 8);
    QObject::connect(add, &QPushButton::clicked, this, [this] { addForward(); });
    // The fields stand on the panel's own colour: each gets a visible frame, in the palette's
    // roles, so that a theme switch recolours them.
    action->setStyleSheet("QLineEdit { background: palette(base); color: palette(text); border: 1px solid palette(mid);"
                          " border-radius: 4px; padding: 3px 6px; } QLineEdit:focus { border-color: palette(highlight); }");
    line->addWidget(localPort_);
    line->addSpacing(8);
    line->addWidget(arrowCell(action, window_.shell()));
    line->addWidget(remoteHost_, 1);
    line->addSpacing(8);
    line->addWidget(remotePort_);
    line->addSpacing(8);
    line->addWidget(add);
  }
  rows_->addWidget(action);
  // The stretch stays the last item and keeps the rows at the top; rebuildRows relies on that
  // position.
  rows_->addStretch(1);
  scroll->setWidget(list);
  panelColumn->addWidget(scroll);
  column->addWidget(panel, 1);
}

// Drops the old rule rows and makes new ones from tunnels_, leaving the header, the action row and
// the stretch in place.
void PortForwardPage::rebuildRows() {
  if (!rows_) return;
  for (auto* row : dataRows_) {
    rows_->removeWidget(row);
    // Deletion waits for the event loop, so a row is not destroyed while a click on its own button
    // is still being handled.
    row->deleteLater();
  }
  dataRows_.clear();
  const auto& rules = tunnels_.get();
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    auto* row = new QWidget(rows_->parentWidget());
    row->setObjectName(QString("rule-%1").arg(i));
    row->setFixedHeight(kRowHeight);
    row->setAttribute(Qt::WA_StyledBackground);
    // Even rules are shaded, odd ones take the page's background.
    if (i % 2 == 0) row->setStyleSheet(QString("#rule-%1 { background: palette(midlight); }").arg(i));
    row->setProperty("shaded", i % 2 == 0);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 0, 12, 0);
    line->addWidget(forwardCell(QString::number(rule.localPort), row, portColumn_));
    line->addSpacing(kArrowColumn);
    line->addWidget(forwardCell(QString::fromStdString(rule.remoteHost), row), 1);
    line->addWidget(forwardCell(QString::number(rule.remotePort), row, portColumn_));
    auto* remove = new QToolButton(row);
    remove->setObjectName("remove");
    if (ShellContext* shell = window_.shell()) setAssetIcon(*shell, remove, "close", 16);
    remove->setAutoRaise(true);
    // Copied, because the rule reference points into a list that the next refresh replaces. The
    // local port, not the row's index, names the rule to remove.
    const int port = rule.localPort;
    QObject::connect(remove, &QToolButton::clicked, this, [this, port] { removeForward(port); });
    auto* holder = new QWidget(row);
    holder->setFixedWidth(actionColumn_);
    auto* holderLine = new QHBoxLayout(holder);
    holderLine->setContentsMargins(0, 0, 0, 0);
    holderLine->addWidget(remove);
    holderLine->addStretch(1);
    line->addWidget(holder);
    // With header, action row and stretch the count is 3, so the first rule goes in at index 2 and
    // the next at 3, which keeps the rules in list order.
    rows_->insertWidget(rows_->count() - 1, row);  // before the stretch
    dataRows_.push_back(row);
  }
}

// An RDP page shows the banner from the start; otherwise it shows while there is at least one
// rule.
void PortForwardPage::updateBanner() {
  if (banner_) banner_->setVisible(params_.isRDP || !tunnels_.get().empty());
}

// Takes the rules from the peer's stored record, so the table shows what was saved and not what
// was typed. Without a core or a record the table also stays as it was.
void PortForwardPage::refreshTunnelConfig() {
  if (params_.isRDP) return;
  CorvexaImpl* core = ffi()->core();
  if (!core) return;
  auto record = core->mainGetPeerSync(params_.id);
  if (!record) return;
  // A record of another shape leaves the table as it was.
  if (auto rules = portForwardsOfRecord(*record)) tunnels_.set(std::move(*rules));
}

QCoro::Task<void> PortForwardPage::addForward() {
  // These fields exist only on a page that is not for RDP.
  if (!localPort_ || !remoteHost_ || !remotePort_) co_return;
  const auto local = parsePort(localPort_->text().toStdString());
  const auto remote = parsePort(remotePort_->text().toStdString());
  if (!local || !remote) co_return;
  const std::string hostText = remoteHost_->text().toStdString();
  // An empty host means localhost, as the placeholder says, but one made of spaces alone is
  // refused without a message. Other text is trimmed before it is sent.
  if (!hostText.empty() && blank(hostText)) co_return;
  const std::string host = hostText.empty() ? std::string("localhost") : std::string(base::asciiTrim(hostText));
  CorvexaImpl* core = ffi()->core();
  if (!core) co_return;
  // Taken before the wait, during which the page may be closed. The code after it uses the page's
  // members without testing the token again, so the call has to stay wrapped in guarded.
  LifetimeToken alive = lifetime_.token();
  const std::string sessionId = ffi()->sessionId();
  auto added = co_await guarded(alive, core->sessionAddPortForward(sessionId, *local, host, *remote));
  if (!added) {
    // Not shown: the fields keep what was typed, and the table stays as it is.
    window_.log("Failed to add port forward: " + added.error().toString());
    co_return;
  }
  localPort_->clear();
  remoteHost_->clear();
  remotePort_->clear();
  // Ready for the next rule: the keyboard goes back to its first field.
  localPort_->setFocus(Qt::OtherFocusReason);
  refreshTunnelConfig();
}

// The row stays until the core has confirmed the removal and the record is read again; a failure
// is logged and leaves the table unchanged.
QCoro::Task<void> PortForwardPage::removeForward(int localPort) {
  CorvexaImpl* core = ffi()->core();
  if (!core) co_return;
  LifetimeToken alive = lifetime_.token();
  const std::string sessionId = ffi()->sessionId();
  auto removed = co_await guarded(alive, core->sessionRemovePortForward(sessionId, localPort));
  if (!removed) {
    window_.log("Failed to remove port forward: " + removed.error().toString());
    co_return;
  }
  refreshTunnelConfig();
}

// Nothing here waits for the result, and without a core the click does nothing.
void PortForwardPage::newRdp() {
  if (CorvexaImpl* core = ffi()->core()) {
    runDetached(core->sessionNewRdp(ffi()->sessionId()));
  }
}

}  // namespace tarnwick::app
