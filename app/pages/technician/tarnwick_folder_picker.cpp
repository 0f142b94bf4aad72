/*
 * Shows a dialog for browsing a remote computer's folders and resolves a future with the chosen
 * path, or with nothing on cancel. One shared state object holds the current listing; load() asks
 * the supplied callback for a folder, stores the answer and has redraw() rebuild the dialog body
 * from that state. Clicks on folders and navigation buttons lead back into load(), and the loading
 * flag keeps two requests from overlapping. When the dialog closes, the closed flag makes a late
 * answer fall away.
 */
#include "app/pages/technician/tarnwick_folder_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_dunmere_discovery.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

// Owned by the dialog's callbacks and by a running load(). The widgets are held through QPointer,
// which turns null when Qt deletes them, and button handlers hold the state weakly.
struct PickerState : std::enable_shared_from_this<PickerState> {
  ShellContext* ctx = nullptr;
  TarnwickListFolders listFolders;
  std::string path, errorText;
  std::vector<std::string> folders;
  bool loading = true, truncated = false, closed = false;
  Manager::Close<std::string> close;
  QPointer<QWidget> body;
  QPointer<QPushButton> select;

  // Takes the path by value because the first redraw() discards the button whose handler supplied
  // it. If the request fails, path and folders keep the last listing, so Refresh asks for that
  // folder again.
  QCoro::Task<void> load(std::string p) {
    // Keeps the state alive while the coroutine is suspended, since the dialog may let go of it in
    // the meantime.
    auto self = shared_from_this();
    loading = true;
    redraw();
    auto list = listFolders;
    auto listing = co_await list(p);
    // Must come straight after the wait: from here on the code updates a dialog that may already
    // be gone.
    if (closed) co_return;
    if (listing) {
      path = p;
      folders.clear();
      if (const base::Json* f = dunmere_json::member(*listing, "folders"); f && f->is_array())
        for (const auto& item : *f)
          if (item.is_string()) folders.push_back(item.get<std::string>());
      const base::Json* e = dunmere_json::member(*listing, "error");
      // Success needs an "error" member that is present and empty. A missing one, or one that is
      // not text, counts as unavailable and so blocks Select.
      errorText = e && e->is_string() && e->get<std::string>().empty() ? std::string() : std::string(folder_picker_text::kUnavailable);
      truncated = dunmere_json::isTrue(*listing, "truncated");
    } else {
      errorText = std::string(folder_picker_text::kOffline);
    }
    loading = false;
    redraw();
  }

  void redraw();
};

QPushButton* smallButton(const QString& label, const char* key) {
  auto* b = new QPushButton(label);
  b->setObjectName(key);
  return b;
}

// Rebuilds the whole body from the state, so a changed field shows up after the next call. Does
// nothing before the body exists or after the dialog has closed.
void PickerState::redraw() {
  if (closed || !body) return;
  const auto kids = body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* w : kids) {
    // Out of the tree at once (it may be the button being pressed), deleted later.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // Qt refuses a second layout on a widget that still has one, so the old one goes before the new
  // one is made.
  delete body->layout();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  std::weak_ptr<PickerState> weak = weak_from_this();
  auto* where = new QLabel(path.empty() ? QString("Local drives") : QString::fromStdString(path));
  where->setObjectName("picker-path");
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(where);
  auto* row = new QHBoxLayout;
  auto* drives = smallButton("Drives", "picker-drives");
  auto* refresh = smallButton("Refresh", "picker-refresh");
  // Each handler captures its own target: Drives loads the empty path, which lists the drives, and
  // Refresh loads the path as it was when drawn.
  for (auto [button, target] : {std::pair{drives, std::string()}, std::pair{refresh, path}}) {
    button->setEnabled(!loading);
    QObject::connect(button, &QPushButton::clicked, button, [weak, target] {
      if (auto s = weak.lock(); s && !s->loading) s->load(target);
    });
    row->addWidget(button);
  }
  // A drive root such as "C:\" has three characters, so a longer path lies below a root and has
  // somewhere to go up to.
  if (path.size() > 3) {
    auto* up = smallButton("Up", "picker-up");
    up->setEnabled(!loading);
    QObject::connect(up, &QPushButton::clicked, up, [weak] {
      if (auto s = weak.lock(); s && !s->loading) s->load(dunmereParentFolder(s->path));
    });
    row->addWidget(up);
  }
  row->addStretch(1);
  column->addLayout(row);
  if (loading) {
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    column->addWidget(bar);
  }
  if (!errorText.empty()) column->addWidget(errorLine(*ctx, QString::fromStdString(errorText), "picker-error"));
  if (truncated) column->addWidget(new QLabel(QString::fromStdString(std::string(folder_picker_text::kTruncated))));
  auto* list = new QWidget;
  auto* items = new QVBoxLayout(list);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(2);
  for (const auto& folder : folders) {
    auto* entry = new QPushButton(QString::fromStdString(folder));
    entry->setIcon(entry->style()->standardIcon(QStyle::SP_DirIcon));
    entry->setFlat(true);
    entry->setStyleSheet(QString("QPushButton, QPushButton:hover, QPushButton:focus, QPushButton:pressed { text-align: left; "
                                 "padding: 4px 8px; border: none; background: transparent; color: %1; }")
                             .arg(widget_helpers::cssRgba(ctx->theme().current().bodyMedium.color)));
    entry->setProperty("folderPath", QString::fromStdString(folder));
    // The entry's text is passed to load() as it stands, so the listing must deliver full paths,
    // not names relative to the current folder.
    QObject::connect(entry, &QPushButton::clicked, entry, [weak, folder] {
      if (auto s = weak.lock(); s && !s->loading) s->load(folder);
    });
    items->addWidget(entry);
  }
  items->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  if (select) select->setEnabled(!loading && errorText.empty() && path.size() > 3);
}

}  // namespace

// "C:\Data\Old" has its last backslash at index 7 and gives "C:\Data". In "C:\Data" it is at index
// 2, so the first three characters, "C:\", are returned.
std::string dunmereParentFolder(const std::string& path) {
  const auto slash = path.rfind('\\');
  if (slash != std::string::npos && slash >= 3) return path.substr(0, slash);
  return path.substr(0, 3);
}

Future<std::string> showDunmereFolderPicker(ShellContext& ctx, TarnwickListFolders listFolders) {
  auto s = std::make_shared<PickerState>();
  s->ctx = &ctx;
  s->listFolders = std::move(listFolders);
  Future<std::string> shown = ctx.globalFFI().dialogManager().show<std::string>(
      [s](Manager::SetState, Manager::Close<std::string> close, QWidget*) -> QWidget* {
        ShellContext& c = *s->ctx;
        s->close = close;
        auto* body = new QWidget;
        body->setObjectName("folder-picker");
        body->setFixedSize(600, 380);
        s->body = body;
        CustomAlertDialogParams p;
        p.title = plainTitle(c, std::string(folder_picker_text::kTitle));
        p.content = body;
        p.contentMaxWidth = 600;
        auto* cancel = plainOutlinedButton(c, "Cancel", [close] { close(std::nullopt); });
        cancel->setObjectName("picker-cancel");
        std::weak_ptr<PickerState> weak = s;
        // Repeats the conditions that redraw() uses to enable the button, so a click cannot return
        // a drive root, a failed listing or a half-loaded folder.
        auto* select = plainFilledButton(c, "Select folder", [weak] {
          auto state = weak.lock();
          if (state && !state->loading && state->errorText.empty() && state->path.size() > 3 && state->close)
            state->close(state->path);
        });
        select->setObjectName("picker-select");
        s->select = select;
        p.actions = {cancel, select};
        p.onCancel = [close] { close(std::nullopt); };
        s->redraw();
        return withOwnTexts(new CustomAlertDialog(c, std::move(p)));
      },
      true);
  // Registered before the first load, so closing the dialog by any route marks the state before a
  // pending answer can use it.
  shown.then([s] { s->closed = true; });
  // Starts at the list of drives. The returned task is not awaited; the coroutine keeps its own
  // reference to the state.
  s->load(std::string());
  return shown;
}

}  // namespace tarnwick::app
