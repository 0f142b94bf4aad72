// The toolbar of a file pane: which computer it shows, navigation and the location bar
// (breadcrumbs, an editable path or a search field), and the actions on the selection.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include "app/native/soft_assert.h"
#include "app/shell/consts.h"
#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/pages/session/file_manager_view.h"
#include "app/frame/menu_button.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/file_controller.h"
#include "app/models/file_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

using models::LocationStatus;

namespace {
using widget_helpers::kAccent;

// Black at alpha 20 of 255, about 8 %: laid over a transparent button it darkens whatever lies
// under it, so the same colour serves any background.
const QColor kHover(0, 0, 0, 20);

// The location bar: a tap on its free space switches its form.
class LocationBar final : public QWidget {
 public:
  // May stay unset; the release handler tests it before calling.
  std::function<void()> onTap;
  using QWidget::QWidget;

 protected:
  // Acts on the release, and only for the left button. A click that a crumb, the drive button or
  // the text field takes for itself does not arrive here, which leaves the free space of the bar
  // as the target.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap) onTap();
  }
};

// The path or search field; tells when it lost the focus.
class LocationField final : public QLineEdit {
 public:
  // Called at the end of the focus event, so the callback must not destroy the field directly; the
  // one set in rebuildLocationBar puts its work off to the event loop.
  std::function<void()> onFocusLost;
  using QLineEdit::QLineEdit;

 protected:
  // The base class runs first, so the line edit has finished its own focus handling before the
  // callback looks at the bar's state.
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (onFocusLost) onFocusLost();
  }
};

// The crumb trail: the wheel moves it sideways by half the wheel's vertical movement.
class CrumbScroller final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  // Turning the wheel towards the user gives a negative delta and moves the trail to the right.
  // One usual notch of 120 shifts it by 60 pixels, and the scroll bar clamps the value at both
  // ends. Accepting the event keeps it from travelling on to a parent widget.
  void wheelEvent(QWheelEvent* event) override {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().y() / 2);
    event->accept();
  }
};

}  // namespace

// Without a shell there is no theme to ask, so a fixed ink is used: 0xDD is 221 of 255, black at
// about 87 % opacity.
QColor FileManagerView::iconColour() const {
  ShellContext* shell = window_.shell();
  return shell ? themeIconColour(shell->theme().current()) : QColor::fromRgba(0xDD000000u);
}

// Makes a button and enters it in toolIcons_, from which refreshIcons redraws it after a theme
// change. The tooltip is also the object name, so the name a lookup needs is the translated text.
MenuButton* FileManagerView::toolButton(const std::string& tooltip, FileGlyph glyph, std::function<void()> action,
                                        int turns) {
  auto* b = new MenuButton(QString::fromStdString(tooltip), fileGlyphIcon(glyph, iconColour(), 18, turns), Qt::transparent,
                           kHover, std::move(action));
  b->setObjectName(QString::fromStdString(tooltip));
  // The icon is a picture drawn in one ink, so recolouring means drawing it again. Glyph and turns
  // are kept beside the button for that.
  toolIcons_.push_back(ToolIcon{b, glyph, turns});
  return b;
}

// Redraws the toolbar's pictures in the current theme's ink. The crumbs, chevrons and drive button
// are not covered here; rebuildLocationBar makes those anew.
void FileManagerView::refreshIcons() {
  const QColor ink = iconColour();
  for (const ToolIcon& t : toolIcons_)
    if (t.button) t.button->setIcon(fileGlyphIcon(t.glyph, ink, 18, t.turns));
  // Must follow the loop. The search button is registered with the magnifier glyph, so the loop
  // has just given it that picture even when the bar shows a path or search field; this puts the
  // cross back in those forms.
  tintSearchButton();
  // Null while the breadcrumbs are shown, since that form has no leading icon.
  if (locationIcon_)
    locationIcon_->setPixmap(fileGlyphPixmap(
        locationStatus_ == LocationStatus::fileSearchBar ? FileGlyph::search : FileGlyph::folder, ink, 16));
}

QColor FileManagerView::textColour() const {
  ShellContext* shell = window_.shell();
  return shell ? QColor::fromRgba(shell->theme().current().bodyMedium.color) : QColor(Qt::black);
}

// Builds the three toolbar rows and fills them once. Later changes go through the same refresh
// methods, so the first fill and the updates cannot drift apart.
QWidget* FileManagerView::headTools() {
  auto* tools = new QWidget(this);
  tools->setObjectName("headTools");
  auto* rows = new QVBoxLayout(tools);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  rows->addWidget(buildComputerRow());
  rows->addWidget(buildNavigationRow());
  rows->addWidget(buildActionRow());
  // The rows have to exist by now: each of these three methods returns at once while its label,
  // layout or buttons are still null, and the toolbar would then stay unfilled until the next
  // change.
  refreshComputer();
  rebuildLocationBar();
  refreshActions();
  return tools;
}

// Lays out the platform tile beside the side's title and computer name, then asks the core for the
// platform without waiting. The row is returned with the hourglass in place and the picture
// replaces it when the answer comes.
QWidget* FileManagerView::buildComputerRow() {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  platformTile_ = new QWidget;
  platformTile_->setFixedSize(50, 50);
  auto* tileLayout = new QVBoxLayout(platformTile_);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  // An hourglass until the core names the side's platform.
  QLabel* waiting = window_.shell() ? assetIconLabel(*window_.shell(), "hourglass", 24) : new QLabel;
  waiting->setObjectName("platformWaiting");
  tileLayout->addWidget(waiting, 0, Qt::AlignCenter);
  l->addWidget(platformTile_);
  auto* texts = new QVBoxLayout;
  auto* side = new QLabel(QString::fromStdString(tr(isLocal() ? "Local Computer" : "Remote Computer")));
  side->setObjectName("sideTitle");
  texts->addWidget(side);
  nameLine_ = new QLabel;
  nameLine_->setObjectName("computerName");
  nameLine_->setWordWrap(true);
  nameLine_->setMaximumHeight(48);
  nameLine_->setStyleSheet("font-size: 17px; font-weight: 600;");
  ShellContext* shell = window_.shell();
  // The name line is shown only under the technician app name. Elsewhere it is hidden but still
  // exists, so refreshComputer can set its text without asking which app is running.
  nameLine_->setVisible(shell && shell->appName() == kTechnicianAppName);
  texts->addWidget(nameLine_);
  l->addLayout(texts, 1);

  // The side's platform picture once the core names it.
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  if (core) {
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame and survive its suspension, while captures would live in the
    // lambda object, which is gone once this block ends.
    auto ask = [](FileManagerView* self, LifetimeToken alive, CorvexaImpl* core, std::string sid,
                  bool remote) -> QCoro::Task<void> {
      auto answer = co_await guarded(alive, core->sessionGetPlatform(sid, remote));
      // An error or an empty platform name leaves the hourglass standing and platform_ unchanged.
      if (!answer || answer->empty()) co_return;
      self->platform_ = *answer;
      ShellContext* shell = self->window_.shell();
      if (!shell || !self->platformTile_) co_return;
      QLayout* layout = self->platformTile_->layout();
      // takeAt hands over the layout item but not the widget, which remains a child of the tile.
      // Both must be disposed of, or the hourglass would stay visible behind the platform picture.
      while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
      }
      layout->addWidget(getPlatformImage(*shell, *answer, 50));
    };
    // The last argument says whether the peer's platform is wanted, hence the negated isLocal().
    ask(this, lifetime_.token(), core, ffi_->sessionId(), !isLocal());
  }
  return row;
}

// Looks for a name given by the user first: a local option for this computer, a per-peer option
// for the other side. If there is none, the machine's host name is used.
QString FileManagerView::computerName() const {
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  std::string name;
  if (core) {
    if (isLocal()) name = core->mainGetLocalOption("tarnwick-local-name").value_or("");
    else name = core->mainGetPeerOptionSync(ffi_->id, "tarnwick-name").value_or("");
  }
  QString trimmed = QString::fromStdString(name).trimmed();
  // The test comes after trimming, so a stored name of blanks counts as no name. The peer's host
  // name can itself still be empty here, and the caller handles that.
  if (trimmed.isEmpty())
    trimmed = isLocal() ? QSysInfo::machineHostName() : QString::fromStdString(ffi_->ffiModel().peerInfo->hostname).trimmed();
  return trimmed;
}

// Runs when the toolbar is built and again on changes of the peer's data. An empty name shows the
// connecting text, while the tooltip gets the empty string and so does not appear.
void FileManagerView::refreshComputer() {
  if (!nameLine_) return;
  const QString found = computerName();
  nameLine_->setText(found.isEmpty() ? QString::fromUtf8("Connecting\u2026") : found);
  nameLine_->setToolTip(found);
}

QWidget* FileManagerView::buildNavigationRow() {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  l->addWidget(toolButton(tr("Back"), FileGlyph::arrow, [this] {
    // The selection holds entries of the folder being left; emptied first, it cannot carry them
    // into the next one, where Delete or the transfer button would act on them.
    selectedItems().clear();
    controller_.goBack();
  }, 2));
  l->addWidget(toolButton(tr("Parent directory"), FileGlyph::arrow, [this] {
    selectedItems().clear();
    controller_.goToParentDirectory();
  }, 3));
  auto* bar = new LocationBar;
  bar->setObjectName("locationBar");
  bar->setFixedHeight(30);
  bar->setAttribute(Qt::WA_StyledBackground);
  // The theme's quiet line colour (the palette's mid), in whichever theme is shown.
  bar->setStyleSheet("#locationBar { border: 1px solid palette(mid); border-radius: 6px; }");
  bar->onTap = [this] { tapLocationBar(); };
  locationRow_ = new QHBoxLayout(bar);
  locationRow_->setContentsMargins(4, 0, 2, 0);
  locationRow_->setSpacing(2);
  locationBar_ = bar;
  // The stretch factor gives the bar the width the buttons leave over.
  l->addWidget(bar, 1);
  // This action and glyph suit the breadcrumb form, the first one shown. tintSearchButton replaces
  // them whenever the bar changes form.
  searchButton_ = toolButton(tr("Search"), FileGlyph::search, [this] { pressSearchButton(); });
  l->addWidget(searchButton_);
  l->addWidget(toolButton(tr("Refresh File"), FileGlyph::refresh, [this] {
    // A click handler cannot await, so the refresh runs detached and the list follows through the
    // directory listener.
    runDetached(controller_.refresh());
  }));
  return row;
}

// Fits the button to the bar's form: a magnifier that opens the search, a faded cross without
// effect beside a path field, or a live cross that clears the search.
void FileManagerView::tintSearchButton() {
  if (!searchButton_) return;
  ShellContext* shell = window_.shell();
  switch (locationStatus_) {
    case LocationStatus::bread:
      searchButton_->setIcon(fileGlyphIcon(FileGlyph::search, iconColour()));
      searchButton_->setTooltipText(QString::fromStdString(tr("Search")));
      searchButton_->setAction([this] { pressSearchButton(); });
      break;
    case LocationStatus::pathLocation:
      searchButton_->setIcon(fileGlyphIcon(
          FileGlyph::close, shell ? themeDisabledColour(shell->theme().current()) : QColor::fromRgba(0x61000000u)));
      searchButton_->setTooltipText("");
      // The path form is left by a tap on the bar or by the field losing focus, so the button has
      // nothing to do there. The other two cases must set the action again after this one has
      // removed it.
      searchButton_->setAction(nullptr);
      break;
    case LocationStatus::fileSearchBar:
      searchButton_->setIcon(fileGlyphIcon(FileGlyph::close, iconColour()));
      searchButton_->setTooltipText(QString::fromStdString(tr("Clear")));
      searchButton_->setAction([this] { pressSearchButton(); });
      break;
  }
}

// Throws away the bar's content and builds the form that locationStatus_ names, so callers set the
// status first and then call this. Breadcrumbs get a scrolling trail and a drive button; the path
// and search forms share one text field that differs in icon, text and signals.
void FileManagerView::rebuildLocationBar() {
  if (!locationRow_) return;
  while (QLayoutItem* item = locationRow_->takeAt(0)) {
    // deleteLater rather than delete: should the rebuild run beneath an event of one of these
    // widgets, that event can still finish on a living object.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The delayed callbacks test these pointers before use. Nulling all three first means that those
  // the new form does not set stay null, instead of pointing to widgets about to be deleted.
  crumbScroller_ = nullptr;
  locationField_ = nullptr;
  locationIcon_ = nullptr;
  tintSearchButton();
  if (locationStatus_ == LocationStatus::bread) {
    auto* scroller = new CrumbScroller;
    scroller->setObjectName("crumbs");
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the trail widget grow to the view's width; the stretch added at its end then holds a
    // short path to the left.
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet("background: transparent;");
    auto* trail = new QWidget;
    auto* tl = new QHBoxLayout(trail);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(2);
    const auto crumbs = getPathBreadCrumbItems();
    for (size_t i = 0; i < crumbs.size(); ++i) {
      auto* crumb = new QPushButton(crumbs[i].label);
      crumb->setObjectName("crumb");
      crumb->setFlat(true);
      crumb->setCursor(Qt::PointingHandCursor);
      crumb->setStyleSheet("QPushButton { background: transparent; color: " + textColour().name() +
                           "; border: none; border-radius: 0; padding: 2px 4px; }");
      // The crumb carries no icon from getPathBreadCrumbItems, so the root of the drives is
      // recognised by its translated label, the same text that method gave it.
      if (crumbs[i].label == QString::fromStdString(tr("This PC")))
      {
        QColor faded = iconColour();
        // Scales the ink's own opacity instead of replacing it: the fallback ink at about 0.87
        // becomes about 0.61.
        faded.setAlphaF(faded.alphaF() * 0.7f);
        crumb->setIcon(fileGlyphIcon(FileGlyph::computer, faded, 20));
        crumb->setIconSize(QSize(20, 20));
      }
      // Passes the index, not the path; openCrumb works the path out again from the folder shown
      // when it runs.
      connect(crumb, &QPushButton::clicked, this, [this, i] {
        // Opening a folder rebuilds the bar and so removes this very button. The zero timer lets
        // the click signal return first.
        QTimer::singleShot(0, this, [this, i] { openCrumb(i); });
      });
      tl->addWidget(crumb);
      // Chevrons stand between crumbs and not after the last: three crumbs get two.
      if (i + 1 < crumbs.size()) {
        auto* chevron = new QLabel;
        chevron->setPixmap(fileGlyphPixmap(FileGlyph::chevronRight, iconColour(), 14));
        tl->addWidget(chevron);
      }
    }
    tl->addStretch(1);
    scroller->setWidget(trail);
    crumbScroller_ = scroller;
    locationRow_->addWidget(scroller, 1);
    // Sits in the row beside the scroller, not within the trail, so it stays in reach however long
    // the path is.
    auto* drives = new MenuButton("", fileGlyphIcon(FileGlyph::dropDown, iconColour()), Qt::transparent, kHover, nullptr);
    drives->setObjectName("driveMenu");
    drives->setAction([this] {
      // Written without captures for the same reason as the platform request: the pane goes in as
      // a parameter, which the coroutine's frame keeps across the wait.
      auto open = [](FileManagerView* self) -> QCoro::Task<void> {
        auto entries = co_await guarded(self->lifetime_.token(), self->driveMenuEntries());
        if (!self->locationBar_) co_return;
        auto* menu = new QMenu(self);
        menu->setObjectName("driveMenuPopup");
        // As wide as the bar and, below, opened one pixel under its lower edge, so the menu reads
        // as the bar's own drop-down.
        menu->setFixedWidth(self->locationBar_->width());
        for (const auto& e : entries) {
          // An entry with an empty path is the divider that driveMenuEntries puts in.
          if (e.path.empty()) {
            menu->addSeparator();
            continue;
          }
          QAction* a = menu->addAction(e.icon, e.label);
          // Copied for the handler, because the entries belong to the coroutine and are gone
          // before the user picks one.
          const std::string path = e.path;
          QObject::connect(a, &QAction::triggered, self, bindToLifetime(self->lifetime_.token(), [self, path](bool) {
            runDetached(self->controller_.openDirectory(path));
          }));
        }
        // The menu is a child of the pane, so without this each opening would leave another hidden
        // menu behind until the pane goes. Deferred deletion also lets a chosen action still fire.
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(self->locationBar_->mapToGlobal(QPoint(0, self->locationBar_->height() + 1)));
      };
      open(this);
    });
    locationRow_->addWidget(drives);
    return;
  }
  auto* icon = new QLabel;
  icon->setObjectName("locationIcon");
  icon->setPixmap(fileGlyphPixmap(locationStatus_ == LocationStatus::fileSearchBar ? FileGlyph::search : FileGlyph::folder,
                                  iconColour(), 16));
  locationRow_->addWidget(icon);
  locationIcon_ = icon;
  auto* field = new LocationField;
  field->setObjectName(locationStatus_ == LocationStatus::fileSearchBar ? "searchField" : "pathField");
  field->setFrame(false);
  // The search form takes up the remembered text, so a rebuild during a search does not lose it.
  // The path form starts from the folder on show.
  field->setText(locationStatus_ == LocationStatus::fileSearchBar ? searchText_
                                                                  : QString::fromStdString(controller_.directory.path));
  field->setCursorPosition(static_cast<int>(field->text().size()));
  // Connected after setText, so filling the field does not count as typing; otherwise a mere
  // rebuild would run onSearchText and drop the selection.
  if (locationStatus_ == LocationStatus::fileSearchBar)
    connect(field, &QLineEdit::textChanged, this, [this](const QString& t) { onSearchText(t); });
  connect(field, &QLineEdit::returnPressed, this, [this, field] { submitLocation(field->text()); });
  // Losing focus ends the path form but not the search form, whose filter should stay visible
  // while the user works in the list.
  field->onFocusLost = bindToLifetime(lifetime_.token(), [this] {
    log("focus changed on local");
    if (locationStatus_ == LocationStatus::fileSearchBar) return;
    // Leave the field's own event first: the bar is rebuilt.
    QTimer::singleShot(0, this, bindToLifetime(lifetime_.token(), [this] {
      // Time has passed since the event: a tap on the bar may already have changed the form, or
      // the field may have the focus back. In both cases the bar is left as it is.
      if (locationStatus_ != LocationStatus::pathLocation) return;
      if (locationField_ && locationField_->hasFocus()) return;
      locationStatus_ = LocationStatus::bread;
      rebuildLocationBar();
    }));
  });
  locationField_ = field;
  locationRow_->addWidget(field, 1);
}

// Glides to the end of the trail, where the current folder is. The 200 ms wait gives the freshly
// built trail time to be laid out, since the bar's maximum is read only when the timer fires.
void FileManagerView::breadCrumbScrollToEnd() {
  QTimer::singleShot(200, this, bindToLifetime(lifetime_.token(), [this] {
    // Null in the path and search forms, where there is no trail to move.
    if (!crumbScroller_) return;
    QScrollBar* bar = crumbScroller_->horizontalScrollBar();
    // Owned by the scroll bar, so it goes with the trail if the bar is rebuilt in mid-movement. No
    // start value is set: the movement begins wherever the trail stands.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }));
}

void FileManagerView::onSearchText(const QString& text) {
  // A narrower filter can hide selected rows, and the actions would then work on entries the user
  // no longer sees.
  selectedItems().clear();
  searchText_ = text;
  // shownEntries filters by searchText_, so the new text has to be stored before the list is
  // measured again.
  refreshList();
}

// A tap on the breadcrumbs opens the path for editing; a tap in either field form goes back to the
// breadcrumbs.
void FileManagerView::tapLocationBar() {
  locationStatus_ = locationStatus_ == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread;
  rebuildLocationBar();
  // The field is given the focus after the mouse event is over, and only if the path form is still
  // the one shown by then.
  QTimer::singleShot(0, this, bindToLifetime(lifetime_.token(), [this] {
    if (locationStatus_ == LocationStatus::pathLocation && locationField_) locationField_->setFocus(Qt::OtherFocusReason);
  }));
}

// Opens the search from the breadcrumbs and closes it from the search form. In the path form it
// does nothing.
void FileManagerView::pressSearchButton() {
  if (locationStatus_ == LocationStatus::bread) {
    locationStatus_ = LocationStatus::fileSearchBar;
    rebuildLocationBar();
    QTimer::singleShot(0, this, bindToLifetime(lifetime_.token(), [this] {
      if (locationField_) locationField_->setFocus(Qt::OtherFocusReason);
    }));
  } else if (locationStatus_ == LocationStatus::fileSearchBar) {
    // Emptying the text first lifts the filter, so the full folder is back in the list when the
    // breadcrumbs return.
    onSearchText("");
    locationStatus_ = LocationStatus::bread;
    rebuildLocationBar();
  }
}

// Splits the folder's path and joins the parts up again one at a time, so a crumb's path reaches
// from the root to that crumb. Parts a, b and c give three crumbs whose paths cover a, then a and
// b, then the whole.
std::vector<FileManagerView::Crumb> FileManagerView::getPathBreadCrumbItems() const {
  const bool windows = controller_.options.isWindows;
  const std::string& path = controller_.directory.path;
  // On a Windows side "/" stands for the list of drives and is shown under that name. It returns
  // early because there is nothing to split.
  if (windows && path == "/") return {Crumb{QString::fromStdString(tr("This PC")), "/", {}}};
  const auto parts = models::PathUtil::split(path, windows);
  std::vector<Crumb> out;
  std::string joined;
  for (const auto& part : parts) {
    joined = models::PathUtil::join(joined, part, windows);
    out.push_back(Crumb{QString::fromStdString(part), joined, {}});
  }
  return out;
}

void FileManagerView::openCrumb(size_t index) {
  const auto crumbs = getPathBreadCrumbItems();
  // The click is handled one turn of the event loop later, when a shorter path may be on show; an
  // index past its end is dropped.
  if (index >= crumbs.size()) return;
  runDetached(controller_.openDirectory(crumbs[index].path));
}

// Yields the root entry and a divider, followed on Windows by the drives and a closing divider.
// The drives come from listing "/" on the side concerned.
QCoro::Task<std::vector<FileManagerView::Crumb>> FileManagerView::driveMenuEntries() {
  const bool windows = controller_.options.isWindows;
  std::vector<Crumb> out;
  out.push_back(windows ? Crumb{QString::fromStdString(tr("This PC")), "/", fileGlyphIcon(FileGlyph::computer, iconColour(), 16)}
                        : Crumb{QString("/"), "/", {}});
  out.push_back(Crumb{});  // divider
  if (!windows) co_return out;
  // Token and session are copied before the wait, because the pane may be gone when it ends. The
  // loading dialog's callback holds the session in the same way.
  LifetimeToken alive = lifetime_.token();
  std::shared_ptr<models::FFI> ffi = ffi_;
  std::string tag;
  if (!isLocal()) tag = ffi->dialogManager().showLoading(tr("Waiting"), [ffi] { ffi->dialogManager().dismissAll(); });
  auto read = ffi->fileModel().fileFetcher().fetchDirectory("/", isLocal(), controller_.options.showHidden);
  auto listing = co_await read;
  // Comes before the lifetime check on purpose: the dialog belongs to the session, not to the
  // pane, and would otherwise stay open after the pane had gone. It uses the local ffi, not a
  // member.
  if (!tag.empty()) ffi->dialogManager().dismissByTag(tag);
  if (alive.expired()) co_return out;
  // A failed listing still gives a usable menu, with the root entry alone.
  if (!listing) {
    log("buildBread fetchDirectory err=" + listing.error().message);
    co_return out;
  }
  QIcon drive;
  if (ShellContext* shell = window_.shell()) drive = QIcon(QPixmap::fromImage(hardDrivePicture(*shell, iconColour(), 16)));
  // The backslash turns a drive's name into the path of its root: "C:" opens as "C:\".
  for (const auto& e : listing->entries) out.push_back(Crumb{QString::fromStdString(e->name), e->name + "\\", drive});
  out.push_back(Crumb{});
  co_return out;
}

void FileManagerView::submitLocation(const QString& text) {
  runDetached(controller_.openDirectory(text.toStdString()));
}

// The row is mirrored between the panes. The transfer button stands at the right end here and at
// the left end for the peer, so the two face each other across the middle.
QWidget* FileManagerView::buildActionRow() {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* home = toolButton(tr("Home"), FileGlyph::home, [this] { pressHome(); });
  auto* create = toolButton(tr("Create Folder"), FileGlyph::createFolder, [this] {
    runDetached(showCreateFolderDialog());
  });
  delete_ = toolButton(tr("Delete"), FileGlyph::trash, nullptr);
  auto* more = toolButton(tr("More"), FileGlyph::more, nullptr);
  // Set after creation because the action needs the button itself for its position. The menu is
  // made anew on each press, so its tick shows the hidden-files option as it stands then.
  more->setAction([this, more] {
    auto* menu = new QMenu(this);
    menu->setObjectName("moreMenu");
    QAction* hidden = menu->addAction(QString::fromStdString(tr("Show Hidden Files")));
    hidden->setCheckable(true);
    hidden->setChecked(controller_.options.showHidden);
    connect(hidden, &QAction::triggered, this, [this] { toggleShowHidden(); });
    connect(menu->addAction(QString::fromStdString(tr("Select All"))), &QAction::triggered, this, [this] { selectAll(); });
    connect(menu->addAction(QString::fromStdString(tr("Unselect All"))), &QAction::triggered, this, [this] { unselectAll(); });
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(more->lastPressPosition());
  });
  transfer_ = new MenuButton("", fileGlyphIcon(FileGlyph::arrow, Qt::white, 16, isLocal() ? 0 : 2), kAccent, kAccent.darker(110), nullptr);
  transfer_->setObjectName("transferButton");
  transfer_->setMinimumWidth(96);
  if (isLocal()) {
    l->addWidget(home);
    l->addWidget(create);
    l->addWidget(delete_);
    l->addWidget(more);
    l->addStretch(1);
    l->addWidget(transfer_);
  } else {
    l->addWidget(transfer_);
    l->addStretch(1);
    l->addWidget(home);
    l->addWidget(create);
    l->addWidget(delete_);
    l->addWidget(more);
  }
  return row;
}

// The cast is needed because selectedItems() has no const form; this only reads from it.
bool FileManagerView::actionsEnabled() const { return const_cast<FileManagerView*>(this)->selectedItems().valid(); }

// Brings the Delete and transfer buttons in line with the selection and theme. Whether they act
// depends on valid(), while the transfer button's colours depend on there being any item at all.
void FileManagerView::refreshActions() {
  if (!delete_ || !transfer_) return;
  const bool valid = actionsEnabled();
  const bool empty = selectedItems().items.get().empty();
  delete_->setAction(valid ? std::function<void()>([this] { pressDelete(); }) : nullptr);
  // Faded, it is disabled too: keys and assistive tools see what the eye sees.
  delete_->setEnabled(valid);
  transfer_->setAction(valid ? std::function<void()>([this] { pressTransfer(); }) : nullptr);
  // With nothing selected: a paler accent under a dimmed label that can still be read (white
  // on the pale accent could not).
  ShellContext* shell = window_.shell();
  const bool dark = shell && shell->theme().current().brightness == Brightness::dark;
  const QColor background = !empty ? kAccent : dark ? QColor(0x1B, 0x2F, 0x4D) : QColor(0xCC, 0xE3, 0xFF);
  // darker(110) divides the brightness by 1.1, so a full 255 falls to about 232 under the mouse.
  transfer_->setColors(background, background.darker(110));
  const QColor text = !empty ? QColor(Qt::white) : dark ? QColor(0x8F, 0xBF, 0xFF) : QColor(0x00, 0x58, 0xC7);
  transfer_->setIcon(fileGlyphIcon(FileGlyph::arrow, text, 16, isLocal() ? 0 : 2));
  transfer_->setText(QString::fromStdString(tr(isLocal() ? "Send" : "Receive")), isLocal(), text);
}

void FileManagerView::pressHome() { controller_.goToHomeDirectory(); }

void FileManagerView::pressDelete() {
  if (!actionsEnabled()) return;
  // The items come in by value: the removal works on its own copy, and clicks made while it waits
  // cannot change what is removed. The selection is cleared once the removal action has ended.
  auto run = [](FileManagerView* self, models::FileController* controller, bool local,
                std::vector<models::EntryPtr> items) -> QCoro::Task<void> {
    co_await guarded(self->lifetime_.token(), controller->removeAction(local, std::move(items)));
    self->selectedItems().clear();
  };
  run(this, &controller_, isLocal(), selectedItems().items.get());
}

void FileManagerView::pressTransfer() {
  if (!actionsEnabled()) return;
  // The copy has to be taken before clear() empties the selection. Unlike deletion, a transfer is
  // not awaited, so the rows are free for a new choice at once.
  auto items = selectedItems().items.get();
  runDetached(controller_.sendFiles(isLocal(), std::move(items)));
  selectedItems().clear();
}

void FileManagerView::toggleShowHidden() { controller_.toggleShowHidden(); }

void FileManagerView::selectAll() {
  selectedItems().selectAll(controller_.directory.entries);
  refreshActions();
  if (list_) list_->viewport()->update();
}

void FileManagerView::unselectAll() { selectedItems().clear(); }

// Asks for a name and creates the folder in the one the pane shows. The checks and the creation
// happen inside the dialog's submit, so the coroutine just waits for the dialog to close and
// ignores its answer.
QCoro::Task<void> FileManagerView::showCreateFolderDialog() {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, co_return);
  struct State {
    QString error;
  };
  // The builder below can run again after setState and makes new widgets when it does. The error
  // and the typed text live in these shared objects, so they outlast one round of widgets.
  auto state = std::make_shared<State>();
  auto controller = std::make_shared<TextEditingController>();
  models::FileController* pane = &controller_;
  auto dialog = ffi_->dialogManager().show<bool>([shell, state, controller, pane](OverlayDialogManager::SetState setState,
                                                                                   OverlayDialogManager::Close<bool> close,
                                                                                   QWidget*) -> QWidget* {
    DialogTextFieldParams params;
    params.title = QString::fromStdString(translate(*shell, "Please enter the folder name"));
    params.controller = controller;
    if (!state->error.isEmpty()) params.errorText = state->error;
    auto* field = new DialogTextField(*shell, params);
    field->setObjectName("folderNameField");
    // A guarded pointer, since the label can be deleted with its dialog while the handler still
    // holds on to it.
    QPointer<QLabel> errorLabel = field->errorLine();
    QObject::connect(field->field(), &QLineEdit::textEdited, [state, controller, errorLabel](const QString& t) {
      controller->text = t;
      // The first keystroke after an error removes the message directly on the label. Going
      // through setState would rebuild the field under the user's cursor.
      if (state->error.isEmpty()) return;
      state->error.clear();
      if (errorLabel) errorLabel->clear();
    });
    auto submit = [shell, state, controller, pane, setState, close] {
      const std::string name = controller->text.toStdString();
      // An empty name is ignored: no message, and the dialog stays open.
      if (name.empty()) return;
      const bool windows = pane->options.isWindows;
      if (!models::PathUtil::validName(name, windows)) {
        const QString error = QString::fromStdString(translate(*shell, "Invalid folder name"));
        // setState has the dialog built again with the error text, and the name is kept for
        // correction.
        setState([state, error] { state->error = error; });
        return;
      }
      // The parent path is read at the moment of submitting, so the folder goes into the directory
      // on show then, not the one on show when the dialog opened.
      pane->createDir(models::PathUtil::join(pane->directory.path, name, windows));
      close(true);
    };
    CustomAlertDialogParams p;
    p.title = iconTitleRow(fileGlyphPixmap(FileGlyph::createFolder, kAccent, 24),
                           QString::fromStdString(translate(*shell, "Create Folder")));
    p.content = column({field});
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(*shell, "Cancel", [close] { close(false); }, DialogIcon::close),
                 filledButton(*shell, "Ok", submit, DialogIcon::check)};
    // The same closure as the Ok button's, so both ways of confirming pass the same checks.
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(*shell, std::move(p));
  });
  co_await dialog;
}

}  // namespace tarnwick::app
