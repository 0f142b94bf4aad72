/*
 * Builds the home page: a fixed-width left pane with the ID, the one-time password and a help
 * card, and the connection page beside it unless the client is incoming-only. The constructor
 * reads the client's mode, builds the pane and then subscribes to the update URL, the system error
 * and the server model. Each notice rebuilds only its own part, while a rebuild request replaces
 * the whole pane. The cards are chosen by a pure function from facts gathered at each rebuild.
 * Callbacks hold a lifetime token, which the destructor expires before it detaches the listeners.
 * In incoming-only mode the window's size also follows the column's height.
 */
#include "app/pages/home/classic_home_page.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/themed_icon.h"
#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/fixed_width_button.h"
#include "app/shell/widgets/powered_footer.h"
#include "app/shell/widgets/preset_password_warning.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/turning_buttons.h"
#include "app/pages/home/desktop_tab_page.h"
#include "app/pages/home/connection_page.h"
#include "app/pages/home/desktop_home_page.h"
#include "app/pages/home/home_icons.h"
#include "app/pages/settings/desktop_setting_page.h"
#include "app/pages/settings/settings_env.h"
#include "app/frame/update_progress.h"
#include "app/window/multi_window_manager.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/widget_helpers.h"
#include "app/pages/home/home_helpers.h"

#ifndef TARNWICK_PROJECT_DOWNLOAD_URL
#define TARNWICK_PROJECT_DOWNLOAD_URL "https://corvexa.example/download"
#endif
#ifndef TARNWICK_PROJECT_RELEASES_URL
// The version is appended directly to this text, so a replacement needs its trailing slash:
// version 1.4.0 must end up as the last path segment.
#define TARNWICK_PROJECT_RELEASES_URL "https://corvexa.example/releases/tag/"
#endif
#ifndef TARNWICK_PROJECT_HOME_URL
#define TARNWICK_PROJECT_HOME_URL "https://corvexa.example"
#endif

namespace tarnwick::app {
namespace {
using home_helpers::globalAggregate;
using widget_helpers::hexRgb;

constexpr std::uint32_t kBlue = 0xFF0071FF;


// A read-only field whose double click copies its text (when `copyable` says so) with the
// toast "Copied".
class CopyField final : public QLineEdit {
 public:
  // The context is kept by reference and must outlive the field. An empty `copyable` puts no
  // condition on copying, which is how the ID board uses it.
  CopyField(ShellContext& ctx, std::function<bool()> copyable) : ctx_(ctx), copyable_(std::move(copyable)) {
    setReadOnly(true);
    setFrame(false);
    setStyleSheet("QLineEdit { background: transparent; border: none; }");
  }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // The base class goes first and makes its usual word selection; the copy below takes the whole
    // text whatever is selected.
    QLineEdit::mouseDoubleClickEvent(event);
    if (copyable_ && !copyable_()) return;
    QApplication::clipboard()->setText(text());
    showToast(ctx_, translate(ctx_, "Copied"));
  }

 private:
  ShellContext& ctx_;
  std::function<bool()> copyable_;
};

// The blue bar at the left of a board.
QFrame* blueBar(int height) {
  // A height of 0 leaves the bar to stretch with its row, as on the ID board; the password board
  // passes 52 to keep it shorter than its row.
  auto* bar = new QFrame;
  bar->setFixedWidth(2);
  if (height > 0) bar->setFixedHeight(height);
  bar->setStyleSheet(QStringLiteral("background: %1;").arg(hexRgb(kBlue)));
  return bar;
}

// A board's label: the theme's title colour at half its strength.
QLabel* dimLabel(ShellContext& ctx, const std::string& key, int size, const char* name) {
  auto* label = new QLabel(QString::fromStdString(translate(ctx, key)));
  label->setObjectName(name);
  // One line in English; a longer language takes a second rather than widening the pane's column.
  label->setWordWrap(true);
  // Halving the alpha rather than mixing a grey lets the pane's background show through: opaque
  // black, #ff000000, becomes #80000000. The name must be taken as HexArgb, since the default form
  // drops the alpha.
  QColor ink = QColor::fromRgba(ctx.theme().current().titleLarge.color);
  ink.setAlphaF(ink.alphaF() / 2);
  label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(size).arg(ink.name(QColor::HexArgb)));
  return label;
}

// A small icon button: the icon in the theme's text ink, taken from the palette when painted, so
// a theme switch reaches it (a fixed light grey did not read on the light pane); hovered, the
// raised button's own ground marks it.
class BoardIcon final : public QToolButton {
 public:
  BoardIcon(HomeIcon icon, int size, const std::string& tooltip, std::function<void()> onTap) {
    setToolTip(QString::fromStdString(tooltip));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(size, size));
    setIcon(themedAssetIcon(homeIconAsset(icon)));
    // The button is the connection's context as well as its sender, so the callback goes with it.
    // Whatever `onTap` captures has to live as long as the button does.
    connect(this, &QToolButton::clicked, this, [onTap] {
      if (onTap) onTap();
    });
  }
};

}  // namespace

std::string projectDownloadUrl() { return TARNWICK_PROJECT_DOWNLOAD_URL; }
std::string projectReleaseNotesUrl(const std::string& version) { return TARNWICK_PROJECT_RELEASES_URL + version; }

// Picks at most one card; the first matching case wins, in the order update, system error,
// install, upgrade, quit. With both an update URL and a system error the update card shows first;
// once it is closed, `updateCardClosed` rules that case out and the next call returns the error.
// It reads nothing but the facts, so the same facts give the same card.
HelpCard chooseHelpCard(const HelpCardFacts& f) {
  HelpCard card;
  if (!f.customClient && !f.updateUrl.empty() && !f.updateCardClosed &&
      f.uriPrefix.find("corvexa") != std::string::npos) {
    card.kind = HelpCard::Kind::update;
    card.title = "Status";
    // The application's name becomes part of the translation key: for the name Demo the key is
    // new-version-of-{Demo}-tip.
    card.text = "new-version-of-{" + f.appName + "}-tip";
    card.button = f.installed ? "Update" : "Download";
    card.closeButton = true;
    if (f.installed) {
      card.help = "Changelog";
      card.link = projectReleaseNotesUrl(f.newVersion);
    }
    return card;
  }
  if (!f.systemError.empty()) {
    card.kind = HelpCard::Kind::systemError;
    card.text = f.systemError;
    return card;
  }
  // With installation disabled both the install and the upgrade case are skipped, and an
  // incoming-only client goes straight on to its quit card.
  if (!f.disableInstallation) {
    if (!f.installed) {
      card.kind = HelpCard::Kind::install;
      // An empty text makes buildInstallCard leave the body label out, so an outgoing-only client
      // gets the button alone.
      card.text = f.outgoingOnly ? "" : "install_tip";
      card.button = "Install";
      return card;
    }
    if (f.installedLowerVersion) {
      card.kind = HelpCard::Kind::upgrade;
      card.title = "Status";
      card.text = "Your installation is lower version.";
      card.button = "Click to upgrade";
      return card;
    }
  }
  // Reached when there is no error and nothing to install or upgrade. If the client is not
  // incoming-only either, the card goes back as it was default-made.
  if (f.incomingOnly) card.kind = HelpCard::Kind::quit;
  return card;
}

ClassicHomePage::ClassicHomePage(WindowContext& instance, std::shared_ptr<HomeState> state, QWidget* parent)
    : QWidget(parent), instance_(instance), state_(std::move(state)), windowAlive_(instance.aliveToken()) {
  setObjectName("ClassicHomePage");
  ShellContext& ctx = *instance_.shell();
  // The mode flags must be known before buildLeftPane runs, because they decide the pane's width
  // and which boards it holds. A missing core or a failed call counts as neither mode.
  if (models::FFI* ffi = globalAggregate(instance_); ffi && ffi->core()) {
    incomingOnly_ = ffi->core()->isIncomingOnly().value_or(false);
    outgoingOnly_ = ffi->core()->isOutgoingOnly().value_or(false);
  }
  customClient_ = ctx.isCustomClient();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  leftPane_ = buildLeftPane();
  row->addWidget(leftPane_);
  // An incoming-only client has no right side at all; its window is later fitted to the left pane.
  if (!incomingOnly_) {
    auto* divider = new QFrame;
    divider->setFixedWidth(1);
    divider->setStyleSheet("background: palette(midlight);");
    row->addWidget(divider);
    auto* right = new ConnectionPage(instance_);
    right->setObjectName("ConnectionPage");
    right->setAutoFillBackground(true);
    row->addWidget(right, 1);
  }
  LifetimeToken alive = lifetime_.token();
  // The token is copied into each callback so that one arriving during or after destruction
  // returns before it touches `this`.
  onRebuild(this, [this, alive] {
    if (!alive.expired()) rebuildLeftPane();
  });
  updateUrlListener_ = instance_.stateGlobal().updateUrl.listen([this, alive](const std::string&) {
    if (!alive.expired()) rebuildCards();
  });
  errorListener_ = state_->systemError.listen([this, alive](const std::string&) {
    if (!alive.expired()) rebuildCards();
  });
  if (models::FFI* ffi = globalAggregate(instance_)) {
    // This notice replaces the password board as a whole, whereas the ID field has its own
    // listener on the same model and only changes its text.
    serverListener_ = ffi->serverModel().addListener([this, alive] {
      if (!alive.expired()) rebuildPasswordBoard();
    });
  }
}

ClassicHomePage::~ClassicHomePage() {
  // Expiring the token first turns every callback that captured it into a no-op for the rest of
  // the teardown.
  lifetime_.expire();
  // The state, the timers and the models are reached through the window, so once that is gone
  // there is nothing left to detach from and the reference must not be used.
  if (windowAlive_.expired()) return;
  instance_.stateGlobal().updateUrl.unlisten(updateUrlListener_);
  state_->systemError.unlisten(errorListener_);
  if (models::FFI* ffi = globalAggregate(instance_)) ffi->serverModel().removeListener(serverListener_);
}

void ClassicHomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event comes each time the page is shown again, but the cards' delayed appearance
  // belongs to the first one only.
  if (firstFrameDone_) return;
  firstFrameDone_ = true;
  // The card area shows from the second frame on; an incoming-only window then fits the pane.
  LifetimeToken alive = lifetime_.token();
  // A delay of 0 still waits for control to return to the event loop. The callback reads
  // `cardArea_` when it fires, so a pane rebuilt in the meantime gets its own area shown.
  firstFrameTimer_ = instance_.timers().singleShot(std::chrono::milliseconds(0), [this, alive] {
    if (alive.expired()) return;
    cardsShown_ = true;
    if (cardArea_) cardArea_->setVisible(true);
    if (incomingOnly_) updateWindowSize();
  });
}

// Builds a complete pane and points `leftColumn_`, `passwordBoard_` and `cardArea_` at its new
// widgets. The pane has no parent yet, so the caller must put it into the layout and dispose of
// any earlier one. An outgoing-only client gets neither the ID nor the password board.
QWidget* ClassicHomePage::buildLeftPane() {
  ShellContext& ctx = *instance_.shell();
  auto* pane = new QWidget;
  pane->setObjectName("leftPane");
  // The incoming-only width has to agree with the 280 that updateWindowSize uses for the window.
  const int paneWidth = incomingOnly_ ? 280 : 200;
  pane->setFixedWidth(paneWidth);
  // The pane draws the theme's background itself; the scrolled column over it draws nothing.
  pane->setAttribute(Qt::WA_StyledBackground);
  pane->setStyleSheet(
      QStringLiteral("#leftPane { background: %1; }").arg(QColor::fromRgba(ctx.theme().current().background).name(QColor::HexArgb)));
  auto* paneColumn = new QVBoxLayout(pane);
  paneColumn->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The column takes the viewport's width, which makes its wrapping labels break inside the pane;
  // what does not fit in height is scrolled.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  leftColumn_ = new QWidget;
  leftColumn_->setObjectName("leftColumn");
  leftColumn_->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(leftColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!outgoingOnly_) column->addWidget(buildPresetPasswordWarning(ctx));
  if (customClient_)
    if (QWidget* powered = loadPowered(ctx, TARNWICK_PROJECT_HOME_URL)) column->addWidget(powered);
  // The logo: the first of the brightness's assets that loads; nothing when none does.
  if (auto logo = resolveLogoAsset(ctx, ctx.theme().current().brightness); logo && *logo) {
    QPixmap picture(QString::fromStdString(ctx.assetsRoot + "/" + **logo));
    if (!picture.isNull()) {
      auto* image = new QLabel;
      image->setObjectName("logo");
      // Within 300 by 60 and within the pane's width less the margins: a wider logo would
      // widen the column past the pane, which then cuts it and every text below at the right.
      const int widest = std::min(300, paneWidth - 24);
      // The limit is 176 in the 200 wide pane and 256 in the 280 wide one. A 400 by 100 picture
      // therefore becomes 176 by 44 in the first, bound by its width, and 240 by 60 in the second,
      // bound by its height.
      image->setPixmap(picture.scaled(widest, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      image->setContentsMargins(12, 12, 12, 0);
      column->addWidget(image);
    }
  }
  column->addWidget(buildTip());
  if (!outgoingOnly_) {
    column->addWidget(buildIDBoard());
    passwordBoard_ = buildPasswordBoard();
    column->addWidget(passwordBoard_);
  }
  cardArea_ = new QWidget;
  cardArea_->setObjectName("cardArea");
  // Constructing the layout with the area as parent installs it there and gives the area its
  // ownership; rebuildCards relies on it being present.
  new QVBoxLayout(cardArea_);
  cardArea_->layout()->setContentsMargins(0, 0, 0, 0);
  cardArea_->setVisible(false);  // hidden on the first frame
  column->addWidget(cardArea_);
  // The area is still hidden here, so this call fills it without scheduling a window resize.
  rebuildCards();
  if (incomingOnly_) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    LifetimeToken alive = lifetime_.token();
    // The status line can change the column's height, so its callback has the window measured
    // again.
    column->addWidget(new OnlineStatusWidget(instance_, [this, alive] {
      if (!alive.expired()) scheduleWindowSize();
    }));
  }
  column->addStretch(1);
  scroll->setWidget(leftColumn_);
  paneColumn->addWidget(scroll, 1);
  if (outgoingOnly_) {
    // The settings button in the lower left corner.
    auto* corner = new QHBoxLayout;
    corner->setContentsMargins(12, 0, 0, 6);
    // The corner row belongs to the pane's own column and not to the scrolled one, so the button
    // stays in place while the content scrolls. It opens the first settings tab in the list and
    // does nothing when the list is empty.
    auto* gear = new BoardIcon(HomeIcon::settings, 22, translate(ctx, "Settings"), [&ctx] {
      const auto& keys = settingsTabKeys(ctx);
      if (!keys.empty()) DesktopSettingPage::switch2page(ctx, keys.front());
    });
    gear->setObjectName("cornerSettings");
    corner->addWidget(gear);
    corner->addStretch(1);
    paneColumn->addLayout(corner);
  }
  return pane;
}

QWidget* ClassicHomePage::buildTip() {
  ShellContext& ctx = *instance_.shell();
  auto* tip = new QWidget;
  tip->setObjectName("tip");
  auto* column = new QVBoxLayout(tip);
  column->setContentsMargins(20, 12, 16, 12);
  if (!outgoingOnly_) {
    auto* heading = new QLabel(QString::fromStdString(translate(ctx, "Your Desktop")));
    heading->setObjectName("yourDesktop");
    heading->setStyleSheet("font-size: 19px; font-weight: bold;");
    // A longer language wraps the heading: unwrapped, it widened the column past the pane,
    // which then cut it and every text below at the pane's edge.
    heading->setWordWrap(true);
    column->addWidget(heading);
  }
  auto* text =
      new QLabel(QString::fromStdString(translate(ctx, outgoingOnly_ ? "outgoing_only_desk_tip" : "desk_tip")));
  text->setObjectName("deskTip");
  text->setWordWrap(true);
  // Dimmer than the heading, yet 4.5:1 on the pane in either theme (a fixed grey read in neither);
  // the pane is built again when the theme changes.
  QColor ink = QColor::fromRgba(ctx.theme().current().bodySmall.color);
  ink.setAlphaF(ink.alphaF() * 0.75);
  text->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(ink.name(QColor::HexArgb)));
  column->addWidget(text);
  return tip;
}

QWidget* ClassicHomePage::buildIDBoard() {
  ShellContext& ctx = *instance_.shell();
  auto* board = new QWidget;
  board->setObjectName("idBoard");
  board->setFixedHeight(57);
  auto* row = new QHBoxLayout(board);
  row->setContentsMargins(20, 0, 11, 0);
  row->addWidget(blueBar(0));
  auto* column = new QVBoxLayout;
  column->setContentsMargins(8, 0, 0, 0);
  auto* labels = new QHBoxLayout;
  labels->addWidget(dimLabel(ctx, "ID", 14, "idLabel"));
  labels->addStretch(1);
  auto* more = new BoardIcon(HomeIcon::more, 20, translate(ctx, "Settings"), [&ctx] {
    if (SettingsEnv* env = settingsEnv(ctx); env && env->openSettingsTab) env->openSettingsTab(SettingsTabKey::general);
  });
  more->setObjectName("idBoardSettings");
  labels->addWidget(more);
  column->addLayout(labels);
  auto* field = new CopyField(ctx, {});
  field->setObjectName("serverId");
  QFont font = field->font();
  font.setPixelSize(22);
  field->setFont(font);
  models::FFI* ffi = globalAggregate(instance_);
  const std::string id = ffi ? ffi->serverModel().serverId : std::string();
  // Until the model has an ID the field shows a placeholder; the listener below replaces it when a
  // notice brings one.
  field->setText(QString::fromStdString(id.empty() ? translate(ctx, "Generating ...") : id));
  column->addWidget(field);
  row->addLayout(column, 1);
  if (ffi) {
    LifetimeToken alive = lifetime_.token();
    // The board follows the model's ID; the password board rebuilds on the same notice.
    const int listener = ffi->serverModel().addListener([field, ffi, &ctx, alive] {
      if (alive.expired()) return;
      const std::string now = ffi->serverModel().serverId;
      field->setText(QString::fromStdString(now.empty() ? translate(ctx, "Generating ...") : now));
    });
    LifetimeToken windowAlive = windowAlive_;
    // Each pane rebuild makes a new field with a new listener. Removing the listener when its
    // field is destroyed keeps the model from calling one whose field pointer is dangling. The
    // window's token is tested here because the page's own has already expired when the page
    // itself is being destroyed.
    connect(field, &QObject::destroyed, [ffi, listener, windowAlive] {
      if (!windowAlive.expired()) ffi->serverModel().removeListener(listener);
    });
  }
  return board;
}

// Takes a snapshot of the server model. Nothing in the board updates itself; rebuildPasswordBoard
// makes a new one on each notice.
QWidget* ClassicHomePage::buildPasswordBoard() {
  ShellContext& ctx = *instance_.shell();
  models::FFI* ffi = globalAggregate(instance_);
  auto* board = new QWidget;
  board->setObjectName("passwordBoard");
  auto* row = new QHBoxLayout(board);
  row->setContentsMargins(20, 13, 16, 13);
  row->addWidget(blueBar(52));
  auto* column = new QVBoxLayout;
  column->setContentsMargins(8, 0, 0, 0);
  auto* label = dimLabel(ctx, "One-time Password", 14, "passwordLabel");
  column->addWidget(label);
  // The password counts as usable when sessions are not approved by click alone and the method is
  // not the permanent password only. Otherwise, as with approve mode click, the field cannot be
  // copied by double click and the refresh button is left out.
  const bool usable = ffi && ffi->serverModel().approveMode != "click" &&
                      ffi->serverModel().verificationMethod() != "use-permanent-password";
  auto* line = new QHBoxLayout;
  auto* field = new CopyField(ctx, [usable] { return usable; });
  field->setObjectName("serverPassword");
  QFont font = field->font();
  font.setPixelSize(15);
  field->setFont(font);
  const std::string password = ffi ? ffi->serverModel().serverPassword : std::string();
  field->setText(QString::fromStdString(password.empty() ? translate(ctx, "Generating ...") : password));
  line->addWidget(field, 1);
  if (usable) {
    // `usable` is true only with a non-null `ffi`, so the closure tests just the core, which it
    // looks up at the click.
    auto* refresh = new BoardIcon(HomeIcon::refresh, 22, translate(ctx, "Refresh Password"), [ffi] {
      if (CorvexaImpl* core = ffi->core()) {
        runDetached(core->mainUpdateTemporaryPassword());
      }
    });
    refresh->setObjectName("refreshPassword");
    line->addWidget(refresh);
  }
  CorvexaImpl* core = ffi ? ffi->core() : nullptr;
  // The edit button disappears only when the core answers that settings are disabled; without a
  // core, or when the call fails, it stays.
  if (!(core && core->isDisableSettings().value_or(false))) {
    auto* edit = new BoardIcon(HomeIcon::edit, 22, translate(ctx, "Change Password"),
                               [&ctx] { DesktopSettingPage::switch2page(ctx, SettingsTabKey::safety); });
    edit->setObjectName("changePassword");
    line->addWidget(edit);
  }
  column->addLayout(line);
  row->addLayout(column, 1);
  return board;
}

void ClassicHomePage::rebuildLeftPane() {
  if (!leftPane_) return;
  // buildLeftPane gives the members new widgets, but the layout still holds the old pane, so its
  // pointer is needed for the swap.
  QWidget* old = leftPane_;
  leftPane_ = buildLeftPane();
  // A new card area starts hidden. Once the first frame has passed, no timer will show it, so it
  // is shown here; before that the pending timer does it.
  if (cardsShown_ && cardArea_) cardArea_->setVisible(true);
  delete layout()->replaceWidget(old, leftPane_);  // the old item is ours to delete
  // The old pane is out of the layout but remains a child of the page until the event loop deletes
  // it; hidden, it cannot be drawn over its successor in between.
  old->hide();
  old->deleteLater();
}

void ClassicHomePage::rebuildPasswordBoard() {
  if (!passwordBoard_) return;
  QWidget* fresh = buildPasswordBoard();
  // replaceWidget hands back the layout item of the old board, which the caller owns; the board
  // itself is not deleted with it.
  delete leftColumn_->layout()->replaceWidget(passwordBoard_, fresh);
  passwordBoard_->deleteLater();
  passwordBoard_ = fresh;
}

// Empties the card area, gathers the facts afresh and puts in at most one card. It runs on each
// pane build, on a changed update URL or system error, and when the update card is closed.
void ClassicHomePage::rebuildCards() {
  if (!cardArea_) return;
  ShellContext& ctx = *instance_.shell();
  // A layout item does not own its widget, so both are released separately. The widget must go by
  // deleteLater: the close button's click leads here while that button, inside the removed card,
  // is still delivering its signal.
  while (QLayoutItem* item = cardArea_->layout()->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  HelpCardFacts facts;
  facts.customClient = customClient_;
  facts.incomingOnly = incomingOnly_;
  facts.outgoingOnly = outgoingOnly_;
  facts.updateCardClosed = updateCardClosed_;
  facts.updateUrl = instance_.stateGlobal().updateUrl.get();
  facts.systemError = state_->systemError.get();
  facts.appName = ctx.appName();
  // Without a core the facts keep their default values. A failed call reads as false or empty, so
  // a failed installation check is treated as not installed.
  if (models::FFI* ffi = globalAggregate(instance_); ffi && ffi->core()) {
    CorvexaImpl* core = ffi->core();
    facts.installed = core->mainIsInstalled().value_or(false);
    facts.installedLowerVersion = core->mainIsInstalledLowerVersion().value_or(false);
    facts.disableInstallation = core->isDisableInstallation().value_or(false);
    facts.uriPrefix = core->mainUriPrefixSync().value_or("");
    facts.newVersion = core->mainGetNewVersion().value_or("");
  }
  card_ = chooseHelpCard(facts);
  if (card_.kind == HelpCard::Kind::none) return;
  if (card_.kind == HelpCard::Kind::quit) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 14, 14, 14);
    row->addStretch(1);
    auto* quit = new QPushButton(QString::fromStdString(translate(ctx, "Quit")));
    quit->setObjectName("quit");
    WindowContext* instance = &instance_;
    connect(quit, &QPushButton::clicked, this, [instance] {
      // (Filled in steps: GCC takes the values of a braced map here for unset.)
      engine::EncodableMap arguments;
      arguments[engine::EncodableValue("preventClose")] = engine::EncodableValue(false);
      // The order matters: the window is first told to stop preventing its close, and only then
      // asked to close.
      instance->callOwnWindow("setPreventClose", std::move(arguments));
      instance->callOwnWindow("close");
    });
    row->addWidget(quit);
    cardArea_->layout()->addWidget(box);
  } else if (QWidget* card = buildInstallCard(card_)) {
    // A null card means that the help cards are switched off, and the area then stays empty.
    cardArea_->layout()->addWidget(card);
  }
  // Before the first frame the area is not visible and the first-frame timer does the measuring,
  // so only later changes of card schedule a resize.
  if (incomingOnly_ && cardArea_->isVisible()) scheduleWindowSize();
}

// Serves each kind except quit, so it also draws the update and system error cards. A part whose
// text is empty in `c` is left out. The result is null when the build option hides help cards;
// otherwise it has no parent and the caller must place it.
QWidget* ClassicHomePage::buildInstallCard(const HelpCard& c) {
  ShellContext& ctx = *instance_.shell();
  CorvexaImpl* core = nullptr;
  if (models::FFI* ffi = globalAggregate(instance_)) core = ffi->core();
  if (core && core->mainGetBuildinOption("hide-help-cards").value_or("") == "Y") return nullptr;
  auto* outer = new QWidget;
  outer->setObjectName("helpCard");
  auto* outerColumn = new QVBoxLayout(outer);
  outerColumn->setContentsMargins(0, 20, 0, incomingOnly_ ? 20 : 0);
  auto* card = new QFrame;
  card->setObjectName("helpCardBox");
  // The card's gradient and white ink are the same in both themes.
  card->setStyleSheet(
      "#helpCardBox { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #E242BC, stop:1 #F4727C); }"
      "#helpCardBox QLabel { color: white; }");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 20, 20, 20);
  if (c.closeButton) {
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close = new QToolButton;
    close->setObjectName("closeCard");
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setIcon(themedHomeIcon(HomeIcon::close, IconInk::fixedColour(Qt::white)));
    LifetimeToken alive = lifetime_.token();
    connect(close, &QToolButton::clicked, this, [this, alive] {
      if (alive.expired()) return;
      // The flag is set before the rebuild, because rebuildCards hands it to chooseHelpCard, which
      // then passes over the update case.
      updateCardClosed_ = true;
      rebuildCards();
    });
    closeRow->addWidget(close);
    column->addLayout(closeRow);
  }
  if (!c.title.empty()) {
    auto* title = new QLabel(QString::fromStdString(translate(ctx, c.title)));
    title->setObjectName("cardTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("font-size: 15px; font-weight: bold;");
    column->addWidget(title);
  }
  if (!c.text.empty()) {
    std::string text = translate(ctx, c.text);
    // For version 1.4.0 the translated tip is followed by a space and (1.4.0) with a full stop.
    if (c.kind == HelpCard::Kind::update && core) text += " (" + core->mainGetNewVersion().value_or("") + ").";
    auto* body = new QLabel(QString::fromStdString(text));
    body->setObjectName("cardText");
    body->setWordWrap(true);
    body->setStyleSheet("font-size: 13px;");
    column->addWidget(body);
  }
  if (!c.button.empty()) {
    // The action captures the window and the kind, not the page or `c`, and looks up the shell and
    // the core when clicked. Closing session windows may take a while, and the page need not last
    // through it.
    WindowContext* instance = &instance_;
    const HelpCard::Kind kind = c.kind;
    auto action = [instance, kind] {
      ShellContext* shell = instance->shell();
      models::FFI* ffi = globalAggregate(*instance);
      CorvexaImpl* impl = ffi ? ffi->core() : nullptr;
      if (!shell || !impl) return;
      if (kind == HelpCard::Kind::update) {
        // The installation is checked again at the click, so the choice between updating in place
        // and opening the download page follows the state of that moment.
        if (impl->mainIsInstalled().value_or(false)) {
          runDetached(handleUpdate(*shell, instance->updateCore(), instance->stateGlobal().updateUrl.get()));
        } else if (shell->launchUrl) {
          shell->launchUrl(projectDownloadUrl());
        }
        return;
      }
      // Installing or upgrading replaces this program: the session windows go first.
      auto run = [](WindowContext* instance, HelpCard::Kind kind) -> QCoro::Task<void> {
        // The window and the kind are parameters rather than captures because a coroutine copies
        // its parameters into its own frame; captures would be gone with the closure once this
        // first suspends.
        LifetimeToken alive = instance->aliveToken();
        co_await guarded(alive, instance->windowManager().closeAllSubWindows());
        // Other code has run during the wait, so the core is looked up again instead of reusing
        // the pointer tested before it.
        models::FFI* ffi = globalAggregate(*instance);
        CorvexaImpl* impl = ffi ? ffi->core() : nullptr;
        if (!impl) co_return;
        if (kind == HelpCard::Kind::install)
          (void)impl->mainGotoInstall();
        else
          (void)impl->mainUpdateMe();
      };
      // The click handler returns as soon as the coroutine first suspends, so the window stays
      // responsive while its session windows close.
      runDetached(run(instance, kind));
    };
    auto* button = new FixedWidthButton(ctx, c.button, action);
    button->setObjectName("cardButton");
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 20, 0, 0);
    buttonRow->addStretch(1);
    buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
  }
  if (!c.help.empty()) {
    auto* help = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: white;\">%2</a>")
                                .arg(QString::fromStdString(c.link), QString::fromStdString(translate(ctx, c.help))));
    help->setObjectName("cardHelp");
    help->setAlignment(Qt::AlignCenter);
    help->setStyleSheet("font-size: 12px;");
    // A QLabel reports its link by this signal unless told to open links itself, so the address
    // goes through the shell's launcher, if one is set.
    connect(help, &QLabel::linkActivated, this, [&ctx](const QString& link) {
      if (ctx.launchUrl) ctx.launchUrl(link.toStdString());
    });
    column->addWidget(help);
  }
  outerColumn->addWidget(card);
  return outer;
}

void ClassicHomePage::scheduleWindowSize() {
  // Away from the home page the window's size is not this page's to change.
  if (!isInHomePage(instance_)) return;
  LifetimeToken alive = lifetime_.token();
  // The delay lets the event loop delete the widgets given to deleteLater and lay out the new
  // ones, so that the measurement sees the finished column.
  sizeTimer_ = instance_.timers().singleShot(std::chrono::milliseconds(300), [this, alive] {
    if (!alive.expired()) updateWindowSize();
  });
}

void ClassicHomePage::updateWindowSize() {
  if (!leftColumn_) return;
  // A hint of 260 by 500 is widened to 280 by 500, and the 11 and 38 added below give a window of
  // 291 by 538. The width used is fixed at 280, so only the height can differ from one measurement
  // to the next.
  const QSize size = leftColumn_->sizeHint().expandedTo(QSize(280, 0));
  if (!size.isValid() || size.isEmpty()) return;
  const QSize measured(280, size.height());
  // An unchanged size ends here, so repeated notices do not send the window further frame calls.
  if (measured == homeSize_) return;
  homeSize_ = measured;
  const QSize window = homeSize_ + QSize(11, 38);
  WindowContext* instance = &instance_;
  // The current frame is read first so that its other entries, such as the position, go back
  // unchanged with the new width and height. If the reply holds no map, only those two are sent.
  // The closure captures the window and the size but not the page, which may be gone when the
  // answer comes.
  instance_.callOwnWindow("getFrame", {}, [instance, window](const engine::MethodReply& reply) {
    engine::EncodableMap frame;
    if (const auto* map = reply.result.getIf<engine::EncodableMap>()) frame = *map;
    frame[engine::EncodableValue("width")] = engine::EncodableValue(int64_t(window.width()));
    frame[engine::EncodableValue("height")] = engine::EncodableValue(int64_t(window.height()));
    instance->callOwnWindow("setFrame", std::move(frame));
  });
}

}  // namespace tarnwick::app

// The defaults above are this file's own: the sources batched after it define their own or none.
#undef TARNWICK_PROJECT_DOWNLOAD_URL
#undef TARNWICK_PROJECT_HOME_URL
#undef TARNWICK_PROJECT_RELEASES_URL
