/*
 * Drives updates by running a helper program and acting on the "phase" in its JSON reply.
 * TarnwickUpdates::check is the main path: it asks for the state, puts the questions to the user,
 * has the update fetched and finally restarts. The two kinds part ways there: a host update is
 * installed and restarted by the helper, while the technician app is staged and then restarted by
 * a temporary copy of the update program. Processes, waiting, dialogs and exit go through the
 * functions in _options, which the constructor fills in where they are empty. _busy admits one
 * check at a time.
 */
#include "app/pages/technician/tarnwick_updates.h"

#include <filesystem>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/shell/ffi.h"
#include "app/shell/future.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_confirm.h"
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "base/json/json_numbers.h"
#include "platform/fs/host_files.h"
#include "platform/process/child_process.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;
using Wait = std::function<QCoro::Task<bool>(std::chrono::milliseconds)>;

// Blocks until the program ends or the limit passes, so it is called on a worker thread. Output
// beyond 65536 bytes counts as no result, because cut JSON would be useless; a non-zero exit code
// is passed on for tarnwickHelperReply to judge.
std::optional<TarnwickHelperRun> runNow(std::string program, std::vector<std::string> arguments, std::chrono::milliseconds limit) {
  platform::process::ProcessOptions options;
  options.timeout = limit;
  options.maxOutputBytes = 1 << 16;
  auto result = platform::process::runProcess(program, arguments, options);
  if (!result || result->outputCut) return std::nullopt;
  return TarnwickHelperRun{result->exitCode, result->standardOutput};
}

QCoro::Task<std::optional<TarnwickHelperRun>> runOffTheLoop(std::string program, std::vector<std::string> arguments,
                                                           std::chrono::milliseconds limit) {
  // Runs on the global thread pool and is awaited, so the event loop keeps going while the helper
  // works.
  QFuture<std::optional<TarnwickHelperRun>> run = QtConcurrent::run(&runNow, std::move(program), std::move(arguments), limit);
  co_return co_await run;
}

// No reply, no phase and a phase that is not text all give an empty string, which the callers
// treat as an unknown phase.
std::string phaseOf(const std::optional<base::Json>& reply) {
  if (!reply) return {};
  const base::Json phase = reply->value("phase", base::Json());
  return phase.is_string() ? phase.get<std::string>() : std::string();
}

// A version sent as the number 12 is shown as "12"; a missing or null one gives an empty string.
std::string versionOf(const base::Json& reply) {
  const base::Json v = reply.value("version", base::Json());
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : v.dump();
}

long long buildOf(const base::Json& reply) {
  const base::Json b = reply.value("build", base::Json());
  // A build beyond the integers (1e300, or one past INT64_MAX) is no build.
  return base::truncatedInteger(b).value_or(0);
}

// Only the host's "check" and "status" get the short limit; every technician run gets the long
// one.
std::chrono::milliseconds limitFor(const std::string& kind, const std::string& action) {
  if (kind == "host" && (action == "check" || action == "status")) return kUpdateShortRun;
  return kUpdateLongRun;
}

// For "technician" and "stage" this gives the arguments viewer-update stage.
std::vector<std::string> argumentsFor(const std::string& kind, const std::string& action) {
  return {kind == "host" ? "update" : "viewer-update", action};
}

// One helper run with the kind's own polling: the viewer's runs other than "status" are
// followed while they are checking or downloading.
QCoro::Task<std::optional<base::Json>> runHelper(std::string kind, TarnwickHelperRunner run, Wait wait, std::string action) {
  auto first = co_await run(argumentsFor(kind, action), limitFor(kind, action));
  std::optional<base::Json> reply = tarnwickHelperReply(first);
  // A host reply is returned after one run; following it is left to checkPolls and
  // TarnwickUpdates::check.
  if (!reply || kind != "technician" || action == "status") co_return reply;
  // If the rounds run out, the last reply is returned as it is, perhaps still "downloading", and
  // the caller decides what that means.
  for (int round = 0; round < kUpdateLongPolls; ++round) {
    const std::string phase = phaseOf(reply);
    if (phase != "checking" && phase != "downloading") break;
    if (!co_await wait(std::chrono::seconds(1))) co_return std::nullopt;
    // From here on only "status" is asked, so the action itself is started once.
    auto next = co_await run(argumentsFor(kind, "status"), limitFor(kind, "status"));
    reply = tarnwickHelperReply(next);
    if (!reply) co_return std::nullopt;
  }
  co_return reply;
}

// Settles the completer with the final reply or with a failure. A reply still "checking" after the
// last poll counts as a failure.
QCoro::Task<void> checkPolls(std::string kind, TarnwickHelperRunner run, Wait wait, Completer<base::Json> done) {
  auto reply = co_await runHelper(kind, run, wait, "check");
  for (int poll = 0; reply && poll < kUpdateCheckPolls && phaseOf(reply) == "checking"; ++poll) {
    // The time limit in checkStep may have settled the completer already; further helper runs
    // would serve nobody.
    if (done.isCompleted()) {
      reply.reset();
      break;
    }
    const bool waited = co_await wait(std::chrono::seconds(1));
    if (!waited) {
      reply.reset();
      break;
    }
    reply = co_await runHelper(kind, run, wait, "status");
  }
  if (!reply || phaseOf(reply) == "checking") done.fail("the check did not finish");
  else done.complete(std::move(*reply));
}

// Answers false when the owner is gone or the timer failed, and callers then stop. The token is
// tested first, so an expired owner starts no new timer.
QCoro::Task<bool> waitOnUpdateTimers(ShellContext* ctx, LifetimeToken alive, std::chrono::milliseconds d) {
  if (alive.expired()) co_return false;
  Future<Unit> delay = ctx->timers().delay(d);
  co_await delay;
  co_return !delay.hasError() && !alive.expired();
}

QCoro::Task<bool> askOnWindow(ShellContext* ctx, std::string title, std::string message, std::string action) {
  const PlainConfirmation question{.title = std::move(title),
      .message = QString::fromStdString(message),
      .action = std::move(action),
      .cancelKey = "update-cancel",
      .actionKey = "update-action",
      .enterConfirms = true,
      .escapeCancels = false};
  Future<bool> answer = showPlainConfirmation(*ctx, question);
  co_await answer;
  // A dialog closed without an answer counts as no.
  co_return answer.value().value_or(false);
}

std::function<void()> progressOnWindow(ShellContext* ctx, std::string title, std::string text) {
  // Shared between the builder, which fills it, and the returned function, which uses it. Until
  // the dialog is built it is empty and the returned function does nothing.
  auto closer = std::make_shared<Manager::Close<bool>>();
  ctx->globalFFI().dialogManager().show<bool>([ctx, title, text, closer](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    *closer = close;
    auto* body = new QWidget;
    body->setObjectName("update-progress");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
    column->addWidget(dialogText(QString::fromStdString(text)));
    CustomAlertDialogParams p;
    p.title = plainTitle(*ctx, title);
    p.content = body;
    p.contentMaxWidth = 460;
    return withOwnTexts(new CustomAlertDialog(*ctx, std::move(p)));
  });
  return [closer] {
    if (*closer) (*closer)(std::nullopt);
  };
}

std::string systemTemp() { return QDir::tempPath().toStdString(); }

}  // namespace

TarnwickHelperRunner tarnwickHelperRunner(std::string program) {
  return [program](std::vector<std::string> arguments, std::chrono::milliseconds limit) {
    return runOffTheLoop(program, std::move(arguments), limit);
  };
}

// A run that failed, a non-zero exit, broken JSON and JSON that is no object all come out as
// nothing, so callers need only tell a reply from none.
std::optional<base::Json> tarnwickHelperReply(const std::optional<TarnwickHelperRun>& run) {
  if (!run || run->exitCode != 0) return std::nullopt;
  // One byte above the actual size, so the parser's own limit never refuses the text; runNow has
  // already bounded it.
  auto parsed = base::parseStrict(run->output, {.maxBytes = run->output.size() + 1});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Copies the update program into a new private folder and starts the copy detached, with the
// viewer's process id and the build as arguments. Failures after the folder exists remove both
// again; after a start they stay until tarnwickRemoveViewerRestartCopies clears them.
std::expected<void, std::string> tarnwickStartViewerRestart(const std::string& updateProgram, const std::string& tempRoot,
                                                            long long viewerPid, long long build) {
  namespace fs = platform::fs;
  std::string folder;
  // Tries up to eight random names. Only a name already taken leads to another try; any other
  // error ends the attempt at once.
  for (int attempt = 0; attempt < 8 && folder.empty(); ++attempt) {
    const std::string candidate = tempRoot + "/" + kViewerUpdateFolderPrefix +
                                  QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    auto made = fs::makeDirectory(candidate, 0700);
    if (made) folder = candidate;
    else if (made.error().kind() != fs::FailureKind::Exists) return std::unexpected(made.error().message());
  }
  if (folder.empty()) return std::unexpected("no free temporary folder");
  const std::string runner = folder + "/" + kViewerUpdateRunner;
  // Removes the copy before the folder that holds it. The copy may not exist yet, so the results
  // are ignored.
  auto give_up = [&](std::string why) -> std::expected<void, std::string> {
    (void)fs::removePath(runner);
    (void)fs::removePath(folder);
    return std::unexpected(std::move(why));
  };
  auto source = fs::openForReading(updateProgram, "tarnwick-update");
  if (!source) return give_up(source.error().message());
  auto copy = fs::createNewFile(runner, 0700, kViewerUpdateRunner);
  if (!copy) return give_up(copy.error().message());
  std::string buffer(1 << 16, '\0');
  for (;;) {
    auto got = source->read(buffer.data(), buffer.size());
    // The end of the program arrives as the end-of-data failure.
    if (got.failure && got.failure->kind() == fs::FailureKind::EndOfData) break;
    if (got.failure) return give_up(got.failure->message());
    if (got.count == 0) break;
    if (auto w = copy->writeAll(std::string_view(buffer.data(), got.count)); !w) return give_up(w.error().message());
  }
  // Synced and then closed before the start; Linux, for one, refuses to execute a file that is
  // still open for writing.
  if (auto s = copy->sync(); !s) return give_up(s.error().message());
  (void)copy->close();
  // The copy is started from a descriptor of its own file, never looked up by path again.
  auto exec = fs::openForReading(runner, kViewerUpdateRunner, fs::FinalLink::refuse);
  if (!exec) return give_up(exec.error().message());
  auto started = platform::process::startDetachedFile(exec->fd(), runner, {"viewer-restart", std::to_string(viewerPid), std::to_string(build)});
  if (!started) return give_up(started.error().message);
  return {};
}

int tarnwickRemoveViewerRestartCopies(const std::string& tempRoot) {
  namespace fs = platform::fs;
  int removed = 0;
  std::error_code ec;
  std::vector<std::string> folders;
  // The folders are collected first and removed afterwards, so the listing is not changed while it
  // is read. At most 64 are taken per call, and a listing error just ends the loop.
  for (auto it = std::filesystem::directory_iterator(tempRoot, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kViewerUpdateFolderPrefix) && folders.size() < 64) folders.push_back(it->path().string());
  }
  for (const auto& folder : folders) {
    // lstat does not follow links, so a symbolic link with a matching name is passed over rather
    // than entered.
    auto info = fs::lstatPath(folder, "folder");
    if (!info || !fs::realDirectory(*info)) continue;
    const std::string runner = folder + "/" + kViewerUpdateRunner;
    auto inside = fs::lstatPath(runner, kViewerUpdateRunner);
    // Only a regular file of the expected name is deleted. A folder that cannot be removed is left
    // and not counted.
    if (inside && inside->isRegular()) (void)fs::removePath(runner);
    if (fs::removePath(folder)) ++removed;
  }
  return removed;
}

// Fills each empty option with its real counterpart. The order matters: run needs the final
// helperPath, and restart copies tempRoot, so both are settled before they are captured.
TarnwickUpdates::TarnwickUpdates(ShellContext& ctx, std::string kind, Options options)
    : _ctx(ctx), _kind(std::move(kind)), _options(std::move(options)) {
  if (_options.helperPath.empty())
    _options.helperPath = _kind == "host" ? tarnwickAgentProgram() : QCoreApplication::applicationDirPath().toStdString() + "/tarnwick-update";
  if (!_options.run) _options.run = tarnwickHelperRunner(_options.helperPath);
  ShellContext* shell = &ctx;
  // This default carries a lifetime token, so a coroutine still waiting when the object ends gets
  // false instead of going on.
  if (!_options.wait)
    _options.wait = [shell, alive = _lifetime.token()](std::chrono::milliseconds d) { return waitOnUpdateTimers(shell, alive, d); };
  if (!_options.confirm)
    _options.confirm = [shell](std::string t, std::string m, std::string a) { return askOnWindow(shell, std::move(t), std::move(m), std::move(a)); };
  if (!_options.progress) _options.progress = [shell](std::string t, std::string x) { return progressOnWindow(shell, std::move(t), std::move(x)); };
  if (_options.tempRoot.empty()) _options.tempRoot = systemTemp();
  if (!_options.restart)
    _options.restart = [temp = _options.tempRoot](const std::string& program, long long build) {
      return tarnwickStartViewerRestart(program, temp, QCoreApplication::applicationPid(), build);
    };
  // _Exit ends the process without running static destructors or atexit handlers.
  if (!_options.exitProcess) _options.exitProcess = [](int code) { std::_Exit(code); };
  // A restart's copy of the update program is done once the viewer runs again.
  if (_kind == "technician") tarnwickRemoveViewerRestartCopies(_options.tempRoot);
}

QCoro::Task<std::optional<base::Json>> TarnwickUpdates::runOnce(std::string action) {
  return runHelper(_kind, _options.run, _options.wait, std::move(action));
}

// Without the dialog this is a single runHelper call. With it, checkPolls and a timer race to
// settle one completer and the first decides; a failure comes back as nothing.
QCoro::Task<std::optional<base::Json>> TarnwickUpdates::checkStep(bool withDialog) {
  if (!withDialog) {
    auto reply = co_await runOnce("check");
    co_return reply;
  }
  auto remove = _options.progress("Checking for updates…", "Checking for a newer approved " + product() + " release.");
  Completer<base::Json> done;
  auto limit = _ctx.timers().singleShot(kUpdateCheckStepLimit, [done]() mutable { done.fail("the check took too long"); });
  // Not awaited: it runs beside the limit timer, and its result arrives through the completer.
  checkPolls(_kind, _options.run, _options.wait, done);
  Future<base::Json> result = done.future();
  co_await result;
  // The timer and the progress dialog go before the result is examined, so they go on failure too.
  limit.reset();
  if (remove) remove();
  if (result.hasError()) co_return std::nullopt;
  co_return result.value();
}

// Shows the general failure message, unless the caller wants silence or the page has gone.
QCoro::Task<void> TarnwickUpdates::failure(std::function<bool()> pageGone, bool show) {
  if (!show || pageGone()) co_return;
  auto confirm = _options.confirm;
  std::string title(update_text::kFailedTitle), message(update_text::kFailedMessage), action("OK");
  (void)co_await confirm(std::move(title), std::move(message), std::move(action));
}

// Nothing is shown or started for a page that has gone. Every path that ends while the object
// still exists clears _busy, or no later check could run.
QCoro::Task<void> TarnwickUpdates::check(std::function<bool()> pageGone, bool background, bool startup) {
  if (_busy) co_return;
  LifetimeToken alive = _lifetime.token();
  // A new start of the app lets the user be asked again after an earlier Cancel.
  if (startup) _deferred = false;
  _busy = true;
  const bool quiet = startup || background;
  bool showFailure = !quiet;
  const bool technician = _kind == "technician";
  auto confirm = _options.confirm;
  // Tested after the waits and before members are touched, because the object may have been
  // destroyed meanwhile.
  auto ended = [&] { return alive.expired(); };

  // Only a quiet technician check runs without the progress dialog; a host check shows it even in
  // the background.
  std::optional<base::Json> reply = co_await checkStep(!(technician && quiet));
  if (ended()) co_return;
  if (pageGone()) {
    _busy = false;
    co_return;
  }
  std::string phase = phaseOf(reply);
  auto fail = [&](bool show) -> QCoro::Task<void> { return failure(pageGone, show); };
  if (!reply || phase == "failed" || (phase != "current" && phase != "available" && phase != "ready")) {
    // A phase of "failed" is reported at startup too and hidden only in the background. A missing
    // reply or an unknown phase is shown only when the check was neither: at startup, "failed"
    // shows the message and no reply does not.
    const bool show = phase == "failed" ? !background : showFailure;
    co_await fail(show);
    if (!ended()) _busy = false;
    co_return;
  }
  if (phase == "current") {
    if (!quiet) {
      std::string title = "Tarnwick " + product() + " is up to date";
      std::string message =
          "No newer approved release is available for this app and operating system. Host and Viewer updates are checked "
          "separately.";
      (void)co_await confirm(std::move(title), std::move(message), "OK");
    }
    if (!ended()) _busy = false;
    co_return;
  }
  // After a Cancel, background checks stay silent; a check the user asks for still puts the
  // question.
  if (technician && background && _deferred) {
    _busy = false;
    co_return;
  }
  // Decided before the phase can change below: an update found ready at startup restarts the
  // viewer without a question, while one downloaded during this check asks first.
  const bool autoRestart = startup && phase == "ready";
  if (phase == "available") {
    const std::string version = versionOf(*reply);
    const std::string message = technician
                                    ? "Version " + version + " is ready to download. Cancel to be reminded next time Viewer starts."
                                    : "Install version " + version + " automatically? Host will briefly disconnect and restart. Your computer will stay on.";
    std::string title = "Tarnwick update available";
    const bool yes = co_await confirm(std::move(title), message, "Update");
    if (ended()) co_return;
    if (!yes) {
      if (technician) _deferred = true;
      _busy = false;
      co_return;
    }
    if (pageGone()) {
      _busy = false;
      co_return;
    }
    // The user has agreed to the update, so from here a failure is shown even if the check began
    // quietly.
    showFailure = true;
    auto remove = _options.progress("Updating Tarnwick", "Downloading and verifying the signed update…");
    if (technician) {
      // runHelper follows "stage" to its end by itself, whereas the host's "install" returns after
      // one run and is polled in the loop below.
      reply = co_await runOnce("stage");
    } else {
      reply = co_await runOnce("install");
      auto wait = _options.wait;
      for (int poll = 0; reply && poll < kUpdateLongPolls; ++poll) {
        const std::string p = phaseOf(reply);
        // For the host, "ready" still counts as under way here, since the installation follows it.
        if (p != "downloading" && p != "checking" && p != "ready") break;
        if (!co_await wait(std::chrono::seconds(1))) {
          reply.reset();
          break;
        }
        reply = co_await runOnce("status");
      }
    }
    if (ended()) co_return;
    if (remove) remove();
    phase = phaseOf(reply);
    // The helper carries on alone from here, so there is nothing left to ask.
    if (!technician && (phase == "installing" || phase == "completed")) {
      _busy = false;
      co_return;
    }
  }
  if (!reply || phase != "ready") {
    co_await fail(showFailure);
    if (!ended()) _busy = false;
    co_return;
  }
  if (pageGone()) {
    _busy = false;
    co_return;
  }
  // Read again, because the download may have replaced the reply.
  const std::string version = versionOf(*reply);
  if (!technician) {
    std::string title = "Host update ready";
    std::string message = "Install version " + version + " and restart Host automatically? Your computer will stay on.";
    const bool yes = co_await confirm(std::move(title), std::move(message), "Update");
    if (ended()) co_return;
    if (yes) {
      auto restarted = co_await runOnce("restart");
      if (ended()) co_return;
      // Any valid reply counts as success; its phase is not looked at.
      if (!restarted) {
        auto shown = fail(true);
        co_await shown;
      }
    }
    if (!ended()) _busy = false;
    co_return;
  }
  if (!autoRestart) {
    std::string title = "Update ready";
    std::string message = "Restart Viewer to use version " + version + ". Cancel to finish automatically the next time you open Viewer.";
    const bool yes = co_await confirm(std::move(title), std::move(message), "Restart Viewer");
    if (ended()) co_return;
    if (!yes) {
      // The staged update stays in place, and a later startup check that finds it ready finishes
      // it without asking.
      _deferred = true;
      _busy = false;
      co_return;
    }
  }
  // The restarter is launched before this process exits, so if it cannot start, the viewer keeps
  // running and shows the failure.
  auto started = _options.restart(_options.helperPath, buildOf(*reply));
  if (!started) {
    co_await fail(true);
    if (!ended()) _busy = false;
    co_return;
  }
  // Cleared before the exit, as a replaced exitProcess may return and leave the object in use.
  _busy = false;
  _options.exitProcess(0);
}

}  // namespace tarnwick::app
