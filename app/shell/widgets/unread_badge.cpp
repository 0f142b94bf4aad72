/*
 * Shows a shared reactive count in a label that keeps itself up to date. The constructor registers
 * a listener that passes changes to follow, which sets text and visibility, and the destructor
 * takes it off again. The free functions choose size and placement.
 */
#include "app/shell/widgets/unread_badge.h"

#include <QGridLayout>

#include "app/shell/shared_state.h"

namespace tarnwick::app {

UnreadBadge::UnreadBadge(std::shared_ptr<Reactive<int>> count, int size, int fontSize, QWidget* parent)
    : QLabel(parent), count_(std::move(count)) {
  setObjectName("unreadBadge");
  setAlignment(Qt::AlignCenter);
  setWordWrap(false);
  // A count wider than the circle keeps its height and grows sideways.
  setMinimumSize(size, size);
  setFixedHeight(size);
  setStyleSheet(QString("QLabel#unreadBadge { background: #E53935; color: white; border-radius: %1px; font-size: %2px;"
                        " padding: 0 2px; }")
                    .arg(size / 2)
                    .arg(fontSize));
  if (!count_) {
    follow(0);
    return;
  }
  listener_ = count_->listen([this](const int& value) { follow(value); });
  // The listener reports changes, so this direct call shows the count as it stands now.
  follow(count_->get());
}

UnreadBadge::~UnreadBadge() {
  // The count is shared and may outlive the badge, whose this pointer the listener holds.
  if (count_ && listener_) count_->unlisten(listener_);
}

void UnreadBadge::follow(int count) {
  setText(QString::number(count));
  setVisible(count >= 1);
}

QWidget* unreadMessageCountBuilder(std::shared_ptr<Reactive<int>> count, int size, int fontSize, QWidget* parent) {
  return new UnreadBadge(std::move(count), size, fontSize, parent);
}

QWidget* unreadTopRightBuilder(std::shared_ptr<Reactive<int>> count, QWidget* icon, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(icon, 0, 0);
  // Shares the icon's cell and is created after the icon joined box, so it is stacked above it.
  grid->addWidget(new UnreadBadge(std::move(count), 12, 8, box), 0, 0, Qt::AlignTop | Qt::AlignRight);
  return box;
}

QWidget* peerUnreadChatBadge(ShellContext& ctx, const std::string& peerId, QWidget* parent) {
  return new UnreadBadge(UnreadChatCountState::find(ctx, peerId), 16, 10, parent);
}

}  // namespace tarnwick::app
