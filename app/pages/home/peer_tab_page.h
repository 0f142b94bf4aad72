#pragma once
// The lower part of the connection page: the peer tabs' header (tab bar and actions, or the
// selection bar in multi-selection mode) above the view of the current tab.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/native/lifetime.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tarnwick::app {

class WindowContext;
class QMenuHolder;
namespace models {
class PeerTabModel;
}

class PeerTabPage final : public QWidget {
 public:
  explicit PeerTabPage(WindowContext& instance, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  // Switches the current tab (its lazy load runs with a hint).
  QCoro::Task<void> handleTabSelection(int index);
  // The tab menu: a check box per enabled tab, in the stored order.
  QWidget* openTabMenu(const QPoint& at);
  QWidget* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TabEntry {
    std::function<QWidget*()> view;
    std::function<void(std::optional<bool> hint)> load;
  };
  void rebuild();
  QWidget* buildHeader();
  QWidget* buildTabBar();
  QWidget* buildMultiSelectionBar();
  QWidget* createPeersView();
  models::PeerTabModel& model();

  WindowContext& instance_;
  std::vector<TabEntry> entries_;
  bool tabVisibleFixed_ = false;
  QVBoxLayout* column_ = nullptr;
  QWidget* header_ = nullptr;
  // Kept across the header's rebuilds (they come with every notice of the tab model, also while the
  // user types a search); made afresh, collapsed, after multi-selection mode.
  QPointer<QWidget> search_;
  QWidget* view_ = nullptr;
  int viewTab_ = -1;
  int dragFrom_ = -1;
  int modelListener_ = 0, userListener_ = 0, booksListener_ = 0;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
