#include "app/shell/refresh_wrapper.h"

#include <QColor>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {

// A view's part in its window's rebuild: a child object, so it goes with the view.
class RebuildHook final : public QObject {
 public:
  RebuildHook(QWidget* view, std::function<void()> run) : QObject(view), run_(std::move(run)) {}
  void run() {
    if (run_) run_();
  }

 private:
  std::function<void()> run_;
};


}  // namespace

// Check boxes and radio buttons draw their marks by these rules, the same in every theme
// and after every change of theme, whatever palette a widget was left with. A menu's
// checkable entries draw the same box, so that an entry that is off still shows its box.
QString indicatorStyleSheet(ShellContext& ctx, const ThemeData& t) {
  const QString check = QString::fromStdString(ctx.assetsRoot + "/assets/check_white.svg");
  // A disabled box keeps its mark, dimmed with the rest of it.
  const QString dimCheck = QString::fromStdString(ctx.assetsRoot + "/assets/check_white_dim.svg");
  const Argb disabled = (t.bodyMedium.color & 0x00FFFFFF) | 0x61000000;
  // A menu's switch that is off is its empty box alone: drawn in the theme's hint grey it was
  // under 3:1 on a light menu, so its edge takes the text's ink, dimmed.
  const Argb menuBoxEdge = (t.bodyMedium.color & 0x00FFFFFF) | 0x8C000000;
  return QStringLiteral(
             "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid %1; "
             "background: %2; }"
             "QCheckBox::indicator { border-radius: 3px; }"
             "QRadioButton::indicator { border-radius: 8px; }"
             "QCheckBox::indicator:checked { background: %3; border-color: %3; image: url(\"%4\"); }"
             "QRadioButton::indicator:checked { border: 5px solid %3; width: 6px; height: 6px; }"
             "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: %5; }"
             "QCheckBox::indicator:checked:disabled { background: %5; image: url(\"%7\"); }"
             "QCheckBox::indicator:unchecked:disabled, QRadioButton::indicator:unchecked:disabled { background: %6; }"
             "QMenu::indicator:non-exclusive { width: 14px; height: 14px; border: 1px solid %8; border-radius: 3px; "
             "background: %2; margin-left: 4px; }"
             "QMenu::indicator:non-exclusive:checked { background: %3; border-color: %3; image: url(\"%4\"); }")
      .arg(widget_helpers::cssRgba(t.hintColor), widget_helpers::cssRgba(t.surface), widget_helpers::cssRgba(t.secondary ? t.secondary : t.primary), check, widget_helpers::cssRgba(disabled),
           widget_helpers::cssRgba(t.hoverColor), dimCheck, widget_helpers::cssRgba(menuBoxEdge));
}

QString windowStyleSheet(const ThemeData& t, const QString& rootName) {
  return QStringLiteral("QWidget#%6 { background: %1; }"
                        "QMenu { background: %2; color: %3; border: 1px solid %4; padding: 4px 0; }"
                        "QMenu::item { padding: 5px 18px; }"
                        "QMenu::item:selected { background: %5; }")
             .arg(widget_helpers::cssRgba(t.scaffoldBackground), widget_helpers::cssRgba(t.popupMenuColor ? t.popupMenuColor : t.dialogBackground),
                  widget_helpers::cssRgba(t.bodyMedium.color), widget_helpers::cssRgba(t.popupMenuBorder ? t.popupMenuBorder : t.dialogBorder),
                  widget_helpers::cssRgba(t.hoverColor), rootName) +
         styleSheetFor(t);
}

RefreshWrapper::RefreshWrapper(ShellContext& ctx, QWidget* root)
    : ctx_(ctx), ctxAlive_(ctx.lifetime()), root_(root) {
  setObjectName("refresh-wrapper");
  ctx_.setRefreshWrapper(this);
  // A change of theme mode rebuilds the whole window in the new theme.
  modeListener_ = ctx_.theme().mode().listen([this](const ThemeMode&) { rebuild(); });
  restyle();
}

RefreshWrapper::~RefreshWrapper() {
  if (ctxAlive_.expired()) return;
  ctx_.theme().mode().unlisten(modeListener_);
  if (ctx_.refreshWrapper() == this) ctx_.setRefreshWrapper(nullptr);
}

RefreshWrapper* RefreshWrapper::of(ShellContext& ctx, QWidget* context) {
  RefreshWrapper* wrapper = ctx.refreshWrapper();
  if (wrapper && context && wrapper->root_ && (context == wrapper->root_ || wrapper->root_->isAncestorOf(context)))
    return wrapper;
  ctx.log("RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");
  return nullptr;
}

void RefreshWrapper::restyle() {
  if (!root_) return;
  if (root_->objectName().isEmpty()) root_->setObjectName("windowRoot");
  root_->setAttribute(Qt::WA_StyledBackground, true);
  const ThemeData& theme = ctx_.theme().current();
  // The old sheet goes first: the palettes it gave the widgets it drew go with it, so that the
  // new palette reaches every widget before the new sheet draws them.
  if (!root_->styleSheet().isEmpty()) root_->setStyleSheet(QString());
  applyThemePalette(theme);
  root_->setPalette(themePalette(theme));
  root_->setStyleSheet(windowStyleSheet(theme, root_->objectName()) + indicatorStyleSheet(ctx_, theme));
}

void RefreshWrapper::rebuild() {
  ctx_.log("=====Global State Rebuild (win-" + (ctx_.windowId ? std::to_string(*ctx_.windowId) : "main") +
           ")=====");
  ++rebuilds_;
  updateSystemWindowTheme();
  restyle();
  if (!root_) return;
  // Parents first: a view that builds its children again replaces them before they are
  // visited, and the new ones are built in the new theme already.
  QList<QPointer<QWidget>> views;
  for (QWidget* w : root_->findChildren<QWidget*>()) views.append(w);
  for (const QPointer<QWidget>& view : views) {
    if (!view) continue;
    std::vector<QPointer<RebuildHook>> hooks;
    for (QObject* child : view->children())
      if (auto* hook = dynamic_cast<RebuildHook*>(child)) hooks.emplace_back(hook);
    for (const auto& hook : hooks)
      if (hook) hook->run();
  }
  root_->update();
}

void onRebuild(QWidget* view, std::function<void()> rebuild) {
  if (view) new RebuildHook(view, std::move(rebuild));
}

void setThemedStyleSheet(ShellContext& ctx, QWidget* view, std::function<QString(const ThemeData&)> sheet) {
  if (!view || !sheet) return;
  view->setStyleSheet(sheet(ctx.theme().current()));
  LifetimeToken alive = ctx.lifetime();
  QPointer<QWidget> target = view;
  onRebuild(view, [&ctx, alive, target, sheet] {
    if (alive.expired() || !target) return;
    const QString next = sheet(ctx.theme().current());
    if (target->styleSheet() != next) target->setStyleSheet(next);
  });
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
  new TopBorderLine(content, ctx.theme().current().brightness == Brightness::dark, maximized, fullscreen);
  return content;
}

}  // namespace tarnwick::app
