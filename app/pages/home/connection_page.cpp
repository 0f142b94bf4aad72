/*
 * Builds the page a user connects from: an ID box with a floating list of matching peers, the peer
 * tabs, and a status line that asks the core for its state once a second. Text put in the field
 * passes through onTextChanged into the shared ID controller, which onConnect later reads, and the
 * same change filters the loader's peers into the options shown. Core calls run as detached
 * coroutines. They and the window's listeners hold a lifetime token, which each destructor expires
 * before it unregisters anything, so a late callback finds the token expired and returns.
 */
#include "app/pages/home/connection_page.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/peer_connect.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/theme.h"
#include "app/shell/themed_icon.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/home/autocomplete.h"
#include "app/pages/home/home_icons.h"
#include "app/pages/home/peer_tab_page.h"
#include "app/pages/settings/settings_env.h"
#include "app/window/links.h"
#include "app/models/ab_model.h"
#include "app/models/account_models.h"
#include "app/models/ffi.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/text_helpers.h"
#include "app/pages/home/home_helpers.h"
#include "base/strings/ascii.h"

#ifndef TARNWICK_PROJECT_PRICING_URL
// A build may define this address itself; the value here applies when it has not. It is opened by
// the "setup_server_tip" link of the status line.
#define TARNWICK_PROJECT_PRICING_URL "https://corvexa.example/pricing"
#endif

namespace tarnwick::app {
namespace {
using home_helpers::globalAggregate;
using home_helpers::coreOf;
using widget_helpers::hexRgb;

// Colours are ARGB with the alpha in the top byte, so 0xFFF5853B is opaque with red F5, green 85
// and blue 3B.
constexpr std::uint32_t kStatusOrange = 0xFFF5853B, kStatusGreen = 0xFF32BEA6, kStatusRed = 0xFFE04F5F;
// One option row: the platform block is 50 high.
constexpr int kOptionHeight = 50;

// Accepts an optional sign and then 1 to 18 decimal digits, which always fit a signed 64-bit
// integer. "-42" passes; an empty string, a lone "+", "12 34" and a run of 19 digits do not.
bool wholeNumber(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size() || s.size() - i > 18) return false;
  return std::all_of(s.begin() + static_cast<long>(i), s.end(), [](unsigned char c) { return std::isdigit(c); });
}


// A link in the theme's link colour, drawn again in the new one when the theme changes: the
// style's own deep blue cannot be read on the dark ground.
// `lead` is plain text before the link, in the label's own ink.
QLabel* connectionLink(ShellContext& ctx, const std::string& text, const QString& lead = {}) {
  auto* label = new QLabel;
  // The label shows rich text, so both parts are escaped: a "<" or "&" in a translation would
  // otherwise be read as markup.
  const QString plain = QString::fromStdString(text).toHtmlEscaped();
  const QString before = lead.toHtmlEscaped();
  // The closure outlives this call, so the two strings are copied into it, while the shell context
  // is held by reference and has to outlive the label.
  auto paint = [&ctx, label, plain, before] {
    const bool dark = ctx.theme().current().brightness == Brightness::dark;
    label->setText(QStringLiteral("%1<a href=\"#\" style=\"color: %2;\">%3</a>").arg(before, dark ? "#6CB4FF" : "#0000EE", plain));
  };
  paint();
  onRebuild(label, paint);
  label->setStyleSheet("font-size: 14px;");
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

}  // namespace

// Height in pixels of the list for n options: 50 a row, with 1, 3 and 4 rows set apart. So 2 gives
// 100, 3 gives 146 and 4 gives 193, while 5 would give 250 and is cut to 200, from where the rows
// scroll. Zero or less gives 0.
int autocompleteListHeight(int n) {
  int h = 50 * n;
  if (n == 1)
    h = 52;
  else if (n == 3)
    h = 146;
  else if (n == 4)
    h = 193;
  return std::clamp(h, 0, 200);
}

// Chooses what the peers are searched for. If the trimmed text is a whole number, that compact
// form is used, so the grouping of the ID on screen does not spoil the match. Otherwise the text
// counts as typed, spaces included: "Office PC" searches for "office pc". The result is lower case
// because recomputeOptions lowers the peers' fields too.
std::string autocompleteSearchText(const std::string& typed) {
  const std::string compact = trimID(typed);
  return base::asciiLower(wholeNumber(compact) ? compact : typed);
}

// ---------------------------------------------------------------- status line

OnlineStatusWidget::OnlineStatusWidget(WindowContext& instance, std::function<void()> onSvcStatusChanged, QWidget* parent)
    : QWidget(parent),
      instance_(instance),
      onSvcStatusChanged_(std::move(onSvcStatusChanged)),
      windowAlive_(instance.aliveToken()) {
  setObjectName("OnlineStatusWidget");
  // Read once, here, because it decides the layout below. With no core or no answer the widget
  // takes the ordinary one-row form.
  if (CorvexaImpl* core = coreOf(instance_)) incomingOnly_ = core->isIncomingOnly().value_or(false);
  ShellContext& ctx = *instance_.shell();
  dot_ = new QWidget;
  dot_->setObjectName("statusDot");
  dot_->setFixedSize(8, 8);
  message_ = new QLabel;
  message_->setObjectName("statusMessage");
  message_->setStyleSheet("font-size: 14px;");
  startService_ = connectionLink(ctx, translate(ctx, "Start service"));
  startService_->setObjectName("startService");
  WindowContext* ui = &instance_;
  connect(startService_, &QLabel::linkActivated, this, [ui] {
    runDetached(start_service(*ui, true));
  });
  // The incoming-only form stacks the start link under the message and has no setup link, so
  // setupServer_ is assigned in the other branch alone and rebuild() tests it before use.
  if (incomingOnly_) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    auto* first = new QHBoxLayout;
    first->addWidget(dot_);
    message_->setFixedWidth(226);
    first->addWidget(message_);
    first->addStretch(1);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setContentsMargins(22, 2, 0, 0);
    second->addWidget(startService_);
    second->addStretch(1);
    column->addLayout(second);
  } else {
    setFixedHeight(42);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->addWidget(dot_);
    row->addWidget(message_);
    row->addWidget(startService_);
    // ", " and the link are one text: a narrow pane wraps it onto a second line rather than
    // cutting the link's end off.
    QLabel* setup = connectionLink(ctx, translate(ctx, "setup_server_tip"), QStringLiteral(", "));
    setup->setObjectName("setupServer");
    setup->setWordWrap(true);
    connect(setup, &QLabel::linkActivated, this, [&ctx] {
      if (ctx.launchUrl) ctx.launchUrl(TARNWICK_PROJECT_PRICING_URL);
    });
    setupServer_ = setup;
    // The link takes what the row has left, so that it wraps only when the pane is narrow.
    row->addWidget(setupServer_, 1);
    row->addStretch(0);
  }
  // Both listeners capture this together with the token, and test the token first, since a notice
  // may come after the widget is gone.
  LifetimeToken alive = lifetime_.token();
  if (auto flag = ctx.registry.find<ServiceStoppedFlag>("stop-service"))
    stopListener_ = flag->stopped.listen([this, alive](bool) {
      if (!alive.expired()) rebuild();
    });
  statusListener_ = instance_.stateGlobal().svcStatus.listen([this, alive](SvcStatus) {
    if (!alive.expired()) rebuild();
  });
  // All the labels must exist by now, as rebuild() writes to them directly.
  rebuild();
  // The first periodic tick is a second away; this asks for the status on the next turn of the
  // loop instead.
  first_ = instance_.timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
    if (!alive.expired()) updateStatus();
  });
  poll_ = instance_.timers().periodic(std::chrono::seconds(1), [this, alive] {
    if (!alive.expired()) updateStatus();
  });
}

// The token expires first, so that callbacks already queued do nothing. If the window has gone,
// instance_ refers to a dead object and the listeners are left alone; otherwise they are taken off
// here.
OnlineStatusWidget::~OnlineStatusWidget() {
  lifetime_.expire();
  if (windowAlive_.expired()) return;
  if (ShellContext* shell = instance_.shell())
    if (auto flag = shell->registry.find<ServiceStoppedFlag>("stop-service")) flag->stopped.unlisten(stopListener_);
  instance_.stateGlobal().svcStatus.unlisten(statusListener_);
}

// Asks the core for its status, publishes it to the window's global state and then asks whether
// the public server is in use. The new status reaches the labels through the svcStatus listener,
// not from here.
void OnlineStatusWidget::updateStatus() {
  // The widget and token are passed as parameters, not captured: parameters are kept in the
  // coroutine's frame, while captures live in the lambda object, which is gone once this function
  // returns and the coroutine may still be waiting.
  auto run = [](OnlineStatusWidget* self, LifetimeToken alive) -> QCoro::Task<void> {
    CorvexaImpl* core = coreOf(self->instance_);
    if (!core) co_return;
    const auto status = co_await guarded(alive, core->mainGetConnectStatus());
    if (!status) co_return;
    auto parsed = base::parseStrict(*status);
    // A reply that is not an object with a whole "status_num" changes nothing.
    if (!parsed || !parsed->is_object() || !parsed->contains("status_num") ||
        !(*parsed)["status_num"].is_number_integer())
      co_return;
    const auto num = (*parsed)["status_num"].get<std::int64_t>();
    StateGlobal& global = self->instance_.stateGlobal();
    // 0 is connecting and 1 is ready; any other number, a negative one included, counts as not
    // ready.
    global.svcStatus.set(num == 0 ? SvcStatus::connecting : num == 1 ? SvcStatus::ready : SvcStatus::notReady);
    // Without the key this is a null value, which fails the integer test at the end, and the
    // connection count then keeps its last value.
    const base::Json video = parsed->contains("video_conn_count") ? (*parsed)["video_conn_count"] : base::Json();
    const auto publicServer = co_await guarded(alive, core->mainIsUsingPublicServer());
    // Nothing listens to publicServer_, so a change has to redraw the line from here; an unchanged
    // answer costs no redraw.
    if (publicServer && *publicServer != self->publicServer_) {
      self->publicServer_ = *publicServer;
      self->rebuild();
    }
    if (video.is_number_integer()) global.videoConnCount.set(static_cast<int>(video.get<std::int64_t>()));
  };
  runDetached(run(this, lifetime_.token()));
}

QString OnlineStatusWidget::message() const { return message_->text(); }

// Reads back the number rebuild() stored on the dot, as the style sheet holds the colour only as
// text.
std::uint32_t OnlineStatusWidget::dotColor() const { return dot_->property("argb").toUInt(); }

// Redraws dot, message and links from the stop flag, the service status and publicServer_. A
// stopped service outranks the status: with the flag set and the status still ready, the dot is
// orange and the text says the service is not running. A missing flag counts as running.
void OnlineStatusWidget::rebuild() {
  ShellContext& ctx = *instance_.shell();
  auto flag = ctx.registry.find<ServiceStoppedFlag>("stop-service");
  const bool stopped = flag && flag->stopped.get();
  const SvcStatus status = instance_.stateGlobal().svcStatus.get();
  const std::uint32_t colour = (stopped || status == SvcStatus::connecting) ? kStatusOrange
                               : status == SvcStatus::ready                 ? kStatusGreen
                                                                            : kStatusRed;
  dot_->setProperty("argb", colour);
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(hexRgb(colour)));
  // Called on each rebuild, the constructor's included, whether or not the status changed. The
  // message is set further down, so message() read from inside the callback still gives the
  // previous text.
  if (onSvcStatusChanged_) onSvcStatusChanged_();
  std::string text;
  if (stopped)
    text = "Service is not running";
  else if (status == SvcStatus::connecting)
    text = "connecting_status";
  else if (status == SvcStatus::notReady)
    text = "not_ready_status";
  else
    text = "Ready";
  message_->setText(QString::fromStdString(translate(ctx, text)));
  startService_->setVisible(stopped);
  // The link needs all three: the service running, the status ready, and the core's answer that
  // the public server is in use.
  if (setupServer_) setupServer_->setVisible(!stopped && status == SvcStatus::ready && publicServer_);
}

// ---------------------------------------------------------------- connection page

ConnectionPage::ConnectionPage(WindowContext& instance, QWidget* parent)
    : QWidget(parent),
      instance_(instance),
      remoteId_(std::make_shared<IDTextEditingController>()),
      fieldController_(std::make_shared<TextEditingController>()),
      windowAlive_(instance.aliveToken()) {
  ShellContext& ctx = *instance_.shell();
  loader_ = std::make_unique<AllPeersLoader>(instance_.timers(), makeAllPeersSources(instance_));
  LifetimeToken alive = lifetime_.token();
  // The loader hands over its change as a function, which is applied here before the options are
  // worked out again, so that the list is filtered from the new peers. After the page is gone the
  // change is dropped unapplied.
  loader_->init([this, alive](std::function<void()> change) {
    if (alive.expired()) return;
    change();
    recomputeOptions();
  });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* boxRow = new QHBoxLayout;
  boxRow->setContentsMargins(20, 22, 20, 12);
  boxRow->addWidget(buildRemoteIDTextField());
  boxRow->addStretch(1);
  column->addLayout(boxRow);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet("color: palette(midlight);");
  column->addWidget(divider);
  auto* peers = new PeerTabPage(instance_);
  column->addWidget(peers, 1);
  CorvexaImpl* core = coreOf(instance_);
  // An outgoing-only build gets neither the dividing line nor the status line; with no core or no
  // answer both are shown.
  if (!(core && core->isOutgoingOnly().value_or(false))) {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet("background: palette(midlight);");
    column->addWidget(line);
    column->addWidget(new OnlineStatusWidget(instance_));
  }
  // The box opens with the id last connected to, when it is empty.
  if (remoteId_->text.get().empty()) {
    lastIdTimer_ = instance_.timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
      if (alive.expired()) return;
      auto run = [](ConnectionPage* self, LifetimeToken alive) -> QCoro::Task<void> {
        CorvexaImpl* core = coreOf(self->instance_);
        if (!core) co_return;
        const auto last = co_await guarded(alive, core->mainGetLastRemoteId());
        if (!last) co_return;
        // Compared in trimmed form, so that a difference in grouping alone does not rewrite the
        // box.
        if (*last != trimID(self->remoteId_->text.get())) {
          self->remoteId_->setId(*last);
          // A changed text fires textChanged, so onTextChanged runs and brings the raw-text
          // controller and the options up to date as well.
          self->field_->setText(QString::fromStdString(self->remoteId_->text.get()));
        }
      };
      runDetached(run(this, alive));
    });
  }
  // `connect` writes the id of every connection started in the main window into this box.
  ctx.registry.put<IDTextEditingController>("", remoteId_);
  ctx.registry.put<TextEditingController>("", fieldController_);
  windowListener_ = instance_.listenWindowEvents([this, alive](const std::string& event) {
    if (!alive.expired()) onWindowEvent(event);
  });
  fullscreenListener_ = instance_.stateGlobal().fullscreen.listen([this, alive](bool on) {
    if (!alive.expired()) onFullScreen(on);
  });
  // A dialog of the page that closes (the sign-in, say) takes the widget that had the keyboard
  // with it, and the window's root is left with it: the keyboard comes back to the box.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && (now == window() || now == instance_.host().rootWidget())) giveFieldTheKeyboard();
  });
}

// Expires the token first, then undoes the constructor's registrations, provided the window still
// lives.
ConnectionPage::~ConnectionPage() {
  lifetime_.expire();
  if (windowAlive_.expired()) return;
  instance_.unlistenWindowEvents(windowListener_);
  instance_.stateGlobal().fullscreen.unlisten(fullscreenListener_);
  loader_->clear();
  if (ShellContext* shell = instance_.shell()) {
    // The registry entry is removed only while it is still this page's controller. Another page
    // may have put its own under the same empty name, and that one must stay.
    if (shell->registry.find<IDTextEditingController>("") == remoteId_)
      shell->registry.remove<IDTextEditingController>("");
    if (shell->registry.find<TextEditingController>("") == fieldController_)
      shell->registry.remove<TextEditingController>("");
  }
}

// Builds the card with the title, field and buttons, and also creates the hidden option list. The
// list is a child of the page and not of the card, whose edges would cut it off.
QWidget* ConnectionPage::buildRemoteIDTextField() {
  ShellContext& ctx = *instance_.shell();
  auto* card = new QFrame;
  card->setObjectName("connectBox");
  card->setFixedWidth(360);
  card->setStyleSheet("#connectBox { border: 1px solid palette(midlight); border-radius: 13px; }");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(22, 14, 22, 14);
  auto* titleRow = new QHBoxLayout;
  auto* title = new QLabel(QString::fromStdString(translate(ctx, "Control Remote Desktop")));
  title->setObjectName("connectTitle");
  title->setStyleSheet("font-size: 19px; font-weight: bold;");
  // A longer language takes a second line rather than losing the title's end.
  title->setWordWrap(true);
  titleRow->addWidget(title, 1);
  auto* help = new ThemedIconLabel(themedHomeIcon(HomeIcon::help), 16);
  help->setObjectName("connectHelp");
  help->setToolTip(QString::fromStdString(translate(ctx, "id_input_tip")));
  titleRow->addWidget(help, 0, Qt::AlignTop);
  column->addLayout(titleRow);
  field_ = new QLineEdit;
  field_->setObjectName("remoteId");
  QFont font(QStringLiteral("WorkSans"));
  font.setPixelSize(22);
  field_->setFont(font);
  field_->setPlaceholderText(QString::fromStdString(translate(ctx, "Enter Remote ID")));
  IDTextInputFormatter::attach(field_);
  // The filter is how the page learns of Escape and of focus moving in or out of the field; see
  // eventFilter.
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { onTextChanged(text); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  column->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* connectButton = new QPushButton(QString::fromStdString(translate(ctx, "Connect")));
  connectButton->setObjectName("connectButton");
  connectButton->setFixedHeight(28);
  connect(connectButton, &QPushButton::clicked, this, [this] { onConnect(); });
  buttons->addWidget(connectButton);
  menuButton_ = new QToolButton;
  menuButton_->setObjectName("connectMenu");
  menuButton_->setFixedSize(28, 28);
  menuButton_->setIconSize(QSize(14, 14));
  // Drawn flat from the palette: the style's own gradient came out another grey after a switch.
  menuButton_->setStyleSheet(
      "QToolButton#connectMenu { background: palette(button); border: 1px solid palette(midlight); border-radius: 4px; }"
      "QToolButton#connectMenu:hover { background: palette(midlight); }");
  menuButton_->setIcon(themedHomeIcon(HomeIcon::arrowDown));
  connect(menuButton_, &QToolButton::pressed, this, [this] { openMenu(QCursor::pos()); });
  buttons->addWidget(menuButton_);
  column->addLayout(buttons);
  // The option list floats under the field, over the page.
  list_ = new QFrame(this);
  list_->setObjectName("autocompleteList");
  // A theme whose popup menu colour or border is 0 falls back to the dialog's colour for it.
  setThemedStyleSheet(ctx, list_, [](const ThemeData& t) {
    return QStringLiteral("#autocompleteList { background: %1; border-radius: 5px; border: 1px solid %2; }")
        .arg(QColor::fromRgba(t.popupMenuColor ? t.popupMenuColor : t.dialogBackground).name(QColor::HexArgb),
             QColor::fromRgba(t.popupMenuBorder ? t.popupMenuBorder : t.dialogBorder).name(QColor::HexArgb));
  });
  new QVBoxLayout(list_);
  list_->layout()->setContentsMargins(0, 5, 0, 0);
  list_->layout()->setSpacing(0);
  list_->hide();
  return card;
}

// Each change of the field's text comes through here, typed or set by code. It keeps the ID
// controller in formatted form and the other controller as the field shows it, and lifts an
// earlier Escape so that the list may appear again.
void ConnectionPage::onTextChanged(const QString& text) {
  optionsDismissed_ = false;
  remoteId_->text.set(formatID(text.toStdString()));
  fieldController_->text = text;
  recomputeOptions();
}

// Fills options_ from the field's text and passes it to showOptions(). An empty field gives no
// options. A peer matches if its ID, user name, host name or alias contains the search text
// anywhere, so "12" finds the ID 41207.
void ConnectionPage::recomputeOptions() {
  const std::string typed = field_ ? field_->text().toStdString() : std::string();
  options_.clear();
  if (typed.empty()) {
    showOptions();
    return;
  }
  if (loader_->peers.empty() && !loader_->isPeersLoaded) {
    // The list is hidden when options_ is empty, so one blank peer stands in to let the "Loading"
    // row appear.
    options_.push_back(Peer{});  // the spinner's placeholder
    showOptions();
    return;
  }
  const std::string search = autocompleteSearchText(typed);
  for (const Peer& p : loader_->peers)
    for (const std::string* f : {&p.id, &p.username, &p.hostname, &p.alias})
      if (base::asciiLower(*f).find(search) != std::string::npos) {
        // Leaving the loop over the fields at the first hit keeps a peer that matches in several
        // of them from being listed twice.
        options_.push_back(p);
        break;
      }
  loader_->queryOnlines(options_);
  showOptions();
}

// Rebuilds the floating list from options_. The old rows are cleared first, even when the list
// then stays hidden because there is nothing to show, the field lacks the focus, or Escape
// dismissed it.
void ConnectionPage::showOptions() {
  if (!list_ || !field_) return;
  while (QLayoutItem* item = list_->layout()->takeAt(0)) {
    // Gone from the screen at once; deleted once the loop is back (a tile may be running its click).
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  if (options_.empty() || !field_->hasFocus() || optionsDismissed_) {
    list_->hide();
    return;
  }
  ShellContext& ctx = *instance_.shell();
  // The same test as in recomputeOptions(), so the blank placeholder peer is drawn as the waiting
  // row and not as a tile.
  const bool spinner = loader_->peers.empty() && !loader_->isPeersLoaded;
  int height = autocompleteListHeight(static_cast<int>(options_.size()));
  if (spinner) {
    auto* wait =
        new QLabel(QString::fromStdString(translate(ctx, "Loading") + QString::fromUtf8("\u2026").toStdString()));
    wait->setObjectName("autocompleteSpinner");
    wait->setAlignment(Qt::AlignCenter);
    wait->setFixedHeight(80);
    list_->layout()->addWidget(wait);
    // Replaces the 52 that the single placeholder would have given.
    height = 80;
  } else {
    // More options than the list's height holds scroll inside it, each row at its own height.
    auto* scroll = new QScrollArea;
    scroll->setObjectName("autocompleteScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The field keeps the focus while the list is scrolled.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet("QScrollArea, #autocompleteRows { background: transparent; }");
    auto* rows = new QWidget;
    rows->setObjectName("autocompleteRows");
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll->setWidget(rows);
    list_->layout()->addWidget(scroll);
    LifetimeToken alive = lifetime_.token();
    for (const Peer& p : options_) {
      std::vector<std::uint32_t> colors;
      if (AccountModels* account = instance_.account())
        for (size_t i = 0; i < p.tags.size() && i < 25; ++i)
          colors.push_back(static_cast<std::uint32_t>(account->ab.getCurrentAbTagColor(p.tags[i])));
      auto* tile = new AutocompletePeerTile(
          ctx, p,
          [this, alive, p] {
            if (!alive.expired()) pick(p);
          },
          std::move(colors));
      tile->setFixedHeight(kOptionHeight);
      column->addWidget(tile);
    }
    column->addStretch(1);
  }
  // The field sits inside the card but the list belongs to the page, so the field's lower left
  // corner is converted to page coordinates.
  const QPoint at = field_->mapTo(this, QPoint(0, field_->height()));
  list_->setGeometry(at.x(), at.y(), std::min(319, std::max(field_->width(), 319)), height);
  list_->setProperty("listHeight", height);
  list_->show();
  list_->raise();
}

// Puts the chosen peer's ID in the box without connecting. Setting the text makes onTextChanged
// fill the options again, so they are cleared after it; in the other order the list could come
// back.
void ConnectionPage::pick(const Peer& peer) {
  remoteId_->setId(peer.id);
  field_->setText(QString::fromStdString(remoteId_->text.get()));
  field_->clearFocus();
  options_.clear();
  showOptions();
}

// Escape is consumed only while the list is visible; at other times it goes on to the field and
// its usual handling. Focus events are noted and then passed on, as the field needs them itself.
bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && list_ &&
        list_->isVisible()) {
      optionsDismissed_ = true;
      list_->hide();
      return true;
    }
    if (event->type() == QEvent::FocusIn)
      onFocusChanged(true);
    else if (event->type() == QEvent::FocusOut)
      onFocusChanged(false);
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once the window has shown and taken the keyboard (it gives it to its root first); a field
  // the user is typing in meanwhile keeps it.
  giveFieldTheKeyboard();
}

// Asks for the focus on a later turn of the loop, after the focus change or show event being
// handled has finished. The conditions are tested at that point, since the field may be hidden or
// disabled by then. An editable line edit that has the focus in this window keeps it.
void ConnectionPage::giveFieldTheKeyboard() {
  LifetimeToken alive = lifetime_.token();
  QMetaObject::invokeMethod(
      this,
      [this, alive] {
        if (alive.expired() || !field_ || !field_->isVisible() || !field_->isEnabled()) return;
        if (auto* typing = qobject_cast<QLineEdit*>(window()->focusWidget()); typing && !typing->isReadOnly()) return;
        field_->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

void ConnectionPage::onFocusChanged(bool focused) {
  focused_.set(focused);
  if (!focused) {
    // A click on an option arrives after the focus left: hide the list on the next turn.
    LifetimeToken alive = lifetime_.token();
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
          // With the pointer over the list it stays up, so that a press on a tile can still become
          // a click.
          if (!alive.expired() && field_ && !field_->hasFocus() && list_ && !list_->underMouse()) list_->hide();
        },
        Qt::QueuedConnection);
    return;
  }
  optionsDismissed_ = false;
  // Peers are fetched when the field first gets the focus, and not again while a fetch is under
  // way or once they are loaded.
  if (!loader_->isPeersLoaded && !loader_->isPeersLoading) loader_->getAllPeers();
  // With the old ID selected, the first key typed replaces it.
  field_->selectAll();
}

// Connects to the ID in the shared controller, which other code can write through the registry,
// and not to the field's text. An empty ID does nothing.
void ConnectionPage::onConnect(bool isFileTransfer, bool isViewCamera, bool isTerminal, bool isTcpTunneling) {
  const std::string id = trimID(remoteId_->text.get());
  if (id.empty()) return;
  ConnectRequest request;
  request.isFileTransfer = isFileTransfer;
  request.isViewCamera = isViewCamera;
  request.isTerminal = isTerminal;
  request.isTcpTunneling = isTcpTunneling;
  runDetached(app::connect(*instance_.shell(), id, request));
}

void ConnectionPage::openMenu(const QPoint& at) {
  ShellContext& ctx = *instance_.shell();
  menuOpen_.set(true);
  // Open, the arrow points up in the accent colour.
  menuButton_->setIcon(halfTurned(themedHomeIcon(HomeIcon::arrowDown, IconInk::fixedColour(QColor::fromRgba(0xFF0071FF))), 14));
  auto* menu = new QMenu(this);
  menu->setObjectName("connectKinds");
  // popup() returns while the menu is still open, so the menu lives on the heap and deletes itself
  // when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  struct Entry {
    std::string label;
    int kind;
  };
  const std::vector<Entry> entries = {{translate(ctx, "Transfer file"), 0},
                                      {translate(ctx, "View camera"), 1},
                                      {translate(ctx, "Terminal") + " (beta)", 2},
                                      {translate(ctx, "TCP tunneling"), 3}};
  for (const Entry& e : entries) {
    QAction* action = menu->addAction(QString::fromStdString(e.label));
    const int kind = e.kind;
    // Exactly one flag is true for each entry: kind 2 gives false, false, true, false, a terminal
    // connection.
    connect(action, &QAction::triggered, this, [this, kind] { onConnect(kind == 0, kind == 1, kind == 2, kind == 3); });
  }
  // With a choice or without one, the arrow turns back when the menu closes.
  connect(menu, &QMenu::aboutToHide, this, [this] {
    menuOpen_.set(false);
    menuButton_->setIcon(themedHomeIcon(HomeIcon::arrowDown));
  });
  menu->popup(at);
}

// A maximize or restore repaints the window's root only if a minimize came before it, and then
// forgets the minimize. Closing tells the core, if there is one.
void ConnectionPage::onWindowEvent(const std::string& event) {
  if (event == "minimize") {
    minimized_ = true;
  } else if (event == "maximize" || event == "restore") {
    if (minimized_) {
      ++forcedRebuilds_;
      if (QWidget* root = instance_.host().rootWidget()) root->update();
    }
    minimized_ = false;
  } else if (event == "close") {
    if (CorvexaImpl* core = coreOf(instance_)) {
      runDetached(core->mainOnMainWindowClose());
    }
  }
}

// Sets the width of the window's resize edge: 0 in full screen. On leaving it the edge depends on
// the state returned to, 0 if maximized and 5 otherwise.
void ConnectionPage::onFullScreen(bool fullscreen) {
  StateGlobal& global = instance_.stateGlobal();
  if (fullscreen)
    global.resizeEdgeSize.set(0);
  else
    global.resizeEdgeSize.set(global.maximized.get() ? 0 : 5);
}

}  // namespace tarnwick::app

// The defaults above are this file's own: the sources batched after it define their own or none.
#undef TARNWICK_PROJECT_PRICING_URL
