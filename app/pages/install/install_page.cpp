/*
 * Shows the install page and drives it from a few fields: the path, three options and the flags
 * for buttons, Cancel and progress. Handlers change these fields and then call sync(), which
 * copies them to the widgets. The constructor reads the core's defaults, builds the widgets and,
 * if the printer option is on, checks the printer before the buttons can be used. Slow core calls
 * run as coroutines that carry a lifetime token, since the page may be gone when they resume. A
 * window close is answered by shutting the FFI first; InstallPage wraps the body in a window strip
 * with one tab.
 */
#include "app/pages/install/install_page.h"

#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyleOptionFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/future.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/pages/install/install_core.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/drag_to_resize_area.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"
#include "engine/plugins/file_selection.h"
#include "platform/fs/windows_paths.h"

// The build's privacy statement (a setting of the build, not of this file).
#ifndef TARNWICK_PRIVACY_URL
#error "TARNWICK_PRIVACY_URL is set by the build"
#endif

namespace tarnwick::app {
namespace {

// The time-out message in checkPrinterInstalled() spells out the 5 seconds, so the two must change
// together.
constexpr auto kPrinterCheckLimit = std::chrono::seconds(5);
constexpr const char* kPrinterCheckFailed = "Failed to check printer installation status: ";

// A member of the core's install options, as text; a missing or other member is empty.
std::string optionOf(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  // The type is tested first because get<std::string>() throws on anything else. A bare number 0
  // therefore reads as empty, not as "0".
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString shown(ShellContext& ctx, const std::string& text) { return QString::fromStdString(translate(ctx, text)); }

// The page's buttons look like the dialogs' (the main action filled, the others outlined).
QPushButton* button(ShellContext& ctx, const std::string& label, QIcon icon, const char* name, bool filled,
                    std::function<void()> onPressed) {
  QPushButton* b = filled ? filledButton(ctx, label, std::move(onPressed)) : outlinedButton(ctx, label, std::move(onPressed));
  b->setObjectName(name);
  b->setIcon(icon);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// An option's box with its label; the whole row is its button.
class OptionBox final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // The stock test takes only the indicator and its label, so a click in the free space beside a
  // short label would miss.
  bool hitButton(const QPoint& point) const override { return rect().contains(point); }
};

QIcon standard(QStyle::StandardPixmap icon) { return qApp->style()->standardIcon(icon); }

// Asks the core whether the app's printer is installed, answering within the limit.
QCoro::Task<void> askPrinterInstalled(InstallCore& core, Completer<std::string> answer) {
  // The limit is not kept here: the caller's timer holds another copy of answer and fails it if
  // the time runs out first.
  auto asked = co_await core.mainGetCommon("is-printer-installed");
  if (asked) answer.complete(*asked);
  else answer.fail(asked.error());
}

// The installation runs in the core; a call the bridge could not hand over is only logged.
QCoro::Task<void> handOver(InstallCore& core, ShellContext& ctx, LifetimeToken alive, std::string what,
                           QCoro::Task<CoreWritten> call) {
  auto done = co_await std::move(call);
  // The token is tested before ctx is touched, because the page may have closed while the core was
  // working.
  if (!done && !alive.expired()) ctx.log(what + ": " + done.error());
  (void)core;
}

}  // namespace

// Each chosen option adds its word with a blank in front, so start menu and printer give "
// startmenu printer", and no option gives an empty text.
std::string installOptionsText(bool startMenu, bool desktopIcon, bool printer) {
  std::string text;
  if (startMenu) text += " startmenu";
  if (desktopIcon) text += " desktopicon";
  if (printer) text += " printer";
  return text;
}

InstallPageBody::InstallPageBody(WindowContext& instance, InstallCore& core, QWidget* parent)
    : QWidget(parent),
      instance_(instance),
      ctx_(*instance.shell()),
      core_(core),
      fileSelection_(instance.host().messenger(), engine::plugins::kFileSelectionPluginChannel) {
  setObjectName("InstallPageBody");
  // A failed read is logged and the page still opens; the user can pick a folder with Change Path.
  if (auto path = core_.installInstallPath()) path_ = *path;
  else ctx_.log("installInstallPath: " + path.error());
  // Starts as an empty object so that optionOf() can search it even when the call below fails.
  nlohmann::json options = nlohmann::json::object();
  if (auto text = core_.installInstallOptions()) {
    // With exceptions turned off, text that is not JSON gives a discarded value. That is no object
    // either, so the next line replaces it too.
    options = nlohmann::json::parse(*text, nullptr, false);
    if (!options.is_object()) options = nlohmann::json::object();
  } else {
    ctx_.log("installInstallOptions: " + text.error());
  }
  // The defaults differ when a member is missing: the two shortcuts are on unless the core says
  // "0", whereas the printer is off unless it says "1".
  startMenu_ = optionOf(options, "STARTMENUSHORTCUTS") != "0";
  desktopIcon_ = optionOf(options, "DESKTOPSHORTCUTS") != "0";
  printer_ = optionOf(options, "PRINTER") == "1";
  // Must come before the printer check, whose first step is a sync() that uses the widgets made
  // here.
  build();
  windowListener_ = instance_.listenWindowEvents([this](const std::string& event) {
    if (event == "close") onWindowClose();
  });
  if (printer_) checkPrinterInstalled();
}

// The listener captures this, so it must be gone before the page is.
InstallPageBody::~InstallPageBody() { instance_.unlistenWindowEvents(windowListener_); }

// Settles the printer option from the core's answer. The core's reply and a timer race for one
// Completer, and the page waits on its future.
QCoro::Task<void> InstallPageBody::checkPrinterInstalled() {
  LifetimeToken alive = lifetime_.token();
  // Blocks installing and changing options until the answer is in, because printer_ is overwritten
  // below. Cancel has its own flag and stays usable.
  buttonsEnabled_ = false;
  showProgress_ = true;
  sync();
  Completer<std::string> answer;
  auto limit = ctx_.timers().singleShot(kPrinterCheckLimit, [answer]() mutable {
    answer.fail("the check timed out after 5 seconds");
  });
  // Deliberately not awaited: waiting here would hold the page for as long as the core takes, and
  // the timer could not end the wait.
  askPrinterInstalled(core_, answer);
  Future<std::string> result = answer.future();
  co_await guarded(alive, result);
  // The timer is dropped as soon as the wait is over, as it has nothing left to limit.
  limit.reset();
  if (result.hasError()) {
    printer_ = false;
    ctx_.log(std::string(kPrinterCheckFailed) + result.error());
  } else {
    const std::string& given = *result.value();
    // "true" ticks the box and "false" clears it silently; any other text clears it as well, but
    // is logged.
    printer_ = given == "true";
    if (given != "true" && given != "false") ctx_.log(kPrinterCheckFailed + given);
  }
  showProgress_ = false;
  buttonsEnabled_ = true;
  sync();
}

// Sets the flags before the call, so that a second press returns at the first line and Cancel does
// nothing while the core installs. The options and path go out as they stand at this moment.
void InstallPageBody::install() {
  if (!buttonsEnabled_) return;
  buttonsEnabled_ = false;
  cancelEnabled_ = false;
  showProgress_ = true;
  sync();
  handOver(core_, ctx_, lifetime_.token(), "installInstallMe",
           core_.installInstallMe(installOptionsText(startMenu_, desktopIcon_, printer_), path_));
}

// Lets the user pick a parent folder and joins the app name to it. path_ is written only at the
// end, so a failure or a cancelled picker leaves the old path in place.
QCoro::Task<void> InstallPageBody::selectInstallPath() {
  if (!buttonsEnabled_) co_return;
  LifetimeToken alive = lifetime_.token();
  engine::EncodableMap arguments;
  arguments[engine::EncodableValue("title")] = engine::EncodableValue(translate(ctx_, "Change Path"));
  arguments[engine::EncodableValue("initialDirectory")] = engine::EncodableValue(path_);
  const engine::MethodReply reply =
      co_await guarded(alive, ChannelCall(fileSelection_, "getDirectory", engine::EncodableValue(std::move(arguments))));
  if (reply.kind != engine::MethodReply::Kind::Success) {
    ctx_.log("Failed to pick the installation folder: " + reply.error.code + " " + reply.error.message);
    co_return;
  }
  // getIf gives null when the reply holds no string, which is treated like an empty folder.
  const std::string* folder = reply.result.getIf<std::string>();
  if (!folder || folder->empty()) co_return;  // the picker was cancelled
  const std::string chosen = *folder;
  auto appName = co_await guarded(alive, core_.mainGetAppName());
  if (!appName || appName->empty()) {
    ctx_.log("Failed to pick the installation folder: the app name is unknown" +
             (appName ? std::string() : ": " + appName.error()));
    co_return;
  }
  // The name is added because the user picks where the program's folder goes, not the folder
  // itself.
  path_ = platform::fs::joinWindows(chosen, *appName);
  sync();
}

void InstallPageBody::runWithoutInstall() {
  if (!buttonsEnabled_) return;
  handOver(core_, ctx_, lifetime_.token(), "installRunWithoutInstall", core_.installRunWithoutInstall());
}

// Only asks the window to close; shutting the FFI is left to onWindowClose(), which the window's
// close event starts.
void InstallPageBody::cancel() {
  if (!cancelEnabled_) return;
  instance_.callOwnWindow("close");
}

// The order matters: the FFI is closed while the window still exists, then the hold on closing is
// lifted, and only then is the window told to close. With the hold still set, that last call would
// not get through.
QCoro::Task<void> InstallPageBody::onWindowClose() {
  LifetimeToken alive = lifetime_.token();
  co_await guarded(alive, ctx_.globalFFI().close());
  instance_.callOwnWindow("setPreventClose", {{engine::EncodableValue("preventClose"), engine::EncodableValue(false)}});
  instance_.callOwnWindow("close");
}

// The field is what counts, not the box: the click has already flipped the box, and sync() sets it
// again from the field.
void InstallPageBody::toggle(bool& option) {
  if (!buttonsEnabled_) return;
  option = !option;
  sync();
}

// Runs once, from the constructor. The widgets get no state of their own here; the sync() at the
// end fills them from the fields.
void InstallPageBody::build() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("installScroll");
  // The content follows the width of the viewport, so the labels can wrap, and a window that is
  // too small scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setObjectName("installContent");
  // The window's ground shows through, in either theme.
  scroll->setStyleSheet("QScrollArea#installScroll, QWidget#installContent { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(30, 24, 30, 24);
  column->setSpacing(14);

  auto* heading = new QLabel(shown(ctx_, "Installation"));
  heading->setObjectName("installHeading");
  heading->setStyleSheet("font-size: 24px; font-weight: bold;");
  column->addWidget(heading);

  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(10);
  auto* pathLabel = new QLabel(shown(ctx_, "Installation Path") + ":");
  // In a narrow window the label wraps, and the path keeps the room it needs to show whole.
  pathLabel->setWordWrap(true);
  pathRow->addWidget(pathLabel);
  pathField_ = new QLineEdit;
  pathField_->setObjectName("installPath");
  // The path can be read and copied but changes only through selectInstallPath().
  pathField_->setReadOnly(true);
  pathRow->addWidget(pathField_, 1);
  changePath_ = button(ctx_, "Change Path", standard(QStyle::SP_DirOpenIcon), "changePath", false, [this] { selectInstallPath(); });
  pathRow->addWidget(changePath_);
  column->addLayout(pathRow);

  // A box with its label: a click on either flips the option while the buttons are enabled.
  auto optionRow = [this, column](const QString& label, const char* name, bool InstallPageBody::*option) {
    auto* box = new OptionBox(label);
    box->setObjectName(name);
    box->setCursor(Qt::PointingHandCursor);
    // Listens to clicked and not to toggled: setChecked() in sync() emits toggled, which would
    // flip the option again on a refresh.
    QObject::connect(box, &QCheckBox::clicked, box, [this, option](bool) { toggle(this->*option); });
    column->addWidget(box);
    return box;
  };
  startMenuBox_ = optionRow(shown(ctx_, "Create start menu shortcuts"), "startMenuShortcuts", &InstallPageBody::startMenu_);
  desktopIconBox_ = optionRow(shown(ctx_, "Create desktop icon"), "desktopIcon", &InstallPageBody::desktopIcon_);
  printerBox_ = optionRow(shown(ctx_, "Install {" + ctx_.appName() + "} Printer"),
                          "installPrinter", &InstallPageBody::printer_);

  auto* notice = new QFrame;
  notice->setObjectName("agreementNotice");
  notice->setStyleSheet("QFrame#agreementNotice { border: 1px solid palette(mid); border-radius: 6px; }");
  auto* noticeRow = new QHBoxLayout(notice);
  noticeRow->setContentsMargins(12, 12, 12, 12);
  noticeRow->setSpacing(10);
  auto* info = new QLabel;
  info->setPixmap(dialogIconPixmap(DialogIcon::info, 0xFF0071FF, 22));
  noticeRow->addWidget(info, 0, Qt::AlignTop);
  auto* noticeText = new QVBoxLayout;
  auto* tip = new QLabel(shown(ctx_, "agreement_tip"));
  tip->setObjectName("agreementTip");
  tip->setWordWrap(true);
  noticeText->addWidget(tip);
  // The translated text is escaped because it lands in rich text, where a "<" or "&" in it would
  // be read as markup.
  auto* link = new QLabel(QStringLiteral("<a href=\"privacy\" style=\"color:#2196F3; text-decoration: underline;\">%1</a> &#x2197;")
                              .arg(shown(ctx_, "End-user license agreement").toHtmlEscaped()));
  link->setObjectName("licenseLink");
  link->setTextFormat(Qt::RichText);
  link->setCursor(Qt::PointingHandCursor);
  link->setToolTip(TARNWICK_PRIVACY_URL);
  // The href is only a marker. The label does not open links itself, so the address comes from the
  // build's constant.
  QObject::connect(link, &QLabel::linkActivated, link, [this](const QString&) {
    if (ctx_.launchUrl) ctx_.launchUrl(TARNWICK_PRIVACY_URL);
  });
  noticeText->addWidget(link, 0, Qt::AlignLeft);
  noticeRow->addLayout(noticeText, 1);
  column->addWidget(notice);
  column->addStretch(1);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(10);
  progress_ = new QProgressBar;
  progress_->setObjectName("installProgress");
  // A range from 0 to 0 makes Qt show a busy bar without a percentage, as no measure of progress
  // is available here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(6);
  bottom->addWidget(progress_, 1);
  // While the bar is visible its stretch of 1 takes the free room. Once hidden it leaves the
  // layout, and this spacer keeps the buttons at the right.
  bottom->addStretch(0);
  cancel_ = button(ctx_, "Cancel", dialogIcon(DialogIcon::close, 0xFF0071FF), "cancel", false, [this] { cancel(); });
  accept_ = button(ctx_, "Accept and Install", dialogIcon(DialogIcon::check, 0xFFFFFFFF), "acceptAndInstall", true, [this] { install(); });
  bottom->addWidget(cancel_);
  bottom->addWidget(accept_);
  // Read once: the core decides whether the program may run from where it is.
  auto hideRunWithout = core_.installShowRunWithoutInstall();
  if (!hideRunWithout) ctx_.log("installShowRunWithoutInstall: " + hideRunWithout.error());
  // The button is made only when the call answers false. On true or on a failure runWithout_ stays
  // unset, which sync() allows for.
  if (hideRunWithout && !*hideRunWithout) {
    runWithout_ = button(ctx_, "Run without install", standard(QStyle::SP_ComputerIcon), "runWithoutInstall", false,
                         [this] { runWithoutInstall(); });
    bottom->addWidget(runWithout_);
  }
  column->addLayout(bottom);

  // Comes after the content has its layout, which Qt requires for the content to show; the scroll
  // area then owns it.
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  sync();
}

// The one place where fields become widget state; call it after changing any of them. It may run
// repeatedly, as it only sets values.
void InstallPageBody::sync() {
  pathField_->setText(QString::fromStdString(path_));
  QStyleOptionFrame frame;
  frame.initFrom(pathField_);
  const int textWidth = pathField_->fontMetrics().horizontalAdvance(pathField_->text());
  // Makes room for the whole path: a text 300 px wide gives 308 px of content, to which the style
  // adds its frame. The text is set first because the width is measured from it.
  pathField_->setMinimumWidth(
      pathField_->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(textWidth + 8, 0), pathField_).width());
  const std::pair<QCheckBox*, bool> boxes[] = {{startMenuBox_, startMenu_}, {desktopIconBox_, desktopIcon_}, {printerBox_, printer_}};
  for (auto [box, on] : boxes) {
    box->setChecked(on);
    box->setEnabled(buttonsEnabled_);
  }
  changePath_->setEnabled(buttonsEnabled_);
  accept_->setEnabled(buttonsEnabled_);
  if (runWithout_) runWithout_->setEnabled(buttonsEnabled_);
  // Separate from the other buttons, since Cancel works during the printer check but not during an
  // installation.
  cancel_->setEnabled(cancelEnabled_);
  progress_->setVisible(showProgress_);
}

// Builds from the inside out: the body becomes the page of the only tab, the strip shows the
// controller's tabs, and the resize border holds the strip. The core is kept by reference in the
// body and must outlive it.
InstallPage::InstallPage(WindowContext& instance, InstallCore& core, QWidget* parent)
    : QWidget(parent), instance_(instance) {
  setObjectName("InstallPage");
  DesktopTabController& controller = instance_.makeTabController(DesktopTabType::install);
  body_ = new InstallPageBody(instance_, core);
  TabInfo tab;
  tab.key = "install";
  tab.label = "install";
  // As this is the only tab, closing it would leave the window empty.
  tab.closable = false;
  tab.page = body_;
  controller.add(std::move(tab));
  strip_ = new DesktopTab(instance_, controller, DesktopTab::Options{});
  // Read once, so a later change of the edge size does not reach this border.
  const int edge = static_cast<int>(instance_.stateGlobal().resizeEdgeSize.get());
  auto* border = new DragToResizeArea(instance_, strip_, edge, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(border);
}

InstallPage::~InstallPage() {
  // The strip and its pages go first: they hold the controller.
  delete strip_;
  // Qt deletes child widgets only after this destructor's body has run, which would be too late
  // for a strip that still refers to the controller released here.
  instance_.releaseTabController();
}

}  // namespace tarnwick::app
