/*
 * Keeps a window's content behind a single replaceable child widget. Each rebuild reapplies the
 * theme's style sheet, discards the old child and asks the builder for a new one; a theme mode
 * change or a reload call triggers it. Reloading finds the wrapper from the navigator root and can
 * pass the request on to sub-windows. Separately, a thin line can be laid over content as a top
 * border that follows its host's width and the window state flags.
 */
#include "app/common/widgets/refresh_wrapper.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/common/shell_context.h"
#include "app/common/theme.h"

namespace tarnwick::app {

RefreshWrapper::RefreshWrapper(ShellContext& ctx, Builder builder, QWidget* parent)
    : QWidget(parent), ctx_(ctx), builder_(std::move(builder)) {
  setObjectName("refresh-wrapper");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  ctx_.setRefreshWrapper(this);
  setStyleSheet(styleSheetFor(ctx_.theme().current()));
  // A change of theme mode restyles the whole window.
  modeListener_ = ctx_.theme().mode().listen([this](const ThemeMode&) { rebuild(); });
  build();
}

// The listener captures this, so it has to go with the wrapper. The context's pointer is cleared
// just when it still names this one, which keeps a wrapper registered later.
RefreshWrapper::~RefreshWrapper() {
  ctx_.theme().mode().unlisten(modeListener_);
  if (ctx_.refreshWrapper() == this) ctx_.setRefreshWrapper(nullptr);
}

RefreshWrapper* RefreshWrapper::of(ShellContext& ctx, QWidget* context) {
  // Each level tests the widget itself and then its whole subtree before going one parent up, so a
  // wrapper in a sibling branch is found too.
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* r = dynamic_cast<RefreshWrapper*>(w)) return r;
    // The wrapper may sit below the navigator root that the window hands out.
    // (The wrapper has no meta-object of its own, so a typed child search would answer any
    // widget; each child is tested by its C++ type.)
    for (QWidget* child : w->findChildren<QWidget*>())
      if (auto* r = dynamic_cast<RefreshWrapper*>(child)) return r;
  }
  ctx.log("RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");
  return nullptr;
}

void RefreshWrapper::build() {
  if (child_) {
    // The rebuild may have been started from inside the old child, so deletion waits for the event
    // loop. Unparenting takes it out of the layout at once, before the new child is added.
    child_->hide();
    child_->setParent(nullptr);
    child_->deleteLater();
  }
  child_ = builder_ ? builder_() : nullptr;
  if (child_) layout()->addWidget(child_);
  ++builds_;
}

void RefreshWrapper::rebuild() {
  ctx_.log("=====Global State Rebuild (win-" + (ctx_.windowId ? std::to_string(*ctx_.windowId) : "main") +
           ")=====");
  updateSystemWindowTheme();
  setStyleSheet(styleSheetFor(ctx_.theme().current()));
  build();
}

void reloadCurrentWindow(ShellContext& ctx) {
  if (!ctx.navigatorRoot()) {
    ctx.log("reload current window failed, global BuildContext does not exist");
    return;
  }
  if (auto* wrapper = RefreshWrapper::of(ctx, ctx.navigatorRoot())) wrapper->rebuild();
}

void reloadAllWindows(ShellContext& ctx) {
  reloadCurrentWindow(ctx);
  // Both are needed: calling an empty std::function throws.
  if (!ctx.subWindowIds || !ctx.invokeSubWindow) return;
  for (int id : ctx.subWindowIds()) ctx.invokeSubWindow(id, "rebuild");
}

namespace {

class TopBorderLine : public QWidget {
 public:
  TopBorderLine(QWidget* host, bool dark, Reactive<bool>* maximized, Reactive<bool>* fullscreen)
      : QWidget(host), maximized_(maximized), fullscreen_(fullscreen) {
    setObjectName("window-border-line");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_StyledBackground);
    // 0.6 and 0.2 logical pixels round to a one-pixel line here.
    setStyleSheet(dark ? "background: grey;" : "background: rgba(0,0,0,0.87);");
    // The line is in no layout, so it watches the host's resizes to keep its width.
    host->installEventFilter(this);
    if (maximized_) maximizedListener_ = maximized_->listen([this](const bool&) { follow(); });
    if (fullscreen_) fullscreenListener_ = fullscreen_->listen([this](const bool&) { follow(); });
    follow();
  }
  ~TopBorderLine() override {
    if (maximized_) maximized_->unlisten(maximizedListener_);
    if (fullscreen_) fullscreen_->unlisten(fullscreenListener_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
    return QWidget::eventFilter(watched, event);
  }

 private:
  void follow() {
    setGeometry(0, 0, parentWidget()->width(), 1);
    // A flag that was not supplied counts as false.
    const bool hide = (maximized_ && maximized_->get()) || (fullscreen_ && fullscreen_->get());
    setVisible(!hide);
    raise();
  }
  Reactive<bool>* maximized_;
  Reactive<bool>* fullscreen_;
  int maximizedListener_ = 0, fullscreenListener_ = 0;
};

}  // namespace

QWidget* workaroundWindowBorder(ShellContext& ctx, QWidget* content, bool windowsTen, Reactive<bool>* maximized,
                                Reactive<bool>* fullscreen) {
  if (!windowsTen) return content;
  // The host owns the line as its parent, so no pointer is kept.
  new TopBorderLine(content, ctx.theme().current().brightness == Brightness::dark, maximized, fullscreen);
  return content;
}

}  // namespace tarnwick::app
