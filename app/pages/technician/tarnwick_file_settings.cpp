/*
 * Shows and stores the default local and remote folders for file transfer, as a settings page
 * built in code. The constructor fills the fields from the stored options and then starts
 * resolving the Downloads folder in the background, which fills the local field if it is empty.
 * Browsing only changes that field; nothing is stored until saving writes both options in turn.
 * The loading and saving flags decide what can be used, and every change to them is followed by a
 * redraw that brings the widgets into line.
 */
#include "app/pages/technician/tarnwick_file_settings.h"

#include "app/shell/themed_icon.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/shell/refresh_wrapper.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"


namespace tarnwick::app {


namespace {

QCoro::Task<std::string> downloadsOffTheLoop(std::function<void(const std::string&)> debug) {
  // The lookup runs on a pool thread so that a slow disk cannot stall the window, and the debug
  // function is copied into it and called there. The awaiting coroutine carries on with the
  // result.
  QFuture<std::string> resolved = QtConcurrent::run([debug] { return tarnwickLocalDownloads(debug); });
  std::string folder = co_await resolved;
  co_return folder;
}

QCoro::Task<std::optional<std::string>> folderDialog(QWidget* parent) {
  auto* dialog = new QFileDialog(parent, "Choose local folder");
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself once closed, so it is followed through a QPointer and read only
  // while that is still set. Opening it does not block; the coroutine waits for its finished
  // signal instead.
  QPointer<QFileDialog> guard = dialog;
  dialog->open();
  const bool accepted = co_await qCoro(dialog, &QFileDialog::finished) == QDialog::Accepted;
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return guard->selectedFiles().front().toStdString();
}

}  // namespace

TarnwickFileSettings::TarnwickFileSettings(ShellContext& ctx, Options options, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _options(std::move(options)) {
  setObjectName("tarnwick-file-settings");
  // Defaults are filled in only where the caller gave none. Each lambda just starts a free
  // coroutine that takes its arguments by value, so nothing captured is needed after the first
  // suspension.
  if (!_options.downloads)
    _options.downloads = [] { return downloadsOffTheLoop([](const std::string& line) { qDebug("%s", line.c_str()); }); };
  if (!_options.chooseFolder) _options.chooseFolder = [this] { return folderDialog(window()); };
  _remote = tarnwickRemoteFolder(ctx.core().mainGetLocalOption(kTarnwickFileRemoteFolder).value_or(""));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(10);
  auto* headingRow = new QHBoxLayout;
  auto* headingIcon = new ThemedIconLabel(dialogIcon(DialogIcon::folder), 20);
  headingRow->addWidget(headingIcon);
  auto* heading = new QLabel("File");
  heading->setObjectName("file-settings-heading");
  QFont f = heading->font();
  f.setPixelSize(18);
  f.setBold(true);
  heading->setFont(f);
  headingRow->addWidget(heading);
  headingRow->addStretch(1);
  column->addLayout(headingRow);
  column->addWidget(new QLabel("Default folders for new file-transfer windows"));
  column->addWidget(new QLabel("Local computer"));
  auto* localRow = new QHBoxLayout;
  _local = new QLineEdit;
  _local->setObjectName("file-settings-local");
  _local->setPlaceholderText("Downloads");
  // An unset option leaves the field empty, which is the state that resolveDownloads later fills
  // in.
  _local->setText(QString::fromStdString(ctx.core().mainGetLocalOption(kTarnwickFileLocalFolder).value_or("")));
  localRow->addWidget(_local, 1);
  _folderButton = new QToolButton;
  _folderButton->setObjectName("file-settings-browse");
  // A line icon in the palette's text ink over the field's ground, in either theme and after a switch.
  _folderButton->setIcon(themedAssetIcon(dialogIconAsset(DialogIcon::folder)));
  _folderButton->setStyleSheet(
      "QToolButton { background: palette(base); border: 1px solid palette(mid); border-radius: 6px; padding: 4px; }"
      "QToolButton:hover { background: palette(light); }");
  _folderButton->setIconSize(QSize(18, 18));
  _folderButton->setToolTip("Choose local folder");
  QObject::connect(_folderButton, &QToolButton::clicked, this, [this] { browse(); });
  localRow->addWidget(_folderButton);
  column->addLayout(localRow);
  column->addWidget(new QLabel("Remote computer"));
  _remoteBox = new QComboBox;
  _remoteBox->setObjectName("file-settings-remote");
  // The box is filled and set before its signal is connected. Adding items selects the first one,
  // so an earlier connection would overwrite the stored choice with "Desktop" before it could be
  // shown.
  _remoteBox->addItems({"Desktop", "Downloads", "Documents"});
  _remoteBox->setCurrentText(QString::fromStdString(_remote));
  QObject::connect(_remoteBox, &QComboBox::currentTextChanged, this, [this](const QString& t) { _remote = t.toStdString(); });
  column->addWidget(_remoteBox);
  auto* note = new QLabel(
      "The local folder defaults to your Downloads folder. The remote folder is opened for that computer’s user. If "
      "unavailable, Downloads is used, then the user’s home folder.");
  note->setWordWrap(true);
  column->addWidget(note);
  _errorLine = new QLabel;
  _errorLine->setObjectName("file-settings-error");
  setThemedStyleSheet(ctx, _errorLine, [](const ThemeData& t) { return QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(t.error)); });
  column->addWidget(_errorLine);
  _savedLine = new QLabel("Saved");
  _savedLine->setObjectName("file-settings-saved");
  column->addWidget(_savedLine);
  _saveButton = new QPushButton("Save folders");
  _saveButton->setObjectName("file-settings-save");
  QObject::connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
  column->addWidget(_saveButton, 0, Qt::AlignLeft);
  column->addStretch(1);
  // Every widget must exist by now, since redraw uses them all. It first shows the page as
  // loading, then the lookup starts and later enables it.
  redraw();
  resolveDownloads();
}

std::string TarnwickFileSettings::localText() const { return _local ? _local->text().toStdString() : std::string(); }

QCoro::Task<void> TarnwickFileSettings::resolveDownloads() {
  LifetimeToken alive = _lifetime.token();
  // The function is copied into the coroutine's frame so that it stays alive while its task runs,
  // even if the page goes away. The lines after the wait use members without a check of their own
  // and rely on guarded and the token for that.
  auto downloads = _options.downloads;
  std::string folder = co_await guarded(alive, downloads());
  // A stored folder wins over Downloads; a field with only spaces counts as empty.
  if (_local->text().trimmed().isEmpty()) _local->setText(QString::fromStdString(folder));
  _loading = false;
  redraw();
}

QCoro::Task<void> TarnwickFileSettings::browse() {
  if (_loading || _saving) co_return;
  LifetimeToken alive = _lifetime.token();
  auto choose = _options.chooseFolder;
  std::optional<std::string> chosen = co_await guarded(alive, choose());
  // A cancelled selection leaves the field as it was.
  if (!chosen) co_return;
  _local->setText(QString::fromStdString(*chosen));
}

QCoro::Task<void> TarnwickFileSettings::save() {
  if (_loading || _saving) co_return;
  LifetimeToken alive = _lifetime.token();
  // The flag is raised before the first wait, so a second click returns at once, and the earlier
  // outcome is cleared so that "Saved" and an error never show together.
  _saving = true;
  _error.reset();
  _saved = false;
  redraw();
  ShellCore& core = _ctx.core();
  // Both values are read before any waiting, so the two writes belong to one moment. An empty
  // local folder is stored as empty, and the page then offers Downloads again next time.
  const std::string local = _local->text().trimmed().toStdString();
  const std::string remote = _remote;
  auto first = co_await core.mainSetLocalOption(kTarnwickFileLocalFolder, local);
  bool ok = first.has_value();
  // The remote folder is written only after the local one succeeded and while the page still
  // exists. The token is tested again below before any member is used.
  if (ok && !alive.expired()) {
    auto second = co_await core.mainSetLocalOption(kTarnwickFileRemoteFolder, remote);
    ok = second.has_value();
  }
  if (alive.expired()) co_return;
  _saving = false;
  if (ok) _saved = true;
  else _error = std::string(kFileSettingsNotSaved);
  redraw();
}

void TarnwickFileSettings::takeFocus() {
  // The wish is only noted here; redraw grants it at once if the field is ready, or on a later
  // call.
  _focusWhenEditable = true;
  redraw();
}

void TarnwickFileSettings::redraw() {
  const bool editable = !_loading && !_saving;
  // The field is enabled before focus is requested, because a disabled widget cannot take it. The
  // wish is dropped only when granted, so a hidden or loading page keeps it for a later redraw.
  _local->setEnabled(editable);
  if (editable && _focusWhenEditable && isVisible()) {
    _focusWhenEditable = false;
    _local->setFocus(Qt::OtherFocusReason);
  }
  _folderButton->setEnabled(editable);
  // The remote choice does not depend on the Downloads lookup, so it stays usable during loading
  // and is locked only while saving.
  _remoteBox->setEnabled(!_saving);
  _errorLine->setText(QString::fromStdString(_error.value_or("")));
  _errorLine->setVisible(_error.has_value());
  _savedLine->setVisible(_saved);
  _saveButton->setText(_saving ? "Saving…" : "Save folders");
  _saveButton->setEnabled(editable);
}

}  // namespace tarnwick::app
