#pragma once
// A plain scrolling grid of peer cards, laid out by the shared card layout (220 × 140 cards,
// 220 × 42 tiles, or rows 45 high). The address-book and device-group views show their peers
// in it unless the page that holds them hands them its own peer view.
#include <vector>

#include <QWidget>

#include "app/shell/peer.h"
#include "app/views/peer_card/peer_card.h"

class QScrollArea;
class QGridLayout;

namespace tarnwick::app {

class PeerCardGrid final : public QWidget {
 public:
  PeerCardGrid(PeerCardEnv env, std::vector<Peer> peers, models::PeerTabIndex tab, QWidget* parent = nullptr);
  ~PeerCardGrid() override;
  const std::vector<BasePeerCard*>& cards() const { return cards_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QSize cell() const;

  PeerCardEnv env_;
  std::vector<Peer> peers_;
  models::PeerTabIndex tab_;
  QScrollArea* scroll_ = nullptr;
  QWidget* inner_ = nullptr;
  std::vector<BasePeerCard*> cards_;
  int columns_ = 0;
  int uiTypeListener_ = 0;
};

}  // namespace tarnwick::app
