/*
 * Builds the terminal tabs inside a themed frame. The tab state comes first, since the strip's
 * menu, add button and close handler all call it; the strip then sits in the frame, which repaints
 * itself when the theme mode changes.
 */
#include "app/kinds/terminal_window.h"

#include <functional>
#include <string>
#include <QColor>
#include <QFrame>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/native/lifetime.h"
#include "app/pages/session/terminal_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

namespace {

// The strip sits on the theme's card colour inside a one-pixel border of the window.
class TerminalWindowFrame : public QFrame {
 public:
  TerminalWindowFrame(WindowContext& window, QWidget* parent)
      : QFrame(parent), shell_(window.shell()), windowAlive_(window.aliveToken()) {
    // The style sheet selects by this name, so background and border stay off the child widgets.
    setObjectName("terminal-window-frame");
    auto* layout = new QVBoxLayout(this);
    // One pixel is left free on each side so the strip does not cover the border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // The listener holds this, so its id is kept for the destructor to take it off again. The
    // paint below covers the mode in force now.
    if (shell_) modeListener_ = shell_->theme().mode().listen([this](const ThemeMode&) { paint(); });
    paint();
  }
  ~TerminalWindowFrame() override {
    // shell_ is a plain pointer taken from the window; once the window's token has expired it must
    // not be followed.
    if (shell_ && !windowAlive_.expired()) shell_->theme().mode().unlisten(modeListener_);
  }

 private:
  void paint() {
    if (!shell_) return;
    const ThemeData& theme = shell_->theme().current();
    // Turns a colour into style sheet text without its alpha, for example 0xFF202020 into #202020.
    auto hex = [](Argb c) { return QColor::fromRgba(c).name(QColor::HexRgb); };
    setStyleSheet(QString("#terminal-window-frame { background: %1; border: 1px solid %2; }")
                      .arg(hex(theme.cardColor), hex(theme.color.windowBorder)));
  }
  ShellContext* shell_;
  LifetimeToken windowAlive_;
  int modeListener_ = 0;
};

}  // namespace

void buildTerminalWindow(WindowPages& window, const EntryDecision& decision) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  QVBoxLayout* layout = rootLayout(instance);
  if (!layout) return;
  auto* state = window.adopt(new TerminalTabPageState(instance, decision.start, root));
  DesktopTab::Options options;
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return terminalTabLabel(instance, key); };
  options.tabMenuBuilder = [state](const std::string& key, QWidget* parent) { return state->_tabMenuBuilder(key, parent); };
  ShellContext* shell = instance.shell();
  // Without a shell there is nothing to translate with, so the English text stands.
  const std::string addTip = shell ? translate(*shell, "New tab") : std::string("New tab");
  auto* add = new ActionIcon(QString::fromStdString(addTip), CaptionGlyph::add, [state] { state->_addNewTerminalForCurrentPeer(); },
                             false, root);
  options.tabAction = add;
  options.onWindowCloseButton = [state](std::function<void(bool)> answer) {
    // answer is called only when the state's own close handling has finished, with its result. The
    // lambda captures nothing, so both arguments stay valid in the coroutine's frame while it
    // waits.
    auto run = [](TerminalTabPageState* s, std::function<void(bool)> a) -> QCoro::Task<void> { a(co_await s->handleWindowCloseButton()); };
    run(state, std::move(answer));
  };
  if (shell) shell->setNavigatorRoot(root);
  auto* frame = window.adopt(new TerminalWindowFrame(instance, root));
  // The strip is a child of the frame and goes with it, so only the frame is adopted.
  frame->layout()->addWidget(new DesktopTab(instance, state->tabController(), std::move(options), frame));
  layout->addWidget(frame);
}

}  // namespace tarnwick::app
