/*
 * Builds the file-transfer tab: two file panes, a queue of jobs and, for one application name, a
 * bar with a Close button. The constructor opens and starts the session, then builds the widgets
 * around the controllers of its file model. Files dropped on a pane pass through DropArea to
 * handleDragDone, which sends them only when the pane is the remote one. Changes in the job table,
 * a window rebuild and the application becoming active all lead to refreshQueue, which discards
 * the cards and makes them anew. Deferred calls check a lifetime token of the page or the window
 * before touching it.
 */
#include "app/shell/consts.h"
#include "app/pages/session/file_manager_page.h"
#include "app/pages/technician/tarnwick_file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_format.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/pages/session/file_manager_view.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/menu_button.h"
#include "app/window/links.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/file_model.h"
#include "app/models/wakelock_manager.h"
#include "app/window/window_context.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {
using widget_helpers::argb;
using widget_helpers::kAccent;


// A text that keeps its end visible: shortened at its start when too wide.
class StartElidedLabel final : public QLabel {
 public:
  explicit StartElidedLabel(const QString& text) : full_(text) {
    setToolTip(text);
    setMinimumWidth(20);
    // The layout ignores the text's width, so a long name cannot widen the card, and the shortened
    // text set on a resize does not change the width it was measured for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(text);
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Starts from the full text each time; shortening the shown text again would never bring
    // letters back when the label grows.
    QLabel::setText(elideAtStart(full_, fontMetrics(), width()));
  }

 private:
  QString full_;
};

// The job's bar: filled to its share, the label white over the filled part.
class JobBar final : public QWidget {
 public:
  JobBar(double fraction, QString label, QString speed, QColor background, QColor ink)
      : fraction_(fraction), label_(std::move(label)), speed_(std::move(speed)), background_(background), ink_(ink) {
    setObjectName("jobBar");
    setFixedHeight(16);
  }
  QString text() const { return speed_.isEmpty() ? label_ : label_ + " " + speed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The clamp keeps a share outside 0 to 1 within the bar. At a width of 200 pixels, a fraction
    // of 0.25 fills the first 50.
    const QRectF filled(r.left(), r.top(), r.width() * std::clamp(fraction_, 0.0, 1.0), r.height());
    p.setBrush(kAccent);
    p.drawRoundedRect(filled, r.height() / 2, r.height() / 2);
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const QString shown = p.fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.setPen(ink_);
    p.drawText(r, Qt::AlignCenter, shown);
    // The same text is drawn again at the same place, clipped to the filled part, so a letter
    // crossing the edge is white on one side and ink on the other. The clip must come after the
    // first drawing, or the label would be missing over the unfilled part.
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, shown);
  }

 private:
  double fraction_;
  QString label_, speed_;
  QColor background_, ink_;
};

// The outlined "Close" button as the theme draws outlined buttons.
QString closeButtonSheet(const ThemeData& t) {
  const ButtonStyle& b = t.outlinedButton;
  // A border value of 0 counts as unset and gives a light grey line.
  const QColor border = b.border ? QColor::fromRgba(b.border) : QColor(0xC0, 0xC0, 0xC0);
  // HexArgb writes colours as #AARRGGBB, which Qt style sheets read, so a translucent theme colour
  // keeps its alpha.
  return "QPushButton { background: " + QColor::fromRgba(b.background).name(QColor::HexArgb) +
         "; color: " + QColor::fromRgba(b.foreground).name(QColor::HexArgb) + "; border: 1px solid " +
         border.name(QColor::HexArgb) + "; border-radius: 8px; padding: 4px 12px; }";
}

// A pane in a drop target for files dragged from the desktop.
class DropArea final : public QWidget {
 public:
  std::function<void(std::vector<std::string>)> onDrop;
  explicit DropArea(QWidget* child) {
    setAcceptDrops(true);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // A drag that is not accepted here gets no move or drop events, so text or other data without
    // URLs is refused from the start.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
      // Web addresses and the like are passed over. A drop of nothing else still calls onDrop,
      // with an empty list.
      if (!url.isLocalFile()) continue;
      const std::string host = url.toLocalFile().toStdString();
      // This computer's files are named as the system names them.
      auto windows = platform::fs::toWindowsPath(host);
      // A path with no Windows form is handed on as the host names it.
      paths.push_back(windows ? *windows : host);
    }
    event->acceptProposedAction();
    if (onDrop) onDrop(std::move(paths));
  }
};

}  // namespace

// Tries ever shorter tails and returns the first that fits, which is the longest. With room for
// just "...ef", "abcdef" is cut at 1, 2 and 3 in vain and fits at 4. When not even the last
// character fits beside the dots, the dots are returned alone, even if they are wider than the
// width.
QString elideAtStart(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = "...";
  for (qsizetype cut = 1; cut < text.size(); ++cut) {
    const QString candidate = dots + text.mid(cut);
    if (metrics.horizontalAdvance(candidate) <= width) return candidate;
  }
  return dots;
}

// The session is opened first, since the file model, the dialogs and both panes come from the
// object it returns. The dropped files and their sender are put on the file model before start, so
// they are in place whatever the start sets going. The queue is filled last, once statusList has
// made its layout.
FileManagerPage::FileManagerPage(WindowContext& window, DesktopTabController* tabController, FileManagerPageParams params,
                                 QWidget* parent)
    : QWidget(parent), window_(window), tabController_(tabController), params_(std::move(params)),
      session_(window, window.shell(), window.aliveToken(), params_.id, SessionRole::fileTransfer),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
  setObjectName(QString::fromStdString("file_transfer:" + models::peerIdForDisplay(params_.id)));
  ShellContext* shell = window_.shell();
  const std::shared_ptr<models::FFI>& aggregate = session_.open();
  // The session closes after its file model has saved the panes' folders.
  session_.closeAfter([](models::FFI& ffi) { return ffi.fileModel().close(); });
  aggregate->fileModel().pendingDroppedFiles = params_.initialDroppedFiles;
  aggregate->fileModel().sendDropped = tarnwickSendDroppedFilesOf;
  models::StartOptions options;
  options.isFileTransfer = true;
  options.password = params_.password;
  options.isSharedPassword = params_.isSharedPassword;
  options.forceRelay = params_.forceRelay;
  options.connToken = params_.connToken;
  aggregate->start(params_.id, options);

  LifetimeToken alive = lifetime_.token();
  const std::string id = params_.id;
  // Runs from the event loop, after the constructor has returned; by then the peer's details may
  // already be there, and the check on them decides whether the dialog is shown.
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    // A peer that described itself already closed the session's dialogs: nothing to wait for.
    const auto& peer = *ffi()->ffiModel().peerInfo;
    if (peer.version.empty() && peer.platform.empty()) showConnecting();
  });
  // The key is a UUID made for this page, so the destructor's disable releases this page's hold
  // and not that of another tab.
  if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
  window_.log("File manager page init success with id " + models::peerIdForDisplay(id));
  // Every dialog of the session opens over this tab only.
  aggregate->dialogManager().setOverlayState(this);
  QTimer::singleShot(0, this, [this, alive, id] {
    if (alive.expired()) return;
    // Both the controller and its callback are looked up when the timer fires, so a callback set
    // after this page was made is still called.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(id);
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) { onApplicationState(s); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new QWidget(this);
  body->setObjectName("fileTransferBody");
  if (shell) {
    body->setAttribute(Qt::WA_StyledBackground);
    setThemedStyleSheet(*shell, body, [](const ThemeData& t) {
      return "#fileTransferBody { background: " + argb(t.scaffoldBackground).name() + "; }";
    });
  }
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(4);
  auto& model = aggregate->fileModel();
  local_ = new FileManagerView(window_, model.localController(), aggregate);
  remote_ = new FileManagerView(window_, model.remoteController(), aggregate);
  // The panes and the queue share the width 3 : 3 : 2, so about 300, 300 and 200 out of 800
  // pixels, less the margins and spacing.
  row->addWidget(dropArea(local_), 3);
  row->addWidget(dropArea(remote_), 3);
  row->addWidget(statusList(), 2);
  outer->addWidget(body, 1);
  if (shell && shell->appName() == kTechnicianAppName) {
    auto* bar = new QWidget(this);
    bar->setObjectName("fileTransferCloseBar");
    // The bar's ground is the body's, and follows a switch of theme with it.
    bar->setAttribute(Qt::WA_StyledBackground);
    setThemedStyleSheet(*shell, bar, [](const ThemeData& t) {
      return "#fileTransferCloseBar { background: " + argb(t.scaffoldBackground).name() + "; }";
    });
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(8, 4, 8, 8);
    l->addStretch(1);
    auto* close = new QPushButton(QString::fromStdString(tr("Close")), bar);
    close->setObjectName("closeButton");
    // The icon takes the button's text colour, in whichever theme is shown; the label the
    // window's language.
    auto tintClose = [this, shell, close = QPointer<QPushButton>(close)] {
      if (!close) return;
      close->setIcon(fileGlyphIcon(FileGlyph::close, QColor::fromRgba(shell->theme().current().outlinedButton.foreground), 16));
      close->setText(QString::fromStdString(tr("Close")));
    };
    tintClose();
    onRebuild(close, tintClose);
    setThemedStyleSheet(*shell, close, closeButtonSheet);
    connect(close, &QPushButton::clicked, this, [this] {
      // The tab goes with this page: leave the click first.
      WindowContext* w = &window_;
      LifetimeToken windowAlive = window_.aliveToken();
      const std::string key = params_.id;
      // The timer hangs on the window's root widget, not on the page, and the lambda holds copies
      // of the window pointer and the key. The page can therefore be destroyed while
      // closeConnection runs without the lambda reading from it.
      QTimer::singleShot(0, w->host().rootWidget(), [w, windowAlive, key] {
        if (!windowAlive.expired()) closeConnection(*w, key);
      });
    });
    l->addWidget(close);
    closeButton_ = close;
    outer->addWidget(bar);
  }
  // The listener is not tied to the page's life as a Qt connection with a context object is, so
  // its handle is kept and the destructor removes it.
  jobsListener_ = model.jobController().addListener([this, alive] {
    if (!alive.expired()) refreshQueue();
  });
  // The queue's cards are drawn in the theme they were made in.
  onRebuild(this, [this, alive] {
    if (!alive.expired()) refreshQueue();
  });
  refreshQueue();
}

FileManagerPage::~FileManagerPage() {
  // Comes first so that callbacks reached during the teardown below find the token expired and
  // leave the half-destroyed page alone.
  lifetime_.expire();
  ffi()->fileModel().jobController().removeListener(jobsListener_);
  // The panes go first: closing the file model empties them, and they must not redraw while
  // the window's widgets are being torn down.
  delete local_;
  // ~QWidget would delete the panes as children anyway; deleting them here fixes the order. Qt
  // takes a deleted child out of its parent, so it is not deleted twice.
  local_ = nullptr;
  delete remote_;
  remote_ = nullptr;
  ffi()->dialogManager().setOverlayState(nullptr);
  // The log and the wakelock below are reached through the window, so they are skipped once it is
  // gone. The steps above need only the session's own objects.
  if (session_.windowGone()) return;
  window_.log("File manager page dispose " + models::peerIdForDisplay(params_.id));
  if (ShellContext* shell = window_.shell()) models::WakelockManager::of(*shell).disable(wakelockKey_);
  // The session closes as session_ goes.
}

void FileManagerPage::showConnecting() {
  ShellContext* s = window_.shell();
  const std::string text = s ? translate(*s, "Connecting...") : std::string("Connecting...");
  // The cancel callback holds the window and its token, nothing of this page, since the dialog
  // manager that keeps it belongs to the session.
  WindowContext* w = &window_;
  LifetimeToken windowAlive = window_.aliveToken();
  // Cancel closes the tab selected at that moment.
  ffi()->dialogManager().showLoading(text, [w, windowAlive] {
    if (!windowAlive.expired()) closeConnection(*w);
  });
}

models::FileModel& FileManagerPage::model() { return ffi()->fileModel(); }
models::JobController& FileManagerPage::jobController() { return ffi()->fileModel().jobController(); }

// Hides QObject::tr inside this class: calls to tr here go through the shell's translations and
// give a std::string. Without a shell the text comes back untranslated.
std::string FileManagerPage::tr(const std::string& text) const {
  ShellContext* shell = window_.shell();
  return shell ? translate(*shell, text) : text;
}

QWidget* FileManagerPage::dropArea(FileManagerView* pane) {
  auto* area = new DropArea(pane);
  const bool local = pane->isLocal();
  LifetimeToken alive = lifetime_.token();
  area->onDrop = [this, alive, local](std::vector<std::string> paths) {
    if (alive.expired()) return;
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone once onDrop returns, while the sending may
    // still be suspended.
    auto run = [](FileManagerPage* page, std::vector<std::string> p, bool l) -> QCoro::Task<void> {
      auto done = co_await page->handleDragDone(std::move(p), l);
      (void)done;
    };
    run(this, std::move(paths), local);
  };
  return area;
}

// Sends files dropped on the remote pane; a drop on the local pane succeeds without doing
// anything. All entries are gathered before anything is sent, so one path that cannot be read ends
// the whole drop with an error and no file leaves. After the await no member of the page is used.
QCoro::Task<std::expected<void, std::string>> FileManagerPage::handleDragDone(std::vector<std::string> paths,
                                                                              bool onLocalPane) {
  if (onLocalPane) co_return std::expected<void, std::string>{};
  std::vector<models::EntryPtr> items;
  for (const auto& path : paths) {
    auto entry = std::make_shared<models::Entry>();
    entry->path = path;
    // For "C:\docs\a.txt" the last backslash is at 7 and the name is "a.txt"; a path without a
    // backslash is its own name.
    const auto cut = path.find_last_of('\\');
    entry->name = cut == std::string::npos ? path : path.substr(cut + 1);
    entry->entryType = models::kEntryFile;
    entry->modifiedTime = 0;
    auto host = platform::fs::toHostPath(path);
    // A failed path conversion is passed on as the same kind of error as a failed lookup, so the
    // one check below covers both.
    auto info = host ? platform::fs::lstatPath(host->string(), entry->name) : std::unexpected(host.error());
    if (!info) {
      window_.log(std::string(kLengthUnknown) + ": " + models::peerIdForDisplay(entry->name));
      co_return std::unexpected(std::string(kLengthUnknown));
    }
    entry->size = info->isDirectory() ? 0 : info->size;
    items.push_back(std::move(entry));
  }
  // The files lie on this computer, so the local controller sends them although the drop was on
  // the remote pane.
  co_await ffi()->fileModel().localController().sendFiles(true, std::move(items));
  co_return std::expected<void, std::string>{};
}

void FileManagerPage::onApplicationState(Qt::ApplicationState state) {
  // Rebuilds the queue from the job table when the application becomes active again, so the cards
  // match the table's present state.
  if (state == Qt::ApplicationActive) refreshQueue();
}

// Wraps the child in a rounded card, whose layout takes ownership of it. The card itself has no
// parent yet; the caller must put it in a layout.
QWidget* FileManagerPage::generateCard(QWidget* child) {
  auto* card = new QWidget;
  card->setObjectName("queueCard");
  card->setAttribute(Qt::WA_StyledBackground);
  // The theme's card colour, made again by the window's rebuild; without a theme to ask, the
  // palette's alternate base (the card colour of the application's theme).
  ShellContext* shell = window_.shell();
  // Captures nothing and is copied into the theme callback, which can run again long after this
  // function has returned.
  auto sheet = [](const QString& colour) { return "#queueCard { background: " + colour + "; border-radius: 15px; }"; };
  if (shell) setThemedStyleSheet(*shell, card, [sheet](const ThemeData& t) { return sheet(argb(t.cardColor).name(QColor::HexArgb)); });
  else card->setStyleSheet(sheet("palette(alternate-base)"));
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(10, 8, 10, 8);
  l->addWidget(child);
  return card;
}

// Makes the scroll area and the layout that refreshQueue fills. Until this has run, queueLayout_
// is unset and the queue functions return early.
QWidget* FileManagerPage::statusList() {
  queueScroll_ = new QScrollArea;
  queueScroll_->setObjectName("transferQueue");
  queueScroll_->setFrameShape(QFrame::NoFrame);
  // The body follows the width of the view, so with the horizontal bar off the cards are squeezed
  // to fit and their texts wrap or shorten.
  queueScroll_->setWidgetResizable(true);
  queueScroll_->setMinimumWidth(200);
  queueScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  queueBody_ = new QWidget;
  queueBody_->setObjectName("queueBody");
  queueLayout_ = new QVBoxLayout(queueBody_);
  queueLayout_->setContentsMargins(0, 0, 0, 0);
  queueLayout_->setSpacing(6);
  queueScroll_->setWidget(queueBody_);
  return queueScroll_;
}

QWidget* FileManagerPage::jobCard(const models::JobProgress& job, int index) {
  ShellContext* shell = window_.shell();
  const QColor tabLabel = shell ? argb(shell->theme().current().tabBarLabel) : QColor(0x60, 0x60, 0x60);
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  auto* icon = new QLabel;
  icon->setObjectName("jobIcon");
  const bool isDelete = job.type == models::JobType::deleteFile || job.type == models::JobType::deleteDir;
  // The arrow is drawn pointing right; two quarter turns make it point left for a remote job. A
  // delete job has its own picture and no direction.
  icon->setPixmap(isDelete ? fileGlyphPixmap(FileGlyph::deleteOutline, tabLabel, 20)
                           : fileGlyphPixmap(FileGlyph::arrow, tabLabel, 20, job.isRemote ? 2 : 0));
  icon->setProperty("turned", !isDelete && job.isRemote);
  l->addWidget(icon);
  auto* middle = new QVBoxLayout;
  middle->setSpacing(2);
  auto* name = new StartElidedLabel(QString::fromStdString(job.jobName));
  name->setObjectName("jobName");
  middle->addWidget(name);
  models::JobProgress copy = job;
  // Captures the page but is used only in the call below, so it needs no lifetime check.
  models::Translator translator = [this](const std::string& s) { return tr(s); };
  const QString status = QString::fromStdString(copy.getStatus(translator));
  auto* statusLine = new QLabel(status);
  statusLine->setObjectName("jobStatus");
  statusLine->setToolTip(status);
  // Small grey type that still reads on the card in both themes.
  const auto statusSheet = [](const ThemeData& t) {
    return QString("color: %1; font-size: 11px;").arg(widget_helpers::cssRgba(quietTextColor(t)));
  };
  if (shell) setThemedStyleSheet(*shell, statusLine, statusSheet);
  else statusLine->setStyleSheet(statusSheet(lightThemeData()));
  // A long status wraps rather than widening the card past a narrow queue, where it would
  // push the card's delete button out of sight.
  statusLine->setWordWrap(true);
  middle->addWidget(statusLine);
  if (job.type == models::JobType::transfer && job.state == models::JobState::inProgress) {
    // A total below 1 gives an empty bar instead of a division by zero; 30 bytes of 120 give 0.25.
    // The casts come before the division, as whole numbers would give 0 until the end.
    const double fraction = job.totalSize < 1 ? 0.0 : static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize);
    // Until the job has reported a file number the speed stays empty, and the bar shows its
    // percentage alone.
    const QString speed = job.fileNumReported ? QString::fromStdString(readableFileSize(job.speed) + "/s") : QString();
    const QColor hover = shell ? argb(shell->theme().current().hoverColor) : QColor(0xE0, 0xE0, 0xE0);
    middle->addWidget(new JobBar(fraction, QString::fromStdString(job.percentText()), speed,
                                 hover.alpha() == 0 ? QColor(0xE0, 0xE0, 0xE0) : hover,
                                 shell ? argb(shell->theme().current().bodyMedium.color) : QColor(Qt::black)));
  }
  l->addLayout(middle, 1);
  // The buttons keep the id rather than the job: the reference points into the job table, whose
  // entries can go or move before a click.
  const int64_t id = job.id;
  auto* controller = &jobController();
  if (job.state == models::JobState::paused) {
    auto* resume = new MenuButton(QString::fromStdString(tr("Resume")), fileGlyphIcon(FileGlyph::refresh, Qt::white, 16),
                                  kAccent, kAccent.darker(110), [controller, id] { controller->resumeJob(id); });
    resume->setObjectName("Resume");
    l->addWidget(resume);
  }
  auto* remove = new MenuButton(QString::fromStdString(tr("Delete")), fileGlyphIcon(FileGlyph::close, Qt::white, 16), kAccent,
                                kAccent.darker(110), nullptr);
  remove->setObjectName("Delete");
  (void)index;
  remove->setAction([controller, id] {
    // The row leaves the table at once (the card with it); the cancel follows.
    auto removing = controller->removeJob(id);
    (void)removing;
  });
  l->addWidget(remove);
  return generateCard(row);
}

void FileManagerPage::refreshQueue() {
  if (!queueLayout_) return;
  // Empties the layout down to its stretch item. takeAt hands over the layout item but does not
  // destroy its widget, so the two are freed separately.
  while (QLayoutItem* item = queueLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The old card lives until the event loop returns, so it is hidden now to keep it from
      // showing among the new ones.
      w->hide();
      // Deleted later, not at once: this function can be running inside a click on the card's own
      // Delete button, which must outlive its handler.
      w->deleteLater();
    }
    delete item;
  }
  const auto& table = jobController().jobTable();
  if (table.empty()) {
    ShellContext* shell = window_.shell();
    const QColor tabLabel = shell ? argb(shell->theme().current().tabBarLabel) : QColor(0x60, 0x60, 0x60);
    auto* empty = new QWidget;
    auto* l = new QVBoxLayout(empty);
    l->addStretch(1);
    auto* picture = new QLabel;
    picture->setPixmap(shell ? assetPicture(*shell, "transfer.svg", 40, tabLabel, FileGlyph::transfer)
                             : fileGlyphPixmap(FileGlyph::transfer, tabLabel, 40));
    picture->setAlignment(Qt::AlignCenter);
    l->addWidget(picture);
    auto* text = new QLabel(QString::fromStdString(tr("No transfers in progress")));
    text->setObjectName("emptyQueueText");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    l->addWidget(text);
    l->addStretch(1);
    QWidget* card = generateCard(empty);
    card->setObjectName("queueCard");
    // Tells this card from the job cards, which share its object name; queueCards and emptyCard go
    // by this property.
    card->setProperty("emptyCard", true);
    queueLayout_->addWidget(card, 1);
    return;
  }
  for (size_t i = 0; i < table.size(); ++i) {
    queueLayout_->addWidget(jobCard(table[i], static_cast<int>(i)));
    // The queue is rebuilt many times while a finished job stays in the table. insert reports true
    // only for a new id, so the line is logged once per job, and the state is tested first so that
    // unfinished jobs are not entered.
    if (table[i].state == models::JobState::done && reportedDone_.insert(table[i].id).second)
      window_.log("[FileTransfer] job " + std::to_string(table[i].id) + " finished");
  }
  // Takes up the spare height below the last card, so a short queue stays at the top at its
  // natural size.
  queueLayout_->addStretch(1);
}

// Lists the job cards in table order. The closing stretch has no widget and is passed over, and
// cards awaiting deletion have already left the layout.
std::vector<QWidget*> FileManagerPage::queueCards() const {
  std::vector<QWidget*> out;
  if (!queueLayout_) return out;
  for (int i = 0; i < queueLayout_->count(); ++i)
    if (QWidget* w = queueLayout_->itemAt(i)->widget(); w && !w->property("emptyCard").toBool()) out.push_back(w);
  return out;
}

// Gives null while the queue holds jobs, since refreshQueue puts either the empty card or job
// cards in the layout, not both.
QWidget* FileManagerPage::emptyCard() const {
  if (!queueLayout_) return nullptr;
  for (int i = 0; i < queueLayout_->count(); ++i)
    if (QWidget* w = queueLayout_->itemAt(i)->widget(); w && w->property("emptyCard").toBool()) return w;
  return nullptr;
}

}  // namespace tarnwick::app
