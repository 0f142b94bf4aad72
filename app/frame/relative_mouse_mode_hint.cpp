/*
 * Shows a small badge with the key combination that leaves relative mouse mode, while that mode is
 * active for the selected tab's peer. The window's state holds a flag per peer and the tab
 * controller tells of tab changes; both call refresh, which looks up the selected peer's flag and
 * shows or hides the whole widget.
 */
#include "app/frame/relative_mouse_mode_hint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/state_global.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

const QColor kOrange(0xFF, 0x98, 0x00);

// A mouse outline with its button line and wheel, 14 by 14.
QPixmap mouseIcon(const QColor& color) {
  QPixmap pixmap(14, 14);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.3));
  // The corner radius is half the width of 7, so both ends are half circles; 3.5 pixels stay free
  // on each side.
  p.drawRoundedRect(QRectF(3.5, 1, 7, 12), 3.5, 3.5);
  p.drawLine(QPointF(7, 1.5), QPointF(7, 5));
  return pixmap;
}

}  // namespace

RelativeMouseModeHint::RelativeMouseModeHint(WindowContext& window, DesktopTabController& tabs,
                                             std::function<std::optional<std::string>()> peerOfSelected, QWidget* parent)
    : QWidget(parent), window_(window), tabs_(tabs), peerOfSelected_(std::move(peerOfSelected)), windowAlive_(window.aliveToken()) {
  setObjectName("relative-mouse-hint");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 8, 0);
  auto* badge = new QWidget(this);
  // The style sheet selects by this name, which keeps the border and background off the icon and
  // text inside.
  badge->setObjectName("relative-mouse-badge");
  badge->setAttribute(Qt::WA_StyledBackground);
  badge->setStyleSheet("#relative-mouse-badge { background: rgba(255, 152, 0, 38); border: 1px solid rgba(255, 152, 0, 150);"
                       " border-radius: 4px; }");
  auto* row = new QHBoxLayout(badge);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  auto* icon = new QLabel(badge);
  icon->setPixmap(mouseIcon(kOrange));
  row->addWidget(icon);
  ShellContext* shell = window.shell();
  const std::string tip = "rel-mouse-exit-{Ctrl+Alt}-tip";
  // Without a shell there is no translation, and the key itself is shown.
  auto* text = new QLabel(QString::fromStdString(shell ? translate(*shell, tip) : tip), badge);
  text->setObjectName("relative-mouse-text");
  QFont font = text->font();
  font.setPixelSize(11);
  text->setFont(font);
  row->addWidget(text);
  outer->addWidget(badge);
  stateListener_ = window.stateGlobal().relativeMouseActive.listen([this](const auto&) { refresh(); });
  tabsListener_ = tabs_.listen([this] { refresh(); });
  // The listeners report later changes; this call sets the state at the start.
  refresh();
}

RelativeMouseModeHint::~RelativeMouseModeHint() {
  // Once the window is gone its state and the tabs must not be touched through these references,
  // so there is nothing to unlisten from.
  if (windowAlive_.expired()) return;
  window_.stateGlobal().relativeMouseActive.unlisten(stateListener_);
  tabs_.unlisten(tabsListener_);
}

void RelativeMouseModeHint::refresh() {
  bool show = false;
  // Without tabs, without a selected peer, or with a peer that has no entry in the map, the hint
  // stays hidden.
  if (tabs_.length() > 0) {
    const auto peer = peerOfSelected_ ? peerOfSelected_() : std::nullopt;
    const auto& map = window_.stateGlobal().relativeMouseActive.get();
    if (peer)
      if (auto it = map.find(*peer); it != map.end()) show = it->second;
  }
  // Kept apart from Qt's visibility, which is also false while a parent is hidden.
  shown_ = show;
  setVisible(show);
}

}  // namespace tarnwick::app
