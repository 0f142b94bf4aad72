// Saving a verified backup archive: where to, a progress dialog while it streams, and
// the completion dialog that can open the archive's folder.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/pages/technician/tarnwick_backup_download.h"
#include "app/pages/technician/tarnwick_device_actions.h"
#include "app/pages/technician/tarnwick_technician_page.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

// What the progress dialog shows; its view is rebuilt from it on every report.
struct ProgressState {
  // Empty means that no report has arrived yet, which is different from a known fraction of zero.
  std::optional<double> fraction;
  std::string status = std::string(backup_text::kPreparing);
  std::string savePath;
  // Both handles are empty until the dialog's builder has run, so the code that uses them tests
  // them first.
  Manager::SetState setState;
  Manager::Close<bool> close;
};

// Builds a complete new dialog from the state and keeps nothing in the widgets. Whatever must
// survive a rebuild belongs in ProgressState.
QWidget* progressView(ShellContext& ctx, const std::shared_ptr<ProgressState>& s) {
  auto* body = new QWidget;
  // 512 pixels, 48 less than the contentMaxWidth set below.
  body->setMinimumWidth(560 - 48);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* status = new QLabel(QString::fromStdString(s->status));
  status->setObjectName("backup-status");
  column->addWidget(status);
  auto* bar = new QProgressBar;
  bar->setObjectName("backup-progress");
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  if (s->fraction) {
    bar->setRange(0, 1000);
    // A fraction of 0.25 becomes 250 of 1000 steps. The clamp keeps the bar in range if more bytes
    // arrive than the total announced.
    bar->setValue(static_cast<int>(std::lround(std::clamp(*s->fraction, 0.0, 1.0) * 1000)));
  } else {
    bar->setRange(0, 0);  // indeterminate until the first report
  }
  column->addWidget(bar);
  auto* caption = new QLabel("Saving to");
  caption->setStyleSheet("font-size: 12px; color: palette(mid);");
  column->addWidget(caption);
  // At most two lines, cut with an ellipsis; the whole path in the tooltip.
  const QString full = QString::fromStdString(s->savePath);
  QFontMetrics metrics(body->font());
  const int width = 440;
  QString shown = full;
  if (metrics.horizontalAdvance(full) > width) {
    // Lengthens the first line one character at a time until the next one would pass 440 pixels.
    // The rest goes on the second line, shortened in the middle so that the end of the file name
    // stays readable.
    int cut = 0;
    while (cut < full.size() && metrics.horizontalAdvance(full.left(cut + 1)) <= width) ++cut;
    shown = full.left(cut) + "\n" + metrics.elidedText(full.mid(cut), Qt::ElideMiddle, width);
  }
  auto* path = new QLabel(shown);
  path->setObjectName("backup-path");
  path->setToolTip(full);
  column->addWidget(path);
  CustomAlertDialogParams p;
  p.title = plainTitle(ctx, "Downloading backup");
  p.content = body;
  p.contentMaxWidth = 560;
  return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
}

// The path and the callback are captured by value because the builder and the button can run after
// this function has returned. The context is held by reference and must outlive the dialog.
Future<bool> showCompletion(ShellContext& ctx, std::string saved, std::function<bool(const QUrl&)> openFolder) {
  return ctx.globalFFI().dialogManager().show<bool>([&ctx, saved, openFolder](Manager::SetState, Manager::Close<bool> close,
                                                                              QWidget*) -> QWidget* {
    auto* path = new QLabel(QString::fromStdString(saved));
    path->setObjectName("backup-saved-path");
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setWordWrap(true);
    // Opening the folder leaves the dialog up. On failure the message refers to the location shown
    // above, which is the path label still on view.
    auto open = [&ctx, saved, openFolder] {
      if (!openBackupFolder(saved, openFolder)) showToast(ctx, std::string(backup_text::kFolderNotOpened));
    };
    CustomAlertDialogParams p;
    p.title = plainTitle(ctx, "Download completed");
    p.content = path;
    p.contentMaxWidth = 500;
    auto* folder = plainOutlinedButton(ctx, "Open Folder", open);
    folder->setObjectName("backup-open-folder");
    auto* done = plainFilledButton(ctx, "Close", [close] { close(true); });
    done->setObjectName("backup-close");
    p.actions = {folder, done};
    p.onCancel = [close] { close(true); };
    return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
  });
}

// The strings are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<std::optional<std::string>> systemSaveDialog(std::string title, std::string proposed, std::string extension) {
  auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Qt adds this when the user types a name without a suffix, so "monday" is saved as
  // "monday.zip".
  dialog->setDefaultSuffix(QString::fromStdString(extension));
  dialog->setNameFilter(QString::fromStdString("ZIP archive (*." + extension + ")"));
  dialog->selectFile(QString::fromStdString(proposed));
  Completer<std::string> chosen;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& file) mutable { chosen.complete(file.toStdString()); });
  // After a choice Qt emits fileSelected before finished, so the path is completed first. On
  // cancel only finished comes, and this empty completion is what ends the wait below, with no
  // path.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen](int) mutable { chosen.complete(); });
  // Returns at once instead of running a nested event loop; the answer arrives through the signals
  // above.
  dialog->open();
  Future<std::string> answer = chosen.future();
  co_await answer;
  co_return answer.value();
}

}  // namespace

// 5242880 of 10485760 bytes gives "5.0 of 10.0 MB". Even the largest 64-bit value takes only 16
// characters here, so the buffer has ample room for both figures.
std::string backupProgressText(std::uint64_t received, std::uint64_t total) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f of %.1f MB", static_cast<double>(received) / 1048576.0, static_cast<double>(total) / 1048576.0);
  return text;
}

// The error_code overloads turn file system errors into false instead of exceptions. If saved is a
// link to an archive in another folder, the folder of the real file is opened. An empty callback
// also gives false.
bool openBackupFolder(const std::string& saved, const std::function<bool(const QUrl&)>& open) {
  std::error_code ec;
  const std::filesystem::path file(saved);
  if (!std::filesystem::exists(file, ec) || ec) return false;
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) return false;
  return open && open(QUrl::fromLocalFile(QString::fromStdString(real.parent_path().string())));
}

// Runs in four awaited steps: choosing a path, showing progress, downloading, and reporting
// completion. The page may be destroyed during any wait, which is why the liveness token is taken
// before the first one. Cancelling the save dialog ends with an ordinary empty result, not an
// error.
QCoro::Task<TarnwickResult<void>> TarnwickTechnicianPage::downloadDunmere(base::Json backup) {
  LifetimeToken alive = liveness();
  // Lets an id be stored as text or as a number: "42" and 42 both give 42. A missing key, or a
  // backup that is not an object, gives an empty string.
  auto asText = [&backup](const char* key) {
    if (!backup.is_object() || !backup.contains(key)) return std::string();
    const auto& v = backup[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
  };
  const std::string backupId = asText("id"), siteId = asText("site_id");
  // A chooser supplied in the options takes the place of the system's save dialog.
  auto choose = _options.chooseSavePath ? _options.chooseSavePath : systemSaveDialog;
  std::string title = "Save Dunmere backup", proposed = "backup-" + backupId + ".zip", extension = "zip";
  std::optional<std::string> path = co_await choose(std::move(title), std::move(proposed), std::move(extension));
  ShellContext* shell = _instance.shell();
  if (!path || alive.expired() || !shell) co_return TarnwickResult<void>{};

  auto state = std::make_shared<ProgressState>();
  state->savePath = *path;
  ShellContext& ctx = *shell;
  Future<bool> progressClosed = ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, state](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // Stored each time the builder runs, so the progress reports and the closing step below
        // use the handles of the latest build.
        state->setState = setState;
        state->close = close;
        return progressView(ctx, state);
      },
      false, false);
  // The report callback holds the state weakly, so it does not keep it alive, and a report that
  // comes after the state has been released does nothing.
  std::weak_ptr<ProgressState> weak = state;
  TarnwickDownloadProgress report = [weak](std::uint64_t received, std::uint64_t total) {
    auto s = weak.lock();
    if (!s || !s->setState) return;
    s->setState([s, received, total] {
      // An unknown total of zero would divide by zero, so it counts as 0.0, which still ends the
      // indeterminate bar. 50 of 200 bytes gives 0.25.
      s->fraction = total ? static_cast<double>(received) / static_cast<double>(total) : 0.0;
      s->status = backupProgressText(received, total);
    });
  };
  // The coroutine keeps its own copies of what the download uses, since the page may go away while
  // it runs.
  auto api = _api;
  const std::string target = *path;
  auto saved = co_await api->downloadDunmere(siteId, backupId, target, std::move(report));
  if (!alive.expired() && state->close) state->close(true);
  // Waits until the progress dialog has finished before going on, so neither the error nor the
  // completion dialog comes while it is still open.
  co_await progressClosed;
  state.reset();  // the observed values go with the dialog
  // Comes before the liveness check, so the caller learns of a failed download even when the page
  // has gone.
  if (!saved) co_return std::unexpected(saved.error());
  // Needed before _options is read, as that belongs to the page.
  if (alive.expired()) co_return TarnwickResult<void>{};
  Future<bool> done = showCompletion(ctx, *saved, _options.openBrowser);
  co_await done;
  co_return TarnwickResult<void>{};
}

}  // namespace tarnwick::app
