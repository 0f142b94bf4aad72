/*
 * Takes a release address through three dialogs in turn: a verification, a download with a painted
 * progress bar, and a prompt that starts the installation. handleUpdate runs the first as a
 * coroutine and opens the second, whose UpdateProgress widget starts the download itself and then
 * polls the core on a timer. The bar and the Cancel button share two heap cells, the download's id
 * and a hook that stops the polling. The core answers in two ways, as results of a call and as
 * named events, so an event handler is registered before the command that may raise the event.
 * Work that can finish after a widget has gone checks a lifetime token before it touches that
 * widget.
 */
#include "app/frame/update_progress.h"

#include <algorithm>
#include <chrono>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/native/soft_assert.h"
#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/update_core.h"
#include "app/window/state_global.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

// Spaces both the progress polls of the bar and the waits of cancelDownload.
constexpr auto kPollInterval = std::chrono::milliseconds(300);
constexpr int kCancelPolls = 10;
// The first three unreadable answers are only logged and the fourth ends the download. A good
// answer in between does not reset the count.
constexpr int kUnreadableAnswersTolerated = 3;
constexpr const char* kDownloaderNotFound = "error:Downloader not found";
constexpr const char* kDownloadNewVersion = "download-new-version";
constexpr const char* kUpdateMe = "update-me";

OverlayDialogManager& dialogs(ShellContext& ctx) { return ctx.globalFFI().dialogManager(); }

// With an app name of "Demo", the parts "Downloading {" and "}" give "Downloading {Demo}".
std::string appNamed(ShellContext& ctx, const std::string& before, const std::string& after) {
  return before + ctx.appName() + after;
}

// Turns the awaited call into a completer, so that handleUpdate can wait for the answer and the
// dialog's closing at the same time instead of for the call alone.
QCoro::Task<void> askCore(UpdateCore& core, std::string key, Completer<CoreResult<std::string>> answer) {
  auto asked = co_await core.mainGetCommon(key);
  answer.complete(std::move(asked));
}

// Sends a command the flow does not wait for; a failure is only logged.
QCoro::Task<void> sendCommand(ShellContext& ctx, UpdateCore& core, std::string key, std::string value,
                              LifetimeToken alive) {
  auto sent = co_await core.mainSetCommon(key, value);
  if (!sent && !alive.expired()) ctx.log(key + ": " + sent.error());
}

// Cancel of the download dialog: the polling stops, the core cancels, and the dialog
// closes once the core has forgotten the download, or after ten polls in any case.
QCoro::Task<void> cancelDownload(ShellContext& ctx, UpdateCore& core, std::shared_ptr<std::string> downloadId,
                                 std::shared_ptr<std::function<void()>> onCanceled, std::function<void()> close) {
  // Polling has to stop before the core is told to cancel. A later poll could read
  // "error:Downloader not found", which updateProgress takes for a failed download and would
  // answer with the error dialog.
  if (*onCanceled) (*onCanceled)();
  const std::string id = *downloadId;
  auto cancelled = co_await core.mainSetCommon("cancel-downloader", id);
  if (!cancelled) ctx.log("cancel-downloader: " + cancelled.error());
  // The waits add up to at most 10 x 300 ms = 3 s, plus the time the queries take. A failed query
  // counts as one more round and does not end the loop.
  for (int i = 0; i < kCancelPolls; ++i) {
    Future<Unit> wait = ctx.timers().delay(kPollInterval);
    co_await wait;
    if (wait.hasError()) co_return;  // the window went
    auto answer = co_await core.mainGetCommon("download-data-" + id);
    if (answer && *answer == kDownloaderNotFound) break;
  }
  close();
}

QWidget* downloadDialog(ShellContext& ctx, UpdateCore& core, const std::string& releaseUrl, const std::string& downloadUrl,
                        std::function<void()> close) {
  // Both cells are shared because the Cancel button needs values that the bar sets later: the id
  // arrives with an event, and the bar's constructor replaces the empty hook. Until then the hook
  // can be called and does nothing.
  auto downloadId = std::make_shared<std::string>();
  auto onCanceled = std::make_shared<std::function<void()>>([] {});
  CustomAlertDialogParams p;
  p.title = dialogTitle(ctx, appNamed(ctx, "Downloading {", "}"));
  p.content = new UpdateProgress(ctx, core, releaseUrl, downloadUrl, downloadId, onCanceled);
  p.contentMaxWidth = 500;
  p.actions = {outlinedButton(ctx, "Cancel", [&ctx, &core, downloadId, onCanceled, close] {
    cancelDownload(ctx, core, downloadId, onCanceled, close);
  })};
  return new CustomAlertDialog(ctx, std::move(p));
}

QWidget* verifyingDialog(ShellContext& ctx, std::function<void()> close) {
  auto* bar = new QProgressBar;
  bar->setObjectName("verifyingProgress");
  // An empty range makes Qt show a busy indicator, as the verification reports no progress.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  bar->setMinimumWidth(300);
  CustomAlertDialogParams p;
  p.title = dialogTitle(ctx, "Preparing for installation ...");
  p.content = bar;
  p.contentMaxWidth = 500;
  p.actions = {outlinedButton(ctx, "Close", close)};
  p.onCancel = close;
  return new CustomAlertDialog(ctx, std::move(p));
}

}  // namespace

// The result has two levels. No value means the dialog ended first; a value holds the core's
// result, which may itself be an error. A future that ended without a value is turned into such an
// error, so it can't be mistaken for a closed dialog.
Future<CoreResult<std::string>> waitForUpdateVerification(Future<CoreResult<std::string>> answer, Future<bool> dialog) {
  Completer<CoreResult<std::string>> first;
  answer.then([first, answer]() mutable {
    if (answer.value()) first.complete(*answer.value());
    else first.complete(std::unexpected(answer.hasError() ? answer.error() : std::string("no answer")));
  });
  dialog.then([first]() mutable { first.complete(std::nullopt); });
  return first.future();
}

// The address is taken by value because the coroutine suspends while it waits, and the caller's
// string may be gone by then. The context and the core are held by reference and must outlast the
// flow.
QCoro::Task<void> handleUpdate(ShellContext& ctx, UpdateCore& core, std::string releaseUrl) {
  OverlayDialogManager& manager = dialogs(ctx);
  manager.dismissAll();
  OverlayDialogManager::Builder<bool> verifying = [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                         QWidget*) -> QWidget* {
    return verifyingDialog(ctx, [close] { close(std::nullopt); });
  };
  Future<bool> dialogDone = manager.show<bool>(verifying, false, false, std::string(kVerifyingUpdateTag));
  Completer<CoreResult<std::string>> answer;
  askCore(core, "verified-download-url-" + releaseUrl, answer);
  Future<CoreResult<std::string>> first = waitForUpdateVerification(answer.future(), dialogDone);
  co_await first;
  // Closed before the core answered: the flow ends, and a late answer opens nothing.
  if (!first.value()) co_return;
  const CoreResult<std::string>& verified = *first.value();
  if (!verified) {
    showUpdateError(ctx, releaseUrl, verified.error());
    co_return;
  }
  // The call can succeed and still carry a refusal in its text: "error:bad signature" is shown as
  // "bad signature", the 6 characters of the prefix being cut off.
  if (verified->starts_with("error:")) {
    showUpdateError(ctx, releaseUrl, verified->substr(6));
    co_return;
  }
  const std::string downloadUrl = *verified;
  // The verification dialog is still open here and must go before the download dialog takes its
  // place.
  manager.dismissAll();
  OverlayDialogManager::Builder<bool> download = [&ctx, &core, releaseUrl, downloadUrl](
                                                     OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                     QWidget*) -> QWidget* {
    return downloadDialog(ctx, core, releaseUrl, downloadUrl, [close] { close(std::nullopt); });
  };
  manager.show<bool>(download);
}

UpdateProgress::UpdateProgress(ShellContext& ctx, UpdateCore& core, std::string releaseUrl, std::string downloadUrl,
                               std::shared_ptr<std::string> downloadId, std::shared_ptr<std::function<void()>> onCanceled,
                               QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      core_(core),
      coreAlive_(core.aliveToken()),
      releaseUrl_(std::move(releaseUrl)),
      downloadUrl_(std::move(downloadUrl)),
      downloadId_(std::move(downloadId)) {
  setObjectName("updateProgress");
  setFixedHeight(20);
  setMinimumWidth(300);
  LifetimeToken alive = lifetime_.token();
  *onCanceled = [this, alive] {
    if (!alive.expired()) stop();
  };
  // Registered before the command below is sent, so that an event raised at once still finds its
  // handler.
  core_.registerEventHandler(kDownloadNewVersion, kDownloadNewVersion, [this, alive](const base::Json& event) {
    if (!alive.expired()) onDownloadEvent(event);
  });
  // A command the core never received would leave the bar waiting for good.
  auto start = [](UpdateCore& core, std::string url, LifetimeToken alive, UpdateProgress* self) -> QCoro::Task<void> {
    auto sent = co_await core.mainSetCommon(kDownloadNewVersion, url);
    // The token is tested before self is used, since the dialog may have been closed during the
    // wait.
    if (!sent && !alive.expired()) self->onError(sent.error());
  };
  start(core_, downloadUrl_, alive, this);
}

UpdateProgress::~UpdateProgress() {
  // A dialog may go after its window's context, and the core with it.
  if (coreAlive_.expired()) return;
  stop();
  core_.unregisterEventHandler(kDownloadNewVersion, kDownloadNewVersion);
  core_.unregisterEventHandler(kUpdateMe, kUpdateMe);
}

// An event with a string "id" means the download has begun, and polling starts. Anything else is a
// failure, shown by its "error" string or, lacking one, by the whole event as text.
void UpdateProgress::onDownloadEvent(const base::Json& event) {
  const auto id = event.find("id");
  if (id != event.end() && id->is_string()) {
    *downloadId_ = id->get<std::string>();
    // The callback can hold a bare pointer because the widget owns the timer, and dropping the
    // timer is how polling ends.
    timer_ = ctx_.timers().periodic(kPollInterval, [this] { updateProgress(); });
    return;
  }
  const auto error = event.find("error");
  onError(error != event.end() && error->is_string() ? error->get<std::string>() : event.dump());
}

// Sorts an answer into three cases. An error reported by the core ends the download at once, an
// answer that can't be read is a failure tolerated a few times, and readable figures update the
// bar.
void UpdateProgress::updateProgress() {
  std::string error;
  auto answer = core_.mainGetCommonSync("download-data-" + *downloadId_);
  std::optional<long long> total;
  long long downloaded = 0;
  bool finished = false;
  std::string failure;
  if (answer && answer->starts_with("error:")) {
    error = answer->substr(6);
  } else if (!answer) {
    failure = answer.error();
  } else {
    // Malformed text must not throw out of a timer callback, so parsing is told not to raise
    // exceptions, and the object test below catches the bad result.
    const auto data = base::Json::parse(*answer, nullptr, false);
    if (!data.is_object()) {
      failure = "the answer is not a JSON object: " + *answer;
    } else {
      const auto t = data.find("total_size"), d = data.find("downloaded_size"), f = data.find("finished"),
                 e = data.find("error");
      // A missing total is no failure: the size may be unknown, and the bar then stays empty. The
      // downloaded size and the finished flag are required.
      if (t != data.end() && t->is_number_integer()) total = t->get<long long>();
      if (d == data.end() || !d->is_number_integer()) failure = "\"downloaded_size\" is not an integer";
      else downloaded = d->get<long long>();
      if (f == data.end() || !f->is_boolean()) failure = "\"finished\" is not a boolean";
      else finished = f->get<bool>();
      // The core's own error counts only when the required fields could be read; a null "error"
      // means none.
      if (failure.empty() && e != data.end() && !e->is_null()) error = e->is_string() ? e->get<std::string>() : e->dump();
    }
  }
  if (!failure.empty()) {
    ++getDataFailedCount_;
    ctx_.log("Failed to get download data " + downloadUrl_ + ", error " + failure);
    if (getDataFailedCount_ <= kUnreadableAnswersTolerated) return;
    error = failure;
  }
  if (!error.empty()) {
    onError(error);
    return;
  }
  // The figures are stored only after the checks above, so a tolerated failure leaves the bar at
  // its last good state.
  totalSize_ = total;
  downloadedSize_ = downloaded;
  done_ = finished;
  // The flag alone is not enough: with 4000 of 5000 bytes and "finished" true, polling goes on.
  if (done_ && totalSize_ && downloadedSize_ >= *totalSize_) {
    // Stopped first, so that no further poll can open a second prompt.
    stop();
    sendCommand(ctx_, core_, "remove-downloader", *downloadId_, lifetime_.token());
    // Zero of zero bytes passes the completeness test above, so an empty file has to be turned
    // away here, before the install prompt.
    if (*totalSize_ == 0) {
      onError("The download file size is 0.");
      return;
    }
    update();
    updateMsgBox(ctx_, core_, releaseUrl_, downloadUrl_);
    return;
  }
  update();
}

// 2500 of 10000 bytes give 0.25, and 12000 of 10000 are held at 1.0. A total of zero is answered
// separately to avoid dividing by it.
std::optional<double> UpdateProgress::fraction() const {
  if (!totalSize_) return std::nullopt;
  if (*totalSize_ == 0) return 1.0;
  return std::clamp(static_cast<double>(downloadedSize_) / static_cast<double>(*totalSize_), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the smoothed edge inside the widget. At the fixed height of 20 the
  // track is 19 high and its radius 9.5.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(128, 128, 128, 60));
  painter.drawRoundedRect(track, radius, radius);
  const double filled = fraction().value_or(0.0);
  if (filled <= 0) return;
  QRectF bar = track;
  // The filled part is never narrower than it is high, so its ends stay round. On a track 299
  // wide, 1% would be 2.99 and is drawn as 19, while 25% is drawn as 74.75.
  bar.setWidth(std::max(track.height(), track.width() * filled));
  painter.setBrush(QColor(0x00, 0x71, 0xFF));
  painter.drawRoundedRect(bar, radius, radius);
}

// Ends the download and offers the release page, a new attempt or closing. The error text goes
// only to the log; the dialog shows a fixed message.
void UpdateProgress::onError(const std::string& error) {
  stop();
  ctx_.log("Download new version error: " + error);
  // Everything needed later is copied out of the members first, because dismissAll closes the
  // dialog that holds this widget. From there on the code and the button callbacks use only these
  // locals.
  ShellContext& ctx = ctx_;
  UpdateCore& core = core_;
  const std::string releaseUrl = releaseUrl_;
  OverlayDialogManager& manager = dialogs(ctx);
  manager.dismissAll();
  const std::string type = "custom-nocancel-nook-hasclose";
  OverlayDialogManager::Builder<bool> builder = [&ctx, &core, &manager, releaseUrl, type](
                                                    OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                    QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    QWidget* content = msgboxContent(ctx, type, "Error", "download-new-version-failed-tip");
    content->setProperty("role", "msgbox");
    p.content = content;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Download",
                                [&ctx, &manager, releaseUrl] {
                                  if (ctx.launchUrl) ctx.launchUrl(releaseUrl);
                                  manager.dismissAll();
                                }),
                 outlinedButton(ctx, "Retry",
                                [&ctx, &core, &manager, releaseUrl] {
                                  manager.dismissAll();
                                  // A retry starts again from the verification and so obtains a
                                  // fresh download address.
                                  handleUpdate(ctx, core, releaseUrl);
                                }),
                 filledButton(ctx, "Close", [close] { close(std::nullopt); })};
    p.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(ctx, std::move(p));
  };
  manager.show<bool>(builder, false, false, std::string(kDownloadErrorTag));
}

// Unlike the dialog of onError, this one shows the error text itself and has no retry button.
void showUpdateError(ShellContext& ctx, const std::string& releaseUrl, const std::string& error) {
  ctx.log("Update error: " + error);
  OverlayDialogManager& manager = dialogs(ctx);
  manager.dismissAll();
  msgBox(ctx.globalFFI().sessionId(), "custom-nocancel-nook-hasclose", "Error", error, releaseUrl, manager);
}

// Opening the prompt installs nothing; the command is sent from onSubmit. The callback holds its
// own copies of both addresses, as the widget that passed them may be gone by then.
void updateMsgBox(ShellContext& ctx, UpdateCore& core, const std::string& releaseUrl, const std::string& downloadUrl) {
  MsgBoxOptions options;
  options.submitTimeout = 5;
  options.onSubmit = [&ctx, &core, releaseUrl, downloadUrl] {
    ctx.log("Downloaded, update to new version now");
    // In place before the command goes out, so that a failure reported straight away is still
    // shown.
    core.registerEventHandler(kUpdateMe, kUpdateMe, [&ctx, &core, releaseUrl](const base::Json& event) {
      core.unregisterEventHandler(kUpdateMe, kUpdateMe);
      const auto error = event.find("error");
      if (error != event.end() && error->is_string()) showUpdateError(ctx, releaseUrl, error->get<std::string>());
    });
    auto install = [](ShellContext& ctx, UpdateCore& core, std::string releaseUrl, std::string downloadUrl) -> QCoro::Task<void> {
      auto sent = co_await core.mainSetCommon(kUpdateMe, downloadUrl);
      // A sent command is not yet a finished installation. The handler stays registered, because a
      // later failure comes as an event.
      if (sent) co_return;
      // The command did not get through, so there is no event to wait for, and the error is shown
      // from here.
      core.unregisterEventHandler(kUpdateMe, kUpdateMe);
      showUpdateError(ctx, releaseUrl, sent.error());
    };
    install(ctx, core, releaseUrl, downloadUrl);
  };
  msgBox(ctx.globalFFI().sessionId(), "custom-nocancel", appNamed(ctx, "{", "} Update"), appNamed(ctx, "{", "}-to-update-tip"),
         "", dialogs(ctx), std::move(options));
}

// The card is returned without a parent, so the caller has to place it in a layout or own it.
// Without a shell it comes back empty.
QWidget* buildUpdateCard(WindowContext& instance, UpdateCore& core) {
  auto* card = new QWidget;
  card->setObjectName("updateCard");
  ShellContext* shell = instance.shell();
  TARNWICK_ASSERT(shell, return card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 16, 12);
  auto* text = new QLabel;
  text->setObjectName("updateCardText");
  text->setWordWrap(true);
  row->addWidget(text, 1);
  ShellContext& ctx = *shell;
  auto* button = filledButton(ctx, "Click to update", [&instance, &core, &ctx] {
    // Read at the moment of the click, so the button follows the latest reported release and not
    // the one known when the card was built.
    const std::string release = instance.stateGlobal().updateUrl.get();
    if (release.empty()) return;
    auto installed = core.mainIsInstalled();
    // A failed query is treated like a program that is not installed, and leads to the release
    // page.
    if (installed && *installed) {
      handleUpdate(ctx, core, release);
    } else if (ctx.launchUrl) {
      ctx.launchUrl(release);
    }
  });
  button->setObjectName("updateButton");
  row->addWidget(button);
  auto refresh = [card, text, &ctx](const std::string& url) {
    card->setVisible(!url.empty());
    text->setText(QString::fromStdString(translate(ctx, "new-version-of-{" + ctx.appName() + "}-tip")));
  };
  // Sets the card up for the present address; the listener below repeats it with later ones. An
  // empty address hides the card.
  refresh(instance.stateGlobal().updateUrl.get());
  const int listener = instance.stateGlobal().updateUrl.listen(refresh);
  // The card may be destroyed after its window context, and the token keeps the callback from
  // reaching into a context that has gone.
  LifetimeToken alive = instance.aliveToken();
  QObject::connect(card, &QObject::destroyed, [&instance, alive, listener] {
    if (!alive.expired()) instance.stateGlobal().updateUrl.unlisten(listener);
  });
  return card;
}

}  // namespace tarnwick::app
