/*
 * Draws one side's folder as a list of rows under a sortable, resizable header, and turns clicks
 * and typing into selection and navigation. The directory, sort order and selection live in the
 * FileController; the pane listens to it and redraws, so most actions just change the controller.
 * FileListArea holds no entries of its own: painting, hit testing and the scroll range go through
 * shownEntries(), which applies the search text, and a row number is valid only against that
 * result. Clicks pass from the list to tapEntry or openRowMenu. Column widths are shared by the
 * header cells and the painted rows, so a change to them must redraw both.
 */
#include "app/pages/session/file_manager_view.h"

#include "app/shell/async_errors.h"
#include "app/shell/refresh_wrapper.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_format.h"
#include "app/shell/theme.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/frame/draggable_divider.h"
#include "app/frame/menu_button.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/file_controller.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

using models::EntryPtr;
using models::SortBy;

namespace {
using widget_helpers::argb;

// QColor built from a plain RGB number is fully opaque, so the missing alpha byte does no harm.
const QColor kSelection(0x0071FF);
const QColor kGrey(0x80, 0x80, 0x80);

// Every blank becomes a no-break space, so a name breaks only where the ellipsis cuts it.
QString noBreak(const std::string& name) {
  QString text = QString::fromStdString(name);
  text.replace(QChar(' '), QChar(0x00A0));
  return text;
}

// A drive has no date and yields one blank, which the tooltip code trims to nothing and then shows
// no tip. The trailing blanks after a date are trimmed there as well.
QString modifiedText(const models::Entry& e) {
  if (e.isDrive()) return " ";
  return e.lastModified().toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "   ";
}

// Folders and drives give an empty text, which leaves the cell blank and suppresses its tooltip.
QString sizeText(const models::Entry& e) {
  if (!e.isFile()) return {};
  return QString::fromStdString(readableFileSize(static_cast<double>(e.size)));
}

}  // namespace

// ---- the list ------------------------------------------------------------------------------

FileListArea::FileListArea(FileManagerView& view, QWidget* parent) : QAbstractScrollArea(parent), view_(view) {
  setObjectName("fileList");
  setFrameShape(QFrame::NoFrame);
  // The list must be able to hold the keyboard focus, as type-ahead works on the keys it receives.
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  verticalScrollBar()->setSingleStep(kRowHeight);
  // Rows are painted from the scroll value and are not child widgets, so nothing moves by itself;
  // a changed value needs a repaint of the viewport.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

int FileListArea::scrollOffset() const { return verticalScrollBar()->value(); }

// Fits the scroll bar to the rows shown: 100 rows in a view 20 rows high give a maximum of 80 row
// heights. A list shorter than the view gives 0. If the range shrinks, Qt pulls the current value
// back into it.
void FileListArea::updateRange() {
  const int rows = static_cast<int>(view_.shownEntries().size());
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, rows * kRowHeight - viewport()->height()));
  viewport()->update();
}

// Brings the row to the top of the view, or as near as the range allows. With 100 rows and 20 in
// view, row 90 is held at offset 80 and appears ten rows down.
void FileListArea::scrollToRow(int row) {
  const int wanted = row * kRowHeight;
  verticalScrollBar()->setValue(std::clamp(wanted, verticalScrollBar()->minimum(), verticalScrollBar()->maximum()));
}

// Gives -1 above the list and below its last row. Points above need their own test, because
// integer division rounds towards zero and a y of -5 at offset 0 would come out as row 0.
int FileListArea::rowAt(QPoint point) const {
  if (point.y() < 0) return -1;
  const int row = (point.y() + scrollOffset()) / kRowHeight;
  return row < static_cast<int>(view_.shownEntries().size()) ? row : -1;
}

// The range depends on the viewport's height, which the base class has to settle first.
void FileListArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
}

void FileListArea::enterEvent(QEnterEvent* event) {
  QAbstractScrollArea::enterEvent(event);
  // Typing goes to the pane under the mouse.
  setFocus(Qt::MouseFocusReason);
}

// Paints the visible rows by hand from the current entries, selection, widths and theme. Nothing
// is stored between calls, so any change is shown by updating the viewport.
void FileListArea::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const auto shown = view_.shownEntries();
  const ShellContext* shell = view_.shellForDrawing();
  // Set exactly when there is a shell, so the drive branch below may use it after testing the
  // shell alone. Without one, plain white and black stand in.
  const ThemeData* theme = shell ? &const_cast<ShellContext*>(shell)->theme().current() : nullptr;
  const QColor card = theme ? argb(theme->cardColor) : QColor(Qt::white);
  const QColor text = theme ? argb(theme->bodyMedium.color) : QColor(Qt::black);
  const auto& selected = const_cast<FileManagerView&>(view_).selectedItems().items.get();
  // Only the rows in view.
  const int first = scrollOffset() / kRowHeight;
  // For an empty list this is -1 and the loop does not run. A row cut off by the lower edge is
  // still included.
  const int last = std::min<int>(static_cast<int>(shown.size()) - 1, (scrollOffset() + viewport()->height()) / kRowHeight);
  const int nameW = static_cast<int>(view_.nameWidth());
  const int modW = static_cast<int>(view_.modifiedWidth());
  for (int i = first; i <= last; ++i) {
    const EntryPtr& e = shown[static_cast<size_t>(i)];
    const QRect row(0, i * kRowHeight - scrollOffset(), viewport()->width(), kRowHeight);
    // Entries are matched by pointer, not by name, so the selection must hold the same objects as
    // the directory.
    const bool isSelected = std::find(selected.begin(), selected.end(), e) != selected.end();
    // The outline marks the row whose context menu is open, apart from whether it is selected.
    p.setPen(view_.menuRow() == e ? QPen(kSelection, 1) : Qt::NoPen);
    p.setBrush(isSelected ? kSelection : card);
    // One pixel is taken off every side, which leaves two pixels of space between neighbouring
    // cards.
    p.drawRoundedRect(row.adjusted(1, 1, -1, -1), 5, 5);
    // Name: icon and text.
    const QRect iconRect(row.left() + 6, row.top() + 7, 16, 16);
    if (e->isDrive() && shell) {
      const QImage drive = hardDrivePicture(*const_cast<ShellContext*>(shell), themeIconColour(*theme), 16);
      p.setOpacity(0.7);
      p.drawImage(iconRect, drive);
      p.setOpacity(1);
    } else {
      p.drawPixmap(iconRect, e->isDirectory() ? view_.folderPicture() : view_.filePicture());
    }
    QFont font = p.font();
    // The icon covers x 6 to 21, so the text starts at 27. With a name column of 200 the width is
    // 170 and the text ends at 197, just short of the next column. The max keeps a very narrow
    // column from giving a negative width.
    const QRect nameRect(iconRect.right() + 6, row.top(), std::max(0, nameW - 30), kRowHeight);
    p.setPen(isSelected ? QColor(Qt::white) : text);
    p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(noBreak(e->name), Qt::ElideRight, nameRect.width()));
    // White at 178 of 255, about 70 %, keeps date and size quieter than the name on the
    // selection's blue.
    const QColor secondary = isSelected ? QColor(255, 255, 255, 178) : kGrey;
    p.setPen(secondary);
    QFont small = font;
    small.setPixelSize(12);
    p.setFont(small);
    const QRect modRect(nameW + 2, row.top(), modW, kRowHeight);
    p.drawText(modRect, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(modifiedText(*e), Qt::ElideRight, modRect.width()));
    small.setPixelSize(10);
    p.setFont(small);
    // Takes what the first two columns leave over. With widths 200 and 150, the date starts at 202
    // and the size at 354.
    const QRect sizeRect(nameW + 2 + modW + 2, row.top(), std::max(0, row.width() - nameW - modW - 4), kRowHeight);
    p.drawText(sizeRect, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(sizeText(*e), Qt::ElideRight, sizeRect.width()));
    // The next row takes its name font from the painter; without this, names after the first row
    // would be drawn in the 10-pixel size font.
    p.setFont(font);
  }
}

// Rows are not widgets and cannot carry tooltips, so the row and column under the mouse are worked
// out here. The tip gives the full text, which the painted cell may have cut.
bool FileListArea::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = rowAt(help->pos());
    if (row < 0) {
      QToolTip::hideText();
      return true;
    }
    const EntryPtr e = view_.shownEntries()[static_cast<size_t>(row)];
    const int x = help->pos().x();
    QString tip;
    if (x < view_.nameWidth()) tip = QString::fromStdString(e->name);
    else if (x < view_.nameWidth() + view_.modifiedWidth() + 2) tip = modifiedText(*e).trimmed();
    else tip = sizeText(*e);
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Takes the focus and accepts the press; selection waits for the release.
void FileListArea::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

// The row under the release counts, not the one under the press. The position is relative to the
// viewport, because the scroll area passes on its viewport's events, and rowAt expects just that.
void FileListArea::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  if (row < 0) return;
  // Held as a copy, since opening a folder can replace the directory's entries while the call is
  // still at work.
  const EntryPtr e = view_.shownEntries()[static_cast<size_t>(row)];
  if (event->button() == Qt::LeftButton) view_.tapEntry(e, event->modifiers());
  else if (event->button() == Qt::RightButton) view_.openRowMenu(e, event->globalPosition().toPoint());
}

// ---- the pane ------------------------------------------------------------------------------

FileManagerView::FileManagerView(WindowContext& window, models::FileController& controller,
                                 std::shared_ptr<models::FFI> ffi, QWidget* parent)
    : QWidget(parent), window_(window), controller_(controller), ffi_(std::move(ffi)),
      typeAhead_(std::make_unique<TimeoutStringBuffer>(window.timers())) {
  setObjectName(controller_.isLocal ? "localPane" : "remotePane");
  // The core's value is taken only if present and above zero; otherwise the member's default
  // stays.
  if (CorvexaImpl* core = window_.platformFFI().ffiBind())
    if (auto time = core->getDoubleClickTime(); time && *time > 0) doubleClickTime_ = *time;
  // The first click is never a double click.
  lastClickTime_ = nowMs() - doubleClickTime_ - 1000;
  // Comes before the listeners are registered, so a notification finds finished widgets. The clock
  // values above do not depend on it.
  build();
  LifetimeToken alive = lifetime_.token();
  // The returned ids are kept for the destructor. The token is captured by value, so a call that
  // comes late can be recognised without touching the pane.
  directoryListener_ = controller_.addListener([this, alive] {
    if (!alive.expired()) onDirectoryChanged();
  });
  // Watches the selection itself, so changes made by the toolbar, by type-ahead or by the
  // controller reach the buttons and the rows alike.
  selectionListener_ = controller_.selectedItems().items.listen([this, alive](const auto&) {
    if (alive.expired()) return;
    refreshActions();
    if (list_) list_->viewport()->update();
  });
  peerListener_ = ffi_->ffiModel().addListener([this, alive] {
    if (!alive.expired()) refreshComputer();
  });
  // The toolbar's icons, the transfer button and the path's parts are coloured for the theme
  // they were made in.
  onRebuild(this, [this, alive] {
    if (alive.expired()) return;
    refreshActions();
    refreshIcons();
    if (locationStatus_ == models::LocationStatus::bread) rebuildLocationBar();  // a path being typed stays
  });
}

// The token expires first, so callbacks still under way turn back before the members go. The
// controller is held by reference and must still exist here; the session is kept alive by its
// shared pointer.
FileManagerView::~FileManagerView() {
  lifetime_.expire();
  controller_.removeListener(directoryListener_);
  controller_.selectedItems().items.unlisten(selectionListener_);
  ffi_->ffiModel().removeListener(peerListener_);
}

bool FileManagerView::isLocal() const { return controller_.isLocal; }
models::SelectedItems& FileManagerView::selectedItems() { return controller_.selectedItems(); }

const ShellContext* FileManagerView::shellForDrawing() const { return window_.shell(); }

// Made at first use and then kept, because painting asks for it once for every folder row. The
// caller gets a reference to the stored picture. filePicture works the same way.
const QPixmap& FileManagerView::folderPicture() {
  if (folderPicture_.isNull()) {
    ShellContext* shell = window_.shell();
    folderPicture_ = shell ? assetPicture(*shell, "folder.svg", 16, std::nullopt, FileGlyph::folder)
                           : fileGlyphPixmap(FileGlyph::folder, QColor(0xF0, 0xA8, 0x30), 16);
  }
  return folderPicture_;
}

const QPixmap& FileManagerView::filePicture() {
  if (filePicture_.isNull()) {
    ShellContext* shell = window_.shell();
    filePicture_ = shell ? assetPicture(*shell, "file.svg", 16, std::nullopt, FileGlyph::fileCopyOutline)
                         : fileGlyphPixmap(FileGlyph::fileCopyOutline, kGrey, 16);
  }
  return filePicture_;
}

void FileManagerView::log(const std::string& line) const {
  window_.log(line);
  if (logHook) logHook(line);
}

// Without a shell there is nothing to translate with, and the English text is returned as it is.
std::string FileManagerView::tr(const std::string& text) const {
  ShellContext* shell = window_.shell();
  return shell ? translate(*shell, text) : text;
}

// Uses the clock of the window's timers, not the wall clock, so a changed system time does not
// disturb double-click detection.
int64_t FileManagerView::nowMs() const { return window_.timers().now().count(); }

// Assembles toolbar, header and list. list_ is still null while the first two are built, which is
// why methods that may run that early test it before use.
void FileManagerView::build() {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(4, 4, 4, 4);
  column_->setSpacing(4);
  headTools_ = headTools();
  column_->addWidget(headTools_);
  QWidget* window = window_.host().rootWidget();
  // The widths must be known before the header is built, since its cells take them as fixed sizes.
  _handleColumnPorportions(window ? window->width() : width());
  header_ = buildHeader();
  column_->addWidget(header_);
  list_ = new FileListArea(*this, this);
  // Wraps the list and feeds keystrokes through the type-ahead buffer: onSearch looks from the
  // top, onNext goes on from the selected entry.
  auto* listener = new ListSearchActionListener(
      *typeAhead_, list_, [this](const QString& t) { onNext(t); }, [this](const QString& t) { onSearch(t); }, this);
  column_->addWidget(listener, 1);
  refreshList();
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QWidget* window = window_.host().rootWidget();
  // A resize that leaves the window's width alone, such as a change of height, does not touch the
  // widths and so spares the header a rebuild.
  const double before = nameWidth_;
  _handleColumnPorportions(window ? window->width() : width());
  if (before != nameWidth_) rebuildHeader();
}

// Sets the columns from the width of the whole window, not of the pane. The first call gives each
// 11.5 % of it: a window of 1000 yields 115, with a minimum of about 38. Later calls scale the
// present widths, so the user's own proportions survive.
void FileManagerView::_handleColumnPorportions(double w) {
  if (!previousWindowWidth_) {
    previousWindowWidth_ = w;
    const double base = w * 0.115;
    minColumnWidth_ = base / 3;
    nameWidth_ = modifiedWidth_ = sizeWidth_ = base;
    return;
  }
  if (w == *previousWindowWidth_ || *previousWindowWidth_ == 0) return;
  // From 1000 to 1200 the factor is 1.2: a column of 115 becomes 138 and the minimum about 46.
  const double factor = w / *previousWindowWidth_;
  previousWindowWidth_ = w;
  minColumnWidth_ *= factor;
  nameWidth_ *= factor;
  modifiedWidth_ *= factor;
  sizeWidth_ *= factor;
}

// Moves width from one neighbour of the divider to the other and keeps their sum. Divider 0 lies
// between name and date, divider 1 between date and size.
void FileManagerView::_onDrag(int divider, double dx) {
  double& left = divider == 0 ? nameWidth_ : modifiedWidth_;
  double& right = divider == 0 ? modifiedWidth_ : sizeWidth_;
  // The whole step is refused if either column would reach the minimum. From 115 and 115 with a
  // minimum of about 38, a step of 50 gives 165 and 65, but one of 80 would leave 35 and is
  // dropped.
  if (left + dx <= minColumnWidth_ || right - dx <= minColumnWidth_) return;
  left += dx;
  right -= dx;
  rebuildHeader();
}

// No value means the list is not sorted by this column; otherwise true stands for ascending.
std::optional<bool> FileManagerView::headerArrow(SortBy column) const {
  if (controller_.sortBy != column) return std::nullopt;
  return controller_.sortAscending;
}

// A tap on the current sort column reverses its order; a tap on another column starts with
// ascending. The controller is changed first, because the arrow and the rows are drawn from its
// state.
void FileManagerView::headerTap(SortBy column) {
  const std::optional<bool> state = headerArrow(column);
  const bool ascending = state ? !*state : true;
  controller_.changeSortStyle(column, ascending);
  rebuildHeader();
  refreshList();
}

QWidget* FileManagerView::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName("fileHeader");
  header->setFixedHeight(25);
  headerRow_ = new QHBoxLayout(header);
  headerRow_->setContentsMargins(0, 0, 0, 0);
  headerRow_->setSpacing(0);
  // headerRow_ must be set by now, or the rebuild would return without making the cells.
  rebuildHeader();
  return header;
}

// Replaces the cells and dividers with new ones at the current widths. It runs after a drag, a
// sort, a resize or a folder change.
void FileManagerView::rebuildHeader() {
  if (!headerRow_) return;
  while (QLayoutItem* item = headerRow_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  dividers_.clear();
  auto cell = [this](SortBy column, const char* title, std::optional<double> width) {
    auto* label = new QPushButton;
    // Built from the untranslated title, so the name is the same in every language.
    label->setObjectName(QString("header_") + title);
    // The title, then the sort arrow of the current sort column.
    auto* texts = new QHBoxLayout(label);
    texts->setContentsMargins(4, 0, 0, 0);
    texts->setSpacing(4);
    auto* name = new QLabel(QString::fromStdString(tr(title)), label);
    name->setObjectName("headerTitle");
    // Clicks on the text have to fall through to the button beneath, or they would not sort. The
    // arrow is treated likewise.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    ShellContext* shell = window_.shell();
    // The titles are quieter than the names below them, yet read as body text in both themes.
    const auto titleSheet = [](const ThemeData& t) {
      return QString("color: %1; background: transparent;").arg(widget_helpers::cssRgba(quietTextColor(t)));
    };
    // With a shell the style follows later theme changes; without one the light theme is applied
    // once.
    if (shell) setThemedStyleSheet(*shell, name, titleSheet);
    else name->setStyleSheet(titleSheet(lightThemeData()));
    if (auto arrow = headerArrow(column); arrow && shell) {
      QLabel* mark = assetIconLabel(*shell, *arrow ? "arrow_upward" : "arrow_downward", 14);
      mark->setParent(label);
      mark->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(mark);
    }
    texts->addStretch(1);
    label->setFlat(true);
    label->setCursor(Qt::PointingHandCursor);
    // Only name and date come with a width. The fraction is cut off just as in paintEvent, so
    // 115.9 is 115 in both places.
    if (width) label->setFixedWidth(std::max(0, static_cast<int>(*width)));
    // The window's style gives push buttons a filled box; a header cell is plain text.
    label->setStyleSheet("QPushButton { background: transparent; text-align: left; padding: 0 0 0 4px; "
                         "border: none; border-radius: 0; }");
    connect(label, &QPushButton::clicked, this, [this, column] {
      // The header is rebuilt by the tap; let the button finish its click first.
      QTimer::singleShot(0, this, [this, column] { headerTap(column); });
    });
    return label;
  };
  headerRow_->addWidget(cell(SortBy::name, "Name", nameWidth_));
  auto* first = new DraggableDivider(Qt::Vertical, 1, kGrey, [this](double dx) { _onDrag(0, dx); });
  headerRow_->addWidget(first);
  headerRow_->addWidget(cell(SortBy::modified, "Modified", modifiedWidth_));
  auto* second = new DraggableDivider(Qt::Vertical, 1, kGrey, [this](double dx) { _onDrag(1, dx); });
  headerRow_->addWidget(second);
  // Has no fixed width and fills the rest of the row. sizeWidth_ is therefore not what is seen
  // here, but it still limits how far the second divider can go.
  headerRow_->addWidget(cell(SortBy::size, "Size", std::nullopt), 1);
  dividers_ = {first, second};
  // The rows read the same widths, so they must be painted again to stay under their titles.
  if (list_) list_->viewport()->update();
}

// The rows of the list, in the controller's order. The search matches anywhere in the name and
// respects case, unlike type-ahead, which ignores case but looks at the beginning. The result is a
// new vector, so its indices hold only until folder or search text changes.
std::vector<EntryPtr> FileManagerView::shownEntries() const {
  const auto& all = controller_.directory.entries;
  if (searchText_.isEmpty()) return all;
  const std::string needle = searchText_.toStdString();
  std::vector<EntryPtr> out;
  for (const auto& e : all)
    if (e->name.find(needle) != std::string::npos) out.push_back(e);
  return out;
}

void FileManagerView::refreshList() {
  if (list_) list_->updateRange();
}

// Redraws what depends on the folder. The scroll to the end comes after the location bar is
// rebuilt, as it is meant for the new trail.
void FileManagerView::onDirectoryChanged() {
  rebuildHeader();
  refreshList();
  rebuildLocationBar();
  refreshActions();
  breadCrumbScrollToEnd();
}

// True for a second click on the same entry within the limit. With a limit of 500, clicks at 1000
// and 1400 count as a pair, while 1000 and 1500 do not. The time is stored on each call, even when
// the entry differs.
bool FileManagerView::_checkDoubleClick(const EntryPtr& entry) {
  const int64_t t = nowMs();
  const int64_t previous = lastClickTime_;
  lastClickTime_ = t;
  if (entry == lastClicked_ && t - previous < doubleClickTime_) return true;
  lastClicked_ = entry;
  return false;
}

void FileManagerView::tapEntry(const EntryPtr& entry, Qt::KeyboardModifiers modifiers) {
  if (!entry) return;
  if (_checkDoubleClick(entry)) {
    runDetached(controller_.openDirectory(entry->path));
    // The first click of the pair has already selected the row, so that selection is undone as the
    // folder is left.
    selectedItems().clear();
    return;
  }
  _onSelectedChanged(shownEntries(), entry, modifiers);
}

// Ctrl toggles the entry, Shift selects a range and a plain click selects the entry alone. Ctrl is
// tested first and wins when both are held.
void FileManagerView::_onSelectedChanged(const std::vector<EntryPtr>& shown, const EntryPtr& entry,
                                         Qt::KeyboardModifiers modifiers) {
  auto& selection = selectedItems();
  const auto& items = selection.items.get();
  if (modifiers & Qt::ControlModifier) {
    if (std::find(items.begin(), items.end(), entry) != items.end()) selection.remove(entry);
    else selection.add(entry);
  } else if (modifiers & Qt::ShiftModifier) {
    // The range spans from the lowest to the highest of the selected rows and the clicked one.
    // With rows 2 and 5 selected, Shift on 8 gives 2 to 8, and Shift on 3 gives 2 to 5.
    std::vector<int> positions;
    for (const auto& s : items) {
      const auto it = std::find(shown.begin(), shown.end(), s);
      // Selected entries that the search hides have no row and do not widen the range.
      if (it != shown.end()) positions.push_back(static_cast<int>(it - shown.begin()));
    }
    if (const auto it = std::find(shown.begin(), shown.end(), entry); it != shown.end())
      positions.push_back(static_cast<int>(it - shown.begin()));
    // items refers to the live selection, so the positions had to be collected before this empties
    // it.
    selection.clear();
    if (!positions.empty()) {
      const auto [low, high] = std::minmax_element(positions.begin(), positions.end());
      for (int i = *low; i <= *high; ++i) selection.add(shown[static_cast<size_t>(i)]);
    }
  } else {
    selection.clear();
    selection.add(entry);
  }
  refreshActions();
  if (list_) list_->viewport()->update();
}

// Offers renaming for files and folders when the peer's version is known and does not compare
// below 1.3.0; both panes follow the peer's version. An empty list means that no menu opens.
std::vector<std::string> FileManagerView::menuItemsFor(const EntryPtr& entry) const {
  if (!entry || entry->isDrive()) return {};
  ShellContext* shell = window_.shell();
  const std::string version = ffi_->ffiModel().peerInfo->version;
  if (!shell || version.empty()) return {};
  auto compared = versionCmp(*shell, version, "1.3.0");
  if (!compared || *compared < 0) return {};
  return {tr("Rename")};
}

void FileManagerView::openRowMenu(const EntryPtr& entry, QPoint globalPosition) {
  const auto items = menuItemsFor(entry);
  if (items.empty()) return;
  // Remembered for the painter, which outlines this row while the menu is up.
  menuRow_ = entry;
  if (list_) list_->viewport()->update();
  auto* menu = new QMenu(this);
  menu->setObjectName("rowMenu");
  QAction* rename = menu->addAction(QString::fromStdString(items.front()));
  LifetimeToken alive = lifetime_.token();
  connect(rename, &QAction::triggered, this, [this, entry] {
    runDetached(controller_.renameAction(entry, controller_.isLocal));
  });
  connect(menu, &QMenu::aboutToHide, this, [this, alive, menu] {
    // Touches only the menu, so it may come before the lifetime check. The lines after it use the
    // pane.
    menu->deleteLater();
    if (alive.expired()) return;
    menuRow_.reset();
    if (list_) list_->viewport()->update();
  });
  menu->popup(globalPosition);
}

// Selects the first entry whose name begins with the text, ignoring case. The old selection is
// dropped beforehand, so a search without a match ends with nothing selected.
void FileManagerView::onSearch(const QString& text) {
  log("searching for " + text.toStdString());
  selectedItems().clear();
  const QString needle = text.toLower();
  for (const auto& e : controller_.directory.entries)
    if (QString::fromStdString(e->name).toLower().startsWith(needle)) {
      _jumpToEntry(e);
      return;
    }
}

// Goes to the next match after the first selected entry and wraps round. With apple, banana,
// avocado and the text "a", apple leads to avocado, and from there the second loop finds apple
// again. A sole match finds itself.
void FileManagerView::onNext(const QString& text) {
  log("searching next for " + text.toStdString());
  const auto& entries = controller_.directory.entries;
  const auto& selected = selectedItems().items.get();
  size_t start = 0;
  if (!selected.empty()) {
    const auto it = std::find(entries.begin(), entries.end(), selected.front());
    // The selected entry is not in this folder, so there is no place to go on from and the
    // selection stays as it is.
    if (it == entries.end()) return;
    start = static_cast<size_t>(it - entries.begin()) + 1;
  }
  const QString needle = text.toLower();
  auto matches = [&](size_t i) { return QString::fromStdString(entries[i]->name).toLower().startsWith(needle); };
  std::optional<size_t> found;
  for (size_t i = start; i < entries.size() && !found; ++i)
    if (matches(i)) found = i;
  if (!found) {
    log("restart search from head");
    for (size_t i = 0; i < entries.size() && !found; ++i)
      if (matches(i)) found = i;
  }
  if (!found) {
    selectedItems().clear();
    return;
  }
  _jumpToEntry(entries[*found]);
}

void FileManagerView::_jumpToEntry(const EntryPtr& entry) {
  const auto& entries = controller_.directory.entries;
  const auto it = std::find(entries.begin(), entries.end(), entry);
  if (it == entries.end()) {
    // The entry may be null here, so its path is read only after a test.
    log("entry is not valid: " + (entry ? entry->path : std::string()));
    selectedItems().clear();
    return;
  }
  // Clearing before adding leaves the entry as the single selected one, which is also where the
  // next onNext starts from.
  selectedItems().clear();
  if (list_) list_->scrollToRow(static_cast<int>(it - entries.begin()));
  selectedItems().add(entry);
  log("focused on " + entry->name);
}

}  // namespace tarnwick::app
