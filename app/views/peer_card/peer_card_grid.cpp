/*
 * Builds one card per peer on a child of a scroll area and positions the cards by hand. The
 * constructor, each resize and each change of the shared card look end in place(), which takes the
 * card size from cell() and works out columns, rows and the extent of the inner widget. The peers
 * are set at construction only.
 */
#include "app/views/peer_card/peer_card_grid.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::app {

using models::PeerUiType;

namespace {
constexpr int kGap = 12;
}

PeerCardGrid::PeerCardGrid(PeerCardEnv env, std::vector<Peer> peers, models::PeerTabIndex tab, QWidget* parent)
    : QWidget(parent), env_(env), peers_(std::move(peers)), tab_(tab) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  inner_ = new QWidget;
  scroll_->setWidget(inner_);
  l->addWidget(scroll_);
  for (const auto& p : peers_) cards_.push_back(makePeerCard(env_, p, tab_, inner_));
  if (env_.uiType) uiTypeListener_ = env_.uiType->listen([this](const PeerUiType&) { place(); });
  place();
}

PeerCardGrid::~PeerCardGrid() {
  // The listener captures this, so it has to be gone before the grid is.
  if (env_.uiType) env_.uiType->unlisten(uiTypeListener_);
}

QSize PeerCardGrid::cell() const {
  const PeerUiType look = env_.uiType ? env_.uiType->get() : PeerUiType::grid;
  if (look == PeerUiType::grid) return {220, 140};
  if (look == PeerUiType::tile) return {220, 42};
  return {std::max(220, scroll_->viewport()->width() - 2 * kGap), 45};
}

void PeerCardGrid::place() {
  const QSize c = cell();
  // Only the leading gap is taken off, since each column brings its own: a viewport 708 wide gives
  // 696 / 232 = 3 columns of 220.
  const int room = std::max(c.width(), scroll_->viewport()->width() - kGap);
  const int columns = std::max(1, room / (c.width() + kGap));
  const int rows = (static_cast<int>(cards_.size()) + columns - 1) / columns;
  for (size_t i = 0; i < cards_.size(); ++i) {
    const int r = static_cast<int>(i) / columns, col = static_cast<int>(i) % columns;
    cards_[i]->setGeometry(kGap + col * (c.width() + kGap), kGap + r * (c.height() + kGap), c.width(), c.height());
    cards_[i]->show();
  }
  columns_ = columns;
  inner_->resize(kGap + columns * (c.width() + kGap), kGap + rows * (c.height() + kGap));
}

void PeerCardGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace tarnwick::app
