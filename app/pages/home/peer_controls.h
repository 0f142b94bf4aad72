#pragma once
// The three controls at the right end of the peer tab page's header: the search box, the
// look chooser and the sort chooser, and the small hover button that every header button is.
#include <QIcon>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

class QLineEdit;
class QMenu;

namespace tarnwick::app {

class ShellContext;

// An icon button with a tooltip, drawn on a rounded background while hovered, or while
// `hoverableWhenFalse` is given and false (so it looks pressed then).
class HoverAction final : public QWidget {
 public:
  HoverAction(QIcon icon, int size, std::function<void()> onTap, const std::string& tooltip,
              std::shared_ptr<Reactive<bool>> hoverableWhenFalse = {}, std::function<void(QPoint)> onTapDown = {},
              QWidget* parent = nullptr);
  ~HoverAction() override;
  bool highlighted() const;
  void setIcon(QIcon icon);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  int size_;
  std::function<void()> onTap_;
  std::function<void(QPoint)> onTapDown_;
  std::shared_ptr<Reactive<bool>> hoverableWhenFalse_;
  int listener_ = 0;
  bool hovered_ = false;
  Lifetime lifetime_;
};

class PeerSearchBar final : public QWidget {
 public:
  explicit PeerSearchBar(ShellContext& ctx, QWidget* parent = nullptr);
  ~PeerSearchBar() override;
  bool expanded() const { return expanded_; }
  QLineEdit* field() const { return field_; }
  void expand();
  void close();

 private:
  void rebuild();

  ShellContext& ctx_;
  bool expanded_ = false;
  QLineEdit* field_ = nullptr;
  Lifetime lifetime_;
};

class PeerViewDropdown final : public QWidget {
 public:
  explicit PeerViewDropdown(ShellContext& ctx, QWidget* parent = nullptr);
  ~PeerViewDropdown() override;
  // Opens the look menu (at the last press); answers it for tests.
  QMenu* open();

 private:
  ShellContext& ctx_;
  HoverAction* button_ = nullptr;
  QPoint pressedAt_;
  int listener_ = 0;
  Lifetime lifetime_;
};

class PeerSortDropdown final : public QWidget {
 public:
  explicit PeerSortDropdown(ShellContext& ctx, QWidget* parent = nullptr);
  QMenu* open();

 private:
  ShellContext& ctx_;
  QPoint pressedAt_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
