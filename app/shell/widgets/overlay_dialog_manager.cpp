/*
 * Runs the dialogs of one manager: each is a masked DialogOverlay laid over a host widget and
 * filed under a text tag. show(), a template in the header, asks insertOverlay for the mask and
 * registerEntry for the bookkeeping, then builds the view and places it through setView. Closing
 * runs the other way: the tag leaves the maps, then the stored completeNull ends the caller's
 * future and removes the overlay. dialogs_, order_ and backInterceptors_ describe the same open
 * dialogs and have to change together. DialogOverlay itself knows nothing of tags or results; it
 * sizes, centres, dims and takes the mouse.
 */
#include "app/shell/widgets/overlay_dialog_manager.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_questions.h"

namespace tarnwick::app {

void logDialogCompleteError(ShellContext& ctx, const std::string& error) {
  ctx.log("Dialog complete catch error: " + error);
}

// overlay_ is a QPointer, so a page overlay that has been destroyed reads as null and the
// navigator root takes over. With neither, show() answers with a future failed with
// kNoOverlayError.
QWidget* OverlayKeyState::state() const {
  if (overlay_) return overlay_;
  return ctx_.navigatorRoot();
}

OverlayDialogManager::OverlayDialogManager(ShellContext& ctx)
    : ctx_(ctx), overlayKey_(std::make_unique<OverlayKeyState>(ctx)) {}

OverlayDialogManager::~OverlayDialogManager() {
  // The dialogs' actions refer to this manager: they leave with it, completed with null.
  auto shown = std::move(shown_);
  // The list is walked as a local, so a dialog shown while another completes can append to shown_
  // without disturbing the loop.
  for (auto& d : shown) {
    if (!d.done()) d.complete();
  }
}

// Inside the class the member of the same name hides the free function, so the call needs app:: to
// reach it.
void OverlayDialogManager::dismissAllButQuestions() { app::dismissAllButQuestions(*this); }

// The brightness is read once here, so an open dialog keeps its mask's shade when the theme
// changes. The overlay is a child of host and dies with it, which is why show() holds it in a
// QPointer.
DialogOverlay* OverlayDialogManager::insertOverlay(QWidget* host, const std::string& tag, bool) {
  auto* overlay = new DialogOverlay(host, ctx_.theme().current().brightness == Brightness::dark);
  overlay->setObjectName(QString::fromStdString("dialog-" + tag));
  return overlay;
}

// A reused tag replaces the entry but keeps its old place in order_, so a tag stands there once.
void OverlayDialogManager::registerEntry(const std::string& tag, Entry entry, bool backDismiss) {
  if (!dialogs_.count(tag)) order_.push_back(tag);
  dialogs_[tag] = std::move(entry);
  backInterceptors_[tag] = backDismiss;
}

void OverlayDialogManager::closeTag(const std::string& tag) {
  const auto it = dialogs_.find(tag);
  if (it == dialogs_.end()) return;
  // The entry is moved out and the tag forgotten before completion, so code that runs on the
  // result finds the tag free and may show a new dialog under it.
  auto entry = std::move(it->second);
  dialogs_.erase(it);
  std::erase(order_, tag);
  removeInterceptor(tag);
  entry.completeNull();
}

void OverlayDialogManager::dismissByTag(const std::string& tag) { closeTag(tag); }

void OverlayDialogManager::dismissAll() {
  // Emptying the members first keeps the loop valid if a completion opens or closes dialogs. The
  // dialogs complete in the map's text order, not in opening order: "10" comes before "2".
  auto dialogs = std::move(dialogs_);
  dialogs_.clear();
  order_.clear();
  for (auto& [tag, entry] : dialogs) {
    removeInterceptor(tag);
    entry.completeNull();
  }
}

bool OverlayDialogManager::handleBackAction() {
  if (backInterceptors_.empty()) return false;
  // The newest dialog answers the back action.
  std::string tag;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (backInterceptors_.count(*it)) {
      tag = *it;
      break;
    }
  }
  // The close function of show() drops the tag from order_ before it completes and from
  // backInterceptors_ after, so a back action in between finds no tag and is swallowed.
  if (tag.empty()) return true;
  // A dialog registered with backDismiss false stays open, yet the action still counts as handled.
  if (backInterceptors_[tag]) closeTag(tag);
  return true;
}

std::string OverlayDialogManager::showLoading(const std::string& text, std::function<void()> onCancel) {
  // The tag is drawn here rather than in show() so that it can be returned for a later
  // dismissByTag. Without a host show() registers nothing, and the tag then names no open dialog.
  const std::string tag = nextTag();
  auto cancel = [this, onCancel] {
    // Cancelling closes the manager's other registered dialogs too, before onCancel runs.
    dismissAll();
    if (onCancel) onCancel();
  };
  show<bool>(
      [this, text, cancel](SetState, Close<bool>, QWidget*) -> QWidget* {
        auto* column = new QWidget;
        column->setMaximumWidth(240);
        auto* l = new QVBoxLayout(column);
        auto* spinner = new QProgressBar;
        spinner->setObjectName("loading-spinner");
        spinner->setRange(0, 0);  // busy
        spinner->setTextVisible(false);
        spinner->setMaximumHeight(6);
        l->addWidget(spinner);
        auto* label = new QLabel(QString::fromStdString(translate(ctx_, text)));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        l->addWidget(label);
        auto* button = dialogButton(ctx_, "Cancel", cancel);
        l->addWidget(button, 0, Qt::AlignHCenter);
        CustomAlertDialogParams p;
        p.content = column;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx_, std::move(p));
      },
      false, false, tag);
  return tag;
}

DialogOverlay::DialogOverlay(QWidget* host, bool dark) : QWidget(host), dark_(dark) {
  host->installEventFilter(this);
  installEventFilter(this);
  place();
}

// A 400x200 view on an 800x600 host lands at (200, 200). One fixed at 900 wide would start at -50,
// so it is held at 0.
void DialogOverlay::place() {
  if (auto* host = parentWidget()) setGeometry(host->rect());
  if (view_) {
    view_->resize(view_->sizeHint().boundedTo(size()));
    // A view of a fixed size keeps it whatever its hint says: centre what it really is,
    // and keep its top left corner on the window when it is larger.
    const QSize shown = view_->size();
    view_->move(std::max(0, (width() - shown.width()) / 2), std::max(0, (height() - shown.height()) / 2));
  }
}

void DialogOverlay::setView(QWidget* view) {
  if (view_) {
    // The old view may be the sender of the change that rebuilt it, so it leaves the
    // tree now and is deleted later.
    view_->hide();
    view_->setParent(nullptr);
    view_->deleteLater();
  }
  view_ = view;
  if (view_) {
    view_->setParent(this);
    // A child given to a parent that is already visible stays hidden until shown, as happens on
    // each rebuild.
    view_->show();
  }
  place();
}

// show() calls this last, once the overlay is visible and raised; a rebuild through setState does
// not.
void DialogOverlay::focusView() {
  if (!view_) return;
  auto* focused = QApplication::focusWidget();
  if (!focused && window()) focused = window()->focusWidget();  // the window's, while it is not active
  if (focused && (focused == view_ || view_->isAncestorOf(focused))) return;
  view_->setFocus();
}

bool DialogOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  // The view's size hint changed (its content grew or shrank): it is sized and centred
  // again, so that what it must show stays in sight.
  if (watched == this && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

void DialogOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The alpha is out of 255: about 55% black in the dark theme, 31% in the light one.
  p.fillRect(rect(), QColor(0, 0, 0, dark_ ? 140 : 80));
}

// Accepting the press keeps it from the widgets under the mask and makes Qt send the matching
// release here.
void DialogOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DialogOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A release inside the dialog's view is the dialog's own.
  if (view_ && view_->geometry().contains(event->position().toPoint())) return;
  if (onMaskTap) {
    // Called through a copy, so a handler that reassigns onMaskTap does not destroy the function
    // it is running in.
    auto tap = onMaskTap;
    tap();
  }
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store && ctx_.dialogCore) ctx_.dialogCore->setLocalUiOption("showMobileActions", visible ? "Y" : "N");
  mobileActionsOverlayVisible.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  std::string value;
  if (ctx_.dialogCore) {
    if (auto v = ctx_.dialogCore->getLocalUiOption("showMobileActions")) value = *v;
  }
  mobileActionsOverlayVisible.set(value != "N");
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  if (!mobileActionsOverlayEntry) return;
  mobileActionsOverlayEntry->hide();
  mobileActionsOverlayEntry->deleteLater();
  // deleteLater clears the QPointer only when the event loop gets to it; clearing it now makes a
  // second call return early.
  mobileActionsOverlayEntry = nullptr;
  setMobileActionsOverlayVisible(false, store);
}

}  // namespace tarnwick::app
